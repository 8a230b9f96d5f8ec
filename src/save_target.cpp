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
    // "/a" gives "/" and "a"; "dir/" gives an empty base, which findTarget refuses with EISDIR.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A folder one may write but not list is still one to replace files in.
SysError openFolder(int at, const std::string& path, bool& listable, Descriptor& folder) {
    folder = Descriptor(openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    listable = folder.get() >= 0;
    if (!listable && errno == EACCES) {
        folder = Descriptor(openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return folder.get() >= 0 ? SysError{} : lastError("openat");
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
// by the kernel: some name what no path reaches. `hops` counts the links followed. `walked`
// gets an O_PATH descriptor; nothing, or the call that failed.
SysError walkFolder(int at, const std::string& path, int& hops, Descriptor& walked) {
    const bool whole = !path.empty() && path.front() == '/';
    Descriptor folder(
        openat(whole ? AT_FDCWD : at, whole ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return lastError("openat");
    }
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (onProc(folder.get())) {
            folder =
                Descriptor(openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0) {
                return lastError("openat");
            }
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
            return lastError("openat");
        }
        entry = Descriptor(openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            return lastError("openat");
        }
        struct stat st {};
        if (fstat(entry.get(), &st) != 0) {
            return lastError("fstat");
        }
        if (S_ISLNK(st.st_mode)) {
            if (const SysError refused = sharedFolderRule(folder.get(), st)) {
                return refused;
            }
            if (++hops > kMostLinks) {
                return {"openat", ELOOP};
            }
            const std::optional<std::string> text = linkText(entry.get(), "", st);
            if (!text) {
                return lastError("readlinkat");
            }
            if (const SysError error = walkFolder(folder.get(), *text, hops, entry)) {
                return error;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return {"openat", ENOTDIR};
        }
        folder = std::move(entry);
    }
    walked = std::move(folder);
    return {};
}

// What a FIFO with no reader refuses to open for writing with: ENXIO, which a device with no
// driver gives too.
bool isFifo(const Target& target) {
    // Looks at what openChecked tried to open: the entry itself, or whatever the last link leads
    // to, hence no AT_SYMLINK_NOFOLLOW in the second call.
    struct stat st {};
    const int found =
        target.exists ? fstatat(target.folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                      : fstatat(target.linkFolder.get(), target.linkBase.c_str(), &st, 0);
    return found == 0 && S_ISFIFO(st.st_mode);
}

// How often a save looks again for a FIFO's reader, in milliseconds.
constexpr int kReaderPatience = 10;

// Clears O_NONBLOCK, which an open took to wait for no FIFO's reader. Where the flags cannot
// be had or set, the descriptor stays non-blocking, which writeAll waits on: flags from a look
// that failed are no flags to set.
void makeBlocking(int fd) {
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

} // namespace

SysError statNow(int folder, const char* name, struct stat& st) {
    struct statx sx {};
    if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_INO | STATX_SIZE, &sx) != 0) {
        return lastError("statx");
    }
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    return {};
}

SysError leadsToWritten(const Target& target, int fd, const FileLines& lines) {
    struct stat named {};
    // A name that could not be looked at says nothing of where it leads: the cause is told.
    if (const SysError error = statNow(target.folder.get(), target.base.c_str(), named)) {
        return error.error == ENOENT ? SysError{error.call, ESTALE} : error;
    }
    if (!S_ISREG(named.st_mode) || static_cast<std::uint64_t>(named.st_size) != lines.bytes) {
        return {"statx", ESTALE};
    }
    // A file the file system lost track of may still answer no fstat: its content tells.
    struct stat own {};
    if (fstat(fd, &own) == 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
        return {};
    }
    const Descriptor in(openat(target.folder.get(), target.base.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Gone, a link, or a file of someone else's since: not the file that was written.
    if (in.get() < 0) {
        const bool other = errno == ENOENT || errno == ELOOP || errno == EACCES || errno == EPERM;
        return other ? SysError{"openat", ESTALE} : lastError("openat");
    }
    bool holds = false;
    if (const SysError error = holdsLines(in.get(), lines, holds)) {
        return error;
    }
    return holds ? SysError{} : SysError{"read", ESTALE};
}

SysError stillLeadsTo(const Target& target, int fd) {
    struct stat named {};
    struct stat own {};
    const SysError found =
        target.exists ? statNow(target.folder.get(), target.base.c_str(), named)
        : fstatat(target.linkFolder.get(), target.linkBase.c_str(), &named, 0) == 0
            ? SysError{}
            : lastError("fstatat");
    if (found) {
        return found.error == ENOENT ? SysError{found.call, ESTALE} : found;
    }
    if (fstat(fd, &own) != 0) {
        return lastError("fstat");
    }
    return own.st_dev == named.st_dev && own.st_ino == named.st_ino ? SysError{}
                                                                    : SysError{"fstat", ESTALE};
}

SysError followPath(const std::string& path, Target& target) {
    int from = AT_FDCWD;
    std::string next = path;
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        const Place place = placeOf(next);
        target.base = place.base;
        // A name in the folder itself, or in the root, has no part that could be a link.
        const bool plain = place.folder == "." || place.folder == "/";
        Descriptor walked(-1);
        if (const SysError error =
                plain ? SysError{} : walkFolder(from, place.folder, hops, walked)) {
            return error;
        }
        Descriptor folder(-1);
        if (const SysError error = plain ? openFolder(from, place.folder, target.listable, folder)
                                         : openFolder(walked.get(), ".", target.listable, folder)) {
            return error;
        }
        if (target.base.empty() || target.base == "." || target.base == "..") {
            return {"openat", EISDIR};
        }
        struct stat st {};
        if (fstatat(folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return lastError("fstatat");
            }
            target.folder = std::move(folder);
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target.exists = true;
            target.entry = st;
            target.folder = std::move(folder);
            return {};
        }
        if (const SysError refused = sharedFolderRule(folder.get(), st)) {
            return refused;
        }
        const std::optional<std::string> text = linkText(folder.get(), target.base, st);
        if (!text) {
            return lastError("readlinkat");
        }
        next = *text;
        target.linkBase = target.base;
        target.linkFolder = std::move(folder);
        from = target.linkFolder.get();
    }
    return {"openat", ELOOP};
}

SysError findTarget(const std::string& path, Target& target) {
    if (const SysError error = followPath(path, target)) {
        return error;
    }
    // Another user's file or FIFO put under the name would receive the list.
    const struct stat& st = target.entry;
    if (target.exists && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        return sharedFolderRule(target.folder.get(), st);
    }
    return {};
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

SysError sharedFolderRule(int folder, const struct stat& entry) {
    struct stat st {};
    if (fstat(folder, &st) != 0) {
        return lastError("fstat");
    }
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    const bool allowed = !shared || entry.st_uid == geteuid() || entry.st_uid == st.st_uid;
    return allowed ? SysError{} : SysError{"openat", EACCES};
}

bool systemLink(const Target& target) {
    return !target.linkBase.empty() && onProc(target.linkFolder.get());
}

SysError openChecked(const Target& target, const std::function<bool()>& stopped,
                     Descriptor& opened) {
    for (int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;;) {
        opened = Descriptor(openEntry(target, flags));
        if (opened.get() >= 0) {
            makeBlocking(opened.get()); // written as it always was
            return {};
        }
        const SysError error = lastError("openat");
        if (error.error == EWOULDBLOCK && (flags & O_NONBLOCK) != 0) {
            flags &= ~O_NONBLOCK; // a lease: its break, which the system bounds, is waited for
            continue;
        }
        if (error.error != ENXIO || !isFifo(target)) {
            return error;
        }
        if (waitUnlessStopped(-1, 0, kReaderPatience, stopped) == Waited::Stopped) {
            return {"openat", EINTR};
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
    // Cannot be mistaken for a match, since only descriptors 1 and 2 are tried.
    return 0;
}

bool mountRoot(const Target& target, const struct stat& st) {
    struct statx sx {};
    // A file bind-mounted from the folder's own file system has the same device number, so only
    // this attribute reveals it. The mask tells whether the attribute is reported at all; the
    // device comparison below covers systems where it is not.
    if (statx(target.folder.get(), target.base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    struct stat folder {};
    return fstat(target.folder.get(), &folder) == 0 && folder.st_dev != st.st_dev;
}

SysError flushFolder(const Target& target, int fd) {
    if (target.listable) {
        return fsync(target.folder.get()) == 0 ? SysError{} : lastError("fsync");
    }
    return syncfs(fd) == 0 ? SysError{} : lastError("syncfs");
}

bool appendOnly(int folder) {
    struct statx sx {};
    if (statx(folder, "", AT_EMPTY_PATH, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
    }
    // Asked only where statx does not report the attribute; if this fails too, the folder counts
    // as not append-only.
    int flags = 0;
    return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

SysError removeEntry(const Target& target, const std::string& name) {
    return unlinkat(target.folder.get(), name.c_str(), 0) == 0 || errno == ENOENT
               ? SysError{}
               : lastError("unlinkat");
}

std::string pathIn(const Target& target, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(target.folder.get());
    std::string path(4096, '\0');
    const ssize_t n = readlink(self.c_str(), path.data(), path.size());
    // A result that fills the buffer may have been cut, and a cut path would name the wrong place.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return name;
    }
    path.resize(static_cast<std::size_t>(n));
    // The root already ends in a slash: "/" and "x" give "/x", "/tmp" and "x" give "/tmp/x".
    return (path == "/" ? path : path + "/") + name;
}
