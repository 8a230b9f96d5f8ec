#include "descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

bool nonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// For a descriptor that its opener made non-blocking: waits until a write may take more.
// `trouble` tells that the descriptor reported an error instead (a reader that left, a
// hangup), which the next write then names. Nothing, or the wait that failed.
SysError waitUntilWritable(int fd, bool& trouble) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0) {
        return errno == EINTR ? SysError{} : lastError("poll");
    }
    trouble = (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return {};
}

} // namespace

void Descriptor::reset() {
    if (fd >= 0) {
        close(std::exchange(fd, -1));
    }
}

SysError writeAll(int fd, std::string_view bytes) {
    bool trouble = false;
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            trouble = false;
            continue;
        }
        if (n == 0) {
            return {"write", EIO}; // a write that makes no progress would be tried for ever
        }
        if (errno == EINTR) {
            continue;
        }
        const SysError failed = lastError("write"); // before the look at the descriptor
        if ((failed.error != EAGAIN && failed.error != EWOULDBLOCK) || !nonBlocking(fd)) {
            return failed;
        }
        if (trouble) {
            return {"write", EIO}; // an error that the write does not name
        }
        if (const SysError error = waitUntilWritable(fd, trouble)) {
            return error;
        }
    }
    return {};
}
