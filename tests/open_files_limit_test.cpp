// A save that runs out of descriptors names that cause, whether the file is new or replaced,
// rather than a system error of no name.
#include "fault_tools.h"

#include <string>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// How many descriptors the program may open depends on what it inherits, so each limit from
// one that leaves none free on: every run that starts saves, or names running out as its cause.
TEST(OpenFilesLimit, IsNamedAsTheCause) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers open files of their own, which so few descriptors fail";
    }
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new name");
        bool limited = false;
        for (int limit = 4; limit <= 16; ++limit) {
            SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
            ScratchDir scratch;
            if (existing) {
                writeFile(scratch.path / "t.txt", kOld);
            }
            RunOptions options{scratch.path};
            options.openFiles = limit;
            const RunResult r = runVornel(kSaveInput, options);
            if (r.exitCode == 127 && r.out.empty()) {
                continue; // too few to start the program at all
            }
            const std::string refused = M + A + M + kSaveOpenFailed + kTooManyOpenFiles + M + B;
            if (r.out == refused) {
                limited = true;
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(contentOf(scratch.path / "t.txt"),
                          existing ? std::optional<std::string>(kOld) : std::nullopt);
                continue;
            }
            EXPECT_SAME_BYTES(r.out, M + A + M + kSaved + "t.txt\n" + M + B);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(contentOf(scratch.path / "t.txt"), kNew);
            break;
        }
        EXPECT_TRUE(limited) << "no limit was reached by the save";
    }
}

// Out of descriptors just as the temporary file of a replacement is made: the file is not
// written in place instead, where it would have had no backup either.
TEST(OpenFilesLimit, AtTheTemporaryFileLeavesTheFileAlone) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path file = scratch.path / "t.txt";
    const fs::path log = scratch.path / "trace";
    writeFile(file, kOld);
    const RunOptions options{scratch.path};
    const std::vector<Call> calls = callsOf(kSaveInput, options, log, "t.txt");
    const auto temp = firstWith(calls, "O_TMPFILE");
    ASSERT_NE(temp, calls.end());
    writeFile(file, kOld);
    const ino_t inode = inodeOf(file);
    const RunResult r =
        runVornel(kSaveInput, traced(options, log, {injectAt(*temp, "error=EMFILE")}));
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed + kTooManyOpenFiles + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(file), kOld);
    EXPECT_EQ(inodeOf(file), inode);
}

} // namespace
