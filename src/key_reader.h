#pragma once

#include "answer_end.h"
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

struct KeyReading;

class KeyReader {
  public:
    // `onResize` follows the window when it changes.
    KeyReader(const ReadingSignals& signals, void (*onResize)());
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    AnswerEnd how() const;
    // The next line as the terminal's own line editing gives it, without its line feed and
    // without what keys sent in place of text (plain_line.h), until the window changes so that
    // `windowFits`. True when the read ended here, how() saying why; false when the window
    // grew: what was typed is then readline's, which takes the line over.
    bool plainLine(std::string& line, bool (*windowFits)());
    int signal() const; // the signal that ended the read, with AnswerEnd::EndSignal

  private:
    KeyReading* state;
};

// Ctrl-V: the next key inserted as it stands, but a line break or a NUL, which would split
// the answer or cut it short, is refused.
int quotedInsert(int count, int key);

// Enter: takes the line as the screen shows it, unless a macro still has keys after it or a
// line break got in, which is refused with the line kept.
int acceptLine(int count, int key);
