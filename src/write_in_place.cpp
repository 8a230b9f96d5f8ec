#include "write_in_place.h"

#include "signals_held.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>

namespace {

// 0, or the errno of a reservation that failed; file systems that reserve nothing are passed.
int reserve(int fd, std::uint64_t bytes) {
    if (bytes == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0 ||
        errno == EOPNOTSUPP || errno == ENOSYS) {
        return 0;
    }
    return errno;
}

// Another run of this program writing the same file waits for this one, for a while: anyone
// who may read the file can hold a lock on it for ever. File systems without locks are written
// unlocked. 0, or the errno of the failure: EBUSY when the lock stayed taken.
int lockWhole(int fd) {
    constexpr auto kPatience = std::chrono::seconds(5);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return EBUSY;
        }
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
}

// Copies all that `from` holds to `to`, a block at a time, allocating nothing; 0, or the errno
// of the failure.
int copyContent(int from, int to) {
    char block[1 << 14];
    for (;;) {
        const ssize_t n = read(from, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? 0 : errno;
        }
        if (const int error = writeAll(to, std::string_view(block, static_cast<std::size_t>(n)))) {
            return error;
        }
    }
}

// The backup gets the file's owner and permissions where it can, and else only its owner may
// read it: it never shows the list to more users than the file does.
int matchPermissions(int backup, const struct stat& st) {
    struct stat own {};
    if (fstat(backup, &own) != 0) {
        return errno;
    }
    const bool sameOwner = (own.st_uid == st.st_uid && own.st_gid == st.st_gid) ||
                           fchown(backup, st.st_uid, st.st_gid) == 0;
    return fchmod(backup, sameOwner ? st.st_mode & 0777 : 0600) == 0 ? 0 : errno;
}

// Copies the old content of `target`'s regular file `st` to a new file beside it, `name`,
// flushed with its folder, so that a write in place cut short leaves the old list whole there.
// False where no backup can be made: a folder that takes no new file or would keep it for
// ever, a file the user may not read, a backup already there, whose name is then left alone.
bool makeBackup(const Target& target, const struct stat& st, std::string& name) {
    const int folder = target.folder.get();
    if (!target.exists || appendOnly(folder)) {
        return false;
    }
    try {
        name = backupName(target.base);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const Descriptor old(
        openat(folder, target.base.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat oldStat {};
    if (old.get() < 0 || fstat(old.get(), &oldStat) != 0 || oldStat.st_dev != st.st_dev ||
        oldStat.st_ino != st.st_ino) {
        return false;
    }
    Descriptor backup(
        openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (backup.get() < 0) {
        return false;
    }
    int error = copyContent(old.get(), backup.get());
    if (error == 0) {
        error = matchPermissions(backup.get(), st);
    }
    if (error == 0 && fsync(backup.get()) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = flushFolder(target, backup.get());
    }
    if (close(backup.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, name.c_str(), 0);
    }
    return error == 0;
}

// The folder's path as the system knows it, for telling where a backup is.
std::string folderPath(const Target& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(target.folder.get());
    std::string path(4096, '\0');
    const ssize_t n = readlink(self.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path == "/" ? path : path + "/";
}

// Writes over the open file `fd`. A regular file is locked, and not touched until room for
// the whole new content has been reserved and, where `beside` is given and the folder takes
// it, a backup of its old content made; it is cut to what was written. 0, or the errno of the
// failure, with `backup` the backup's name in its folder when one is kept.
int writeOver(int fd, const FileLines& lines, const Target* beside, std::string& backup) {
    struct stat st {};
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    const bool regular = S_ISREG(st.st_mode);
    if (error == 0 && regular && pastSizeLimit(lines.bytes)) {
        error = EFBIG;
    }
    if (error == 0 && regular) {
        error = lockWhole(fd);
    }
    if (error == 0 && regular) {
        error = reserve(fd, lines.bytes);
    }
    // Termination signals wait while the backup has a name, as for a temporary file.
    SignalsHeld held;
    if (error == 0 && regular && beside != nullptr) {
        held.hold();
        if (!makeBackup(*beside, st, backup)) {
            backup.clear();
            held.release();
        }
    }
    std::uint64_t written = 0;
    if (error == 0) {
        error = writeLines(fd, lines, !regular, written);
    }
    if (error == 0 && regular && ftruncate(fd, static_cast<off_t>(written)) != 0) {
        error = errno;
    }
    if (error == 0 && regular && fsync(fd) != 0) {
        error = errno;
    }
    if (error == 0 && !backup.empty()) {
        // The new content is on the disk: the backup is not needed any more.
        unlinkat(beside->folder.get(), backup.c_str(), 0);
        flushFolder(*beside, fd);
        backup.clear();
    }
    return error;
}

} // namespace

// Writes over the open file `fd`, found at `target`, and closes it.
FileResult writeInPlace(const Target& target, int fd, const FileLines& lines) {
    std::string backup;
    int error = writeOver(fd, lines, &target, backup);
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        return {};
    }
    FileResult result = failed(FileStatus::NotWritten, error);
    if (!backup.empty()) {
        result.backup = folderPath(target) + backup;
    }
    return result;
}

// Creates the new name `target` and writes it where it is; a failure removes what it created.
FileResult createInPlace(const Target& target, const FileLines& lines) {
    const int folder = target.folder.get();
    const int fd = openat(folder, target.base.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    std::string noBackup;
    int error = writeOver(fd, lines, nullptr, noBackup);
    if (error == 0) {
        error = flushFolder(target, fd);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, target.base.c_str(), 0);
        return failed(FileStatus::NotWritten, error);
    }
    return {};
}

std::string backupName(const std::string& base) {
    return base + ".vornel-backup";
}
