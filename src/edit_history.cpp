/*
 * Swaps readline's one global history between three slots, so that each kind of prompt recalls its
 * own lines.
 */
#include "edit_history.h"

#include <readline/history.h>

#include <cstdlib>

namespace {

HISTORY_STATE* histories[3] = {}; // kept aside while another kind's is readline's
int inUse = 0;

int historyOf(InputKind kind) {
    switch (kind) {
    case InputKind::TaskName:
        return 1;
    case InputKind::FileName:
        return 2;
    default:
        return 0;
    }
}

} // namespace

void useHistoryFor(InputKind kind) {
    const int wanted = historyOf(kind);
    if (wanted != inUse) {
        // Frees only the struct of an earlier switch; its entries are still readline's live list.
        std::free(histories[inUse]);
        histories[inUse] = history_get_history_state();
        HISTORY_STATE empty{};
        HISTORY_STATE* const next = histories[wanted];
        history_set_history_state(next != nullptr ? next : &empty);
        inUse = wanted;
    }
    stifle_history(1000);
    using_history();
}

void remember(const std::string& line) {
    // Offsets count from history_base, which grows as stifling drops old lines: base 5 and length
    // 3 put the last at 7.
    const HIST_ENTRY* const last =
        history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (!line.empty() && (last == nullptr || line != last->line)) {
        add_history(line.c_str());
    }
}
