#include "readline_setup.h"

#include "key_reader.h"
#include "readline_mends.h"

#include <fcntl.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

// readline lays a line out in a window of a row and 3 columns; in one of 2 columns and a row it
// reads beyond its buffers, and one of a single column it takes for a window of unknown size.
constexpr int kLeastRows = 1;
constexpr int kLeastColumns = 3;

InputKind kindRead = InputKind::Choice;
std::string shownAbove; // what a cleared screen shows before the prompt

// The user's own character set, whatever it is, so that the bytes a terminal sends are the
// bytes saved; a UTF-8 one only where the user's is C or cannot be had. readline sets the
// character locale from the environment each time it starts a line, so the environment
// names the one chosen here; the program runs nothing that inherits it. False when it set
// LC_ALL, which undoLocale() takes back.
bool useCharacterLocale() {
    const char* const own = std::setlocale(LC_CTYPE, "");
    if (own != nullptr && std::strcmp(own, "C") != 0 && std::strcmp(own, "POSIX") != 0) {
        return false;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "C");
        return false;
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    return true;
}

// A terminal with echo turned off is driven by another program (a shell buffer of an editor,
// a script): it gets the lines unedited. Any other is edited, one that readline knows no way to
// move the cursor up in ("dumb", or a TERM it has no description of) on one row that scrolls.
bool terminalCanEdit() {
    termios settings{};
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
           tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

void writeToTerminal(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// --- Keys of the program's own.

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

bool includesItself(const std::string& file, int depth);
std::string settingsFile();

int rereadSettings(int count, int key) {
    if (includesItself(settingsFile(), 0)) {
        rl_ding();
        return 0;
    }
    const int status = rl_re_read_init_file(count, key);
    bindKeys();
    return status;
}

// --- Completion.

// A name with a control character would put into the line what the screen does not show as
// typed, or a line break: it is never a candidate.
bool hasControl(const char* name) {
    std::mbstate_t state{};
    for (std::string_view rest(name); !rest.empty();) {
        const auto byte = static_cast<unsigned char>(rest.front());
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        wchar_t letter = 0;
        std::size_t n = std::mbrtowc(&letter, rest.data(), rest.size(), &state);
        if (n == 0 || n > rest.size()) {
            state = {};
            n = 1;
        } else if (std::iswcntrl(static_cast<wint_t>(letter)) != 0) {
            return true;
        }
        rest.remove_prefix(n);
    }
    return false;
}

char* typableFileName(const char* text, int state) {
    for (char* name = rl_filename_completion_function(text, state); name != nullptr;
         name = rl_filename_completion_function(text, 1)) {
        if (!hasControl(name)) {
            return name;
        }
        std::free(name);
    }
    return nullptr;
}

// Only file names complete, and the whole text before the cursor is the name being typed. A
// name that begins with "~" would complete from the home folder, which the program, taking
// the name as it stands, would not open.
char** completionFor(const char* text, int /*start*/, int /*end*/) {
    rl_completion_suppress_append = 1;
    rl_attempted_completion_over = 1;
    if (kindRead != InputKind::FileName || text[0] == '~') {
        return nullptr;
    }
    return rl_completion_matches(text, typableFileName);
}

// --- The user's settings file.

// The file readline reads its settings from, as it finds it.
std::string settingsFile() {
    if (const char* const named = std::getenv("INPUTRC"); named != nullptr && *named != '\0') {
        return named;
    }
    const char* const home = std::getenv("HOME");
    const std::string own = std::string(home != nullptr ? home : "") + "/.inputrc";
    return access(own.c_str(), R_OK) == 0 ? own : "/etc/inputrc";
}

// The file that `line` of a settings file includes; empty when it includes none.
std::string includedBy(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 8, "$include") != 0) {
        return {};
    }
    std::string named =
        line.substr(std::min(line.find_first_not_of(" \t", start + 8), line.size()));
    named.erase(named.find_last_not_of(" \t\r") + 1);
    const char* const home = std::getenv("HOME");
    if (named.rfind("~/", 0) == 0 && home != nullptr) {
        named.replace(0, 1, home);
    }
    return named; // as readline opens it: a relative name from the current folder
}

// What readline reads of a settings file: as many bytes as its size says, so nothing of a
// device, a FIFO or a terminal, which this look neither waits for nor reads.
std::string settingsText(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(fd);
    return text;
}

// Whether readline would not come to the end of settings file `file`: it includes itself,
// directly or through others, which readline follows until its stack runs out; or it is, or
// includes, a file that is not a regular one, whose open can wait for ever (a FIFO with no
// writer). Include lines are followed wherever they stand, "$if" or not.
bool includesItself(const std::string& file, int depth) {
    struct stat st {};
    if (depth > 16 || (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        return true;
    }
    std::istringstream in(settingsText(file));
    for (std::string line; std::getline(in, line);) {
        const std::string named = includedBy(line);
        if (!named.empty() && includesItself(named, depth + 1)) {
            return true;
        }
    }
    return false;
}

// readline's start, which reads the settings file; one it would not finish is not read.
int initializeReadline() {
    const std::string file = settingsFile();
    if (!includesItself(file, 0)) {
        return rl_initialize();
    }
    const char* const named = std::getenv("INPUTRC");
    const std::string before = named != nullptr ? named : "";
    setenv("INPUTRC", "/dev/null", 1);
    const int status = rl_initialize();
    if (named != nullptr) {
        setenv("INPUTRC", before.c_str(), 1);
    } else {
        unsetenv("INPUTRC");
    }
    return status;
}

int windowSize(winsize& size) {
    return ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
}

} // namespace

bool setUpReadline() {
    if (!terminalCanEdit() || !readlineIsKnown()) {
        return false;
    }
    const bool setLocale = useCharacterLocale();
    rl_catch_signals = 0; // signals are acted on between keys, by the program
    rl_catch_sigwinch = 0;
    rl_change_environment = 0;
    rl_readline_name = "vornel"; // for "$if vornel" in the user's ~/.inputrc
    rl_instream = stdin;
    rl_outstream = stdout;
    // Names that begin with a dot complete only from a dot, unless the settings file says
    // otherwise.
    rl_variable_bind("match-hidden-files", "off");
    if (initializeReadline() != 0) {
        std::setlocale(LC_CTYPE, "C");
        if (setLocale) {
            unsetenv("LC_ALL");
        }
        return false;
    }
    bindKeys();
    rl_attempted_completion_function = completionFor;
    rl_completer_word_break_characters = const_cast<char*>("");
    rl_completer_quote_characters = nullptr;
    return true;
}

// A window the system gives no size for, or 0 by 0, which says the size is unknown, readline
// lays out as by default.
bool windowFits() {
    winsize size{};
    return windowSize(size) != 0 || (size.ws_row == 0 && size.ws_col == 0) ||
           (size.ws_row >= kLeastRows && size.ws_col >= kLeastColumns);
}

void followWindow() {
    if (windowFits()) {
        rl_resize_terminal();
        return;
    }
    winsize size{};
    windowSize(size);
    rl_set_screen_size(std::max<int>(size.ws_row, kLeastRows),
                       std::max<int>(size.ws_col, kLeastColumns));
}

void prepareFor(InputKind kind, std::string_view above) {
    kindRead = kind;
    shownAbove.assign(above.substr(std::min(above.find_first_not_of('\n'), above.size())));
    if (!shownAbove.empty()) {
        shownAbove += '\n';
    }
    keepProgramSettings();
    rl_bind_key('\t', kind == InputKind::FileName ? rl_complete : rl_insert);
}
