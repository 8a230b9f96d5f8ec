// Saves under injected faults: every system call of a save failed or killed in turn, the order
// in which the file and its folder reach the disk, a failed flush, a write that takes nothing.
// Whatever fails, a saved file is either its complete old content or its complete new one, and
// nothing else is left beside it.
#include "backups.h"
#include "fault_tools.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

struct FaultCase {
    const char* name;
    bool fileExists;
    bool kill;  // SIGKILL at the call instead of a failure
    bool named; // the file system refuses unnamed files: the temporary file is named at once
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryCallOfASave : public testing::TestWithParam<FaultCase> {
  protected:
    ScratchDir scratch{inMemory()};
    fs::path dir = scratch.path / "d";
    fs::path log = scratch.path / "trace";
    std::string noUnnamedFiles; // the injection that refuses O_TMPFILE, when the case asks

    // A run traced with strace's `-e` options `extra`.
    RunResult run(const std::vector<std::string>& extra) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (GetParam().fileExists) {
            writeFile(dir / "t.txt", kOld);
        }
        return runVornel(kSaveInput, traced(RunOptions{dir}, log, extra));
    }

    // The strace options that put `fault` at `call`, the unnamed file refused as the case asks;
    // nothing when the two cannot be injected together.
    std::optional<std::vector<std::string>> faultAt(const Call& call, const std::string& fault,
                                                    int unnamed) {
        const std::string at = ":when=" + std::to_string(call.nth);
        if (unnamed == 0) {
            return std::vector<std::string>{"inject=" + call.name + ":" + fault + at};
        }
        const std::string refuse = "inject=openat:error=EOPNOTSUPP:when=";
        if (call.name != "openat") {
            return std::vector<std::string>{refuse + std::to_string(unnamed),
                                            "inject=" + call.name + ":" + fault + at};
        }
        // One injection a call: both openat calls then fail alike, through a step.
        if (GetParam().kill || call.nth == unnamed) {
            return std::nullopt;
        }
        const int first = std::min(call.nth, unnamed);
        const int last = std::max(call.nth, unnamed);
        return std::vector<std::string>{refuse + std::to_string(first) + ".." +
                                        std::to_string(last) + "+" + std::to_string(last - first)};
    }
};

TEST_P(EveryCallOfASave, LeavesTheOldFileOrTheNewOneWhole) {
    NEEDS_STRACE();
    const FaultCase& c = GetParam();
    ASSERT_EQ(run({"trace=all"}).exitCode, 0);
    std::vector<Call> calls = callsOfTheSave(readFile(log), "t.txt");
    int unnamed = 0;
    if (c.named) {
        const auto tmpfile = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
            return call.line.find("O_TMPFILE") != std::string::npos;
        });
        ASSERT_NE(tmpfile, calls.end());
        unnamed = tmpfile->nth;
        ASSERT_EQ(
            run({"inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed), "trace=all"})
                .exitCode,
            0);
        calls = callsOfTheSave(readFile(log), "t.txt");
    }
    const auto naming = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
        return call.line.find("\".vornel-") != std::string::npos;
    });
    ASSERT_NE(naming, calls.end()) << "the save made no temporary file";
    const std::ptrdiff_t link = naming - calls.begin();
    const std::ptrdiff_t rename = indexOf(calls, "rename");
    ASSERT_GT(rename, link);
    const std::optional<std::string> old =
        c.fileExists ? std::optional<std::string>(kOld) : std::nullopt;

    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(calls.size()); ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE(call.name + " #" + std::to_string(call.nth));
        const std::optional<std::vector<std::string>> extra =
            faultAt(call, c.kill ? "signal=KILL" : "error=EIO", unnamed);
        if (!extra) {
            continue;
        }
        const RunResult r = run(*extra);
        const std::optional<std::string> content = contentOf(dir / "t.txt");
        std::vector<std::string> others = entriesOf(dir);
        others.erase(std::remove(others.begin(), others.end(), "t.txt"), others.end());
        EXPECT_TRUE(content == old || content == kNew);
        if (c.kill) {
            EXPECT_EQ(r.exitCode, -1);
            // Only a kill between naming the temporary file and the rename can leave it.
            const bool named = i > link && i <= rename;
            EXPECT_TRUE(others.empty() ||
                        (named && others.size() == 1 && others[0].rfind(".vornel-", 0) == 0))
                << others.size() << " other files";
            continue;
        }
        EXPECT_TRUE(others.empty()) << others.size() << " other files";
        const bool confirmed = r.out.find(kSaved + "t.txt\n") != std::string::npos;
        EXPECT_EQ(r.exitCode, confirmed ? 0 : 1);
        const bool failed = r.out.find(kWriteFailed + "t.txt — ") != std::string::npos ||
                            r.out.find(kSaveOpenFailed) != std::string::npos;
        EXPECT_NE(confirmed, failed) << r.out;
        if (confirmed) {
            EXPECT_EQ(content, kNew);
        } else if (i <= rename) {
            EXPECT_EQ(content, old); // once renamed, the new content cannot be taken back
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryCallOfASave,
                         testing::Values(FaultCase{"ExistingFileFails", true, false, false},
                                         FaultCase{"ExistingFileKilled", true, true, false},
                                         FaultCase{"NewFileFails", false, false, false},
                                         FaultCase{"NewFileKilled", false, true, false},
                                         FaultCase{"NamedExistingFileFails", true, false, true},
                                         FaultCase{"NamedExistingFileKilled", true, true, true},
                                         FaultCase{"NamedNewFileFails", false, false, true},
                                         FaultCase{"NamedNewFileKilled", false, true, true}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return info.param.name;
                         });

