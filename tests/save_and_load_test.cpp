// Saving and loading through the menu's own functions and through whole runs: what is written,
// what comes back, and the rights, links and owners a save keeps.
#include "dialogue.h"
#include "task.h"
#include "task_rows.h"
#include "with_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// Gives each test its own scratch folder, with save and load calling the menu's functions in this
// process and returning what they print.
class SaveAndLoad : public testing::Test {
  protected:
    ScratchDir scratch;
    fs::path at(const std::string& name) const {
        return scratch.path / name;
    }

    // Takes the list by value so that tests can pass a braced list. Changes made to it are lost
    // here; a test that checks the list after a save calls callWithInput itself.
    std::string save(std::vector<Task> spysok, const std::string& name) {
        return callWithInput(zberihytyUFile, spysok, name + "\n");
    }
    // Takes the list by reference, because the loaded tasks are added to the caller's list.
    std::string load(std::vector<Task>& spysok, const std::string& name) {
        return callWithInput(zavantazhytyZFile, spysok, name + "\n");
    }
};

TEST_F(SaveAndLoad, SaveWritesOneLinePerTaskAndConfirms) {
    struct Case {
        std::vector<Task> spysok;
        std::string bytes;
    };
    // The cases cover an empty list, empty names, UTF-8, and spaces and a carriage return that
    // must be written as they are.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"a", false}, {"b", true}}, "a|" + kNotDoneWord + "\nb|" + kDoneWord + "\n"},
        {{{"", true}, {"", false}}, "|" + kDoneWord + "\n|" + kNotDoneWord + "\n"},
        {{{"купити хліб", false}, {" two  spaces\r", true}},
         "купити хліб|" + kNotDoneWord + "\n two  spaces\r|" + kDoneWord + "\n"},
    };
    for (const Case& c : cases) {
        // The spaces at both ends belong to the name and must not be trimmed. As the name is the
        // same for each case, the first save creates the file and the later ones replace it.
        const std::string name = at(" tasks file.txt ").string();
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(save(c.spysok, name), kSaved + name + "\n");
        EXPECT_SAME_BYTES(readFile(name), c.bytes);
    }
    // One entry after all the saves shows that no temporary file was left and that the name kept
    // its spaces.
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{" tasks file.txt "});
}

TEST_F(SaveAndLoad, SaveReplacesLongerOldContentWhole) {
    // The old content is far longer than the new, so a save that overwrote the start without
    // cutting the rest would leave a tail of it.
    writeFile(at("t.txt"), std::string(1000, 'x') + "|" + kDoneWord + "\n");
    save({{"short", false}}, at("t.txt").string());
    EXPECT_SAME_BYTES(readFile(at("t.txt")), "short|" + kNotDoneWord + "\n");
}

TEST_F(SaveAndLoad, LoadFollowsTheReadingRules) {
    std::string fixture;
    std::vector<Task> expected = {{"already here", false}};
    // Rows are joined with nothing between them, so each must bring its own line end. A row
    // without a task still goes into the file but adds nothing to what is expected.
    for (const LineRow& row : readingRules(kDoneWord, kNotDoneWord)) {
        fixture += row.line;
        if (row.task) {
            expected.push_back(*row.task);
        }
    }
    writeFile(at("odd.txt"), fixture);
    // The list starts with a task so that a load which replaced the list, rather than appending to
    // it, would fail the comparison.
    std::vector<Task> spysok = {{"already here", false}};
    EXPECT_EQ(load(spysok, at("odd.txt").string()),
              kLoadPrompt + kLoaded + at("odd.txt").string() + "\n");
    EXPECT_EQ(spysok, expected);
}

// Lines are split across reads of the file; none may be lost or torn at a boundary.
TEST_F(SaveAndLoad, LongAndManyLinesRoundTrip) {
    std::vector<Task> saved;
    for (std::size_t n = 0; n < 3000; ++n) {
        // Since 701 is prime, the lengths go through every value from 0 to 700 before repeating:
        // 0, 37, 74 and so on, with n = 19 giving 2. Line ends therefore fall at shifting offsets,
        // and the changing letters and statuses reveal a line joined to its neighbour.
        saved.push_back({std::string(n * 37 % 701, static_cast<char>('a' + n % 26)), n % 3 == 0});
    }
    // One very long name tests a line spread over many reads; the short task after it shows that
    // reading picks up again at the right place.
    saved.push_back({std::string(300000, 'L'), true});
    saved.push_back({"after the long one", false});
    save(saved, at("big.txt").string());
    std::vector<Task> loaded;
    load(loaded, at("big.txt").string());
    EXPECT_EQ(loaded, saved);
}

