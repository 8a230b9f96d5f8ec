// The run as a whole, driven the way a script drives it: a reader that leaves, a file-size
// limit, a full device or a closed descriptor as standard output, a non-blocking pipe, closed
// standard descriptors and a memory limit. The work asked for is always done; a failed standard
// output is reported at the end, with status 1.
#include "console.h"
#include "dialogue.h"
#include "fault_tools.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Loads `count` tasks from in.txt and lists them; what the program writes for it.
const std::string kLoadAndList = "5\nin.txt\n2\n";
std::string loadedAndListed(int count) {
    return M + kLoadPrompt + kLoaded + "in.txt\n" + M + numberedListing(count) + M;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        closeEnd(read);
        closeEnd(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Waits until the pipe holds all it can, its last page aside, so that its writer waits for
    // room.
    bool waitUntilFull(Millis timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const int full = fcntl(read, F_GETPIPE_SZ) - 4096;
        int held = 0;
        while (ioctl(read, FIONREAD, &held) == 0 && held <= full) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(Millis{2});
        }
        return full > 0 && held > full;
    }
    static void closeEnd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

// Reads until the end of output, or until `limit` bytes have come.
std::string readFrom(int fd, std::size_t limit) {
    std::string seen;
    char buffer[65536];
    while (seen.size() < limit) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - seen.size()));
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

