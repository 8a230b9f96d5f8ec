#pragma once

#include "signal_policy.h"

#include <string>

// The keys of one line, from the terminal to readline, through readline's own way in for
// them: its getc, and its test for keys waiting. Signals are acted on between bytes; a Ctrl-C,
// an end of input or a signal that ends the run ends the read. Bytes that begin no letter of
// the locale are inserted as they came, where readline would drop them; a line break that a
// key put into the line is deleted again. In a history search a NUL beeps, and Enter at an
// empty search string with none searched before finds nothing. Ctrl-G at a completion's
// question (show the list, or more of it) answers no.
//
// Order of calls: a KeyReader lives around one call of readline(), how() then says why it
// returned; or it reads one line with plainLine(), the terminal editing it. acceptLine is the
// command that Enter runs while it lives.

// WindowGrew: the window became large enough for readline to take the line over.
enum class KeysEnd { Line, InputEnded, CtrlC, Signal, WindowGrew };

struct KeyReading;

class KeyReader {
  public:
    // `onResize` follows the window when it changes.
    KeyReader(const ReadingSignals& signals, void (*onResize)());
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    KeysEnd how() const;
    // The next line as the terminal's own line editing gives it, without its line feed,
    // until the window changes so that `windowFits`.
    KeysEnd plainLine(std::string& line, bool (*windowFits)());
    int signal() const; // the signal that ended the read, with KeysEnd::Signal

  private:
    KeyReading* state;
};

// Ctrl-V: the next key inserted as it stands, but a line break or a NUL, which would split
// the answer or cut it short, is refused.
int quotedInsert(int count, int key);

// Enter: takes the line as the screen shows it, unless a macro still has keys after it or a
// line break got in, which is refused with the line kept.
int acceptLine(int count, int key);
