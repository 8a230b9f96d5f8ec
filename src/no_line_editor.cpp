// Built where readline is missing: lines are read as they come, and Ctrl-C keeps its default.
#include "line_editor.h"

void readingNext(InputKind /*kind*/, std::string_view /*above*/) {}

bool startLineEditor() {
    return false;
}

LineRead readEditedLine(std::string_view /*prompt*/, std::string& /*line*/) {
    return LineRead::Ended;
}

bool editingLines() {
    return false;
}

CtrlCScope::CtrlCScope() {}
CtrlCScope::~CtrlCScope() {} // nothing to put back

bool ctrlCPressed() {
    return false;
}
