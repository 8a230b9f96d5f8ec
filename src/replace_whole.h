#pragma once

#include "file_result.h"
#include "line_writer.h"
#include "save_target.h"

#include <sys/stat.h>

#include <optional>

// Replacing a file whole: the new content is written to a file of its own beside the target
// and renamed over it, so that a crash or a failed write leaves the old content whole. In
// order: the folder is checked (not append-only); the temporary file is made, unnamed where
// the file system allows (O_TMPFILE), else named at once with termination signals held; the
// old file's metadata is copied to it; the lines are written and flushed; an unnamed file is
// named, signals held from then on; the old file is locked as an in-place save locks it
// (file_lock: EBUSY after 5 seconds); the entry is checked to be still the old file; the old
// file is closed; the rename; the name is checked to lead to the new file, by its content
// where the file system numbers each name's inode on its own, and so is a rename that failed,
// which may still have been made; the folder is flushed. A temporary file with a name is
// removed whatever ends the save before the rename; one that cannot be, after a failure or as
// a link's second name, is named in the result's notes.

// Replaces `target`'s regular file `old`, whose status is `oldStat`, or, with `oldStat` null,
// creates the new name `target` (taken only if it is still free). No result when no faithful
// replacement can be made there, while `old` is still open; the caller then writes in place.
// Otherwise `old` is closed before the rename: a file system that keeps a replaced file while
// it is open, under a hidden name, would keep it there if the rename then failed.
// A new name gets `newMode` as a new file does, the umask and the folder's default ACL applied.
std::optional<FileResult> replaceWhole(const Target& target, Descriptor& old,
                                       const struct stat* oldStat, const FileLines& lines,
                                       mode_t newMode = 0666);
