#pragma once

#include "line_writer.h"
#include "task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The task-file format: one line per task, its name, "|", a status word, a line feed.

inline constexpr std::string_view kDoneWord = "Виконано";
inline constexpr std::string_view kNotDoneWord = "Не виконано";

// A "|" inside a name would split its line in two places; U+00A6 looks alike and splits nothing.
inline constexpr std::string_view kNameBarReplacement = "\xC2\xA6";

// Hands the line of `t`, line feed included, to `sink` in pieces, without copying the name.
void putFileLine(const Task& t, const std::function<void(std::string_view)>& sink);

// The task that `line`, without its line feed, stands for; nothing for a line with no "|".
std::optional<Task> taskFromLine(std::string_view line);

struct FileSize {
    std::uint64_t bytes = 0;
    bool barReplaced = false; // some name had a "|" written as kNameBarReplacement
};

FileSize fileSizeOf(const std::vector<Task>& spysok);

// The lines of a save of the whole list, `bytes` in all (fileSizeOf).
FileLines fileLinesOf(const std::vector<Task>& spysok, std::uint64_t bytes);
