#pragma once

#include "file_result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Loading: a file read one block of 64 KiB at a time, its lines handed over as they come. In
// order: the open, which waits for no FIFO's writer, made again when a signal interrupts it
// unless the sink is stopped; a folder, and the program's own output, are refused; a regular file
// is locked against saves of this program writing it in place (file_lock: shared, as long as the
// sink is not stopped); then each read, for anything but a regular file once a wait (signal_wait)
// that the sink stops has seen input, after which the sink is asked whether it is stopped; after
// the first block of a long regular file, the sink hears how many more lines to expect.

// What a load does with what it reads: `line` gets each line without its line feed, the last
// one even when no line feed ends it, and says whether it kept it; `expect`, where given and
// at most once, early in a long file, tells about how many more lines are likely to be kept.
// `stopped`, where given, is asked after each read, and after an open that a signal
// interrupted: true stops the load.
struct LineSink {
    std::function<bool(std::string_view line)> line;
    std::function<void(std::size_t moreLines)> expect;
    std::function<bool()> stopped;
};

// Opens the file to be loaded with `flags` (O_RDONLY and more): a descriptor, or -1 and errno.
using LoadOpener = std::function<int(int flags)>;

// Asked of a regular file once its lock is had, before anything is read: 0 to read it, or the
// cause to refuse it with (NotRead).
using LockedCheck = std::function<int(int fd)>;

// Reads the file that `open` opens and hands its lines to `sink`. NotOpened for a name that cannot
// be opened for reading, a folder, or what the program's own standard output or error writes
// to unless it is a terminal (kOwnOutput); NotRead when a read fails part way, after the lines
// before it have been handed over, or when the lock stayed taken (EBUSY), and NotRead with EINTR
// when `stopped` stopped the load, in its open, its wait for the lock or a read. Calls that a
// signal interrupts are otherwise made again.
FileResult loadLines(const LoadOpener& open, const LineSink& sink, const LockedCheck& locked = {});
