// Saves in a shared sticky folder, where others may put links, files and FIFOs under a name:
// only those the kernel's own rule allows are used, and one swapped in after the first look
// is left alone.
#include "fault_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// ---- another user's links in a shared folder ----

struct SwapCase {
    const char* name;
    bool existing;      // todo.txt is a file of the other user's, open to all, before the save
    const char* attack; // what the other user does while the save has looked once
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkSwappedIn : public testing::TestWithParam<SwapCase> {
  protected:
    ScratchDir scratch;
    fs::path shared = scratch.path / "shared";
    fs::path precious = scratch.path / "precious";
    fs::path log = scratch.path / "trace";
    const std::string kPrecious = "private|" + kDoneWord + "\n";
    const std::string input = kAddNewTask + "4\ntodo.txt\n6\n";

    void prepare() {
        fs::remove(shared / "todo.txt");
        if (GetParam().existing) {
            writeFile(shared / "todo.txt", kOld);
            changeOwner(shared / "todo.txt", kOther, kOther);
            changeMode(shared / "todo.txt", 0666);
        }
    }
};

// The other user points the name at a private file between the save's first look and its
// write: the save is refused, whatever the kernel's own setting for such links.
TEST_P(LinkSwappedIn, AfterTheFirstLookLeavesThePrivateFileAlone) {
    NEEDS_ANOTHER_USER();
    NEEDS_STRACE();
    changeMode(scratch.path, 0755);
    fs::create_directory(shared);
    changeMode(shared, 01777);
    writeFile(precious, kPrecious);
    changeMode(precious, 0600);
    // A second name, so that a save that reached the file would write it where it is.
    fs::create_hard_link(precious, scratch.path / "precious too");
    RunOptions options{shared};
    options.timeout = Millis{30000};
    prepare();
    const std::vector<Call> calls = callsOf(input, options, log, "todo.txt");
    const auto look = firstWith(calls, "\"todo.txt\"");
    ASSERT_NE(look, calls.end());

    prepare();
    fs::remove(log);
    bool placed = false;
    std::thread otherUser([&] {
        placed = logShows(log, "(DELAYED)", Millis{10000}) && asOther(shared, GetParam().attack);
    });
    const RunResult r =
        runVornel(input, traced(options, log, {injectAt(*look, "delay_exit=2000000")}));
    otherUser.join();
    ASSERT_TRUE(placed) << "the link was not placed while the save waited";
    // A new name taken meanwhile, or the other user's file met again.
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed +
                                 (GetParam().existing ? kNoPermission : kAppearedMeanwhile) + M +
                                 B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(precious), kPrecious);
    EXPECT_EQ(fs::status(precious).permissions(), fs::perms(0600));
    EXPECT_EQ(entriesOf(shared), std::vector<std::string>{"todo.txt"});
    EXPECT_TRUE(fs::is_symlink(shared / "todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, LinkSwappedIn,
                         testing::Values(SwapCase{"NewName", false, "ln -s ../precious todo.txt"},
                                         SwapCase{"FileOfTheOtherUser", true,
                                                  "rm todo.txt && ln -s ../precious todo.txt"}),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                             return info.param.name;
                         });
struct SharedFileCase {
    const char* name;
    mode_t folderMode;
    bool fifo;
    bool ofAnotherUser;
    bool saved;
};

void PrintTo(const SharedFileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileInASharedFolder : public testing::TestWithParam<SharedFileCase> {};

// Another user's file or FIFO put under the name in /tmp or the like would receive the list:
// as with links, only the user's own or the folder owner's are written.
TEST_P(FileInASharedFolder, IsWrittenOnlyWhereTheKernelsRuleAllows) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const SharedFileCase& c = GetParam();
    ScratchDir scratch;
    const fs::path folder = scratch.path / "shared";
    const fs::path file = folder / "todo.txt";
    fs::create_directory(folder);
    changeMode(folder, c.folderMode);
    if (c.fifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    } else {
        writeFile(file, kOld);
    }
    changeOwner(file, c.ofAnotherUser ? kOther : 0, c.ofAnotherUser ? kOther : 0);
    changeMode(file, 0666);
    RunOptions options{folder};
    options.timeout = Millis{10000};
    const RunResult r = runVornel(kAddNewTask + "4\ntodo.txt\n6\n", options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_SAME_BYTES(
        r.out,
        M + A + M + (c.saved ? kSaved + "todo.txt\n" : kSaveOpenFailed + kNoPermission) + M + B);
    EXPECT_EQ(r.exitCode, c.saved ? 0 : 1);
    if (!c.fifo) {
        EXPECT_SAME_BYTES(readFile(file), c.saved ? kNew : kOld);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileInASharedFolder,
    testing::Values(SharedFileCase{"AnotherUsersFile", 01777, false, true, false},
                    SharedFileCase{"AnotherUsersFifo", 01777, true, true, false},
                    SharedFileCase{"OwnFile", 01777, false, false, true},
                    SharedFileCase{"AnotherUsersFileNotSticky", 0777, false, true, true}),
    [](const testing::TestParamInfo<SharedFileCase>& info) { return info.param.name; });

struct LinkRuleCase {
    const char* name;
    mode_t folderMode;
    int folderOwner;
    int linkOwner;
    bool followed;
};

void PrintTo(const LinkRuleCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkInAFolder : public testing::TestWithParam<LinkRuleCase> {};

// The kernel's rule for links in a sticky folder that all may write, kept whatever the
// kernel's own setting: only a link of the user's own or of the folder's owner is followed.
TEST_P(LinkInAFolder, IsFollowedAsTheSharedFolderRuleSays) {
    NEEDS_ANOTHER_USER();
    const LinkRuleCase& c = GetParam();
    ScratchDir scratch;
    changeMode(scratch.path, 0755);
    const fs::path folder = scratch.path / "folder";
    fs::create_directory(folder);
    changeOwner(folder, c.folderOwner, c.folderOwner);
    changeMode(folder, c.folderMode);
    writeFile(scratch.path / "target.txt", kOld);
    changeMode(scratch.path / "target.txt", 0600);
    fs::create_symlink("../target.txt", folder / "todo.txt");
    changeLinkOwner(folder / "todo.txt", c.linkOwner, c.linkOwner);
    expectDialogue(
        {"link", kAddNewTask + "4\ntodo.txt\n6\n",
         M + A + M + (c.followed ? kSaved + "todo.txt\n" : kSaveOpenFailed + kNoPermission) + M + B,
         c.followed ? 0 : 1},
        RunOptions{folder});
    EXPECT_SAME_BYTES(readFile(scratch.path / "target.txt"), c.followed ? kNew : kOld);
    EXPECT_TRUE(fs::is_symlink(folder / "todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, LinkInAFolder,
    testing::Values(LinkRuleCase{"OfAnotherUser", 01777, 0, kOther, false},
                    LinkRuleCase{"OfTheUser", 01777, 0, 0, true},
                    LinkRuleCase{"OfTheFolderOwner", 01777, kOther, kOther, true},
                    LinkRuleCase{"NotSticky", 0777, 0, kOther, true},
                    LinkRuleCase{"NotWritableByAll", 01775, 0, kOther, true}),
    [](const testing::TestParamInfo<LinkRuleCase>& info) { return info.param.name; });

} // namespace
