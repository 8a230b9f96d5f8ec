#include "harness.h"
#include "same_bytes.h"
#include "terminal_screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Where no person types, Ctrl-C keeps its default: it ends the run, in the middle of a load too.
TEST(CtrlCWithoutTheEditor, EndsTheRun) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    RunOptions options;
    options.dir = scratch.path;
    Session s = startSession(options);
    send(s, "1\nне збережене\n5\nfifo\n");
    ASSERT_TRUE(readUntil(s, M + A + M + kLoadPrompt)) << s.seen;
    ASSERT_TRUE(waitUntilWaitsOnAFile(s.pid)) << "the load does not wait for a writer";
    kill(s.pid, SIGINT);
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1); // ended by the signal
    EXPECT_SAME_BYTES(r.out, M + A + M + kLoadPrompt);
}

// A terminal the editor does not drive (a window too narrow for it) takes Ctrl-C as the
// editor does: at a prompt the choice goes back, the half-typed line with it; at the menu and
// the question before a quit the menu comes back. The unsaved task outlives each.
TEST(CtrlCWithoutTheEditor, AtATerminalTakesTheChoiceBack) {
    NEEDS_TOOLS("tmux");
    ScratchDir scratch;
    const std::string kTask = "купити хліб";
    const std::string kListed = kListHeading + "1." + kTask + "[" + kNotDoneWord + "]\n";
    TerminalScreen screen(scratch.path, kTooNarrowToEdit);
    ASSERT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
    screen.type("1\n");
    ASSERT_TRUE(screen.waitForEnd(M + "1\n" + A)) << screen.shownTail();
    screen.type(kTask + "\n");
    ASSERT_TRUE(screen.waitForEnd(kTask + "\n" + M)) << screen.shownTail();
    const std::vector<std::pair<std::string, std::string>> prompts = {
        {"1", "1\n" + A},
        {"3", "1." + kTask + "[" + kNotDoneWord + "]\n" + kMarkPrompt},
        {"4", "4\n" + std::string(VORNEL_LINE_EDITOR ? kSavePrompt : "")},
        {"5", "5\n" + kLoadPrompt},
        {"", ""}};
    for (const auto& [choice, prompt] : prompts) {
        SCOPED_TRACE("choice " + choice);
        if (!choice.empty()) {
            screen.type(choice + "\n");
            ASSERT_TRUE(screen.waitForEnd(prompt)) << screen.shownTail();
        }
        ASSERT_TRUE(screen.waitForKeysTaken()) << screen.shownTail();
        screen.type("1");
        ASSERT_TRUE(screen.waitForEnd(prompt + "1")) << screen.shownTail();
        screen.press({"C-c"});
        ASSERT_TRUE(screen.waitForEnd(prompt + "1^C\n" + (choice.empty() ? "" : M)))
            << screen.shownTail();
    }
    // A load that waits for a writer is stopped, as the editor stops it, and adds nothing.
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    screen.type("5\n");
    ASSERT_TRUE(screen.waitForEnd(kLoadPrompt)) << screen.shownTail();
    screen.type("fifo\n");
    ASSERT_TRUE(screen.waitForEnd(kLoadPrompt + "fifo\n")) << screen.shownTail();
    ASSERT_TRUE(waitUntilWaitsOnAFile(screen.programPid())) << "the load does not wait";
    screen.press({"C-c"});
    ASSERT_TRUE(screen.waitForEnd("fifo\n^C\n" + kReadFailed + "fifo" + kInterrupted + M))
        << screen.shownTail();
    screen.type("2\n");
    ASSERT_TRUE(screen.waitForEnd("2\n" + kListed + M)) << screen.shownTail();
    screen.type("6\n");
    ASSERT_TRUE(screen.waitForEnd("6\n" + Q)) << screen.shownTail();
    ASSERT_TRUE(screen.waitForKeysTaken()) << screen.shownTail();
    screen.press({"C-c"});
    ASSERT_TRUE(screen.waitForEnd(Q + "^C\n" + M)) << screen.shownTail();
    screen.type("6\nт\n");
    EXPECT_EQ(screen.waitForExit(), 1) << screen.shownTail(); // the stopped load failed
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 1);
}

} // namespace
