#pragma once

#include "descriptor.h"
#include "line_writer.h"
#include "sys_error.h"

#include <sys/stat.h>

#include <functional>
#include <string>

// Where a save goes, or a load reads, and what the entry found there is. The order of calls:
// findTarget (for a load, followPath) follows the name to an entry of a folder; when that entry
// exists, or the way ends in a link of the system's own (systemLink), openChecked opens what was
// checked, and the open file is asked whether it is the program's own input (refused) or output
// (written through that output), and whether it is mounted over its name (mountRoot: never
// replaced).

// An entry of a folder, known by a descriptor, that is no symbolic link.
struct Target {
    Descriptor folder{-1};
    bool listable = false; // opened for reading, so that it can be flushed
    std::string base;
    bool exists = false;
    struct stat entry {}; // where it exists: the entry as it was looked at
    // The last link followed on the way, in its folder: a link of the system's own, such as
    // /proc/self/fd/1, names what no path reaches, and only the kernel can follow it.
    Descriptor linkFolder{-1};
    std::string linkBase;
};

// Follows `path` to an entry of a folder: one part at a time, each folder opened from the one
// before, each symbolic link met, in any part, followed from the folder it lies in, so that a
// save replaces what a link points at and the link stays. Nothing, or the call that failed:
// EISDIR for a name that ends in a folder, EACCES for a link that the shared folder rule
// (sharedFolderRule) keeps from being followed, ELOOP after 40 links.
SysError followPath(const std::string& path, Target& target);

// Where a save goes: followPath, and then the shared folder rule for the entry itself, so
// that another user's file or FIFO in a shared folder is refused with EACCES as well.
SysError findTarget(const std::string& path, Target& target);

// Opens the entry found, never a link put in its place since; where the way ends in a link of
// the system's own, that last link, which was checked as well (ENOENT where the way ends in a
// link to nothing). A descriptor with `flags`, or -1 and errno.
int openEntry(const Target& target, int flags);

// The kernel's own rule for links, files and FIFOs in shared folders: in a sticky folder that
// all may write, only those of the user's own or of the folder's owner are used. Nothing, EACCES
// for an entry the rule refuses, or the look at the folder that failed.
SysError sharedFolderRule(int folder, const struct stat& entry);

// A link in /proc, where no one can put a link of their own, may name a pipe or a file that
// was removed; any other link that leads nowhere leads to a new name.
bool systemLink(const Target& target);

// Opens for writing the entry that was checked, never a link put in its place since; where
// the way ends in a link of the system's own, that last link, which was checked as well. A FIFO
// with no reader is opened again every few milliseconds until one comes, `stopped`, where
// given, asked before each wait: true gives EINTR. `opened` gets a blocking descriptor where its
// flags can be set; nothing, or the call that failed.
SysError openChecked(const Target& target, const std::function<bool()>& stopped,
                     Descriptor& opened);

// A save never writes over what the program is reading its choices from. A terminal is the
// exception: what is written to it is shown, never read back.
bool isStandardInput(const struct stat& st);

// The regular file that standard output or standard error writes to, as with /dev/stdout:
// replacing it would cut off all that was written before and hide all that follows. Its
// descriptor, or 0.
int ownOutput(const struct stat& st);

// A file mounted over its name, such as a single file bind-mounted there: no rename can
// replace it, and its folder may be on a file system without room.
bool mountRoot(const Target& target, const struct stat& st);

// Makes the entries of `target`'s folder durable; through the file system of `fd` where the
// folder cannot be opened to be flushed. Nothing, or the flush that failed.
SysError flushFolder(const Target& target, int fd);

// The entry `name` of `folder` as the file system has it now, not as the system remembers it:
// after a rename that failed, a FUSE file system may have made it all the same. Nothing, or
// the statx that failed.
SysError statNow(int folder, const char* name, struct stat& st);

// Whether the name of `target` still leads to the open file `fd`: the same device and inode.
// Nothing, ESTALE where it was removed or another file took it, or the look at the name or the
// file that failed for another cause.
SysError stillLeadsTo(const Target& target, int fd);

// After a save, before it is confirmed: the name must lead to the file that was written. A file
// system may give each name its own inode number (FUSE without use_ino), or lose track of a
// file after a rename it reported failed, so where the numbers cannot tell, a regular file of
// the list's size at the name is read and compared with the lines. Nothing, ESTALE, or the
// look, open or read that failed for another cause than the name's leading elsewhere.
SysError leadsToWritten(const Target& target, int fd, const FileLines& lines);

// Renames over entries are refused in an append-only folder, and so is removing one. Asked of
// the folder's own inode, which a folder opened only as a path (O_PATH) answers too.
bool appendOnly(int folder);

// Removes the entry `name` of `target`'s folder, one the save made. Nothing, or the removal
// that failed while the entry is still there.
SysError removeEntry(const Target& target, const std::string& name);

// The full path of the entry `name` of `target`'s folder, as the system knows the folder, for
// telling the user where a file is; `name` alone where the folder's path cannot be had.
std::string pathIn(const Target& target, const std::string& name);
