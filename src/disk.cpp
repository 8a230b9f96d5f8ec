#include "disk.h"

#include "backup_file.h"
#include "descriptor.h"
#include "reasons.h"
#include "replace_whole.h"
#include "save_target.h"
#include "torn_mark.h"
#include "write_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

namespace {

// How a save goes, decided once, before anything is touched.
enum class Route { Whole, InPlace };

// The route for `target`, whose open file has status `st`, or that names nothing yet where
// `st` is null. A regular file or a new name whose new content would pass the file-size limit
// is not touched at all: EFBIG. A new name, and a regular file with one link that is not
// mounted over its name, may be replaced whole; anything else is written in place. 0 or EFBIG.
int routeFor(const Target& target, const struct stat* st, const FileLines& lines, Route& route) {
    const bool regular = st == nullptr || S_ISREG(st->st_mode);
    if (regular && pastSizeLimit(lines.bytes)) {
        return EFBIG;
    }
    const bool whole =
        st == nullptr || (regular && st->st_nlink == 1 && target.exists && !mountRoot(target, *st));
    route = whole ? Route::Whole : Route::InPlace;
    return 0;
}

// A name that names nothing yet, or the missing target of a symbolic link.
FileResult saveNew(const Target& target, const FileLines& lines, mode_t mode = 0666) {
    Route route = Route::Whole;
    if (const int error = routeFor(target, nullptr, lines, route)) {
        return failed(FileStatus::NotWritten, error);
    }
    Descriptor none(-1);
    if (std::optional<FileResult> replaced = replaceWhole(target, none, nullptr, lines, mode)) {
        return std::move(*replaced);
    }
    return createInPlace(target, lines, mode);
}

// The lines go on where that descriptor is, among what the program writes there.
FileResult writeThrough(int fd, const FileLines& lines) {
    std::uint64_t written = 0;
    const SysError error = writeLines(fd, lines, false, written);
    return error ? failed(FileStatus::NotWritten, error) : FileResult{};
}

FileResult save(const std::string& name, const FileLines& lines,
                const std::function<bool()>& stopped) {
    Target target;
    if (const SysError error = findTarget(name, target)) {
        return failed(FileStatus::NotOpened, error);
    }
    if (!target.exists && !systemLink(target)) {
        return saveNew(target, lines);
    }
    struct stat st {};
    // The user must be allowed to write the file itself, whatever the folder allows.
    Descriptor old(-1);
    if (const SysError error = openChecked(target, stopped, old)) {
        // EINTR: a FIFO's reader waited for, and Ctrl-C
        return failed(error.error == EINTR ? FileStatus::NotWritten : FileStatus::NotOpened, error);
    }
    if (fstat(old.get(), &st) != 0) {
        return failed(FileStatus::NotOpened, lastError("fstat"));
    }
    if (isStandardInput(st)) {
        return failed(FileStatus::NotOpened, ETXTBSY);
    }
    if (const int own = ownOutput(st)) {
        return writeThrough(own, lines);
    }
    Route route = Route::InPlace;
    if (const int error = routeFor(target, &st, lines, route)) {
        return failed(FileStatus::NotWritten, error);
    }
    if (route == Route::Whole) {
        if (std::optional<FileResult> replaced = replaceWhole(target, old, &st, lines)) {
            return std::move(*replaced);
        }
    }
    return writeInPlace(target, old.release(), lines);
}

} // namespace

FileResult saveFile(const std::string& name, const FileLines& lines,
                    const std::function<bool()>& stopped) {
    // A name is a C string to the system: a NUL byte would cut it short, to another file.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    try {
        return save(name, lines, stopped);
    } catch (const std::bad_alloc&) {
        return failed(FileStatus::NotWritten, ENOMEM);
    }
}

FileResult saveNewFile(const std::string& name, const FileLines& lines, mode_t mode) {
    struct stat st {};
    if (name.empty() || name.find('\0') != std::string::npos) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    if (fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return failed(FileStatus::NotOpened, EEXIST);
    }
    try {
        Target target;
        if (const SysError error = findTarget(name, target)) {
            return failed(FileStatus::NotOpened, error);
        }
        if (target.exists || !target.linkBase.empty()) {
            return failed(FileStatus::NotOpened, EEXIST); // taken since it was looked at
        }
        return saveNew(target, lines, mode);
    } catch (const std::bad_alloc&) {
        return failed(FileStatus::NotWritten, ENOMEM);
    }
}

FileResult loadFile(const std::string& name, const LineSink& sink) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        return failed(FileStatus::NotOpened, ENOENT);
    }
    Target target;
    if (const SysError error = followPath(name, target)) {
        return failed(FileStatus::NotOpened, error);
    }
    // A backup of an in-place save that never finished: the file may be torn, and is not taken
    // in silence. Looked for under the lock, once any save that is writing it is done.
    // Through another of its names, the mark on the file itself says so, naming the backup
    // even once it is gone: its removal mends nothing, a list saved over the file does.
    std::string backup;
    const auto torn = [&target, &backup](int fd) {
        if (std::string beside = interruptedBackup(target); !beside.empty()) {
            backup = pathIn(target, beside);
            return kTornFile;
        }
        return tornMark(fd, backup) ? kTornFile : 0;
    };
    FileResult result =
        loadLines([&target](int flags) { return openEntry(target, flags); }, sink, torn);
    result.backup = std::move(backup);
    return result;
}
