#include "line_editor.h"

#include "console.h"

#include <dirent.h>
#include <histedit.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t ctrlC = 0;

void onCtrlC(int /*signal*/) {
    ctrlC = 1;
}

// Without SA_RESTART, Ctrl-C makes a blocking call fail with EINTR.
void catchCtrlC(bool interruptCalls) {
    struct sigaction action {};
    action.sa_handler = onCtrlC;
    sigemptyset(&action.sa_mask);
    action.sa_flags = interruptCalls ? 0 : SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

struct Editor {
    EditLine* el = nullptr;
    History* histories[3] = {}; // choices and numbers, task names, file names
    InputKind kind = InputKind::Choice;
    std::string prompt;  // what the editor draws before the line
    std::string lastTab; // the line and cursor when a Tab could not complete further
};

Editor editor;

History* historyFor(InputKind kind) {
    switch (kind) {
    case InputKind::TaskName:
        return editor.histories[1];
    case InputKind::FileName:
        return editor.histories[2];
    default:
        return editor.histories[0];
    }
}

char* promptOf(EditLine* /*el*/) {
    return editor.prompt.data();
}

// The editor counts letters only in a UTF-8 character locale; the rest of the locale stays C.
bool useUtf8Characters() {
    auto isUtf8 = [] { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; };
    if (std::setlocale(LC_CTYPE, "") != nullptr && isUtf8()) {
        return true;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && isUtf8()) {
        return true;
    }
    std::setlocale(LC_CTYPE, "C");
    return false;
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

int terminalColumns() {
    int columns = 0;
    if (el_get(editor.el, EL_GETTC, "co", &columns, nullptr) != 0 || columns <= 0) {
        columns = 80;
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
    std::string moves = "\r";
    const char* up = nullptr;
    if (el_get(editor.el, EL_GETTC, "up", &up, nullptr) == 0 && up != nullptr) {
        for (int row = (width - 1) / terminalColumns(); row > 0; --row) {
            moves += up;
        }
    }
    writeToTerminal(moves);
}

// --- File-name completion: the whole text before the cursor is the name being typed.

struct Candidates {
    std::vector<std::string> names; // "/" after a folder
    std::string common;             // the longest start all of them share
};

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Cuts `text` back to whole UTF-8 characters.
std::size_t wholeCharacters(std::string_view text) {
    std::size_t end = text.size();
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(text[start - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (end - (start - 1) < length) {
            end = start - 1;
        }
    }
    return end;
}

Candidates candidatesFor(const std::string& folder, const std::string& start) {
    Candidates found;
    DIR* const dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool hidden = name[0] == '.' && start.empty();
        if (name == "." || name == ".." || hidden || name.compare(0, start.size(), start) != 0) {
            continue;
        }
        found.names.push_back(isFolder(folder + name) ? name + "/" : name);
    }
    closedir(dir);
    std::sort(found.names.begin(), found.names.end());
    if (!found.names.empty()) {
        found.common = found.names.front();
        for (const std::string& name : found.names) {
            const auto differ =
                std::mismatch(found.common.begin(), found.common.end(), name.begin(), name.end());
            found.common.erase(differ.first, found.common.end());
        }
        found.common.resize(wholeCharacters(found.common));
    }
    return found;
}

void listCandidates(const std::vector<std::string>& names) {
    std::vector<std::string> labels;
    int widest = 0;
    for (const std::string& name : names) {
        labels.push_back(shown(name));
        widest = std::max(widest, columnsOf(labels.back()));
    }
    const int cellWidth = widest + 2;
    const auto perRow = static_cast<std::size_t>(std::max(1, terminalColumns() / cellWidth));
    const std::size_t rows = (labels.size() + perRow - 1) / perRow;
    std::string out = "\n";
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t i = row; i < labels.size(); i += rows) {
            out += labels[i];
            if (i + rows < labels.size()) {
                out.append(static_cast<std::size_t>(cellWidth - columnsOf(labels[i])), ' ');
            }
        }
        out += '\n';
    }
    writeToTerminal(out);
}

// The line and where the cursor is in it.
std::string tabState(EditLine* el) {
    const LineInfo* const line = el_line(el);
    return std::string(line->buffer, line->cursor) + '\0' +
           std::string(line->cursor, line->lastchar);
}

unsigned char completeFileName(EditLine* el, int /*key*/) {
    const LineInfo* const line = el_line(el);
    const std::string typed(line->buffer, line->cursor);
    const std::size_t slash = typed.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = typed.substr(folder.size());
    const Candidates found = candidatesFor(folder, start);
    if (found.common.size() > start.size() &&
        el_insertstr(el, found.common.c_str() + start.size()) == 0) {
        // A second Tab lists what is still open, as a shell does.
        editor.lastTab = found.names.size() > 1 ? tabState(el) : "";
        return CC_REFRESH;
    }
    if (found.names.size() > 1 && editor.lastTab == tabState(el)) {
        listCandidates(found.names);
        return CC_REDISPLAY;
    }
    editor.lastTab = tabState(el);
    return CC_REFRESH_BEEP;
}

// Ctrl-D ends the input on an empty line, as at a bare terminal, and writes nothing there.
unsigned char endOrDeleteNext(EditLine* el, int /*key*/) {
    const LineInfo* const line = el_line(el);
    if (line->buffer == line->lastchar) {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar || el_cursor(el, 1) < 0) {
        return CC_ERROR;
    }
    el_deletestr(el, 1);
    return CC_REFRESH;
}

void bindKeys() {
    // The wide form keeps the names as given; the narrow one copies them and never frees them.
    el_wset(editor.el, EL_ADDFN, L"vornel-complete", L"complete a file name", completeFileName);
    el_wset(editor.el, EL_ADDFN, L"vornel-eof", L"end the input or delete", endOrDeleteNext);
    el_set(editor.el, EL_BIND, "^D", "vornel-eof", nullptr);
    // Ctrl-U cuts what is before the cursor, as a shell's editor does, not the whole line.
    el_set(editor.el, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
    // Letters U+0080 to U+00FF are meta keys in the emacs map; here they are letters.
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        const char letter[] = {static_cast<char>(0xC0 | (c >> 6)),
                               static_cast<char>(0x80 | (c & 0x3F)), '\0'};
        el_set(editor.el, EL_BIND, letter, "ed-insert", nullptr);
    }
    // Ctrl and Alt with Left and Right move by words, as in a terminal's shell.
    for (const char* key : {"\\e[1;5D", "\\e[1;3D"}) {
        el_set(editor.el, EL_BIND, key, "ed-prev-word", nullptr);
    }
    for (const char* key : {"\\e[1;5C", "\\e[1;3C"}) {
        el_set(editor.el, EL_BIND, key, "em-next-word", nullptr);
    }
}

void bindTab(InputKind kind) {
    el_set(editor.el, EL_BIND, "^I", kind == InputKind::FileName ? "vornel-complete" : "ed-insert",
           nullptr);
}

void rememberLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty()) {
        HistEvent event;
        history(historyFor(editor.kind), &event, H_ENTER, std::string(line).c_str());
    }
}

