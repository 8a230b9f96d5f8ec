#include "line_editor.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>

namespace {

// Set by the handlers below and acted on between keys, where the editor's state is whole.
volatile std::sig_atomic_t ctrlC = 0;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t stopOrEnd = 0; // a signal that stops or ends the run, while reading

void onCtrlC(int /*signal*/) {
    ctrlC = 1;
}

void onResize(int /*signal*/) {
    resized = 1;
}

void onStopOrEnd(int signal) {
    stopOrEnd = signal;
}

void handle(int signal, void (*handler)(int), bool restartCalls) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    sigaction(signal, &action, nullptr);
}

// Without SA_RESTART, Ctrl-C makes a blocking call fail with EINTR.
void catchCtrlC(bool interruptCalls) {
    handle(SIGINT, onCtrlC, !interruptCalls);
}

const int kStopAndEnd[] = {SIGTSTP, SIGTERM, SIGHUP, SIGQUIT};

struct Editor {
    bool running = false;
    InputKind kind = InputKind::Choice;
    std::string above;                // what a cleared screen shows before the prompt
    std::string prompt;               // what the editor draws before the line
    HISTORY_STATE* histories[3] = {}; // choices and numbers, task names, file names
    int historyInUse = 0;
    // Set by the line handler.
    bool lineDone = false;
    bool refused = false;
    bool inputEnded = false;
    std::string line;
    int endSignal = 0; // SIGHUP or SIGTERM came, for the program's own handler
};

Editor editor;

int historyIndex(InputKind kind) {
    switch (kind) {
    case InputKind::TaskName:
        return 1;
    case InputKind::FileName:
        return 2;
    default:
        return 0;
    }
}

// readline keeps one history; each kind of prompt swaps its own in.
void useHistoryOf(InputKind kind) {
    const int wanted = historyIndex(kind);
    if (wanted != editor.historyInUse) {
        std::free(editor.histories[editor.historyInUse]);
        editor.histories[editor.historyInUse] = history_get_history_state();
        HISTORY_STATE empty{};
        HISTORY_STATE* const next = editor.histories[wanted];
        history_set_history_state(next != nullptr ? next : &empty);
        editor.historyInUse = wanted;
    }
    stifle_history(1000);
    using_history();
}

void rememberLine(const std::string& line) {
    const HIST_ENTRY* const last =
        history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (!line.empty() && (last == nullptr || line != last->line)) {
        add_history(line.c_str());
    }
}

// The user's own character set, whatever it is, so that the bytes a terminal sends are the
// bytes saved; a UTF-8 one only where the user's is C or cannot be had. readline sets the
// character locale from the environment each time it starts a line, so the environment
// names the one chosen here; the program runs nothing that inherits it.
void useCharacterLocale() {
    const char* const own = std::setlocale(LC_CTYPE, "");
    if (own != nullptr && std::strcmp(own, "C") != 0 && std::strcmp(own, "POSIX") != 0) {
        return;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "C");
    } else {
        setenv("LC_ALL", "C.UTF-8", 1);
    }
}

// A terminal with echo turned off is driven by another program (a shell buffer of an editor,
// a script), and one of type "dumb" cannot move its cursor: both get the lines unedited.
bool terminalCanEdit() {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
        return false;
    }
    const char* const term = std::getenv("TERM");
    termios settings{};
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 &&
           tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// The editor draws long lines over several rows, which needs a terminal it knows that moves
// the cursor up and clears to the end of a row. Any other gets the lines unedited.
bool editorDrivesTerminal() {
    return rl_get_termcap("up") != nullptr && rl_get_termcap("ce") != nullptr;
}

int columnsOf(std::string_view text) {
    std::mbstate_t state{};
    int columns = 0;
    while (!text.empty()) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data(), text.size(), &state);
        if (n == 0 || n > text.size()) {
            state = {};
            ++columns;
            text.remove_prefix(1);
            continue;
        }
        columns += std::max(wcwidth(c), 0);
        text.remove_prefix(n);
    }
    return columns;
}