class WholeRun : public testing::Test {
  protected:
    ScratchDir scratch{inMemory()};
    int errors = open(at("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    ~WholeRun() override {
        close(errors);
    }

    fs::path at(const std::string& name) const {
        return scratch.path / name;
    }

    RunOptions options() const {
        RunOptions o{scratch.path};
        o.timeout = Millis{60000};
        o.stderrFd = errors;
        return o;
    }

    std::string stderrText() const {
        return readFile(at("stderr"));
    }

    // The save asked for was made, and the failed output was reported with `reason`.
    void expectSavedAndReported(const RunResult& r, const std::string& saved,
                                const std::string& reason) const {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_SAME_BYTES(contentOf("t.txt"), saved);
        EXPECT_EQ(stderrText(), kOutputFailed + reason + "\n");
    }

    std::string contentOf(const std::string& name) const {
        return fs::exists(at(name)) ? readFile(at(name)) : "(no file)";
    }
};

TEST_F(WholeRun, AReaderThatLeavesDuringAListingStopsNoSave) {
    const int count = 100000;
    writeFile(at("in.txt"), numberedTasks(count));
    Pipe out;
    std::string seen;
    std::thread head([&] {
        seen = readFrom(out.read, 4096);
        Pipe::closeEnd(out.read);
    });
    RunOptions o = options();
    o.stdoutFd = out.write;
    const RunResult r = runVornel(kLoadAndList + "4\nt.txt\n6\n", o);
    Pipe::closeEnd(out.write); // a run that ended early must not leave the reader waiting
    head.join();
    expectSavedAndReported(r, numberedTasks(count), kPipeClosedReason);
    EXPECT_SAME_BYTES(seen, loadedAndListed(count).substr(0, 4096));
}

// A reader that leaves while the program waits on a full non-blocking pipe is named as the
// reader that left, as it is for a blocking pipe.
TEST_F(WholeRun, ANonBlockingOutputWhoseReaderLeavesIsAClosedPipe) {
    const int count = 100000;
    writeFile(at("in.txt"), numberedTasks(count));
    Pipe out;
    ASSERT_EQ(fcntl(out.write, F_SETFL, O_NONBLOCK), 0);
    bool filled = false;
    std::thread leaver([&] {
        filled = out.waitUntilFull(Millis{30000});
        Pipe::closeEnd(out.read);
    });
    RunOptions o = options();
    o.stdoutFd = out.write;
    const RunResult r = runVornel(kLoadAndList + "4\nt.txt\n6\n", o);
    leaver.join();
    EXPECT_TRUE(filled) << "the program never filled its output";
    expectSavedAndReported(r, numberedTasks(count), kPipeClosedReason);
}

TEST_F(WholeRun, AFileSizeLimitOnTheOutputStopsNoSave) {
    // The list fits under the limit as a task file; its listing with the menus does not.
    const int count = 1400;
    const long long limit = 64 * 1024;
    ASSERT_LT(numberedTasks(count).size(), limit);
    ASSERT_GT(loadedAndListed(count).size(), limit);
    writeFile(at("in.txt"), numberedTasks(count));
    const int out = open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunOptions o = options();
    o.stdoutFd = out;
    o.fileSizeLimit = limit;
    const RunResult r = runVornel(kLoadAndList + "4\nt.txt\n6\n", o);
    close(out);
    expectSavedAndReported(r, numberedTasks(count), kTooLargeReason);
    EXPECT_SAME_BYTES(readFile(at("out.txt")), loadedAndListed(count).substr(0, limit));
}

// A node of its own, so that a faulty save could never write to the machine's device.
TEST_F(WholeRun, AFullDeviceAsOutputStopsNoSave) {
    const std::string full = memoryDevice(scratch.path, "full", 7);
    if (full.empty()) {
        GTEST_SKIP() << "needs root, to make a full device of its own, and a folder that takes it";
    }
    const int out = open(full.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0) << "device nodes do not open here";
    RunOptions o = options();
    o.stdoutFd = out;
    const RunResult r = runVornel("1\nx\n2\n4\nt.txt\n6\n", o);
    close(out);
    expectSavedAndReported(r, "x|" + kNotDoneWord + "\n", kNoSpaceReason);
}

TEST_F(WholeRun, AClosedOutputStopsNoSaveOfALargeList) {
    const int count = 100000;
    writeFile(at("in.txt"), numberedTasks(count));
    writeFile(at("t.txt"), "old|" + kDoneWord + "\n");
    RunOptions o = options();
    o.stdoutFd = kClosedFd;
    const RunResult r = runVornel(kLoadAndList + "4\nt.txt\n6\n", o);
    expectSavedAndReported(r, numberedTasks(count), kBadDescriptorReason);
}

// Output that could not be taken at once is waited for, never dropped.
TEST_F(WholeRun, ANonBlockingOutputWhoseReaderComesLateLosesNothing) {
    const int count = 20000;
    writeFile(at("in.txt"), numberedTasks(count));
    Pipe out;
    ASSERT_EQ(fcntl(out.write, F_SETFL, O_NONBLOCK), 0);
    std::string seen;
    bool filled = false;
    std::thread reader([&] {
        filled = out.waitUntilFull(Millis{30000}); // the program waits for room by then
        seen = readFrom(out.read, std::string::npos);
    });
    RunOptions o = options();
    o.stdoutFd = out.write;
    const RunResult r = runVornel(kLoadAndList + "6\n", o);
    Pipe::closeEnd(out.write);
    reader.join();
    EXPECT_TRUE(filled) << "the program never filled its output";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(seen, loadedAndListed(count) + B);
    EXPECT_EQ(stderrText(), "");
}

// ---- descriptors 0 to 2 ----

struct ClosedCase {
    const char* name;
    bool input;
    bool output;
    bool errors;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedStandardDescriptor : public WholeRun, public testing::WithParamInterface<ClosedCase> {};

// What strace saw opened: each file name with the descriptor it got, in order.
std::vector<std::pair<std::string, int>> opensIn(const std::string& log) {
    std::vector<std::pair<std::string, int>> opens;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t name = line.find('"');
        const std::size_t nameEnd = line.find('"', name + 1);
        const std::size_t result = line.rfind(") = ");
        const bool opened = line.rfind("open(", 0) == 0 || line.rfind("openat(", 0) == 0;
        if (!opened || name == std::string::npos || nameEnd == std::string::npos ||
            result == std::string::npos || result < nameEnd ||
            !std::isdigit(static_cast<unsigned char>(line[result + 4]))) {
            continue;
        }
        opens.emplace_back(line.substr(name + 1, nameEnd - name - 1),
                           std::stoi(line.substr(result + 4)));
    }
    return opens;
}

// The loader opens its libraries before the program runs; from the program's first open of the
// null device on, no file may take a standard descriptor, or what is meant for the screen or
// for errors would be written into it.
TEST_P(ClosedStandardDescriptor, IsOpenedOnDevNullBeforeAnyFileTakesItsNumber) {
    if (!faults::straceWorks()) {
        GTEST_SKIP() << faults::whyStraceCannotTrace();
    }
    const ClosedCase& c = GetParam();
    writeFile(at("in.txt"), numberedTasks(3));
    writeFile(at("t.txt"), "old|" + kDoneWord + "\n");
    RunOptions o = options();
    o.wrapper = faults::strace(at("trace").string(), "trace=open,openat");
    o.stdoutFd = c.output ? kClosedFd : -1;
    o.stderrFd = c.errors ? kClosedFd : errors;
    const std::string input = "5\nin.txt\n4\nt.txt\n6\n";
    const RunResult r = c.input ? runVornelOn(-1, o) : runVornel(input, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.output ? 1 : 0);
    EXPECT_EQ(contentOf("t.txt"), c.input ? "old|" + kDoneWord + "\n" : numberedTasks(3));

    const auto opens = opensIn(readFile(at("trace")));
    const auto first = std::find_if(opens.begin(), opens.end(),
                                    [](const auto& o) { return o.first == kNullDevice; });
    ASSERT_NE(first, opens.end()) << "no closed descriptor was opened on " << kNullDevice;
    std::vector<int> nulls;
    for (auto it = first; it != opens.end(); ++it) {
        if (it->second <= 2) {
            EXPECT_EQ(it->first, kNullDevice) << "took descriptor " << it->second;
            nulls.push_back(it->second);
        }
    }
    std::vector<int> closed;
    for (const int fd : {c.input ? 0 : -1, c.output ? 1 : -1, c.errors ? 2 : -1}) {
        if (fd >= 0) {
            closed.push_back(fd);
        }
    }
    EXPECT_EQ(nulls, closed);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor,
                         testing::Values(ClosedCase{"Input", true, false, false},
                                         ClosedCase{"Output", false, true, false},
                                         ClosedCase{"Errors", false, false, true},
                                         ClosedCase{"All", true, true, true}),
                         [](const testing::TestParamInfo<ClosedCase>& info) {
                             return info.param.name;
                         });

// ---- memory ----

constexpr long long kMiB = 1 << 20;

TEST_F(WholeRun, ALongNameBeyondTheMemoryLimitGivesUpOnlyThatTask) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    RunOptions o = options();
    o.addressSpace = startup + 64 * kMiB;
    const RunResult r =
        runWithLongName(o, "1\nперше\n1\nдруге\n1\n", 300 * kMiB, "\n2\n4\nt.txt\n6\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + M + A + M + A + kOutOfMemory + M + kListHeading + "1.перше[" +
                                 kNotDoneWord + "]\n2.друге[" + kNotDoneWord + "]\n" + M + kSaved +
                                 "t.txt\n" + M + B);
    EXPECT_EQ(contentOf("t.txt"), "перше|" + kNotDoneWord + "\nдруге|" + kNotDoneWord + "\n");
}

// What could be read can be shown and marked: listing a name needs no memory beyond it. The
// name is just under a power of two, where a copy of it with the rest of its line would need
// twice its size again.
TEST_F(WholeRun, ANameThatFitsIsListedAndMarkedWhole) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    const std::size_t bytes = 32 * kMiB - 100;
    const std::string name(bytes, 'x');
    const std::string expected = M + A + M + kListHeading + "1." + name + "[" + kNotDoneWord +
                                 "]\n" + M + "1." + name + "[" + kNotDoneWord + "]\n" +
                                 kMarkPrompt + markedMessage(name) + M + B;
    // The lowest limit that lets the add through, in steps of 4 MiB.
    for (long long extra = 32 * kMiB; extra <= 160 * kMiB; extra += 4 * kMiB) {
        RunOptions o = options();
        o.addressSpace = startup + extra;
        const RunResult r = runWithLongName(o, "1\n", bytes, "\n2\n3\n1\n6\n");
        ASSERT_FALSE(r.timedOut);
        if (r.out.rfind(M + A + kOutOfMemory, 0) == 0) {
            continue;
        }
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_SAME_BYTES(r.out, expected) << "with " << extra / kMiB << " MiB to spare";
        return;
    }
    FAIL() << "no limit let the name be added";
}

