/*
 * Runs the program through a shell that appends command-line words, then checks the exit status
 * and the exact bytes written. The parameterised cases feed standard input as well, so an answer
 * to an option must come out with no menu around it. The last test closes standard output and
 * collects the error text in a scratch file.
 */
#include "dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two options every console program answers; other arguments change nothing.
struct Arguments {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string expected;
};

void PrintTo(const Arguments& a, std::ostream* os) {
    *os << a.name;
}

class CommandLine : public testing::TestWithParam<Arguments> {};

TEST_P(CommandLine, AnswersHelpAndVersionAndIgnoresTheRest) {
    RunOptions options;
    // After `sh -c command`, the shell takes the next argument as `$0`, so the program's path goes
    // there; `exec` makes its exit status the one seen.
    std::string command = "exec \"$0\"";
    for (const std::string& word : GetParam().words) {
        // Quotes keep each word whole, so a word must not itself hold a single quote.
        command += " '" + word + "'";
    }
    options.wrapper = {"sh", "-c", command};
    const RunResult r = runVornel(GetParam().input, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, GetParam().expected);
}

const std::string kVersion = std::string("vornel ") + VORNEL_VERSION + "\n";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(Arguments{"Help", {"--help"}, "1\nне додано\n6\n", kUsage},
                    Arguments{"Version", {"--version"}, "1\nне додано\n6\n", kVersion},
                    Arguments{"FirstOfTheTwo", {"-x", "--version", "--help"}, "", kVersion},
                    Arguments{
                        "Unknown", {"--frobnicate", "help"}, "2\n6\n", M + kEmptyList + M + B}),
    [](const testing::TestParamInfo<Arguments>& info) { return info.param.name; });

// The answer is output like any other: one that cannot be written gives status 1 and says why.
TEST(CommandLineOutput, AnAnswerNotWrittenGivesStatusOne) {
    ScratchDir scratch;
    const fs::path errors = scratch.path / "errors";
    const int errorsFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(errorsFd, 0);
    RunOptions options;
    options.stdoutFd = kClosedFd;
    options.stderrFd = errorsFd;
    options.wrapper = {"sh", "-c", "exec \"$0\" --version"};
    const RunResult r = runVornel("", options);
    close(errorsFd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_SAME_BYTES(readFile(errors), kOutputFailed + kBadDescriptor);
}

} // namespace
