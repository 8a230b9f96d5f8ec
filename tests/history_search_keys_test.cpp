// The keys typed into a history search at a terminal: each one does what it does in bash's
// `read -e`, or, where readline there loses the keys after it or the line, it beeps and
// changes nothing; Enter and Ctrl-G always end the search. Each case runs on its own, so that
// what readline keeps from one search cannot change the next, and a sanitized build checks
// for leaks at each exit.
#include "editor_keys.h"

#include <algorithm>
#include <thread>

#if VORNEL_LINE_EDITOR
#include <cstdio> // readline.h needs FILE

#include <readline/readline.h>
#endif

namespace {

using namespace editor_keys;

class HistorySearchKeys : public LineEditing {};

struct SearchCase {
    Keys keys;         // typed after "x" at the add prompt, with "ab cd" and "abc" in its history
    std::string shown; // what the screen then ends with
    int enters;        // the Enters that then take the line: 2 while the search still reads
    std::string saved;
};

// The readline the program runs with, which the tests link too.
int readlineVersion() {
#if VORNEL_LINE_EDITOR
    return rl_readline_version;
#else
    return 0;
#endif
}

// Where readline 8.3 and later do otherwise, as readline alone does there: a search that finds
// nothing leaves the cursor where it was, Ctrl-V quotes the next key into the string, and a
// line found has no changes to undo.
SearchCase onThisReadline(const SearchCase& c) {
    if (readlineVersion() < 0x0803) {
        return c;
    }
    if (c.keys == Keys{"<M-p>", "ab", "<C-v>", "<C-@>", "c"}) {
        return {c.keys, A + ":abc", 2, "abc"};
    }
    if (c.keys == Keys{"<M-p>", "ab", "<C-v>", "<C-g>", "z"}) {
        return {c.keys, A + ":ab^Gz", 2, "x"};
    }
    if (c.keys == Keys{"<M-p>", "ab", "<C-v>", "<Enter>", "z"}) {
        return {c.keys, A + ":ab^Mz", 2, "x"};
    }
    if (c.keys == Keys{"<M-p>", "ab", "<Enter>", "<C-_>", "z"}) {
        return {c.keys, A + "zabc", 1, "zabc"};
    }
    if (c.saved == "zx") {
        return {c.keys, A + "xz", c.enters, "xz"};
    }
    return c;
}

TEST_F(HistorySearchKeys, EveryKeyIsKeptOrEndsTheSearchAndNoneTakesTheNext) {
    const std::vector<SearchCase> cases = {
        // A NUL would be taken for the first byte of a letter, with the 16 keys after it.
        {{"<M-p>", "ab", "<C-@>", "c"}, A + ":abc", 2, "abc"},
        {{"<M-p>", "ab", "<C-v>", "<C-@>", "c"}, A + ":ab^Vc", 2, "x"},
        {{"<M-n>", "ab", "<C-@>", "c"}, A + ":abc", 2, "x"}, // nothing after the line typed
        {{"<C-r>", "ab", "<C-@>", "c"}, "(reverse-i-search)`abc': abc", 1, "abc"},
        // Enter at an empty string with no search before would empty the line: it finds
        // nothing.
        {{"<M-p>", "<Enter>", "z"}, A + "zx", 1, "zx"},
        {{"<M-p>", "a", "<BSpace>", "<C-j>", "z"}, A + "zx", 1, "zx"},
        // As in bash: an empty string searches again, on from the last line found.
        {{"<M-p>", "ab", "<Enter>", "<C-u>", "<M-p>", "<Enter>"}, A + "ab cd", 1, "ab cd"},
        {{"<M-p>", "ab c", "<C-w>", "d"}, A + ":ab d", 2, "x"},
        {{"<M-p>", "ab", "<C-u>", "c"}, A + ":c", 2, "abc"},
        {{"<M-p>", "ab", "<BSpace>", "<BSpace>", "<BSpace>", "z"}, A + "xz", 1, "xz"},
        {{"<M-p>", "ab", "<C-g>", "z"}, A + "xz", 1, "xz"},
        {{"<M-p>", "ab", "<C-g>", "<M-n>", "<BSpace>", "<M-p>", "<C-g>", "z"}, A + "xz", 1, "xz"},
        {{"<M-p>", "ab", "<C-v>", "<C-g>", "z"}, A + "xz", 1, "xz"},
        {{"<M-p>", "ab", "<C-v>", "<Enter>", "z"}, A + "zx", 1, "zx"},
        {{"<M-p>", "ab", "<M-p>", "z"}, A + ":ab^[pz", 2, "x"},
        {{"<M-p>", "ab", "<Left>", "z"}, A + ":ab^[[Dz", 2, "x"},
        // Undo, as in bash, after a search that found a line and after one given up; after one
        // from an edited history line that finds nothing, the history line is back with its
        // change, where readline would show the line typed and free its changes twice.
        {{"<M-p>", "ab", "<Enter>", "<C-_>", "z"}, A + "abz", 1, "abz"},
        {{"<M-p>", "ab", "<C-g>", "<C-_>", "z"}, A + "z", 1, "z"},
        {{"<Up>", "q", "<M-p>", "zz", "<Enter>", "<Down>", "<Up>", "<C-_>", "z"},
         A + "abcz",
         1,
         "abcz"},
        {{"<Up>", "<M-n>", "ab", "<C-g>", "z"}, A + "abcz", 1, "abcz"},
        // A line found from a history line: readline dropped the typed line and kept its
        // changes, and after an Up gave the found line's changes to a history line and to the
        // line it set aside alike, and freed them twice. The typed line is kept, as 8.3 keeps
        // it.
        {{"<Up>", "<M-p>", "ab c", "<Enter>", "<End>", "z"}, A + "ab cdz", 1, "ab cdz"},
        {{"<Up>", "<M-p>", "ab c", "<Enter>", "<Up>", "<End>", "z"}, A + "ab cdz", 1, "ab cdz"},
        {{"<Up>", "<M-p>", "ab c", "<Enter>", "<Down>", "<Down>", "z"}, A + "xz", 1, "xz"},
    };
    const auto run = [&](std::size_t i) {
        const SearchCase c = onThisReadline(cases[i]);
        SCOPED_TRACE(testing::PrintToString(c.keys));
        TerminalScreen screen(scratch.path);
        for (const char* earlier : {"ab cd", "abc"}) {
            at(screen, M, {"1", "<Enter>"});
            at(screen, A, {earlier, "<Enter>"});
        }
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, {"x"});
        enter(screen, c.keys);
        EXPECT_TRUE(screen.waitForEnd(c.shown)) << screen.shownTail();
        for (int n = 0; n < c.enters; ++n) {
            enter(screen, {"<Enter>"});
            EXPECT_TRUE(screen.waitForKeysTaken());
        }
        const std::string file = std::to_string(i) + ".txt";
        saveAndQuit(screen, file);
        EXPECT_SAME_BYTES(readFile(scratch.path / file),
                          "ab cd" + kNotDone + "abc" + kNotDone + c.saved + kNotDone);
    };
    constexpr std::size_t kAtOnce = 6;
    for (std::size_t first = 0; first < cases.size() && !HasFailure(); first += kAtOnce) {
        std::vector<std::thread> runs;
        for (std::size_t i = first; i < std::min(cases.size(), first + kAtOnce); ++i) {
            runs.emplace_back(run, i);
        }
        for (std::thread& r : runs) {
            r.join();
        }
    }
}

// A search given up on a history line, then that line changed and left: readline alone freed
// the line's changes twice after it. The line is as it was at the next prompt, and an undo
// there finds nothing to undo.
TEST_F(HistorySearchKeys, AHistoryLineChangedAfterASearchGivenUpIsUndoneOnce) {
    TerminalScreen screen(scratch.path);
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"ab", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"x", "<Up>", "<M-n>", "<C-g>"});
    expectScreenEnds(screen, A + "ab");
    enter(screen, {"hello ", "<C-n>", "<C-t>", "<Enter>"});
    at(screen, M, {"1", "<Enter>"});
    at(screen, A, {"<C-r>", "hello ", "<C-g>", "<Up>", "<Up>", "<C-_>", "<Enter>"});
    saveAndQuit(screen, "undone.txt");
    EXPECT_SAME_BYTES(readFile(scratch.path / "undone.txt"),
                      "ab" + kNotDone + "x" + kNotDone + "ab" + kNotDone);
}

} // namespace
