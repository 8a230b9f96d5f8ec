// A load while another run writes the file in place waits for that save: ten runs at once,
// one saving and nine loading, round after round, and every load gets the old list or the
// new one whole, never lines of both.
#include "fault_tools.h"

#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace faults;

// Several chunks of the save's buffer, so that a save writes the file in several calls.
std::string listOf(char letter) {
    std::string bytes;
    const std::string name(40, letter);
    for (int n = 0; n < 40000; ++n) {
        bytes += name + std::to_string(n) + "|" + kNotDoneWord + "\n";
    }
    return bytes;
}

TEST(LoadDuringInPlaceSave, NeverGetsAMixedList) {
    ScratchDir scratch{inMemory()};
    const fs::path dir = scratch.path;
    const std::string lists[] = {listOf('a'), listOf('b')};
    writeFile(dir / "0.txt", lists[0]);
    writeFile(dir / "1.txt", lists[1]);
    writeFile(dir / "t.txt", lists[0]);
    fs::create_hard_link(dir / "t.txt", dir / "t2.txt"); // a second link: written in place
    constexpr int kLoaders = 9;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string source = std::to_string((round + 1) % 2) + ".txt";
        RunResult save;
        std::vector<RunResult> loads(kLoaders);
        std::vector<std::thread> runs;
        runs.emplace_back(
            [&] { save = runVornel("5\n" + source + "\n4\nt.txt\n6\n", RunOptions{dir}); });
        for (int k = 0; k < kLoaders; ++k) {
            runs.emplace_back([&, k] {
                loads[k] = runVornel("5\nt.txt\n4\nout" + std::to_string(k) + ".txt\n6\n",
                                     RunOptions{dir});
            });
        }
        for (std::thread& run : runs) {
            run.join();
        }
        EXPECT_SAME_BYTES(save.out, M + kLoadPrompt + kLoaded + source + "\n" + M + kSaved +
                                        "t.txt\n" + M + B);
        for (int k = 0; k < kLoaders; ++k) {
            const std::string out = "out" + std::to_string(k) + ".txt";
            EXPECT_SAME_BYTES(loads[k].out, M + kLoadPrompt + kLoaded + "t.txt\n" + M + kSaved +
                                                out + "\n" + M + B);
            const std::string content = readFile(dir / out);
            if (content != lists[0] && content != lists[1]) {
                ADD_FAILURE() << "a load got " << content.size() << " bytes, of neither list";
            }
        }
    }
    if (!testing::Test::HasFailure()) {
        EXPECT_SAME_BYTES(readFile(dir / "t.txt"), lists[kRounds % 2]);
    }
}

} // namespace
