// A save in place killed part way leaves the file torn, part new and part old, with the old
// list whole in its backup: a later load takes nothing from the torn file, names the backup and
// fails, and the backup loads whole.
#include "backups.h"
#include "fault_tools.h"

#include <string>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string kTorn = " — " + kTornFile;

TEST(TornFile, IsNeverLoadedInSilence) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path) / "d";
    fs::create_directory(dir);
    const fs::path file = dir / "list.txt";
    writeFile(file, kBigOldList);
    fs::create_hard_link(file, dir / "other.txt"); // a second link: written in place
    RunOptions options{dir};
    options.timeout = Millis{30000};
    // Killed at its second write of the file: the first part of the new list is in it.
    const RunResult killed =
        runVornel(kAddingBig + "4\nlist.txt\n6\n",
                  tracedOn(options, file.string(), scratch.path / "trace",
                           {"trace=write", "inject=write:signal=KILL:when=2"}));
    ASSERT_EQ(killed.exitCode, -1) << "not killed";
    const fs::path backup = backupOf(file);
    ASSERT_FALSE(backup.empty()) << "no backup beside the file";
    const std::string torn = readFile(file);
    ASSERT_TRUE(torn != kBigOldList && torn != kBigNewList) << "the file is not torn";

    const RunResult load = runVornel("5\nlist.txt\n2\n6\n", options);
    EXPECT_EQ(load.out, M + kLoadPrompt + kReadFailed + "list.txt" + kTorn + kBackupKept +
                            backup.string() + "\n" + M + kEmptyList + M + B);
    EXPECT_EQ(load.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(file), torn);

    const RunResult fromBackup =
        runVornel("5\n" + backup.string() + "\n4\n" + (dir / "back.txt").string() + "\n6\n",
                  RunOptions{scratch.path});
    EXPECT_EQ(fromBackup.out, M + kLoadPrompt + kLoaded + backup.string() + "\n" + M + kSaved +
                                  (dir / "back.txt").string() + "\n" + M + B);
    EXPECT_EQ(fromBackup.exitCode, 0);
    EXPECT_TRUE(readFile(dir / "back.txt") == kBigOldList) << "the backup did not load whole";
}

// The way on that the manual gives: the backup loaded and saved over the file, the backup
// removed; the file, refused while the backup stood, then loads as any other.
TEST(TornFile, LoadsOnceTheBackupIsSavedOverItAndRemoved) {
    ScratchDir scratch;
    const fs::path file = scratch.path / "list.txt";
    const fs::path backup = scratch.path / "list.txt.vornel-backup-abc123";
    writeFile(file, "torn|Не");
    writeFile(backup, kOld);
    const RunResult refused = runVornel("5\nlist.txt\n6\n", RunOptions{scratch.path});
    EXPECT_EQ(refused.out, M + kLoadPrompt + kReadFailed + "list.txt" + kTorn + kBackupKept +
                               fs::canonical(backup).string() + "\n" + M + B);
    EXPECT_EQ(refused.exitCode, 1);
    const RunResult r = runVornel("5\n" + backup.filename().string() + "\n4\nlist.txt\n6\n",
                                  RunOptions{scratch.path});
    EXPECT_EQ(r.exitCode, 0);
    fs::remove(backup);
    const RunResult again = runVornel("5\nlist.txt\n2\n6\n", RunOptions{scratch.path});
    EXPECT_EQ(again.out, M + kLoadPrompt + kLoaded + "list.txt\n" + M + kListHeading +
                             "1.old task[" + kDoneWord + "]\n" + M + B);
    EXPECT_EQ(again.exitCode, 0);
}

} // namespace