// The file's data, then its new name, must be on the disk before the user is told it is saved.
TEST(SaveOrder, FileThenFolderReachTheDiskBeforeTheConfirmation) {
    NEEDS_STRACE();
    ScratchDir scratch{inMemory()};
    writeFile(scratch.path / "t.txt", kOld);
    const fs::path log = scratch.path / "trace";
    RunOptions options{scratch.path};
    options.wrapper = strace(log.string(), "trace=openat,fsync,linkat,renameat,renameat2,write");
    ASSERT_EQ(runVornel(kSaveInput, options).exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    auto find = [&](const std::string& text, std::size_t from) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return lines.size();
    };
    auto fdOf = [&](std::size_t at) { return lines[at].substr(lines[at].rfind("= ") + 2); };
    const std::size_t folder = find("O_DIRECTORY", 0);
    const std::size_t temp = find("O_TMPFILE", folder);
    ASSERT_LT(temp, lines.size());
    const std::size_t fileSync = find("fsync(" + fdOf(temp) + ")", temp);
    const std::size_t rename = find("renameat", fileSync);
    const std::size_t folderSync = find("fsync(" + fdOf(folder) + ")", rename);
    // strace shows the first 32 bytes of what is written.
    const std::size_t confirmation =
        find("write(1, \"" + asStraceShows(kSaved.substr(0, 16)), folderSync);
    EXPECT_LT(fileSync, rename);
    EXPECT_LT(rename, folderSync);
    EXPECT_LT(folderSync, confirmation);
    EXPECT_LT(confirmation, lines.size());
}

// Written in place, a file with two links must still report a flush that failed.
TEST(SaveInPlace, FailedFlushIsReported) {
    NEEDS_STRACE();
    ScratchDir scratch;
    writeFile(scratch.path / "a.txt", kOld);
    fs::create_hard_link(scratch.path / "a.txt", scratch.path / "b.txt");
    const fs::path log = scratch.path / "trace";
    const std::string input = "1\nnew task\n4\nb.txt\n6\n";
    const RunOptions options{scratch.path};
    ASSERT_EQ(runVornel(input, tracedOn(options, "b.txt", log, {"trace=all"})).exitCode, 0);
    const std::vector<Call> calls = callsIn(readFile(log));
    // The flush of the content, which follows its cut to size.
    const std::ptrdiff_t cut = indexOf(calls, "ftruncate");
    ASSERT_GE(cut, 0);
    const std::vector<Call> after(calls.begin() + cut, calls.end());
    const std::ptrdiff_t flush = cut + indexOf(after, "fsync");
    ASSERT_GE(flush, cut);
    writeFile(scratch.path / "a.txt", kOld);
    const RunResult r =
        runVornel(input, tracedOn(options, "b.txt", log, {injectAt(calls[flush], "error=EIO")}));
    const fs::path backup = backupOf(fs::canonical(scratch.path) / "b.txt");
    ASSERT_FALSE(backup.empty());
    EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "b.txt" + kIoError + kBackupKept +
                                 backup.string() + "\n" + M + B);
    EXPECT_SAME_BYTES(readFile(backup), kOld);
}

// A write that takes nothing, or asks to be tried again on a file opened to wait, fails the
// save at once: trying again could go on for ever.
TEST(SaveWrites, AWriteThatTakesNothingFailsTheSave) {
    NEEDS_STRACE();
    struct Fault {
        const char* injected;
        std::string reason;
    };
    const std::vector<Fault> faults = {{"retval=0", kIoError}, {"error=EAGAIN", " — " + kTryAgain}};
    ScratchDir scratch;
    const fs::path log = scratch.path / "trace";
    const RunOptions options{scratch.path};
    ASSERT_EQ(runVornel(kSaveInput, traced(options, log, {"trace=all"})).exitCode, 0);
    const std::vector<Call> calls = callsOfTheSave(readFile(log), "t.txt");
    const std::ptrdiff_t write = indexOf(calls, "write");
    ASSERT_GE(write, 0);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.injected);
        writeFile(scratch.path / "t.txt", kOld);
        const std::string injected = "inject=write:" + std::string(fault.injected) +
                                     ":when=" + std::to_string(calls[write].nth);
        const RunResult r = runVornel(kSaveInput, traced(options, log, {injected}));
        EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "t.txt" + fault.reason + M + B);
        EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kOld);
    }
}

} // namespace
