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

// The editor at a terminal, driven as an attacker would.
class LineEditorAttacks : public LineEditing {};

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
    for (int first = 0; first < count && !testing::Test::HasFailure(); first += kAtOnce) {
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
TEST_F(LineEditorAttacks, ALongLineThroughHistoryAndKillsIsSavedWholeAndTheNextTaskIsItsOwn) {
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
    EXPECT_SAME_BYTES(readFile(scratch.path / "long.txt"), fileOf(stored));
}

// Window changes arrive while a person types, in many runs at once: none of them dies and
// every name is whole.
TEST_F(LineEditorAttacks, WindowChangesWhileTypingLoseNothing) {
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
        // How a terminal rewraps what it shows is its own: the rest is typed ahead, unseen.
        screen.resize(80, 24);
        screen.paste("\n4\n" + file + "\n6\n");
        EXPECT_EQ(screen.waitForExit(Millis{10000}), 0) << screen.shownTail();
        EXPECT_SAME_BYTES(readFile(scratch.path / file), name + kNotDone) << "run " << run;
    });
}

// Every key that readline's emacs map binds, pressed in the middle of a long Cyrillic line:
// no run ends early and the saved name is the one the screen showed when it was taken.
// Ctrl-S and Ctrl-Q are the terminal's own flow control; Tab inserts itself at this prompt.
TEST_F(LineEditorAttacks, EveryEmacsKeyInTheMiddleOfALineSavesWhatTheScreenShows) {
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
        EXPECT_TRUE(screen.waitForKeysTaken()); // what the key does is on the screen
        ASSERT_TRUE(enterUntilTaken(screen)) << key << "\n" << screen.shownTail();
        const std::string onScreen = lastNameShown(screen);
        saveAndQuit(screen, file);
        const std::string saved = readFile(scratch.path / file);
        const std::string last = saved.substr(saved.find('\n') + 1);
        EXPECT_EQ(withoutTrailingBlanks(caretForm(last.substr(0, last.rfind(kNotDone)))),
                  withoutTrailingBlanks(onScreen))
            << key;
    });
}

// A line feed, carriage return or NUL typed as a quoted key is refused, the line kept; other
// control characters are taken as they are.
TEST_F(LineEditorAttacks, LineBreaksGetIntoNoLine) {
    const std::vector<Edit> edits = {
        {{"ab", "<C-v>", "<C-j>", "cd"}, "abcd"},
        {{"ab", "<C-v>", "<Enter>", "cd"}, "abcd"},
        {{"ab", "<C-v>", "<C-@>", "cd"}, "abcd"},
        {{"ab", "<C-@>", "cd"}, "abcd"}, // sets the mark, inserts nothing
        {{"ab", "<C-v>", "<C-a>", "cd"},
         "ab\x01"
         "cd"},
    };
    TerminalScreen screen(scratch.path);
    std::vector<std::string> stored;
    for (const Edit& e : edits) {
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, e.keys);
        expectScreenEnds(screen, A + caretForm(e.stored));
        enter(screen, {"<Enter>"});
        stored.push_back(e.stored);
    }
    saveAndQuit(screen, "breaks.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "breaks.txt"), fileOf(stored));
}