// A name that fits in memory, with standard error closed: the save writes it in pieces and
// needs no more memory for it; were it to run out, the old file would stay whole, and nothing
// could have been written into standard error's number.
TEST_F(WholeRun, ASaveThatRunsOutOfMemoryWithErrorsClosedLeavesTheOldFile) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const std::string old = "old|" + kDoneWord + "\n";
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    bool saved = false;
    // A long name goes out in pieces: a limit that let it be added lets it be saved.
    for (long long extra = 100 * kMiB; extra <= 140 * kMiB && !HasFailure(); extra += 4 * kMiB) {
        writeFile(at("t.txt"), old);
        RunOptions o = options();
        o.stderrFd = kClosedFd;
        o.addressSpace = startup + extra;
        const RunResult r = runWithLongName(o, "1\n", 33 * kMiB, "\n4\nt.txt\n6\n");
        EXPECT_FALSE(r.timedOut);
        const bool added = r.out.rfind(M + A + M, 0) == 0;
        if (!added) {
            continue;
        }
        const bool ranOut = r.out.find(kSaved) == std::string::npos;
        EXPECT_FALSE(ranOut) << "a name that could be added was not confirmed saved; the run "
                                "ended with:\n"
                             << r.out.substr(r.out.size() -
                                             std::min<std::size_t>(r.out.size(), 300));
        EXPECT_EQ(r.exitCode, ranOut ? 1 : 0);
        EXPECT_EQ(r.out.substr(r.out.size() - B.size()), B);
        EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"stderr", "t.txt"}));
        if (ranOut) {
            EXPECT_SAME_BYTES(contentOf("t.txt"), old);
            continue;
        }
        saved = true;
        EXPECT_EQ(fs::file_size(at("t.txt")),
                  33 * kMiB + std::string("|" + kNotDoneWord + "\n").size());
    }
    EXPECT_TRUE(saved) << "no limit let the name be added";
}

} // namespace
