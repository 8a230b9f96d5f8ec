/*
 * Checks the text form of a task in both directions, without starting the program: the shared rows
 * of task_rows.h are parsed one line at a time, and tasks are written out and compared byte for
 * byte. The size computed for a whole list is then held against the lines the writer really
 * produces.
 */
#include "task_file.h"
#include "task_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The line of `t` that a save writes, line feed included: the pieces it is handed out in.
std::string fileLineOf(const Task& t) {
    std::string line;
    // The line may come in several pieces, so each is appended in the order it is handed over.
    putFileLine(t, [&line](std::string_view piece) { line.append(piece); });
    return line;
}

TEST(TaskFileFormat, EachLineLoadsAsTheReadingRulesSay) {
    for (const LineRow& row : readingRules(kDoneWord, kNotDoneWord)) {
        std::string line = row.line;
        // The parser gets the line without its feed. Only that one byte goes: a line ending in
        // "\r\n" keeps its \r, so its status no longer equals the done word and it loads as not
        // done.
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_EQ(taskFromLine(line), row.task);
    }
}

TEST(TaskFileFormat, EachTaskSavesAsOneLine) {
    struct Row {
        Task task;
        std::string line;
    };
    const std::string done(kDoneWord);
    const std::string notDone(kNotDoneWord);
    const std::vector<Row> rows = {
        {Task{"a", false}, "a|" + notDone + "\n"},
        {Task{"b", true}, "b|" + done + "\n"},
        {Task{"", true}, "|" + done + "\n"},
        {Task{"купити хліб", false}, "купити хліб|" + notDone + "\n"},
        {Task{" two  spaces\r", true}, " two  spaces\r|" + done + "\n"},
        {Task{"a|b", true}, "a¦b|" + done + "\n"},
        {Task{"||", false}, "¦¦|" + notDone + "\n"},
        {Task{"|edge|", true}, "¦edge¦|" + done + "\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fileLineOf(row.task), row.line);
    }
}

// A save written in place is cut to this size, so it must be the bytes the lines take.
TEST(TaskFileFormat, FileSizeIsTheSizeOfItsLines) {
    const std::vector<std::vector<Task>> lists = {
        {},
        {{"plain", true}, {"", false}},
        {{"a|b", true}, {"||", false}, {"купити", false}},
    };
    for (const std::vector<Task>& spysok : lists) {
        std::string lines;
        bool bar = false;
        for (const Task& t : spysok) {
            lines += fileLineOf(t);
            // The name is searched, not the saved line, which has a separator bar of its own.
            bar = bar || t.nazva.find('|') != std::string::npos;
        }
        const FileSize size = fileSizeOf(spysok);
        EXPECT_EQ(size.bytes, lines.size()) << lines;
        EXPECT_EQ(size.barReplaced, bar) << lines;
    }
}

} // namespace
