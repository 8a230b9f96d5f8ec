#include "readline_mends.h"

#include <readline/history.h>

#include <algorithm>
#include <string>

namespace {

bool searchGivenUp = false; // searchKey() turned the key that gave the search up into Enter

constexpr int k82 = 0x0802;
constexpr int k83 = 0x0803;

// --- 8.3: Up or Alt-< with no older line moves the line's changes into its history entry
// and forgets them there once the line is changed again and taken. No older line: a beep, as
// readline gives, without readline's move.

int previousHistory(int count, int key) {
    if (count > 0 && where_history() == 0) {
        rl_ding();
        return 0;
    }
    return rl_get_previous_history(count, key);
}

int beginningOfHistory(int count, int key) {
    if (where_history() == 0) {
        rl_ding();
        return 0;
    }
    return rl_beginning_of_history(count, key);
}

// --- 8.2: a search that reads a whole string takes the line's undo list away while it reads.
// Found, it forgets that list without freeing it; given up or finding nothing from a history
// line, it puts back the typed line it had set aside, though the history line is still the
// current one, and that line's changes are then freed twice. Found from a history line, it
// drops the typed line set aside without freeing its changes, and stays on that history line:
// the next move sets the found line aside as the typed one and gives its changes to the
// history line too, which frees them twice.

// Whether a history line, or the list `line` that the line has now, holds `node`.
bool held(const UNDO_LIST* node, const UNDO_LIST* line) {
    for (HIST_ENTRY** entry = history_list(); entry != nullptr && *entry != nullptr; ++entry) {
        if ((*entry)->data == node) {
            return true;
        }
    }
    for (; line != nullptr; line = line->next) {
        if (line == node) {
            return true;
        }
    }
    return false;
}

// Frees the first changes of `undo`, those that nothing else holds.
void freeUnheld(UNDO_LIST* undo) {
    UNDO_LIST* last = nullptr;
    for (UNDO_LIST* node = undo; node != nullptr && !held(node, rl_undo_list); node = node->next) {
        last = node;
    }
    if (last == nullptr) {
        return;
    }
    last->next = nullptr;
    UNDO_LIST* const line = rl_undo_list;
    rl_undo_list = undo;
    rl_free_undo_list();
    rl_undo_list = line;
}

// The typed line, which readline sets aside while a history line is shown.
struct TypedLine {
    std::string text;
    UNDO_LIST* changes = nullptr;
};

// Takes the typed line out of readline while the history line `shown` stays shown, the cursor
// at `point`: nothing is set aside then.
TypedLine takeTypedLine(const std::string& shown, int point) {
    UNDO_LIST* const line = rl_undo_list;
    rl_maybe_unsave_line();
    TypedLine typed{rl_line_buffer, rl_undo_list};
    rl_replace_line(shown.c_str(), 0);
    rl_point = point;
    rl_undo_list = line;
    return typed;
}

// Sets `typed` aside again, the line shown staying as it is.
void setAside(const TypedLine& typed) {
    const std::string shown(rl_line_buffer, static_cast<std::size_t>(rl_end));
    const int point = rl_point;
    UNDO_LIST* const line = rl_undo_list;
    rl_replace_line(typed.text.c_str(), 0);
    rl_undo_list = typed.changes;
    rl_maybe_save_line();
    rl_replace_line(shown.c_str(), 0);
    rl_point = point;
    rl_undo_list = line;
}

// The list is set aside while readline searches: freed where a line was found and nothing
// holds it; given back where nothing was found, with the history line shown again. Where the
// search begins on a history line, the typed line is held here meanwhile, and set aside again
// after it with its changes, so that readline neither drops it nor gives its changes or the
// found line's to two holders.
int searchWhole(rl_command_func_t* search, int count, int key) {
    UNDO_LIST* const before = rl_undo_list;
    const bool typedLine = where_history() == history_length;
    const std::string shown(rl_line_buffer, static_cast<std::size_t>(rl_end));
    const int point = rl_point;
    const TypedLine typed = typedLine ? TypedLine{} : takeTypedLine(shown, point);
    rl_undo_list = nullptr;
    searchGivenUp = false;
    const int status = search(count, key);
    if (status == 0) {
        freeUnheld(before);
        if (!typedLine) {
            setAside(typed);
        }
        return status;
    }
    if (!typedLine) {
        rl_replace_line(shown.c_str(), 0);
        setAside(typed);
    }
    if (!typedLine || searchGivenUp) {
        rl_point = std::min(point, rl_end); // as a search given up leaves it
    }
    rl_undo_list = before;
    return status;
}

int searchWholeBack(int count, int key) {
    return searchWhole(rl_noninc_reverse_search, count, key);
}

int searchWholeOn(int count, int key) {
    return searchWhole(rl_noninc_forward_search, count, key);
}

struct Mend {
    rl_command_func_t* command;
    rl_command_func_t* mend;
    int firstVersion;
    int lastVersion;
};

const Mend kMends[] = {
    {rl_get_previous_history, previousHistory, k83, k83},
    {rl_beginning_of_history, beginningOfHistory, k83, k83},
    {rl_noninc_reverse_search, searchWholeBack, k82, k82},
    {rl_noninc_forward_search, searchWholeOn, k82, k82},
};

} // namespace

bool readlineIsKnown() {
    return rl_readline_version >= k82;
}

rl_command_func_t* mended(rl_command_func_t* command) {
    for (const Mend& m : kMends) {
        if (m.command == command && rl_readline_version >= m.firstVersion &&
            rl_readline_version <= m.lastVersion) {
            return m.mend;
        }
    }
    return command;
}

bool isMend(rl_command_func_t* command) {
    return std::any_of(std::begin(kMends), std::end(kMends),
                       [command](const Mend& m) { return m.mend == command; });
}

// 8.2 and 8.3: a search given up (Ctrl-G, or Backspace at an empty string) keeps its context,
// which the next search drops without freeing. Its string is emptied and a line break, which
// no line holds, searched for instead: the search ends as one that found nothing, the line as
// it was, and readline frees the context. From 8.3 on, a key after Ctrl-V or Ctrl-Q is quoted
// into the string.
int searchKey(int key) {
    static int last = 0;
    const bool quoted = rl_readline_version >= k83 && (last == 0x16 || last == 0x11);
    last = quoted ? 0 : key;
    const bool givesUp = key == 7 || ((key == 8 || key == 0x7F) && rl_point == 0);
    if (!givesUp || quoted || rl_readline_version < k82 || rl_readline_version > k83) {
        return key;
    }
    searchGivenUp = true;
    rl_delete_text(0, rl_end);
    rl_point = 0;
    rl_insert_text("\n");
    return '\r';
}

// 8.3: an incremental search begun on a changed history line moves the line's changes
// into its history entry and leaves the line with none, though the line shown is the entry's:
// a change after the search starts a list of its own, nothing undoes past the search, and the
// entry's list is lost once the line is taken or left. The line's changes are the entry's
// again, as a move to that line would give them.
void keepSearchedLineChanges() {
    if (rl_readline_version != k83 || RL_ISSTATE(RL_STATE_ISEARCH) == 0 ||
        rl_undo_list != nullptr) {
        return;
    }
    if (const HIST_ENTRY* const entry = current_history(); entry != nullptr) {
        rl_undo_list = static_cast<UNDO_LIST*>(entry->data);
    }
}
