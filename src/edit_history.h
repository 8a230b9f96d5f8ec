#pragma once

#include "line_editor.h"

#include <string>

// The lines of this run that Up and Down recall, one history a kind of prompt: choices and
// numbers share one, task names have theirs, file names theirs. The lists are the program's
// own; readline holds the one of the line it reads, as lines of its plain history, only while
// it reads, so that a history line changed and not taken is as it was at the next prompt.
//
// Order of calls: lendHistoryOf() before readline(), takeHistoryBack() once it returned,
// whatever it returned; then remember() for a line taken.

void lendHistoryOf(InputKind kind);
void takeHistoryBack();
void remember(InputKind kind, const std::string& line);
