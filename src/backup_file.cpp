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
// the name still leads to it. Nothing, or the call that failed.
SysError openToCopy(const Target& target, int fd, const struct stat& st, Descriptor& copy) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    copy = Descriptor(open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (copy.get() >= 0) {
        return {};
    }
    if (errno != ENOENT) {
        return lastError("open");
    }
    Descriptor byName(openat(target.folder.get(), target.base.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (byName.get() < 0) {
        return lastError("openat");
    }
    struct stat found {};
    if (fstat(byName.get(), &found) != 0) {
        return lastError("fstat");
    }
    if (found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
        return {"openat", ESTALE};
    }
    copy = std::move(byName);
    return {};
}

// Copies all that `from` holds to `to`, a block at a time, allocating nothing; nothing, or the
// call that failed.
SysError copyContent(int from, int to) {
    char block[1 << 14];
    for (;;) {
        const ssize_t n = read(from, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? SysError{} : lastError("read");
        }
        if (const SysError error =
                writeAll(to, std::string_view(block, static_cast<std::size_t>(n)))) {
            return error;
        }
    }
}

// The still empty backup shows the list to no one the file shuts out.
SysError makePrivate(int old, const struct stat& st, int backup) {
    return copyMetadata(old, st, backup) ? ownerOnly(backup) : SysError{};
}

// Fills, flushes and names the backup; nothing, or the call that failed.
SysError completeBackup(const Target& target, int old, const struct stat& st, OwnFile& backup,
                        const std::string& prefix) {
    SysError error = makePrivate(old, st, backup.fd);
    if (!error) {
        error = copyContent(old, backup.fd);
    }
    if (!error && fsync(backup.fd) != 0) {
        error = lastError("fsync");
    }
    if (!error && backup.name.empty()) {
        error = nameOwnFile(target.folder.get(), backup, prefix);
    }
    if (!error) {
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

SysError makeBackup(const Target& target, int fd, const struct stat& st, std::string& name) {
    name.clear();
    if (appendOnly(target.folder.get())) {
        return {"linkat", EPERM};
    }
    const std::string prefix = prefixFor(target);
    Descriptor old(-1);
    if (const SysError error = openToCopy(target, fd, st, old)) {
        return error;
    }
    SignalsHeld held; // the caller's hold already covers all of it
    OwnFile backup = makeOwnFile(target.folder.get(), prefix, 0600, held);
    if (backup.fd < 0) {
        return backup.failure;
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
    SysError error = completeBackup(target, old.get(), st, backup, prefix);
    if (close(std::exchange(backup.fd, -1)) != 0 && !error) {
        error = lastError("close");
    }
    if (!error) {
        name = backup.name;
        discard.armed = false;
    }
    return error;
}
