#include "line_editor.h"

#include "edit_history.h"
#include "key_reader.h"
#include "readline_setup.h"
#include "signal_policy.h"

#include <readline/readline.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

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

// The prompt is on screen already; readline draws it again from the start of its first row,
// so that it knows where every column of the line is.
void returnToPromptStart(int promptColumns) {
    if (promptColumns == 0) {
        return;
    }
    int rows = 0;
    int columns = 0;
    rl_get_screen_size(&rows, &columns);
    std::string moves = "\r";
    if (const char* const up = rl_get_termcap("up"); up != nullptr && columns > 0) {
        for (int row = (promptColumns - 1) / columns; row > 0; --row) {
            moves += up;
        }
    }
    std::fwrite(moves.data(), 1, moves.size(), stdout);
    std::fflush(stdout);
}

// readline keeps the layout of the last prompt it drew until it draws another; behind an
// empty prompt, which it lays out as none, a search sets that layout aside twice and loses
// it. An empty prompt starts with none, as the first one did.
void forgetLastPromptLayout(std::string_view prompt) {
    if (prompt.empty()) {
        rl_restore_prompt(); // nothing is set aside between lines: it frees what is shown
    }
}

bool running = false;

} // namespace

bool startLineEditor() {
    running = running || setUpReadline();
    if (running) {
        catchCtrlCBetweenLines();
    }
    return running;
}

ReadResult readEditedLine(InputKind kind, std::string_view prompt, std::string_view above,
                          std::string& line) {
    const int promptColumns = columnsOf(prompt);
    const ReadingSignals signals;
    KeyReader keys(signals, followWindow);
    if (!windowFits() && keys.plainLine(line, windowFits)) {
        return {keys.how(), keys.signal(), true};
    }
    rl_reset_screen_size();
    lendHistoryOf(kind);
    prepareFor(kind, above);
    returnToPromptStart(promptColumns);
    rl_last_func = nullptr; // a Tab is the first of this line, whatever the last line did
    forgetLastPromptLayout(prompt);
    const std::string shownPrompt(prompt);
    char* const text = readline(shownPrompt.c_str());
    takeHistoryBack();
    if (text == nullptr) { // where no key ended the read, readline took a Ctrl-D for the end
        return {keys.how() == AnswerEnd::None ? AnswerEnd::Ended : keys.how(), keys.signal()};
    }
    line.assign(text);
    std::free(text);
    remember(kind, line);
    return {};
}
