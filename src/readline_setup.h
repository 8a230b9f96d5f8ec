#pragma once

#include "line_editor.h"

#include <string_view>

// readline as the program sets it up, and the order of it: the terminal it edits at and the
// locale it edits in, here; then readline's start, past a settings file it would not finish
// (settings_includes.h); the keymap (key_bindings.h); completion (file_completion.h). Before
// each line, the window, and the keys and completion of the line's kind.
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
