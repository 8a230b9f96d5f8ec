// At a terminal no slip loses the list: a quit with unsaved tasks asks first, Ctrl-C and
// Ctrl-D at a prompt take the choice back, and a hang-up keeps the tasks in vornel.hup.
#include "editor_keys.h"

#include <signal.h>

#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// A person's slips at a terminal that would lose unsaved tasks.
class TerminalSlips : public LineEditing {};

const std::string kTask = "купити хліб";
const std::string kListed = kListHeading + "1." + kTask + "[" + kNotDoneWord + "]\n";

// Keys typed once the screen ends with `after`.
struct Step {
    std::string after;
    Keys keys;
};

void typeSteps(TerminalScreen& screen, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        at(screen, step.after, step.keys);
    }
}

// ---- the question before a quit ----

struct QuitCase {
    const char* name;
    Keys quit;          // at the menu
    std::string shown;  // what the menu shows of them
    Keys answer;        // at the question
    std::string echoed; // what the screen shows of the answer, to its line end
    bool quits;
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class QuitWithUnsavedTasks : public EditorCases<QuitCase> {};

// Yes quits; anything else brings the menu back with the list as it was, and a save then
// lets the run end without a question.
TEST_P(QuitWithUnsavedTasks, AsksAndQuitsOnlyOnYes) {
    const QuitCase& c = GetParam();
    TerminalScreen screen(scratch.path);
    typeSteps(screen, {{M, {"1", "<Enter>"}}, {A, {kTask, "<Enter>"}}, {M, c.quit}});
    at(screen, M + c.shown + Q, c.answer);
    const std::string asked = A + kTask + "\n" + M + c.shown + Q + c.echoed;
    if (c.quits) {
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        EXPECT_SAME_BYTES(screen.text(), asOnScreen(M + "1\n" + asked + B));
        EXPECT_TRUE(fs::is_empty(scratch.path));
        return;
    }
    typeSteps(screen, {{asked + M, {"2", "<Enter>"}}, {kListed + M, {"6", "<Enter>"}}});
    typeSteps(screen, {{M + "6\n" + Q, {"4", "<Enter>"}}});
    expectScreenEnds(screen, Q + "4\n" + M); // an answer, not a choice
    saveAndQuit(screen, "t.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kTask + kNotDone);
}

const Keys kSix = {"6", "<Enter>"};
const Keys kCtrlD = {"<C-d>"};

INSTANTIATE_TEST_SUITE_P(
    Answers, QuitWithUnsavedTasks,
    testing::Values(
        QuitCase{"SixThenT", kSix, "6\n", {"т", "<Enter>"}, "т\n", true},
        QuitCase{"SixThenTak", kSix, "6\n", {"так", "<Enter>"}, "так\n", true},
        QuitCase{"SixThenCapitalTak", kSix, "6\n", {"ТАК", "<Enter>"}, "ТАК\n", true},
        QuitCase{"SixThenY", kSix, "6\n", {"Y", "<Enter>"}, "Y\n", true},
        QuitCase{"SixThenYes", kSix, "6\n", {"yes", "<Enter>"}, "yes\n", true},
        QuitCase{"SixThenBlanksAround", kSix, "6\n", {" Так ", "<Enter>"}, " Так\n", true},
        QuitCase{"SixThenCtrlD", kSix, "6\n", kCtrlD, "\n", true},
        QuitCase{"SixThenEnter", kSix, "6\n", {"<Enter>"}, "\n", false},
        QuitCase{"SixThenN", kSix, "6\n", {"н", "<Enter>"}, "н\n", false},
        QuitCase{"SixThenNo", kSix, "6\n", {"no", "<Enter>"}, "no\n", false},
        QuitCase{"SixThenMore", kSix, "6\n", {"так, але", "<Enter>"}, "так, але\n", false},
        QuitCase{"SixThenCtrlC", kSix, "6\n", {"та", "<C-c>"}, "та^C\n", false},
        QuitCase{"CtrlDThenT", kCtrlD, "", {"т", "<Enter>"}, "т\n", true},
        QuitCase{"CtrlDThenCtrlD", kCtrlD, "", kCtrlD, "\n", true},
        QuitCase{"CtrlDThenEnter", kCtrlD, "", {"<Enter>"}, "\n", false},
        QuitCase{"CtrlDThenCtrlC", kCtrlD, "", {"<C-c>"}, "^C\n", false}),
    [](const testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

// With nothing unsaved, a quit is as it always was.
TEST_F(TerminalSlips, AQuitWithNothingUnsavedAsksNothing) {
    writeFile(scratch.path / "one.txt", "з файлу|" + kDoneWord + "\n");
    const std::vector<std::pair<const char*, std::vector<Step>>> runs = {
        {"empty, 6", {{M, kSix}}},
        {"empty, Ctrl-D", {{M, kCtrlD}}},
        {"saved, 6",
         {{M, {"1", "<Enter>"}},
          {A, {kTask, "<Enter>"}},
          {M, {"4", "<Enter>"}},
          {kSaving, {"t.txt", "<Enter>"}},
          {kSaved + "t.txt\n" + M, kSix}}},
        {"loaded from one file and marked done again, Ctrl-D",
         {{M, {"5", "<Enter>"}},
          {kLoadPrompt, {"one.txt", "<Enter>"}},
          {kLoaded + "one.txt\n" + M, {"3", "<Enter>"}},
          {kMarkPrompt, {"1", "<Enter>"}},
          {markedMessage("з файлу") + M, kCtrlD}}},
    };
    for (const auto& [what, steps] : runs) {
        SCOPED_TRACE(what);
        TerminalScreen screen(scratch.path);
        typeSteps(screen, steps);
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        expectScreenEnds(screen, M + (steps.back().keys == kSix ? "6\n" : "") + B);
    }
}

// ---- a choice taken back ----

struct TakeBack {
    const char* name;
    std::vector<Step> steps; // up to the prompt, where the key comes
    std::string prompt;      // what the screen ends with there
    std::string typed;       // typed before Ctrl-C; Ctrl-D ends only an empty line
};

void PrintTo(const TakeBack& t, std::ostream* os) {
    *os << t.name;
}

class TakenBack : public EditorCases<TakeBack> {};

// Nothing is added, marked, saved or loaded, nothing counts as failed, and the list, saved
// before, has nothing unsaved: 6 then ends the run at once, with status 0.
TEST_P(TakenBack, ByCtrlCOrCtrlDDoesNothing) {
    const TakeBack& t = GetParam();
    writeFile(scratch.path / "more.txt", "ще|" + kNotDoneWord + "\n");
    for (const std::string key : {"C-c", "C-d"}) {
        SCOPED_TRACE(key);
        writeFile(scratch.path / "t.txt", kTask + kNotDone);
        TerminalScreen screen(scratch.path);
        typeSteps(screen, {{M, {"5", "<Enter>"}}, {kLoadPrompt, {"t.txt", "<Enter>"}}});
        typeSteps(screen, t.steps);
        const bool ctrlC = key == "C-c";
        at(screen, t.prompt, ctrlC ? Keys{t.typed, "<" + key + ">"} : Keys{"<" + key + ">"});
        const std::string gone = ctrlC ? t.typed + "^C\n" : "";
        typeSteps(screen, {{t.prompt + gone + M, {"2", "<Enter>"}}, {kListed + M, kSix}});
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
        expectScreenEnds(screen, kListed + M + "6\n" + B);
        EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"more.txt", "t.txt"}));
        EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kTask + kNotDone);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, TakenBack,
    testing::Values(TakeBack{"Add", {{M, {"1", "<Enter>"}}}, A, "інше"},
                    TakeBack{"Mark",
                             {{M, {"3", "<Enter>"}}},
                             "1." + kTask + "[" + kNotDoneWord + "]\n" + kMarkPrompt,
                             "1"},
                    TakeBack{"Save", {{M, {"4", "<Enter>"}}}, S, "інше.txt"},
                    TakeBack{"Load", {{M, {"5", "<Enter>"}}}, kLoadPrompt, "more.txt"}),
    [](const testing::TestParamInfo<TakeBack>& info) { return info.param.name; });

// A save taken back leaves the list unsaved; the next save goes through and the run ends with
// status 0.
TEST_F(TerminalSlips, ASaveAfterOneTakenBackGoesThrough) {
    TerminalScreen screen(scratch.path);
    typeSteps(screen, {{M, {"1", "<Enter>"}},
                       {A, {kTask, "<Enter>"}},
                       {M, {"4", "<Enter>"}},
                       {kSaving, kCtrlD},
                       {kSaving + M, kSix},
                       {Q, {"<Enter>"}}});
    saveAndQuit(screen, "t.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kTask + kNotDone);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"t.txt"});
}

// ---- a hang-up ----

// What the program is at when the hang-up comes: waiting at the menu; with a task name half
// typed; or with the name half typed, its output held by Ctrl-S and a key typed after it,
// whose echo then waits in its write.
enum class At { Menu, Typing, OutputHeld };

struct HangUpCase {
    const char* name;
    int signal; // sent to the program; 0: the terminal is closed
    At at;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class HangUpAtATerminal : public EditorCases<HangUpCase> {};

// Waits a few seconds for `file` to hold something.
std::string contentOnceWritten(const fs::path& file) {
    for (int i = 0; i < 250; ++i) {
        if (const std::string content = readFile(file); !content.empty()) {
            return content;
        }
        std::this_thread::sleep_for(Millis{20});
    }
    return {};
}

TEST_P(HangUpAtATerminal, KeepsTheUnsavedTasksInVornelHup) {
    const HangUpCase& c = GetParam();
    const fs::path home = scratch.path / "home";
    fs::create_directory(home);
    {
        TerminalScreen screen(scratch.path, 80, {"HOME=" + home.string()});
        typeSteps(screen, {{M, {"1", "<Enter>"}},
                           {A, {kTask, "<Enter>"}},
                           {M, {"3", "<Enter>"}},
                           {kMarkPrompt, {"1", "<Enter>"}},
                           {M, {"1", "<Enter>"}},
                           {A, {"друге", "<Enter>"}}});
        if (c.at != At::Menu) {
            typeSteps(screen, {{M, {"1", "<Enter>"}}, {A, {"недописане"}}});
            expectScreenEnds(screen, A + "недописане");
        } else {
            EXPECT_TRUE(screen.waitForEditor(M)) << screen.shownTail();
        }
        const int pid = screen.programPid();
        ASSERT_GT(pid, 0);
        if (c.at == At::OutputHeld) {
            screen.press({"C-s"});
            screen.type("x");
            ASSERT_TRUE(waitUntilOutputHeld(pid)) << screen.shownTail();
        }
        if (c.signal == 0) {
            screen.hangUp();
        } else {
            kill(pid, c.signal);
            // Held output or not, the run ends at once.
            EXPECT_EQ(screen.waitForExit(Millis{1000}), 128 + c.signal) << screen.shownTail();
        }
        EXPECT_EQ(contentOnceWritten(scratch.path / "vornel.hup"),
                  kTask + "|" + kDoneWord + "\nдруге" + kNotDone);
    }
    EXPECT_TRUE(fs::is_empty(home));
    const RunResult back = runVornel("5\nvornel.hup\n2\n6\n", RunOptions{scratch.path});
    EXPECT_EQ(back.out, M + kLoadPrompt + kLoaded + "vornel.hup\n" + M + kListHeading + "1." +
                            kTask + "[" + kDoneWord + "]\n2.друге[" + kNotDoneWord + "]\n" + M + B);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HangUpAtATerminal,
    testing::Values(HangUpCase{"WindowClosedAtTheMenu", 0, At::Menu},
                    HangUpCase{"WindowClosedWhileANameIsTyped", 0, At::Typing},
                    HangUpCase{"HupAtTheMenu", SIGHUP, At::Menu},
                    HangUpCase{"HupWhileANameIsTyped", SIGHUP, At::Typing},
                    HangUpCase{"HupWhileOutputIsHeld", SIGHUP, At::OutputHeld},
                    HangUpCase{"TermAtTheMenu", SIGTERM, At::Menu},
                    HangUpCase{"TermWhileANameIsTyped", SIGTERM, At::Typing},
                    HangUpCase{"TermWhileOutputIsHeld", SIGTERM, At::OutputHeld}),
    [](const testing::TestParamInfo<HangUpCase>& info) { return info.param.name; });

} // namespace

namespace {

// A terminal the editor does not drive (a window too narrow for it) is read as it comes; closing it
// keeps the tasks all the same, and SIGTERM while a name is half typed drops only that name.
TEST(HangUpWithoutTheEditor, KeepsTheUnsavedTasks) {
    NEEDS_TOOLS("tmux");
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal);
        ScratchDir scratch;
        TerminalScreen screen(scratch.path, kTooNarrowToEdit);
        EXPECT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
        screen.type("1\n");
        EXPECT_TRUE(screen.waitForEnd(M + "1\n" + A)) << screen.shownTail();
        screen.type(kTask + "\n");
        EXPECT_TRUE(screen.waitForEnd(kTask + "\n" + M)) << screen.shownTail();
        screen.type("1\n");
        EXPECT_TRUE(screen.waitForEnd(M + "1\n" + A)) << screen.shownTail();
        screen.type("недо");
        EXPECT_TRUE(screen.waitForEnd(A + "недо")) << screen.shownTail();
        if (signal == 0) {
            screen.hangUp();
        } else {
            kill(screen.programPid(), signal);
            EXPECT_EQ(screen.waitForExit(), 128 + signal) << screen.shownTail();
        }
        EXPECT_EQ(contentOnceWritten(scratch.path / "vornel.hup"), kTask + kNotDone);
    }
}

// A terminal that echoes nothing is read as it comes; a listing that it holds with Ctrl-S
// keeps no end request from writing the hang-up file and ending the run.
TEST(HangUpWithoutTheEditor, EndsTheRunWhileTheTerminalHoldsTheOutput) {
    NEEDS_TOOLS("tmux");
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        ScratchDir scratch;
        TerminalScreen screen(scratch.path, 80, {},
                              {"sh", "-c", "stty -echo && exec \"$0\"", VORNEL_BINARY});
        EXPECT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
        screen.type("1\n");
        EXPECT_TRUE(screen.waitForEnd(M + A)) << screen.shownTail();
        screen.type(kTask + "\n");
        EXPECT_TRUE(screen.waitForEnd(A + M)) << screen.shownTail();
        const int pid = screen.programPid();
        ASSERT_GT(pid, 0);
        screen.press({"C-s"});
        screen.type("2\n");
        ASSERT_TRUE(waitUntilOutputHeld(pid)) << screen.shownTail();
        kill(pid, signal);
        EXPECT_EQ(screen.waitForExit(Millis{1000}), 128 + signal) << screen.shownTail();
        EXPECT_EQ(contentOnceWritten(scratch.path / "vornel.hup"), kTask + kNotDone);
    }
}

} // namespace
