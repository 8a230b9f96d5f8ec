// A file written in place shows its old list to no one it shuts out, not through its backup
// either: a user whom the file's ACL keeps out, or to whom the folder's default ACL would give
// a new file, never opens the backup, at any call of the save, nor after a failed write that
// leaves it, and a backup that is kept has the file's mode and exact ACL.
#include "backups.h"
#include "fault_tools.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string kOldList = savedAs(40, 30);
const std::string kAdding = adding(3, 30);

// Whether the other user, in the other user's group only, can open `path` for reading.
bool otherOpens(const fs::path& path) {
    const std::string name = path.string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) {
            _exit(2);
        }
        _exit(open(name.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become the other user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Shutout {
    const char* name;
    const char* fileAcl;   // setfacl -m for the file, or empty
    const char* folderAcl; // setfacl -d -m for the folder, or empty
    mode_t mode;
    gid_t group;
};

void PrintTo(const Shutout& c, std::ostream* os) {
    *os << c.name;
}

class BackupPrivacy : public testing::TestWithParam<Shutout> {
  protected:
    ScratchDir scratch;
    fs::path dir = fs::canonical(scratch.path) / "d";
    fs::path file = dir / "list.txt";
    fs::path log = scratch.path / "trace";

    void SetUp() override {
        NEEDS_ANOTHER_USER();
        NEEDS_STRACE();
        NEEDS_TOOLS("setfacl", "getfacl");
        const Shutout& c = GetParam();
        fs::permissions(scratch.path, fs::perms(0755));
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms(0755));
        writeFile(file, kOldList);
        ASSERT_EQ(chown(file.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        fs::create_hard_link(file, dir / "other.txt"); // a second link: written in place
        const std::string fileAcl = c.fileAcl;
        const std::string folderAcl = c.folderAcl;
        if ((!fileAcl.empty() &&
             std::system(("setfacl -m " + fileAcl + " '" + file.string() + "'").c_str()) != 0) ||
            (!folderAcl.empty() &&
             std::system(("setfacl -d -m " + folderAcl + " '" + dir.string() + "'").c_str()) !=
                 0)) {
            GTEST_SKIP() << "the file system keeps no ACLs";
        }
        ASSERT_FALSE(otherOpens(file)) << "the file itself lets the other user in";
    }
    RunOptions tracedSave(const std::vector<std::string>& extra) {
        RunOptions options{dir};
        options.timeout = Millis{30000};
        return tracedOnFolderAndFile(options, log, dir, file, extra);
    }
    std::string aclOf(const fs::path& path) {
        return outputOf("cd '" + dir.string() + "' && stat -c '%a %u %g' '" +
                        path.filename().string() + "' && getfacl -cp '" + path.filename().string() +
                        "'");
    }
};

TEST_P(BackupPrivacy, NeverOpensToAUserTheFileShutsOut) {
    const std::string input = kAdding + "4\nlist.txt\n6\n";
    ASSERT_EQ(runVornel(input, tracedSave({})).exitCode, 0);
    const std::vector<Call> calls = callsIn(readFile(log));
    ASSERT_FALSE(calls.empty());
    int seen = 0; // the calls at which a backup had a name
    for (const Call& call : calls) {
        SCOPED_TRACE(call.line);
        writeFile(file, kOldList);
        fs::remove(log);
        RunResult r;
        std::thread save(
            [&] { r = runVornel(input, tracedSave({injectAt(call, "delay_exit=200000")})); });
        if (logShows(log, "(DELAYED)", Millis{10000})) {
            for (const std::string& name : entriesStartingWith(dir, "list.txt.vornel-backup")) {
                ++seen;
                EXPECT_FALSE(otherOpens(dir / name)) << name;
            }
        }
        save.join();
        EXPECT_EQ(r.exitCode, 0);
    }
    EXPECT_GT(seen, 0) << "no backup had a name at any call";

    // A write that fails leaves the backup, as private as the file.
    writeFile(file, kOldList);
    RunOptions failing{dir};
    failing.wrapper = strace(log.string(), "inject=write:error=EIO:when=1");
    failing.wrapper.insert(failing.wrapper.end(), {"-P", file.string()});
    const RunResult r = runVornel(input, failing);
    EXPECT_EQ(r.exitCode, 1);
    const fs::path backup = backupOf(file);
    ASSERT_FALSE(backup.empty());
    EXPECT_SAME_BYTES(readFile(backup), kOldList);
    EXPECT_FALSE(otherOpens(backup));
    EXPECT_EQ(aclOf(backup), aclOf(file));
}

// A backup that cannot be given the file's owner and group, a file of a group the user is not
// in, stays readable by the user alone.
TEST(BackupPrivacyWithoutTheFilesGroup, StaysTheUsersAlone) {
    NEEDS_ANOTHER_USER();
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path) / "d";
    const fs::path logs = scratch.path / "logs";
    const fs::path file = dir / "list.txt";
    fs::permissions(scratch.path, fs::perms(0755));
    fs::create_directory(dir);
    fs::create_directory(logs);
    ASSERT_EQ(chown(dir.c_str(), kOther, kOther), 0);
    ASSERT_EQ(chown(logs.c_str(), kOther, kOther), 0);
    writeFile(file, kOldList);
    ASSERT_EQ(chown(file.c_str(), kOther, 0), 0); // the group is root's
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    fs::create_hard_link(file, dir / "other.txt");
    RunOptions options{dir};
    options.user = kOther;
    options.wrapper = strace((logs / "trace").string(), "inject=write:error=EIO:when=1");
    options.wrapper.insert(options.wrapper.end(), {"-P", file.string()});
    const RunResult r = runVornel(kAdding + "4\nlist.txt\n6\n", options);
    EXPECT_EQ(r.exitCode, 1);
    const fs::path backup = backupOf(file);
    ASSERT_FALSE(backup.empty());
    EXPECT_SAME_BYTES(readFile(backup), kOldList);
    struct stat st {};
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOther));
}

INSTANTIATE_TEST_SUITE_P(
    Acls, BackupPrivacy,
    testing::Values(
        // The other user's group owns the file, whose mode bits show the ACL's mask, r--,
        // while the group itself has none.
        Shutout{"FileAclKeepsTheGroupOut", "u:1001:r", "", 0600, kOther},
        // A new file in the folder would be the other user's to read, once its mode had group
        // bits.
        Shutout{"FolderDefaultAclNamesTheOtherUser", "", "u:65534:r", 0640, 0}),
    [](const testing::TestParamInfo<Shutout>& info) { return info.param.name; });

} // namespace
