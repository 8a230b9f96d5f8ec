// Keys, pastes and windows that readline's own faults answer with a crash or a freeze when it
// is driven a key at a time: at the program's prompts each of them leaves a run that goes on
// and saves what was typed.
#include "editor_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

class ReadlineFaults : public LineEditing {};

// A search ended by Ctrl-X, then a key: at every prompt, the answer typed after it counts.
TEST_F(ReadlineFaults, KeysAfterASearchEndedByCtrlXCrashNoPrompt) {
    struct Prompt {
        const char* name;
        std::string reach; // the choice at the menu
        std::string tail;
        std::string answer;
    };
    const std::vector<Prompt> prompts = {{"menu", "", M, "2"},
                                         {"add", "1", A, "друге"},
                                         {"mark", "3", kMarkPrompt, "1"},
                                         {"save", "4", kSaving, "s.txt"},
                                         {"load", "5", kLoadPrompt, "s.txt"}};
    for (const std::string last : {"a", "<Left>", "<Escape>"}) {
        TerminalScreen screen(scratch.path);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"перше", "<Enter>"});
        for (const Prompt& p : prompts) {
            SCOPED_TRACE(std::string(p.name) + " " + last);
            if (!p.reach.empty()) {
                at(screen, M, {p.reach, "<Enter>"});
            }
            at(screen, p.tail, {"<C-r>", "<C-x>", last});
            EXPECT_TRUE(screen.waitForKeysTaken());
            enter(screen, {"<C-u>", p.answer, "<Enter>"});
            if (HasFailure()) {
                return; // the run is gone: the prompts after it would only wait
            }
        }
        const std::string file = "after-" + std::to_string(last.size()) + ".txt";
        saveAndQuit(screen, file);
        const std::string twoTasks = "перше|" + kDoneWord + "\nдруге" + kNotDone;
        EXPECT_SAME_BYTES(readFile(scratch.path / file), twoTasks + twoTasks);
    }
}

// Searches after answers of every kind, one finding nothing, one after a save, one given up and
// undone: keys that ended the run with SIGSEGV on readline 8.3 save every task.
TEST_F(ReadlineFaults, SearchesAfterAnswersSaveEveryTask) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"2", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"x", "<Enter>"});
    at(screen, M, {"<M-p>", "q", "<Enter>", "<C-u>", "4", "<Enter>"});
    at(screen, kSaving, {"s.txt", "<Enter>"});
    at(screen, kSaved + "s.txt\n" + M, {"1", "<Enter>"});
    at(screen, A, {"<C-r>", "x", "<C-e>", "!", "<Enter>"});
    at(screen, M, {"3", "<Enter>"});
    at(screen, kMarkPrompt, {"<C-r>", "q", "<C-g>", "<C-_>", "1", "<Enter>"});
    saveAndQuit(screen, "after.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "after.txt"), "x|" + kDoneWord + "\nx!" + kNotDone);
}

