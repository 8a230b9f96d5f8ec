// A file written in place keeps its old content in a backup beside it until the new content is
// on the disk: killed at any call from the backup's creation to its removal, the old list is
// whole in the file or in the backup, and the new one is whole once the file was flushed.
#include "backups.h"
#include "fault_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string M = kMenu;
const std::string A = kAddPrompt;
const std::string B = kBye;

// More than one chunk of the save's buffer, so that the file is written in several calls.
const std::string kOldList = savedAs(4, 400'000);
const std::string kAdding = adding(3, 500'000);
const std::string kNewList = savedAs(3, 500'000);

class InPlaceBackup : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path) / "d";
    fs::path file = dir / "list.txt";
    fs::path log = scratch.path / "trace";

    void SetUp() override {
        fs::create_directory(dir);
        writeFile(file, kOldList);
        chmod(file.c_str(), 0640);
        fs::create_hard_link(file, dir / "other.txt"); // a second link: written in place
    }
    // A run that saves the list, traced by strace for the calls on the folder and the file
    // only, with `extra` strace options.
    RunResult save(const std::vector<std::string>& extra) {
        writeFile(file, kOldList);
        for (const std::string& name : entriesStartingWith(dir, "list.txt.vornel-backup")) {
            fs::remove(dir / name);
        }
        RunOptions options{dir};
        options.timeout = Millis{30000};
        options.wrapper = strace(log.string(), "trace=all");
        for (const fs::path& path : {dir, file}) {
            options.wrapper.insert(options.wrapper.end(), {"-P", path.string()});
        }
        for (const std::string& option : extra) {
            options.wrapper.insert(options.wrapper.end(), {"-e", option});
        }
        return runVornel(kAdding + "4\n" + file.string() + "\n6\n", options);
    }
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

TEST_F(InPlaceBackup, KeepsTheOldListWholeWhereverTheSaveIsKilled) {
    if (!straceWorks()) {
        GTEST_SKIP() << "needs strace, allowed to trace";
    }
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
    // The file's own flush: from then on the new list is on the disk.
    const std::string fd = [&] {
        const auto open = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
            return c.line.find("\"list.txt\", O_WRONLY") != std::string::npos;
        });
        return open == calls.end() ? "" : open->line.substr(open->line.rfind("= ") + 2);
    }();
    const auto flushed = std::find_if(
        made, removed, [&](const Call& c) { return c.line.rfind("fsync(" + fd + ")", 0) == 0; });
    ASSERT_NE(flushed, removed) << "the file was not flushed before its backup was removed";

    for (auto call = made; call <= removed; ++call) {
        SCOPED_TRACE(call->line);
        const RunResult r =
            save({"inject=" + call->name + ":signal=KILL:when=" + std::to_string(call->nth)});
        EXPECT_EQ(r.exitCode, -1) << "not killed";
        const std::vector<Call> seen = tracedCalls(readFile(log));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().name, call->name) << "killed at another call";
        const std::optional<std::string> content = contentOf(file);
        const fs::path backup = backupOf(file);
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
    }
}

// A write that fails part way leaves the backup, and the save says where it is.
TEST_F(InPlaceBackup, AFailedWriteSaysWhereTheBackupIs) {
    if (!straceWorks()) {
        GTEST_SKIP() << "needs strace, allowed to trace";
    }
    RunOptions options{dir};
    options.timeout = Millis{30000};
    // The second write to the file, after a chunk of the new list went in.
    options.wrapper = strace(log.string(), "inject=write:error=ENOSPC:when=2");
    options.wrapper.insert(options.wrapper.end(), {"-P", file.string()});
    const RunResult r = runVornel(kAdding + "4\nlist.txt\n6\n", options);
    const fs::path backup = backupOf(file);
    ASSERT_FALSE(backup.empty()) << "no backup kept";
    std::string added;
    for (int n = 0; n < 3; ++n) {
        added += M + A;
    }
    EXPECT_EQ(r.out, added + M + kWriteFailed + "list.txt" + kNoSpace + kBackupKept +
                         backup.string() + "\n" + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(backup), kOldList);
    EXPECT_NE(readFile(file), kOldList);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0640));
    EXPECT_EQ(entriesOf(dir),
              (std::vector<std::string>{"list.txt", backup.filename().string(), "other.txt"}));
}

// Without room for a new file beside it, the file is written in place as before, and the
// folder is left as it was.
TEST_F(InPlaceBackup, IsSkippedWhereTheFolderTakesNoNewFile) {
    chmod(dir.c_str(), 0555);
    RunOptions options{dir};
    if (geteuid() == 0) {
        options.user = 65534; // root may write any folder
        chown(file.c_str(), 65534, 65534);
        chmod(scratch.path.c_str(), 0755);
    }
    const RunResult r = runVornel(kAdding + "4\nlist.txt\n6\n", options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(file), kNewList);
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"list.txt", "other.txt"}));
}

} // namespace
