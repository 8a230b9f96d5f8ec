// At a terminal an end of input at a prompt takes the choice back and brings the menu, where
// one more ends the run, after the question when tasks are not saved. One table of the prompts
// serves a terminal without the editor, where an end of input is one event, and the editor.
#include "editor_keys.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// A prompt: the lines typed to reach it, each once what the program wrote ends with its
// `after`, the output from there to the prompt, and all that a run without the editor writes
// when the input ends there and at every prompt after it.
struct PromptEnd {
    const char* name;
    std::vector<TypedLine> typed;
    std::string prompt;
    std::string out;
    bool asksToQuit = false;        // tasks are not saved when the menu's end of input comes
    std::string askedByEditor = {}; // what only the editor shows at the prompt: the save's question
};

// What the output ends with before each end of input after the first: the menu brought back
// where the prompt was not the menu, then the question.
std::vector<std::string> laterEnds(const PromptEnd& p, const std::string& shownPrompt) {
    std::vector<std::string> ends;
    if (!p.typed.empty()) {
        ends.push_back(shownPrompt + M);
    }
    if (p.asksToQuit) {
        ends.push_back(Q);
    }
    return ends;
}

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
     "1.a[" + kNotDoneWord + "]\n" + kMarkPrompt,
     M + A + M + "1.a[" + kNotDoneWord + "]\n" + kMarkPrompt + M + Q + "\n" + B,
     true},
    {"SaveFileName", {{M, "4"}}, "", M + M + B, false, S},
    {"LoadFileName", {{M, "5"}}, kLoadPrompt, M + kLoadPrompt + M + B},
};

class EndOfInputAtATerminal : public testing::TestWithParam<PromptEnd> {};

TEST_P(EndOfInputAtATerminal, TakesTheChoiceBackAndAtTheMenuEndsTheRun) {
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
    for (const std::string& end : laterEnds(p, p.prompt)) {
        ASSERT_TRUE(readUntil(s, end)) << "waiting for " << testing::PrintToString(end);
        send(s, kEndOfInput);
    }
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, p.out);
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

INSTANTIATE_TEST_SUITE_P(Prompts, EndOfInputAtATerminal, testing::ValuesIn(kPromptEnds),
                         promptEndName);

// The first end of input hands over the "+" alone; the second ends the read of the number,
// whose recovery must not wait for more.
TEST(EndOfInputAfterALoneSign, EndsTheNumberAndTheMenuTakesTheNext) {
    ScratchDir scratch;
    Session s = startTerminalSession(RunOptions{scratch.path});
    ASSERT_TRUE(readUntil(s, M));
    send(s, "+" + kEndOfInput + kEndOfInput);
    ASSERT_TRUE(readUntil(s, M + kNotANumber + M));
    send(s, kEndOfInput);
    const RunResult r = finish(s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, M + kNotANumber + M + B);
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

class EndOfInputInTheEditor : public testing::TestWithParam<PromptEnd> {};

TEST_P(EndOfInputInTheEditor, TakesTheChoiceBackAndAtTheMenuEndsTheRun) {
    if (const std::string missing = editorMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const PromptEnd& p = GetParam();
    ScratchDir scratch;
    TerminalScreen screen(scratch.path);
    for (const TypedLine& step : p.typed) {
        at(screen, step.after, {step.line, "<Enter>"});
    }
    const std::string shownPrompt = p.prompt + p.askedByEditor;
    at(screen, shownPrompt, {"<C-d>"});
    for (const std::string& end : laterEnds(p, shownPrompt)) {
        at(screen, end, {"<C-d>"});
    }
    EXPECT_EQ(screen.waitForExit(), 0);
    // The screen shows the run's output with each line typed and the editor's question.
    std::size_t asked = p.prompt.size();
    for (const TypedLine& step : p.typed) {
        asked += step.after.size();
    }
    std::string out = p.out;
    out.insert(asked, p.askedByEditor);
    EXPECT_SAME_BYTES(screen.text(), asOnScreen(echoedTranscript(out, p.typed)));
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

INSTANTIATE_TEST_SUITE_P(Prompts, EndOfInputInTheEditor, testing::ValuesIn(kPromptEnds),
                         promptEndName);

} // namespace