// An inputrc that asks for vi mode gets emacs keys, and Esc Enter switches nothing: a stray
// byte, Esc and "e", that would spin for ever in vi mode, edits nothing, and Ctrl-C acts after
// it. No mode is shown before the prompt.
TEST_F(ReadlineFaults, ViModeIsNotEnteredAndAStrayByteBeforeEscEndsNothing) {
    const fs::path settings = scratch.path / "vi.inputrc";
    writeFile(settings, "set editing-mode vi\nset show-mode-in-prompt on\n");
    TerminalScreen screen(scratch.path, 80, {"INPUTRC=" + settings.string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ab"});
    screen.paste("\xf0\x9f");
    enter(screen, {"<Escape>", "e", "<Escape>", "0", "e", "<C-a>", "X", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"abc", "<Escape>", "<Enter>"});
    EXPECT_TRUE(screen.waitForKeysTaken());
    enter(screen, {"<C-a>", "Y", "<Escape>", "<C-j>", "<Left>", "Z", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ab"});
    screen.paste("\xf0\x9f");
    enter(screen, {"<Escape>", "e", "<C-c>"});
    // How a terminal shows the stray bytes is its own; Ctrl-C takes the choice back.
    at(screen, "^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"ще", "<Enter>"});
    saveAndQuit(screen, "vi.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "vi.txt"),
                      "Xab\xf0\x9f" + kNotDone + "ZYabc" + kNotDone + "ще" + kNotDone);
}

// The markers of a bracketed paste, as a terminal left in that mode sends them, are dropped
// whole, the text between them typed: one that never ends freezes nothing, Enter and Ctrl-C
// act after it, and nothing of an end marker, alone or after a start, reaches the line.
TEST_F(ReadlineFaults, AnUnfinishedBracketedPasteFreezesNothing) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ab"});
    screen.paste("\x1b[200~cd");
    enter(screen, {"<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ef"});
    screen.paste("\x1b[200~gh");
    enter(screen, {"<C-c>"});
    at(screen, A + "efgh^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"ij"});
    screen.paste("\x1b[201~kl\n");
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {});
    screen.paste("\x1b[200~paste\x1b[201~\n");
    saveAndQuit(screen, "paste.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "paste.txt"),
                      "abcd" + kNotDone + "ijkl" + kNotDone + "paste" + kNotDone);
}

// Windows of a row or a few columns, before a line and in the middle of one: the run goes on
// and saves the lines typed. readline edits in those of 3 columns or more, even of a row; the
// terminal in the narrower ones, where readline would read beyond its buffers (2 by 1).
TEST_F(ReadlineFaults, WindowsTooSmallToEditInCrashNothing) {
    struct Window {
        int columns;
        int rows;
    };
    for (const Window w : {Window{2, 1}, Window{1, 3}, Window{3, 1}, Window{6, 1}, Window{19, 5}}) {
        const std::string size = std::to_string(w.columns) + "x" + std::to_string(w.rows);
        SCOPED_TRACE(size);
        TerminalScreen screen(scratch.path);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"ab"});
        screen.resize(w.columns, w.rows);
        std::this_thread::sleep_for(Millis{100});
        enter(screen, {"cd", "<Left>", "<BSpace>", "<Enter>"});
        if (HasFailure()) {
            return;
        }
        std::this_thread::sleep_for(Millis{100});
        screen.type("1\n");
        EXPECT_TRUE(screen.waitForKeysTaken());
        screen.type("хліб\n");
        EXPECT_TRUE(screen.waitForKeysTaken());
        screen.resize(80, 24);
        std::this_thread::sleep_for(Millis{200});
        screen.press({"C-l"}); // what the terminal made of its rows while small is its own
        const std::string file = size + ".txt";
        at(screen, M.substr(1), {"4", "<Enter>"});
        at(screen, kSaving, {file, "<Enter>"});
        at(screen, kSaved + file + "\n" + M, {"6", "<Enter>"});
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        EXPECT_SAME_BYTES(readFile(scratch.path / file), "abd" + kNotDone + "хліб" + kNotDone);
        if (HasFailure()) {
            return;
        }
    }
}

// A planted name with an ESC in it is no candidate of any completion: a macro of the settings
// that completes and goes on, a keyboard macro, Alt-* and Alt-? put nothing of it into the
// line, and the list goes to the name typed.
TEST_F(ReadlineFaults, NoKeyOrMacroCompletesANameWithAControlCharacter) {
    const std::string planted = "esc\x1b[2Jname";
    writeFile(scratch.path / planted, "");
    const fs::path settings = scratch.path / "macro.inputrc";
    writeFile(settings, "\"\\C-t\": \"\\t\\C-e\"\n");
    TerminalScreen screen(scratch.path, 80, {"INPUTRC=" + settings.string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"своє", "<Enter>"});
    const std::vector<Keys> routes = {
        {"esc", "<C-t>"},
        {"<C-x>", "(", "<Tab>", "<C-e>", "<C-x>", ")", "<C-u>", "esc", "<C-x>", "e"},
        {"esc", "<M-*>"},
        {"esc", "<M-?>"},
        {"esc", "<Tab>", "<Tab>"}};
    for (const Keys& keys : routes) {
        SCOPED_TRACE(testing::PrintToString(keys));
        at(screen, M, {"4", "<Enter>"});
        at(screen, kSaving, keys);
        EXPECT_TRUE(screen.waitForKeysTaken()); // the completion was tried
        enter(screen, {"<Enter>"});
        expectScreenEnds(screen, kSaved + "esc\n" + M);
        EXPECT_SAME_BYTES(readFile(scratch.path / "esc"), "своє" + kNotDone);
        fs::remove(scratch.path / "esc");
        if (HasFailure()) {
            return;
        }
    }
    enter(screen, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / planted), "");
    EXPECT_EQ(screen.text().find("2Jname"), std::string::npos) << screen.shownTail();
}

// Ctrl-C in the middle of a search acts at once, after a lone first byte of a letter too,
// and ends the search as Ctrl-G would, so that readline keeps nothing of it.
TEST_F(ReadlineFaults, CtrlCActsInTheMiddleOfASearch) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ab", "<C-r>"});
    screen.paste("\xd0");
    enter(screen, {"<C-c>"});
    at(screen, "^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"ab", "<M-p>", "<C-c>"}); // an empty string, and no search before
    at(screen, "^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"ab", "<M-p>", "x", "y", "<C-c>"});
    at(screen, "^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"своє", "<Enter>"});
    saveAndQuit(screen, "search.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "search.txt"), "своє" + kNotDone);
}

// A line break quoted into a history line is taken out again without freeing the changes that
// the history line holds: the keys below, then a history line recalled and changed again, save
// every task (a double free ended the run with SIGABRT).
TEST_F(ReadlineFaults, ALineBreakQuotedIntoAHistoryLineFreesNothingItHolds) {
    struct Route {
        std::string settings;
        Keys keys;
        std::string saved;
    };
    const Keys intoAChangedLine = {"<Up>",  " і молоко", "<Up>",   "<Home>",
                                   "<C-v>", "<Enter>",   "<Enter>"};
    const std::vector<Route> routes = {
        {"", intoAChangedLine, "купити хліб і молоко"},
        {"set revert-all-at-newline on\n", intoAChangedLine, "купити хліб і молоко"},
        {"", {"<C-p>", "<C-a>", "<C-v>", "<C-j>", "<Enter>"}, "купити хліб"}};
    for (const Route& r : routes) {
        SCOPED_TRACE(r.settings + testing::PrintToString(r.keys));
        writeFile(scratch.path / "route.inputrc", r.settings);
        TerminalScreen screen(scratch.path, 80,
                              {"INPUTRC=" + (scratch.path / "route.inputrc").string()});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"купити хліб", "<Enter>"});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, r.keys);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"<Up>", "!", "<Enter>"});
        saveAndQuit(screen, "bread.txt");
        EXPECT_SAME_BYTES(readFile(scratch.path / "bread.txt"),
                          "купити хліб" + kNotDone + r.saved + kNotDone + r.saved + "!" + kNotDone);
        if (HasFailure()) {
            return;
        }
    }
}

