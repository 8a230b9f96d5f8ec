// Built where libedit is missing: lines are read as they come, and Ctrl-C keeps its default.
#include "line_editor.h"

void readingNext(InputKind /*kind*/) {}

bool startLineEditor() {
    return false;
}

bool readEditedLine(std::string& /*line*/) {
    return false;
}

CtrlCInterrupts::CtrlCInterrupts() = default;
CtrlCInterrupts::~CtrlCInterrupts() = default;

bool ctrlCPressed() {
    return false;
}
