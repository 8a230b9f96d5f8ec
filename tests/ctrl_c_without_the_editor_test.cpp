#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

namespace {

// Without the editor, Ctrl-C keeps its default: it ends the run, in the middle of a load too.
TEST(CtrlCWithoutTheEditor, EndsTheRun) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    RunOptions options;
    options.dir = scratch.path;
    Session s = startSession(options);
    send(s, "1\nне збережене\n5\nfifo\n");
    ASSERT_TRUE(readUntil(s, M + A + M + kLoadPrompt)) << s.seen;
    std::this_thread::sleep_for(Millis{300}); // the load waits for a writer by now
    kill(s.pid, SIGINT);
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1); // ended by the signal
    EXPECT_EQ(r.out, M + A + M + kLoadPrompt);
}

} // namespace
