#include "editor_keys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// On a narrow terminal the prompt and a long name wrap; moving to the start and back, and
// Ctrl-L, draw them again where they were.
TEST_F(LineEditing, ALongLineWrapsAndIsRedrawnWithItsPrompt) {
    const std::string name = cyrillicLetters(60);
    TerminalScreen screen(scratch.path, 40);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {name, "<Home>", "<", "<End>", ">"});
    expectScreenEnds(screen, A + "<" + name + ">");
    enter(screen, {"<C-l>"});
    expectScreenEnds(screen, A + "<" + name + ">");
    EXPECT_EQ(screen.visibleLines(), std::vector<std::string>{A + "<" + name + ">"});
    enter(screen, {"<Enter>"});
    saveAndQuit(screen, "long.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "long.txt"), "<" + name + ">" + kNotDone);
}

TEST_F(LineEditing, KeysEditWholeLettersAndTheNameIsWhatTheLineHeld) {
    const std::vector<Edit> edits = {
        {{"купити", "<Left>", "<Left>", "Ж"}, "купиЖти"},
        {{"хліб", "<Home>", "свіжий ", "<End>", "!"}, "свіжий хліб!"},
        {{"молоко", "<Home>", "<DC>", "<Right>", "<BSpace>"}, "локо"},
        {{"хліб", "<C-a>", "купити ", "<C-e>", "?"}, "купити хліб?"},
        {{"купити хліб", "<C-a>", "<C-k>", "нічого"}, "нічого"},
        {{"купити хліб", "<C-u>", "сир"}, "сир"},
        {{"купити хліб", "<M-b>", "<C-u>", "свіжий "}, "свіжий хліб"},
        {{"купити свіжий хліб", "<C-w>", "сир"}, "купити свіжий сир"},
        {{"купити хліб", "<C-Left>", "свіжий "}, "купити свіжий хліб"},
        {{"купити хліб", "<M-b>", "<M-b>", "<C-Right>", "-таки"}, "купити-таки хліб"},
        {{"Größe âme", "<Left>", "ä"}, "Größe âmäe"},
        {{"arr", "<Tab>"}, "arr\t"}, // no completion but at file-name prompts
    };
    TerminalScreen screen(scratch.path);
    std::string file;
    for (const Edit& e : edits) {
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, e.keys);
        enter(screen, {"<Enter>"});
        file += e.stored + kNotDone;
    }
    saveAndQuit(screen, "tasks.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "tasks.txt"), file);
}