TEST_F(SaveAndLoad, BarsInNamesAreReplacedSoTasksComeBackWhole) {
    std::vector<Task> spysok = {{"a|b", true}, {"||", false}, {"plain", true}};
    const std::string name = at("bars.txt").string();
    // Called without the save helper, which would work on a copy, so that the next check sees the
    // list the function was given.
    EXPECT_EQ(callWithInput(zberihytyUFile, spysok, name + "\n"),
              kSaved + name + "\n" + kBarWarning);
    // The bars are replaced only in the file; the name in memory stays as typed. A load afterwards
    // therefore gives "a¦b", not "a|b".
    EXPECT_EQ(spysok[0].nazva, "a|b");
    EXPECT_SAME_BYTES(readFile(name),
                      "a¦b|" + kDoneWord + "\n¦¦|" + kNotDoneWord + "\nplain|" + kDoneWord + "\n");
    std::vector<Task> loaded;
    load(loaded, name);
    EXPECT_EQ(loaded, (std::vector<Task>{{"a¦b", true}, {"¦¦", false}, {"plain", true}}));
}

TEST_F(SaveAndLoad, NamesThatCannotBeOpened) {
    fs::create_directory(at("folder"));
    // An empty name, a folder, and a file in a folder that does not exist: each is tried for
    // saving and for loading, and must give the same reason both ways.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"", kNoSuchFile}, {at("folder").string(), kIsAFolder}, {at("missing/t.txt"), kNoSuchFile}};
    for (const auto& [name, reason] : names) {
        SCOPED_TRACE(name);
        std::vector<Task> spysok = {{"kept", true}};
        EXPECT_EQ(callWithInput(zberihytyUFile, spysok, name + "\n"), kSaveOpenFailed + reason);
        EXPECT_EQ(load(spysok, name), kLoadPrompt + kLoadOpenFailed + reason);
        EXPECT_EQ(spysok, (std::vector<Task>{{"kept", true}}));
    }
    std::vector<Task> none;
    // Tried only for loading, since a save to this name would simply create the file.
    EXPECT_EQ(load(none, at("absent.txt").string()), kLoadPrompt + kLoadOpenFailed + kNoSuchFile);
    // The failed saves must not have created the missing folder or left a file here or inside
    // "folder".
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(at("folder")));
}

TEST_F(SaveAndLoad, ReadErrorIsNotReportedAsSuccess) {
    // Reading this process's memory from address 0 fails once the file is open.
    std::vector<Task> spysok;
    // The open succeeds, so the message must be the one for a failed read, with no confirmation
    // after it.
    EXPECT_EQ(load(spysok, "/proc/self/mem"),
              kLoadPrompt + kReadFailed + "/proc/self/mem" + kIoError);
}

// A save that wrongly replaced the machine's device would replace it for every user, so the
// save goes to a node of the test's own, which only root may make.
TEST_F(SaveAndLoad, WritesToAFullDeviceAreReported) {
    const std::string full = memoryDevice(scratch.path, "full", 7);
    if (full.empty()) {
        GTEST_SKIP() << "needs root, to make a full device of its own";
    }
    EXPECT_EQ(save({{"x", false}}, full), kWriteFailed + full + kNoSpace);
    // A save that renamed a regular file over the name would have turned the device into an
    // ordinary file.
    EXPECT_TRUE(fs::is_character_file(full));
}

TEST_F(SaveAndLoad, PermissionBitsOfAReplacedFileAreKept) {
    writeFile(at("t.txt"), "old|" + kDoneWord + "\n");
    // With the common umask of 022 a new file would get 0644, so 0640 afterwards shows that the
    // bits were taken from the old file.
    changeMode(at("t.txt"), 0640);
    save({{"new", false}}, at("t.txt").string());
    EXPECT_SAME_BYTES(readFile(at("t.txt")), "new|" + kNotDoneWord + "\n");
    EXPECT_EQ(fs::status(at("t.txt")).permissions(), fs::perms(0640));
}

