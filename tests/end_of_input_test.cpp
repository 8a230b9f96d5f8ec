// An end of input at any prompt ends the run with the goodbye, at once: at a file name it is
// a save or a load that failed. One table of the prompts serves a terminal without the editor,
// where an end of input is one event, and the editor.
#include "editor_keys.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// A prompt: the lines typed to reach it, each once what the program wrote ends with its
// `after`, the output from there to the prompt, and all that a run without the editor writes
// when the input ends at the prompt.
struct PromptEnd {
    const char* name;
    std::vector<TypedLine> typed;
    std::string prompt;
    std::string out;
    int status = 0;                 // 1 where a save or a load fails
    std::string askedByEditor = {}; // what only the editor shows at the prompt: the save's question
};

void PrintTo(const PromptEnd& p, std::ostream* os) {
    *os << p.name;
}

std::string promptEndName(const testing::TestParamInfo<PromptEnd>& info) {
    return info.param.name;
}

const std::vector<PromptEnd> kPromptEnds = {
    {"Menu", {}, M, M + B},
    {"AddPrompt", {{M, "1"}}, A, M + A + M + B},
    {"MarkPrompt",
     {{M, "1"}, {A, "a"}, {M, "3"}},
     "1.a[Не виконано]\n" + kMarkPrompt,
     M + A + M + "1.a[Не виконано]\n" + kMarkPrompt + kBadNumber + M + B},
    {"SaveFileName", {{M, "4"}}, "", M + kSaveOpenFailed + kNoSuchFile + M + B, 1, S},
    {"LoadFileName",
     {{M, "5"}},
     kLoadPrompt,
     M + kLoadPrompt + kLoadOpenFailed + kNoSuchFile + M + B,
     1},
};

class EndOfInputAtATerminal : public testing::TestWithParam<PromptEnd> {};

TEST_P(EndOfInputAtATerminal, SaysGoodbyeWithoutAnotherKey) {
    const PromptEnd& p = GetParam();
    ScratchDir scratch;
    Session s = startTerminalSession(RunOptions{scratch.path});
    for (const TypedLine& step : p.typed) {
        ASSERT_TRUE(readUntil(s, step.after))
            << "waiting for " << testing::PrintToString(step.after);
        send(s, step.line + "\n");
    }
    ASSERT_TRUE(readUntil(s, p.prompt)) << "waiting for " << testing::PrintToString(p.prompt);
    send(s, kEndOfInput);
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, p.status);
    EXPECT_EQ(r.out, p.out);
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

INSTANTIATE_TEST_SUITE_P(Prompts, EndOfInputAtATerminal, testing::ValuesIn(kPromptEnds),
                         promptEndName);

// The first end of input hands over the "+" alone; the second ends the read of the number,
// whose recovery must not wait for more.
TEST(EndOfInputAfterALoneSign, SaysGoodbyeWithoutAnotherKey) {
    ScratchDir scratch;
    Session s = startTerminalSession(RunOptions{scratch.path});
    ASSERT_TRUE(readUntil(s, M));
    send(s, "+" + kEndOfInput + kEndOfInput);
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, M + kNotANumber + M + B);
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

class EndOfInputInTheEditor : public testing::TestWithParam<PromptEnd> {};

TEST_P(EndOfInputInTheEditor, EndsTheRunWithTheGoodbye) {
    if (const std::string missing = editorMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const PromptEnd& p = GetParam();
    ScratchDir scratch;
    TerminalScreen screen(scratch.path);
    for (const TypedLine& step : p.typed) {
        at(screen, step.after, {step.line, "<Enter>"});
    }
    at(screen, p.prompt + p.askedByEditor, {"<C-d>"});
    EXPECT_EQ(screen.waitForExit(), p.status);
    // The screen shows the run's output with each line typed and the editor's question.
    std::size_t asked = p.prompt.size();
    for (const TypedLine& step : p.typed) {
        asked += step.after.size();
    }
    std::string out = p.out;
    out.insert(asked, p.askedByEditor);
    EXPECT_EQ(screen.text(), asOnScreen(echoedTranscript(out, p.typed)));
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

INSTANTIATE_TEST_SUITE_P(Prompts, EndOfInputInTheEditor, testing::ValuesIn(kPromptEnds),
                         promptEndName);

} // namespace
