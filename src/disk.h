#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Files on disk: every system call that touches a task file, for saving and for loading. It
// knows lines of bytes, not tasks.

enum class FileStatus { Done, NotOpened, NotRead, NotWritten };

struct FileResult {
    FileStatus status = FileStatus::Done;
    int error = 0;      // the errno of what failed
    std::string backup; // after a write in place that failed: where the old content is kept
};

// Writes all of `bytes`, waiting where the descriptor is non-blocking and full; 0, or the
// errno of the write that failed (EIO for one that wrote nothing).
int writeAll(int fd, std::string_view bytes);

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

// Writes `lines` to the file `name`. A regular file with one link, or a name not yet taken,
// is replaced whole: a new file is written beside it, flushed and renamed over it, keeping
// the old file's owner, permissions and extended attributes. Where that cannot be done
// faithfully, and for devices, FIFOs and files with several links, the file is written where
// it is, after room for the new content has been reserved; a regular file's old content is
// first copied to a backup beside it (backupName), removed once the new content is flushed. An open
// that a signal interrupts (a FIFO waiting for its reader) ends the save with NotWritten and EINTR;
// writes that a signal interrupts are made again.
FileResult saveFile(const std::string& name, const FileLines& lines);

// The backup of the file named `base` in the same folder, while it is written in place.
std::string backupName(const std::string& base);

// What a load does with what it reads: `line` gets each line without its line feed, the last
// one even when no line feed ends it, and says whether it kept it; `expect`, called at most
// once, early in a long file, tells about how many more lines are likely to be kept.
// `stopped`, where given, is asked after each read, and after an open that a signal
// interrupted: true stops the load.
struct LineSink {
    std::function<bool(std::string_view line)> line;
    std::function<void(std::size_t moreLines)> expect;
    std::function<bool()> stopped;
};

// Reads the file `name` one block at a time and hands its lines to `sink`. NotOpened for a
// name that cannot be opened for reading, or a folder; NotRead when a read fails part way,
// after the lines before it have been handed over, and NotRead with EINTR when `stopped`
// stopped the load, in its open or in a read. Calls that a signal interrupts are otherwise
// made again.
FileResult loadFile(const std::string& name, const LineSink& sink);
