#pragma once

#include <string>
#include <string_view>

// Line editing at a terminal: only when standard input and output are both a terminal that
// echoes, knows how to move its cursor (TERM not "dumb") and a UTF-8 character locale can be
// had. Anywhere else the program reads its input as it comes and none of this acts.

// What the next lines read are: each kind recalls its own earlier lines (choices and numbers
// share theirs), and only file names complete.
enum class InputKind { Choice, Number, TaskName, FileName };
void readingNext(InputKind kind);

// Starts the editor where it can work; true when it did. Called once, before any read.
bool startLineEditor();
// Reads one line as edited, into `line`, with its line feed; false at the end of input.
bool readEditedLine(std::string& line);

// While one lives, Ctrl-C at the editor's terminal makes blocking calls fail with EINTR and
// ctrlCPressed() true. At other times the editor's Ctrl-C waits for what runs to finish.
struct CtrlCInterrupts {
    CtrlCInterrupts();
    ~CtrlCInterrupts();
    CtrlCInterrupts(const CtrlCInterrupts&) = delete;
    CtrlCInterrupts& operator=(const CtrlCInterrupts&) = delete;
};
bool ctrlCPressed();