TEST_F(SaveAndLoad, SymbolicLinkStaysALinkAndItsTargetIsUpdated) {
    writeFile(at("real.txt"), "old|" + kDoneWord + "\n");
    // The relative target is resolved from the link's folder, not from this process's working
    // directory, so the save has to follow it from there.
    fs::create_symlink("real.txt", at("link.txt"));
    save({{"new", true}}, at("link.txt").string());
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_SAME_BYTES(readFile(at("real.txt")), "new|" + kDoneWord + "\n");
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST_F(SaveAndLoad, BothNamesOfAHardLinkedFileAreUpdated) {
    writeFile(at("a.txt"), "old|" + kDoneWord + "\n");
    fs::create_hard_link(at("a.txt"), at("b.txt"));
    // Renaming a new file over b.txt would leave a.txt with the old content; both names show the
    // new one only if the shared file is written in place.
    save({{"new", true}}, at("b.txt").string());
    EXPECT_SAME_BYTES(readFile(at("a.txt")), "new|" + kDoneWord + "\n");
    EXPECT_SAME_BYTES(readFile(at("b.txt")), "new|" + kDoneWord + "\n");
}

// The rest runs the program itself.

TEST_F(SaveAndLoad, TasksOutliveARun) {
    const RunOptions here{scratch.path};
    // The input adds two tasks, marks the second as done, saves and leaves. The runs work in the
    // scratch folder, so the plain file name is found there by the next run.
    expectDialogue({"save", "1\nперше\n1\nsecond task\n3\n2\n4\nmy tasks.txt\n6\n",
                    M + kAddPrompt + M + kAddPrompt + M + "1.перше[" + kNotDoneWord +
                        "]\n2.second task[" + kNotDoneWord + "]\n" + kMarkPrompt +
                        markedMessage("second task") + M + kSaved + "my tasks.txt\n" + M + B},
                   here);
    EXPECT_SAME_BYTES(readFile(at("my tasks.txt")),
                      "перше|" + kNotDoneWord + "\nsecond task|" + kDoneWord + "\n");
    // The second load gives the name on the same line as the choice 5. Loads append, so one task
    // typed here and two from each load make five, and loading a file twice repeats its tasks.
    expectDialogue({"load", "1\nearlier\n5\nmy tasks.txt\n5 my tasks.txt\n2\n6\n",
                    M + kAddPrompt + M + kLoadPrompt + kLoaded + "my tasks.txt\n" + M +
                        kLoadPrompt + kLoaded + "my tasks.txt\n" + M + kListHeading + "1.earlier[" +
                        kNotDoneWord + "]\n2.перше[" + kNotDoneWord + "]\n3.second task[" +
                        kDoneWord +
                        "]\n"
                        "4.перше[" +
                        kNotDoneWord + "]\n5.second task[" + kDoneWord + "]\n" + M + B},
                   here);
}

// The list's line must come out before the confirmation, in the order in which the program
// produced them, although the file is opened under another name.
TEST_F(SaveAndLoad, SaveToStandardOutputWritesTheLinesInPlace) {
    // Named through /proc, where no faulty save could replace a name of the machine's own.
    expectDialogue(
        {"stdout", "1\nx\n4\n/proc/self/fd/1\n6\n",
         M + kAddPrompt + M + "x|" + kNotDoneWord + "\n" + kSaved + "/proc/self/fd/1\n" + M + B});
}

// Saved to the file that its own output or errors go to, the list goes on among what is
// written there: nothing written before is cut off, and nothing after goes to a file that has
// lost its name.
TEST_F(SaveAndLoad, SaveToItsOwnOutputFileGoesOnAmongTheOutput) {
    const std::string lines = "x|" + kNotDoneWord + "\n";
    for (const int own : {1, 2}) {
        const std::string name = "/proc/self/fd/" + std::to_string(own);
        SCOPED_TRACE(name);
        writeFile(at("own.txt"), "before\n");
        // With O_APPEND each write goes to the file's end, so "before" must survive and the output
        // must follow it.
        const int fd = open(at("own.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        RunOptions options{scratch.path};
        (own == 1 ? options.stdoutFd : options.stderrFd) = fd;
        const RunResult r = runVornel("1\nx\n4\n" + name + "\n2\n6\n", options);
        close(fd);
        // For descriptor 1 the list stands inside the dialogue, just before the confirmation. For
        // descriptor 2 it goes to the file alone and the dialogue comes back in r.out. Listing the
        // tasks after the save shows that output still arrives afterwards.
        const std::string dialogue = M + kAddPrompt + M + (own == 1 ? lines : "") + kSaved + name +
                                     "\n" + M + kListHeading + "1.x[" + kNotDoneWord + "]\n" + M +
                                     B;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_SAME_BYTES(readFile(at("own.txt")), "before\n" + (own == 1 ? dialogue : lines));
        EXPECT_SAME_BYTES(r.out, own == 1 ? "" : dialogue);
        EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"own.txt"});
    }
}

TEST_F(SaveAndLoad, FailedWriteLeavesTheOldFileAndNoLeftovers) {
    const std::string old = "old task|" + kDoneWord + "\n";
    writeFile(at("t.txt"), old);
    RunOptions limited{scratch.path};
    // Ten names of 31 bytes, each with its bar, already take 320 bytes, so the new list cannot fit
    // in 100. The old file is far smaller.
    limited.fileSizeLimit = 100;
    std::string input;
    for (int n = 0; n < 10; ++n) {
        input += "1\na task name that is long enough\n";
    }
    const RunResult r = runVornel(input + "4\nt.txt\n6\n", limited);
    // The failure must show in the exit code as well as in the message, and the output must hold
    // no confirmation at all.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(kWriteFailed + "t.txt" + kTooLarge), std::string::npos);
    EXPECT_EQ(r.out.find(kSaved), std::string::npos);
    EXPECT_SAME_BYTES(readFile(at("t.txt")), old);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"t.txt"});
}

