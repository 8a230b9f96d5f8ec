#include "key_bindings.h"

#include "key_reader.h"
#include "readline_mends.h"
#include "settings_includes.h"

#include <readline/readline.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string shownAbove; // what a cleared screen shows before the prompt

void writeToTerminal(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// Ctrl-L: a clean screen with what the person answers, the menu or the prompt.
int clearScreen(int /*count*/, int /*key*/) {
    const char* const clear = rl_get_termcap("cl");
    if (clear == nullptr) {
        return rl_clear_screen(0, 0);
    }
    writeToTerminal(clear);
    writeToTerminal(shownAbove);
    rl_on_new_line();
    rl_redisplay();
    return 0;
}

int beep(int /*count*/, int /*key*/) {
    rl_ding();
    return 0;
}

// The markers a terminal left in bracketed-paste mode puts around a paste: taken whole and
// dropped, the text between them typed as keys.
int dropPasteMarker(int /*count*/, int /*key*/) {
    return 0;
}

int rereadSettings(int count, int key);

// The keys the program has tests for, by what they do; every other key beeps.
bool tested(rl_command_func_t* command) {
    static rl_command_func_t* const kTested[] = {
        // motion
        rl_forward_char, rl_backward_char, rl_forward_word, rl_backward_word, rl_beg_of_line,
        rl_end_of_line, rl_char_search, rl_backward_char_search,
        // letters
        rl_insert, rl_tab_insert, rl_delete, rl_rubout, rl_overwrite_mode, rl_insert_close,
        quotedInsert, rl_transpose_chars, rl_transpose_words, rl_upcase_word, rl_downcase_word,
        rl_capitalize_word,
        // kill and yank
        rl_kill_line, rl_backward_kill_line, rl_unix_line_discard, rl_kill_word,
        rl_backward_kill_word, rl_unix_word_rubout, rl_yank, rl_yank_pop, rl_yank_nth_arg,
        rl_yank_last_arg,
        // undo
        rl_undo_command, rl_revert_line, rl_abort,
        // history and its searches
        rl_get_previous_history, rl_get_next_history, rl_beginning_of_history, rl_end_of_history,
        rl_reverse_search_history, rl_forward_search_history, rl_noninc_reverse_search,
        rl_noninc_forward_search,
        // completion
        rl_complete, rl_possible_completions, rl_insert_completions,
        // numeric arguments, and Alt with a capital letter
        rl_digit_argument, rl_universal_argument, rl_do_lowercase_version,
        // the program's own
        clearScreen, acceptLine, rereadSettings, beep, dropPasteMarker};
    return std::find(std::begin(kTested), std::end(kTested), command) != std::end(kTested);
}

// The command that `function`, bound to `key`, is replaced by: the program's own in place of
// readline's where it has one, a beep where the key is not tested, and where inserting the key
// would put a line break or a NUL into the line.
rl_command_func_t* filtered(rl_command_func_t* function, int key) {
    if (isMend(function)) {
        return function;
    }
    if (function == rl_quoted_insert) {
        return quotedInsert;
    }
    if (function == rl_insert && (key == 0 || key == '\n' || key == '\r')) {
        return beep;
    }
    return tested(function) ? mended(function) : beep;
}

// Every key sequence, however long; a keymap reached twice is looked at once.
void onlyTestedKeysIn(Keymap keys, std::vector<Keymap>& seen) {
    if (std::find(seen.begin(), seen.end(), keys) != seen.end()) {
        return;
    }
    seen.push_back(keys);
    for (int key = 0; key < KEYMAP_SIZE; ++key) {
        KEYMAP_ENTRY& entry = keys[key];
        if (entry.type == ISKMAP && entry.function != nullptr) {
            onlyTestedKeysIn(reinterpret_cast<Keymap>(entry.function), seen);
        } else if (entry.type == ISFUNC && entry.function != nullptr) {
            entry.function = filtered(entry.function, key);
        }
    }
}

// What readline's settings file may not change: a byte is a letter of the locale or kept as
// it came, never a meta key; keys are emacs keys, and the prompt is the program's alone; no
// paste is bracketed; a long line wraps over rows, as a line scrolled sideways shows part of
// a prompt of several bytes a letter beside the name.
void keepProgramSettings() {
    rl_variable_bind("input-meta", "on");
    rl_variable_bind("output-meta", "on");
    rl_variable_bind("convert-meta", "off");
    rl_variable_bind("enable-bracketed-paste", "off");
    rl_variable_bind("editing-mode", "emacs");
    rl_variable_bind("show-mode-in-prompt", "off");
    rl_variable_bind("horizontal-scroll-mode", "off");
    rl_set_keymap(emacs_standard_keymap);
}

int rereadSettings(int count, int key) {
    if (settingsWouldNotEnd()) {
        rl_ding();
        return 0;
    }
    const int status = rl_re_read_init_file(count, key);
    bindKeys();
    return status;
}

} // namespace

void bindKeys() {
    keepProgramSettings();
    rl_bind_key(12, clearScreen);
    rl_bind_key('\n', acceptLine);
    rl_bind_key('\r', acceptLine);
    rl_bind_keyseq("\\C-x\\C-r", rereadSettings);
    rl_bind_keyseq("\\e[200~", dropPasteMarker);
    rl_bind_keyseq("\\e[201~", dropPasteMarker);
    // Ctrl and Alt with Left and Right move by words, as in a terminal's shell.
    for (const char* key : {"\\e[1;5D", "\\e[1;3D"}) {
        rl_bind_keyseq(key, rl_backward_word);
    }
    for (const char* key : {"\\e[1;5C", "\\e[1;3C"}) {
        rl_bind_keyseq(key, rl_forward_word);
    }
    // Home, End and Delete as most terminals send them, which readline learns only from a
    // description of the terminal: where TERM names none, they would leave their "~" behind.
    rl_bind_keyseq("\\e[1~", rl_beg_of_line);
    rl_bind_keyseq("\\e[4~", rl_end_of_line);
    rl_bind_keyseq("\\e[3~", rl_delete);
    std::vector<Keymap> seen;
    onlyTestedKeysIn(emacs_standard_keymap, seen);
}

void keysFor(InputKind kind, std::string_view above) {
    shownAbove.assign(above.substr(std::min(above.find_first_not_of('\n'), above.size())));
    if (!shownAbove.empty()) {
        shownAbove += '\n';
    }
    keepProgramSettings();
    rl_bind_key('\t', kind == InputKind::FileName ? rl_complete : rl_insert);
}
