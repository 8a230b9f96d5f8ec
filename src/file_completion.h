#pragma once

#include "line_editor.h"

// Completion as the program has readline do it: only at a prompt for a file name, the whole
// text before the cursor the name, and only names the person could have typed: none with a
// control character, none from the home folder by "~".
//
// Order of calls: completeFileNames() once readline has started; completeFor() before each
// line.

// Makes readline complete through the program's own function, the line one word.
void completeFileNames();

// The kind of the line read next: only a file name completes.
void completeFor(InputKind kind);
