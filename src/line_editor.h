#pragma once

#include "answer_end.h"

#include <string>
#include <string_view>

// Line editing at a terminal: only when standard input and output are both a terminal that
// echoes, whatever its TERM says it can do; in a window too narrow to edit in, the terminal's
// own line editing reads the line. Anywhere else the program reads its input as it comes and
// none of this acts.
//
// Order of calls: startLineEditor() before the first read; then readEditedLine() for each line.

// What a line answers: each kind recalls its own earlier lines (choices, numbers and the
// answers to questions share theirs), and only file names complete.
enum class InputKind { Choice, Number, TaskName, FileName, Answer };

// Why a read ended (answer_end.h), with what the console acts on beside it.
struct ReadResult {
    AnswerEnd end = AnswerEnd::None;
    int signal = 0;          // with AnswerEnd::EndSignal: the signal that came
    bool ctrlCShown = false; // with AnswerEnd::CtrlC: the terminal's own editing showed "^C"
};

// Starts the editor where it can work; true when it did.
bool startLineEditor();

// Reads one line of `kind` as edited into `line`, without its line feed. `prompt` is what the
// screen shows before the cursor on its line, which the editor redraws; `above` what a cleared
// screen (Ctrl-L) shows again before it: the menu, or a prompt that ended its line. The line
// is exactly what the editor held, never several lines. With a Ctrl-C the screen shows the
// line to its end, the cursor after it.
ReadResult readEditedLine(InputKind kind, std::string_view prompt, std::string_view above,
                          std::string& line);
