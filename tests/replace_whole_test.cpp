// Files replaced whole: the temporary file is no more open than the file it replaces and goes
// away whatever ends the save, the replacement keeps the old file's flags and ACLs, the entry
// is checked before the rename, termination signals wait for it, and a save falls back to
// writing in place only where it must.
#include "fault_tools.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// The name is given to another file after the save opened the old one: the save is refused,
// rather than written into the file that left the name and confirmed there.
TEST(EntryChanged, BeforeTheRenameRefusesTheSave) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path file = scratch.path / "t.txt";
    const fs::path log = scratch.path / "trace";
    const std::string theirs = "theirs|" + kDoneWord + "\n";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    RunOptions options{scratch.path};
    options.timeout = Millis{30000};
    writeFile(file, kOld);
    const std::vector<Call> calls = callsOf(input, options, log, "t.txt");
    const auto flush = std::find_if(calls.begin(), calls.end(),
                                    [](const Call& call) { return call.name == "fsync"; });
    ASSERT_NE(flush, calls.end());

    writeFile(file, kOld);
    fs::remove(log);
    bool swapped = false;
    std::thread other([&] {
        swapped = logShows(log, "(DELAYED)", Millis{10000});
        if (swapped) {
            fs::rename(file, scratch.path / "moved.txt");
            writeFile(file, theirs);
        }
    });
    const RunResult r =
        runVornel(input, traced(options, log, {injectAt(*flush, "delay_exit=1000000")}));
    other.join();
    ASSERT_TRUE(swapped) << "the name was not given away while the save waited";
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed + kChangedMeanwhile + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(file), theirs);
    EXPECT_SAME_BYTES(readFile(scratch.path / "moved.txt"), kOld);
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"moved.txt", "t.txt", "trace"}));
}
// ---- the temporary file ----

struct ModeCase {
    const char* name;
    bool existing;
    bool named;          // the file system refuses unnamed files
    const char* created; // the mode the creating call asks for
    fs::perms after;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class TemporaryFile : public testing::TestWithParam<ModeCase> {};

// Another user who opens the temporary file before it is complete must not get to read it.
TEST_P(TemporaryFile, IsNoMoreOpenThanTheFileItReplaces) {
    NEEDS_STRACE();
    const ModeCase& c = GetParam();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    if (c.existing) {
        writeFile(dir / "t.txt", kOld);
        changeMode(dir / "t.txt", 0600);
    }
    RunOptions options{dir};
    options.umask = 022;
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    std::vector<Call> calls = callsOf(input, options, log, "t.txt");
    if (c.named) {
        const auto unnamed = firstWith(calls, "O_TMPFILE");
        ASSERT_NE(unnamed, calls.end());
        if (c.existing) {
            writeFile(dir / "t.txt", kOld);
        } else {
            fs::remove(dir / "t.txt");
        }
        calls = callsOf(input, options, log, "t.txt", {injectAt(*unnamed, "error=EOPNOTSUPP")});
    }
    const std::string mark = c.named ? "\".vornel-" : "O_TMPFILE";
    const auto creating = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.name == "openat" && call.line.find(mark) != std::string::npos &&
               call.line.find("= -1") == std::string::npos;
    });
    ASSERT_NE(creating, calls.end());
    EXPECT_NE(creating->line.find(std::string(", ") + c.created + ") = "), std::string::npos)
        << creating->line;
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(fs::status(dir / "t.txt").permissions(), c.after);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TemporaryFile,
    testing::Values(ModeCase{"ReplacingAPrivateFile", true, false, "0600", fs::perms(0600)},
                    ModeCase{"ReplacingAPrivateFileNamedAtOnce", true, true, "0600",
                             fs::perms(0600)},
                    // A new file gets what the system gives any new file.
                    ModeCase{"NewFile", false, false, "0666", fs::perms(0644)},
                    ModeCase{"NewFileNamedAtOnce", false, true, "0666", fs::perms(0644)}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });
// ---- folders and names ----

