// Ctrl-Z in a shell with job control stops the run where it reads, and fg brings back its
// line as it was, at a prompt and at the question before a quit.
#include "editor_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(StopAndContinue, FgRedrawsTheLineAndTheRunGoesOn) {
    if (const std::string missing = editor_keys::editorMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    NEEDS_TOOLS("bash");
    ScratchDir scratch;
    TerminalScreen screen(scratch.path, 80, {"PS1=$ ", "HISTFILE="},
                          {"bash", "--norc", "--noprofile", "-i"});
    ASSERT_TRUE(screen.waitForEnd("$")) << screen.shownTail();
    const std::string program = VORNEL_BINARY;
    screen.type(program + "\n");
    ASSERT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
    screen.type("1\n");
    ASSERT_TRUE(screen.waitForEnd(M + "1\n" + A)) << screen.shownTail();
    screen.type("куп");
    ASSERT_TRUE(screen.waitForEnd(A + "куп")) << screen.shownTail();
    // The shell's job line ends with the command, however the shell spaces it.
    const std::string stopped = program + "\n$";
    screen.press({"C-z"});
    ASSERT_TRUE(screen.waitForEnd(stopped)) << screen.shownTail();
    screen.type("fg\n");
    ASSERT_TRUE(screen.waitForEnd("$ fg\n" + program + "\n" + A + "куп")) << screen.shownTail();
    screen.type("ити хліб\n");
    ASSERT_TRUE(screen.waitForEnd(A + "купити хліб\n" + M)) << screen.shownTail();
    screen.type("6\n");
    ASSERT_TRUE(screen.waitForEnd("6\n" + Q)) << screen.shownTail();
    screen.press({"C-z"});
    ASSERT_TRUE(screen.waitForEnd(stopped)) << screen.shownTail();
    screen.type("fg\n");
    ASSERT_TRUE(screen.waitForEnd("$ fg\n" + program + "\n" + Q)) << screen.shownTail();
    screen.type("2\n"); // not a yes: the menu comes back with the list
    ASSERT_TRUE(screen.waitForEnd(Q + "2\n" + M)) << screen.shownTail();
    screen.type("2\n");
    ASSERT_TRUE(screen.waitForEnd(kListHeading + "1.купити хліб[" + kNotDoneWord + "]\n" + M))
        << screen.shownTail();
    screen.type("6\nт\n");
    ASSERT_TRUE(screen.waitForEnd(Q + "т\n" + B + "$")) << screen.shownTail();
    screen.type("echo status=$?\n");
    EXPECT_TRUE(screen.waitForEnd("status=0\n$")) << screen.shownTail();
}

// Where no shell can stop the run, Ctrl-Z stops nothing, and the line is left as it was: no
// prompt drawn again beside it.
TEST(StopAndContinue, WithoutAShellToStopForLeavesTheLineAlone) {
    if (const std::string missing = editor_keys::editorMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDir scratch;
    TerminalScreen screen(scratch.path);
    ASSERT_TRUE(screen.waitForEditor(M)) << screen.shownTail();
    screen.type("1\n");
    ASSERT_TRUE(screen.waitForEditor(M + "1\n" + A)) << screen.shownTail();
    screen.type("ab");
    ASSERT_TRUE(screen.waitForEditor(A + "ab")) << screen.shownTail();
    screen.press({"C-z"});
    std::this_thread::sleep_for(Millis{300}); // nothing to wait for: the stop is dropped
    screen.type("c");
    ASSERT_TRUE(screen.waitForEditor("1\n" + A + "abc")) << screen.shownTail();
    screen.type("\n2\n");
    ASSERT_TRUE(screen.waitForEditor(kListHeading + "1.abc[" + kNotDoneWord + "]\n" + M))
        << screen.shownTail();
}

} // namespace
