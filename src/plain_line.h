#pragma once

#include <termios.h>

#include <cwchar>
#include <string>

// A line that the terminal's own line editing reads, in a window too narrow for the editor:
// Backspace erases whole letters of a UTF-8 locale, and what a key sent in place of text (an
// arrow's escape sequence, Alt with a key, a control key) stays out of the line, as does a
// letter the terminal cut short at the end of its line buffer.
//
// Order of calls: eraseWholeLetters() before the line is read; keptInLine() for each byte of
// it, in order; dropCutLetter() once it is read; restoreErase() after, however it ended.

// The terminal's settings as they were, where eraseWholeLetters() changed them.
struct TerminalErase {
    bool changed = false;
    termios before{};
};

// Turns on the terminal's erase of whole UTF-8 letters (IUTF8) on `fd` in a UTF-8 locale.
TerminalErase eraseWholeLetters(int fd);
void restoreErase(int fd, const TerminalErase& erase);

// Where the bytes read so far stand in a key's sequence.
struct KeySequence {
    enum class At { Text, Escape, Csi, Ss3, AltLetter } at = At::Text;
    std::mbstate_t letter{}; // with AltLetter: the bytes so far of the letter after ESC
};

// Whether `byte`, the next of the line, is text the line keeps; a line break always is, so that
// it still ends the line.
bool keptInLine(KeySequence& sequence, unsigned char byte);

// Drops a letter at the end of `line` that the locale's bytes for it do not finish.
void dropCutLetter(std::string& line);
