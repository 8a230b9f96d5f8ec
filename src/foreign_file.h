#pragma once

#include <string>

// Whether a save would write over a file that is no task list: at a terminal such a save is
// asked about first, since a slip in the name (Tab completes names) would lose that file.

// True when `name`, followed as a save follows it (save_target), is an existing regular file,
// not empty, that some line of would not load back as a task (a name, "|" and a status word),
// or that the user may not read.
// Reads the file no further than its first such line. Anything else is false, and nothing is
// read from it: a new name, a device, a FIFO, or a file that cannot be opened for reading
// without waiting.
bool holdsSomethingElse(const std::string& name);
