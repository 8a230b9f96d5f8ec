// A file written in place keeps its old content in a backup beside it until the new content is
// on the disk: killed at any call from the backup's creation to its removal, the old list is
// whole in the file or in the backup, and the new one is whole once the file was flushed.
#include "backups.h"
#include "fault_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string& kOldList = kBigOldList;
const std::string& kAdding = kAddingBig;
const std::string& kNewList = kBigNewList;

std::string threeAdded() {
    std::string added;
    for (int n = 0; n < 3; ++n) {
        added += M + A;
    }
    return added;
}

class InPlaceBackup : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path) / "d";
    fs::path file = dir / "list.txt";
    fs::path log = scratch.path / "trace";
    std::string leftover; // a file at a backup's name that a test put there, never removed

    void SetUp() override {
        fs::create_directory(dir);
        writeFile(file, kOldList);
        changeMode(file, 0640);
        fs::create_hard_link(file, dir / "other.txt"); // a second link: written in place
    }
    // The backups that saves made, the leftover aside.
    std::vector<std::string> backupsMade() {
        std::vector<std::string> made = entriesStartingWith(dir, "list.txt.vornel-backup");
        made.erase(std::remove(made.begin(), made.end(), leftover), made.end());
        return made;
    }
    // A run that saves the list, traced by strace for the calls on the folder and the file
    // only, with `extra` strace options.
    RunResult save(const std::vector<std::string>& extra) {
        writeFile(file, kOldList);
        for (const std::string& name : backupsMade()) {
            fs::remove(dir / name);
        }
        RunOptions options{dir};
        options.timeout = Millis{30000};
        return runVornel(kAdding + "4\n" + file.string() + "\n6\n",
                         tracedOnFolderAndFile(options, log, dir, file, extra));
    }
    // Kills the save at each traced call from the backup's making to its removal; the old list
    // is whole in the file or in a backup the save made, the new one once the file was
    // flushed, and `check` holds after each.
    void killAtEveryCall(const std::function<void()>& check);
};

// The traced calls, each with its rank among those of its name, as strace's when= counts them.
std::vector<Call> tracedCalls(const std::string& log) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string name = callName(line);
        if (!name.empty() &&
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
            calls.push_back({name, ++seen[name], line});
        }
    }
    return calls;
}

void InPlaceBackup::killAtEveryCall(const std::function<void()>& check) {
    const RunResult clean = save({});
    ASSERT_EQ(clean.exitCode, 0);
    ASSERT_EQ(readFile(file), kNewList);
    const std::vector<Call> calls = tracedCalls(readFile(log));
    // The backup is made unnamed in the folder, then linked to its name.
    const auto made = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
        return c.line.find("O_TMPFILE") != std::string::npos;
    });
    const auto removed = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
        return c.name == "unlinkat" &&
               c.line.find("\"list.txt.vornel-backup-") != std::string::npos;
    });
    ASSERT_NE(made, calls.end()) << "no backup was made";
    ASSERT_NE(removed, calls.end()) << "the backup was not removed";
    // The file's own flush, after its cut to size: from then on the new list is on the disk.
    const std::string fd = [&] {
        const auto open = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
            return c.line.find("\"list.txt\", O_WRONLY") != std::string::npos;
        });
        return open == calls.end() ? "" : open->line.substr(open->line.rfind("= ") + 2);
    }();
    const auto cut = std::find_if(made, removed, [&](const Call& c) {
        return c.line.rfind("ftruncate(" + fd + ",", 0) == 0;
    });
    const auto flushed = std::find_if(
        cut, removed, [&](const Call& c) { return c.line.rfind("fsync(" + fd + ")", 0) == 0; });
    ASSERT_NE(flushed, removed) << "the file was not flushed before its backup was removed";

    for (auto call = made; call <= removed && !HasFailure(); ++call) {
        SCOPED_TRACE(call->line);
        const RunResult r =
            save({"inject=" + call->name + ":signal=KILL:when=" + std::to_string(call->nth)});
        EXPECT_EQ(r.exitCode, -1) << "not killed";
        const std::vector<Call> seen = tracedCalls(readFile(log));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().name, call->name) << "killed at another call";
        const std::optional<std::string> content = contentOf(file);
        const std::vector<std::string> backups = backupsMade();
        ASSERT_LE(backups.size(), 1U);
        const fs::path backup = backups.empty() ? fs::path() : dir / backups.front();
        const std::optional<std::string> kept = backup.empty() ? std::nullopt : contentOf(backup);
        EXPECT_TRUE(content == kOldList || content == kNewList || kept == kOldList)
            << "neither list whole: the file has " << (content ? content->size() : 0)
            << " bytes, the backup " << (kept ? kept->size() : 0);
        if (call > flushed) {
            EXPECT_EQ(content, kNewList);
        }
        if (kept) {
            // Never open to more users than the file: only its owner's while it is written.
            EXPECT_EQ(fs::status(backup).permissions() & ~fs::perms(0640), fs::perms::none);
        }
        check();
    }
}

TEST_F(InPlaceBackup, KeepsTheOldListWholeWhereverTheSaveIsKilled) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    killAtEveryCall([] {});
}

