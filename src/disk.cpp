#include "disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = 1 << 20; // what a regular file gets in one write
constexpr std::size_t kBlockBytes = 1 << 16; // what a load reads at a time

// A descriptor that is closed when it goes out of scope, for those whose close cannot fail
// in a way that matters: nothing was written through them, or the outcome is already known.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    int get() const {
        return fd;
    }
    int release() {
        return std::exchange(fd, -1);
    }

  private:
    int fd;
};

FileResult failed(FileStatus status, int error) {
    return {status, error, {}};
}

// Lines on their way to a descriptor, through one buffer of at most kChunkBytes: a line of
// any length goes out in pieces, so a save needs no memory for a long one.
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

// A device or FIFO gets each line in a write of its own, where it fits in the buffer; a
// regular file gets large chunks. 0, or the errno of the write that failed; `written` counts
// the bytes that went out.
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

// A file whose new content would pass the file-size limit is not touched at all.
bool pastSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           bytes > limit.rlim_cur;
}

// A save never writes over what the program is reading its choices from. A terminal is the
// exception: what is written to it is shown, never read back.
bool isStandardInput(const struct stat& st) {
    struct stat input {};
    return fstat(STDIN_FILENO, &input) == 0 && input.st_dev == st.st_dev &&
           input.st_ino == st.st_ino && isatty(STDIN_FILENO) == 0;
}

// Termination signals wait while a temporary file has a name, so that only a kill or a crash
// can leave it behind.
class SignalsHeld {
  public:
    SignalsHeld() = default;
    ~SignalsHeld() {
        release();
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    void hold() {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            sigaddset(&stopping, signal);
        }
        held = held || sigprocmask(SIG_BLOCK, &stopping, &before) == 0;
    }
    void release() {
        if (std::exchange(held, false)) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
        }
    }

  private:
    sigset_t before{};
    bool held = false;
};

// Where a save goes: an entry of a folder, known by a descriptor, that is no symbolic link.
struct Target {
    Descriptor folder{-1};
    bool listable = false; // opened for reading, so that it can be flushed
    std::string base;
    bool exists = false;
    // The last link followed on the way, in its folder: a link of the system's own, such as
    // /proc/self/fd/1, names what no path reaches, and only the kernel can follow it.
    Descriptor linkFolder{-1};
    std::string linkBase;
};

struct Place {
    std::string folder;
    std::string base;
};

