#pragma once

#include <string>
#include <string_view>

// Line editing at a terminal: only when standard input and output are both a terminal that
// echoes and that the editor knows how to drive (TERM not "dumb", nor one without a cursor
// that moves up). Anywhere else the program reads its input as it comes and none of this acts.

// What the next lines read are: each kind recalls its own earlier lines (choices, numbers and
// answers share theirs), and only file names complete. `above` is what a cleared screen
// (Ctrl-L) shows again before the prompt line: the menu, or a prompt that ended its line.
enum class InputKind { Choice, Number, TaskName, FileName, Answer };
void readingNext(InputKind kind, std::string_view above = {});

// Starts the editor where it can work; true when it did. Called before the first read.
bool startLineEditor();
// Why a read of the editor ended.
enum class LineRead {
    Line,  // a line was typed
    Ended, // an end of input: Ctrl-D on an empty line, or the terminal went away
    CtrlC, // Ctrl-C: the line was thrown away, "^C" shown and the cursor put on a new line
    // SIGHUP or SIGTERM, where the program catches it: the line was dropped, the terminal put
    // back as it was, and the signal handed on to the program's handler.
    EndSignal,
};
// Reads one line as edited, with its line feed, into `line`, which only a Line changes.
// `prompt` is what the screen shows before the cursor on its line, which the editor redraws.
// The line is exactly what the editor held, a NUL too, never several lines.
LineRead readEditedLine(std::string_view prompt, std::string& line);
// Whether the editor reads the lines: the terminal then shows what a pipe run does not need.
bool editingLines();

// While the editor runs, Ctrl-C outside a line is only remembered: what runs goes on. While a
// CtrlCScope lives, it also makes a blocking call fail with EINTR.
class CtrlCScope {
  public:
    CtrlCScope();
    ~CtrlCScope();
    CtrlCScope(const CtrlCScope&) = delete;
    CtrlCScope& operator=(const CtrlCScope&) = delete;
};
// Whether Ctrl-C was pressed since the innermost CtrlCScope began.
bool ctrlCPressed();
