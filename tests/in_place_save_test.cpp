// Saves written where the file is: two runs at once, the file-size limit, a shorter list, a
// lock held for ever, a write that fails.
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// ---- in place ----

// A file with two names is written where it is; `old` under both.
void hardLinked(const fs::path& dir, const std::string& old) {
    fs::remove(dir / "a.txt");
    fs::remove(dir / "b.txt");
    writeFile(dir / "a.txt", old);
    fs::create_hard_link(dir / "a.txt", dir / "b.txt");
}

std::string bigList(int count, char letter, const std::string& status) {
    std::string bytes;
    const std::string name(40, letter);
    for (int n = 0; n < count; ++n) {
        bytes += name + std::to_string(n) + "|" + status + "\n";
    }
    return bytes;
}

// Two runs saving one file in place at once: the second waits for the first, and the file
// holds one whole list, never lines of both or a hole. The first is held in its first write,
// well inside the save, while the second starts.
TEST(InPlaceSaves, TwoAtOnceLeaveOneWholeList) {
    NEEDS_STRACE();
    ScratchDir scratch{inMemory()};
    const fs::path log = scratch.path / "trace";
    const std::string lists[] = {bigList(300000, 'x', kNotDoneWord),
                                 bigList(200000, 'y', kDoneWord)};
    writeFile(scratch.path / "0.txt", lists[0]);
    writeFile(scratch.path / "1.txt", lists[1]);
    RunOptions options{scratch.path};
    options.timeout = Millis{60000};
    auto input = [](int list, const char* name) {
        return "5\n" + std::to_string(list) + ".txt\n4\n" + name + "\n6\n";
    };
    auto said = [](int list, const char* name) {
        return M + kLoadPrompt + kLoaded + std::to_string(list) + ".txt\n" + M + kSaved + name +
               "\n" + M + B;
    };
    for (const int first : {0, 1}) {
        const int second = 1 - first;
        SCOPED_TRACE("the first run saves list " + std::to_string(first));
        hardLinked(scratch.path, kOld);
        const std::vector<Call> calls = callsOf(input(first, "a.txt"), options, log, "a.txt");
        const auto write = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
            return call.name == "write" && !isScreenWrite(call.line);
        });
        ASSERT_NE(write, calls.end());
        hardLinked(scratch.path, kOld);
        fs::remove(log);
        RunResult held;
        RunResult waiting;
        std::thread one([&] {
            held = runVornel(input(first, "a.txt"),
                             traced(options, log, {injectAt(*write, "delay_exit=500000")}));
        });
        ASSERT_TRUE(logShows(log, "(DELAYED)", Millis{20000}));
        std::thread other([&] { waiting = runVornel(input(second, "b.txt"), options); });
        one.join();
        other.join();
        EXPECT_EQ(held.out, said(first, "a.txt"));
        EXPECT_EQ(waiting.out, said(second, "b.txt"));
        const std::string content = readFile(scratch.path / "a.txt");
        EXPECT_TRUE(content == lists[second])
            << content.size() << " bytes, " << std::count(content.begin(), content.end(), '\0')
            << " of them NUL";
    }
}

// The limit is checked against the size the lines take, each "|" in a name written as two
// bytes: at the limit the save is made, one byte past it nothing is written.
TEST(InPlaceSaves, AFileSizeLimitIsCheckedBeforeAByteIsWritten) {
    const std::string input = "1\na|b\n1\n||x\n1\nplain task\n4\nb.txt\n6\n";
    const std::string saved =
        "a¦b|" + kNotDoneWord + "\n¦¦x|" + kNotDoneWord + "\nplain task|" + kNotDoneWord + "\n";
    const std::string added = M + A + M + A + M + A + M;
    struct Row {
        const char* name;
        long long limit;
        std::string out;
        std::string content;
    };
    const auto size = static_cast<long long>(saved.size());
    const std::vector<Row> rows = {
        {"at the limit", size, added + kSaved + "b.txt\n" + kBarWarning + M + B, saved},
        {"a byte past it", size - 1, added + kWriteFailed + "b.txt" + kTooLarge + M + B, kOld},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir scratch;
        hardLinked(scratch.path, kOld);
        RunOptions options{scratch.path};
        options.fileSizeLimit = row.limit;
        const RunResult r = runVornel(input, options);
        EXPECT_EQ(r.exitCode, row.content == kOld ? 1 : 0);
        EXPECT_SAME_BYTES(r.out, row.out);
        EXPECT_SAME_BYTES(readFile(scratch.path / "a.txt"), row.content);
    }
}

TEST(InPlaceSaves, AShorterListLeavesNoTailOfTheLongerOne) {
    ScratchDir scratch;
    hardLinked(scratch.path,
               std::string(3000, 'x') + "|" + kDoneWord + "\ny|" + kNotDoneWord + "\n");
    expectDialogue({"shorter", "1\na|b\n1\nc\n4\nb.txt\n6\n",
                    M + A + M + A + M + kSaved + "b.txt\n" + kBarWarning + M + B},
                   RunOptions{scratch.path});
    EXPECT_SAME_BYTES(readFile(scratch.path / "a.txt"),
                      "a¦b|" + kNotDoneWord + "\nc|" + kNotDoneWord + "\n");
    EXPECT_TRUE(fs::equivalent(scratch.path / "a.txt", scratch.path / "b.txt"));
}
// Anyone who may read a file can hold a lock on it for ever: an in-place save waits a while,
// then says that the file is busy and leaves it as it was.
TEST(InPlaceSaves, ALockHeldForEverEndsTheSaveWithAMessage) {
    ScratchDir scratch;
    const fs::path file = scratch.path / "h";
    writeFile(file, kOld);
    fs::create_hard_link(file, scratch.path / "h2");
    const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    RunOptions options{scratch.path};
    options.timeout = Millis{30000};
    const RunResult r = runVornel(kAddNewTask + "4\nh\n6\n", options);
    close(holder);
    EXPECT_FALSE(r.timedOut);
    EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "h" + kBusy + M + B);
    EXPECT_SAME_BYTES(readFile(file), kOld);
}
// A write that fails in place leaves an existing file, however much of it was written, and
// removes a file that the save itself created.
TEST(FailedInPlaceWrite, KeepsAnExistingFileAndRemovesANewOne) {
    NEEDS_STRACE();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        ScratchDir scratch{inMemory()};
        const fs::path dir = scratch.path / "d";
        const fs::path log = scratch.path / "trace";
        const std::string input = kAddNewTask + "4\nt.txt\n6\n";
        const std::string noRename =
            std::string("inject=") + (existing ? "renameat" : "renameat2") + ":error=EXDEV";
        auto prepare = [&] {
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (existing) {
                writeFile(dir / "t.txt", kOld);
            }
        };
        prepare();
        const std::vector<Call> calls = callsOf(input, RunOptions{dir}, log, "t.txt", {noRename});
        const auto last = std::find_if(calls.rbegin(), calls.rend(), [](const Call& call) {
            return call.name == "write" && !isScreenWrite(call.line);
        });
        ASSERT_NE(last, calls.rend());
        prepare();
        const RunResult r = runVornel(
            input, traced(RunOptions{dir}, log, {noRename, injectAt(*last, "error=EIO")}));
        EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "t.txt" + kIoError + M + B);
        EXPECT_EQ(contentOf(dir / "t.txt"), existing ? std::optional(kOld) : std::nullopt);
        EXPECT_EQ(entriesOf(dir),
                  existing ? std::vector<std::string>{"t.txt"} : std::vector<std::string>{});
    }
}

} // namespace
