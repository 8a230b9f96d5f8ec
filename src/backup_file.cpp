#include "backup_file.h"

#include "file_metadata.h"
#include "own_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kSuffix = ".vornel-backup";
constexpr std::size_t kRandomLetters = 6;

// NAME.vornel-backup-, or .vornel-backup- where NAME leaves no room for it.
std::string prefixFor(const Target& target) {
    const long most = fpathconf(target.folder.get(), _PC_NAME_MAX);
    const std::size_t room = most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
    const std::string longName = target.base + std::string(kSuffix) + "-";
    return longName.size() + kRandomLetters <= room ? longName : std::string(kSuffix) + "-";
}

// The file as the save has it open, for reading; by its name where /proc is not mounted, if
// the name still leads to it.
int openToCopy(const Target& target, int fd, const struct stat& st) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (reopened >= 0 || errno != ENOENT) {
        return reopened;
    }
    Descriptor byName(openat(target.folder.get(), target.base.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat found {};
    if (byName.get() < 0 || fstat(byName.get(), &found) != 0) {
        return -1;
    }
    if (found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
        errno = ESTALE;
        return -1;
    }
    return byName.release();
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

// The still empty backup shows the list to no one the file shuts out.
int makePrivate(int old, const struct stat& st, int backup) {
    return copyMetadata(old, st, backup) || ownerOnly(backup) ? 0 : errno;
}

// Fills, flushes and names the backup; 0, or the errno of the failure.
int completeBackup(const Target& target, int old, const struct stat& st, OwnFile& backup,
                   const std::string& prefix) {
    int error = makePrivate(old, st, backup.fd);
    if (error == 0) {
        error = copyContent(old, backup.fd);
    }
    if (error == 0 && fsync(backup.fd) != 0) {
        error = errno;
    }
    if (error == 0 && backup.name.empty()) {
        error = nameOwnFile(target.folder.get(), backup, prefix);
    }
    if (error == 0) {
        error = flushFolder(target, backup.fd);
    }
    return error;
}

} // namespace

std::vector<std::string> leftoverBackups(const Target& target) {
    std::vector<std::string> found;
    const int fd =
        target.listable ? openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(fd < 0 ? nullptr : fdopendir(fd), closedir);
    if (!folder) {
        if (fd >= 0) {
            close(fd);
        }
        return found;
    }
    const std::string prefix = prefixFor(target);
    const std::string own = target.base + std::string(kSuffix);
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, own.size()) == own || name.substr(0, prefix.size()) == prefix) {
            found.emplace_back(name);
        }
    }
    return found;
}

std::string interruptedBackup(const Target& target) {
    const std::string prefix = prefixFor(target);
    std::vector<std::string> found;
    for (std::string& name : leftoverBackups(target)) {
        struct stat st {};
        if (name.size() == prefix.size() + kRandomLetters && name.rfind(prefix, 0) == 0 &&
            fstatat(target.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            found.push_back(std::move(name));
        }
    }
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

int makeBackup(const Target& target, int fd, const struct stat& st, std::string& name) {
    name.clear();
    if (appendOnly(target.folder.get())) {
        return EPERM;
    }
    const std::string prefix = prefixFor(target);
    const Descriptor old(openToCopy(target, fd, st));
    if (old.get() < 0) {
        return errno;
    }
    SignalsHeld held; // the caller's hold already covers all of it
    OwnFile backup = makeOwnFile(target.folder.get(), prefix, 0600, held);
    if (backup.fd < 0) {
        return errno;
    }
    // Whatever ends the backup before it is whole, running out of memory included, it goes.
    struct Discard {
        int folder;
        OwnFile& backup;
        bool armed = true;
        ~Discard() {
            if (backup.fd >= 0) {
                close(backup.fd);
            }
            if (armed && !backup.name.empty()) {
                unlinkat(folder, backup.name.c_str(), 0);
            }
        }
    } discard{target.folder.get(), backup};
    int error = completeBackup(target, old.get(), st, backup, prefix);
    if (close(std::exchange(backup.fd, -1)) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        name = backup.name;
        discard.armed = false;
    }
    return error;
}
