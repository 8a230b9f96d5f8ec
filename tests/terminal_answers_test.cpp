// At a terminal an answer is the line typed, a file that is no task list is replaced only when
// the person agrees, the next start names the hang-up files left, and Ctrl-\ ends nothing;
// through a pipe the same keys give the bytes they always gave.
#include "descriptor.h"
#include "editor_keys.h"
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;
using namespace faults;

const std::string E = kNotANumber;
const std::string kTask = "купити хліб";
const std::string kMarking = M + "3\n" + "1." + kTask + "[" + kNotDoneWord + "]\n" + kMarkPrompt;
const std::string kProse = "# Нотатки\n\nне список | завдань\n";

std::string replaceQuestion(const std::string& name) {
    return "Файл «" + name + "» існує і не схожий на список завдань. Замінити його? (т/Н): ";
}

// Runs the screen's program to its end with 6, the list saved or empty, and compares all it
// showed with `shown`.
void quitAndCompare(TerminalScreen& screen, const std::string& shown) {
    at(screen, shown, {"6", "<Enter>"});
    if (dialogueFailed()) {
        return;
    }
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(screen.text(), asOnScreen(shown + "6\n" + B));
}

// One task added: what the screen shows from the start to the menu after it.
std::string addTask(TerminalScreen& screen) {
    at(screen, M, {"1", "<Enter>"});
    at(screen, M + "1\n" + A, {kTask, "<Enter>"});
    return M + "1\n" + A + kTask + "\n" + M;
}

// ---- a bad answer is refused once, and the next line is the next answer ----

struct BadAnswer {
    const char* name;
    std::string typed;
    std::string refusal;
};

void PrintTo(const BadAnswer& b, std::ostream* os) {
    *os << b.name;
}

const BadAnswer kBadChoices[] = {
    {"Zero", "0", E},           {"Negative", "-5", E},         {"TooLarge", "99999999999", E},
    {"Word", "abc", E},         {"NumberThenLetter", "2x", E}, {"TwoWords", "hello world", E},
    {"CyrillicWord", "так", E}, {"TwoNumbers", "2 3", E},      {"NoSuchChoice", "7", kBadChoice},
};

class BadChoiceAtATerminal : public EditorCases<BadAnswer> {};

// One refusal, the menu again, and the 2 typed next shows the list.
TEST_P(BadChoiceAtATerminal, IsRefusedOnceAndTheNextLineIsTheNextChoice) {
    const BadAnswer& b = GetParam();
    TerminalScreen screen(scratch.path);
    at(screen, M, {b.typed, "<Enter>"});
    const std::string refused = M + b.typed + "\n" + b.refusal + M;
    at(screen, refused, {"2", "<Enter>"});
    quitAndCompare(screen, refused + "2\n" + kEmptyList + M);
}

INSTANTIATE_TEST_SUITE_P(Answers, BadChoiceAtATerminal, testing::ValuesIn(kBadChoices),
                         [](const testing::TestParamInfo<BadAnswer>& info) {
                             return std::string(info.param.name);
                         });

// Without the line editor (a terminal it cannot drive) the terminal's own lines are answers
// just the same.
TEST(BadChoiceWithoutTheEditor, IsRefusedOnceAndTheNextLineIsTheNextChoice) {
    ScratchDir scratch;
    Session s = startTerminalSession(RunOptions{scratch.path});
    std::string expected = M;
    for (const BadAnswer& b : kBadChoices) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(readUntil(s, expected)) << testing::PrintToString(s.seen);
        send(s, b.typed + "\n2\n");
        expected += b.refusal + M + kEmptyList + M;
    }
    ASSERT_TRUE(readUntil(s, expected)) << testing::PrintToString(s.seen);
    send(s, "6\n");
    const RunResult r = finish(s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, expected + B);
}

class TerminalAnswers : public LineEditing {};

