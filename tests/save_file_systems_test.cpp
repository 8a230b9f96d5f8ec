// Saves on file systems as they really are: full of data or of inodes, read-only or
// append-only folders, bind mounts, ACLs, another owner's file, a FIFO whose reader leaves,
// the descriptor limit, new names. Whatever fails, a saved file is either its complete old
// content or its complete new one, and nothing else is left beside it.
#include "fault_tools.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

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

class OnScratchDisk : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path disk = scratch.path / "disk";
    void SetUp() override {
        fs::create_directory(disk);
    }
};

// Each suite's own name for the scratch disk, so that a test is found by what it shows.
class FullDisk : public OnScratchDisk {};
class WrittenInPlace : public OnScratchDisk {};
class AclsAndAttributes : public OnScratchDisk {};
class FifoSaves : public OnScratchDisk {};
class NewNames : public OnScratchDisk {};

TEST_F(FullDisk, LeavesTheOldFileForALongName) {
    NEEDS_MOUNTS();
    const Mount tmpfs("tmpfs", disk, "tmpfs", 0, "size=256k");
    ASSERT_TRUE(tmpfs.mounted);
    const std::string name(250, 'n');
    writeFile(disk / name, kOld);
    fillUp(disk);
    const RunResult r = runVornel(adding(200) + "4\n" + name + "\n6\n", RunOptions{disk});
    EXPECT_NE(r.out.find(kWriteFailed + name + kNoSpace), std::string::npos);
    EXPECT_SAME_BYTES(readFile(disk / name), kOld);
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"filler", name}));
}

// With no inode to spare there is no temporary file: an existing file is written in place,
// and a new one cannot be made.
TEST_F(FullDisk, WithNoInodeLeftWritesInPlace) {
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
    EXPECT_SAME_BYTES(r.out, M + A + M + A + M + A + M + kSaved + "t.txt\n" + M + kSaveOpenFailed +
                                 kNoSpaceLeft + M + B);
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), savedAs(3));
    EXPECT_EQ(entriesOf(disk), before);
}

// A user who may write the file but not the folder gets no temporary file either; on a full
// disk the reservation fails before a byte of the old content is touched.
TEST_F(FullDisk, UnderAReadOnlyFolderFailsBeforeAByteIsWritten) {
    NEEDS_MOUNTS();
    const Mount tmpfs("tmpfs", disk, "tmpfs", 0, "size=256k,mode=0755");
    ASSERT_TRUE(tmpfs.mounted);
    writeFile(disk / "t.txt", kOld);
    ASSERT_EQ(chown((disk / "t.txt").c_str(), 65534, 65534), 0);
    fillUp(disk);
    changeMode(scratch.path, 0755);
    RunOptions options{disk};
    options.user = 65534;
    const RunResult r = runVornel(adding(300) + "4\nt.txt\n6\n", options);
    EXPECT_NE(r.out.find(kWriteFailed + "t.txt" + kNoSpace), std::string::npos)
        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 600));
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), kOld);
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"filler", "t.txt"}));
}

// A file that is itself a mount point cannot be renamed over; it is written in place.
TEST_F(WrittenInPlace, ABindMountedFile) {
    NEEDS_MOUNTS();
    writeFile(scratch.path / "source.txt", kOld);
    writeFile(scratch.path / "t.txt", "");
    const Mount bind(scratch.path / "source.txt", scratch.path / "t.txt", nullptr, MS_BIND, "");
    ASSERT_TRUE(bind.mounted);
    expectDialogue({"bind mount", kSaveInput, M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{scratch.path});
    EXPECT_SAME_BYTES(readFile(scratch.path / "source.txt"), kNew);
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"disk", "source.txt", "t.txt"}));
}

class AppendOnlyFlag {
  public:
    explicit AppendOnlyFlag(const fs::path& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (!set) {
            whyNot = errno == EPERM ? "needs root, to make a folder append-only"
                     : errno == ENOTTY || errno == EOPNOTSUPP
                         ? "the file system here has no append-only flag"
                         : "cannot make a folder append-only: " + std::string(std::strerror(errno));
        }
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
    std::string whyNot; // where the flag could not be set

  private:
    int fd;
};

// Nothing can be renamed over or removed in an append-only folder, so nothing is tried there.
TEST_F(WrittenInPlace, AFileInAnAppendOnlyFolderWithNothingLeft) {
    writeFile(disk / "t.txt", kOld);
    const AppendOnlyFlag appendOnly(disk);
    if (!appendOnly.set) {
        GTEST_SKIP() << appendOnly.whyNot;
    }
    expectDialogue(
        {"append-only", kSaveInput + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
        RunOptions{disk});
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"t.txt"});
}