void writeToTerminal(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// The prompt is on screen already; the editor draws it again from the start of its first row,
// so that it knows where every column of the line is.
void returnToPromptStart() {
    const int width = columnsOf(editor.prompt);
    if (width == 0) {
        return;
    }
    int rows = 0;
    int columns = 0;
    rl_get_screen_size(&rows, &columns);
    std::string moves = "\r";
    if (const char* const up = rl_get_termcap("up"); up != nullptr && columns > 0) {
        for (int row = (width - 1) / columns; row > 0; --row) {
            moves += up;
        }
    }
    writeToTerminal(moves);
}

// --- Keys of the program's own.

// Ctrl-L: a clean screen with what the person answers, the menu or the prompt.
int clearScreen(int /*count*/, int /*key*/) {
    const char* const clear = rl_get_termcap("cl");
    if (clear == nullptr) {
        return rl_clear_screen(0, 0);
    }
    writeToTerminal(clear);
    writeToTerminal(editor.above);
    rl_on_new_line();
    rl_redisplay();
    return 0;
}

// Only file names complete, and the whole text before the cursor is the name being typed. A
// name that begins with "~" would complete from the home folder, which the program, taking
// the name as it stands, would not open.
char** completionFor(const char* text, int /*start*/, int /*end*/) {
    rl_completion_suppress_append = 1;
    rl_attempted_completion_over = editor.kind == InputKind::FileName && text[0] != '~' ? 0 : 1;
    return nullptr;
}

void bindKeysFor(InputKind kind) {
    rl_bind_key('\t', kind == InputKind::FileName ? rl_complete : rl_insert);
}

// What readline's settings file may not change: a byte is a letter of the locale or kept as
// it came, never a meta key; lines pasted at once are read one at a time.
void keepBytesAsTyped() {
    rl_variable_bind("input-meta", "on");
    rl_variable_bind("output-meta", "on");
    rl_variable_bind("convert-meta", "off");
    rl_variable_bind("enable-bracketed-paste", "off");
}

// The line is drawn afresh before it is taken: after a search readline can leave letters of
// its own message beside a prompt of several bytes a letter, and the screen must show the
// line as it is saved.
int acceptAsShown(int count, int key) {
    rl_clear_visible_line();
    rl_forced_update_display();
    return rl_newline(count, key);
}

int rereadSettings(int count, int key) {
    const int status = rl_re_read_init_file(count, key);
    keepBytesAsTyped();
    return status;
}

void bindKeys() {
    rl_bind_key(12, clearScreen);
    rl_bind_key('\n', acceptAsShown);
    rl_bind_key('\r', acceptAsShown);
    rl_bind_keyseq("\\C-x\\C-r", rereadSettings);
    // Ctrl-O would fetch the next line from one history for the next prompt, which has its own.
    rl_unbind_key(15);
    // Ctrl and Alt with Left and Right move by words, as in a terminal's shell.
    for (const char* key : {"\\e[1;5D", "\\e[1;3D"}) {
        rl_bind_keyseq(key, rl_backward_word);
    }
    for (const char* key : {"\\e[1;5C", "\\e[1;3C"}) {
        rl_bind_keyseq(key, rl_forward_word);
    }
}

// --- Reading a line.

bool breaksLine(std::string_view text) {
    return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// A line that several keys at once (a macro) ended after putting a line break into it, or
// before the rest of its keys, is not taken; the editor starts over with what it held, without
// the breaks. While the macro runs on, readline keeps handing lines here, which are dropped.
void onLine(char* text) {
    if (editor.refused) {
        std::free(text);
        return;
    }
    editor.line.assign(text != nullptr ? text : "");
    editor.inputEnded = text == nullptr;
    const bool macroRunsOn = text != nullptr && RL_ISSTATE(RL_STATE_MACROINPUT);
    editor.refused = breaksLine(editor.line) || macroRunsOn;
    editor.lineDone = !editor.refused;
    std::free(text);
    if (!macroRunsOn) {
        rl_callback_handler_remove(); // the terminal is as it was until the next line is read
    }
}

std::size_t controlsIn(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    }));
}

