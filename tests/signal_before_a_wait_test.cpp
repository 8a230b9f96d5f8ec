// A signal that stops a wait (a request to end, or Ctrl-C at a terminal) that lands in the
// moment before the program would block, after it last looked at its flags, still ends the
// wait at once. strace holds the program in that moment, at the exit of the call just before
// the wait, while the test sends the signal; the run must end within two seconds of its own,
// beside strace's holds of the calls on its way out, its input still open.
#include "fault_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using faults::straceWorks;
using faults::traced;

// Until strace's log shows a call held at its exit, its line holding `call`, after a line
// holding `after`.
bool heldAt(const fs::path& log, const std::string& after, const std::string& call) {
    const auto deadline = std::chrono::steady_clock::now() + Millis{3000};
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream lines(readFile(log));
        bool past = after.empty();
        for (std::string line; std::getline(lines, line);) {
            if (past && line.find(call) != std::string::npos &&
                line.find("(DELAYED)") != std::string::npos) {
                return true;
            }
            past = past || line.find(after) != std::string::npos;
        }
        std::this_thread::sleep_for(Millis{5});
    }
    return false;
}

// Whether the program `pid` ends within `time`, left unreaped for finish().
bool endsWithin(pid_t pid, Millis time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(Millis{5});
    }
    return false;
}

struct Moment {
    const char* name;
    std::string first;  // sent at the first wait
    std::string shown;  // what the program has written when it takes the rest
    std::string rest;   // sent then
    std::string inject; // strace's hold, at the exit of each call of a kind
    std::string past;   // a call that comes before the held one, as strace's log shows it
    std::string call;   // the held call to send the signal in
    std::string after;  // what the program writes after the signal
};

void PrintTo(const Moment& m, std::ostream* os) {
    *os << m.name;
}

using Clock = std::chrono::steady_clock;

// How long strace holds each call of the kind it holds, at its exit.
constexpr Millis kHoldTime{300};
const std::string kHold = ":delay_exit=" + std::to_string(kHoldTime.count() * 1000);
// What ends at once may take this long beyond strace's holds, on a busy machine; a wait that
// the signal did not end would go on until the test gives up.
constexpr Millis kPromptly{2000};
constexpr Millis kGivenUp{8000};

// How many calls strace's log shows held.
int holdsIn(const fs::path& log) {
    std::istringstream lines(readFile(log));
    int holds = 0;
    for (std::string line; std::getline(lines, line);) {
        holds += line.find("(DELAYED)") != std::string::npos ? 1 : 0;
    }
    return holds;
}

// The time since `since` that was the program's own: strace's holds after the `holdsBefore`
// the log showed then, and the one in progress then, taken off.
Millis ownTimeSince(Clock::time_point since, const fs::path& log, int holdsBefore) {
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - since);
    return took - kHoldTime * (holdsIn(log) - holdsBefore + 1);
}

class SignalBeforeAWait : public testing::TestWithParam<Moment> {};

TEST_P(SignalBeforeAWait, EndsTheRunAtOnce) {
    NEEDS_STRACE();
    const Moment& m = GetParam();
    ScratchDir scratch;
    ASSERT_EQ(mkfifo((scratch.path / "fifo").c_str(), 0600), 0);
    const fs::path notes = scratch.path / "notes";
    fs::create_directory(notes);
    const int errors = open((notes / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    RunOptions options;
    options.dir = scratch.path;
    options.stderrFd = errors;
    const fs::path log = notes / "trace";
    Session s = startSession(traced(options, log, {"inject=" + m.inject + kHold}));
    close(errors);
    send(s, m.first);
    ASSERT_TRUE(readUntil(s, m.shown)) << s.seen;
    send(s, m.rest);
    ASSERT_TRUE(heldAt(log, m.past, m.call)) << readFile(log);
    const int holds = holdsIn(log);
    const auto sent = Clock::now();
    kill(s.pid, SIGTERM);
    const bool ended = endsWithin(s.pid, kGivenUp);
    const Millis own = ownTimeSince(sent, log, holds);
    const RunResult r = finish(s, Millis{2000});
    EXPECT_TRUE(ended) << "the run went on waiting";
    EXPECT_LT(own, kPromptly) << "the run took " << own.count() << " ms beyond strace's holds";
    EXPECT_EQ(r.exitCode, -1); // ended by the signal
    EXPECT_SAME_BYTES(r.out, m.shown + m.after);
    EXPECT_SAME_BYTES(readFile(notes / "err"), kKeptAfterHangUp + "vornel.hup\n");
    EXPECT_SAME_BYTES(readFile(scratch.path / "vornel.hup"), "своє|" + kNotDoneWord + "\n");
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"fifo", "notes", "vornel.hup"}));
}

