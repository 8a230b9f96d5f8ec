#pragma once

#include "file_result.h"
#include "line_writer.h"
#include "save_target.h"

#include <string>

// Writing a file where it is, for what cannot be replaced whole: devices, FIFOs, files with
// several links, mount roots, and regular files whose folder takes no replacement; the caller
// has checked the file-size limit. Only regular files are locked and reserved for. In order,
// for a regular file: the file is locked against other runs
// of the program and whole replacements (flock, at most 5 seconds, then EBUSY); the name is
// looked at again, and a save that finds it removed or given to another file is refused
// (NotOpened, ESTALE; where the look fails, its errno); room for the whole new content is
// reserved; termination signals are held from here to the end; what earlier saves left
// beside it is named, and a backup of the old content made (backup_file) where one can be,
// and the file marked torn (torn_mark) while it lasts; the lines are written; the file is cut
// to what was written and flushed, and any mark taken off; the name is checked
// to lead to the file written (save_target: leadsToWritten), else the save fails with ESTALE;
// the backup is removed and the folder flushed. A device or FIFO only gets the lines, each in a
// write of its own.

// Writes over `fd`, the file that `target` names, and closes it. After a failure, the result
// tells where the backup of the old content is, or that none was made. Its notes name the
// leftovers of earlier saves, and a backup or folder flush that its removal could not have.
FileResult writeInPlace(const Target& target, int fd, const FileLines& lines);

// Creates the new name `target` and writes it where it is, for a folder that takes no
// replacement, with `mode` as a new file gets it; the folder is flushed. A failure removes what it
// created; what the folder keeps is cut to nothing and named in a note.
FileResult createInPlace(const Target& target, const FileLines& lines, mode_t mode = 0666);
