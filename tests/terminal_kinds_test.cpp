// Terminals of every kind a person may type at: one that moves no cursor, one the system has no
// description of, windows of a few columns. Where readline can edit, it edits; where the
// window is too narrow for it, the terminal's own editing gives whole letters and no key's
// escape sequence.
#include "editor_keys.h"

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

class TerminalKinds : public LineEditing {};

// A terminal that readline has no description of, or one that says it cannot move its cursor,
// is edited; Home, End and Delete leave nothing of their sequences, and a line longer than the
// terminal's own line buffer (4,095 bytes) is saved whole.
TEST_F(TerminalKinds, ADumbOrUnknownTerminalIsEditedAndKeepsALongLineWhole) {
    const std::string name = cyrillicLetters(5000);
    ASSERT_EQ(name.size(), 10000U);
    struct Terminal {
        std::string name;
        std::vector<std::string> env; // what env is given before the program
    };
    for (const Terminal& t :
         {Terminal{"dumb", {"TERM=dumb"}}, Terminal{"unknown", {"TERM=no-such-terminal"}},
          Terminal{"unset", {"-u", "TERM"}}}) {
        SCOPED_TRACE(t.name);
        const std::string file = t.name + ".txt";
        std::vector<std::string> command = {"env"};
        command.insert(command.end(), t.env.begin(), t.env.end());
        command.emplace_back(VORNEL_BINARY);
        TerminalScreen screen(scratch.path, 80, {}, command);
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"ключ", "<Left>", "!", "<Home>", "<DC>", "<End>", "?", "<Enter>"});
        if (HasFailure()) {
            return;
        }
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {});
        screen.paste(name + "\n");
        saveAndQuit(screen, file);
        const std::string saved = readFile(scratch.path / file);
        EXPECT_EQ(saved.substr(0, saved.find('\n') + 1), "лю!ч?" + kNotDone);
        EXPECT_EQ(saved.size(), ("лю!ч?" + kNotDone + name + kNotDone).size());
        EXPECT_TRUE(saved == "лю!ч?" + kNotDone + name + kNotDone) << "the long name differs";
        if (HasFailure()) {
            return;
        }
    }
}

// The same keys give the same names in a window of 17 columns, of 5 and of 3, the narrowest
// that readline lays lines out in, on every readline tested, as in one of 80: whole letters,
// arrows, kills, words, the history and its last word, over a prompt and a line that wrap.
TEST_F(TerminalKinds, NarrowWindowsEditAsAWideOne) {
    const std::vector<Edit> edits = {
        {{"купити", "<Left>", "<Left>", "Ж"}, "купиЖти"},
        {{"хліб", "<Home>", "свіжий ", "<End>", "!"}, "свіжий хліб!"},
        {{"молоко", "<Home>", "<DC>", "<Right>", "<BSpace>"}, "локо"},
        {{"купити хліб", "<M-b>", "<C-u>", "свіжий "}, "свіжий хліб"},
        {{"купити хліб", "<C-a>", "<C-k>", "нічого"}, "нічого"},
        {{"<Up>", "<BSpace>", "я"}, "нічогя"},
        {{"ще ", "<M-.>", "<C-Left>", "<C-Left>", "<C-d>"}, "е нічогя"},
        {{cyrillicLetters(40), "<Home>", "<C-Right>", "<BSpace>", "!"}, cyrillicLetters(39) + "!"},
    };
    std::string file;
    for (const Edit& e : edits) {
        file += e.stored + kNotDone;
    }
    for (const int columns : {80, 17, 5, 3}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::string saved = std::to_string(columns) + ".txt";
        TerminalScreen screen(scratch.path, columns);
        for (const Edit& e : edits) {
            at(screen, M, {"1", "<Enter>"});
            at(screen, A, e.keys);
            enter(screen, {"<Enter>"});
            if (HasFailure()) {
                return;
            }
        }
        saveAndQuit(screen, saved);
        EXPECT_EQ(readFile(scratch.path / saved), file);
        if (HasFailure()) {
            return;
        }
    }
}

// In a window of 1 or 2 columns the terminal's own line editing reads the line, with its erase
// of whole UTF-8 letters turned on and turned off again after: Backspace after a Cyrillic
// letter takes all of it, arrows, Alt with a key and control keys leave nothing in the name,
// and a line that the terminal's buffer cuts short keeps only whole letters.
TEST_F(TerminalKinds, AWindowTooNarrowToEditInSavesNoBrokenLetterNorEscape) {
    const std::string name = cyrillicLetters(3000);
    for (const int columns : {1, 2}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const fs::path after = scratch.path / "after";
        fs::remove(after);
        const std::string file = std::to_string(columns) + ".txt";
        TerminalScreen screen(
            scratch.path, columns, {},
            {"sh", "-c", "stty -iutf8 && \"$0\"; stty -a > after", VORNEL_BINARY});
        ASSERT_TRUE(screen.waitForEnd(M)) << screen.shownTail();
        for (const Keys& keys : {Keys{"1", "<Enter>"},
                                 Keys{"хліб", "<BSpace>", "<Left>", "<M-.>", "<M-ф>", "<C-k>",
                                      "<C-Left>", "а", "<Enter>"},
                                 Keys{"1", "<Enter>"}}) {
            EXPECT_TRUE(screen.waitForKeysTaken()) << screen.shownTail();
            enter(screen, keys);
        }
        EXPECT_TRUE(screen.waitForKeysTaken()) << screen.shownTail();
        screen.paste(name + "\n4\n" + file + "\n6\n");
        EXPECT_EQ(screen.waitForExit(), 0); // the screen holds the long line: not shown
        const std::string saved = readFile(scratch.path / file);
        const std::string first = "хліа" + kNotDone;
        EXPECT_EQ(saved.substr(0, std::min(saved.size(), first.size())), first);
        const std::string rest = saved.substr(std::min(saved.size(), first.size()));
        const std::size_t cut = rest.size() - std::min(rest.size(), kNotDone.size());
        EXPECT_GT(cut, 4000U);
        EXPECT_EQ(cut % 2, 0U) << "a letter cut in half";
        EXPECT_TRUE(rest.substr(cut) == kNotDone && name.compare(0, cut, rest, 0, cut) == 0)
            << "the long name is not the start of the one pasted";
        EXPECT_NE(readFile(after).find("-iutf8"), std::string::npos) << readFile(after);
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
