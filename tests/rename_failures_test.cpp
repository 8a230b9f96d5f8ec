// Renames that fail where the file system, not the program, decides: on a FUSE file system of
// the test's own that hides a replaced file while it is open, as libfuse's defaults do, and
// fails the rename of the save onto the list. The old list stays whole at its name, and the
// run says the save failed.
#include "fault_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace {

using namespace faults;

constexpr long kFuseMagic = 0x65735546;

bool isFuse(const fs::path& at) {
    struct statfs st {};
    return statfs(at.c_str(), &st) == 0 && st.f_type == kFuseMagic;
}

// The failing file system over `backing`, mounted at `at` for the life of the object, what it
// prints kept in `log`; always unmounted at the end, and its process never left behind.
class FailingMount {
  public:
    FailingMount(const fs::path& backing, const fs::path& at, const fs::path& log,
                 const std::string& name, int error, const std::string& how = "instead")
        : at(at) {
        const std::string code = std::to_string(error);
        const char* args[] = {VORNEL_FAILING_FS, backing.c_str(), name.c_str(), code.c_str(),
                              at.c_str(),        how.c_str(),     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && !isFuse(at) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Millis{10});
        }
        mounted = pid > 0 && isFuse(at);
    }
    ~FailingMount() {
        if (pid > 0) {
            kill(pid, SIGTERM); // the file system unmounts itself and ends
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(pid, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(Millis{10});
            }
        }
        if (isFuse(at)) {
            umount2(at.c_str(), MNT_DETACH);
        }
    }
    FailingMount(const FailingMount&) = delete;
    FailingMount& operator=(const FailingMount&) = delete;
    bool mounted = false;

  private:
    fs::path at;
    pid_t pid = -1;
};

struct RenameFault {
    const char* name;
    int error;          // what the rename returns
    std::string reason; // of the failure; empty when the save goes through
};

void PrintTo(const RenameFault& c, std::ostream* os) {
    *os << c.name;
}

// A scratch folder, the backing, seen through the failing file system at another.
class OnFailingFuse : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path backing = scratch.path / "backing";
    fs::path mounted = scratch.path / "mounted";

    void SetUp() override {
        if (std::string(VORNEL_FAILING_FS).empty()) {
            GTEST_SKIP() << "libfuse3 was not found when the tests were built (Debian: "
                            "libfuse3-dev)";
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << (errno == ENOENT ? "there is no /dev/fuse"
                                             : "/dev/fuse is not open to this user: " +
                                                   std::string(std::strerror(errno)));
        }
        NEEDS_MOUNTS();
        fs::create_directory(backing);
        fs::create_directory(mounted);
    }
    // A run that saves the one task "new task" to list.txt there, the file system answering
    // the rename onto it as `error` and `how` say; unmounted again once the run has ended.
    RunResult saveThrough(int error, const std::string& how) {
        RunResult r;
        {
            const FailingMount fuse(backing, mounted, scratch.path / "fs.log", "list.txt", error,
                                    how);
            EXPECT_TRUE(fuse.mounted);
            if (!fuse.mounted) {
                return r;
            }
            RunOptions options{mounted};
            options.timeout = Millis{20000};
            r = runVornel("1\nnew task\n4\nlist.txt\n6\n", options);
        }
        EXPECT_FALSE(isFuse(mounted));
        EXPECT_FALSE(r.timedOut);
        return r;
    }
};

class RenameOnFuse : public OnFailingFuse, public testing::WithParamInterface<RenameFault> {};

TEST_P(RenameOnFuse, LeavesTheOldListAtItsName) {
    const RenameFault& c = GetParam();
    writeFile(backing / "list.txt", kOld);
    const RunResult r = saveThrough(c.error, "instead");
    const bool saved = c.reason.empty();
    EXPECT_EQ(r.out,
              M + A + M +
                  (saved ? kSaved + "list.txt\n" : kWriteFailed + "list.txt — " + c.reason + "\n") +
                  M + B);
    EXPECT_EQ(r.exitCode, saved ? 0 : 1);
    EXPECT_EQ(entriesOf(backing), std::vector<std::string>{"list.txt"});
    EXPECT_SAME_BYTES(readFile(backing / "list.txt"), saved ? kNew : kOld);
}

INSTANTIATE_TEST_SUITE_P(Errors, RenameOnFuse,
                         testing::Values(RenameFault{"None", 0, ""},
                                         RenameFault{"InputOutput", EIO, kIoErrorReason},
                                         RenameFault{"NoSpace", ENOSPC, kNoSpaceReason},
                                         RenameFault{"CrossDevice", EXDEV, kOtherFileSystemReason},
                                         RenameFault{"NotPermitted", EPERM, kNoPermissionReason}),
                         [](const testing::TestParamInfo<RenameFault>& info) {
                             return info.param.name;
                         });

// Saves that a file system makes although it answers oddly: a new name taken by a link where
// RENAME_NOREPLACE is refused, the link's name with an inode number of its own, and renames
// that report a failure but were made. The name holds the new list, and the save says so.
struct OddAnswer {
    const char* name;
    const char* how; // failing_fs's way of answering
    int error;
    bool existing; // the list was there before the save
};

void PrintTo(const OddAnswer& c, std::ostream* os) {
    *os << c.name;
}

class OddRenameOnFuse : public OnFailingFuse, public testing::WithParamInterface<OddAnswer> {};

TEST_P(OddRenameOnFuse, IsASaveThatWasMade) {
    const OddAnswer& c = GetParam();
    if (c.existing) {
        writeFile(backing / "list.txt", kOld);
    }
    const RunResult r = saveThrough(c.error, c.how);
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaved + "list.txt\n" + M + B);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(entriesOf(backing), std::vector<std::string>{"list.txt"});
    EXPECT_SAME_BYTES(readFile(backing / "list.txt"), kNew);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OddRenameOnFuse,
    testing::Values(OddAnswer{"NewNameByALink", "noreplace", 0, false},
                    OddAnswer{"NewNameRenamedThenInputOutput", "after", EIO, false},
                    OddAnswer{"OldNameRenamedThenInputOutput", "after", EIO, true}),
    [](const testing::TestParamInfo<OddAnswer>& info) { return info.param.name; });

// The list leaves its name while the rename fails: the save says so, as a failure of its own.
TEST(RenameFails, WhileTheListLeavesItsName) {
    if (!straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    writeFile(dir / "list.txt", kOld);
    RunOptions options{dir};
    options.timeout = Millis{20000};
    options.wrapper = strace(log.string(), "inject=renameat:error=EIO:delay_exit=1000000");
    options.wrapper.insert(options.wrapper.end(), {"-e", "trace=renameat"});
    bool moved = false;
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!moved && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(log) && readFile(log).find("(DELAYED)") != std::string::npos) {
                moved = rename((dir / "list.txt").c_str(), (scratch.path / "moved").c_str()) == 0;
            }
            std::this_thread::sleep_for(Millis{5});
        }
    });
    const RunResult r = runVornel("1\nnew task\n4\nlist.txt\n6\n", options);
    other.join();
    ASSERT_TRUE(moved) << "the list was not moved while the rename waited";
    EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "list.txt — " + kChangedMeanwhile + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_SAME_BYTES(readFile(scratch.path / "moved"), kOld);
}

} // namespace
