// A save in place killed part way leaves the file torn, part new and part old, with the old
// list whole in its backup: a later load takes nothing from the torn file, names the backup and
// fails, and the backup loads whole. The file itself carries the mark while it is torn, so that
// a load through any other of its links is refused as well.
#include "backups.h"
#include "fault_tools.h"
#include "same_bytes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string kTorn = " — " + kTornFile;
const char* const kMark = "user.vornel.backup";

// Why files in `dir` take no user attributes, or empty where they do.
std::string whyNoUserAttributes(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    writeFile(probe, "");
    const int set = setxattr(probe.c_str(), "user.probe", "1", 1, 0);
    const std::string why =
        set == 0 ? "" : "no user attributes here: " + std::string(strerror(errno));
    fs::remove(probe);
    return why;
}

// The refusal of a load of `name` that a torn file gets, naming `backup`.
std::string refusal(const std::string& name, const fs::path& backup) {
    return M + kLoadPrompt + kReadFailed + name + kTorn + kBackupKept + backup.string() + "\n" + M +
           B;
}

// A list of 20000 done tasks in l.txt with two more links, one in a subfolder, that a save
// through the second link, killed before it cut the file, left torn: the new list, then the
// old tail. `extra` adds strace faults on that link.
struct TornThroughALink {
    ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path);
    std::string old;
    fs::path backup;
    RunResult killed;

    explicit TornThroughALink(const std::vector<std::string>& extra = {}) {
        for (int i = 0; i < 20000; ++i) {
            old += "x|" + kDoneWord + "\n";
        }
        writeFile(dir / "l.txt", old);
        fs::create_hard_link(dir / "l.txt", dir / "l2.txt");
        fs::create_directory(dir / "sub");
        fs::create_hard_link(dir / "l.txt", dir / "sub" / "l.txt");
        std::vector<std::string> faults = {"trace=ftruncate,fsetxattr",
                                           "inject=ftruncate:signal=KILL"};
        faults.insert(faults.end(), extra.begin(), extra.end());
        RunOptions options{dir};
        options.timeout = Millis{30000};
        killed = runVornel("1\nA\n1\nB\n4\nl2.txt\n6\n",
                           tracedOn(options, (dir / "l2.txt").string(), dir / "trace", faults));
        backup = backupOf(dir / "l2.txt");
    }
    RunResult load(const std::string& name) {
        return runVornel("5\n" + name + "\n6\n", RunOptions{dir});
    }
};

// Through any of its names, the torn file is refused and its backup named; the manual's way
// on (the backup loaded and saved over the file, then removed) makes it load again by each.
TEST(TornFile, IsRefusedThroughEveryLinkAndLoadsOnceMended) {
    NEEDS_STRACE();
    TornThroughALink torn;
    if (const std::string why = whyNoUserAttributes(torn.dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(torn.killed.exitCode, -1) << "not killed";
    ASSERT_FALSE(torn.backup.empty()) << "no backup beside the file";
    const std::string mix = readFile(torn.dir / "l.txt");
    ASSERT_TRUE(mix.rfind("A|", 0) == 0 && mix.size() > 1000) << "the file is not torn";
    for (const std::string name : {"l2.txt", "l.txt", "sub/l.txt"}) {
        const RunResult r = torn.load(name);
        EXPECT_SAME_BYTES(r.out, refusal(name, torn.backup)) << name;
        EXPECT_EQ(r.exitCode, 1) << name;
    }
    const RunResult over =
        runVornel("5\n" + torn.backup.string() + "\n4\nl.txt\n6\n", RunOptions{torn.dir});
    EXPECT_EQ(over.exitCode, 0) << over.out.substr(0, 400);
    fs::remove(torn.backup);
    for (const std::string name : {"l2.txt", "l.txt", "sub/l.txt"}) {
        const RunResult r = torn.load(name);
        EXPECT_SAME_BYTES(r.out, M + kLoadPrompt + kLoaded + name + "\n" + M + B) << name;
        EXPECT_EQ(r.exitCode, 0) << name;
    }
    EXPECT_TRUE(readFile(torn.dir / "l.txt") == torn.old) << "the old list is not back whole";
}

// A file marked torn whose backup was removed by hand is still refused: the removal mended
// nothing. Any list saved over it, in place (two links) or whole (one), takes the mark off.
TEST(TornFile, MarkOutlivesItsBackupUntilAListIsSavedOver) {
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path);
    if (const std::string why = whyNoUserAttributes(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path gone = dir / "list.txt.vornel-backup-gone00";
    for (const bool twoLinks : {true, false}) {
        const fs::path file = dir / "list.txt";
        writeFile(file, "torn|Не");
        ASSERT_EQ(setxattr(file.c_str(), kMark, gone.c_str(), gone.string().size(), 0), 0);
        if (twoLinks) {
            fs::create_hard_link(file, dir / "other.txt");
        }
        const RunResult refused = runVornel("5\nlist.txt\n6\n", RunOptions{dir});
        EXPECT_SAME_BYTES(refused.out, refusal("list.txt", gone)) << twoLinks;
        EXPECT_EQ(refused.exitCode, 1) << twoLinks;
        const RunResult saved = runVornel("1\nnew\n4\nlist.txt\n6\n", RunOptions{dir});
        EXPECT_EQ(saved.exitCode, 0) << twoLinks;
        const RunResult again = runVornel("5\nlist.txt\n6\n", RunOptions{dir});
        EXPECT_SAME_BYTES(again.out, M + kLoadPrompt + kLoaded + "list.txt\n" + M + B) << twoLinks;
        EXPECT_EQ(again.exitCode, 0) << twoLinks;
        fs::remove(dir / "other.txt");
    }
}

// Where the file system takes no user attribute (the set fails with EOPNOTSUPP), saves go on
// as before: a save goes through, and a torn file is refused through the name saved, by the
// backup beside it.
TEST(TornFile, WithoutUserAttributesTheSaveGoesOnAsBefore) {
    NEEDS_STRACE();
    TornThroughALink torn({"inject=fsetxattr:error=EOPNOTSUPP"});
    ASSERT_EQ(torn.killed.exitCode, -1) << "not killed";
    ASSERT_FALSE(torn.backup.empty()) << "no backup beside the file";
    EXPECT_EQ(listxattr((torn.dir / "l.txt").c_str(), nullptr, 0), 0) << "marked all the same";
    const RunResult r = torn.load("l2.txt");
    EXPECT_SAME_BYTES(r.out, refusal("l2.txt", torn.backup));
    EXPECT_EQ(r.exitCode, 1);
    RunOptions options{torn.dir};
    const RunResult saved =
        runVornel("1\nnew\n4\nl2.txt\n6\n",
                  tracedOn(options, (torn.dir / "l2.txt").string(), torn.dir / "trace2",
                           {"trace=fsetxattr", "inject=fsetxattr:error=EOPNOTSUPP"}));
    EXPECT_NE(saved.out.find(kSaved + "l2.txt\n"), std::string::npos) << saved.out;
    EXPECT_EQ(saved.exitCode, 0);
}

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
