// Saves under real faults: every system call of a save failed or killed in turn, full disks,
// no inodes, ACLs, mounts and signals. Whatever fails, a saved file is either its complete
// old content or its complete new one, and nothing else is left beside it.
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

const std::string M = kMenu;
const std::string A = kAddPrompt;
const std::string B = kBye;

const std::string kSaveInput = "1\nnew task\n4\nt.txt\n6\n";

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
    // The confirmation begins "завдання", written in octal escapes.
    const std::size_t confirmation = find("write(1, \"\\320\\267\\320\\260\\320\\262", folderSync);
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
    const std::ptrdiff_t flush = indexOf(calls, "fsync");
    ASSERT_GE(flush, 0);
    writeFile(scratch.path / "a.txt", kOld);
    const RunResult r =
        runVornel(input, tracedOn(options, "b.txt", log, {injectAt(calls[flush], "error=EIO")}));
    const fs::path backup = fs::canonical(scratch.path) / "b.txt.vornel-backup";
    EXPECT_EQ(r.out, M + A + M + kWriteFailed + "b.txt" + kIoError + kBackupKept + backup.string() +
                         "\n" + M + B);
    EXPECT_EQ(readFile(backup), kOld);
}

// A write that takes nothing, or asks to be tried again on a file opened to wait, fails the
// save at once: trying again could go on for ever.
TEST(SaveWrites, AWriteThatTakesNothingFailsTheSave) {
    NEEDS_STRACE();
    struct Fault {
        const char* injected;
        std::string reason;
    };
    const std::vector<Fault> faults = {{"retval=0", kIoError},
                                       {"error=EAGAIN", " — системна помилка\n"}};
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
        EXPECT_EQ(r.out, M + A + M + kWriteFailed + "t.txt" + fault.reason + M + B);
        EXPECT_EQ(readFile(scratch.path / "t.txt"), kOld);
    }
}

// ---- real faults ----

// Fills the file system under `dir` until it has no room for another byte.
void fillUp(const fs::path& dir) {
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

class RealFaults : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path disk = scratch.path / "disk";
    void SetUp() override {
        fs::create_directory(disk);
    }
};

TEST_F(RealFaults, FullDiskAndALongNameLeaveTheOldFile) {
    NEEDS_MOUNTS();
    const Mount tmpfs("tmpfs", disk, "tmpfs", 0, "size=256k");
    ASSERT_TRUE(tmpfs.mounted);
    const std::string name(250, 'n');
    writeFile(disk / name, kOld);
    fillUp(disk);
    const RunResult r = runVornel(adding(200) + "4\n" + name + "\n6\n", RunOptions{disk});
    EXPECT_NE(r.out.find(kWriteFailed + name + kNoSpace), std::string::npos);
    EXPECT_EQ(readFile(disk / name), kOld);
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"filler", name}));
}

// With no inode to spare there is no temporary file: an existing file is written in place,
// and a new one cannot be made.
TEST_F(RealFaults, NoFreeInodes) {
    NEEDS_MOUNTS();
    const Mount tmpfs("tmpfs", disk, "tmpfs", 0, "size=1m,nr_inodes=16");
    ASSERT_TRUE(tmpfs.mounted);
    writeFile(disk / "t.txt", kOld);
    for (int n = 0;; ++n) {
        const int fd = open((disk / ("f" + std::to_string(n))).c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0) {
            break;
        }
        close(fd);
    }
    const std::vector<std::string> before = entriesOf(disk);
    const RunResult r = runVornel(adding(3) + "4\nt.txt\n4\nnew.txt\n6\n", RunOptions{disk});
    EXPECT_EQ(r.out, M + A + M + A + M + A + M + kSaved + "t.txt\n" + M + kSaveOpenFailed +
                         kNoSpaceLeft + M + B);
    EXPECT_EQ(readFile(disk / "t.txt"), savedAs(3));
    EXPECT_EQ(entriesOf(disk), before);
}