void stopLineEditor() {
    el_end(editor.el);
    for (History* h : editor.histories) {
        history_end(h);
    }
}

} // namespace

void readingNext(InputKind kind) {
    editor.kind = kind;
}

bool startLineEditor() {
    if (editor.el != nullptr) {
        return true;
    }
    if (!terminalCanEdit() || !useUtf8Characters()) {
        return false;
    }
    // No settings file is read: the editor behaves the same for everyone.
    editor.el = el_init("vornel", stdin, stdout, stderr);
    if (editor.el == nullptr) {
        return false;
    }
    for (History*& h : editor.histories) {
        h = history_init();
        HistEvent event;
        history(h, &event, H_SETSIZE, 1000);
        history(h, &event, H_SETUNIQUE, 1);
    }
    el_set(editor.el, EL_EDITOR, "emacs");
    el_set(editor.el, EL_SIGNAL, 1); // the terminal is put right on a stop, a resize or a kill
    el_set(editor.el, EL_PROMPT, promptOf);
    bindKeys();
    catchCtrlC(false);
    std::atexit(stopLineEditor);
    return true;
}

bool readEditedLine(std::string_view prompt, std::string& line) {
    editor.prompt = prompt;
    el_set(editor.el, EL_HIST, history, historyFor(editor.kind));
    bindTab(editor.kind);
    editor.lastTab.clear();
    for (bool promptShown = true;; promptShown = false) {
        if (promptShown) {
            returnToPromptStart();
        }
        ctrlC = 0;
        int count = 0;
        const char* const text = el_gets(editor.el, &count);
        if (text != nullptr && count > 0) {
            line.assign(text, static_cast<std::size_t>(count));
            rememberLine(line);
            return true;
        }
        if (count == 0 || !ctrlC) {
            return false;
        }
        // Ctrl-C throws the line away, as a shell does, and asks for it again.
        el_reset(editor.el);
        writeToTerminal("^C\n");
    }
}

CtrlCScope::CtrlCScope(CtrlC kind) {
    if (editor.el != nullptr) {
        ctrlC = 0;
        catchCtrlC(kind == CtrlC::Interrupts);
    }
}

CtrlCScope::~CtrlCScope() {
    if (editor.el != nullptr) {
        catchCtrlC(false);
        if (ctrlC) {
            writeToTerminal("\n"); // after the "^C" the terminal showed
        }
    }
}

bool ctrlCPressed() {
    return ctrlC != 0;
}
