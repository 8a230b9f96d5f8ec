// Loads: a read that fails part way or runs out of memory adds nothing, and a sink gets every
// line whatever it leaves out.
#include "disk.h"
#include "fault_tools.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// What a run says that adds "before", fails the load of `name` for `reason`, lists and saves.
std::string failedLoad(const std::string& name, const std::string& reason) {
    return M + A + M + kLoadPrompt + kReadFailed + name + " — " + reason + "\n" + M + kListHeading +
           "1.before[" + kNotDoneWord + "]\n" + M + kSaved + "t.txt\n" + M + B;
}

std::string loadInput(const std::string& name) {
    return "1\nbefore\n5\n" + name + "\n2\n4\nt.txt\n6\n";
}

// A read that fails part way through a long file adds none of the lines read before it, so
// that saving back over the file cannot lose the rest.
TEST(FailedLoads, AReadErrorPartWayAddsNothing) {
    NEEDS_STRACE();
    ScratchDir scratch{inMemory()};
    writeFile(scratch.path / "big.txt", numberedTasks(20000));
    const fs::path log = scratch.path / "trace";
    const RunOptions options{scratch.path};
    runVornel(loadInput("big.txt"), tracedOn(options, "big.txt", log, {"trace=all"}));
    const std::vector<Call> calls = callsIn(readFile(log));
    const auto opened = firstWith(calls, "\"big.txt\", O_RDONLY");
    ASSERT_NE(opened, calls.end());
    const std::string fd = opened->line.substr(opened->line.rfind("= ") + 2);
    std::vector<Call> reads;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(reads),
                 [&](const Call& call) { return call.line.rfind("read(" + fd + ",", 0) == 0; });
    ASSERT_GE(reads.size(), 2u);
    fs::remove(scratch.path / "t.txt");
    const RunResult r = runVornel(
        loadInput("big.txt"), tracedOn(options, "big.txt", log, {injectAt(reads[1], "error=EIO")}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(r.out, failedLoad("big.txt", kIoErrorReason));
    EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), "before|" + kNotDoneWord + "\n");
}

// A line longer than the memory allowed, after lines that were kept, and a file without end:
// the load gives up, the list is as before, and the run goes on.
TEST(FailedLoads, RunningOutOfMemoryAddsNothing) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    ScratchDir scratch{inMemory()};
    const fs::path huge = scratch.path / "huge.txt";
    writeFile(huge, numberedTasks(1000));
    // The rest is a hole: a line of 256 MiB of NUL bytes that takes no room.
    fs::resize_file(huge, fs::file_size(huge) + (256u << 20));
    const ScratchDir devices; // off the in-memory folder, which may take no device node
    for (const std::string& name : {std::string("huge.txt"), zeroDevice(devices.path)}) {
        SCOPED_TRACE(name);
        if (name.empty()) {
            continue;
        }
        fs::remove(scratch.path / "t.txt");
        RunOptions options{scratch.path};
        options.addressSpace = startup + (64 << 20);
        options.timeout = Millis{60000};
        const RunResult r = runVornel(loadInput(name), options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_SAME_BYTES(r.out, failedLoad(name, kOutOfMemoryReason));
        EXPECT_SAME_BYTES(readFile(scratch.path / "t.txt"), "before|" + kNotDoneWord + "\n");
    }
}

// A load hands every line of a long file to a sink that gives only what it needs: `expect`
// and `stopped` may each be left out.
TEST(LoadSink, NeedsOnlyItsLineFunction) {
    ScratchDir scratch;
    const fs::path file = scratch.path / "big.txt";
    const std::string bytes = numberedTasks(20000);
    ASSERT_GT(bytes.size(), 1u << 16); // past the first block, where `expect` is called
    writeFile(file, bytes);
    struct Row {
        const char* name;
        bool expect;
        bool stopped;
    };
    for (const Row& row : {Row{"LineOnly", false, false}, Row{"NoExpect", false, true},
                           Row{"NoStopped", true, false}, Row{"All", true, true}}) {
        SCOPED_TRACE(row.name);
        std::size_t lines = 0;
        std::size_t expectCalls = 0;
        LineSink sink;
        sink.line = [&](std::string_view) { return ++lines, true; };
        if (row.expect) {
            sink.expect = [&](std::size_t) { ++expectCalls; };
        }
        if (row.stopped) {
            sink.stopped = [] { return false; };
        }
        const FileResult result = loadFile(file.string(), sink);
        EXPECT_EQ(result.status, FileStatus::Done);
        EXPECT_EQ(lines, 20000u);
        EXPECT_EQ(expectCalls, row.expect ? 1u : 0u);
    }
}

} // namespace
