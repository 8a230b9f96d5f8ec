// A file written in place is never torn by a termination signal: SIGTERM in the middle of the
// write waits until the file holds the new list whole, with a backup beside it or without one.
// Where no backup can be made, a write that fails says that the file may hold part of each
// list; where one was, it says where the old list is.
#include "backups.h"
#include "fault_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

class InPlaceTermination : public testing::TestWithParam<bool> {
  protected:
    ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path) / "d";
    fs::path file = dir / "list.txt";
    fs::path logs = scratch.path / "logs"; // that the other user may write too
    fs::path log = logs / "trace";
    RunOptions options{dir};

    // With a backup where the parameter says so; else in a folder that takes no new file.
    void SetUp() override {
        NEEDS_STRACE();
        fs::create_directory(dir);
        fs::create_directory(logs);
        fs::permissions(logs, fs::perms(0777));
        writeFile(file, kBigOldList);
        fs::create_hard_link(file, dir / "other.txt"); // a second link: written in place
        options.timeout = Millis{30000};
        if (!GetParam()) {
            chmod(dir.c_str(), 0555);
            if (geteuid() == 0) {
                options.user = kOther; // root may write any folder
                ASSERT_EQ(chown(file.c_str(), kOther, kOther), 0);
                fs::permissions(scratch.path, fs::perms(0755));
            }
        }
    }
    void TearDown() override {
        chmod(dir.c_str(), 0755);
    }
    RunResult saveWith(const std::string& fault) {
        RunOptions traced = options;
        traced.wrapper = strace(log.string(), fault);
        traced.wrapper.insert(traced.wrapper.end(), {"-P", file.string()});
        return runVornel(kAddingBig + "4\nlist.txt\n6\n", traced);
    }
    std::string threeAdded() {
        std::string added;
        for (int n = 0; n < 3; ++n) {
            added += M + A;
        }
        return added;
    }
};

TEST_P(InPlaceTermination, WaitsUntilTheFileIsWhole) {
    const RunResult r = saveWith("inject=write:signal=TERM:when=2");
    EXPECT_EQ(r.exitCode, -1) << "not ended by the signal";
    EXPECT_FALSE(r.timedOut);
    EXPECT_SAME_BYTES(readFile(file), kBigNewList);
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"list.txt", "other.txt"}));
}

TEST_P(InPlaceTermination, AFailedWriteSaysWhatIsLeft) {
    const RunResult r = saveWith("inject=write:error=EIO:when=2");
    const fs::path backup = backupOf(file);
    EXPECT_EQ(backup.empty(), !GetParam());
    const std::string left = GetParam() ? kBackupKept + backup.string() + "\n" : kNoBackup;
    EXPECT_SAME_BYTES(r.out,
                      threeAdded() + M + kWriteFailed + "list.txt" + kIoError + left + M + B);
    EXPECT_EQ(r.exitCode, 1);
    if (GetParam()) {
        EXPECT_SAME_BYTES(readFile(backup), kBigOldList);
    }
}

INSTANTIATE_TEST_SUITE_P(Backup, InPlaceTermination, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithABackup" : "WithoutOne";
                         });

} // namespace