// A user who may write the file but not the folder gets no temporary file either; on a full
// disk the reservation fails before a byte of the old content is touched.
TEST_F(RealFaults, ReadOnlyFolderOnAFullDisk) {
    NEEDS_MOUNTS();
    const Mount tmpfs("tmpfs", disk, "tmpfs", 0, "size=256k,mode=0755");
    ASSERT_TRUE(tmpfs.mounted);
    writeFile(disk / "t.txt", kOld);
    ASSERT_EQ(chown((disk / "t.txt").c_str(), 65534, 65534), 0);
    fillUp(disk);
    chmod(scratch.path.c_str(), 0755);
    RunOptions options{disk};
    options.user = 65534;
    const RunResult r = runVornel(adding(300) + "4\nt.txt\n6\n", options);
    EXPECT_NE(r.out.find(kWriteFailed + "t.txt" + kNoSpace), std::string::npos)
        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 600));
    EXPECT_EQ(readFile(disk / "t.txt"), kOld);
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"filler", "t.txt"}));
}

// A file that is itself a mount point cannot be renamed over; it is written in place.
TEST_F(RealFaults, BindMountedFileIsWrittenInPlace) {
    NEEDS_MOUNTS();
    writeFile(scratch.path / "source.txt", kOld);
    writeFile(scratch.path / "t.txt", "");
    const Mount bind(scratch.path / "source.txt", scratch.path / "t.txt", nullptr, MS_BIND, "");
    ASSERT_TRUE(bind.mounted);
    expectDialogue({"bind mount", kSaveInput, M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{scratch.path});
    EXPECT_EQ(readFile(scratch.path / "source.txt"), kNew);
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"disk", "source.txt", "t.txt"}));
}

