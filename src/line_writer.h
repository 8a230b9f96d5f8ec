#pragma once

#include "sys_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// What a save writes and how its lines reach a descriptor: through one buffer of at most
// 1 MiB, so that a line of any length goes out in pieces and a save needs no memory for it.

// Takes the next piece of a line.
using PieceSink = std::function<void(std::string_view piece)>;

// What a save writes: `count` lines of `bytes` bytes in all. `put` hands line `index`, line
// feed included, to `sink` in one or more pieces; it is called in order, and again from the
// start when a save has to begin afresh.
struct FileLines {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    std::function<void(std::size_t index, const PieceSink& sink)> put;
};

// Writes `lines` to `fd`: each line in a write of its own where `lineByLine` (for a device or
// FIFO) and it fits in the buffer, else in large chunks. Nothing, or the write that
// failed (ENOMEM when a line could not be had). `written` counts the bytes of the writes that
// succeeded: after a failure, the buffer whose write failed is not in it, even in part.
SysError writeLines(int fd, const FileLines& lines, bool lineByLine, std::uint64_t& written);

// Whether what `fd` reads from where it stands to its end is exactly `lines`: `holds`, or the
// read that failed, which tells nothing of what the file holds.
SysError holdsLines(int fd, const FileLines& lines, bool& holds);

// A file whose new content would pass the file-size limit is not touched at all.
bool pastSizeLimit(std::uint64_t bytes);