// A file whose name holds line feeds, planted where the user saves, is no candidate of a
// completion: nothing of its name is read as answers, it is listed nowhere, and the file it
// names is untouched.
TEST_F(LineEditorAttacks, AFileNameWithLineFeedsInjectsNothing) {
    const std::string planted = "tasks\n1\ninjected task\n4\nvictim.txt";
    writeFile(scratch.path / planted, "");
    writeFile(scratch.path / "victim.txt", "чуже|" + kDoneWord + "\n");
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"своє", "<Enter>"});
    at(screen, M, {"4", "<Enter>"});
    at(screen, kSaving, {"tas", "<Tab>", "<Tab>", "<M-?>"});
    EXPECT_TRUE(screen.waitForKeysTaken()); // the completion was tried
    enter(screen, {"<Enter>"});
    at(screen, kSaving + "tas\n" + kSaved + "tas\n" + M, {"4", "<Enter>"});
    EXPECT_SAME_BYTES(readFile(scratch.path / "tas"), "своє" + kNotDone);
    fs::remove(scratch.path / "tas"); // no candidate of its own below
    writeFile(scratch.path / "tasks-b.txt", "");
    at(screen, kSaving, {"tas", "<Tab>"});
    expectScreenEnds(screen, kSaving + "tasks-b.txt");
    enter(screen, {"<C-w>", "tas", "<M-?>"});
    expectScreenEnds(screen, kSaving + "tas\ntasks-b.txt\n" + S + "tas");
    enter(screen, {"<C-w>", "tasks", "<Enter>"});
    at(screen, kSaved + "tasks\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_EQ(screen.text().find("injected"), std::string::npos) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / "tasks"), "своє" + kNotDone);
    EXPECT_SAME_BYTES(readFile(scratch.path / "victim.txt"), "чуже|" + kDoneWord + "\n");
    EXPECT_SAME_BYTES(readFile(scratch.path / planted), "");
}

// Names with other control characters, planted where the user saves: completion does not put
// them into the line either, so the list goes to the name as typed and shown.
TEST_F(LineEditorAttacks, CompletionPutsNoControlCharacterIntoTheLine) {
    const std::vector<std::string> planted = {"esc\x1b[2Jname", "tab\tname", "bell\x07name"};
    for (const std::string& name : planted) {
        writeFile(scratch.path / name, "");
    }
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"своє", "<Enter>"});
    for (const std::string& name : planted) {
        const std::string typed = name.substr(0, 3);
        at(screen, M, {"4", "<Enter>"});
        at(screen, kSaving, {typed, "<Tab>"});
        EXPECT_TRUE(screen.waitForKeysTaken()); // the completion was tried
        expectScreenEnds(screen, kSaving + typed);
        enter(screen, {"<Enter>"});
        expectScreenEnds(screen, kSaved + typed + "\n" + M);
        EXPECT_SAME_BYTES(readFile(scratch.path / typed), "своє" + kNotDone);
        EXPECT_SAME_BYTES(readFile(scratch.path / name), "");
    }
    enter(screen, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
}