// A search begun on a changed history line and ended on that line, by Ctrl-G, by a key it
// does not take or by finding the line itself, then a change and Enter or Down: the line's
// changes before the search are undone with those after it, and readline keeps none of them
// (the sanitized build's leak check ends such a run with status 1).
TEST_F(ReadlineFaults, ASearchOnAChangedHistoryLineKeepsItsChanges) {
    const std::vector<Edit> edits = {
        {{"<Up>", "!", "<C-r>", "<C-g>", "<BSpace>", "<Enter>"}, "молоко"},
        {{"<Up>", "!", "<C-r>", "<C-a>", "<C-k>", "2", "<Enter>"}, "2"},
        {{"<Up>", "!", "<C-r>", "!", "<C-e>", "?", "<C-_>", "<C-_>", "<Enter>"}, "молоко"},
        {{"<Up>", "!", "<C-r>", "<C-g>", "?", "<M-r>", "<Enter>"}, "молоко"},
        {{"<Up>", "!", "<C-r>", "<C-g>", "?", "<Down>", "x", "<Enter>"}, "x"}};
    for (const Edit& e : edits) {
        SCOPED_TRACE(testing::PrintToString(e.keys));
        TerminalScreen screen(scratch.path);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"молоко", "<Enter>"});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, e.keys);
        saveAndQuit(screen, "milk.txt");
        EXPECT_SAME_BYTES(readFile(scratch.path / "milk.txt"),
                          "молоко" + kNotDone + e.stored + kNotDone);
        if (HasFailure()) {
            return;
        }
    }
}

// A settings file that includes itself, directly or through another, is not read: the run
// starts, and Ctrl-X Ctrl-R, which reads it again, only beeps.
TEST_F(ReadlineFaults, ASettingsFileThatIncludesItselfIsNotRead) {
    writeFile(scratch.path / "self.inputrc",
              "$include " + (scratch.path / "self.inputrc").string() + "\n\"\\C-t\": \"macro\"\n");
    writeFile(scratch.path / "a.inputrc", "$include b.inputrc\n");
    writeFile(scratch.path / "b.inputrc", "  $include   a.inputrc\n");
    // readline opens a relative name from the current folder, not from the including file's.
    writeFile(scratch.path / "relative.inputrc", "$include loop.rc\n");
    writeFile(scratch.path / "loop.rc", "set bell-style none\n");
    fs::create_directories(scratch.path / "elsewhere");
    writeFile(scratch.path / "elsewhere" / "loop.rc", "$include loop.rc\n");
    const fs::path elsewhere = scratch.path / "elsewhere";
    for (const auto& [settings, folder] :
         {std::pair{"self.inputrc", scratch.path}, std::pair{"a.inputrc", scratch.path},
          std::pair{"relative.inputrc", elsewhere}}) {
        SCOPED_TRACE(settings);
        TerminalScreen screen(folder, 80, {"INPUTRC=" + (scratch.path / settings).string()});
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"abc", "<Left>", "X", "<C-x>", "<C-r>", "<C-t>", "<Enter>"});
        const std::string file = std::string(settings) + ".txt";
        saveAndQuit(screen, file);
        EXPECT_SAME_BYTES(readFile(folder / file), "abcX" + kNotDone); // Ctrl-T as by default
    }
}