const std::string kAdded = "1\nсвоє\n";

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalBeforeAWait,
    testing::Values(
        // The program's last call before it waits for its input, after the menu is written:
        // the one that blocks the signals the wait unblocks.
        Moment{"TheMenuShown", "1\n", M + A, "своє\n", "rt_sigprocmask", "write(1, \"\\n--- ",
               "rt_sigprocmask(SIG_BLOCK", M},
        Moment{"ALoadsNameRead", kAdded + "5\n", M + A + M + kLoadPrompt, "fifo\n", "read", "",
               "read(0, \"fifo\\n\"", kReadFailed + "fifo" + kInterrupted},
        Moment{"AFifoOpenedToLoad", kAdded + "5\n", M + A + M + kLoadPrompt, "fifo\n", "openat", "",
               "\"fifo\"", kReadFailed + "fifo" + kInterrupted},
        Moment{"ASavesNameRead", kAdded + "4\n", M + A + M, "fifo\n", "read", "",
               "read(0, \"fifo\\n\"", kWriteFailed + "fifo" + kInterrupted},
        Moment{"AFifoWithoutAReaderOpenedToSave", kAdded + "4\n", M + A + M, "fifo\n", "openat", "",
               "\"fifo\"", kWriteFailed + "fifo" + kInterrupted}),
    [](const testing::TestParamInfo<Moment>& info) { return info.param.name; });

// At a terminal Ctrl-C stops a load or a save that waits for a FIFO's other end, as it does one
// that was waiting before it came: here it comes just after the file's name is read, as the
// program takes Ctrl-C as the one that stops the wait, or as the FIFO has just been opened, or
// refused for want of a reader, before the wait.
TEST(CtrlCBeforeAWait, StopsAFifosLoadOrSave) {
    NEEDS_STRACE();
    struct Case {
        const char* what;
        std::string choice;
        std::string asked; // what the program writes before it takes the name
        std::string failed;
    };
    struct Hold {
        const char* where;
        bool fifoOnly;     // only the calls on the FIFO are traced, from the start
        std::string call;  // the call to hold, at the exit of each
        std::string past;  // a call that comes before the one held, as strace's log shows it
        std::string shown; // the held call's line
    };
    for (const Hold& h : {Hold{"after the name", false, "rt_sigaction", "read(0, \"fifo\\n\"",
                               "rt_sigaction(SIGINT, NULL"},
                          Hold{"at the open", true, "openat", "", "\"fifo\""}}) {
        for (const Case& c : {Case{"load", "5\n", M + kLoadPrompt, kReadFailed},
                              Case{"save", "4\n", M, kWriteFailed}}) {
            SCOPED_TRACE(std::string(c.what) + " held " + h.where);
            ScratchDir scratch;
            const fs::path fifo = scratch.path / "fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const fs::path notes = scratch.path / "notes";
            fs::create_directory(notes);
            const fs::path log = notes / "trace";
            RunOptions options;
            options.dir = scratch.path;
            if (h.fifoOnly) {
                options.wrapper = faults::strace(log.string(), "inject=" + h.call + kHold);
                // The terminal shows strace's own messages too: none of them.
                std::replace(options.wrapper.begin(), options.wrapper.end(), std::string("-qq"),
                             std::string("--quiet=all"));
                options.wrapper.insert(options.wrapper.end(), {"-P", "fifo"});
            } else {
                options = traced(options, log, {"inject=" + h.call + kHold});
            }
            Session s = startTerminalSession(options);
            ASSERT_TRUE(readUntil(s, M)) << s.seen;
            send(s, c.choice);
            ASSERT_TRUE(readUntil(s, c.asked)) << s.seen;
            send(s, "fifo\n");
            ASSERT_TRUE(heldAt(log, h.past, h.shown)) << readFile(log);
            const int holds = holdsIn(log);
            const auto sent = Clock::now();
            send(s, "\x03"); // Ctrl-C
            const std::string stopped = "\n" + c.failed + "fifo" + kInterrupted + M;
            EXPECT_TRUE(readUntil(s, c.asked + stopped, kGivenUp)) << s.seen;
            const Millis own = ownTimeSince(sent, log, holds);
            EXPECT_LT(own, kPromptly) << "it took " << own.count() << " ms beyond strace's holds";
            send(s, "6\n");
            const RunResult r = finish(s, Millis{3000});
            EXPECT_EQ(r.exitCode, 1); // the stopped load or save failed
            EXPECT_SAME_BYTES(r.out, c.asked + stopped + B);
            EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"fifo", "notes"}));
        }
    }
}

// A terminal that the editor does not drive: Ctrl-C that comes as the read of an answer is
// about to wait, after its prompt is written, takes the answer back.
TEST(CtrlCBeforeAWait, TakesAnAnswerBack) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path log = scratch.path / "trace";
    RunOptions options;
    options.dir = scratch.path;
    Session s = startTerminalSession(traced(options, log, {"inject=rt_sigprocmask" + kHold}));
    send(s, "1\n");
    ASSERT_TRUE(readUntil(s, A)) << s.seen;
    ASSERT_TRUE(heldAt(log, "read(0, \"1\\n\"", "rt_sigprocmask(SIG_BLOCK")) << readFile(log);
    const int holds = holdsIn(log);
    const auto sent = Clock::now();
    send(s, "\x03"); // Ctrl-C
    EXPECT_TRUE(readUntil(s, A + "\n" + M, kGivenUp)) << s.seen;
    const Millis own = ownTimeSince(sent, log, holds);
    EXPECT_LT(own, kPromptly) << "it took " << own.count() << " ms beyond strace's holds";
    send(s, "6\n");
    const RunResult r = finish(s, Millis{3000});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + "\n" + M + B);
}

} // namespace
