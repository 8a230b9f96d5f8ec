#pragma once

#include "line_editor.h"

#include <string>

// The lines of this run that Up and Down recall, one history a kind of prompt: choices and
// numbers share one, task names have theirs, file names theirs. useHistoryFor() before a
// line is read, remember() once it is taken.

void useHistoryFor(InputKind kind);
void remember(const std::string& line);
