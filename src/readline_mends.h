#pragma once

#include <cstdio> // readline.h needs FILE

#include <readline/readline.h>

// Mends of readline's own faults, each through readline's public interface and each only on
// the readline versions on which a test shows the fault (rl_readline_version, read when
// asked); on others readline's own commands run as they are.
//
// Order of calls: readlineIsKnown() once readline has started; mended() for each command a
// key is bound to; searchKey() for each key a search that reads a whole string is given;
// keepSearchedLineChanges() each time readline reads a key.

// Whether the running readline is one the editing is tested on: 8.2 and later.
bool readlineIsKnown();

// The command to bind in place of `command` on this readline: its mend, or itself.
rl_command_func_t* mended(rl_command_func_t* command);

// Whether `command` is one of the mends.
bool isMend(rl_command_func_t* command);

// The key to give a search that reads a whole string in place of `key`, which the search has
// not yet read: one that would give the search up ends it as one that finds nothing.
int searchKey(int key);

// Gives the line an incremental search began on back the changes readline took from it.
void keepSearchedLineChanges();