// A command the tests do not cover beeps however many keys its binding takes: the settings
// file binds one to ten keys here.
TEST_F(ReadlineFaults, AnUntestedCommandBeepsBehindAnyNumberOfKeys) {
    writeFile(scratch.path / "deep.inputrc", "\"\\C-xqwertyuio\": kill-whole-line\n");
    TerminalScreen screen(scratch.path, 80,
                          {"INPUTRC=" + (scratch.path / "deep.inputrc").string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"abc", "<C-x>", "qwertyuio", "d", "<Enter>"});
    saveAndQuit(screen, "deep.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "deep.txt"), "abcd" + kNotDone);
}

// Commands that insert what is typed insert it whatever the settings add to them: with
// blink-matching-paren every closing bracket is kept.
TEST_F(ReadlineFaults, ClosingBracketsAreInsertedWhenTheyBlink) {
    writeFile(scratch.path / "blink.inputrc", "set blink-matching-paren on\n");
    TerminalScreen screen(scratch.path, 80,
                          {"INPUTRC=" + (scratch.path / "blink.inputrc").string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"a(b)c[d]e{f}g", "<Enter>"});
    saveAndQuit(screen, "blink.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "blink.txt"), "a(b)c[d]e{f}g" + kNotDone);
}

// In a window too narrow to edit in, the terminal's own line editing reads the line: a line
// break or a NUL quoted there (Ctrl-V Ctrl-J, Ctrl-V Ctrl-M, Ctrl-V Ctrl-@) is taken out, as the
// editor takes it out, so that one line typed is one answer, whole.
TEST_F(ReadlineFaults, ATooNarrowWindowKeepsQuotedLineBreaksOut) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {});
    screen.resize(2, 24);
    std::this_thread::sleep_for(Millis{200});
    screen.type("1\n");
    EXPECT_TRUE(screen.waitForKeysTaken());
    enter(screen,
          {"a", "<C-v>", "<C-j>", "6", "<C-v>", "<C-m>", "y", "<C-v>", "<C-@>", "z", "<Enter>"});
    EXPECT_TRUE(screen.waitForKeysTaken());
    screen.resize(80, 24);
    std::this_thread::sleep_for(Millis{200});
    screen.press({"C-l"}); // what the terminal made of its rows while narrow is its own
    const std::string file = "narrow.txt";
    at(screen, M.substr(1), {"4", "<Enter>"});
    at(screen, kSaving, {file, "<Enter>"});
    at(screen, kSaved + file + "\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / file), "a6yz" + kNotDone);
}

// A settings file that asks for long lines to scroll sideways is not followed there: readline
// would show part of the prompt beside the name, as if it were typed. The line wraps.
TEST_F(ReadlineFaults, ALongLineWrapsWhateverTheSettingsSay) {
    writeFile(scratch.path / "scroll.inputrc", "set horizontal-scroll-mode on\n");
    TerminalScreen screen(scratch.path, 30,
                          {"INPUTRC=" + (scratch.path / "scroll.inputrc").string()});
    at(screen, M, {"4", "<Enter>"});
    at(screen, kSaving, {"abcdefghijklmnop"});
    expectScreenEnds(screen, kSaving + "abcdefghijklmnop");
    enter(screen, {"<Enter>"});
    at(screen, kSaved + "abcdefghijklmnop\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / "abcdefghijklmnop"), "");
}

// A terminal that says its size is 0 by 0, as one that does not know it does: the line is
// edited, laid out as readline lays out a window of unknown size.
TEST_F(ReadlineFaults, AWindowOfUnknownSizeIsEdited) {
    TerminalScreen screen(scratch.path, 80, {},
                          {"sh", "-c", "stty rows 0 cols 0 && exec \"$0\"", VORNEL_BINARY});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"abc", "<Left>", "X", "<C-a>", "Y", "<Enter>"});
    saveAndQuit(screen, "unknown.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "unknown.txt"), "YabXc" + kNotDone);
}

// Each way a completion asks: whether to show more of its list, or all of it.
struct CompletionQuestion {
    int files;
    int columns;
    int rows;
    std::string asked;
};
const CompletionQuestion kCompletionQuestions[] = {
    {12, 20, 5, "--More--"}, {120, 80, 24, "Display all 120 possibilities? (y or n)"}};

// In a folder of the question's number of files, at the save prompt: `typed` (Tabs among it)
// until the completion asks, then `key`; `after` goes on from there.
void answerACompletion(const CompletionQuestion& q, const Keys& typed, const std::string& key,
                       const std::function<void(TerminalScreen&, const fs::path&)>& after) {
    SCOPED_TRACE(q.asked);
    ScratchDir folder;
    for (int i = 0; i < q.files; ++i) {
        writeFile(folder.path / ("file" + std::to_string(i) + ".txt"), "");
    }
    TerminalScreen screen(folder.path, q.columns);
    screen.resize(q.columns, q.rows);
    at(screen, M, {"4", "<Enter>"});
    at(screen, kSaving, typed);
    at(screen, q.asked, {key});
    after(screen, folder.path);
}

// Ctrl-C while a completion asks whether to show its list, or to show more of it: the list is
// given up, then the answer, and readline keeps nothing of the completion (the sanitized build's
// leak check ends such a run with status 1).
TEST_F(ReadlineFaults, CtrlCWhileACompletionAsksTakesTheAnswerBack) {
    for (const CompletionQuestion& q : kCompletionQuestions) {
        answerACompletion(
            q, {"f", "<Tab>", "<Tab>", "<Tab>"}, "<C-c>",
            [&q](TerminalScreen& screen, const fs::path& folder) {
                at(screen, "^C\n" + M, {"6", "<Enter>"});
                EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
                EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                          q.files);
            });
    }
}