// The folder's flag is seen even where the user may write the folder but not list it: a file
// with one link is written in place, with no temporary file or backup left behind.
TEST_F(WrittenInPlace, AFileInAnAppendOnlyFolderTheUserMayNotList) {
    NEEDS_ANOTHER_USER();
    fs::permissions(scratch.path, fs::perms(0755));
    writeFile(disk / "t.txt", kOld);
    ASSERT_EQ(chown((disk / "t.txt").c_str(), kOther, kOther), 0);
    ASSERT_EQ(chown(disk.c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(disk.c_str(), 0300), 0);
    const AppendOnlyFlag appendOnly(disk);
    if (!appendOnly.set) {
        GTEST_SKIP() << appendOnly.whyNot;
    }
    RunOptions options{disk};
    options.user = kOther;
    const RunResult r = runVornel(kSaveInput, options);
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaved + "t.txt\n" + M + B);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"t.txt"});
}

// A file with two links there gets no backup, which could never be removed; a new file whose
// write fails cannot be removed either, so it is cut to nothing, and the save says so.
TEST_F(WrittenInPlace, AnAppendOnlyFolderKeepsNothingOfTheSave) {
    NEEDS_STRACE();
    writeFile(disk / "t.txt", kOld);
    fs::create_hard_link(disk / "t.txt", disk / "u.txt");
    const AppendOnlyFlag appendOnly(disk);
    if (!appendOnly.set) {
        GTEST_SKIP() << appendOnly.whyNot;
    }
    const RunResult linked = runVornel(kSaveInput, RunOptions{disk});
    EXPECT_EQ(linked.out, M + A + M + kSaved + "t.txt\n" + M + B);
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"t.txt", "u.txt"}));

    const std::string bigNames = adding(3, 500'000);
    RunOptions options{disk};
    options.wrapper = strace((scratch.path / "trace").string(), "inject=write:error=EIO:when=2");
    options.wrapper.insert(options.wrapper.end(), {"-P", (disk / "n.txt").string()});
    const RunResult created = runVornel(bigNames + "4\nn.txt\n6\n", options);
    EXPECT_EQ(created.out, M + A + M + A + M + A + M + kWriteFailed + "n.txt" + kIoError +
                               kEmptiedNotRemoved + fs::canonical(disk / "n.txt").string() + " — " +
                               kNoPermission + M + B);
    EXPECT_EQ(created.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(disk / "n.txt"), "");
    EXPECT_EQ(entriesOf(disk), (std::vector<std::string>{"n.txt", "t.txt", "u.txt"}));
}

TEST_F(AclsAndAttributes, AreKeptByAReplacement) {
    NEEDS_TOOLS("setfacl", "getfacl", "setfattr", "getfattr");
    const std::string file = (disk / "g.txt").string();
    writeFile(file, kOld);
    changeMode(file, 0600);
    if (geteuid() == 0) {
        changeOwner(file, 0, 100);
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
    EXPECT_SAME_BYTES(readFile(file), kNew);
    EXPECT_EQ(outputOf(describe), before);
}

// A new file gets what the system gives any new file there: the folder's default ACL applies,
// not the umask alone.
TEST_F(AclsAndAttributes, OfANewFileFollowTheFolderDefaultAcl) {
    NEEDS_TOOLS("setfacl", "getfacl");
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
TEST_F(WrittenInPlace, AFileOfAnotherOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    writeFile(disk / "t.txt", kOld);
    changeMode(disk / "t.txt", 0666);
    changeMode(disk, 0777);
    changeMode(scratch.path, 0755);
    RunOptions options{disk};
    options.user = 65534;
    expectDialogue({"other owner", kSaveInput, M + A + M + kSaved + "t.txt\n" + M + B}, options);
    struct stat st {};
    ASSERT_EQ(stat((disk / "t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_SAME_BYTES(readFile(disk / "t.txt"), kNew);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"t.txt"});
}

// A FIFO whose reader goes away mid-save is a failed save, not the end of the program.
TEST_F(FifoSaves, AReaderThatLeavesFailsOnlyTheSave) {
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
TEST_F(NewNames, AFailedSaveLeavesNothing) {
    fs::create_symlink("target.txt", disk / "link.txt");
    RunOptions options{disk};
    options.fileSizeLimit = 100;
    const RunResult r = runVornel(adding(20) + "4\nnew.txt\n4\nlink.txt\n6\n", options);
    EXPECT_NE(r.out.find(kWriteFailed + "new.txt" + kTooLarge), std::string::npos);
    EXPECT_NE(r.out.find(kWriteFailed + "link.txt" + kTooLarge), std::string::npos);
    EXPECT_EQ(entriesOf(disk), std::vector<std::string>{"link.txt"});
}

TEST_F(NewNames, ADanglingLinkIsSavedThrough) {
    fs::create_symlink("target.txt", disk / "link.txt");
    expectDialogue(
        {"through", "1\nnew task\n4\nlink.txt\n6\n", M + A + M + kSaved + "link.txt\n" + M + B},
        RunOptions{disk});
    EXPECT_TRUE(fs::is_symlink(disk / "link.txt"));
    EXPECT_SAME_BYTES(readFile(disk / "target.txt"), kNew);
}

} // namespace
