#pragma once

#include "file_result.h"
#include "line_writer.h"
#include "save_target.h"

#include <string>

// Writing a file where it is, for what cannot be replaced whole: devices, FIFOs, files with
// several links, mount roots, and regular files whose folder takes no replacement. Only
// regular files are limited, locked and reserved for. In order, for a regular file: the
// file-size limit is checked (EFBIG, nothing touched); the file is locked against other runs
// of the program (flock, at most 5 seconds, then EBUSY); room for the whole new content is
// reserved; where the folder takes one, a backup of the old content is made beside it
// (backupName) and flushed with its folder, termination signals held while it has a name;
// the lines are written; the file is cut to what was written and flushed; the backup is
// removed. A device or FIFO only gets the lines, each in a write of its own.

// Writes over `fd`, the file that `target` names, and closes it. After a failure, the result
// tells where the backup of the old content is, when one is kept.
FileResult writeInPlace(const Target& target, int fd, const FileLines& lines);

// Creates the new name `target` and writes it where it is, for a folder that takes no
// replacement; the folder is flushed. A failure removes what it created.
FileResult createInPlace(const Target& target, const FileLines& lines);

// The backup of the file named `base` in the same folder, while it is written in place.
std::string backupName(const std::string& base);
