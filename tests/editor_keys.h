#pragma once

// Typing into the program at a terminal and reading its screen: what the tests of the line
// editor share.

#include "dialogue.h"
#include "terminal_screen.h"

#include <algorithm>
#include <string>
#include <vector>

namespace editor_keys {

inline const std::string kNotDone = "|" + kNotDoneWord + "\n";
// Only at a terminal: a pipe run reads the save's file name with no prompt.
inline const std::string& S = kSavePrompt;
inline const std::string kSaving = M + "4\n" + S;

// Typed text, or a key in angle brackets as tmux names it: "<Left>", "<C-c>".
using Keys = std::vector<std::string>;

// A key that the terminal turns into a signal is sent only once the program has taken the
// keys before it, which the signal would otherwise overtake.
inline void enter(TerminalScreen& screen, const Keys& keys) {
    for (const std::string& k : keys) {
        if ((k == "<C-c>" || k == "<C-z>") && &k != &keys.front()) {
            EXPECT_TRUE(screen.waitForKeysTaken()) << "the keys before " << k << " were not taken";
        }
        if (k.size() > 2 && k.front() == '<' && k.back() == '>') {
            screen.press({k.substr(1, k.size() - 2)});
        } else {
            screen.type(k);
        }
    }
}

// The last lines of an expected screen, which is where a wait for it tells what it missed.
inline std::string lastLinesOf(const std::string& tail, std::size_t count = 3) {
    std::size_t start = tail.size();
    for (std::size_t found = 0; start > 0 && found <= count;) {
        if (tail[--start] == '\n' && start + 1 < tail.size()) {
            ++found;
        }
    }
    return tail.substr(start == 0 ? 0 : start + 1);
}

// Once a step of a dialogue failed, its screen has been shown: the steps after it are skipped,
// since each would only wait out its time and show that screen again.
inline bool dialogueFailed() {
    return testing::Test::HasFailure();
}

// Waits for the editor to read after `tail`, then types `keys`.
inline void at(TerminalScreen& screen, const std::string& tail, const Keys& keys) {
    if (dialogueFailed()) {
        return;
    }
    EXPECT_TRUE(screen.waitForEditor(tail)) << "waiting for a screen ending in\n"
                                            << lastLinesOf(tail) << "\non\n"
                                            << screen.shownTail();
    enter(screen, keys);
}

inline void expectScreenEnds(const TerminalScreen& screen, const std::string& tail) {
    if (dialogueFailed()) {
        return;
    }
    EXPECT_TRUE(screen.waitForEnd(tail)) << "waiting for a screen ending in\n"
                                         << lastLinesOf(tail) << "\non\n"
                                         << screen.shownTail();
}

// `status`: 1 after a save or a load that failed earlier in the run.
inline void saveAndQuit(TerminalScreen& screen, const std::string& file, int status = 0) {
    at(screen, M, {"4", "<Enter>"});
    at(screen, kSaving, {file, "<Enter>"});
    at(screen, kSaved + file + "\n" + M, {"6", "<Enter>"});
    if (!dialogueFailed()) {
        EXPECT_EQ(screen.waitForExit(), status) << screen.shownTail();
    }
}

// Why a test of the editor cannot run here; empty when it can.
inline std::string editorMissing() {
    if (!VORNEL_LINE_EDITOR) {
        return "built without readline";
    }
    return notInstalled({"tmux"});
}

// Each case is one task typed at the add prompt with these keys, and the name it must give.
struct Edit {
    Keys keys;
    std::string stored;
};

class LineEditing : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = editorMissing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    ScratchDir scratch;
};

// A table of cases typed into the editor, each in a scratch folder of its own.
template <typename Case> class EditorCases : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (const std::string missing = editorMissing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    ScratchDir scratch;
};

// The lines of `text`, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string cyrillicLetters(std::size_t count) {
    const std::string alphabet = "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя";
    std::string letters;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (i % (alphabet.size() / 2)) * 2;
        letters += alphabet.substr(at, 2);
    }
    return letters;
}

} // namespace editor_keys