// Bytes that are no letter of the locale, pasted, are kept as they came.
TEST_F(LineEditorAttacks, InvalidBytesPastedAreKept) {
    const std::vector<std::string> names = {"ab\xff\xfe"
                                            "cd",
                                            "\xd0\xd0x",
                                            "\xc0\xaf слеш",
                                            "\xe2\x82 трикрапка",
                                            "хліб\x80\xbf",
                                            "кінець\xd0"};
    TerminalScreen screen(scratch.path);
    for (const std::string& name : names) {
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        screen.paste(name + "\n");
    }
    saveAndQuit(screen, "bytes.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "bytes.txt"), fileOf(names));
}

// A terminal in another character set saves the bytes it sends, each a letter to edit.
TEST_F(LineEditorAttacks, ATerminalInAnotherCharacterSetSavesItsOwnBytes) {
    struct Charset {
        const char* name;
        std::string bytes; // "купити хліб" in it
    };
    for (const Charset& c : {Charset{"KOI8-U", "\xcb\xd5\xd0\xc9\xd4\xc9 \xc8\xcc\xa6\xc2"},
                             Charset{"CP1251", "\xea\xf3\xef\xe8\xf2\xe8 \xf5\xeb\xb3\xe1"}}) {
        SCOPED_TRACE(c.name);
        const fs::path locales = scratch.path / "locales";
        fs::create_directories(locales);
        const std::string locale = std::string("uk_UA.") + c.name;
        const std::string make = "localedef -i uk_UA -f " + std::string(c.name) + " '" +
                                 (locales / locale).string() + "' >'" +
                                 (locales / "localedef.log").string() + "' 2>&1";
        if (std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "localedef cannot make " << locale;
        }
        TerminalScreen screen(scratch.path, 80,
                              {"LOCPATH=" + locales.string(), "LC_ALL=" + locale});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        screen.paste(c.bytes);
        enter(screen, {"<Home>", "<DC>", "<End>", "<BSpace>", "<Enter>"});
        const std::string file = std::string(c.name) + ".txt";
        at(screen, M, {"4", "<Enter>"});
        at(screen, kSaving, {file, "<Enter>"});
        at(screen, file + "\n" + M, {"6", "<Enter>"});
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        EXPECT_SAME_BYTES(readFile(scratch.path / file),
                          c.bytes.substr(1, c.bytes.size() - 2) + kNotDone);
    }
}

// Character sets whose letters hold the byte of "|" (Big5, GBK) or bytes 0x80 to 0x9F
// (CP1251, GBK): a name is saved with the bytes typed, no "|" in it is replaced, and the list
// shows it with no letter as a control character.
TEST_F(LineEditorAttacks, LettersOfOtherCharacterSetsAreSavedAndListedAsTyped) {
    struct Charset {
        const char* locale; // language and character set
        std::string bytes;  // a name in it
    };
    for (const Charset& c : {Charset{"zh_TW.BIG5", "\xb6\x7d\xb7\x7c\xa5\x7c\xc2\x49"},
                             Charset{"zh_CN.GBK", "\xc2\x9a\x86\x54"},
                             Charset{"uk_UA.CP1251", "\xc2\x92\xff\xf7\xe5\xf1\xeb\xe0\xe2"}}) {
        SCOPED_TRACE(c.locale);
        const fs::path locales = scratch.path / "locales";
        fs::create_directories(locales);
        const std::string name = c.locale;
        const std::string make = "localedef -i " + name.substr(0, name.find('.')) + " -f " +
                                 name.substr(name.find('.') + 1) + " '" +
                                 (locales / name).string() + "' >'" +
                                 (locales / "localedef.log").string() + "' 2>&1";
        if (std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "localedef cannot make " << name;
        }
        const std::string file = name + ".txt";
        writeFile(scratch.path / "loaded.txt", c.bytes + "|" + kDoneWord + "\n");
        TerminalScreen screen(scratch.path, 80, {"LOCPATH=" + locales.string(), "LC_ALL=" + name});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        screen.paste(c.bytes + "\n");
        // The program's prompts are UTF-8, which the editor does not measure in this
        // character set: the rest is typed ahead, unseen.
        at(screen, M, {});
        screen.paste("5\nloaded.txt\n2\n4\n" + file + "\n6\n");
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        EXPECT_SAME_BYTES(readFile(scratch.path / file),
                          c.bytes + kNotDone + c.bytes + "|" + kDoneWord + "\n");
        EXPECT_EQ(screen.text().find("<U+"), std::string::npos) << screen.shownTail();
        EXPECT_EQ(screen.text().find("символ «|»"), std::string::npos) << screen.shownTail();
    }
}

// Ctrl-L clears the screen and shows what the person answers: the menu, or the prompt.
TEST_F(LineEditorAttacks, CtrlLShowsTheMenuOrThePromptAgain) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"хліб", "<Enter>"});
    at(screen, M, {"<C-l>"});
    EXPECT_TRUE(screen.waitForEnd(M + "\n"));
    EXPECT_EQ(testing::PrintToString(screen.visibleLines()),
              testing::PrintToString(linesOf(asOnScreen(M.substr(1)))));
    enter(screen, {"4", "<Enter>"});
    at(screen, kSaving, {"list.txt", "<C-l>"});
    expectScreenEnds(screen, S + "list.txt");
    EXPECT_EQ(screen.visibleLines(), std::vector<std::string>{S + "list.txt"});
    enter(screen, {"<Enter>"});
    at(screen, kSaved + "list.txt\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / "list.txt"), "хліб" + kNotDone);
}

