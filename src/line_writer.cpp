#include "line_writer.h"

#include "descriptor.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

namespace {

constexpr std::size_t kChunkBytes = 1 << 20; // what a regular file gets in one write

// Lines on their way to a descriptor, through one buffer of at most kChunkBytes.
struct Outgoing {
    int fd;
    std::string pending;
    std::uint64_t written = 0;
    int error = 0;

    void send() {
        if (error == 0) {
            error = writeAll(fd, pending);
            written += error == 0 ? pending.size() : 0;
        }
        pending.clear();
    }
    void take(std::string_view piece) {
        while (!piece.empty() && error == 0) {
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

int writeLines(int fd, const FileLines& lines, bool lineByLine, std::uint64_t& written) {
    Outgoing out{fd, {}};
    try {
        const PieceSink sink = [&out](std::string_view piece) { out.take(piece); };
        for (std::size_t i = 0; i < lines.count && out.error == 0; ++i) {
            lines.put(i, sink);
            if (lineByLine) {
                out.send();
            }
        }
        out.send();
    } catch (const std::bad_alloc&) {
        out.error = ENOMEM;
    }
    written = out.written;
    return out.error;
}

bool pastSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           bytes > limit.rlim_cur;
}
