// A load of what the program's own standard output writes to is refused at once, as a save to
// its own standard input is: from a pipe it would wait for ever for what only the program
// itself could write, from a file it would read its own dialogue back.
#include "fault_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kInput = "1\nA\n5\n/dev/stdout\n2\n6\n";

std::string refused() {
    return M + A + M + kLoadPrompt + kLoadOpenFailed + kOwnOutput + M + kListHeading + "1.A[" +
           kNotDoneWord + "]\n" + M + B;
}

TEST(OwnOutput, ThroughAPipeIsRefusedAtOnce) {
    const ScratchDir scratch;
    RunOptions options{scratch.path};
    options.timeout = Millis{2000};
    const RunResult r = runVornel(kInput, options);
    EXPECT_FALSE(r.timedOut) << "the load waited";
    EXPECT_SAME_BYTES(r.out, refused());
    EXPECT_EQ(r.exitCode, 1);
}

TEST(OwnOutput, InAFileIsRefused) {
    ScratchDir scratch;
    const fs::path out = scratch.path / "out.txt";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    RunOptions options{scratch.path};
    options.stdoutFd = fd;
    const RunResult r = runVornel(kInput, options);
    close(fd);
    EXPECT_SAME_BYTES(readFile(out), refused());
    EXPECT_EQ(r.exitCode, 1);
}

// A device reads what the device gives, never the program's output: standard error sent to
// the empty device, a load of that device loads nothing and goes through.
TEST(OwnOutput, ADeviceIsLoadedThoughStandardErrorGoesThere) {
    ScratchDir scratch;
    const std::string device = nullDevice(scratch.path);
    if (device.empty()) {
        GTEST_SKIP() << "needs root, to make a device node of its own";
    }
    const int fd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunOptions options{scratch.path};
    options.stderrFd = fd;
    const RunResult r = runVornel("5\n" + device + "\n6\n", options);
    close(fd);
    EXPECT_SAME_BYTES(r.out, M + kLoadPrompt + kLoaded + device + "\n" + M + B);
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