// A user's locale of another codeset still gets an editor that counts whole UTF-8 letters.
TEST_F(LineEditing, InTheCLocaleLettersAreStillWhole) {
    TerminalScreen screen(scratch.path, 80, {"LC_ALL=C"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"купити", "<Left>", "<Left>", "<BSpace>", "Ж", "<Enter>"});
    saveAndQuit(screen, "c.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "c.txt"), "купЖти" + kNotDone);
}

// A paste longer than the terminal's own line buffer, alone at the add prompt or with the
// choices around it in one paste, gives the lines a pipe would give.
TEST_F(LineEditing, APastedLongNameIsStoredWhole) {
    const std::string name = cyrillicLetters(3000);
    ASSERT_EQ(name.size(), 6000U);
    {
        TerminalScreen screen(scratch.path);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        screen.paste(name + "\n");
        saveAndQuit(screen, "alone.txt");
    }
    {
        TerminalScreen screen(scratch.path);
        at(screen, M, {});
        screen.paste("1\n" + name + "\n4\nwith-choices.txt\n");
        at(screen, kSaved + "with-choices.txt\n" + M, {"6", "<Enter>"});
        EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    }
    EXPECT_SAME_BYTES(readFile(scratch.path / "alone.txt"), name + kNotDone);
    EXPECT_SAME_BYTES(readFile(scratch.path / "with-choices.txt"), name + kNotDone);
}

TEST_F(LineEditing, TabCompletesFileNamesAtTheLoadPrompt) {
    writeFile(scratch.path / "arrival.txt", "прибути|" + kDoneWord + "\n");
    writeFile(scratch.path / "notes-a.txt", "a|" + kNotDoneWord + "\n");
    writeFile(scratch.path / "notes-b.txt", "b|" + kNotDoneWord + "\n");
    fs::create_directory(scratch.path / "sub");
    writeFile(scratch.path / "sub" / "deep.txt", "глибоко|" + kNotDoneWord + "\n");
    fs::create_directory(scratch.path / "home");
    writeFile(scratch.path / "home" / "домашній.txt", "");
    TerminalScreen screen(scratch.path, 80, {"HOME=" + (scratch.path / "home").string()});
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"arr", "<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "arrival.txt");
    at(screen, kLoadPrompt + "arrival.txt", {"<Enter>"});
    at(screen, kLoaded + "arrival.txt\n" + M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"no", "<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "notes-");
    enter(screen, {"<Tab>", "<Tab>"}); // as in a shell: the second only beeps, the third lists
    expectScreenEnds(screen,
                     kLoadPrompt + "notes-\nnotes-a.txt  notes-b.txt\n" + kLoadPrompt + "notes-");
    enter(screen, {"b", "<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "notes-b.txt");
    enter(screen, {"<Enter>"});
    at(screen, kLoaded + "notes-b.txt\n" + M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"~/до", "<Tab>", "<Tab>", "<Tab>"}); // "~" names no home folder
    EXPECT_TRUE(screen.waitForKeysTaken());
    expectScreenEnds(screen, kLoaded + "notes-b.txt\n" + M + "5\n" + kLoadPrompt + "~/до");
    at(screen, kLoadPrompt + "~/до", {"<C-u>"});
    at(screen, kLoadPrompt, {"su", "<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "sub/");
    enter(screen, {"<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "sub/deep.txt");
    enter(screen, {"<Enter>"});
    at(screen, kLoaded + "sub/deep.txt\n" + M, {"2", "<Enter>"});
    expectScreenEnds(screen, kListHeading + "1.прибути[" + kDoneWord + "]\n2.b[" + kNotDoneWord +
                                 "]\n" + "3.глибоко[" + kNotDoneWord + "]\n" + M);
    enter(screen, {"6", "<Enter>"});
    at(screen, Q, {"т", "<Enter>"}); // the files loaded after the first are not saved
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
}

// Save and load share one history of file names; task names have their own.
TEST_F(LineEditing, UpRecallsEarlierLinesOfTheSameKind) {
    writeFile(scratch.path / "t.txt", "старе|" + kDoneWord + "\n");
    TerminalScreen screen(scratch.path);
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"t.txt", "<Enter>"});
    at(screen, kLoaded + "t.txt\n" + M, {"1", "<Enter>"});
    at(screen, A, {"перше", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"<Up>"});
    expectScreenEnds(screen, A + "перше");
    enter(screen, {"<Enter>"});
    at(screen, M, {"<Up>"});
    expectScreenEnds(screen, M + "1");
    enter(screen, {"<C-u>", "4", "<Enter>"});
    at(screen, kSaving, {"<Up>"});
    expectScreenEnds(screen, kSaving + "t.txt");
    enter(screen, {"<Enter>"});
    at(screen, kSaved + "t.txt\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"),
                      "старе|" + kDoneWord + "\nперше" + kNotDone + "перше" + kNotDone);
}

// Each kind of prompt recalls only its own lines, with Up and Down, after searches of either
// kind too: no menu answer turns up at the add prompt, no task at the save prompt.
TEST_F(LineEditing, UpAndDownGiveOnlyTheLinesOfTheirKindAcrossSearches) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"перше", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"x", "<Up>", "<Down>", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"<C-r>", "1", "<C-g>", "<Up>", "<Up>", "<Up>", "<Enter>"});
    at(screen, M, {"<M-p>", "1", "<Enter>", "<Enter>"});
    at(screen, A, {"<Down>", "<Up>", "<Up>", "<Enter>"});
    at(screen, M, {"<Up>", "<C-u>", "4", "<Enter>"});
    at(screen, kSaving, {"<Up>", "<Down>", "s.txt", "<Enter>"});
    at(screen, kSaved + "s.txt\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    EXPECT_SAME_BYTES(readFile(scratch.path / "s.txt"),
                      "перше" + kNotDone + "x" + kNotDone + "перше" + kNotDone + "x" + kNotDone);
}

// At a prompt it takes back the choice too.
TEST_F(LineEditing, CtrlCThrowsAwayTheLineBeingTyped) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"забуте", "<C-c>"});
    at(screen, A + "забуте^C\n" + M, {"1", "<Enter>"});
    at(screen, A, {"потрібне", "<Enter>"});
    at(screen, M, {"12", "<C-c>"});
    at(screen, M + "12^C\n", {"2", "<Enter>"});
    expectScreenEnds(screen,
                     M + "12^C\n2\n" + kListHeading + "1.потрібне[" + kNotDoneWord + "]\n" + M);
    saveAndQuit(screen, "left.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "left.txt"), "потрібне" + kNotDone);
}

