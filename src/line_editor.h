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

// Starts the editor where it can work; true when it did. Called before the first read.
bool startLineEditor();
// Reads one line as edited, with its line feed, into `line`; false at the end of input.
// `prompt` is what the screen shows before the cursor on its line, which the editor redraws.
bool readEditedLine(std::string_view prompt, std::string& line);

// While the editor runs, Ctrl-C outside a line is only remembered: what runs goes on. While a
// CtrlCScope of kind Interrupts lives, it also makes a blocking call fail with EINTR.
enum class CtrlC { Waits, Interrupts };
class CtrlCScope {
  public:
    explicit CtrlCScope(CtrlC kind);
    ~CtrlCScope();
    CtrlCScope(const CtrlCScope&) = delete;
    CtrlCScope& operator=(const CtrlCScope&) = delete;
};
// Whether Ctrl-C was pressed since the innermost CtrlCScope began.
bool ctrlCPressed();
