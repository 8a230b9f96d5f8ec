#pragma once

#include "sys_error.h"

#include <functional>

// Locks that runs of this program take on a file they write in place or read (flock), so that
// a load sees the old list or the new one whole: a save's exclusive lock for its whole write,
// a load's shared one for its whole read. Anyone who may read the file can hold a lock on it
// for ever, so the wait is bounded.

// Takes `operation` (LOCK_EX or LOCK_SH) on `fd`, waiting at most 5 seconds. File systems
// without locks are passed. Nothing, or the flock that failed: EBUSY when the lock stayed
// taken, EINTR when `stopped`, where given and asked while waiting, said to stop.
SysError lockFile(int fd, int operation, const std::function<bool()>& stopped = {});
