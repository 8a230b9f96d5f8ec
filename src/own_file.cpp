/*
 * Creates a file in a folder without taking over an existing one, and names it either at creation
 * or later by a link. Both ways draw names from the same generator and try another only while the
 * last was taken, up to a fixed number of attempts.
 */
#include "own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace {

constexpr int kAttempts = 100;

std::string freshName(const std::string& prefix, int attempt) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto seed = static_cast<unsigned long long>(now) ^
                (static_cast<unsigned long long>(getpid()) << 20) ^
                (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ULL);
    std::string name = prefix;
    // Writes base-36 digits, lowest first: a seed of 71 gives z10000 after the prefix.
    for (int i = 0; i < 6; ++i, seed /= 36) {
        name += digits[seed % 36];
    }
    return name;
}

} // namespace

OwnFile makeOwnFile(int folder, const std::string& prefix, mode_t mode, SignalsHeld& held) {
    OwnFile file;
    // O_EXCL is left out here, since with it linkat() could not name the file later.
    file.fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        file.failure = file.fd >= 0 ? SysError{} : lastError("openat");
        return file;
    }
    // Held before the name exists, so that no termination signal comes between creating the file
    // and the caller learning its name; on success the hold stays.
    held.hold();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        file.name = freshName(prefix, attempt);
        file.fd = openat(folder, file.name.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file.fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        file.failure = lastError("openat");
        file.name.clear();
        held.release();
    }
    return file;
}

SysError nameOwnFile(int folder, OwnFile& file, const std::string& prefix) {
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = freshName(prefix, attempt);
        // Without /proc mounted the first link fails with ENOENT and the descriptor itself is
        // linked; errno below is then the second call's.
        if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(file.fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)) {
            file.name = std::move(name); // cannot fail once the file has the name
            return {};
        }
        if (errno != EEXIST) {
            return lastError("linkat");
        }
    }
    return {"linkat", EEXIST};
}
