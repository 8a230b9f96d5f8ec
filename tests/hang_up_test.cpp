// A run asked to end, by SIGHUP or SIGTERM, keeps the tasks no save has written in a new file,
// vornel.hup, and then ends by the signal. Pipe runs, the signal sent while the program waits.
#include "dialogue.h"
#include "fault_tools.h"

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string M = kMenu;
const std::string A = kAddPrompt;

// One run of the program in `dir`, under a shell that keeps what a test needs of it in
// `notes`: its pid, its standard error and its exit status as the shell reports it (128 + N
// after signal N). `before` is shell code run first.
class WatchedRun {
  public:
    WatchedRun(const fs::path& dir, const fs::path& home, const std::string& before = "",
               const fs::path& notes = {})
        : notes(notes.empty() ? dir : notes) {
        const std::string at = "'" + this->notes.string() + "/";
        RunOptions options;
        options.dir = dir;
        options.wrapper = {"env", "HOME=" + home.string(), "sh", "-c",
                           before + "exec 3<&0; \"$0\" <&3 3<&- 2>" + at + "err' & echo $! >" + at +
                               "pid'; wait $!; echo $? >" + at + "status'"};
        session = startSession(options);
    }

    // Sends `input`, waits for the output to end with `tail` and for the program to wait for
    // more input, then sends it `signal`.
    void signalOnceWaiting(const std::string& input, const std::string& tail, int signal) {
        send(session, input);
        EXPECT_TRUE(readUntil(session, tail)) << session.seen;
        const pid_t pid = programPid();
        ASSERT_GT(pid, 0);
        waitForRead(pid);
        kill(pid, signal);
    }

    // Ends the run: the program's output, and the shell's word on its exit status.
    RunResult finish() {
        RunResult r = ::finish(session);
        const std::string status = readFile(notes / "status");
        r.exitCode = status.empty() ? -1 : std::stoi(status);
        std::error_code ignored;
        for (const char* file : {"status", "pid"}) {
            fs::remove(notes / file, ignored);
        }
        return r;
    }

    std::string errors() const {
        return readFile(notes / "err");
    }

    Session session;

  private:
    pid_t programPid() const {
        const auto deadline = std::chrono::steady_clock::now() + Millis{5000};
        std::string pid = readFile(notes / "pid");
        while (pid.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Millis{10});
            pid = readFile(notes / "pid");
        }
        return pid.empty() ? -1 : static_cast<pid_t>(std::stoi(pid));
    }

    // Until the program blocks waiting for its standard input.
    static void waitForRead(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + Millis{5000};
        while (!waitsForInput(pid, 0)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the program never waited for input";
                return;
            }
            std::this_thread::sleep_for(Millis{10});
        }
    }

    fs::path notes;
};

struct Waiting {
    const char* name;
    std::string input;   // sent before the signal
    std::string tail;    // what the program has written when it waits
    std::string unsaved; // what vornel.hup must hold
};

void PrintTo(const Waiting& w, std::ostream* os) {
    *os << w.name;
}

std::string keptMessage(const std::string& file) {
    return kKeptAfterHangUp + file + "\n";
}

class HangUp : public testing::TestWithParam<Waiting> {
  protected:
    ScratchDir scratch;
    fs::path dir = scratch.path / "d";
    fs::path home = scratch.path / "home";

    void SetUp() override {
        fs::create_directory(dir);
        fs::create_directory(home);
        writeFile(dir / "a.txt", "з файлу|" + kDoneWord + "\n");
    }
};

TEST_P(HangUp, KeepsTheUnsavedTasksAndEndsByTheSignal) {
    const Waiting& w = GetParam();
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(dir / "vornel.hup");
        WatchedRun run(dir, home);
        run.signalOnceWaiting(w.input, w.tail, signal);
        const RunResult r = run.finish();
        EXPECT_EQ(r.exitCode, 128 + signal);
        EXPECT_SAME_BYTES(r.out, w.tail); // nothing after what the program wrote before it waited
        EXPECT_EQ(run.errors(), keptMessage("vornel.hup"));
        EXPECT_SAME_BYTES(readFile(dir / "vornel.hup"), w.unsaved);
        EXPECT_TRUE(fs::is_empty(home));
    }
    // The file loads back as the list it kept.
    const RunResult back = runVornel("5\nvornel.hup\n4\nback.txt\n6\n", RunOptions{dir});
    EXPECT_EQ(back.exitCode, 0);
    EXPECT_SAME_BYTES(readFile(dir / "back.txt"), w.unsaved);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HangUp,
    testing::Values(Waiting{"AtTheMenu", "1\nперше\n1\nдруге\n3\n1\n",
                            M + A + M + A + M + "1.перше[" + kNotDoneWord + "]\n2.друге[" +
                                kNotDoneWord + "]\n" + kMarkPrompt + markedMessage("перше") + M,
                            "перше|" + kDoneWord + "\nдруге|" + kNotDoneWord + "\n"},
                    Waiting{"ForTheRestOfAName", "1\nперше\n1\nнедопис", M + A + M + A,
                            "перше|" + kNotDoneWord + "\n"},
                    Waiting{"ForTheNameOfASave", "1\nперше\n4\n", M + A + M,
                            "перше|" + kNotDoneWord + "\n"},
                    Waiting{"ForATaskNumber", "1\nперше\n3\n",
                            M + A + M + "1.перше[" + kNotDoneWord + "]\n" + kMarkPrompt,
                            "перше|" + kNotDoneWord + "\n"},
                    Waiting{"AfterALoadOntoTasks", "1\nсвоє\n5\na.txt\n",
                            M + A + M + kLoadPrompt + kLoaded + "a.txt\n" + M,
                            "своє|" + kNotDoneWord + "\nз файлу|" + kDoneWord + "\n"}),
    [](const testing::TestParamInfo<Waiting>& info) { return info.param.name; });

