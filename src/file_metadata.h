#pragma once

#include <sys/stat.h>

// The metadata a replacement must carry over from the file it replaces, so that nothing but
// the content changes: the inode flags an owner may set, the owner and group, the mode, and
// the extended attributes, ACLs included. Called on the new file while it is still empty;
// ownerOnly, where the copy failed, takes back what it may have widened.

// Gives `temp` the metadata of `old`, whose status is `oldStat`; owner first, since changing
// it clears the set-user-ID and set-group-ID bits. False where it cannot be done faithfully.
bool copyMetadata(int old, const struct stat& oldStat, int temp);

// Leaves `fd` readable and writable by its owner alone: no ACL, mode 0600. False if it cannot.
bool ownerOnly(int fd);