// Ctrl-G while a completion asks whether to show its list, or to show more of it, answers no:
// the line is kept as typed, and readline keeps nothing of the completion, which it lost where
// Ctrl-G jumped out of the question (the sanitized build's leak check ends such a run with
// status 1).
TEST_F(ReadlineFaults, CtrlGWhileACompletionAsksAnswersNo) {
    for (const CompletionQuestion& q : kCompletionQuestions) {
        answerACompletion(q, {"file", "<Tab>", "<Tab>"}, "<C-g>",
                          [](TerminalScreen& screen, const fs::path& folder) {
                              at(screen, "file", {"s.txt", "<Enter>"});
                              at(screen, kSaved + "files.txt\n" + M, {"6", "<Enter>"});
                              EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
                              EXPECT_SAME_BYTES(readFile(folder / "files.txt"), "");
                          });
    }
}

// Ctrl-C while a count is typed (Alt-3, which shows "(arg: 3)" in place of the prompt) takes
// the answer back, and readline keeps nothing of the prompt it set aside (the sanitized build's
// leak check ends such a run with status 1).
TEST_F(ReadlineFaults, CtrlCWhileACountIsTypedTakesTheAnswerBack) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"4", "<Enter>"});
    at(screen, kSaving, {"<M-3>"});
    at(screen, "(arg: 3) ", {"<C-c>"});
    at(screen, "^C\n" + M, {"<C-r>", "<C-g>", "6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{});
}

// A settings file that includes a device or a FIFO is not read, at the start nor by Ctrl-X
// Ctrl-R, which only beeps: the run starts at once, its keys as by default, and the re-read
// waits for no writer of the FIFO. The device here gives random bytes for ever.
TEST_F(ReadlineFaults, ASettingsFileThatIncludesADeviceStartsTheRun) {
    const fs::path random = memoryDevice(scratch.path, "random", 9);
    if (random.empty()) {
        GTEST_SKIP() << "needs a device node of its own, which only root can make";
    }
    writeFile(scratch.path / "device.inputrc", "$include " + random.string() + "\n");
    TerminalScreen screen(scratch.path, 80,
                          {"INPUTRC=" + (scratch.path / "device.inputrc").string()});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"abc", "<Left>", "X", "<Enter>"});
    saveAndQuit(screen, "device.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "device.txt"), "abXc" + kNotDone);
}

TEST_F(ReadlineFaults, ReadingTheSettingsAgainWaitsForNoFifo) {
    const fs::path settings = scratch.path / "later.inputrc";
    writeFile(settings, "");
    TerminalScreen screen(scratch.path, 80, {"INPUTRC=" + settings.string()});
    at(screen, M, {"1", "<Enter>"});
    const fs::path fifo = scratch.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(settings, "$include " + fifo.string() + "\n");
    at(screen, A, {"abc", "<C-x>", "<C-r>", "<Left>", "X", "<Enter>"});
    saveAndQuit(screen, "fifo.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "fifo.txt"), "abXc" + kNotDone);
}

} // namespace
