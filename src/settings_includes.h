#pragma once

// The check of readline's settings file before readline reads it: one that readline would not
// come to the end of is not read. It would not where the file includes itself, directly or
// through others, which readline follows until its stack runs out, or where it is, or
// includes, a file that is not a regular one, whose open can wait for ever (a FIFO with no
// writer).
//
// Order of calls: initializeReadline() in place of rl_initialize(), once; settingsWouldNotEnd()
// before each time readline reads the file again.

// readline's start, which reads the settings file; one it would not finish is not read.
int initializeReadline();

// Whether readline would not come to the end of the settings file as it finds it now.
bool settingsWouldNotEnd();
