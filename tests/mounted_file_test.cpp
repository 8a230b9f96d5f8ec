// A single file mounted over a name, its folder's file system full: the file's own file system
// has room, and the save writes it there, in place, without a byte beside it.
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// Fills the file system of `folder` to its last byte.
void fill(const fs::path& folder) {
    const int fd = open((folder / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const std::string block(1 << 16, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'x');
    while (fd >= 0 && write(fd, byte.data(), 1) > 0) {
    }
    close(fd);
}

TEST(MountedFile, OnAFullFolderIsSavedInPlace) {
    NEEDS_MOUNTS();
    ScratchDir scratch;
    const fs::path full = scratch.path / "full";
    const fs::path own = scratch.path / "own";
    fs::create_directory(full);
    fs::create_directory(own);
    const Mount fullDisk("tmpfs", full, "tmpfs", 0, "size=256k");
    const Mount ownDisk("tmpfs", own, "tmpfs", 0, "size=1m");
    ASSERT_TRUE(fullDisk.mounted && ownDisk.mounted);
    writeFile(own / "list.txt", kOld);
    writeFile(full / "list.txt", "");
    const Mount bind((own / "list.txt").string(), full / "list.txt", nullptr, MS_BIND, "");
    ASSERT_TRUE(bind.mounted);
    fill(full);
    const std::vector<std::string> before = entriesOf(full);
    struct stat st {};
    ASSERT_EQ(stat((full / "list.txt").c_str(), &st), 0);

    RunOptions options{full};
    options.timeout = Millis{20000};
    const RunResult r = runVornel(adding(50) + "4\nlist.txt\n6\n", options);
    std::string expected;
    for (int n = 0; n < 50; ++n) {
        expected += kMenu + kAddPrompt;
    }
    EXPECT_SAME_BYTES(r.out, expected + kMenu + kSaved + "list.txt\n" + kMenu + kBye);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(readFile(own / "list.txt"), savedAs(50));
    struct stat after {};
    ASSERT_EQ(stat((full / "list.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino) << "not written in place";
    EXPECT_EQ(entriesOf(full), before);
    EXPECT_EQ(entriesOf(own), std::vector<std::string>{"list.txt"});
}

} // namespace
