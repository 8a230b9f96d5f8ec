#pragma once

#include "signals_held.h"
#include "sys_error.h"

#include <sys/types.h>

#include <string>

// Files of a save's own beside the file it saves: a replacement's temporary file, an in-place
// write's backup. In order: makeOwnFile makes the file, unnamed where the file system allows
// (O_TMPFILE), else at once under a fresh name, termination signals held from then on; the
// caller fills it; nameOwnFile links an unnamed one to a fresh name. A fresh name is the
// prefix and six random letters, taken only where no other file has it.

struct OwnFile {
    int fd = -1;
    std::string name; // empty while it has no name
    SysError failure; // why fd is -1
};

// A new file in `folder` with `mode`; fd -1 and the open that failed where none can be made.
OwnFile makeOwnFile(int folder, const std::string& prefix, mode_t mode, SignalsHeld& held);

// Gives the unnamed `file` a fresh name; nothing, or the link that failed.
SysError nameOwnFile(int folder, OwnFile& file, const std::string& prefix);
