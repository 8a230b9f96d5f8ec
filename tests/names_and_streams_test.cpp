// Names and streams that are not what they seem: a NUL byte in a name, the program's own
// standard input, links of the system's own, a screen that takes nothing.
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// What the program shows for `count` tasks added with faults::adding.
std::string addedAndListed(int count) {
    std::string out = M;
    for (int n = 0; n < count; ++n) {
        out += A + M;
    }
    return out;
}

// The listing of `count` tasks added with faults::adding.
std::string addedListing(int count) {
    std::string lines = kListHeading;
    for (int n = 0; n < count; ++n) {
        lines += std::to_string(n + 1) + "." + std::string(20, static_cast<char>('a' + n % 26)) +
                 "[" + kNotDoneWord + "]\n";
    }
    return lines;
}

// A name is a C string to the system: with its NUL byte, "t.txt\0.bak" would be t.txt.
TEST(NamesWithANulByte, AreRefusedAtSaveAndAtLoad) {
    ScratchDir scratch;
    writeFile(scratch.path / "t.txt", kOld);
    const std::string cut("t.txt\0.bak", 10);
    const std::string cutNew("new\0.txt", 8);
    expectDialogue({"nul", "1\nkept\n4\n" + cut + "\n4\n" + cutNew + "\n5\n" + cut + "\n2\n6\n",
                    M + A + M + kSaveOpenFailed + kNoSuchFile + M + kSaveOpenFailed + kNoSuchFile +
                        M + kLoadPrompt + kLoadOpenFailed + kNoSuchFile + M + kListHeading +
                        "1.kept[" + kNotDoneWord + "]\n" + M + B,
                    1},
                   RunOptions{scratch.path});
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kOld);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"t.txt"});
}

// Saved to its own standard input, the program would read its lines back as choices, or with
// a long list wait for ever on a full pipe that only it reads.
TEST(StandardInput, IsNeverSavedTo) {
    struct Row {
        const char* name;
        bool pipe;
        int tasks;
    };
    for (const Row& row : {Row{"a pipe", true, 1}, Row{"a pipe, a long list", true, 5000},
                           Row{"the script file", false, 3}}) {
        SCOPED_TRACE(row.name);
        ScratchDir scratch;
        // A link of the scratch folder's own to standard input, as /dev/stdin is, so that a
        // faulty save could replace nothing of the machine's.
        fs::create_symlink("/proc/self/fd/0", scratch.path / "stdin");
        RunOptions options{scratch.path};
        options.timeout = Millis{10000};
        const std::string input = adding(row.tasks) + "4\nstdin\n2\n6\n";
        RunResult r;
        if (row.pipe) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            std::thread typist([&] {
                for (std::size_t done = 0; done < input.size();) {
                    const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
                close(ends[1]);
            });
            r = runVornelOn(ends[0], options);
            typist.join();
            close(ends[0]);
        } else {
            r = runVornel(input, options);
        }
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_SAME_BYTES(r.out, addedAndListed(row.tasks) + kSaveOpenFailed + kOwnInput + M +
                                     addedListing(row.tasks) + M + B);
    }
}

// A terminal shows what is written to it and never reads it back: saving to it is allowed.
TEST(StandardInput, ThatIsATerminalIsShownTheList) {
    ScratchDir scratch;
    fs::create_symlink("/proc/self/fd/0", scratch.path / "stdin");
    Session s = startTerminalSession(RunOptions{scratch.path});
    for (const auto& [prompt, keys] : std::vector<std::pair<std::string, std::string>>{
             {M, "1\n"}, {A, "new task\n"}, {M, "4\nstdin\n"}, {M, "6\n"}}) {
        ASSERT_TRUE(readUntil(s, prompt)) << s.seen;
        send(s, keys);
    }
    const RunResult r = finish(s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + M + kNew + kSaved + "stdin\n" + M + B);
}

// Links of the system's own: one to a long path is followed to it and the file there replaced
// whole; one to a removed file writes that file, and makes no file of the name it shows.
TEST(SystemLinks, LeadToTheFileTheyStandFor) {
    ScratchDir scratch;
    const fs::path deep = scratch.path / std::string(120, 'f');
    fs::create_directory(deep);
    writeFile(deep / "t.txt", kOld);
    const int named = open((deep / "t.txt").c_str(), O_RDONLY | O_CLOEXEC);
    writeFile(scratch.path / "gone.txt", kOld);
    const int removed = open((scratch.path / "gone.txt").c_str(), O_RDONLY | O_CLOEXEC);
    fs::remove(scratch.path / "gone.txt");
    ASSERT_GE(named, 0);
    ASSERT_GE(removed, 0);
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    const ino_t before = inodeOf(deep / "t.txt");
    expectDialogue({"system links",
                    kAddNewTask + "4\n" + self + std::to_string(named) + "\n4\n" + self +
                        std::to_string(removed) + "\n6\n",
                    M + A + M + kSaved + self + std::to_string(named) + "\n" + M + kSaved + self +
                        std::to_string(removed) + "\n" + M + B},
                   RunOptions{scratch.path});
    EXPECT_SAME_BYTES(readFile(deep / "t.txt"), kNew);
    EXPECT_NE(inodeOf(deep / "t.txt"), before) << "written in place";
    std::string content(100, '\0');
    content.resize(static_cast<std::size_t>(pread(removed, content.data(), content.size(), 0)));
    EXPECT_EQ(content, kNew);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{deep.filename().string()});
    close(named);
    close(removed);
}

// ---- the screen ----

// A screen whose write takes nothing ends the output, not the run: the save is made, and the
// failure reported at the end.
TEST(Screen, AWriteThatTakesNothingEndsOnlyTheOutput) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    const int errors =
        open((scratch.path / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const fs::path log = scratch.path / "trace";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    // The screen is a FIFO of the test's own, so that its writes are told from the sanitizers'
    // writes to pipes of their own by the path they go to.
    const fs::path screen = scratch.path / "screen";
    ASSERT_EQ(mkfifo(screen.c_str(), 0600), 0);
    const int seen = open(screen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int shown = open(screen.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(seen, 0);
    ASSERT_GE(shown, 0);
    RunOptions options =
        tracedOn(RunOptions{dir}, screen.string(), log, {"inject=write:retval=0:when=1"});
    options.stdoutFd = shown;
    options.stderrFd = errors;
    const RunResult r = runVornel(input, options);
    close(shown);
    close(errors);
    char byte = 0;
    EXPECT_EQ(read(seen, &byte, 1), 0) << "the screen showed something";
    close(seen);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(r.out, "");
    EXPECT_SAME_BYTES(readFile(dir / "t.txt"), kNew);
    EXPECT_SAME_BYTES(readFile(scratch.path / "stderr"), kOutputFailed + kIoErrorReason + "\n");
}

} // namespace
