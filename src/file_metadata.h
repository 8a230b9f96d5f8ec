#pragma once

#include "sys_error.h"

#include <sys/stat.h>

// The metadata a replacement must carry over from the file it replaces, so that nothing but
// the content changes: the inode flags an owner may set, the owner and group, the mode, and
// the extended attributes, ACLs included. Called on the new file while it is still empty;
// ownerOnly, where the copy failed, takes back what it may have widened.

// Gives `temp` the metadata of `old`, whose status is `oldStat`; owner first, since changing
// it clears the set-user-ID and set-group-ID bits. Nothing, or the call that kept it from being
// done faithfully (EOPNOTSUPP for inode flags that do not take).
SysError copyMetadata(int old, const struct stat& oldStat, int temp);

// Leaves `fd` readable and writable by its owner alone: no ACL, mode 0600. Nothing, or the call
// that failed.
SysError ownerOnly(int fd);
