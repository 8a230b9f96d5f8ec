#include "dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Keys typed once what the program has written ends with `after`.
struct Step {
    std::string after;
    std::string keys;
};

RunResult typeAt(const std::vector<Step>& steps, const RunOptions& options = {}) {
    Session s = startTerminalSession(options);
    for (const Step& step : steps) {
        EXPECT_TRUE(readUntil(s, step.after))
            << "waiting for " << testing::PrintToString(step.after) << " after "
            << testing::PrintToString(s.seen);
        send(s, step.keys);
    }
    return finish(s);
}

// A name that holds cursor movements, DEL, a tab, a C1 control, Cyrillic and an emoji; a file
// name with a colour change.
const std::string kOddName = "хліб\x1b[D\x1b[Dи\x7f\t\xC2\x9B🙂";
const std::string kShownName = "хліб^[[D^[[Dи^?^I<U+009B>🙂";
const std::string kOddFile = "f\x1b[31m.txt";
const std::string kShownFile = "f^[[31m.txt";
const std::string kOddInput =
    "1\n" + kOddName + "\n2\n3\n1\n4\n" + kOddFile + "\n5\n" + kOddFile + "\n6\n";

std::string oddTranscript(const std::string& name, const std::string& file) {
    return M + A + M + kListHeading + "1." + name + "[" + kNotDoneWord + "]\n" + M + "1." + name +
           "[" + kNotDoneWord + "]\n" + kMarkPrompt + markedMessage(name) + M + kSaved + file +
           "\n" + M + kLoadPrompt + kLoaded + file + "\n" + M + B;
}

TEST(ControlCharacters, AreShownInCaretFormOnATerminal) {
    ScratchDir scratch;
    const RunResult r = typeAt({{M, "1\n"},
                                {A, kOddName + "\n"},
                                {M, "2\n"},
                                {M, "3\n"},
                                {kMarkPrompt, "1\n"},
                                {M, "4\n" + kOddFile + "\n"},
                                {M, "5\n"},
                                {kLoadPrompt, kOddFile + "\n"},
                                {M, "6\n"},
                                {Q, "т\n"}},
                               RunOptions{scratch.path});
    EXPECT_EQ(r.exitCode, 0);
    std::string shown = oddTranscript(kShownName, kShownFile);
    shown.insert(shown.size() - B.size(), Q); // the file loaded onto the list is not saved
    EXPECT_SAME_BYTES(r.out, shown);
    EXPECT_SAME_BYTES(readFile(scratch.path / kOddFile), kOddName + "|" + kDoneWord + "\n");
}

// U+0080 and U+009F are the first and the last C1 control; U+00A0 and U+007E, either side of
// the range, are shown as they are.
TEST(ControlCharacters, TheEdgesOfTheC1RangeAreShownAsCodes) {
    const std::string name = "\xC2\x80 \xC2\x9F \xC2\xA0 ~";
    ScratchDir scratch;
    const RunResult r = typeAt({{M, "1\n"}, {A, name + "\n"}, {M, "2\n"}, {M, "6\n"}, {Q, "т\n"}},
                               RunOptions{scratch.path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + M + kListHeading + "1.<U+0080> <U+009F> \xC2\xA0 ~[" +
                                 kNotDoneWord + "]\n" + M + Q + B);
}

TEST(ControlCharacters, ReachAPipeAndTheFileUnchanged) {
    ScratchDir scratch;
    expectDialogue({"odd names", kOddInput, oddTranscript(kOddName, kOddFile)},
                   RunOptions{scratch.path});
    EXPECT_SAME_BYTES(readFile(scratch.path / kOddFile), kOddName + "|" + kDoneWord + "\n");
}

// A standard input that can only fail must end the run at once, not feed the recovery for ever.
TEST(BrokenStandardInput, EndsTheRunLikeTheEndOfInput) {
    ScratchDir scratch;
    writeFile(scratch.path / "out.txt", "");
    struct Case {
        const char* what;
        int fd;
    };
    const std::vector<Case> cases = {
        {"a folder", open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)},
        {"closed", -1},
        {"write-only", open((scratch.path / "out.txt").c_str(), O_WRONLY | O_CLOEXEC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options{scratch.path};
        options.timeout = Millis{3000};
        const RunResult r = runVornelOn(c.fd, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.substr(0, 1000), M + B);
        if (c.fd >= 0) {
            close(c.fd);
        }
    }
}

// A parent may hand over a non-blocking descriptor; input that comes late must still be read,
// all of it, as from a blocking one.
TEST(BrokenStandardInput, NonBlockingInputThatArrivesLateIsReadWhole) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(input[0], F_SETFL, O_NONBLOCK), 0);
    std::thread typist([&] {
        std::this_thread::sleep_for(Millis{300});
        const std::string keys = "1\nabc\n2\n6\n";
        EXPECT_EQ(write(input[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(input[1]);
    });
    const RunResult r = runVornelOn(input[0]);
    typist.join();
    close(input[0]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + A + M + kListHeading + "1.abc[" + kNotDoneWord + "]\n" + M + B);
}

} // namespace
