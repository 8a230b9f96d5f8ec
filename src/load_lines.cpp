#include "load_lines.h"

#include "descriptor.h"
#include "file_lock.h"
#include "reasons.h"
#include "signal_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1 << 16; // what a load reads at a time

// A long file would make the list regrow again and again. After the first block, the sink
// hears how many lines the whole file holds at the block's rate, and a tenth more for lines
// that run shorter; a first block of odd lines promises no more than one for every 8 bytes.
void expectTheRest(const LineSink& sink, int fd, std::size_t blockBytes, std::size_t blockLines) {
    struct stat st {};
    if (!sink.expect || blockLines == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) <= blockBytes) {
        return;
    }
    const auto fileBytes = static_cast<double>(st.st_size);
    const double likely =
        1.1 * fileBytes * static_cast<double>(blockLines) / static_cast<double>(blockBytes);
    sink.expect(static_cast<std::size_t>(std::min(likely, fileBytes / 8)));
}

// What standard output or standard error writes to, unless it is a device (a terminal, the
// empty device), which gives what it gives: a load would read the program's own output back,
// or, from a pipe, wait for what only the program writes.
bool ownOutput(int fd, const struct stat& st) {
    if (isatty(fd) != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return false;
    }
    for (const int own : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat output {};
        if (fstat(own, &output) == 0 && output.st_dev == st.st_dev && output.st_ino == st.st_ino) {
            return true;
        }
    }
    return false;
}

bool stopped(const LineSink& sink) {
    return sink.stopped && sink.stopped();
}

// Opens the file for a load into `file`: nothing, or the call that failed, EINTR only when the
// sink stopped the load. A FIFO is opened without waiting for its writer, which its first read
// waits for instead, and stays non-blocking; anything else is read as it always was. A file
// under another's lease, whose break the system bounds, is waited for in the open.
SysError openForLoad(const LoadOpener& open, const LineSink& sink, Descriptor& file) {
    int nonBlocking = O_NONBLOCK;
    for (;;) {
        file = Descriptor(open(O_RDONLY | O_CLOEXEC | O_NOCTTY | nonBlocking));
        if (file.get() < 0 && errno == EWOULDBLOCK && nonBlocking != 0) {
            nonBlocking = 0;
            continue;
        }
        if (file.get() < 0 && (errno != EINTR || stopped(sink))) {
            return lastError("openat");
        }
        if (file.get() < 0) {
            continue;
        }
        struct stat st {};
        if (nonBlocking == 0 || (fstat(file.get(), &st) == 0 && S_ISFIFO(st.st_mode))) {
            return {};
        }
        // Flags from a look that failed are no flags to set; the reads then wait for input.
        if (const int flags = fcntl(file.get(), F_GETFL); flags >= 0) {
            fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
        }
        return {};
    }
}

// Reads what `fd` has next into `block`: for anything but a regular file, once it has input,
// so that a signal that stops the load cannot be missed in a read that waits; -1 and EINTR
// when the sink stopped the load.
ssize_t readNext(int fd, bool waits, std::vector<char>& block, const LineSink& sink) {
    for (;;) {
        const Waited waited = waits           ? waitUnlessStopped(fd, POLLIN, -1, sink.stopped)
                              : stopped(sink) ? Waited::Stopped
                                              : Waited::Ready;
        if (waited == Waited::Stopped) {
            errno = EINTR;
            return -1;
        }
        if (waited == Waited::Ready) {
            const ssize_t n = read(fd, block.data(), block.size());
            if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
                return n;
            }
        }
    }
}

// Nothing, or the read that failed: EINTR when the sink stopped the load.
SysError readLines(int fd, const LineSink& sink) {
    struct stat st {};
    const bool waits = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    bool firstBlock = true;
    for (;;) {
        const ssize_t n = readNext(fd, waits, block, sink);
        const SysError error = n < 0 ? lastError("read") : SysError{};
        if (stopped(sink)) {
            return {"read", EINTR};
        }
        if (error) {
            return error;
        }
        if (n == 0) {
            break;
        }
        std::size_t kept = 0;
        const char* p = block.data();
        const char* const end = p + n;
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
            if (partial.empty()) {
                kept += sink.line(std::string_view(p, nl - p)) ? 1 : 0;
            } else {
                partial.append(p, nl);
                kept += sink.line(partial) ? 1 : 0;
                partial.clear();
            }
            p = nl + 1;
        }
        partial.append(p, end);
        if (firstBlock) {
            expectTheRest(sink, fd, static_cast<std::size_t>(n), kept);
            firstBlock = false;
        }
    }
    if (!partial.empty()) {
        sink.line(partial);
    }
    return {};
}

} // namespace

FileResult loadLines(const LoadOpener& open, const LineSink& sink, const LockedCheck& locked) {
    Descriptor file(-1);
    if (const SysError error = openForLoad(open, sink, file)) {
        return failed(error.error == EINTR ? FileStatus::NotRead : FileStatus::NotOpened, error);
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, lastError("fstat"));
    }
    if (S_ISDIR(st.st_mode)) {
        return failed(FileStatus::NotOpened, EISDIR);
    }
    if (ownOutput(file.get(), st)) {
        return failed(FileStatus::NotOpened, kOwnOutput);
    }
    // A save of this program writing the file in place is waited for, not read half-way.
    if (S_ISREG(st.st_mode)) {
        if (const SysError error = lockFile(file.get(), LOCK_SH, sink.stopped)) {
            return failed(FileStatus::NotRead, error);
        }
        if (const int cause = locked ? locked(file.get()) : 0) {
            return failed(FileStatus::NotRead, cause);
        }
    }
    try {
        if (const SysError error = readLines(file.get(), sink)) {
            return failed(FileStatus::NotRead, error);
        }
    } catch (const std::bad_alloc&) {
        return failed(FileStatus::NotRead, ENOMEM);
    }
    return {};
}
