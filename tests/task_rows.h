#pragma once

#include "task.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline bool operator==(const Task& a, const Task& b) {
    return a.nazva == b.nazva && a.vykonano == b.vykonano;
}

inline void PrintTo(const Task& t, std::ostream* os) {
    *os << '{' << testing::PrintToString(t.nazva) << ", " << t.vykonano << '}';
}

// A line of a task file, line feed included where it has one, and the task it loads as.
struct LineRow {
    std::string line;
    std::optional<Task> task; // none for a line that is skipped
};

inline const std::vector<LineRow> kReadingRules = {
    {"\xEF\xBB\xBF"
     "bom|Виконано\n",
     Task{"\xEF\xBB\xBF"
          "bom",
          true}},
    {"\n", std::nullopt},
    {"no separator here\n", std::nullopt},
    {"|\n", Task{"", false}},
    {"b|\n", Task{"b", false}},
    {"c|Виконано\r\n", Task{"c", false}},
    {"d |Виконано\n", Task{"d ", true}},
    {"e| Виконано\n", Task{"e", false}},
    {"f|виконано\n", Task{"f", false}},
    {"g|x|Виконано\n", Task{"g", false}},
    {"h|Не виконано\n", Task{"h", false}},
    {std::string("n") + '\0' + "l|Виконано\n", Task{std::string("n") + '\0' + "l", true}},
    {"\xFF\xFE|Виконано\n", Task{"\xFF\xFE", true}},
    {"last|Виконано", Task{"last", true}}, // no line feed after the last line
};
