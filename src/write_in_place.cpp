#include "write_in_place.h"

#include "backup_file.h"
#include "file_lock.h"
#include "signals_held.h"
#include "torn_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Nothing, or the reservation that failed; file systems that reserve nothing are passed.
SysError reserve(int fd, std::uint64_t bytes) {
    if (bytes == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0 ||
        errno == EOPNOTSUPP || errno == ENOSYS) {
        return {};
    }
    return lastError("fallocate");
}

// What a write in place came to besides its error.
struct Written {
    std::string backup;       // the backup's name in its folder, while one is kept
    bool unprotected = false; // a regular file was written with no backup of its old content
    bool moved = false;       // the name led elsewhere once the lock was had: nothing touched
    std::vector<FileNote> notes;
};

// The new content is on the disk: the backup goes, and its removal is made durable. What
// cannot be done is only told: the list itself is saved.
void removeBackup(const Target& target, int fd, Written& written) {
    if (const SysError error = removeEntry(target, written.backup)) {
        written.notes.push_back(
            {NoteKind::NotRemoved, pathIn(target, written.backup), error.error});
    } else if (const SysError error = flushFolder(target, fd)) {
        written.notes.push_back({NoteKind::NotFlushed, pathIn(target, ""), error.error});
    }
    written.backup.clear();
}

// Before a backup is made: what earlier saves left beside the file is named, never used. Out
// of memory, the file is written without a backup, and said to be.
void keepBackup(const Target& target, int fd, const struct stat& st, Written& written) {
    try {
        for (const std::string& name : leftoverBackups(target)) {
            written.notes.push_back({NoteKind::Leftover, pathIn(target, name), 0});
        }
        written.unprotected = static_cast<bool>(makeBackup(target, fd, st, written.backup));
        // The file itself says it may be torn, to a load through any of its names.
        if (!written.backup.empty()) {
            markTorn(fd, pathIn(target, written.backup));
        }
    } catch (const std::bad_alloc&) {
        written.unprotected = written.backup.empty();
    }
}

// Writes over the open file `fd`. A regular file is locked, and not touched until room for
// the whole new content has been reserved and, where `beside` is given, a backup of its old
// content made if one can be; it is cut to what was written, with termination signals held
// from its first change to its last. Nothing, or the call that failed.
SysError writeOver(int fd, const FileLines& lines, const Target* beside, Written& written) {
    struct stat st {};
    SysError error = fstat(fd, &st) == 0 ? SysError{} : lastError("fstat");
    const bool regular = S_ISREG(st.st_mode);
    if (!error && regular) {
        error = lockFile(fd, LOCK_EX);
    }
    // A save that waited may find the name removed, or given to another file meanwhile.
    if (!error && regular && beside != nullptr) {
        error = stillLeadsTo(*beside, fd);
        written.moved = static_cast<bool>(error);
    }
    if (!error && regular) {
        error = reserve(fd, lines.bytes);
    }
    if (error) {
        return error;
    }
    SignalsHeld held;
    if (regular) {
        held.hold();
    }
    if (regular && beside != nullptr) {
        keepBackup(*beside, fd, st, written);
    }
    std::uint64_t bytes = 0;
    error = writeLines(fd, lines, !regular, bytes);
    if (!error && regular && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        error = lastError("ftruncate");
    }
    if (!error && regular && fsync(fd) != 0) {
        error = lastError("fsync");
    }
    // Confirmed means the name holds the list: it may have been removed, or given to another
    // file, while the list was written. Either way the content written is whole, and its
    // backup would only stand for a torn file.
    const bool whole = !error;
    if (whole && regular && beside != nullptr) {
        clearTorn(fd); // also the mark an earlier save left, once a list is saved over it
    }
    if (!error && regular && beside != nullptr) {
        error = beside->exists ? leadsToWritten(*beside, fd, lines) : stillLeadsTo(*beside, fd);
    }
    if (whole && !written.backup.empty()) {
        removeBackup(*beside, fd, written);
    }
    return error;
}

} // namespace

// Writes over the open file `fd`, found at `target`, and closes it.
FileResult writeInPlace(const Target& target, int fd, const FileLines& lines) {
    Written written;
    SysError error = writeOver(fd, lines, &target, written);
    if (close(fd) != 0 && !error) {
        error = lastError("close");
    }
    const FileStatus status = written.moved ? FileStatus::NotOpened : FileStatus::NotWritten;
    FileResult result = error ? failed(status, error) : FileResult{};
    if (error && !written.backup.empty()) {
        result.backup = pathIn(target, written.backup);
    }
    if (error && written.unprotected) {
        written.notes.push_back({NoteKind::NoBackup, {}, 0});
    }
    result.notes = std::move(written.notes);
    return result;
}

// Creates the new name `target` and writes it where it is. A failure removes what it created;
// where the folder keeps it (append-only), it is cut to nothing, and named.
FileResult createInPlace(const Target& target, const FileLines& lines, mode_t mode) {
    const int folder = target.folder.get();
    const int fd = openat(folder, target.base.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        return failed(FileStatus::NotOpened, lastError("openat"));
    }
    Written written;
    SysError error = writeOver(fd, lines, nullptr, written);
    if (!error) {
        error = flushFolder(target, fd);
    }
    if (error) {
        if (const SysError kept = removeEntry(target, target.base)) {
            const NoteKind kind = ftruncate(fd, 0) == 0 ? NoteKind::Emptied : NoteKind::NotRemoved;
            written.notes.push_back({kind, pathIn(target, target.base), kept.error});
        }
    }
    if (close(fd) != 0 && !error) {
        error = lastError("close");
        if (const SysError kept = removeEntry(target, target.base)) {
            written.notes.push_back(
                {NoteKind::NotRemoved, pathIn(target, target.base), kept.error});
        }
    }
    FileResult result = error ? failed(FileStatus::NotWritten, error) : FileResult{};
    result.notes = std::move(written.notes);
    return result;
}