// A folder one may write but not list: the file is still replaced whole, a new one is made
// whole, and each rename reaches the disk through the file system before the confirmation.
TEST(WriteOnlyFolder, IsStillReplacedWhole) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user, whom modes bind";
    }
    ScratchDir scratch;
    changeMode(scratch.path, 0755);
    const fs::path dir = scratch.path / "w";
    const fs::path logs = scratch.path / "logs";
    fs::create_directory(dir);
    fs::create_directory(logs);
    changeMode(logs, 0777);
    writeFile(dir / "t.txt", kOld);
    changeMode(dir / "t.txt", 0640);
    changeOwner(dir / "t.txt", kOther, kOther);
    changeOwner(dir, kOther, kOther);
    const ino_t before = inodeOf(dir / "t.txt");
    changeMode(dir, 0300);
    RunOptions options{dir};
    options.user = kOther;
    const bool tracing = straceWorks();
    if (tracing) {
        options.wrapper =
            strace((logs / "trace").string(), "trace=renameat,renameat2,fsync,syncfs,write");
    }
    const RunResult r = runVornel(kAddNewTask + "4\nt.txt\n4\nnew.txt\n6\n", options);
    changeMode(dir, 0700);
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaved + "t.txt\n" + M + kSaved + "new.txt\n" + M + B);
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_SAME_BYTES(readFile(dir / "new.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "written in place";
    EXPECT_EQ(fs::status(dir / "t.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"new.txt", "t.txt"}));
    if (!tracing) {
        return;
    }
    // After each rename, the next of a flush of the file system and a screen write is the flush.
    std::istringstream lines(readFile(logs / "trace"));
    int renames = 0;
    bool renamed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rename", 0) == 0) {
            renamed = true;
            ++renames;
        } else if (renamed && (line.rfind("syncfs(", 0) == 0 || isScreenWrite(line))) {
            EXPECT_EQ(line.rfind("syncfs(", 0), 0u) << "confirmed before the flush: " << line;
            renamed = false;
        }
    }
    EXPECT_EQ(renames, 2);
}
// ---- inode flags ----

struct FlagCase {
    const char* name;
    int flag;
    bool onFolder; // set on the folder after the file was made: the file lacks it
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

int flagsOf(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int flags = -1;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        flags = -1;
    }
    close(fd);
    return flags;
}

bool setFlags(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return set;
}

class InodeFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(InodeFlags, AreThoseOfTheReplacedFile) {
    const FlagCase& c = GetParam();
    ScratchDir scratch; // on the disk: memory file systems keep few flags
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    const fs::path flagged = c.onFolder ? dir : dir / "t.txt";
    const int flags = flagsOf(flagged);
    if (flags < 0 || !setFlags(flagged, flags | c.flag) || (flagsOf(flagged) & c.flag) == 0) {
        GTEST_SKIP() << "the file system here keeps no such flag";
    }
    const ino_t before = inodeOf(dir / "t.txt");
    expectDialogue({"flags", kAddNewTask + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{dir});
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "written in place";
    EXPECT_EQ((flagsOf(dir / "t.txt") & c.flag) != 0, !c.onFolder);
    if (c.onFolder) {
        setFlags(dir, flags);
    }
}

INSTANTIATE_TEST_SUITE_P(Kept, InodeFlags,
                         testing::Values(FlagCase{"NoDump", FS_NODUMP_FL, false},
                                         FlagCase{"NoAccessTime", FS_NOATIME_FL, false},
                                         FlagCase{"Synchronous", FS_SYNC_FL, false},
                                         FlagCase{"FolderFlagNotTaken", FS_NOATIME_FL, true}),
                         [](const testing::TestParamInfo<FlagCase>& info) {
                             return info.param.name;
                         });

// ---- termination signals ----

struct SignalCase {
    const char* name;
    bool existing;
    bool named; // the file system refuses unnamed files: the temporary file is named at once
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminationSignal : public testing::TestWithParam<SignalCase> {
  protected:
    ScratchDir scratch{inMemory()};
    fs::path dir = scratch.path / "d";
    fs::path log = scratch.path / "trace";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";

    void prepare() {
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (GetParam().existing) {
            writeFile(dir / "t.txt", kOld);
        }
    }
};

// A signal that comes while the temporary file has a name waits until the rename: the save is
// made, and nothing is left beside it.
TEST_P(TerminationSignal, WaitsForTheRename) {
    NEEDS_STRACE();
    const SignalCase& c = GetParam();
    prepare();
    std::vector<Call> calls = callsOf(input, RunOptions{dir}, log, "t.txt");
    std::vector<std::string> refuse;
    if (c.named) {
        const auto unnamed = firstWith(calls, "O_TMPFILE");
        ASSERT_NE(unnamed, calls.end());
        refuse.push_back(injectAt(*unnamed, "error=EOPNOTSUPP"));
        prepare();
        calls = callsOf(input, RunOptions{dir}, log, "t.txt", refuse);
    }
    const auto naming = firstWith(calls, "\".vornel-");
    ASSERT_NE(naming, calls.end());
    const std::ptrdiff_t first = naming - calls.begin();
    const std::ptrdiff_t rename = indexOf(calls, "rename");
    ASSERT_GT(rename, first);
    bool firstTried = true;
    for (std::ptrdiff_t i = first; i <= rename; ++i) {
        // strace injects one fault a call: the call that refuses an unnamed file is an openat,
        // as is the one that names the file.
        if (c.named && calls[i].name == "openat") {
            continue;
        }
        const std::vector<std::string> signals =
            firstTried ? std::vector<std::string>{"TERM", "INT", "HUP"}
                       : std::vector<std::string>{"TERM"};
        firstTried = false;
        for (const std::string& signal : signals) {
            SCOPED_TRACE(calls[i].line + " SIG" + signal);
            prepare();
            std::vector<std::string> faults = refuse;
            faults.push_back(injectAt(calls[i], "signal=" + signal));
            const RunResult r = runVornel(input, traced(RunOptions{dir}, log, faults));
            EXPECT_EQ(r.exitCode, -1) << "not ended by the signal";
            EXPECT_EQ(contentOf(dir / "t.txt"), kNew);
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, TerminationSignal,
                         testing::Values(SignalCase{"ExistingFile", true, false},
                                         SignalCase{"ExistingFileNamedAtOnce", true, true},
                                         SignalCase{"NewFile", false, false},
                                         SignalCase{"NewFileNamedAtOnce", false, true}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

// Where unnamed files are refused, the temporary file has a name while it is written; a save
// that runs out of memory would take it away with it. A long name goes out in pieces, so a
// limit that let it be added lets it be saved, with nothing left beside the file.
TEST(FailedSaves, RunningOutOfMemoryLeavesNoNamedTemporaryFile) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    NEEDS_STRACE();
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    ScratchDir scratch{inMemory()};
    const fs::path dir = scratch.path / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    RunOptions options{dir};
    options.timeout = Millis{60000};
    writeFile(dir / "t.txt", kOld);
    const std::vector<Call> calls = callsOf(kAddNewTask + "4\nt.txt\n6\n", options, log, "t.txt");
    const auto unnamed = firstWith(calls, "O_TMPFILE");
    ASSERT_NE(unnamed, calls.end());
    options = traced(options, log, {injectAt(*unnamed, "error=EOPNOTSUPP")});
    const std::string failed = kWriteFailed + "t.txt — " + kOutOfMemoryReason + "\n";
    bool saved = false;
    for (long long extra = 100 << 20; extra <= 140 << 20; extra += 4 << 20) {
        writeFile(dir / "t.txt", kOld);
        options.addressSpace = startup + extra;
        const RunResult r = runWithLongName(options, "1\n", 33 << 20, "\n4\nt.txt\n6\n");
        ASSERT_FALSE(r.timedOut);
        const bool added = r.out.rfind(M + A + M, 0) == 0;
        const bool ranOut = added && r.out.find(failed) != std::string::npos;
        if (ranOut) {
            EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kOld);
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
        EXPECT_FALSE(ranOut) << "a name that could be added could not be saved";
        if (added && !ranOut) {
            saved = true;
            EXPECT_SAME_BYTES(readFile(dir / "t.txt"),
                              std::string(33 << 20, 'x') + "|" + kNotDoneWord + "\n");
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
    }
    EXPECT_TRUE(saved) << "no limit let the name be added";
}
// A named temporary file that a failed save cannot remove is named, with the cause, beside the
// failure; the old list stays whole at its name.
TEST(FailedSaves, ATemporaryFileThatCannotBeRemovedIsNamed) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path) / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    const RunOptions options{dir};
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    const std::vector<Call> calls = callsOf(input, options, log, "t.txt");
    const auto unnamed = firstWith(calls, "O_TMPFILE");
    ASSERT_NE(unnamed, calls.end());
    writeFile(dir / "t.txt", kOld);
    const RunResult r =
        runVornel(input, traced(options, log,
                                {injectAt(*unnamed, "error=EOPNOTSUPP"),
                                 "inject=renameat:error=EIO", "inject=unlinkat:error=EIO"}));
    std::vector<std::string> entries = entriesOf(dir);
    ASSERT_EQ(entries.size(), 2U);
    const fs::path temp = dir / entries.front();
    EXPECT_EQ(temp.filename().string().rfind(".vornel-", 0), 0U);
    EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "t.txt" + kIoError + kNotRemoved +
                                 temp.string() + kIoError + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kOld);
    EXPECT_SAME_BYTES(readFile(temp), kNew);
}

// ---- where a replacement cannot be made ----

struct RenameCase {
    const char* name;
    bool existing;
    const char* error;  // what the rename returns
    bool inPlace;       // the save is then made in place; else it fails, the old file whole
    std::string reason; // of the failure
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRename : public testing::TestWithParam<RenameCase> {};

TEST_P(RefusedRename, FallsBackToInPlaceOnlyWhereItMust) {
    NEEDS_STRACE();
    const RenameCase& c = GetParam();
    ScratchDir scratch{inMemory()};
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    if (c.existing) {
        writeFile(dir / "t.txt", kOld);
    }
    const ino_t before = inodeOf(dir / "t.txt");
    const std::string rename = c.existing ? "renameat" : "renameat2";
    const RunResult r = runVornel(kAddNewTask + "4\nt.txt\n6\n",
                                  traced(RunOptions{dir}, scratch.path / "trace",
                                         {"inject=" + rename + ":error=" + c.error}));
    EXPECT_EQ(r.exitCode, c.inPlace ? 0 : 1);
    const std::vector<std::string> left =
        c.existing || c.inPlace ? std::vector<std::string>{"t.txt"} : std::vector<std::string>{};
    EXPECT_EQ(entriesOf(dir), left);
    if (!c.inPlace) {
        EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "t.txt — " + c.reason + "\n" + M + B);
        EXPECT_EQ(contentOf(dir / "t.txt"), c.existing ? std::optional(kOld) : std::nullopt);
        return;
    }
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaved + "t.txt\n" + M + B);
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    if (c.existing) {
        EXPECT_EQ(inodeOf(dir / "t.txt"), before) << "not written in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RefusedRename,
    // A mount on a file is known before the save begins, and so is what keeps a file from
    // being replaced faithfully: a refused rename of an old file is a failure, which leaves
    // the old list whole, where writing in place could leave part of each.
    testing::Values(RenameCase{"MountOnTheFile", true, "EBUSY", false, kBusyReason},
                    RenameCase{"OtherFileSystem", true, "EXDEV", false, kOtherFileSystemReason},
                    RenameCase{"FolderForbidsIt", true, "EPERM", false, kNoPermissionReason},
                    RenameCase{"Denied", true, "EACCES", false, kNoPermissionReason},
                    RenameCase{"NewNameOtherFileSystem", false, "EXDEV", true, ""},
                    RenameCase{"NewNameForbidden", false, "EPERM", true, ""},
                    RenameCase{"NewNameDenied", false, "EACCES", false, kNoPermissionReason},
                    // No way to rename without replacing: the finished file is linked instead.
                    RenameCase{"NewNameNoReplaceUnknown", false, "EINVAL", true, ""}),
    [](const testing::TestParamInfo<RenameCase>& info) { return info.param.name; });
// Where the old file's metadata cannot be given to the temporary file, the file is written in
// place and the temporary file's descriptor given back: after more such saves than the program
// may have descriptors, a save can still make a temporary file and replace the file whole.
TEST(MetadataThatCannotBeCopied, GivesBackTheTemporaryFile) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    const int refused = 8;
    std::string input = kAddNewTask;
    std::string expected = M + A + M;
    for (int n = 0; n <= refused; ++n) {
        input += "4\nt.txt\n";
        expected += kSaved + "t.txt\n" + M;
    }
    RunOptions options = traced(RunOptions{dir}, scratch.path / "trace",
                                {"inject=fchmod:error=EPERM:when=1.." + std::to_string(refused)});
    options.openFiles = 10;
    const ino_t before = inodeOf(dir / "t.txt");
    // Held open, the first file keeps its inode number, which the saves that replace it whole
    // could otherwise be given again.
    const int first = open((dir / "t.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    expectDialogue({"metadata", input + "6\n", expected + B}, options);
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "the last save was not replaced whole";
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
    close(first);
}

// A folder's default ACL applies to new files; a replaced file keeps the old one's, none.
TEST(ReplacedFile, GainsNoAclFromItsFolder) {
    NEEDS_TOOLS("setfacl", "getfacl");
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    changeMode(dir / "t.txt", 0640);
    if (std::system(("setfacl -d -m u:nobody:rw,g::rw,m::rw '" + dir.string() + "'").c_str()) !=
        0) {
        GTEST_SKIP() << "the file system keeps no ACLs";
    }
    const std::string describe =
        "cd '" + dir.string() + "' && stat -c %a t.txt && getfacl -cp t.txt";
    const std::string before = outputOf(describe);
    expectDialogue({"acl", kAddNewTask + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{dir});
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(outputOf(describe), before);
}

} // namespace
