#pragma once

#include "line_editor.h"

#include <string>
#include <string_view>

// Makes the run safe to drive from a script. Any of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null, so that no file the program opens takes its number; a closed standard
// output counts as failed from the start. SIGPIPE and SIGXFSZ are ignored for the whole run, so
// a write that fails gives its error instead of ending the program. main calls it first.
void guardStandardDescriptors();

// Makes std::cin read standard input straight from its descriptor, or line by line from the
// line editor where that runs, and std::cout write every byte for standard output through one
// writer. An end of input, or an error reading it, ends input for the rest of the run, so no
// later read waits or spins; a descriptor that a parent left non-blocking is made blocking.
// Once a write to standard output fails, nothing more is written to it and the run goes on as
// if it had been read. main calls it before any read or write.
void useConsole();

// What the next lines read are, for the line editor: their kind, and what a cleared screen
// shows again before their prompt.
void readingNext(InputKind kind, std::string_view above = {});
// Whether the line editor reads the lines: the terminal then shows what a pipe run does not
// need.
bool editingLines();

// Write to standard output's fixed buffer without the stream's checks; only between terminals,
// where the line editor may read, is the unfinished line also kept for it to redraw, a copy
// that allocates and is dropped when memory runs short. flushLine then sends what the buffer
// holds, so that a line leaves the program in one write where it fits. writeShown writes
// `text` as `shown` gives it.
void writeText(std::string_view text);
void writeShown(std::string_view text);
void flushLine();

// A save or a load failed: the run ends with status 1.
void noteFileFailed();

// After the goodbye: when standard output failed during the run, says why on standard error.
// The exit status of the run: 1 when standard output, a save or a load failed; 0 otherwise.
int finishConsole();

// Why an open, a write or a read failed, in the user's words.
std::string_view reasonFor(int error);

// After a read from std::cin: true when it ran out of memory, which the stream records as its
// bad state. The stream is then cleared and the rest of the input line skipped without
// allocating, so that the next read starts on the next line.
bool readRanOutOfMemory();

// Says that memory ran out and the operation was given up.
void sayOutOfMemory();

// After a number could not be read: clears the error and skips the character it stopped at.
void skipUnreadable();

// `text` as it may be written to standard output: unchanged, unless that is a terminal, where
// control characters are shown instead of acting on the screen.
std::string shown(std::string_view text);
