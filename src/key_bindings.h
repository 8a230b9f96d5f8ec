#pragma once

#include "line_editor.h"

#include <string_view>

// readline's keymap as the program has it: the settings the user's settings file may not
// change, the program's own keys (Ctrl-L, Enter, Ctrl-X Ctrl-R, the paste markers; words,
// Home, End and Delete as terminals send them), and every other key sequence filtered to the
// commands there are tests for, each through its mend (readline_mends.h); any other key beeps.
//
// Order of calls: bindKeys() once readline has read the settings file (Ctrl-X Ctrl-R binds
// them again after it reads the file again); keysFor() before each line.

// Binds the program's keys and filters every key sequence of the keymap.
void bindKeys();

// The settings again, and Tab for `kind`: completion for a file name, a tab else; `above` is
// what Ctrl-L shows again before the prompt.
void keysFor(InputKind kind, std::string_view above);
