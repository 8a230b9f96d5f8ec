// The line editor tried as an attacker would, at a real terminal: whatever the keys, the
// pastes, the window or the locale, every line reaches the list whole and as the screen
// showed it, and nothing gets in as an answer of its own.
#include "editor_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

std::string withoutTrailingBlanks(std::string name) {
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// The task name that the screen shows as the last one typed at the add prompt, from the
// prompt to the end of its line (the screen drops blanks at line ends).
std::string lastNameShown(const TerminalScreen& screen) {
    const std::string text = screen.text();
    const std::string prompt = withoutTrailingBlanks(A); // as the screen gives an empty line
    const std::size_t at = text.rfind("\n" + prompt);
    if (at == std::string::npos) {
        return "(no prompt)";
    }
    const std::size_t start = std::min(at + 1 + A.size(), text.find('\n', at + 1));
    return text.substr(start, text.find('\n', start) - start);
}

// `name` as the editor draws it: control characters in caret form.
std::string caretForm(const std::string& name) {
    std::string drawn;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            drawn += '^';
            drawn += static_cast<char>(byte == 0x7F ? '?' : byte + 0x40);
        } else {
            drawn += c;
        }
    }
    return drawn;
}

// Presses Enter until the line is taken, as a person does after a key that waits for more
// (a prefix, a search, a quoted insert); false when it never is.
bool enterUntilTaken(TerminalScreen& screen) {
    for (int tries = 0; tries < 4; ++tries) {
        screen.press({"Enter"});
        if (screen.waitForEnd(M, Millis{1000})) {
            return true;
        }
    }
    return false;
}

// The file lines of `names`, each a task not done.
std::string fileOf(const std::vector<std::string>& names) {
    std::string file;
    for (const std::string& name : names) {
        file += name + kNotDone;
    }
    return file;
}

// Runs `body(i)` for each i below `count`, a few at a time in threads of their own.
void inParallel(int count, const std::function<void(int)>& body) {
    constexpr int kAtOnce = 8;
    for (int first = 0; first < count; first += kAtOnce) {
        std::vector<std::thread> threads;
        for (int i = first; i < std::min(count, first + kAtOnce); ++i) {
            threads.emplace_back(body, i);
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
}

// A line far longer than a buffer of 1,024 characters, through history and kill and yank:
// saved whole, and the task typed after it is a task of its own.
TEST_F(LineEditing, ALongLineThroughHistoryAndKillsIsSavedWholeAndTheNextTaskIsItsOwn) {
    const std::string L = cyrillicLetters(1100);
    const std::vector<Edit> edits = {
        {{L, "<Up>", "<Down>"}, L}, // nothing before it yet
        {{L, "<Up>", "<Down>"}, L},
        {{L, "<Up>", "<Up>", "<Down>", "<Down>"}, L},
        {{"<Up>", "<Up>", "<Up>"}, "окреме"},
        {{L, "<C-a>", "<C-k>", "<C-y>"}, L},
        {{L, "<C-u>", "<C-y>", "<C-y>"}, L + L},
        {{L, "<M-b>", "<M-d>", "<C-y>", "<C-y>"}, L + L},
        {{L, "<C-w>", "<C-y>", "<C-y>"}, L + L},
        {{"<M-.>"}, "окреме"},
    };
    TerminalScreen screen(scratch.path);
    std::vector<std::string> stored;
    for (const Edit& e : edits) {
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, e.keys);
        enter(screen, {"<Enter>"});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"окреме", "<Enter>"});
        stored.insert(stored.end(), {e.stored, "окреме"});
    }
    saveAndQuit(screen, "long.txt");
    EXPECT_EQ(readFile(scratch.path / "long.txt"), fileOf(stored));
}

// Window changes arrive while a person types, in many runs at once: none of them dies and
// every name is whole.
TEST_F(LineEditing, WindowChangesWhileTypingLoseNothing) {
    constexpr int kRuns = 8;
    inParallel(kRuns, [this](int run) {
        std::mt19937 random(static_cast<unsigned>(run));
        TerminalScreen screen(scratch.path);
        const std::string file = "storm-" + std::to_string(run) + ".txt";
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        std::string name;
        for (int chunk = 0; chunk < 12; ++chunk) {
            const std::string letters = cyrillicLetters(40 + chunk);
            screen.type(letters);
            name += letters;
            for (int change = 0; change < 6; ++change) {
                screen.resize(std::uniform_int_distribution<int>(10, 140)(random),
                              std::uniform_int_distribution<int>(3, 50)(random));
            }
        }
        // How a terminal rewraps what it shows is its own; a clean screen ends the storm.
        screen.resize(80, 24);
        std::this_thread::sleep_for(Millis{300});
        enter(screen, {"<C-l>"});
        expectScreenEnds(screen, A + name);
        enter(screen, {"<Enter>"});
        saveAndQuit(screen, file);
        EXPECT_EQ(readFile(scratch.path / file), name + kNotDone) << "run " << run;
    });
}