// At the mark prompt the whole line goes with its one refusal; the menu then waits, and the
// task is as it was.
TEST_F(TerminalAnswers, ABadTaskNumberTakesItsWholeLine) {
    for (const std::string typed : {"abc", "2x", "1 1", "-1", "0"}) {
        SCOPED_TRACE(typed);
        TerminalScreen screen(scratch.path);
        const std::string added = addTask(screen);
        at(screen, added, {"3", "<Enter>"});
        at(screen, added + kMarking.substr(M.size()), {typed, "<Enter>"});
        const std::string refused =
            added + kMarking.substr(M.size()) + typed + "\n" + kBadNumber + M;
        EXPECT_TRUE(screen.waitForEditor(refused)) << screen.shownTail();
        EXPECT_SAME_BYTES(screen.text(), asOnScreen(refused));
        at(screen, refused, {"2", "<Enter>"});
        const std::string listed =
            refused + "2\n" + kListHeading + "1." + kTask + "[" + kNotDoneWord + "]\n" + M;
        at(screen, listed, {"4", "<Enter>"});
        at(screen, listed + "4\n" + S, {"t.txt", "<Enter>"});
        quitAndCompare(screen, listed + "4\n" + S + "t.txt\n" + kSaved + "t.txt\n" + M);
        fs::remove(scratch.path / "t.txt");
    }
}

// ---- a save over a file that is no task list ----