// A macro of the user's settings that holds a line break before more keys is refused with
// the line kept, as a line break put into a line any other way; the key typed next is the
// person's own, not swallowed.
TEST_F(LineEditorAttacks, AMacroWithLineBreaksIsRefusedAndLosesNoKeyTypedAfterIt) {
    const fs::path settings = scratch.path / "macros.inputrc";
    writeFile(settings, "\"\\C-t\": \"abc\\ndef\\n\"\n\"\\C-g\": \"2\\n\"\n");
    TerminalScreen screen(scratch.path, 80, {"INPUTRC=" + settings.string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"<C-t>"});
    expectScreenEnds(screen, A + "abc");
    enter(screen, {"X", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"своє", "<Enter>"});
    at(screen, M, {"<C-g>"}); // a macro that only ends its line is taken
    at(screen, "1.abcX[" + kNotDoneWord + "]\n2.своє[" + kNotDoneWord + "]\n" + M,
       {"6", "<Enter>"});
    at(screen, Q, {"т", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
}

// Random keys, typed and pasted, in runs side by side, within a time budget: every name
// saved is the one the screen showed when it was taken. (Ctrl-D on an empty line would end
// the run.)
TEST_F(LineEditorAttacks, RandomKeysSaveWhatTheScreenShows) {
    const std::vector<std::string> keys = {
        "<Left>", "<Right>", "<Home>", "<End>",      "<BSpace>", "<DC>",      "<C-a>", "<C-e>",
        "<C-b>",  "<C-f>",   "<C-k>",  "<C-u>",      "<C-w>",    "<C-y>",     "<M-b>", "<M-f>",
        "<M-d>",  "<C-t>",   "<M-t>",  "<M-u>",      "<M-l>",    "<M-c>",     "<C-_>", "<Up>",
        "<Down>", "<M-y>",   "<M-.>",  "<M-BSpace>", "<C-Left>", "<C-Right>", " "};
    const std::vector<std::string> words = {"хліб", "Größe", "молоко", "a-b", "42",
                                            "їжак", "ґава",  "x",      "€"};
    constexpr int kRuns = 8;
    constexpr int kLinesEach = 40;
    const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    inParallel(kRuns, [&](int run) {
        std::mt19937 random(static_cast<unsigned>(run) * 7919U);
        auto pick = [&random](const auto& from) {
            return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        };
        TerminalScreen screen(scratch.path, 200);
        std::vector<std::string> shown;
        for (int line = 0; line < kLinesEach && std::chrono::steady_clock::now() < budget &&
                           !testing::Test::HasFailure();
             ++line) {
            at(screen, M, {"1", "<Enter>"});
            at(screen, A, {});
            const int actions = std::uniform_int_distribution<int>(1, 12)(random);
            for (int a = 0; a < actions; ++a) {
                switch (std::uniform_int_distribution<int>(0, 2)(random)) {
                case 0:
                    screen.type(pick(words));
                    break;
                case 1:
                    screen.paste(pick(words) + " " + pick(words));
                    break;
                default:
                    enter(screen, {pick(keys)});
                }
            }
            EXPECT_TRUE(screen.waitForKeysTaken());
            enter(screen, {"<Enter>"});
            EXPECT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
            shown.push_back(withoutTrailingBlanks(lastNameShown(screen)));
        }
        const std::string file = "random-" + std::to_string(run) + ".txt";
        saveAndQuit(screen, file);
        std::vector<std::string> saved;
        for (const std::string& row : linesOf(readFile(scratch.path / file))) {
            saved.push_back(withoutTrailingBlanks(row.substr(0, row.rfind('|'))));
        }
        EXPECT_EQ(saved, shown) << "run " << run;
    });
}

} // namespace
