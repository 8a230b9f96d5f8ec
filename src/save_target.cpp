#include "save_target.h"

#include "signal_wait.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

namespace {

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

// The size a link reports is only a hint: those of /proc report 64 bytes whatever they hold.
// None, with errno, where it cannot be read: EIO for a link that reads as nothing or too long.
std::optional<std::string> linkText(int folder, const std::string& base, const struct stat& st) {
    std::string text(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 64) + 1, '\0');
    for (;;) {
        const ssize_t n = readlinkat(folder, base.c_str(), text.data(), text.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0 || text.size() > (1 << 16)) {
            errno = EIO;
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

constexpr int kMostLinks = 40; // followed in one path, as the kernel follows at most

bool onProc(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Opens the folder `path`, from `at`, one part at a time, never letting the kernel follow a
// link: each link met is checked by the shared folder rule and followed, from the folder it
// lies in, the same way. Links in /proc, where no one can put a link of their own, are followed
// by the kernel: some name what no path reaches. `hops` counts the links followed. An O_PATH
// descriptor, or -1 and errno.
int walkFolder(int at, const std::string& path, int& hops) {
    const bool whole = !path.empty() && path.front() == '/';
    Descriptor folder(
        openat(whole ? AT_FDCWD : at, whole ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t start = 0; folder.get() >= 0 && start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (onProc(folder.get())) {
            folder =
                Descriptor(openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        // A folder is opened as one, which mounts one that is mounted when reached; anything
        // else is opened as it stands and looked at. The entry checked is the one opened: a link
        // swapped in later is never followed.
        Descriptor entry(
            openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (entry.get() >= 0) {
            folder = std::move(entry);
            continue;
        }
        if (errno != ENOTDIR) {
            return -1;
        }
        entry = Descriptor(openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0 || fstat(entry.get(), &st) != 0) {
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!sharedFolderAllows(folder.get(), st)) {
                errno = EACCES;
                return -1;
            }
            if (++hops > kMostLinks) {
                errno = ELOOP;
                return -1;
            }
            const std::optional<std::string> text = linkText(entry.get(), "", st);
            if (!text) {
                return -1;
            }
            entry = Descriptor(walkFolder(folder.get(), *text, hops));
            if (entry.get() < 0) {
                return -1;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        folder = std::move(entry);
    }
    return folder.release();
}

// What a FIFO with no reader refuses to open for writing with: ENXIO, which a device with no
// driver gives too.
bool isFifo(const Target& target) {
    struct stat st {};
    const int found =
        target.exists ? fstatat(target.folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                      : fstatat(target.linkFolder.get(), target.linkBase.c_str(), &st, 0);
    return found == 0 && S_ISFIFO(st.st_mode);
}

// How often a save looks again for a FIFO's reader, in milliseconds.
constexpr int kReaderPatience = 10;

} // namespace

bool statNow(int folder, const char* name, struct stat& st) {
    struct statx sx {};
    if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_INO | STATX_SIZE, &sx) != 0) {
        return false;
    }
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    return true;
}

int leadsToWritten(const Target& target, int fd, const FileLines& lines) {
    struct stat named {};
    // A name that could not be looked at says nothing of where it leads: the cause is told.
    if (!statNow(target.folder.get(), target.base.c_str(), named)) {
        return errno == ENOENT ? ESTALE : errno;
    }
    if (!S_ISREG(named.st_mode) || static_cast<std::uint64_t>(named.st_size) != lines.bytes) {
        return ESTALE;
    }
    struct stat own {};
    if (fstat(fd, &own) == 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
        return 0;
    }
    const Descriptor in(openat(target.folder.get(), target.base.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return in.get() >= 0 && holdsLines(in.get(), lines) ? 0 : ESTALE;
}

int stillLeadsTo(const Target& target, int fd) {
    struct stat named {};
    struct stat own {};
    const bool found =
        target.exists ? statNow(target.folder.get(), target.base.c_str(), named)
                      : fstatat(target.linkFolder.get(), target.linkBase.c_str(), &named, 0) == 0;
    if (!found) {
        return errno == ENOENT ? ESTALE : errno;
    }
    return fstat(fd, &own) == 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino
               ? 0
               : ESTALE;
}

int followPath(const std::string& path, Target& target) {
    int from = AT_FDCWD;
    std::string next = path;
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        const Place place = placeOf(next);
        target.base = place.base;
        // A name in the folder itself, or in the root, has no part that could be a link.
        const bool plain = place.folder == "." || place.folder == "/";
        Descriptor walked(plain ? -1 : walkFolder(from, place.folder, hops));
        if (!plain && walked.get() < 0) {
            return errno;
        }
        Descriptor folder(plain ? openFolder(from, place.folder, target.listable)
                                : openFolder(walked.get(), ".", target.listable));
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
            target.exists = true;
            target.entry = st;
            target.folder = std::move(folder);
            return 0;
        }
        if (!sharedFolderAllows(folder.get(), st)) {
            return EACCES;
        }
        const std::optional<std::string> text = linkText(folder.get(), target.base, st);
        if (!text) {
            return errno;
        }
        next = *text;
        target.linkBase = target.base;
        target.linkFolder = std::move(folder);
        from = target.linkFolder.get();
    }
    return ELOOP;
}

int findTarget(const std::string& path, Target& target) {
    if (const int error = followPath(path, target)) {
        return error;
    }
    // Another user's file or FIFO put under the name would receive the list.
    const struct stat& st = target.entry;
    if (target.exists && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) &&
        !sharedFolderAllows(target.folder.get(), st)) {
        return EACCES;
    }
    return 0;
}

int openEntry(const Target& target, int flags) {
    if (target.exists) {
        return openat(target.folder.get(), target.base.c_str(), flags | O_NOFOLLOW);
    }
    if (!systemLink(target)) {
        errno = ENOENT;
        return -1;
    }
    return openat(target.linkFolder.get(), target.linkBase.c_str(), flags);
}

bool sharedFolderAllows(int folder, const struct stat& entry) {
    struct stat st {};
    if (fstat(folder, &st) != 0) {
        return false;
    }
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !shared || entry.st_uid == geteuid() || entry.st_uid == st.st_uid;
}

bool systemLink(const Target& target) {
    return !target.linkBase.empty() && onProc(target.linkFolder.get());
}

int openChecked(const Target& target, const std::function<bool()>& stopped) {
    for (int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;;) {
        const int fd = openEntry(target, flags);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); // written as it always was
            return fd;
        }
        if (errno == EWOULDBLOCK && (flags & O_NONBLOCK) != 0) {
            flags &= ~O_NONBLOCK; // a lease: its break, which the system bounds, is waited for
            continue;
        }
        if (errno != ENXIO || !isFifo(target)) {
            return -1;
        }
        if (waitUnlessStopped(-1, 0, kReaderPatience, stopped) == Waited::Stopped) {
            errno = EINTR;
            return -1;
        }
    }
}

bool isStandardInput(const struct stat& st) {
    struct stat input {};
    return fstat(STDIN_FILENO, &input) == 0 && input.st_dev == st.st_dev &&
           input.st_ino == st.st_ino && isatty(STDIN_FILENO) == 0;
}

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

int flushFolder(const Target& target, int fd) {
    return (target.listable ? fsync(target.folder.get()) : syncfs(fd)) == 0 ? 0 : errno;
}

bool appendOnly(int folder) {
    struct statx sx {};
    if (statx(folder, "", AT_EMPTY_PATH, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
    }
    int flags = 0;
    return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

int removeEntry(const Target& target, const std::string& name) {
    return unlinkat(target.folder.get(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

std::string pathIn(const Target& target, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(target.folder.get());
    std::string path(4096, '\0');
    const ssize_t n = readlink(self.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return name;
    }
    path.resize(static_cast<std::size_t>(n));
    return (path == "/" ? path : path + "/") + name;
}
