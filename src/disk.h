#pragma once

#include "file_result.h"
#include "line_writer.h"
#include "load_lines.h"

#include <sys/types.h>

#include <functional>
#include <string>

// Task files on disk: where a save's lines go and where a load's lines come from. It knows
// lines of bytes, not tasks. The units under it, whose steps give back a sys_error (the call
// that failed and its errno): descriptor (descriptors and writes), line_writer (a save's lines
// to a descriptor), save_target (where a save goes), replace_whole with own_file,
// file_metadata and signals_held (replacing a file whole), write_in_place with backup_file and
// file_lock (writing a file where it is), load_lines (loading).

// Writes `lines` to the file `name`, following symbolic links to what they point at. Refused
// with NotOpened: an empty name or one with a NUL byte; a folder; what standard input reads,
// unless it is a terminal (ETXTBSY); another user's link, file or FIFO in a shared sticky
// folder (EACCES); an entry that stopped being the one checked before the rename (ESTALE). A
// regular file that standard output or standard error writes to gets the lines where that
// output stands. Past the file-size limit, a regular file or a new name is not touched
// (EFBIG). A regular file with one link, not mounted over its name, or a name not yet taken,
// is replaced whole, keeping the old file's owner, permissions, inode flags and extended
// attributes. Where that cannot be done faithfully, and for devices, FIFOs, files with
// several links and mount roots, the file is written where it is: only a regular file is
// locked, has room for the new content reserved, is written with termination signals held,
// and has its old content kept in a private backup under a fresh name beside it (backup_file)
// until the new content is flushed; the result's notes name what earlier saves left there and
// cleanups that failed. A FIFO's reader is waited for: `stopped`, where given, is asked while
// it is, and true ends the save with NotWritten and EINTR, as does an open that a signal
// interrupts; writes that a signal interrupts are made again.
FileResult saveFile(const std::string& name, const FileLines& lines,
                    const std::function<bool()>& stopped = {});

// Writes `lines` to `name` as saveFile writes a name not yet taken, but only there, the new
// file with `mode` (the umask applied): a name that is taken, by anything, a symbolic link
// included, is refused with NotOpened and EEXIST, also when it is taken during the save.
FileResult saveNewFile(const std::string& name, const FileLines& lines, mode_t mode = 0666);

// Hands the lines of the file `name` to `sink`, as loadLines does, under a shared lock that
// waits for an in-place save. Refused with NotOpened: an empty name or one with a NUL byte;
// a path through another user's link in a shared sticky folder (EACCES), as a save is. A
// regular file beside which an in-place save of this user's that never finished left its
// backup, or that such a save of anyone's marked torn (torn_mark), is refused with NotRead and
// kTornFile, and the result names the backup.
FileResult loadFile(const std::string& name, const LineSink& sink);
