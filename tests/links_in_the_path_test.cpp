// The shared folder rule holds for every symbolic link on the way to a file, not only for the
// last part of its name: another user's link to a folder, in a sticky folder that all may
// write, leads neither a save nor a load anywhere, whatever the kernel's own setting.
#include "fault_tools.h"

#include <string>

namespace fs = std::filesystem;

namespace {

using namespace faults;

struct PathLinkCase {
    const char* name;
    bool middle;   // the link is in the middle of the name, else its first part
    bool load;     // a load of the name, else a save to it
    int linkOwner; // the link's owner: the other user's is not followed
};

void PrintTo(const PathLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkInThePath : public testing::TestWithParam<PathLinkCase> {};

// In the sticky folder S the user keeps S/victim/app.conf in a folder of its own; S/proj is a
// link to S/victim.
TEST_P(LinkInThePath, IsFollowedAsTheSharedFolderRuleSays) {
    NEEDS_ANOTHER_USER();
    const PathLinkCase& c = GetParam();
    ScratchDir scratch;
    changeMode(scratch.path, 0755);
    const fs::path shared = scratch.path / "S";
    fs::create_directories(shared / "victim");
    changeMode(shared, 01777);
    changeMode(shared / "victim", 0700);
    const fs::path conf = shared / "victim" / "app.conf";
    writeFile(conf, kOld);
    changeMode(conf, 0600);
    const ino_t inode = inodeOf(conf);
    fs::create_directory_symlink("victim", shared / "proj");
    changeLinkOwner(shared / "proj", c.linkOwner, c.linkOwner);
    const bool followed = c.linkOwner != kOther;
    const std::string name = c.middle ? "S/proj/app.conf" : "proj/app.conf";
    const RunOptions options{c.middle ? scratch.path : shared};
    const RunResult r = runVornel(
        c.load ? "5\n" + name + "\n2\n6\n" : kAddNewTask + "4\n" + name + "\n6\n", options);
    if (c.load) {
        EXPECT_SAME_BYTES(r.out, M + kLoadPrompt +
                                     (followed ? kLoaded + name + "\n" + M + kListHeading +
                                                     "1.old task[" + kDoneWord + "]\n"
                                               : kLoadOpenFailed + kNoPermission + M + kEmptyList) +
                                     M + B);
    } else {
        EXPECT_SAME_BYTES(
            r.out, M + A + M + (followed ? kSaved + name + "\n" : kSaveOpenFailed + kNoPermission) +
                       M + B);
    }
    EXPECT_EQ(r.exitCode, followed ? 0 : 1);
    if (!followed || c.load) {
        EXPECT_SAME_BYTES(readFile(conf), kOld);
        EXPECT_EQ(inodeOf(conf), inode);
    } else {
        EXPECT_SAME_BYTES(readFile(conf), kNew);
    }
    EXPECT_TRUE(fs::is_symlink(shared / "proj"));
}

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, LinkInThePath,
    testing::Values(PathLinkCase{"AnotherUsersFirstSaved", false, false, kOther},
                    PathLinkCase{"AnotherUsersInTheMiddleSaved", true, false, kOther},
                    PathLinkCase{"AnotherUsersFirstLoaded", false, true, kOther},
                    PathLinkCase{"AnotherUsersInTheMiddleLoaded", true, true, kOther},
                    PathLinkCase{"TheUsersOwnInTheMiddleSaved", true, false, 0},
                    PathLinkCase{"TheUsersOwnFirstLoaded", false, true, 0}),
    [](const testing::TestParamInfo<PathLinkCase>& info) { return info.param.name; });

} // namespace
