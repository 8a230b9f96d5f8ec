#include "file_completion.h"

#include <cstdio> // readline.h needs FILE

#include <readline/readline.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace {

InputKind kindRead = InputKind::Choice;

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

} // namespace

void completeFileNames() {
    rl_attempted_completion_function = completionFor;
    rl_completer_word_break_characters = const_cast<char*>("");
    rl_completer_quote_characters = nullptr;
}

void completeFor(InputKind kind) {
    kindRead = kind;
}
