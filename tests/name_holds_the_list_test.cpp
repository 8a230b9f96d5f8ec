// A save is confirmed only where its name leads to the list when it ends: an in-place save
// whose name is removed, or given to another file, while it waits for its lock or writes, is
// refused or fails, and its list stays unsaved; a whole replacement and an in-place save of one
// file take turns.
#include "backups.h"
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// How long strace holds a call once it is entered, in microseconds: long enough for a test,
// which waits to see the call entered, to change the file's names meanwhile.
const std::string kHeld = "2000000";

// Writes `content` to a new file and renames it over `path`: a whole replacement.
void replaceWholeByHand(const fs::path& path, const std::string& content) {
    const fs::path fresh = path.string() + ".fresh";
    writeFile(fresh, content);
    fs::rename(fresh, path);
}

struct ChangeCase {
    const char* name;
    const char* heldCall; // the call on the file that is held while its names change
    bool replaced;        // the name is given to another file, else removed
    std::string outcome;  // the line the save ends with, before its reason
    std::string movedHolds;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NameChanged : public testing::TestWithParam<ChangeCase> {};

// The file has a second link, so that it is written in place; while the save is held at a call
// on it, that link is moved out of the folder, and the name removed or replaced.
TEST_P(NameChanged, WhileAnInPlaceSaveWaitsOrWritesIsNeverConfirmed) {
    NEEDS_STRACE();
    const ChangeCase& c = GetParam();
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path) / "d";
    fs::create_directory(dir);
    const fs::path file = dir / "list.txt";
    const fs::path moved = scratch.path / "moved.txt";
    const fs::path log = scratch.path / "trace";
    const std::string theirs = "theirs|" + kDoneWord + "\n";
    writeFile(file, kOld);
    fs::create_hard_link(file, dir / "other.txt");
    RunOptions options{dir};
    options.timeout = Millis{30000};
    options = tracedOn(options, file.string(), log,
                       {std::string("trace=") + c.heldCall,
                        std::string("inject=") + c.heldCall + ":delay_enter=" + kHeld + ":when=1"});
    std::atomic<bool> changed{false};
    std::thread other([&] {
        if (logShows(log, std::string(c.heldCall) + "(", Millis{10000})) {
            fs::rename(dir / "other.txt", moved);
            if (c.replaced) {
                replaceWholeByHand(file, theirs);
            } else {
                fs::remove(file);
            }
            changed = true;
        }
    });
    const RunResult r = runVornel(kAddNewTask + "4\nlist.txt\n6\n", options);
    other.join();
    ASSERT_TRUE(changed) << "the save was not held at " << c.heldCall;
    EXPECT_SAME_BYTES(r.out, M + A + M + c.outcome + kChangedMeanwhile + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(contentOf(file), c.replaced ? std::optional<std::string>(theirs) : std::nullopt);
    EXPECT_SAME_BYTES(readFile(moved), c.movedHolds);
    EXPECT_EQ(entriesStartingWith(dir, "list.txt.vornel-backup"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , NameChanged,
    testing::Values(
        ChangeCase{"RemovedWhileItWaitsForItsLock", "flock", false, kSaveOpenFailed, kOld},
        ChangeCase{"ReplacedWhileItWaitsForItsLock", "flock", true, kSaveOpenFailed, kOld},
        // Written whole into the file that left the name: no torn file, and no backup left.
        ChangeCase{"RemovedBeforeItsFlush", "fsync", false, kWriteFailed + "list.txt — ", kNew},
        ChangeCase{"ReplacedBeforeItsFlush", "fsync", true, kWriteFailed + "list.txt — ", kNew}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A second user who may write the file but not its folder saves it in place; while that save
// waits for its lock, the owner's run replaces the file whole. The second run must not write
// the file that no name leads to any more and confirm.
TEST(NameReplacedByAnotherRun, WhileAnInPlaceSaveWaitsForItsLock) {
    NEEDS_STRACE();
    NEEDS_ANOTHER_USER();
    ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path) / "d";
    const fs::path logs = scratch.path / "logs";
    fs::create_directory(dir);
    fs::create_directory(logs);
    changeMode(scratch.path, 0755);
    changeMode(dir, 0755);
    changeMode(logs, 0777);
    const fs::path file = dir / "list.txt";
    const fs::path log = logs / "trace";
    writeFile(file, kOld);
    changeMode(file, 0666);
    RunOptions theirs{dir};
    theirs.user = kOther;
    theirs.timeout = Millis{30000};
    theirs = tracedOn(theirs, file.string(), log,
                      {"trace=flock", "inject=flock:delay_enter=" + kHeld + ":when=1"});
    RunResult owners;
    std::atomic<bool> replaced{false};
    std::thread owner([&] {
        if (logShows(log, "flock(", Millis{10000})) {
            owners = runVornel("1\nowner's task\n4\nlist.txt\n6\n", RunOptions{dir});
            replaced = true;
        }
    });
    const RunResult r = runVornel(kAddNewTask + "4\nlist.txt\n6\n", theirs);
    owner.join();
    ASSERT_TRUE(replaced) << "the second run was not held at its lock";
    EXPECT_EQ(owners.out, M + A + M + kSaved + "list.txt\n" + M + B);
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed + kChangedMeanwhile + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(file), "owner's task|" + kNotDoneWord + "\n");
}

// The two runs of the last test, racing without any tracing: round after round, every save a
// run confirms has its list in the file when that run ends, or a later save's list. A save in
// place that came after the replacement would have written the file that the replacement took
// the name from: the time it was written last is then later than the folder's rename.
TEST(NameReplacedByAnotherRun, RacingSavesNeverLoseAConfirmedList) {
    NEEDS_ANOTHER_USER();
    ScratchDir scratch{inMemory()};
    const fs::path dir = fs::canonical(scratch.path) / "d";
    fs::create_directory(dir);
    changeMode(scratch.path, 0755);
    changeMode(dir, 0755);
    const fs::path file = dir / "list.txt";
    auto listOf = [](const std::string& who) {
        std::string bytes;
        for (int n = 0; n < 100000; ++n) {
            bytes += who + std::to_string(n) + "|" + kNotDoneWord + "\n";
        }
        return bytes;
    };
    const std::string old = listOf("old "), owners = listOf("owner "), theirs = listOf("theirs ");
    writeFile(dir / "owner.txt", owners);
    writeFile(dir / "theirs.txt", theirs);
    changeMode(dir / "theirs.txt", 0644);
    RunOptions asOther{dir};
    asOther.user = kOther;
    asOther.timeout = Millis{30000};
    RunOptions asOwner{dir};
    asOwner.timeout = Millis{30000};
    auto confirmed = [](const RunResult& r) {
        return r.out.find(kSaved + "list.txt\n") != std::string::npos;
    };
    auto modified = [](const struct stat& st) {
        return std::chrono::seconds(st.st_mtim.tv_sec) +
               std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    };
    int lost = 0;
    for (int round = 0; round < 50 && lost == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeFile(file, old);
        changeMode(file, 0666);
        // The file as it was, whatever name it has by the end.
        const int first = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(first, 0);
        RunResult mine;
        RunResult other;
        std::thread owner([&] { mine = runVornel("5\nowner.txt\n4\nlist.txt\n6\n", asOwner); });
        other = runVornel("5\ntheirs.txt\n4\nlist.txt\n6\n", asOther);
        owner.join();
        struct stat firstSt {};
        struct stat folderSt {};
        ASSERT_EQ(fstat(first, &firstSt), 0);
        ASSERT_EQ(stat(dir.c_str(), &folderSt), 0);
        close(first);
        const std::string now = readFile(file);
        EXPECT_TRUE(now == old || now == owners || now == theirs)
            << "the file holds " << now.size() << " bytes, of no list whole";
        EXPECT_TRUE(confirmed(mine) || now != owners) << mine.out.substr(0, 200);
        EXPECT_TRUE(confirmed(other) || now != theirs) << other.out.substr(0, 200);
        EXPECT_TRUE((!confirmed(mine) && !confirmed(other)) || now != old);
        // The second run confirmed, and the owner's list has the name: the second run's list
        // must have been written before the replacement, not into the file it replaced.
        if (confirmed(other) && now == owners && modified(firstSt) > modified(folderSt)) {
            ++lost;
            ADD_FAILURE() << "the second run's confirmed list is in a file no name leads to";
        }
    }
}

} // namespace