class AppendOnlyFlag {
  public:
    explicit AppendOnlyFlag(const fs::path& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~AppendOnlyFlag() {
        int flags = 0;
        if (set && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    AppendOnlyFlag(const AppendOnlyFlag&) = delete;
    AppendOnlyFlag& operator=(const AppendOnlyFlag&) = delete;
    bool set = false;

  private:
    int fd;
};

// Nothing can be renamed over or removed in an append-only folder, so nothing is tried there.
TEST_F(RealFaults, AppendOnlyFolderIsWrittenInPlaceWithNothingLeft) {
    writeFile(disk / "t.txt", kOld);
    const AppendOnlyFlag appendOnly(disk);
    if (!appendOnly.set) {
        GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
    }
    expectDialogue(
        {"append-only", kSaveInput + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
        RunOptions{disk});
    EXPECT_EQ(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"t.txt"});
}

TEST_F(RealFaults, AclAndExtendedAttributesAreKept) {
    if (!have("setfacl") || !have("setfattr")) {
        GTEST_SKIP() << "needs the acl and attr tools";
    }
    const std::string file = (disk / "g.txt").string();
    writeFile(file, kOld);
    chmod(file.c_str(), 0600);
    if (geteuid() == 0) {
        chown(file.c_str(), 0, 100);
    }
    if (std::system(("setfacl -m u:nobody:r,g::- '" + file +
                     "' && setfattr -n user.note -v kept '" + file + "'")
                        .c_str()) != 0) {
        GTEST_SKIP() << "the file system keeps no ACLs or user attributes";
    }
    const std::string describe = "cd '" + disk.string() +
                                 "' && stat -c '%a %u %g' g.txt && getfacl -cp g.txt && "
                                 "getfattr -d -m '^user\\.' g.txt";
    const std::string before = outputOf(describe);
    ASSERT_NE(before.find("user:nobody:r--"), std::string::npos) << before;
    expectDialogue({"kept", "1\nnew task\n4\ng.txt\n6\n", M + A + M + kSaved + "g.txt\n" + M + B},
                   RunOptions{disk});
    EXPECT_EQ(readFile(file), kNew);
    EXPECT_EQ(outputOf(describe), before);
}

// A new file gets what the system gives any new file there: the folder's default ACL applies,
// not the umask alone.
TEST_F(RealFaults, NewFileFollowsTheFolderDefaultAcl) {
    if (!have("setfacl")) {
        GTEST_SKIP() << "needs the acl tools";
    }
    if (std::system(("setfacl -d -m u:nobody:rw,g::rw,m::rw '" + disk.string() + "'").c_str()) !=
        0) {
        GTEST_SKIP() << "the file system keeps no ACLs";
    }
    RunOptions options{disk};
    options.umask = 022;
    expectDialogue({"new", "4\nnew.txt\n6\n", M + kSaved + "new.txt\n" + M + B}, options);
    std::system(("cd '" + disk.string() + "' && (umask 022; touch touched.txt)").c_str());
    const std::string acl = "cd '" + disk.string() + "' && getfacl -cp ";
    EXPECT_EQ(outputOf(acl + "new.txt"), outputOf(acl + "touched.txt"));
}

// A user who may write someone else's file cannot give a new file that owner: the file is
// written in place, and keeps its owner.
TEST_F(RealFaults, FileOfAnotherOwnerIsWrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    writeFile(disk / "t.txt", kOld);
    chmod((disk / "t.txt").c_str(), 0666);
    chmod(disk.c_str(), 0777);
    chmod(scratch.path.c_str(), 0755);
    RunOptions options{disk};
    options.user = 65534;
    expectDialogue({"other owner", kSaveInput, M + A + M + kSaved + "t.txt\n" + M + B}, options);
    struct stat st {};
    ASSERT_EQ(stat((disk / "t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"t.txt"});
}

// A FIFO whose reader goes away mid-save is a failed save, not the end of the program.
TEST_F(RealFaults, FifoWhoseReaderLeaves) {
    const fs::path fifo = disk / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char some[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read(fd, some, sizeof some) <= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Millis{5});
        }
        close(fd);
    });
    const RunResult r = runVornel(adding(5000, 40) + "4\nfifo\n6\n", RunOptions{disk});
    reader.join();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(kWriteFailed + "fifo" + kPipeClosed), std::string::npos);
    EXPECT_TRUE(r.out.size() >= B.size() && r.out.substr(r.out.size() - B.size()) == B);
}

// More saves and loads than the program may have descriptors open at once: each must give
// back every descriptor it took.
TEST(Descriptors, AreGivenBackAfterEverySaveAndLoad) {
    const ScratchDir scratch{inMemory()};
    const fs::path disk = scratch.path;
    fs::create_directory(disk / "folder");
    std::string input = "1\nx\n";
    std::string expected = M + A;
    for (int n = 0; n < 10; ++n) {
        const std::string fresh = "new" + std::to_string(n) + ".txt";
        input += "4\nt.txt\n4\n" + fresh + "\n5\nt.txt\n5\nfolder\n";
        expected += M + kSaved + "t.txt\n" + M + kSaved + fresh + "\n" + M + kLoadPrompt + kLoaded +
                    "t.txt\n" + M + kLoadPrompt + kLoadOpenFailed + kIsAFolder;
    }
    RunOptions options{disk};
    options.openFiles = 12;
    options.timeout = Millis{60000}; // every save waits for the disk twice
    expectDialogue({"many", input + "6\n", expected + M + B, 1}, options);
}

// A failed save of a new name leaves no file, whether named directly or through a link.
TEST_F(RealFaults, FailedSaveOfANewNameLeavesNothing) {
    fs::create_symlink("target.txt", disk / "link.txt");
    RunOptions options{disk};
    options.fileSizeLimit = 100;
    const RunResult r = runVornel(adding(20) + "4\nnew.txt\n4\nlink.txt\n6\n", options);
    EXPECT_NE(r.out.find(kWriteFailed + "new.txt" + kTooLarge), std::string::npos);
    EXPECT_NE(r.out.find(kWriteFailed + "link.txt" + kTooLarge), std::string::npos);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"link.txt"});
}

TEST_F(RealFaults, DanglingLinkIsSavedThrough) {
    fs::create_symlink("target.txt", disk / "link.txt");
    expectDialogue(
        {"through", "1\nnew task\n4\nlink.txt\n6\n", M + A + M + kSaved + "link.txt\n" + M + B},
        RunOptions{disk});
    EXPECT_TRUE(fs::is_symlink(disk / "link.txt"));
    EXPECT_EQ(readFile(disk / "target.txt"), kNew);
}

} // namespace