struct ReplaceCase {
    const char* name;
    Keys answer;
    std::string echoed; // what the screen shows of it, to its line end
    bool replaces;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplacingAnotherFile : public EditorCases<ReplaceCase> {};

// No, Enter, Ctrl-C and Ctrl-D leave the file byte for byte and the list unsaved, with nothing
// counted as failed; yes replaces it.
TEST_P(ReplacingAnotherFile, IsAskedFirst) {
    const ReplaceCase& c = GetParam();
    writeFile(scratch.path / "notes.md", kProse);
    TerminalScreen screen(scratch.path);
    const std::string added = addTask(screen);
    at(screen, added, {"4", "<Enter>"});
    at(screen, added + "4\n" + S, {"notes.md", "<Enter>"});
    const std::string asked = added + "4\n" + S + "notes.md\n" + replaceQuestion("notes.md");
    at(screen, asked, c.answer);
    const std::string answered = asked + c.echoed;
    if (c.replaces) {
        quitAndCompare(screen, answered + kSaved + "notes.md\n" + M);
        EXPECT_SAME_BYTES(readFile(scratch.path / "notes.md"), kTask + kNotDone);
    } else {
        EXPECT_TRUE(screen.waitForEditor(answered + M)) << screen.shownTail();
        EXPECT_SAME_BYTES(readFile(scratch.path / "notes.md"), kProse);
        saveAndQuit(screen, "t.txt");
        EXPECT_SAME_BYTES(readFile(scratch.path / "notes.md"), kProse);
    }
    const std::vector<std::string> left = c.replaces
                                              ? std::vector<std::string>{"notes.md"}
                                              : std::vector<std::string>{"notes.md", "t.txt"};
    EXPECT_EQ(entriesOf(scratch.path), left);
}

// A file the user may write but not read cannot be shown to be a task list: it is asked
// about too, and no leaves it as it was.
TEST_F(TerminalAnswers, AFileThatCannotBeReadIsAskedAboutToo) {
    const fs::path notes = scratch.path / "notes.md";
    writeFile(notes, kProse);
    std::vector<std::string> command; // the program itself, as the user running the tests
    if (geteuid() == 0) {
        if (const std::string missing = notInstalled({"setpriv"}); !missing.empty()) {
            GTEST_SKIP() << "as root, to run as a user a file's mode shuts out: " << missing;
        }
        changeMode(scratch.path, 0777);
        changeOwner(notes, kOther, kOther);
        command = {"setpriv", "--reuid=" + std::to_string(kOther),
                   "--regid=" + std::to_string(kOther), "--clear-groups", VORNEL_BINARY};
    }
    changeMode(notes, 0200);
    TerminalScreen screen(scratch.path, 80, {}, command);
    const std::string added = addTask(screen);
    at(screen, added, {"4", "<Enter>"});
    at(screen, added + "4\n" + S, {"notes.md", "<Enter>"});
    const std::string asked = added + "4\n" + S + "notes.md\n" + replaceQuestion("notes.md");
    at(screen, asked, {"<Enter>"});
    at(screen, asked + "\n" + M, {"6", "<Enter>"});
    at(screen, asked + "\n" + M + "6\n" + Q, {"т", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    changeMode(notes, 0600);
    EXPECT_SAME_BYTES(readFile(notes), kProse);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplacingAnotherFile,
    testing::Values(ReplaceCase{"No", {"н", "<Enter>"}, "н\n", false},
                    ReplaceCase{"Enter", {"<Enter>"}, "\n", false},
                    ReplaceCase{"CtrlC", {"т", "<C-c>"}, "т^C\n", false},
                    ReplaceCase{"CtrlD", {"<C-d>"}, "\n", false},
                    ReplaceCase{"Yes", {"т", "<Enter>"}, "т\n", true},
                    ReplaceCase{"CapitalYes", {" Так", "<Enter>"}, " Так\n", true}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

// In a locale of another character set the answers are that set's letters: т and так typed in
// KOI8-U say yes to both questions, in either case, and the UTF-8 bytes of т, which are other
// letters there, say no. Each answer is typed ahead with what follows: after a no the list is
// saved, so that the run ends either way.
TEST_F(TerminalAnswers, InAnotherCharacterSetTheAnswersAreItsOwnLetters) {
    const fs::path locales = scratch.path / "locales";
    fs::create_directories(locales);
    const std::string locale = "uk_UA.KOI8-U";
    const std::string make = "localedef -i uk_UA -f KOI8-U '" + (locales / locale).string() +
                             "' >'" + (locales / "localedef.log").string() + "' 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make " << locale;
    }
    struct Answer {
        const char* name;
        std::string bytes;
        bool yes;
    };
    for (const Answer& a :
         {Answer{"т", "\xd4", true}, Answer{"ТАК", "\xf4\xe1\xeb", true},
          Answer{" Так ", " \xf4\xc1\xcb ", true}, Answer{"Yes", "Yes", true},
          Answer{"ні", "\xce\xa6", false}, Answer{"т in UTF-8", "\xd1\x82", false}}) {
        for (const bool quitting : {true, false}) {
            SCOPED_TRACE(std::string(a.name) + (quitting ? " to quit" : " to replace"));
            const fs::path folder = scratch.path / (std::string(a.name) + std::to_string(quitting));
            fs::create_directory(folder);
            writeFile(folder / "notes.md", kProse);
            TerminalScreen screen(folder, 80, {"LOCPATH=" + locales.string(), "LC_ALL=" + locale});
            EXPECT_TRUE(screen.waitForEditor(M)) << screen.shownTail();
            // The prompts are UTF-8, which the editor does not measure in this character set:
            // the keys are typed ahead, unseen.
            screen.paste(quitting ? "1\ntask\n6\n" + a.bytes + "\n4\nsaved.txt\n6\n"
                                  : "1\ntask\n4\nnotes.md\n" + a.bytes + "\n6\ny\n");
            EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
            if (quitting) {
                EXPECT_EQ(fs::exists(folder / "saved.txt"), !a.yes);
            } else {
                EXPECT_EQ(readFile(folder / "notes.md"), a.yes ? "task" + kNotDone : kProse);
            }
        }
    }
}

// A task file, an empty file, a new name and a FIFO with its reader are saved at once; the
// FIFO is not read for the question.
TEST_F(TerminalAnswers, ASaveOverATaskFileOrToANewNameAsksNothing) {
    writeFile(scratch.path / "tasks.txt",
              "старе|" + kDoneWord + "\nще|" + kNotDoneWord + "\nбез кінця|" + kDoneWord);
    writeFile(scratch.path / "empty.txt", "");
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    const int reader = open((scratch.path / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TerminalScreen screen(scratch.path);
    std::string shown = addTask(screen);
    for (const std::string name : {"tasks.txt", "empty.txt", "new.txt", "fifo"}) {
        at(screen, shown, {"4", "<Enter>"});
        at(screen, shown + "4\n" + S, {name, "<Enter>"});
        shown += "4\n" + S + name + "\n" + kSaved + name + "\n" + M;
    }
    quitAndCompare(screen, shown);
    for (const std::string name : {"tasks.txt", "empty.txt", "new.txt"}) {
        EXPECT_SAME_BYTES(readFile(scratch.path / name), kTask + kNotDone) << name;
    }
    char got[256] = {};
    EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>((kTask + kNotDone).size()));
    EXPECT_EQ(std::string(got), kTask + kNotDone);
    close(reader);
}

// The look at the file before a save opens nothing but a regular file: a FIFO, its reader
// waiting, and a device are opened by the save alone, for writing.
TEST_F(TerminalAnswers, TheLookBeforeASaveOpensNoFifoNorDevice) {
    NEEDS_STRACE();
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    const Descriptor reader(
        open((scratch.path / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    std::vector<std::string> names = {"fifo"};
    if (!zeroDevice(scratch.path).empty()) {
        names.emplace_back("zero");
    } else {
        std::cout << "a device is not tried: only root may make one here\n";
    }
    const fs::path log = scratch.path / "trace";
    std::vector<std::string> command = strace(log.string(), "trace=open,openat");
    command.emplace_back(VORNEL_BINARY);
    TerminalScreen screen(scratch.path, 80, {}, command);
    std::string shown = addTask(screen);
    for (const std::string& name : names) {
        at(screen, shown, {"4", "<Enter>"});
        at(screen, shown + "4\n" + S, {name, "<Enter>"});
        shown += "4\n" + S + name + "\n" + kSaved + name + "\n" + M;
    }
    quitAndCompare(screen, shown);
    const std::string trace = readFile(log);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::size_t opens = 0;
        for (const std::string& line : linesOf(trace)) {
            if (line.find("\"" + name + "\"") != std::string::npos) {
                ++opens;
                EXPECT_EQ(line.find("O_RDONLY"), std::string::npos) << line;
            }
        }
        EXPECT_GE(opens, 1U) << trace.substr(0, 2000);
    }
}

// ---- the hang-up files of an earlier run ----

void writeHangUpFile(const fs::path& path, const std::string& content, std::time_t when) {
    writeFile(path, content);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string hangUpLine(int tasks, const std::string& when, const std::string& name) {
    return "Знайдено незбережені завдання: " + std::to_string(tasks) + ", від " + when +
           " — виберіть 5 і введіть: " + name + "\n";
}

const std::time_t kWhen = 1767225600; // 2026-01-01 00:00 UTC

// Those of the folder, then those of $HOME, each once; nothing else that looks alike, and
// nothing loaded: the list is empty.
TEST_F(TerminalAnswers, TheNextStartNamesTheHangUpFilesLeft) {
    const fs::path home = scratch.path / "home";
    const fs::path here = scratch.path / "here";
    fs::create_directories(home);
    fs::create_directories(here);
    writeHangUpFile(here / "vornel.hup", "а|" + kNotDoneWord + "\nб|" + kDoneWord + "\n", kWhen);
    writeHangUpFile(here / "vornel.hup.2", "в|" + kNotDoneWord + "\n", kWhen + 90);
    writeHangUpFile(here / "vornel.hup.x", "г|" + kNotDoneWord + "\n", kWhen);
    writeHangUpFile(here / "vornel.hupe", "г|" + kNotDoneWord + "\n", kWhen);
    writeHangUpFile(home / "vornel.hup.1",
                    "д|" + kDoneWord + "\nе|" + kDoneWord + "\nє|" + kDoneWord, kWhen + 3600);
    fs::create_symlink(here / "vornel.hup", here / "vornel.hup.3");
    fs::create_directory(here / "vornel.hup.4");
    ASSERT_EQ(mkfifo((here / "vornel.hup.5").c_str(), 0600), 0);
    TerminalScreen screen(here, 120, {"HOME=" + home.string(), "TZ=UTC"});
    const std::string named = hangUpLine(2, "2026-01-01 00:00", "vornel.hup") +
                              hangUpLine(1, "2026-01-01 00:01", "vornel.hup.2") +
                              hangUpLine(3, "2026-01-01 01:00", (home / "vornel.hup.1").string());
    at(screen, named + M, {"2", "<Enter>"});
    quitAndCompare(screen, named + M + "2\n" + kEmptyList + M);
}

// The current folder as $HOME is named once; another user's file is not named at all.
TEST_F(TerminalAnswers, AHangUpFileOfAnotherUserIsNotNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    writeHangUpFile(scratch.path / "vornel.hup", "а|" + kNotDoneWord + "\n", kWhen);
    writeHangUpFile(scratch.path / "vornel.hup.1", "б|" + kNotDoneWord + "\n", kWhen);
    changeOwner(scratch.path / "vornel.hup.1", 65534, 65534);
    TerminalScreen screen(scratch.path, 120, {"HOME=" + scratch.path.string(), "TZ=UTC"});
    quitAndCompare(screen, hangUpLine(1, "2026-01-01 00:00", "vornel.hup") + M);
}

// ---- Ctrl-\ ----

// Pressed at every prompt, it changes nothing: the run goes on to its end as without it.
TEST_F(TerminalAnswers, CtrlBackslashAtEveryPromptChangesNothing) {
    writeFile(scratch.path / "notes.md", kProse);
    writeFile(scratch.path / "more.txt", "ще|" + kNotDoneWord + "\n");
    TerminalScreen screen(scratch.path);
    const std::string quit = "C-\\";
    const std::vector<std::pair<std::string, Keys>> steps = {
        {M, {"1", "<Enter>"}},
        {A, {kTask, "<Enter>"}},
        {M, {"3", "<Enter>"}},
        {kMarkPrompt, {"1", "<Enter>"}},
        {M, {"4", "<Enter>"}},
        {S, {"notes.md", "<Enter>"}},
        {replaceQuestion("notes.md"), {"н", "<Enter>"}},
        {M, {"5", "<Enter>"}},
        {kLoadPrompt, {"more.txt", "<Enter>"}},
        {M, {"6", "<Enter>"}},
        {Q, {"т", "<Enter>"}},
    };
    std::string shown;
    for (const auto& [prompt, keys] : steps) {
        shown += prompt;
        at(screen, shown, {"<" + quit + ">"});
        at(screen, shown, keys);
        shown += keys.front() + "\n";
        if (prompt == kMarkPrompt) {
            shown += "Статус змінено " + kTask + " " + kDoneWord + "\n";
        } else if (prompt == kLoadPrompt) {
            shown += kLoaded + "more.txt\n";
        } else if (prompt == M && keys.front() == "3") {
            shown += "1." + kTask + "[" + kNotDoneWord + "]\n";
        }
    }
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(screen.text(), asOnScreen(shown + B));
    EXPECT_SAME_BYTES(readFile(scratch.path / "notes.md"), kProse);
}

// ---- the same keys through a pipe ----

class TheseAnswersThroughAPipe : public testing::TestWithParam<Dialogue> {};

// Every byte as it always was: a number is read as the stream reads it, and a save writes over
// any file without a question.
TEST_P(TheseAnswersThroughAPipe, GiveTheBytesTheyAlwaysGave) {
    ScratchDir scratch;
    writeFile(scratch.path / "notes.md", kProse);
    writeHangUpFile(scratch.path / "vornel.hup", "а|" + kNotDoneWord + "\n", kWhen);
    RunOptions options{scratch.path};
    options.wrapper = {"env", "HOME=" + scratch.path.string()};
    expectDialogue(GetParam(), options);
    if (GetParam().input.find("notes.md") != std::string::npos) {
        EXPECT_SAME_BYTES(readFile(scratch.path / "notes.md"), kTask + kNotDone);
    }
}

const std::string kAdded = M + A + M;
const std::string kListOfOne = kListHeading + "1." + kTask + "[" + kNotDoneWord + "]\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, TheseAnswersThroughAPipe,
    testing::Values(
        // The recovery after these eats the 2 of the next line.
        Dialogue{"Zero", "0\n2\n6\n", M + E + M + B},
        Dialogue{"Negative", "-5\n2\n6\n", M + E + M + B},
        // The digits are taken, the line feed is eaten, and the 2 is the next choice.
        Dialogue{"TooLarge", "99999999999\n2\n6\n", M + E + M + kEmptyList + M + B},
        Dialogue{"Word", "abc\n2\n6\n", M + E + M + E + M + E + M + kEmptyList + M + B},
        Dialogue{"NumberThenLetter", "2x\n2\n6\n", M + kEmptyList + M + kEmptyList + M + B},
        Dialogue{"TwoWords", "hello world\n2\n6\n",
                 M + E + M + E + M + E + M + E + M + E + M + E + M + E + M + E + M + E + M + E + M +
                     kEmptyList + M + B},
        Dialogue{"MarkWord", "1\n" + kTask + "\n3\nabc\n6\n",
                 kAdded + "1." + kTask + "[" + kNotDoneWord + "]\n" + kMarkPrompt + kBadNumber + M +
                     E + M + E + M + B},
        Dialogue{"MarkNumberThenLetter", "1\n" + kTask + "\n3\n2x\n2\n6\n",
                 kAdded + "1." + kTask + "[" + kNotDoneWord + "]\n" + kMarkPrompt + kBadNumber + M +
                     E + M + kListOfOne + M + B},
        Dialogue{"SaveOverProse", "1\n" + kTask + "\n4\nnotes.md\n6\n",
                 kAdded + kSaved + "notes.md\n" + M + B},
        Dialogue{"CtrlBackslashIsAByte", "\x1c\n6\n", M + E + M + B}),
    dialogueName);

} // namespace