bool completes(rl_command_func_t* command) {
    return command == rl_complete || command == rl_menu_complete ||
           command == rl_backward_menu_complete || command == rl_old_menu_complete ||
           command == rl_insert_completions;
}

// A line feed, carriage return or NUL that a key put into the line (a quoted insert, a
// completion, a history entry) would split it into several answers, and a completion that
// brings any other control character in names a file the person could not have typed as
// shown: the key is refused.
void feedKey(char key) {
    const std::string before(rl_line_buffer, static_cast<std::size_t>(rl_end));
    const int point = rl_point;
    rl_stuff_char(static_cast<unsigned char>(key));
    rl_callback_read_char();
    if (editor.lineDone || editor.refused) {
        return;
    }
    const std::string_view after(rl_line_buffer, static_cast<std::size_t>(rl_end));
    if (!breaksLine(after) &&
        !(completes(rl_last_func) && controlsIn(after) > controlsIn(before))) {
        return;
    }
    rl_replace_line(before.c_str(), 1);
    rl_point = point;
    rl_ding();
    rl_redisplay();
}

// Whether readline would insert `byte` as it stands: no command waits for more keys.
bool insertsItself(unsigned char byte) {
    constexpr unsigned long kBusy = RL_STATE_MOREINPUT | RL_STATE_ISEARCH | RL_STATE_NSEARCH |
                                    RL_STATE_NUMERICARG | RL_STATE_MULTIKEY | RL_STATE_VIMOTION |
                                    RL_STATE_CHARSEARCH | RL_STATE_MACROINPUT |
                                    RL_STATE_INPUTPENDING;
    const Keymap keys = rl_get_keymap();
    return RL_ISSTATE(kBusy) == 0 && keys[byte].type == ISFUNC && keys[byte].function == rl_insert;
}

// Bytes of letters are gathered here and inserted whole; bytes that begin no letter of the
// locale are inserted as they came. readline's own gathering drops or moves such bytes.
std::string gathered;
std::string readlineGathers; // the bytes so far of a letter that a command reads

// Inserts what `gathered` holds, but for the start of a letter that more bytes may complete
// unless `ended`.
void insertGathered(bool ended) {
    while (!gathered.empty()) {
        std::mbstate_t state{};
        wchar_t letter = 0;
        std::size_t n = std::mbrtowc(&letter, gathered.data(), gathered.size(), &state);
        if (n == static_cast<std::size_t>(-2) && !ended) {
            return;
        }
        if (n == 0 || n > gathered.size()) {
            n = 1;
        }
        rl_insert_text(gathered.substr(0, n).c_str());
        gathered.erase(0, n);
    }
}

// One byte from the terminal, through the program's rules, to readline.
void readKey() {
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            insertGathered(true);
            onLine(nullptr); // the terminal hung up
        }
        return;
    }
    if (byte >= 0x80 && readlineGathers.empty() && (!gathered.empty() || insertsItself(byte))) {
        gathered += static_cast<char>(byte);
        insertGathered(false);
        rl_redisplay();
        return;
    }
    insertGathered(true);
    // The rest of a letter whose first byte went to a command goes there too.
    if (byte >= 0x80) {
        readlineGathers += static_cast<char>(byte);
        std::mbstate_t state{};
        if (std::mbrtowc(nullptr, readlineGathers.data(), readlineGathers.size(), &state) !=
            static_cast<std::size_t>(-2)) {
            readlineGathers.clear();
        }
    } else {
        readlineGathers.clear();
    }
    feedKey(static_cast<char>(byte));
}

