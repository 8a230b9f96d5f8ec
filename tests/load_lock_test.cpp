// A load of a regular file waits for the lock that an in-place save of this program holds on
// it: it goes on once the lock is let go, says that the file is busy when it never is, and at a
// terminal Ctrl-C ends the wait with the list as it was.
#include "editor_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// Loads that wait for a lock, at a terminal where Ctrl-C ends the wait.
class LoadLockAtATerminal : public LineEditing {};

const std::string kLocked = "old task|" + kDoneWord + "\n";

// The lock of a save of this program that writes `path` in place, held while the object lives
// or until release().
class SaveLock {
  public:
    explicit SaveLock(const fs::path& path) : fd(open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
        held = fd >= 0 && flock(fd, LOCK_EX) == 0;
    }
    ~SaveLock() {
        release();
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    void release() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    bool held = false;

  private:
    int fd;
};

TEST(LoadLock, WaitsForASaveToLetGo) {
    ScratchDir scratch;
    writeFile(scratch.path / "t.txt", kLocked);
    SaveLock lock(scratch.path / "t.txt");
    ASSERT_TRUE(lock.held);
    std::thread letGo([&] {
        std::this_thread::sleep_for(Millis{500});
        lock.release();
    });
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runVornel("5\nt.txt\n2\n6\n", RunOptions{scratch.path});
    letGo.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, Millis{500}) << "did not wait";
    EXPECT_SAME_BYTES(r.out, M + kLoadPrompt + kLoaded + "t.txt\n" + M + kListHeading +
                                 "1.old task[" + kDoneWord + "]\n" + M + B);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(LoadLock, HeldForEverEndsTheLoadWithAMessage) {
    ScratchDir scratch;
    writeFile(scratch.path / "t.txt", kLocked);
    const SaveLock lock(scratch.path / "t.txt");
    ASSERT_TRUE(lock.held);
    RunOptions options{scratch.path};
    options.timeout = Millis{30000};
    const RunResult r = runVornel("5\nt.txt\n2\n6\n", options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_SAME_BYTES(r.out,
                      M + kLoadPrompt + kReadFailed + "t.txt" + kBusy + M + kEmptyList + M + B);
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(LoadLockAtATerminal, CtrlCEndsALoadWaitingForASave) {
    writeFile(scratch.path / "t.txt", kLocked);
    const SaveLock lock(scratch.path / "t.txt");
    ASSERT_TRUE(lock.held);
    TerminalScreen screen(scratch.path);
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"t.txt", "<Enter>"});
    EXPECT_TRUE(screen.waitForLineTaken(kLoadPrompt + "t.txt\n")) << screen.shownTail();
    EXPECT_TRUE(waitUntilWaitsOnAFile(screen.programPid())) << "the load waits for no lock";
    screen.press({"C-c"});
    at(screen, kLoadPrompt + "t.txt\n^C\n" + kReadFailed + "t.txt" + kInterrupted + M,
       {"2", "<Enter>"});
    expectScreenEnds(screen, kEmptyList + M);
    at(screen, M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 1) << screen.shownTail();
}

} // namespace