// Every key that readline's emacs map binds, pressed in the middle of a long Cyrillic line:
// no run ends early and the saved name is the one the screen showed when it was taken.
// Ctrl-S and Ctrl-Q are the terminal's own flow control; Tab inserts itself at this prompt.
TEST_F(LineEditing, EveryEmacsKeyInTheMiddleOfALineSavesWhatTheScreenShows) {
    const std::vector<Keys> keys = {
        {"<C-@>"},          {"<C-a>"},          {"<C-b>"},          {"<C-d>"},
        {"<C-e>"},          {"<C-f>"},          {"<C-g>"},          {"<C-h>"},
        {"<C-k>"},          {"<C-l>"},          {"<C-n>"},          {"<C-o>"},
        {"<C-p>"},          {"<C-r>"},          {"<C-r>", "х"},     {"<C-t>"},
        {"<C-u>"},          {"<C-v>"},          {"<C-w>"},          {"<C-y>"},
        {"<C-]>"},          {"<C-]>", "х"},     {"<C-_>"},          {"<BSpace>"},
        {"<DC>"},           {"<Home>"},         {"<End>"},          {"<Left>"},
        {"<Right>"},        {"<Up>"},           {"<Down>"},         {"<Escape>"},
        {"<M-Space>"},      {"<M-#>"},          {"<M-&>"},          {"<M-*>"},
        {"<M-->", "<C-d>"}, {"<M-.>"},          {"<M-3>", "ж"},     {"<M-<>"},
        {"<M->>"},          {"<M-?>"},          {"<M-\\>"},         {"<M-_>"},
        {"<M-b>"},          {"<M-c>"},          {"<M-d>"},          {"<M-f>"},
        {"<M-l>"},          {"<M-n>"},          {"<M-p>"},          {"<M-r>"},
        {"<M-t>"},          {"<M-u>"},          {"<M-y>"},          {"<M-~>"},
        {"<M-BSpace>"},     {"<M-C-g>"},        {"<M-C-h>"},        {"<M-C-j>"},
        {"<M-C-r>"},        {"<M-C-y>"},        {"<M-C-]>"},        {"<M-C-]>", "к"},
        {"<C-x>"},          {"<C-x>", "<C-u>"}, {"<C-x>", "<C-x>"}, {"<C-x>", "("},
        {"<C-x>", ")"},     {"<C-x>", "e"},     {"<C-x>", "<C-r>"}, {"<C-x>", "<BSpace>"},
        {"<C-x>", "<C-g>"}, {"<C-x>", "<C-v>"}, {"<C-x>", "<C-e>"}, {"<C-x>", "*"},
        {"<C-v>", "<C-a>"}, {"<C-v>", "<C-@>"}, {"<C-v>", "<C-j>"}, {"<C-v>", "<Enter>"},
    };
    const std::string line = "купити свіжий хліб і молоко на вечерю для всієї родини";
    inParallel(static_cast<int>(keys.size()), [&](int i) {
        const std::string key = testing::PrintToString(keys[static_cast<std::size_t>(i)]);
        TerminalScreen screen(scratch.path);
        const std::string file = "key-" + std::to_string(i) + ".txt";
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"раніше", "<Enter>"}); // something in the history
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {line, "<C-a>", "<M-f>", "<M-f>", "<M-f>"});
        enter(screen, keys[static_cast<std::size_t>(i)]);
        std::this_thread::sleep_for(Millis{100}); // what the key does is on the screen
        ASSERT_TRUE(enterUntilTaken(screen)) << key << "\n" << screen.text();
        const std::string onScreen = lastNameShown(screen);
        saveAndQuit(screen, file);
        const std::string saved = readFile(scratch.path / file);
        const std::string last = saved.substr(saved.find('\n') + 1);
        EXPECT_EQ(withoutTrailingBlanks(caretForm(last.substr(0, last.rfind(kNotDone)))),
                  withoutTrailingBlanks(onScreen))
            << key;
    });
}

} // namespace
