// A save or a load that fails with an errno the program knows names that cause, never a system
// error of no name: the call refused by strace, chosen by the file's path or a descriptor on it.
#include "fault_tools.h"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

struct Refusal {
    const char* name;
    bool save;            // else a load of the file
    const char* call;     // the first call on the file that is refused
    const char* error;    // the errno it gives
    std::string expected; // what the run shows between its menus
};

// The open of the file to save, the open, lock and read of the file to load.
TEST(NamedCauses, AFailedCallNamesItsErrno) {
    NEEDS_STRACE();
    const std::vector<Refusal> refusals = {
        {"save open, try again", true, "openat", "EAGAIN", kSaveOpenFailed + kTryAgain},
        {"save open, bad descriptor", true, "openat", "EBADF", kSaveOpenFailed + kBadDescriptor},
        {"load lock, bad descriptor", false, "flock", "EBADF",
         kLoadPrompt + kReadFailed + "t.txt — " + kBadDescriptor},
        {"save open, file system gone", true, "openat", "ENOTCONN",
         kSaveOpenFailed + kNotConnected},
        {"save open, timed out", true, "openat", "ETIMEDOUT", kSaveOpenFailed + kTimedOut},
        {"load open, no device", false, "openat", "ENODEV",
         kLoadPrompt + kLoadOpenFailed + kNoDevice},
        {"load read, file system gone", false, "read", "ENOTCONN",
         kLoadPrompt + kReadFailed + "t.txt — " + kNotConnected},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScratchDir scratch;
        const fs::path log = scratch.path / "trace";
        writeFile(scratch.path / "t.txt", kOld);
        const std::string call = refusal.call;
        const std::string input = refusal.save ? kSaveInput : "5\nt.txt\n6\n";
        const RunResult r = runVornel(
            input, tracedOn(RunOptions{scratch.path}, "t.txt", log,
                            {"trace=" + call, "inject=" + call + ":error=" + refusal.error}));
        const std::string start = refusal.save ? M + A + M : M;
        EXPECT_SAME_BYTES(r.out, start + refusal.expected + M + B);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kOld);
    }
}

// The look at the name that confirms a save: a file system that fails it has not said the name
// leads elsewhere, and the save names its failure.
TEST(NamedCauses, AFailedLookAtTheSavedNameIsNotCalledAReplacement) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path log = scratch.path / "trace";
    const RunOptions options{scratch.path};
    writeFile(scratch.path / "t.txt", kOld);
    runVornel(kSaveInput, tracedOn(options, "t.txt", log, {"trace=statx"}));
    const std::vector<Call> calls = callsIn(readFile(log));
    const auto check = firstWith(calls, "AT_STATX_FORCE_SYNC");
    ASSERT_NE(check, calls.end());
    writeFile(scratch.path / "t.txt", kOld);
    const RunResult r =
        runVornel(kSaveInput, tracedOn(options, "t.txt", log, {injectAt(*check, "error=EIO")}));
    EXPECT_SAME_BYTES(r.out, M + A + M + kWriteFailed + "t.txt" + kIoError + M + B);
    EXPECT_EQ(r.exitCode, 1);
}

// The look at the name once an in-place save has its lock: a failure is no file that left it.
TEST(NamedCauses, AFailedLookUnderTheLockIsNotCalledAReplacement) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path log = scratch.path / "trace";
    const RunOptions options{scratch.path};
    const std::string input = "1\nnew task\n4\nb.txt\n6\n";
    writeFile(scratch.path / "a.txt", kOld);
    fs::create_hard_link(scratch.path / "a.txt", scratch.path / "b.txt");
    runVornel(input, tracedOn(options, "b.txt", log, {"trace=statx"}));
    const std::vector<Call> calls = callsIn(readFile(log));
    const auto look = firstWith(calls, "AT_STATX_FORCE_SYNC");
    ASSERT_NE(look, calls.end());
    writeFile(scratch.path / "a.txt", kOld);
    const RunResult r =
        runVornel(input, tracedOn(options, "b.txt", log, {injectAt(*look, "error=EIO")}));
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed + kInputOutput + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(scratch.path / "b.txt"), kOld);
}

