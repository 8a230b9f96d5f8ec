#pragma once

#include <string>
#include <string_view>

// Standard output for the whole run: every byte goes through one fixed buffer to descriptor 1.
// Once a write to it fails, nothing more is written and the run goes on as if it had been
// read. On a terminal a name's control characters are shown in a visible form.
//
// Order of calls: screenFailedAtStart() if descriptor 1 was closed at start; useScreen() once,
// before anything is written; then std::cout, writeText/writeShown and flushLine; screenFailure()
// when the run ends.

void screenFailedAtStart();

// Makes std::cout write through the screen's buffer. `tracksLine`: between terminals, where the
// line editor may read, the unfinished line is also kept for it to redraw, a copy that
// allocates and is dropped when memory runs short.
void useScreen(bool tracksLine);

// Write to the buffer without the stream's checks; flushLine then sends what it holds, so that
// a line leaves the program in one write where it fits. writeShown writes `text` as a terminal
// should show it: its control characters as ^X, and C1 controls of UTF-8 text as <U+XXXX>.
void writeText(std::string_view text);
void writeShown(std::string_view text);
void flushLine();

// What was written after the last line feed, where lines are tracked: the prompt that the line
// editor redraws. lineFinished: the terminal's cursor went to a new line without the program
// writing it (the editor's Enter).
const std::string& unfinishedLine();
void lineFinished();

// 0 while standard output took every write; else the errno of the one that failed.
int screenFailure();