// A load that waits, in open or in a read after some lines came, or that reads on and on,
// stops at Ctrl-C and leaves the list as it was.
TEST_F(LineEditing, CtrlCStopsALoadThatWaitsOrReadsOnAndOn) {
    struct Case {
        const char* what;
        std::string file;         // to load: a FIFO made in the scratch folder, or a device
        std::string linesWritten; // into the FIFO by a writer that keeps it open; none when empty
    };
    for (const Case& c :
         {Case{"nobody writes", "fifo", ""},
          Case{"a writer stops", "fifo", "прийшло|" + kDoneWord + "\nще|" + kNotDoneWord + "\n"},
          Case{"the reads never end", zeroDevice(scratch.path), ""}}) {
        if (HasFailure()) {
            break; // the case that failed has shown its screen
        }
        SCOPED_TRACE(c.what);
        if (c.file.empty()) {
            continue; // no device node can be made here
        }
        const fs::path fifo = scratch.path / "fifo";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int writer = -1;
        if (!c.linesWritten.empty()) {
            writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC); // open with no reader yet
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, c.linesWritten.data(), c.linesWritten.size()),
                      static_cast<ssize_t>(c.linesWritten.size()));
        }
        TerminalScreen screen(scratch.path);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"було", "<Enter>"});
        at(screen, M, {"5", "<Enter>"});
        at(screen, kLoadPrompt, {c.file, "<Enter>"});
        EXPECT_TRUE(screen.waitForLineTaken(kLoadPrompt + c.file + "\n")) << screen.shownTail();
        const int program = screen.programPid();
        const auto deadline =
            std::chrono::steady_clock::now() + (testIsLost() ? Millis{0} : Millis{5000});
        while (!waitsOnAFile(program) && !hasOpen(program, scratch.path / c.file) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Millis{2});
        }
        EXPECT_TRUE(waitsOnAFile(program) || hasOpen(program, scratch.path / c.file))
            << "the load neither waits nor reads";
        screen.press({"C-c"});
        at(screen, kLoadPrompt + c.file + "\n^C\n" + kReadFailed + c.file + kInterrupted + M,
           {"2", "<Enter>"});
        expectScreenEnds(screen, kListHeading + "1.було[" + kNotDoneWord + "]\n" + M);
        saveAndQuit(screen, "after.txt", 1); // the load that was stopped did not go through
        EXPECT_SAME_BYTES(readFile(scratch.path / "after.txt"), "було" + kNotDone);
        if (writer >= 0) {
            close(writer);
        }
    }
}

// What the reader `fd` of a FIFO gets within a few seconds, up to `size` bytes.
std::string readFromFifo(int fd, std::size_t size) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + Millis{5000};
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(Millis{10});
        }
    }
    return got;
}