// Two new files in one run: the first must not change what the second gets.
TEST_F(SaveAndLoad, NewFilesGetTheUsualPermissions) {
    // The two masks give different modes, 0666 & ~022 = 0644 and 0666 & ~027 = 0640, so a fixed
    // mode would fail one of them.
    for (const int mask : {022, 027}) {
        RunOptions options{scratch.path};
        options.umask = mask;
        // No task is added, as only the modes matter. A program that changed its umask for the
        // first file and did not restore it would give the second one other rights.
        runVornel("4\none.txt\n4\ntwo.txt\n6\n", options);
        EXPECT_EQ(fs::status(at("one.txt")).permissions(), fs::perms(0666 & ~mask));
        EXPECT_EQ(fs::status(at("two.txt")).permissions(), fs::perms(0666 & ~mask));
        // Removed so that the next mask again meets new files; a replaced file would keep its
        // earlier mode.
        fs::remove(at("one.txt"));
        fs::remove(at("two.txt"));
    }
}

// A user who may write the folder but not the file must not replace the file; one who may
// write the file but not the folder still saves, in place. Run as another user when root,
// whose rights override both.
TEST_F(SaveAndLoad, RightsOnTheFileDecideNotRightsOnTheFolder) {
    const std::string old = "old|" + kDoneWord + "\n";
    writeFile(at("read-only.txt"), old);
    writeFile(at("writable.txt"), old);
    changeMode(at("read-only.txt"), 0444);
    RunOptions options{scratch.path};
    // As root, the program runs as user 65534, who gets the folder opened and both files as owner,
    // so that the mode bits decide. Otherwise the test's own user already owns everything.
    if (geteuid() == 0) {
        options.user = 65534;
        changeMode(scratch.path, 0777);
        changeOwner(at("read-only.txt"), 65534, 65534);
        changeOwner(at("writable.txt"), 65534, 65534);
    }
    // The folder may be written here, so replacing the file by a rename would work; the save must
    // be refused because the file itself is read-only.
    expectDialogue({"read-only file", "1\nx\n4\nread-only.txt\n6\n",
                    M + kAddPrompt + M + kSaveOpenFailed + kNoPermission + M + B, 1},
                   options);
    EXPECT_SAME_BYTES(readFile(at("read-only.txt")), old);

    // Now the folder allows no new entry and no rename, which leaves writing into the existing
    // file as the only way to save.
    changeMode(scratch.path, 0555);
    expectDialogue({"read-only folder", "1\nx\n4\nwritable.txt\n6\n",
                    M + kAddPrompt + M + kSaved + "writable.txt\n" + M + B},
                   options);
    // Gives the owner write permission on the folder again, without which a user other than root
    // could not remove the files in it.
    changeMode(scratch.path, 0755);
    EXPECT_SAME_BYTES(readFile(at("writable.txt")), "x|" + kNotDoneWord + "\n");
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"read-only.txt", "writable.txt"}));
}

TEST_F(SaveAndLoad, ReplacedFileKeepsItsOwner) {
    // Only root may give a file away, and only then can the old owner differ from the user who
    // runs the save.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    writeFile(at("t.txt"), "old|" + kDoneWord + "\n");
    changeOwner(at("t.txt"), 65534, 65534);
    // Run as root with no tasks, this saves an empty list. The size of 0 checked below proves that
    // the file was written, and the owner that it did not become root's.
    runVornel("4\nt.txt\n6\n", RunOptions{scratch.path});
    struct stat st {};
    ASSERT_EQ(stat(at("t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 0);
}

} // namespace
