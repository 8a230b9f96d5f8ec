#include "replace_whole.h"

#include "file_lock.h"
#include "file_metadata.h"
#include "own_file.h"
#include "signals_held.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kTempPrefix[] = ".vornel-";

// A FUSE file system hears of a close only some time after it, and hides a file it still
// takes for open instead of replacing it: a failed rename then loses the old list.
bool hearsOfClosesLate(int fd) {
    constexpr long kFuseMagic = 0x65735546;
    struct statfs st {};
    return fstatfs(fd, &st) == 0 && st.f_type == kFuseMagic;
}

// Writes and flushes the temporary file and names it; nothing, or the call that failed.
SysError completeTempFile(int folder, OwnFile& temp, const FileLines& lines, SignalsHeld& held) {
    std::uint64_t written = 0;
    SysError error = writeLines(temp.fd, lines, false, written);
    if (!error && fsync(temp.fd) != 0) {
        error = lastError("fsync");
    }
    if (!error && temp.name.empty()) {
        held.hold();
        error = nameOwnFile(folder, temp, kTempPrefix);
    }
    return error;
}

// The entry of `target` is still the file `expected` describes: nothing, ESTALE, or the look
// that failed.
SysError stillThere(const Target& target, const struct stat& expected) {
    struct stat st {};
    if (fstatat(target.folder.get(), target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? SysError{"fstatat", ESTALE} : lastError("fstatat");
    }
    return st.st_dev == expected.st_dev && st.st_ino == expected.st_ino
               ? SysError{}
               : SysError{"fstatat", ESTALE};
}

// A rename that reported a failure may still have been made: the temporary file has left its
// name for the target's.
bool renamedAnyway(const Target& target, const OwnFile& temp, const FileLines& lines) {
    struct stat st {};
    const SysError looked = statNow(target.folder.get(), temp.name.c_str(), st);
    return looked.error == ENOENT && !leadsToWritten(target, temp.fd, lines);
}

// A new name is taken only if it is still free. Where the temporary file's second name cannot
// be removed after a link, the save is still made, and `notes` say where it is.
SysError renameToNewName(const Target& target, const std::string& temp,
                         std::vector<FileNote>& notes) {
    const int folder = target.folder.get();
    const char* const base = target.base.c_str();
    if (renameat2(folder, temp.c_str(), folder, base, RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return lastError("renameat2");
    }
    if (linkat(folder, temp.c_str(), folder, base, 0) != 0) {
        return lastError("linkat");
    }
    if (const SysError error = removeEntry(target, temp)) {
        notes.push_back({NoteKind::NotRemoved, pathIn(target, temp), error.error});
    }
    return {};
}

} // namespace

std::optional<FileResult> replaceWhole(const Target& target, Descriptor& old,
                                       const struct stat* oldStat, const FileLines& lines,
                                       mode_t newMode) {
    const int folder = target.folder.get();
    if (appendOnly(folder)) {
        return std::nullopt;
    }
    SignalsHeld held;
    OwnFile temp = makeOwnFile(folder, kTempPrefix, oldStat != nullptr ? 0600 : newMode, held);
    if (temp.fd < 0) {
        // Out of descriptors or memory, a write in place would fare no better, and without a
        // backup: the cause is told instead.
        const int error = temp.failure.error;
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            return failed(FileStatus::NotOpened, temp.failure);
        }
        return std::nullopt;
    }
    Descriptor tempFd(temp.fd);
    // Whatever ends the save before the rename, running out of memory included, a named
    // temporary file goes with it.
    struct Discard {
        int folder;
        const OwnFile& temp;
        bool armed = true;
        ~Discard() {
            if (armed && !temp.name.empty()) {
                unlinkat(folder, temp.name.c_str(), 0);
            }
        }
    } discard{folder, temp};
    // A save that fails once it has begun removes the temporary file, and names it where it
    // stays.
    auto failedHere = [&](FileStatus status, SysError error) {
        FileResult result = failed(status, error);
        discard.armed = false;
        if (const SysError kept = temp.name.empty() ? SysError{} : removeEntry(target, temp.name)) {
            result.notes.push_back({NoteKind::NotRemoved, pathIn(target, temp.name), kept.error});
        }
        return result;
    };
    if (oldStat != nullptr && copyMetadata(old.get(), *oldStat, temp.fd)) {
        return std::nullopt;
    }
    // There the old file is let go as soon as its metadata is copied, long before the rename,
    // and an in-place save is kept from confirming a list the name left by its own check.
    if (oldStat != nullptr && hearsOfClosesLate(old.get())) {
        old = Descriptor(-1);
    }
    if (const SysError error = completeTempFile(folder, temp, lines, held)) {
        return failedHere(FileStatus::NotWritten, error);
    }
    // An in-place save of the old file, by this run's user or another, is waited for, as it
    // waits for this one: the two take turns, and neither writes a file the other has left.
    if (const SysError error = old.get() < 0 ? SysError{} : lockFile(old.get(), LOCK_EX)) {
        return failedHere(FileStatus::NotWritten, error);
    }
    // Another file has the name now: writing the one that was opened would confirm a list that
    // the name no longer leads to.
    if (const SysError error = oldStat != nullptr ? stillThere(target, *oldStat) : SysError{}) {
        return failedHere(FileStatus::NotOpened, error);
    }
    // Let go just before the rename, where an open old file would be hidden, not replaced, by
    // some file systems. An in-place save that takes the lock then is refused, before it writes
    // or before it confirms, once the name leads here.
    old = Descriptor(-1);
    std::vector<FileNote> notes;
    SysError error = oldStat == nullptr ? renameToNewName(target, temp.name, notes)
                     : renameat(folder, temp.name.c_str(), folder, target.base.c_str()) == 0
                         ? SysError{}
                         : lastError("renameat");
    if (error && error.error != EEXIST && renamedAnyway(target, temp, lines)) {
        error = {};
    }
    if (error) {
        if (error.error == EEXIST) {
            return failedHere(FileStatus::NotOpened, error); // the name was taken meanwhile
        }
        // A new name that a mount or the folder keeps from being renamed to can still be
        // created. An old file is never written after a refused rename: what could be known
        // was checked before, and the old list stays whole where it was.
        if (oldStat == nullptr &&
            (error.error == EBUSY || error.error == EXDEV || error.error == EPERM)) {
            return std::nullopt;
        }
        const SysError moved = oldStat != nullptr ? stillThere(target, *oldStat) : SysError{};
        return failedHere(FileStatus::NotWritten, moved.error == ESTALE ? moved : error);
    }
    discard.armed = false;
    held.release();
    SysError done = leadsToWritten(target, temp.fd, lines);
    // The new name must be on the disk before the save is confirmed.
    if (!done) {
        done = flushFolder(target, temp.fd);
    }
    if (close(tempFd.release()) != 0 && !done) {
        done = lastError("close");
    }
    FileResult result = done ? failed(FileStatus::NotWritten, done) : FileResult{};
    result.notes = std::move(notes);
    return result;
}