// A backup that an earlier save left (killed, or cut short by a power loss), or a file another
// user put at a backup's name in a shared folder, neither keeps the save from making a backup
// of its own nor stands in for it: the save makes a fresh one, leaves the other as it was and
// names it.
TEST_F(InPlaceBackup, LeavesAnotherFileAtABackupsNameAloneAndNamesIt) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    struct Row {
        const char* name;
        std::string file;
        std::string content;
        bool anotherUsers; // in a sticky folder that all may write
    };
    const std::vector<Row> rows = {
        {"an earlier save's backup", "list.txt.vornel-backup", savedAs(2, 30), false},
        {"another user's empty file", "list.txt.vornel-backup-planted", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.anotherUsers && geteuid() != 0) {
            std::cout << "skipped: " << row.name << " needs root to make\n";
            continue;
        }
        leftover = row.file;
        const fs::path path = dir / row.file;
        writeFile(path, row.content);
        if (row.anotherUsers) {
            ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        }
        const ino_t inode = inodeOf(path);
        auto untouched = [&] {
            EXPECT_EQ(inodeOf(path), inode);
            EXPECT_SAME_BYTES(readFile(path), row.content);
        };
        const RunResult r = save({});
        EXPECT_SAME_BYTES(r.out, threeAdded() + M + kSaved + file.string() + "\n" + kLeftoverNamed +
                                     path.string() + "\n" + M + B);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(backupsMade(), std::vector<std::string>{});
        untouched();
        killAtEveryCall(untouched);
        fs::remove(path);
        chmod(dir.c_str(), 0755);
    }
}

// A write that fails part way leaves the backup, and the save says where it is.
TEST_F(InPlaceBackup, AFailedWriteSaysWhereTheBackupIs) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    RunOptions options{dir};
    options.timeout = Millis{30000};
    // The second write to the file, after a chunk of the new list went in.
    options.wrapper = strace(log.string(), "inject=write:error=ENOSPC:when=2");
    options.wrapper.insert(options.wrapper.end(), {"-P", file.string()});
    const RunResult r = runVornel(kAdding + "4\nlist.txt\n6\n", options);
    const fs::path backup = backupOf(file);
    ASSERT_FALSE(backup.empty()) << "no backup kept";
    EXPECT_SAME_BYTES(r.out, threeAdded() + M + kWriteFailed + "list.txt" + kNoSpace + kBackupKept +
                                 backup.string() + "\n" + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(backup), kOldList);
    EXPECT_NE(readFile(file), kOldList);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0640));
    EXPECT_EQ(entriesOf(dir),
              (std::vector<std::string>{"list.txt", backup.filename().string(), "other.txt"}));
}

// A backup that cannot be removed once the list is saved, or a folder whose flush after the
// removal fails, is named, with the cause; the save itself is made.
TEST_F(InPlaceBackup, ACleanupThatFailsIsNamed) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    ASSERT_EQ(save({}).exitCode, 0);
    const std::vector<Call> calls = tracedCalls(readFile(log));
    const auto removal = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
        return c.name == "unlinkat" &&
               c.line.find("\"list.txt.vornel-backup-") != std::string::npos;
    });
    ASSERT_NE(removal, calls.end());
    const auto flush =
        std::find_if(removal, calls.end(), [](const Call& c) { return c.name == "fsync"; });
    ASSERT_NE(flush, calls.end());
    struct Row {
        const char* name;
        const Call& call;
        std::string fault;
        bool backupStays;
    };
    const std::vector<Row> rows = {
        {"removal", *removal, "error=EPERM", true},
        {"folder flush", *flush, "error=EIO", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = save({injectAt(row.call, row.fault)});
        const std::vector<std::string> backups = backupsMade();
        ASSERT_EQ(backups.size(), row.backupStays ? 1U : 0U);
        const std::string note =
            row.backupStays ? kNotRemoved + (dir / backups.front()).string() + " — " + kNoPermission
                            : kFolderNotFlushed + dir.string() + "/" + kIoError;
        EXPECT_SAME_BYTES(r.out, threeAdded() + M + kSaved + file.string() + "\n" + note + M + B);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_SAME_BYTES(readFile(file), kNewList);
        if (row.backupStays) {
            EXPECT_SAME_BYTES(readFile(dir / backups.front()), kOldList);
        }
    }
}

// A name that leaves no room for the backup's suffix gets a backup with a short name of its
// own, which a failed write names.
TEST(InPlaceBackupOfALongName, HasAShortName) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path);
    const std::string name(254, 'n');
    writeFile(dir / name, kOldList);
    fs::create_hard_link(dir / name, dir / "other.txt");
    RunOptions options{dir};
    options.timeout = Millis{30000};
    options.wrapper = strace((dir / "trace").string(), "inject=write:error=ENOSPC:when=2");
    options.wrapper.insert(options.wrapper.end(), {"-P", (dir / name).string()});
    const RunResult r = runVornel(kAdding + "4\n" + name + "\n6\n", options);
    const std::vector<std::string> backups = entriesStartingWith(dir, ".vornel-backup-");
    ASSERT_EQ(backups.size(), 1U);
    const fs::path backup = dir / backups.front();
    EXPECT_SAME_BYTES(r.out, threeAdded() + M + kWriteFailed + name + kNoSpace + kBackupKept +
                                 backup.string() + "\n" + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(backup), kOldList);
    fs::remove(backup);
    const RunResult again = runVornel(kAdding + "4\n" + name + "\n6\n", RunOptions{dir});
    EXPECT_EQ(again.out, threeAdded() + M + kSaved + name + "\n" + M + B);
    EXPECT_SAME_BYTES(readFile(dir / name), kNewList);
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{name, "other.txt", "trace"}));
}

// Without room for a new file beside it, the file is written in place as before, and the
// folder is left as it was.
TEST_F(InPlaceBackup, IsSkippedWhereTheFolderTakesNoNewFile) {
    changeMode(dir, 0555);
    RunOptions options{dir};
    if (geteuid() == 0) {
        options.user = 65534; // root may write any folder
        changeOwner(file, 65534, 65534);
        changeMode(scratch.path, 0755);
    }
    const RunResult r = runVornel(kAdding + "4\nlist.txt\n6\n", options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(readFile(file), kNewList);
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"list.txt", "other.txt"}));
}

} // namespace
