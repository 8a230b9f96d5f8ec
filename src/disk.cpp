#include "disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
    return {status, error};
}

// A device or FIFO gets each line in a write of its own; a regular file gets large chunks.
int writeLines(int fd, const FileLines& lines, bool lineByLine) {
    std::string pending;
    for (std::size_t i = 0; i < lines.count; ++i) {
        lines.append(i, pending);
        if (lineByLine || pending.size() >= kChunkBytes) {
            if (const int error = writeAll(fd, pending)) {
                return error;
            }
            pending.clear();
        }
    }
    return writeAll(fd, pending);
}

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

// Follows symbolic links in the last part of `path`, so that a save replaces what a link
// points at and the link stays; the result may name nothing yet.
std::string finalTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
            break;
        }
        link.resize(static_cast<std::size_t>(n));
        const Place place = placeOf(path);
        path = link[0] == '/' || place.folder == "." ? link : place.folder + "/" + link;
    }
    return path;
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

TempFile makeTempFile(int folder) {
    TempFile temp;
    temp.fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (temp.fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return temp;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp.name = tempName(attempt);
        temp.fd = openat(folder, temp.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (temp.fd >= 0 || errno != EEXIST) {
            return temp;
        }
    }
    return temp;
}

// 0, or the errno of the failure.
int nameTempFile(int folder, TempFile& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(temp.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = tempName(attempt);
        if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(temp.fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)) {
            temp.name = name;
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

// Owner first, since changing it clears the set-user-ID and set-group-ID bits.
bool copyMetadata(int old, const struct stat& oldStat, int temp) {
    struct stat st {};
    if (fstat(temp, &st) != 0) {
        return false;
    }
    if ((st.st_uid != oldStat.st_uid || st.st_gid != oldStat.st_gid) &&
        fchown(temp, oldStat.st_uid, oldStat.st_gid) != 0) {
        return false;
    }
    return fchmod(temp, oldStat.st_mode & 07777) == 0 && copyAttributes(old, temp);
}

// Writes and flushes the temporary file, names it and closes it; 0, or the errno of the failure.
int completeTempFile(int folder, TempFile& temp, const FileLines& lines) {
    int error = writeLines(temp.fd, lines, false);
    if (error == 0 && fsync(temp.fd) != 0) {
        error = errno;
    }
    if (error == 0 && temp.name.empty()) {
        error = nameTempFile(folder, temp);
    }
    if (close(temp.fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

enum class Replacement { Done, Failed, NotPossible };

struct ReplaceOutcome {
    Replacement how = Replacement::Done;
    FileResult result;
};

const ReplaceOutcome kNotPossible{Replacement::NotPossible, {}};

ReplaceOutcome replaceFailed(int error) {
    return {Replacement::Failed, failed(FileStatus::NotWritten, error)};
}

// Writes the whole file beside `target` and renames it over `target`, so that a crash or a
// failed write leaves the old content whole. NotPossible when no faithful replacement can be
// made there; the caller then writes in place.
ReplaceOutcome replaceWhole(const std::string& target, int old, const struct stat* oldStat,
                            const FileLines& lines) {
    const Place place = placeOf(target);
    const Descriptor folder(open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || appendOnly(folder.get())) {
        return kNotPossible;
    }
    TempFile temp = makeTempFile(folder.get());
    if (temp.fd < 0) {
        return kNotPossible;
    }
    auto discard = [&] {
        if (!temp.name.empty()) {
            unlinkat(folder.get(), temp.name.c_str(), 0);
        }
    };
    if (oldStat != nullptr && !copyMetadata(old, *oldStat, temp.fd)) {
        close(temp.fd);
        discard();
        return kNotPossible;
    }
    if (const int error = completeTempFile(folder.get(), temp, lines)) {
        discard();
        return replaceFailed(error);
    }
    if (renameat(folder.get(), temp.name.c_str(), folder.get(), place.base.c_str()) != 0) {
        const int error = errno;
        discard();
        // A mount on the target, or a folder that forbids replacing: write in place.
        if (error == EBUSY || error == EXDEV || error == EPERM) {
            return kNotPossible;
        }
        return replaceFailed(error);
    }
    // The new name must be on the disk before the save is confirmed.
    if (fsync(folder.get()) != 0) {
        return replaceFailed(errno);
    }
    return {};
}

// 0, or the errno of a reservation that failed; file systems that reserve nothing are passed.
int reserve(int fd, std::uint64_t bytes) {
    if (bytes == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0 ||
        errno == EOPNOTSUPP || errno == ENOSYS) {
        return 0;
    }
    return errno;
}

// Writes over the file where it is. A regular file is not touched until room for the whole
// new content has been reserved, and is cut to the new length only after it has been written.
FileResult writeInPlace(const std::string& name, int openFd, bool created, const FileLines& lines) {
    const int fd =
        openFd >= 0
            ? openFd
            : open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (created ? O_CREAT | O_EXCL : 0),
                   0666);
    if (fd < 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    struct stat st {};
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    const bool regular = S_ISREG(st.st_mode);
    if (error == 0 && regular) {
        error = reserve(fd, lines.bytes);
    }
    if (error == 0) {
        error = writeLines(fd, lines, !regular);
    }
    if (error == 0 && regular && ftruncate(fd, static_cast<off_t>(lines.bytes)) != 0) {
        error = errno;
    }
    if (error == 0 && regular && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0 && created) {
        unlink(name.c_str());
    }
    return error == 0 ? FileResult{} : failed(FileStatus::NotWritten, error);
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

// For a descriptor that its opener made non-blocking; 0, or why it will take nothing more.
int waitUntilWritable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0) {
        return errno == EINTR ? 0 : errno;
    }
    return (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? EIO : 0;
}

// 0, or the errno of a read that failed.
int readLines(int fd, const LineSink& sink) {
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    bool firstBlock = true;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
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
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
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
        if (const int error = waitUntilWritable(fd)) {
            return error;
        }
    }
    return 0;
}

FileResult saveFile(const std::string& name, const FileLines& lines) {
    if (name.empty()) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return failed(FileStatus::NotOpened, errno);
        }
        // A new file, or the missing target of a symbolic link.
        const std::string target = finalTarget(name);
        const ReplaceOutcome replaced = replaceWhole(target, -1, nullptr, lines);
        if (replaced.how != Replacement::NotPossible) {
            return replaced.result;
        }
        return writeInPlace(target, -1, true, lines);
    }
    if (!S_ISREG(st.st_mode)) {
        return writeInPlace(name, -1, false, lines);
    }
    // The user must be allowed to write the file itself, whatever the folder allows.
    Descriptor old(open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (old.get() < 0 || fstat(old.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    if (st.st_nlink == 1) {
        const ReplaceOutcome replaced = replaceWhole(finalTarget(name), old.get(), &st, lines);
        if (replaced.how != Replacement::NotPossible) {
            return replaced.result;
        }
    }
    return writeInPlace(name, old.release(), false, lines);
}

FileResult loadFile(const std::string& name, const LineSink& sink) {
    const Descriptor file(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return failed(FileStatus::NotOpened, EISDIR);
    }
    if (const int error = readLines(file.get(), sink)) {
        return failed(FileStatus::NotRead, error);
    }
    return {};
}
