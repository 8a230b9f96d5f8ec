#include "torn_mark.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

void markTorn(int fd, const std::string& backup) {
    if (fsetxattr(fd, kTornMarkName, backup.data(), backup.size(), 0) == 0) {
        fsync(fd); // on the disk before the first byte of the new list
    }
}

void clearTorn(int fd) {
    // Made durable before the backup goes: a mark left on a whole file would refuse it.
    if (fremovexattr(fd, kTornMarkName) == 0) {
        fsync(fd);
    }
}

bool tornMark(int fd, std::string& backup) {
    backup.assign(PATH_MAX, '\0');
    const ssize_t n = fgetxattr(fd, kTornMarkName, backup.data(), backup.size());
    const bool marked = n >= 0 || errno == ERANGE; // a value too long for a path is still a mark
    backup.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return marked;
}