// A link on the way that cannot be read: its reading's failure is the cause.
TEST(NamedCauses, ALinkThatCannotBeReadNamesWhy) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path log = scratch.path / "trace";
    writeFile(scratch.path / "t.txt", kOld);
    fs::create_symlink("t.txt", scratch.path / "l.txt");
    const RunResult r = runVornel("1\nnew task\n4\nl.txt\n6\n",
                                  tracedOn(RunOptions{scratch.path}, "l.txt", log,
                                           {"trace=readlinkat", "inject=readlinkat:error=ENOMEM"}));
    EXPECT_SAME_BYTES(r.out, M + A + M + kSaveOpenFailed + kNoMemory + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), kOld);
}

// A call whose outcome was once taken for a plain answer, or not looked at, fails. The
// descriptor's flags, read for clearing O_NONBLOCK: where they cannot be had, the descriptor
// is used as it is, which the writes and reads wait on, and the save or the load goes through
// (no flags of the program's own are set). The look at the folder for the shared folder rule,
// and at the name under the lock before a whole replacement: its errno is the cause, never a
// system error of no name nor a file that left its name.
TEST(NamedCauses, AFailedCallThatWasOnceAnAnswerIsNamedOrDoesNoHarm) {
    NEEDS_STRACE();
    struct Look {
        const char* name;
        bool save;            // else a load of the file
        bool linked;          // a second link, so that a save writes in place
        const char* on;       // the file or folder traced
        const char* call;     // traced there, in a run without faults
        const char* text;     // in the line of the call that is refused
        int nth;              // among the calls of that name with `text`
        std::string expected; // what the run shows between its menus
        int status;
        std::string file; // t.txt after the run
    };
    const std::string saved = kSaved + "t.txt\n";
    const std::string newList = "new task|" + kNotDoneWord + "\n";
    const std::vector<Look> looks = {
        {"flags of an in-place save's file", true, true, "t.txt", "fcntl", "F_GETFL", 1, saved, 0,
         newList},
        {"flags of a replaced file", true, false, "t.txt", "fcntl", "F_GETFL", 1, saved, 0,
         newList},
        {"flags of a loaded file", false, false, "t.txt", "fcntl", "F_GETFL", 1,
         kLoadPrompt + kLoaded + "t.txt\n", 0, kOld},
        {"the folder of a saved file", true, false, ".", "newfstatat", "S_IFDIR", 1,
         kSaveOpenFailed + kInputOutput, 1, kOld},
        {"the name under a replacement's lock", true, false, "t.txt", "newfstatat", "\"t.txt\"", 2,
         kSaveOpenFailed + kInputOutput, 1, kOld},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        ScratchDir scratch;
        const fs::path log = scratch.path / "trace";
        const RunOptions options{scratch.path};
        const std::string input = look.save ? kSaveInput : "5\nt.txt\n6\n";
        const auto fresh = [&] {
            fs::remove(scratch.path / "u.txt");
            writeFile(scratch.path / "t.txt", kOld);
            if (look.linked) {
                fs::create_hard_link(scratch.path / "t.txt", scratch.path / "u.txt");
            }
        };
        fresh();
        runVornel(input, tracedOn(options, look.on, log, {std::string("trace=") + look.call}));
        const std::vector<Call> calls = callsIn(readFile(log));
        int seen = 0;
        const auto refused = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
            return call.line.find(look.text) != std::string::npos && ++seen == look.nth;
        });
        ASSERT_NE(refused, calls.end()) << "no " << look.call << " with " << look.text;
        fresh();
        const RunResult r =
            runVornel(input, tracedOn(options, look.on, log, {injectAt(*refused, "error=EIO")}));
        const std::string start = look.save ? M + A + M : M;
        EXPECT_SAME_BYTES(r.out, start + look.expected + M + B);
        EXPECT_EQ(r.exitCode, look.status);
        EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), look.file);
    }
}

} // namespace
