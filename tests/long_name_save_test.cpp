// A list that fits in memory can be saved: a name of 100 MB, loaded under an address-space
// limit, is saved whole under the same limit, over its own file and to a new one.
#include "dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameBytes = 100'000'000;
const std::string kLineEnd = "|" + kNotDoneWord + "\n";

void writeLongLine(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(1 << 20, 'x');
    for (std::size_t written = 0; written < kNameBytes; written += chunk.size()) {
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min(chunk.size(), kNameBytes - written)));
    }
    out << kLineEnd;
}

// The file holds the one long line and nothing else; read a block at a time.
bool holdsTheLongLine(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::size_t seen = 0;
    std::string tail;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i, ++seen) {
            if (seen < kNameBytes ? block[i] != 'x' : (tail += block[i], false)) {
                return false;
            }
        }
    }
    return seen == kNameBytes + kLineEnd.size() && tail == kLineEnd;
}

TEST(LongNames, AreSavedWholeUnderAMemoryLimit) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const std::string loaded = kMenu + kLoadPrompt + kLoaded + "long.txt\n";
    // ulimit -v in KiB; the tighter limits leave the load room, but not a copy of the line.
    for (const long long limit : {400'000, 300'000, 250'000}) {
        SCOPED_TRACE(limit);
        ScratchDir scratch;
        writeLongLine(scratch.path / "long.txt");
        RunOptions options{scratch.path};
        options.addressSpace = limit * 1024;
        options.timeout = Millis{120000};
        const RunResult r = runVornel("5\nlong.txt\n4\nlong.txt\n4\ncopy.txt\n6\n", options);
        EXPECT_FALSE(r.timedOut);
        if (limit < 400'000 && r.out.rfind(loaded, 0) != 0) {
            continue; // the load itself ran out on this build
        }
        EXPECT_SAME_BYTES(r.out, loaded + kMenu + kSaved + "long.txt\n" + kMenu + kSaved +
                                     "copy.txt\n" + kMenu + kBye);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(holdsTheLongLine(scratch.path / "long.txt"));
        EXPECT_TRUE(holdsTheLongLine(scratch.path / "copy.txt"));
        EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"copy.txt", "long.txt"}));
    }
}

} // namespace
