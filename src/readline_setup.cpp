#include "readline_setup.h"

#include "file_completion.h"
#include "key_bindings.h"
#include "readline_mends.h"
#include "settings_includes.h"

#include <readline/readline.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// readline lays a line out in a window of a row and 3 columns; in one of 2 columns and a row it
// reads beyond its buffers, and one of a single column it takes for a window of unknown size.
constexpr int kLeastRows = 1;
constexpr int kLeastColumns = 3;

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
    completeFileNames();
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
    completeFor(kind);
    keysFor(kind, above);
}