// A save that waits for a FIFO's reader, nothing written yet, ends at Ctrl-C with the list
// kept; one that has begun to write is finished, Ctrl-C only shown.
TEST_F(LineEditing, CtrlCEndsASaveWaitingForAReaderAndWaitsForOneWriting) {
    std::string tasks;
    for (int i = 0; i < 3000; ++i) { // more than a pipe holds
        tasks += "завдання номер " + std::to_string(i) + kNotDone;
    }
    writeFile(scratch.path / "many.txt", tasks);
    const fs::path fifo = scratch.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TerminalScreen screen(scratch.path);
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"many.txt", "<Enter>"});
    at(screen, kLoaded + "many.txt\n" + M, {"4", "<Enter>"});
    at(screen, kSaving, {"fifo", "<Enter>"});
    EXPECT_TRUE(screen.waitForLineTaken(kSaving + "fifo\n")) << screen.shownTail();
    EXPECT_TRUE(waitUntilWaitsOnAFile(screen.programPid())) << "the save waits for no reader";
    screen.press({"C-c"});
    at(screen, kSaving + "fifo\n^C\n" + kWriteFailed + "fifo" + kInterrupted + M, {"4", "<Enter>"});

    // A reader that takes nothing yet: the save writes what the pipe holds, then waits.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    at(screen, kSaving, {"fifo", "<Enter>"});
    EXPECT_TRUE(screen.waitForLineTaken(kSaving + "fifo\n")) << screen.shownTail();
    EXPECT_TRUE(waitUntilWaitsOnAFile(screen.programPid())) << "the save is not writing";
    screen.press({"C-c"});
    expectScreenEnds(screen, kSaving + "fifo\n^C");
    // The program took the signal and writes on.
    EXPECT_TRUE(waitUntilWaitsOnAFile(screen.programPid())) << "the save does not write on";
    EXPECT_SAME_BYTES(readFromFifo(reader, tasks.size()), tasks);
    close(reader);
    at(screen, kSaving + "fifo\n^C\n" + kSaved + "fifo\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 1) << screen.shownTail(); // the first save did not go through
}

// The lines typed, and what a pipe gives for them.
TEST_F(LineEditing, TheScreenShowsWhatAPipeGivesWithTheLinesTyped) {
    const std::vector<TypedLine> typed = {
        {M, "1"},           {A, "купити хліб"}, {M, "1"}, {A, "a|b"},       {M, "3"},
        {kMarkPrompt, "2"}, {M, "2"},           {M, "4"}, {"", "list.txt"}, {M, "6"}};
    std::string input;
    for (const TypedLine& line : typed) {
        input += line.line + "\n";
    }
    const RunResult pipe = runVornel(input, RunOptions{scratch.path});
    ASSERT_EQ(pipe.exitCode, 0);
    const std::string saved = readFile(scratch.path / "list.txt");
    fs::remove(scratch.path / "list.txt");

    TerminalScreen screen(scratch.path);
    std::string previous; // a pipe gets no prompt for the save's file name, a terminal does
    for (const TypedLine& line : typed) {
        at(screen, line.after.empty() ? previous + S : line.after, {line.line, "<Enter>"});
        previous = line.after + line.line + "\n";
    }
    EXPECT_EQ(screen.waitForExit(), 0);
    std::string shown = echoedTranscript(pipe.out, typed);
    const std::string fileName = "4\nlist.txt\n";
    ASSERT_NE(shown.find(fileName), std::string::npos) << shown;
    shown.replace(shown.find(fileName), fileName.size(), "4\n" + S + "list.txt\n");
    EXPECT_SAME_BYTES(screen.text(), asOnScreen(shown));
    EXPECT_SAME_BYTES(readFile(scratch.path / "list.txt"), saved);
}

// Control characters that reach a name from a task file act on no terminal.
TEST_F(LineEditing, ControlCharactersLoadedAreShownInCaretForm) {
    writeFile(scratch.path / "odd.txt", "хліб\x1b[31m|" + kNotDoneWord + "\n");
    TerminalScreen screen(scratch.path);
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"odd.txt", "<Enter>"});
    at(screen, kLoaded + "odd.txt\n" + M, {"2", "<Enter>"});
    at(screen, kListHeading + "1.хліб^[[31m[" + kNotDoneWord + "]\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0);
}

} // namespace
