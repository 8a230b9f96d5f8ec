// The keys the program binds do what readline alone does with them: the same keys, typed into
// the program at its add prompt and into a program that only reads lines with the same
// readline, in the same window and locale, give the same lines. Keys whose meaning the program
// changes on purpose are left out: history (each kind of prompt has its own), Tab (completion only
// at the file-name prompts), line breaks typed after Ctrl-V (refused), Ctrl-C, Ctrl-D on an empty
// line and Ctrl-L (the program's own), and the commands that beep in the program.
#include "editor_keys.h"

#include <chrono>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace editor_keys;

// Random keys, a line at a time: words typed and pasted, and keys with what follows them.
std::vector<Keys> randomLines(unsigned seed, int count) {
    const std::vector<Keys> keys = {
        {"<Left>"},   {"<Right>"},    {"<Home>"},         {"<End>"},
        {"<BSpace>"}, {"<DC>"},       {"<C-a>"},          {"<C-e>"},
        {"<C-b>"},    {"<C-f>"},      {"<C-k>"},          {"<C-u>"},
        {"<C-w>"},    {"<C-y>"},      {"<M-y>"},          {"<M-b>"},
        {"<M-f>"},    {"<M-d>"},      {"<M-BSpace>"},     {"<M-C-h>"},
        {"<C-t>"},    {"<M-t>"},      {"<M-u>"},          {"<M-l>"},
        {"<M-c>"},    {"<C-_>"},      {"<C-x>", "<C-u>"}, {"<C-x>", "<BSpace>"},
        {"<M-r>"},    {"<C-Left>"},   {"<C-Right>"},      {"<IC>"},
        {"<M-3>"},    {"<C-]>", "л"}, {"<M-C-]>", "о"},   {"<C-v>", "ж"},
        {"<C-g>"},    {" "}};
    const std::vector<std::string> words = {"хліб", "Größe", "молоко", "a-b", "42",
                                            "їжак", "ґава",  "x",      "€ ок"};
    std::mt19937 random(seed);
    auto pick = [&random](const auto& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<Keys> lines;
    for (int n = 0; n < count; ++n) {
        Keys line;
        const int actions = std::uniform_int_distribution<int>(1, 14)(random);
        for (int a = 0; a < actions; ++a) {
            if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
                line.push_back(pick(words));
            } else {
                const Keys& k = pick(keys);
                line.insert(line.end(), k.begin(), k.end());
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines the program saves for `lines` typed at its add prompt.
std::vector<std::string> programLines(const fs::path& dir, const std::vector<Keys>& lines) {
    TerminalScreen screen(dir, 200, {"LC_ALL=C.UTF-8"});
    for (const Keys& keys : lines) {
        if (testing::Test::HasFailure()) {
            break; // the rest would only wait in vain
        }
        at(screen, M, {"1", "<Enter>"});
        at(screen, A, keys);
        enter(screen, {"<Enter>"});
    }
    saveAndQuit(screen, "program.txt");
    std::vector<std::string> saved;
    for (const std::string& row : linesOf(readFile(dir / "program.txt"))) {
        saved.push_back(row.substr(0, row.rfind('|')));
    }
    return saved;
}

// The lines readline alone reads for the same keys, a numbered prompt each.
std::vector<std::string> oracleLines(const fs::path& dir, const std::vector<Keys>& lines) {
    TerminalScreen screen(dir, 200, {"LC_ALL=C.UTF-8"},
                          {VORNEL_READLINE_ORACLE, (dir / "oracle.txt").string()});
    for (std::size_t n = 0; n < lines.size(); ++n) {
        at(screen, std::to_string(n) + "> ", lines[n]);
        enter(screen, {"<Enter>"});
    }
    at(screen, std::to_string(lines.size()) + "> ", {"<C-d>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
    return linesOf(readFile(dir / "oracle.txt"));
}

class KeysAsReadline : public LineEditing {};

TEST_F(KeysAsReadline, RandomKeysGiveTheLinesReadlineAloneGives) {
    constexpr int kRuns = 8;
    constexpr int kLinesEach = 25;
    std::vector<std::thread> threads;
    for (int run = 0; run < kRuns; ++run) {
        threads.emplace_back([&, run] {
            const std::vector<Keys> lines =
                randomLines(static_cast<unsigned>(run) * 104729U + 7, kLinesEach);
            const fs::path dir = scratch.path / std::to_string(run);
            fs::create_directories(dir);
            const std::vector<std::string> program = programLines(dir, lines);
            const std::vector<std::string> oracle = oracleLines(dir, lines);
            ASSERT_EQ(program.size(), oracle.size()) << "run " << run;
            for (std::size_t n = 0; n < lines.size(); ++n) {
                EXPECT_EQ(program[n], oracle[n])
                    << "run " << run << ", keys " << testing::PrintToString(lines[n]);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// The keys whose meaning the finding of a comparison showed the program to change: a count
// given with Alt and a digit before Enter, Tab after a Cyrillic letter, two kills in a row,
// overwriting with letters of several bytes.
TEST_F(KeysAsReadline, CountsKillsAndOverwriteAreReadlines) {
    const std::vector<Keys> lines = {
        {"ab", "<M-9>"},
        {"a aa", "<M-BSpace>", "<M-C-h>", "<C-y>"},
        {"abcdef", "<Home>", "<IC>", "жж"},
        {"ґава", "<Home>", "<IC>", "їж"},
        {"ґава", "<Home>", "<IC>", "<IC>", "їж"},
    };
    const fs::path one = scratch.path / "program";
    const fs::path other = scratch.path / "oracle";
    fs::create_directories(one);
    fs::create_directories(other);
    EXPECT_EQ(programLines(one, lines), oracleLines(other, lines));
    EXPECT_EQ(programLines(one, lines),
              (std::vector<std::string>{"ab", "a aa", "жжcdef", "їжва", "їжґава"}));
}

TEST_F(KeysAsReadline, TabAfterACyrillicLetterCompletes) {
    writeFile(scratch.path / "завдання.txt", "a|" + kNotDoneWord + "\n");
    writeFile(scratch.path / "завтра.txt", "b|" + kNotDoneWord + "\n");
    TerminalScreen screen(scratch.path, 80, {"LC_ALL=C.UTF-8"});
    at(screen, M, {"5", "<Enter>"});
    at(screen, kLoadPrompt, {"зав", "<Tab>"});
    EXPECT_TRUE(screen.waitForKeysTaken());
    enter(screen, {"д", "<Tab>"});
    expectScreenEnds(screen, kLoadPrompt + "завдання.txt");
    enter(screen, {"<Enter>"});
    at(screen, kLoaded + "завдання.txt\n" + M, {"6", "<Enter>"});
    EXPECT_EQ(screen.waitForExit(), 0) << screen.shownTail();
}

} // namespace
