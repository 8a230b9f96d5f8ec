#include "edit_history.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <deque>

namespace {

constexpr std::size_t kLinesKept = 1000;

std::deque<std::string> histories[3];

std::deque<std::string>& historyOf(InputKind kind) {
    switch (kind) {
    case InputKind::TaskName:
        return histories[1];
    case InputKind::FileName:
        return histories[2];
    default:
        return histories[0];
    }
}

} // namespace

void lendHistoryOf(InputKind kind) {
    clear_history();
    for (const std::string& line : historyOf(kind)) {
        add_history(line.c_str());
    }
    using_history();
}

// The changes readline kept for history lines edited and left are freed as readline frees an
// undo list, which also takes it out of the entry that holds it.
void takeHistoryBack() {
    UNDO_LIST* const current = rl_undo_list;
    for (HIST_ENTRY** entry = history_list(); entry != nullptr && *entry != nullptr; ++entry) {
        if ((*entry)->data != nullptr) {
            rl_undo_list = static_cast<UNDO_LIST*>((*entry)->data);
            rl_free_undo_list();
        }
    }
    rl_undo_list = current;
    clear_history();
}

void remember(InputKind kind, const std::string& line) {
    std::deque<std::string>& lines = historyOf(kind);
    if (line.empty() || (!lines.empty() && lines.back() == line)) {
        return;
    }
    lines.push_back(line);
    if (lines.size() > kLinesKept) {
        lines.pop_front();
    }
}
