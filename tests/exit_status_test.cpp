// What a script can tell from a run: the exit status says whether every save and load went
// through, and a file that cannot be opened is reported with the cause.
#include "dialogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct StatusCase {
    const char* name;
    std::string input;
    std::string expected; // all of standard output; unchecked when standard output is closed
    int status;
    bool outputClosed = false;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, SaysWhetherEverySaveAndLoadWentThrough) {
    const StatusCase& c = GetParam();
    ScratchDir scratch;
    RunOptions options{scratch.path};
    options.stdoutFd = c.outputClosed ? kClosedFd : -1;
    options.stderrFd = kClosedFd;
    const RunResult r = runVornel(c.input, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.status);
    if (!c.outputClosed) {
        EXPECT_SAME_BYTES(r.out, c.expected);
    }
}

const std::string kSavedT = kSaved + "t.txt\n";
const std::string kLoadedT = kLoadPrompt + kLoaded + "t.txt\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    testing::Values(StatusCase{"Clean", "1\nx\n4\nt.txt\n5\nt.txt\n6\n",
                               M + A + M + kSavedT + M + kLoadedT + M + B, 0},
                    // Choices and numbers that cannot be read are answered where they are typed.
                    StatusCase{"UnreadableChoicesAndNumbers", "abc\n99999999999\n9\n3\n-1\n6\n",
                               M + kNotANumber + M + kNotANumber + M + kNotANumber + M +
                                   kNotANumber + M + kBadChoice + M + kMarkPrompt + kBadNumber + M +
                                   B,
                               0},
                    StatusCase{"FailedSave", "1\nx\n4\nnodir/l.txt\n6\n",
                               M + A + M + kSaveOpenFailed + kNoSuchFile + M + B, 1},
                    // The home folder is the shell's: to the program "~" is a name like any other.
                    StatusCase{"HomeNotExpanded", "1\nx\n4\n~/x.txt\n6\n",
                               M + A + M + kSaveOpenFailed + kNoSuchFile + M + B, 1},
                    StatusCase{"FailedLoad", "5\nnone.txt\n6\n",
                               M + kLoadPrompt + kLoadOpenFailed + kNoSuchFile + M + B, 1},
                    // A save that goes through later does not undo one that failed.
                    StatusCase{"FailedThenSaved", "1\nx\n4\n.\n4\nt.txt\n6\n",
                               M + A + M + kSaveOpenFailed + kIsAFolder + M + kSavedT + M + B, 1},
                    StatusCase{"EndOfInputAtTheFileName", "1\nx\n4\n",
                               M + A + M + kSaveOpenFailed + kNoSuchFile + M + B, 1},
                    StatusCase{"FailedOutput", "1\nx\n4\nt.txt\n6\n", "", 1, true}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// The cause follows the words scripts match on: a missing folder, a folder, a file that the
// user may not read or write.
TEST(OpenFailures, NameTheirCause) {
    ScratchDir scratch;
    fs::create_directory(scratch.path / "folder");
    writeFile(scratch.path / "private.txt", "old|" + kDoneWord + "\n");
    RunOptions options{scratch.path};
    const bool asAnotherUser = geteuid() == 0;
    if (asAnotherUser) {
        // Root may open anything: the permission is tried as another user.
        ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
        ASSERT_EQ(chmod((scratch.path / "private.txt").c_str(), 0600), 0);
        options.user = 65534;
    } else {
        ASSERT_EQ(chmod((scratch.path / "private.txt").c_str(), 0), 0);
    }
    std::string input = "1\nx\n";
    std::string expected = M + A;
    for (const auto& [name, reason] :
         {std::pair{"missing/t.txt", kNoSuchFile}, std::pair{"folder", kIsAFolder},
          std::pair{"private.txt", kNoPermission}}) {
        input += std::string("4\n") + name + "\n5\n" + name + "\n";
        expected += M + kSaveOpenFailed + reason + M + kLoadPrompt + kLoadOpenFailed + reason;
    }
    expectDialogue({"open failures", input + "2\n6\n",
                    expected + M + kListHeading + "1.x[" + kNotDoneWord + "]\n" + M + B, 1},
                   options);
    ASSERT_EQ(chmod((scratch.path / "private.txt").c_str(), 0600), 0); // for the owner to read
    EXPECT_SAME_BYTES(readFile(scratch.path / "private.txt"), "old|" + kDoneWord + "\n");
    EXPECT_TRUE(fs::is_empty(scratch.path / "folder"));
}

} // namespace
