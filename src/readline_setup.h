#pragma once

#include "line_editor.h"

#include <string_view>

// readline as the program sets it up: the terminal and locale it edits in, the settings the
// user's inputrc may not change, a keymap of only the keys the program has tests for, and
// completion of file names that the person could have typed.
//
// Order of calls: setUpReadline() once; before each line, windowFits() (else the line is read
// without readline), then prepareFor(); followWindow() whenever the window changes.

// Starts readline where it can drive the terminal; false where it cannot, with the locale and
// the environment as they were.
bool setUpReadline();

// Whether the window has room to edit in.
bool windowFits();
// Tells readline the window's size, or the least it can lay a line out in.
void followWindow();

// The keys and completion of `kind`; `above` is what Ctrl-L shows again before the prompt.
void prepareFor(InputKind kind, std::string_view above);
