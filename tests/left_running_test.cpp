// What a test leaves running when it ends early is ended with it: the program, at a pipe or a
// terminal, and every process of its group.
#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Whether `pid` is gone or only a zombie that nobody has reaped yet, within a few seconds.
bool endsSoon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + Millis{3000};
    for (;;) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t state = stat.rfind(')');
        if (stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(Millis{10});
    }
}

TEST(LeftRunning, AProgramAndTheProcessesOfItsGroupAreEndedAndReaped) {
    ScratchDir scratch;
    RunOptions options{scratch.path};
    options.wrapper = {"sh", "-c", "sleep 60 & echo $! > grandchild; exec \"$0\""};
    Session s = startSession(options);
    ASSERT_TRUE(readUntil(s, kMenu)) << s.seen;
    const pid_t grandchild = std::stoi(readFile(scratch.path / "grandchild"));
    EXPECT_EQ(endChildrenLeftRunning(), 1U);
    EXPECT_EQ(kill(s.pid, 0), -1) << "the program is still there, or was not reaped";
    EXPECT_TRUE(endsSoon(grandchild));
    EXPECT_EQ(endChildrenLeftRunning(), 0U);
    close(s.toProgram);
    close(s.fromProgram);
}

TEST(LeftRunning, AProgramAtATerminalIsEndedAndReaped) {
    Session s = startTerminalSession();
    ASSERT_TRUE(readUntil(s, kMenu)) << s.seen;
    EXPECT_EQ(endChildrenLeftRunning(), 1U);
    EXPECT_EQ(kill(s.pid, 0), -1) << "the program is still there, or was not reaped";
    close(s.toProgram);
    close(s.fromProgram);
}

// A run that is finished leaves nothing to end, and one that timed out has been ended already.
TEST(LeftRunning, FinishedRunsLeaveNothing) {
    Session s = startSession();
    ASSERT_TRUE(readUntil(s, kMenu));
    EXPECT_EQ(finish(s).exitCode, 0);
    RunOptions options;
    options.timeout = Millis{200};
    options.wrapper = {"sh", "-c", "sleep 60"};
    EXPECT_TRUE(runVornel("", options).timedOut);
    EXPECT_EQ(endChildrenLeftRunning(), 0U);
}

} // namespace