// An empty list, one saved, or one loaded from a single file and not changed: nothing to keep.
class NothingUnsaved : public HangUp {};

TEST_P(NothingUnsaved, WritesNoFile) {
    const Waiting& w = GetParam();
    const std::vector<std::string> before = entriesOf(dir);
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        WatchedRun run(dir, home);
        run.signalOnceWaiting(w.input, w.tail, signal);
        const RunResult r = run.finish();
        EXPECT_EQ(r.exitCode, 128 + signal);
        EXPECT_SAME_BYTES(r.out, w.tail);
        EXPECT_EQ(run.errors(), "");
        fs::remove(dir / "err");
        fs::remove(dir / "t.txt");
        EXPECT_EQ(entriesOf(dir), before);
        EXPECT_TRUE(fs::is_empty(home));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NothingUnsaved,
    testing::Values(Waiting{"Empty", "", M, ""},
                    Waiting{"AfterAFailedLoad", "5\nнемає.txt\n",
                            M + kLoadPrompt + kLoadOpenFailed + kNoSuchFile + M, ""},
                    Waiting{"Saved", "1\nперше\n3\n1\n4\nt.txt\n",
                            M + A + M + "1.перше[" + kNotDoneWord + "]\n" + kMarkPrompt +
                                markedMessage("перше") + M + kSaved + "t.txt\n" + M,
                            ""},
                    Waiting{"LoadedFromOneFile", "5\na.txt\n3\n1\n",
                            M + kLoadPrompt + kLoaded + "a.txt\n" + M + "1.з файлу[" +
                                kDoneInMarkingWord + "]\n" + kMarkPrompt +
                                markedMessage("з файлу") + M,
                            ""}),
    [](const testing::TestParamInfo<Waiting>& info) { return info.param.name; });

// Each hang-up gets a name of its own: no earlier one's tasks are written over, nor anything a
// name leads to.
TEST(HangUpFiles, ASecondHangUpLeavesBothAndATakenNameIsPassedBy) {
    ScratchDir scratch;
    const fs::path home = scratch.path;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    fs::create_symlink("nowhere.txt", dir / "vornel.hup.2");
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"vornel.hup", "перше"}, {"vornel.hup.1", "друге"}, {"vornel.hup.3", "третє"}};
    for (const auto& [file, task] : runs) {
        WatchedRun run(dir, home);
        run.signalOnceWaiting("1\n" + task + "\n", M + A + M, SIGHUP);
        EXPECT_EQ(run.finish().exitCode, 128 + SIGHUP);
        EXPECT_EQ(run.errors(), keptMessage(file));
    }
    for (const auto& [file, task] : runs) {
        EXPECT_SAME_BYTES(readFile(dir / file), task + "|" + kNotDoneWord + "\n") << file;
    }
    EXPECT_EQ(fs::read_symlink(dir / "vornel.hup.2"), "nowhere.txt");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
}

// A current folder that takes no file: the tasks go to the home folder, as the message says.
TEST(HangUpFiles, AFolderThatTakesNoFileSendsThemHome) {
    ScratchDir scratch;
    const fs::path dir = scratch.path / "ro";
    const fs::path home = scratch.path / "home";
    fs::create_directory(dir);
    fs::create_directory(home);
    std::unique_ptr<faults::Mount> readOnly;
    if (geteuid() == 0) { // root writes whatever the permissions say
        if (!faults::ownMountNamespace()) {
            GTEST_SKIP() << faults::whyNoMountNamespace();
        }
        readOnly = std::make_unique<faults::Mount>("none", dir, "tmpfs", MS_RDONLY, "");
        ASSERT_TRUE(readOnly->mounted);
    } else {
        fs::permissions(dir, fs::perms(0555));
    }
    const fs::path notes = scratch.path / "notes";
    fs::create_directory(notes);
    WatchedRun run(dir, home, "", notes);
    run.signalOnceWaiting("1\nдодому\n", M + A + M, SIGTERM);
    EXPECT_EQ(run.finish().exitCode, 128 + SIGTERM);
    EXPECT_EQ(run.errors(), keptMessage((home / "vornel.hup").string()));
    EXPECT_SAME_BYTES(readFile(home / "vornel.hup"), "додому|" + kNotDoneWord + "\n");
    EXPECT_TRUE(fs::is_empty(dir));
    if (!readOnly) {
        fs::permissions(dir, fs::perms(0755));
    }
}