// Once a line is taken, readline may still run the rest of a macro that held a line break,
// and then ask for a key of its own; none is read for it, so the person's next key is not lost.
int keyForReadline(FILE* stream) {
    if (editor.lineDone || editor.refused) {
        return EOF;
    }
    return rl_getc(stream);
}

// Keys reach readline one at a time, each through readKey: readline must not read ahead of
// it, but in the middle of a sequence of keys.
int inputAvailable() {
    if (RL_ISSTATE(RL_STATE_MULTIKEY) == 0) {
        return 0;
    }
    fd_set input;
    FD_ZERO(&input);
    FD_SET(STDIN_FILENO, &input);
    timeval now{};
    return select(STDIN_FILENO + 1, &input, nullptr, nullptr, &now) > 0 ? 1 : 0;
}

// A stop or an end asked for while reading: the terminal is put right first, then the signal
// acts as it would have, and a run that goes on redraws its line.
void actOn(int signal) {
    rl_deprep_terminal();
    struct sigaction ours {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signal, &ours, nullptr);
    rl_prep_terminal(1);
    rl_on_new_line();
    rl_redisplay();
}

// While the editor reads, stops and ends wait for a key's work to be done.
class WhileReading {
  public:
    WhileReading() {
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGWINCH);
        for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
            sigaddset(&blocked, kStopAndEnd[i]);
            sigaction(kStopAndEnd[i], nullptr, &before[i]);
            if (before[i].sa_handler != SIG_IGN) {
                handle(kStopAndEnd[i], onStopOrEnd, true);
            }
        }
        sigprocmask(SIG_BLOCK, &blocked, &unblocked);
    }
    ~WhileReading() {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
            sigaction(kStopAndEnd[i], &before[i], nullptr);
        }
    }
    WhileReading(const WhileReading&) = delete;
    WhileReading& operator=(const WhileReading&) = delete;

    // Waits for a key, acting on signals as they come, until a line is done, Ctrl-C, or an
    // end that the program's handler is to hear of.
    void readUntilLineOrCtrlC() {
        while (!editor.lineDone && !editor.refused && ctrlC == 0 && editor.endSignal == 0) {
            if (resized != 0) {
                resized = 0;
                rl_resize_terminal();
            }
            if (const int signal = stopOrEnd; signal != 0) {
                stopOrEnd = 0;
                if (programCatches(signal)) {
                    editor.endSignal = signal;
                } else {
                    actOn(signal);
                }
                continue;
            }
            fd_set input;
            FD_ZERO(&input);
            FD_SET(STDIN_FILENO, &input);
            const int ready =
                pselect(STDIN_FILENO + 1, &input, nullptr, nullptr, nullptr, &unblocked);
            if (ready > 0) {
                sigprocmask(SIG_SETMASK, &unblocked, nullptr);
                readKey();
                sigprocmask(SIG_BLOCK, &blocked, nullptr);
            } else if (ready < 0 && errno != EINTR) {
                onLine(nullptr);
            }
        }
    }

  private:
    // SIGHUP and SIGTERM that a handler of the program's own waits for end the read instead.
    bool programCatches(int signal) const {
        for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
            if (kStopAndEnd[i] == signal) {
                const auto handler = before[i].sa_handler;
                return (signal == SIGHUP || signal == SIGTERM) && handler != SIG_DFL &&
                       handler != SIG_IGN;
            }
        }
        return false;
    }

    sigset_t blocked{};
    sigset_t unblocked{};
    struct sigaction before[std::size(kStopAndEnd)]{};
};

// The line being typed is given up, the cursor left after it with `shownAfter`.
void dropLine(std::string_view shownAfter) {
    gathered.clear();
    readlineGathers.clear();
    rl_point = rl_end;
    rl_redisplay();
    rl_free_line_state();
    rl_callback_sigcleanup();
    rl_callback_handler_remove();
    writeToTerminal(shownAfter);
}

