/*
 * Pushes lines through a bounded buffer to a descriptor, or reads a descriptor and compares it
 * with such lines. Either way FileLines::put gets a sink that refers to a local struct, which
 * carries the state from piece to piece. After the first error or mismatch that struct ignores
 * further pieces, so a put under way runs to its end and the loop then stops.
 */
#include "line_writer.h"

#include "descriptor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr std::size_t kChunkBytes = 1 << 20; // what a regular file gets in one write

// Lines on their way to a descriptor, through one buffer of at most kChunkBytes.
struct Outgoing {
    int fd;
    std::string pending;
    std::uint64_t written = 0;
    SysError error = {};

    // An error sticks: later calls write nothing but still empty the buffer.
    void send() {
        if (!error) {
            error = writeAll(fd, pending);
            written += error ? 0 : pending.size();
        }
        pending.clear();
    }
    void take(std::string_view piece) {
        while (!piece.empty() && !error) {
            // A full buffer is sent at once, so room is never zero here and the loop advances.
            // With 1048570 bytes pending, a 10-byte piece gives 6, which triggers a send, then the
            // other 4.
            const std::size_t room = std::min(piece.size(), kChunkBytes - pending.size());
            pending.append(piece.substr(0, room));
            piece.remove_prefix(room);
            if (pending.size() == kChunkBytes) {
                send();
            }
        }
    }
};

} // namespace

SysError writeLines(int fd, const FileLines& lines, bool lineByLine, std::uint64_t& written) {
    Outgoing out{fd, {}};
    try {
        const PieceSink sink = [&out](std::string_view piece) { out.take(piece); };
        for (std::size_t i = 0; i < lines.count && !out.error; ++i) {
            lines.put(i, sink);
            if (lineByLine) {
                out.send();
            }
        }
        out.send();
    } catch (const std::bad_alloc&) {
        out.error = {"malloc", ENOMEM};
    }
    written = out.written;
    return out.error;
}

bool pastSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    // Exactly the limit still fits; a limit that cannot be read counts as none.
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           bytes > limit.rlim_cur;
}

namespace {

// What a descriptor reads, taken piece by piece and compared with what it should hold.
struct Incoming {
    int fd;
    std::string block = std::string(1 << 16, '\0');
    std::size_t have = 0;
    std::size_t at = 0;
    bool same = true;
    SysError failed = {};

    // False at the end or an error.
    bool refill() {
        for (;;) {
            const ssize_t n = read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            have = n > 0 ? static_cast<std::size_t>(n) : 0;
            at = 0;
            if (n < 0 && !failed) {
                failed = lastError("read");
            }
            return n > 0;
        }
    }
    void expect(std::string_view piece) {
        while (same && !piece.empty()) {
            // A piece may span blocks, so the next is read only when this one is used up.
            if (at == have && !refill()) {
                same = false;
                return;
            }
            const std::size_t n = std::min(piece.size(), have - at);
            same = std::memcmp(piece.data(), block.data() + at, n) == 0;
            at += n;
            piece.remove_prefix(n);
        }
    }
};

} // namespace

SysError holdsLines(int fd, const FileLines& lines, bool& holds) {
    Incoming in{fd};
    const PieceSink sink = [&in](std::string_view piece) { in.expect(piece); };
    for (std::size_t i = 0; i < lines.count && in.same; ++i) {
        lines.put(i, sink);
    }
    // Matching lines may be only the start of a longer file: bytes left in the block, or one more
    // read that yields some, make this false. That read can fail too, so failed is tested after
    // it.
    holds = in.same && in.at == in.have && !in.refill() && !in.failed;
    return in.failed;
}
