#pragma once

#include "task.h"

#include <string_view>
#include <vector>

// The first name a hang-up file takes in a folder.
inline constexpr std::string_view kHangUpName = "vornel.hup";

// The hang-up file: where a run that is asked to end keeps the tasks no save has written. It
// is a new task file, vornel.hup, readable and writable by its owner alone, in the current
// folder, or in the home folder ($HOME, else the account's) where the current folder takes
// none; where the current folder is sticky and all may write it, the home folder is tried
// first. A name already taken gets the next free one of vornel.hup.1, vornel.hup.2, ... up to
// vornel.hup.999, so that no earlier file is written over. It is saved as choice 4 saves a new
// name. Standard error says where the tasks went, or why they could not be kept: every name
// taken, or the cause.
void saveHangUpFile(const std::vector<Task>& spysok);