Place placeOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A folder one may write but not list is still one to replace files in.
int openFolder(int at, const std::string& path, bool& listable) {
    int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    listable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        fd = openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

// The kernel's own rule for links, files and FIFOs in shared folders: in a sticky folder that
// all may write, only those of the user's own or of the folder's owner are used.
bool mayFollow(int folder, const struct stat& link) {
    struct stat st {};
    if (fstat(folder, &st) != 0) {
        return false;
    }
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == st.st_uid;
}

// The size a link reports is only a hint: those of /proc report 64 bytes whatever they hold.
std::optional<std::string> linkText(int folder, const std::string& base, const struct stat& st) {
    std::string text(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 64) + 1, '\0');
    for (;;) {
        const ssize_t n = readlinkat(folder, base.c_str(), text.data(), text.size());
        if (n <= 0 || text.size() > (1 << 16)) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Follows symbolic links in the last part of `path`, each from the folder it lies in, so that
// a save replaces what a link points at and the link stays. 0, or the errno of what failed:
// EACCES for a link the kernel would not follow either.
int findTarget(const std::string& path, Target& target) {
    int from = AT_FDCWD;
    std::string next = path;
    for (int hops = 0; hops < 40; ++hops) {
        const Place place = placeOf(next);
        target.base = place.base;
        Descriptor folder(openFolder(from, place.folder, target.listable));
        if (folder.get() < 0) {
            return errno;
        }
        if (target.base.empty() || target.base == "." || target.base == "..") {
            return EISDIR;
        }
        struct stat st {};
        if (fstatat(folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            target.folder = std::move(folder);
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            // As the kernel's rule for files in shared folders: another user's file or FIFO
            // put under the name would receive the list.
            if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && !mayFollow(folder.get(), st)) {
                return EACCES;
            }
            target.exists = true;
            target.folder = std::move(folder);
            return 0;
        }
        if (!mayFollow(folder.get(), st)) {
            return EACCES;
        }
        const std::optional<std::string> text = linkText(folder.get(), target.base, st);
        if (!text) {
            return EIO;
        }
        next = *text;
        target.linkBase = target.base;
        target.linkFolder = std::move(folder);
        from = target.linkFolder.get();
    }
    return ELOOP;
}

// Makes the entries of `target`'s folder durable; through the file system of `fd` where the
// folder cannot be opened to be flushed. 0, or the errno of the failure.
int flushFolder(const Target& target, int fd) {
    return (target.listable ? fsync(target.folder.get()) : syncfs(fd)) == 0 ? 0 : errno;
}

// Renames over entries are refused in an append-only folder, and so is removing one.
bool appendOnly(int folder) {
    int flags = 0;
    return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

std::string tempName(int attempt) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto seed = static_cast<unsigned long long>(now) ^
                (static_cast<unsigned long long>(getpid()) << 20) ^
                (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ULL);
    std::string name = ".vornel-";
    for (int i = 0; i < 6; ++i, seed /= 36) {
        name += digits[seed % 36];
    }
    return name;
}

// The file a replacement is written to. Unnamed until it is complete where the system allows
// it, so that a save cut short leaves nothing behind.
struct TempFile {
    int fd = -1;
    std::string name; // empty while it has no name
};

// Named at once where the file system has no unnamed files, with signals held from then on.
TempFile makeTempFile(int folder, mode_t mode, SignalsHeld& held) {
    TempFile temp;
    temp.fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temp.fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return temp;
    }
    held.hold();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp.name = tempName(attempt);
        temp.fd = openat(folder, temp.name.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
        if (temp.fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (temp.fd < 0) {
        held.release();
    }
    return temp;
}

// 0, or the errno of the failure.
int nameTempFile(int folder, TempFile& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(temp.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = tempName(attempt);
        if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(temp.fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)) {
            temp.name = std::move(name); // cannot fail once the file has the name
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

std::optional<std::vector<std::string>> attributeNames(int fd) {
    std::string names;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    std::vector<std::string> list;
    for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
        list.emplace_back(names.c_str() + start);
    }
    return list;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t n = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Gives `temp` exactly the extended attributes of `old`, ACLs included; false if it cannot.
bool copyAttributes(int old, int temp) {
    const auto oldNames = attributeNames(old);
    const auto tempNames = attributeNames(temp);
    if (!oldNames || !tempNames) {
        return false;
    }
    for (const std::string& name : *tempNames) {
        if (std::find(oldNames->begin(), oldNames->end(), name) == oldNames->end() &&
            fremovexattr(temp, name.c_str()) != 0) {
            return false;
        }
    }
    return std::all_of(oldNames->begin(), oldNames->end(), [&](const std::string& name) {
        const auto value = attributeValue(old, name);
        return value && (attributeValue(temp, name) == value ||
                         fsetxattr(temp, name.c_str(), value->data(), value->size(), 0) == 0);
    });
}

// The inode flags an owner may set without privilege.
constexpr int kOwnerFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_NOCOW_FL | FS_COMPR_FL |
                            FS_NOCOMP_FL | FS_NOTAIL_FL | FS_SECRM_FL | FS_UNRM_FL;

// Gives the still empty `temp` exactly the owner-settable flags of `old`, whether it lacks
// them or got others from its folder; false if it cannot.
bool copyFlags(int old, int temp) {
    int oldFlags = 0;
    int tempFlags = 0;
    if (ioctl(old, FS_IOC_GETFLAGS, &oldFlags) != 0) {
        oldFlags = 0; // a file system without flags
    }
    if (ioctl(temp, FS_IOC_GETFLAGS, &tempFlags) != 0) {
        return (oldFlags & kOwnerFlags) == 0;
    }
    int wanted = (tempFlags & ~kOwnerFlags) | (oldFlags & kOwnerFlags);
    return wanted == tempFlags || (ioctl(temp, FS_IOC_SETFLAGS, &wanted) == 0 &&
                                   ioctl(temp, FS_IOC_GETFLAGS, &tempFlags) == 0 &&
                                   (tempFlags & kOwnerFlags) == (oldFlags & kOwnerFlags));
}

// Owner first, since changing it clears the set-user-ID and set-group-ID bits; the mode is
// widened to the old one's only then.
bool copyMetadata(int old, const struct stat& oldStat, int temp) {
    struct stat st {};
    if (fstat(temp, &st) != 0 || !copyFlags(old, temp)) {
        return false;
    }
    if ((st.st_uid != oldStat.st_uid || st.st_gid != oldStat.st_gid) &&
        fchown(temp, oldStat.st_uid, oldStat.st_gid) != 0) {
        return false;
    }
    return fchmod(temp, oldStat.st_mode & 07777) == 0 && copyAttributes(old, temp);
}

// Writes and flushes the temporary file and names it; 0, or the errno of the failure.
int completeTempFile(int folder, TempFile& temp, const FileLines& lines, SignalsHeld& held) {
    std::uint64_t written = 0;
    int error = writeLines(temp.fd, lines, false, written);
    if (error == 0 && fsync(temp.fd) != 0) {
        error = errno;
    }
    if (error == 0 && temp.name.empty()) {
        held.hold();
        error = nameTempFile(folder, temp);
    }
    return error;
}

enum class Replacement { Done, Failed, NotPossible };

struct ReplaceOutcome {
    Replacement how = Replacement::Done;
    FileResult result;
};

const ReplaceOutcome kNotPossible{Replacement::NotPossible, {}};

ReplaceOutcome replaceFailed(FileStatus status, int error) {
    return {Replacement::Failed, failed(status, error)};
}

// The entry of `target` is still the file `expected` describes.
bool stillThere(const Target& target, const struct stat& expected) {
    struct stat st {};
    return fstatat(target.folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
}

// After a rename that reported success: the name must lead to the file that was written.
int renamedIntoPlace(const Target& target, int temp) {
    struct stat st {};
    if (fstat(temp, &st) != 0) {
        return errno;
    }
    return stillThere(target, st) ? 0 : ESTALE;
}

// A new name is taken only if it is still free.
int renameToNewName(int folder, const std::string& temp, const std::string& base) {
    if (renameat2(folder, temp.c_str(), folder, base.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (linkat(folder, temp.c_str(), folder, base.c_str(), 0) != 0) {
        return errno;
    }
    unlinkat(folder, temp.c_str(), 0);
    return 0;
}

// Writes the whole file beside `target` and renames it over `target`, so that a crash or a
// failed write leaves the old content whole. NotPossible when no faithful replacement can be
// made there, while `old` is still open; the caller then writes in place. Otherwise `old` is
// closed before the rename: a file system that keeps a replaced file while it is open, under
// a hidden name, would keep it there if the rename then failed.
ReplaceOutcome replaceWhole(const Target& target, Descriptor& old, const struct stat* oldStat,
                            const FileLines& lines) {
    const int folder = target.folder.get();
    if (appendOnly(folder)) {
        return kNotPossible;
    }
    SignalsHeld held;
    TempFile temp = makeTempFile(folder, oldStat != nullptr ? 0600 : 0666, held);
    if (temp.fd < 0) {
        return kNotPossible;
    }
    Descriptor tempFd(temp.fd);
    // Whatever ends the save before the rename, running out of memory included, a named
    // temporary file goes with it.
    struct Discard {
        int folder;
        const TempFile& temp;
        bool armed = true;
        ~Discard() {
            if (armed && !temp.name.empty()) {
                unlinkat(folder, temp.name.c_str(), 0);
            }
        }
    } discard{folder, temp};
    if (oldStat != nullptr && !copyMetadata(old.get(), *oldStat, temp.fd)) {
        return kNotPossible;
    }
    old = Descriptor(-1);
    if (const int error = completeTempFile(folder, temp, lines, held)) {
        return replaceFailed(FileStatus::NotWritten, error);
    }
    if (oldStat != nullptr && !stillThere(target, *oldStat)) {
        // Another file has the name now: writing the one that was opened would confirm a list
        // that the name no longer leads to.
        return replaceFailed(FileStatus::NotOpened, ESTALE);
    }
    const int error =
        oldStat == nullptr
            ? renameToNewName(folder, temp.name, target.base)
            : (renameat(folder, temp.name.c_str(), folder, target.base.c_str()) == 0 ? 0 : errno);
    if (error != 0) {
        if (error == EEXIST) {
            return replaceFailed(FileStatus::NotOpened, error); // the name was taken meanwhile
        }
        // A new name that a mount or the folder keeps from being renamed to can still be
        // created. An old file is never written after a refused rename: what could be known
        // was checked before, and the old list stays whole where it was.
        if (oldStat == nullptr && (error == EBUSY || error == EXDEV || error == EPERM)) {
            return kNotPossible;
        }
        const bool vanished = oldStat != nullptr && !stillThere(target, *oldStat);
        return replaceFailed(FileStatus::NotWritten, vanished ? ESTALE : error);
    }
    discard.armed = false;
    held.release();
    int done = renamedIntoPlace(target, temp.fd);
    // The new name must be on the disk before the save is confirmed.
    if (done == 0) {
        done = flushFolder(target, temp.fd);
    }
    if (close(tempFd.release()) != 0 && done == 0) {
        done = errno;
    }
    return done == 0 ? ReplaceOutcome{} : replaceFailed(FileStatus::NotWritten, done);
}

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

// A name that names nothing yet, or the missing target of a symbolic link.
FileResult saveNew(const Target& target, const FileLines& lines) {
    if (pastSizeLimit(lines.bytes)) {
        return failed(FileStatus::NotWritten, EFBIG);
    }
    Descriptor none(-1);
    const ReplaceOutcome replaced = replaceWhole(target, none, nullptr, lines);
    if (replaced.how != Replacement::NotPossible) {
        return replaced.result;
    }
    return createInPlace(target, lines);
}

// A link in /proc, where no one can put a link of their own, may name a pipe or a file that
// was removed; any other link that leads nowhere leads to a new name.
bool systemLink(const Target& target) {
    struct statfs fs {};
    return !target.linkBase.empty() && fstatfs(target.linkFolder.get(), &fs) == 0 &&
           fs.f_type == PROC_SUPER_MAGIC;
}

// The entry that was checked, never a link put in its place since; where the way ends in a
// link of the system's own, that last link, which was checked as well.
int openChecked(const Target& target) {
    constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (target.exists) {
        return openat(target.folder.get(), target.base.c_str(), flags | O_NOFOLLOW);
    }
    return openat(target.linkFolder.get(), target.linkBase.c_str(), flags);
}

// The regular file that standard output or standard error writes to, as with /dev/stdout:
// replacing it would cut off all that was written before and hide all that follows. Its
// descriptor, or 0.
int ownOutput(const struct stat& st) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat output {};
        if (S_ISREG(st.st_mode) && fstat(fd, &output) == 0 && output.st_dev == st.st_dev &&
            output.st_ino == st.st_ino) {
            return fd;
        }
    }
    return 0;
}

// A file mounted over its name, such as a single file bind-mounted there: no rename can
// replace it, and its folder may be on a file system without room.
bool mountRoot(const Target& target, const struct stat& st) {
    struct statx sx {};
    if (statx(target.folder.get(), target.base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    struct stat folder {};
    return fstat(target.folder.get(), &folder) == 0 && folder.st_dev != st.st_dev;
}

// The lines go on where that descriptor is, among what the program writes there.
FileResult writeThrough(int fd, const FileLines& lines) {
    std::uint64_t written = 0;
    const int error = writeLines(fd, lines, false, written);
    return error == 0 ? FileResult{} : failed(FileStatus::NotWritten, error);
}

FileResult save(const std::string& name, const FileLines& lines) {
    Target target;
    if (const int error = findTarget(name, target)) {
        return failed(FileStatus::NotOpened, error);
    }
    if (!target.exists && !systemLink(target)) {
        return saveNew(target, lines);
    }
    struct stat st {};
    // The user must be allowed to write the file itself, whatever the folder allows.
    Descriptor old(openChecked(target));
    if (old.get() < 0 && errno == EINTR) {
        return failed(FileStatus::NotWritten, EINTR); // a FIFO's reader waited for, and Ctrl-C
    }
    if (old.get() < 0 || fstat(old.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    if (isStandardInput(st)) {
        return failed(FileStatus::NotOpened, ETXTBSY);
    }
    if (const int own = ownOutput(st)) {
        return writeThrough(own, lines);
    }
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && target.exists && !mountRoot(target, st)) {
        if (pastSizeLimit(lines.bytes)) {
            return failed(FileStatus::NotWritten, EFBIG);
        }
        const ReplaceOutcome replaced = replaceWhole(target, old, &st, lines);
        if (replaced.how != Replacement::NotPossible) {
            return replaced.result;
        }
    }
    return writeInPlace(target, old.release(), lines);
}

// A long file would make the list regrow again and again. After the first block, the sink
// hears about as many lines as the rest of the file holds at the rate it kept them; an odd
// first block can promise no more than one line for every 8 bytes left.
void expectTheRest(const LineSink& sink, int fd, std::size_t blockBytes, std::size_t blockLines) {
    struct stat st {};
    if (blockLines == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) <= blockBytes) {
        return;
    }
    const auto fileBytes = static_cast<double>(st.st_size);
    const double likely =
        1.1 * fileBytes * static_cast<double>(blockLines) / static_cast<double>(blockBytes);
    sink.expect(static_cast<std::size_t>(std::min(likely, fileBytes / 8)));
}

bool nonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// For a descriptor that its opener made non-blocking: waits until a write may take more.
// `trouble` tells that the descriptor reported an error instead (a reader that left, a
// hangup), which the next write then names. 0, or the errno of the wait.
int waitUntilWritable(int fd, bool& trouble) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0) {
        return errno == EINTR ? 0 : errno;
    }
    trouble = (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return 0;
}

bool stopped(const LineSink& sink) {
    return sink.stopped && sink.stopped();
}

// A descriptor for a load, or -1 and errno: EINTR only when the sink stopped the load.
int openForLoad(const std::string& name, const LineSink& sink) {
    for (;;) {
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR || stopped(sink)) {
            return fd;
        }
    }
}

// 0, or the errno of a read that failed: EINTR when the sink stopped the load.
int readLines(int fd, const LineSink& sink) {
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    bool firstBlock = true;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        const int error = n < 0 ? errno : 0;
        if (stopped(sink)) {
            return EINTR;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != 0) {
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
    return 0;
}

} // namespace

int writeAll(int fd, std::string_view bytes) {
    bool trouble = false;
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            trouble = false;
            continue;
        }
        if (n == 0) {
            return EIO; // a write that makes no progress would be tried for ever
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !nonBlocking(fd)) {
            return errno;
        }
        if (trouble) {
            return EIO; // an error that the write does not name
        }
        if (const int error = waitUntilWritable(fd, trouble)) {
            return error;
        }
    }
    return 0;
}

std::string backupName(const std::string& base) {
    return base + ".vornel-backup";
}

FileResult saveFile(const std::string& name, const FileLines& lines) {
    // A name is a C string to the system: a NUL byte would cut it short, to another file.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    try {
        return save(name, lines);
    } catch (const std::bad_alloc&) {
        return failed(FileStatus::NotWritten, ENOMEM);
    }
}

FileResult loadFile(const std::string& name, const LineSink& sink) {
    if (name.find('\0') != std::string::npos) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    const Descriptor file(openForLoad(name, sink));
    if (file.get() < 0 && errno == EINTR) {
        return failed(FileStatus::NotRead, EINTR);
    }
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return failed(FileStatus::NotOpened, EISDIR);
    }
    try {
        if (const int error = readLines(file.get(), sink)) {
            return failed(FileStatus::NotRead, error);
        }
    } catch (const std::bad_alloc&) {
        return failed(FileStatus::NotRead, ENOMEM);
    }
    return {};
}
