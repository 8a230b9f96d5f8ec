// Built where readline is missing: lines are read as they come, and Ctrl-C keeps its default.
#include "line_editor.h"

bool startLineEditor() {
    return false;
}

ReadResult readEditedLine(InputKind /*kind*/, std::string_view /*prompt*/,
                          std::string_view /*above*/, std::string& /*line*/) {
    return {AnswerEnd::Ended};
}
