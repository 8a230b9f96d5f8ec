#pragma once

#include "task.h"

#include <vector>

// Leaving a run that holds unsaved tasks: tasks that no save of the run has written. In
// order, around each choice: unsavedAfter keeps count of them; endIfRequested, once nothing
// waits any more, keeps them in the hang-up file and ends the run when it was asked to end;
// quitAnyway asks, at a terminal, before a quit would drop them.

// Whether the list holds unsaved tasks after a choice that came to `change`, on a list that
// `wasEmpty` before it. Tasks appended from a file to an empty list are that file's tasks.
bool unsavedAfter(bool unsaved, ListChange change, bool wasEmpty);

// When the run was asked to end (end_request.h): unsaved tasks go to the hang-up file, and
// the run ends as the signal asks. Otherwise nothing.
void endIfRequested(const std::vector<Task>& spysok, bool unsaved);

// Asks whether to quit without saving; true for yes (т, так, y or yes, in either case), or for
// a second end of input. No, Enter, any other answer and Ctrl-C bring the menu back.
bool quitAnyway();