// A run started with hang-ups ignored, as nohup starts one, goes on through one.
TEST(HangUpFiles, AnIgnoredHangUpChangesNothing) {
    ScratchDir scratch;
    WatchedRun run(scratch.path, scratch.path, "trap '' HUP; ");
    run.signalOnceWaiting("1\nперше\n", M + A + M, SIGHUP);
    send(run.session, "6\n");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + M + kBye);
    EXPECT_FALSE(fs::exists(scratch.path / "vornel.hup"));
}

// The list may come from a private file: the hang-up file shows it to no one else, whatever
// the umask, and a shared current folder, such as /tmp, is passed over for the home folder.
TEST(HangUpFiles, AreTheOwnersAloneWhateverTheUmask) {
    struct Row {
        const char* umask;
        bool sharedFolder; // the current folder is sticky and all may write it
    };
    for (const Row row : {Row{"000", false}, Row{"022", false}, Row{"000", true}}) {
        SCOPED_TRACE(std::string("umask ") + row.umask + (row.sharedFolder ? ", shared" : ""));
        ScratchDir scratch;
        const fs::path dir = scratch.path / "d";
        const fs::path home = scratch.path / "home";
        fs::create_directory(dir);
        fs::create_directory(home);
        if (row.sharedFolder) {
            changeMode(dir, 01777);
        }
        const fs::path notes = scratch.path / "notes";
        fs::create_directory(notes);
        WatchedRun run(dir, home, std::string("umask ") + row.umask + "; ", notes);
        run.signalOnceWaiting("1\nприватне\n", M + A + M, SIGHUP);
        EXPECT_EQ(run.finish().exitCode, 128 + SIGHUP);
        const fs::path kept = (row.sharedFolder ? home : dir) / "vornel.hup";
        EXPECT_EQ(run.errors(), keptMessage(row.sharedFolder ? kept.string() : "vornel.hup"));
        EXPECT_SAME_BYTES(readFile(kept), "приватне|" + kNotDoneWord + "\n");
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));
        EXPECT_EQ(entriesOf(row.sharedFolder ? dir : home), std::vector<std::string>{});
    }
}

// Without HOME, the home folder of the user's account takes the tasks where the current folder
// takes none: a file system of the test's own is mounted over it.
TEST(HangUpFiles, WithoutHomeGoToTheAccountsHomeFolder) {
    if (!faults::ownMountNamespace()) {
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    }
    const passwd* const account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const fs::path home = account->pw_dir;
    ASSERT_TRUE(fs::is_directory(home)) << home;
    ScratchDir scratch;
    const fs::path dir = scratch.path / "ro";
    fs::create_directory(dir);
    const faults::Mount readOnly("none", dir, "tmpfs", MS_RDONLY, "");
    const faults::Mount ownHome("none", home, "tmpfs", 0, "mode=0700");
    ASSERT_TRUE(readOnly.mounted && ownHome.mounted);
    const fs::path notes = scratch.path / "notes";
    fs::create_directory(notes);
    WatchedRun run(dir, scratch.path, "unset HOME; ", notes);
    run.signalOnceWaiting("1\nдодому\n", M + A + M, SIGTERM);
    EXPECT_EQ(run.finish().exitCode, 128 + SIGTERM);
    EXPECT_EQ(run.errors(), keptMessage((home / "vornel.hup").string()));
    EXPECT_SAME_BYTES(readFile(home / "vornel.hup"), "додому|" + kNotDoneWord + "\n");
}

// Every name taken, in the current folder and at home: the message says so, not that a file
// appeared during the save.
TEST(HangUpFiles, EveryNameTakenIsSaid) {
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    const fs::path home = scratch.path / "home";
    for (const fs::path& folder : {dir, home}) {
        fs::create_directory(folder);
        for (int n = 0; n < 1000; ++n) {
            const std::string name = n == 0 ? "vornel.hup" : "vornel.hup." + std::to_string(n);
            fs::create_symlink("nowhere", folder / name);
        }
    }
    const fs::path notes = scratch.path / "notes";
    fs::create_directory(notes);
    WatchedRun run(dir, home, "", notes);
    run.signalOnceWaiting("1\nнікуди\n", M + A + M, SIGHUP);
    EXPECT_EQ(run.finish().exitCode, 128 + SIGHUP);
    EXPECT_EQ(run.errors(), "vornel: незбережені завдання не вдалося записати — усі назви від "
                            "vornel.hup до vornel.hup.999 зайняті\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_FALSE(fs::exists(home / "nowhere"));
}

} // namespace
