#pragma once

#include "save_target.h"

#include <sys/stat.h>

#include <string>
#include <vector>

// The backup of a regular file written in place: the old content, beside the file, private to
// those the file lets read it. In order: leftoverBackups tells what earlier saves left there,
// never touched; makeBackup copies the file to a new file of the save's own, unnamed where the
// file system allows, readable by its owner alone until it has the file's owner, group, mode
// and exact ACL (and by its owner alone for good where it cannot get them), flushes it, gives
// it a fresh name no other file holds and flushes the folder. The caller removes it once the
// new content is on the disk. Termination signals must be held from before makeBackup.

// The names, in `target`'s folder, of backups that earlier saves of its file may have left:
// NAME.vornel-backup and NAME.vornel-backup-*, or the short .vornel-backup-* where the
// file's name leaves no room for a longer one. None where the folder cannot be listed.
std::vector<std::string> leftoverBackups(const Target& target);

// The backup that an in-place save of this user's, one that never finished, left beside
// `target`'s file: a regular file of the user's own under a name the save gives its backups,
// the first in name order where there are several. Empty where there is none.
std::string interruptedBackup(const Target& target);

// Backs up `target`'s regular file, open as `fd` with status `st`. Nothing with `name` the
// backup's name in the folder, or the call that kept one from being made: an append-only
// folder (EPERM, it would be kept for ever), a file the user may not read, a folder without
// room.
SysError makeBackup(const Target& target, int fd, const struct stat& st, std::string& name);