// Ctrl-C throws the line away, as a shell does.
void discardLine() {
    ctrlC = 0;
    dropLine("^C\n");
}

void restoreRefused() {
    std::string kept;
    std::remove_copy_if(editor.line.begin(), editor.line.end(), std::back_inserter(kept),
                        [](char c) { return breaksLine(std::string_view(&c, 1)); });
    rl_insert_text(kept.c_str());
    rl_ding();
    rl_redisplay();
}

} // namespace

void readingNext(InputKind kind, std::string_view above) {
    editor.kind = kind;
    editor.above.assign(above.substr(std::min(above.find_first_not_of('\n'), above.size())));
    if (!editor.above.empty()) {
        editor.above += '\n';
    }
}

bool startLineEditor() {
    if (editor.running) {
        return true;
    }
    if (!terminalCanEdit()) {
        return false;
    }
    useCharacterLocale();
    // Signals are acted on between keys, by the program, never inside a handler.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_change_environment = 0;
    rl_readline_name = "vornel"; // for "$if vornel" in the user's ~/.inputrc
    rl_instream = stdin;
    rl_outstream = stdout;
    // Names that begin with a dot complete only from a dot, unless the settings file says
    // otherwise.
    rl_variable_bind("match-hidden-files", "off");
    if (rl_initialize() != 0 || !editorDrivesTerminal()) {
        std::setlocale(LC_CTYPE, "C");
        return false;
    }
    bindKeys();
    rl_attempted_completion_function = completionFor;
    rl_input_available_hook = inputAvailable;
    rl_getc_function = keyForReadline;
    rl_completer_word_break_characters = const_cast<char*>("");
    rl_completer_quote_characters = nullptr;
    handle(SIGWINCH, onResize, true);
    catchCtrlC(false);
    editor.running = true;
    return true;
}

namespace {

// Reads until a line is taken, or Ctrl-C or an end asked for gives it up.
LineRead readUntilTaken() {
    WhileReading reading;
    for (bool promptShown = true;; promptShown = false) {
        if (promptShown) {
            returnToPromptStart();
        }
        ctrlC = 0;
        rl_last_func = nullptr; // a Tab is the first of this line, whatever the last line did
        rl_callback_handler_install(editor.prompt.c_str(), onLine);
        if (std::exchange(editor.refused, false)) {
            restoreRefused();
        }
        reading.readUntilLineOrCtrlC();
        if (editor.lineDone) {
            return editor.inputEnded ? LineRead::Ended : LineRead::Line;
        }
        if (editor.endSignal != 0) {
            dropLine("\n");
            return LineRead::EndSignal;
        }
        if (!editor.refused) {
            discardLine();
            return LineRead::CtrlC;
        }
    }
}

} // namespace

LineRead readEditedLine(std::string_view prompt, std::string& line) {
    editor.prompt = prompt;
    useHistoryOf(editor.kind);
    bindKeysFor(editor.kind);
    keepBytesAsTyped();
    if (resized != 0) {
        resized = 0;
        rl_reset_screen_size();
    }
    editor.lineDone = false;
    const LineRead read = readUntilTaken();
    if (read == LineRead::EndSignal) {
        // The program's handler is back in place, and hears of the signal now.
        raise(std::exchange(editor.endSignal, 0));
    }
    if (read != LineRead::Line) {
        return read;
    }
    rememberLine(editor.line);
    line = editor.line;
    line += '\n';
    return LineRead::Line;
}

bool editingLines() {
    return editor.running;
}

CtrlCScope::CtrlCScope() {
    if (editor.running) {
        ctrlC = 0;
        catchCtrlC(true);
    }
}

CtrlCScope::~CtrlCScope() {
    if (editor.running) {
        catchCtrlC(false);
        if (ctrlC) {
            writeToTerminal("\n"); // after the "^C" the terminal showed
        }
    }
}

bool ctrlCPressed() {
    return ctrlC != 0;
}
