#pragma once

// At a terminal, before the first menu: the hang-up files (hang_up_file.h) that earlier runs of
// this user left in the current folder and in $HOME, so that a person who closed a terminal
// learns where the tasks went. Nothing is loaded.

// Names each hang-up file of the user's own, on a line of its own, with its number of tasks
// and the time it was written, and says how to load it. Only regular files that the user owns
// are counted, never through a symbolic link, and they are opened without waiting.
void tellOfHangUpFiles();
