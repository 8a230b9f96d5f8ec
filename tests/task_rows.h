#pragma once

#include "task.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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

// The rules of reading, for the status words `done` and `notDone`: the program's own in a test
// of its units, the expected texts' in a test of the whole run.
inline std::vector<LineRow> readingRules(std::string_view done, std::string_view notDone) {
    const std::string kDoneWord(done);
    const std::string kNotDoneWord(notDone);
    return {
        {"\xEF\xBB\xBF"
         "bom|" +
             kDoneWord + "\n",
         Task{"\xEF\xBB\xBF"
              "bom",
              true}},
        {"\n", std::nullopt},
        {"no separator here\n", std::nullopt},
        {"|\n", Task{"", false}},
        {"b|\n", Task{"b", false}},
        {"c|" + kDoneWord + "\r\n", Task{"c", false}},
        {"d |" + kDoneWord + "\n", Task{"d ", true}},
        {"e| " + kDoneWord + "\n", Task{"e", false}},
        {"f|виконано\n", Task{"f", false}},
        {"g|x|" + kDoneWord + "\n", Task{"g", false}},
        {"h|" + kNotDoneWord + "\n", Task{"h", false}},
        {std::string("n") + '\0' + "l|" + kDoneWord + "\n",
         Task{std::string("n") + '\0' + "l", true}},
        {"\xFF\xFE|" + kDoneWord + "\n", Task{"\xFF\xFE", true}},
        {"last|" + kDoneWord, Task{"last", true}}, // no line feed after the last line
    };
}
