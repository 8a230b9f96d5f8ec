/*
 * Covers adding tasks and listing them, comparing all that is written byte for byte. Most cases
 * feed the menu a whole script of choices and names and expect the full dialogue back, prompts and
 * repeated menus included. The last test calls the two listing functions directly on one vector,
 * so the change made by the marking call is still there to be checked afterwards.
 */
#include "dialogue.h"
#include "task_rows.h"
#include "with_input.h"

#include <gtest/gtest.h>

namespace {

class AddAndList : public testing::TestWithParam<Dialogue> {};

TEST_P(AddAndList, WritesExactlyTheseBytes) {
    expectDialogue(GetParam());
}

// How a row reads, with OneTask: the menu M comes first, 1 brings the name prompt A, abc is taken
// as the name and M returns, 2 prints the heading and "1.abc[...]" and M again, and 6 ends the run
// with B.
INSTANTIATE_TEST_SUITE_P(
    Names, AddAndList,
    testing::Values(
        Dialogue{"EmptyList", "2\n6\n", M + kEmptyList + M + B},
        Dialogue{"OneTask", "1\nabc\n2\n6\n",
                 M + A + M + kListHeading + "1.abc[" + kNotDoneWord + "]\n" + M + B},
        // The one character discarded after the choice is the space; the rest is the name.
        Dialogue{"NameOnTheChoiceLine", "1 buy milk\n2\n6\n",
                 M + A + M + kListHeading + "1.buy milk[" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"EmptyName", "1\n\n2\n6\n",
                 M + A + M + kListHeading + "1.[" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"SpacesKept", "1\n  a  b  \n2\n6\n",
                 M + A + M + kListHeading + "1.  a  b  [" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"BarAndBrackets", "1\na|b[c]\n2\n6\n",
                 M + A + M + kListHeading + "1.a|b[c][" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"CarriageReturnKept", "1\nabc\r\n2\n6\n",
                 M + A + M + kListHeading + "1.abc\r[" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"SameNameTwice", "1\nx\n1\nx\n2\n6\n",
                 M + A + M + A + M + kListHeading + "1.x[" + kNotDoneWord + "]\n2.x[" +
                     kNotDoneWord + "]\n" + M + B},
        // Longer than a terminal line, and written as one line all the same.
        Dialogue{"LongName", "1\n" + std::string(1000, 'w') + "\n2\n6\n",
                 M + A + M + kListHeading + "1." + std::string(1000, 'w') + "[" + kNotDoneWord +
                     "]\n" + M + B},
        Dialogue{"Utf8Name", "1\nкупити хліб\n2\n6\n",
                 M + A + M + kListHeading + "1.купити хліб[" + kNotDoneWord + "]\n" + M + B}),
    dialogueName);

// A plain TEST can share the suite name with the TEST_P above, whose instances are registered as
// Names/AddAndList.
TEST(AddAndList, NumbersGrowPastNineWithoutPadding) {
    std::string input;
    std::string expected = M;
    std::string listing = kListHeading;
    // Eleven tasks carry the numbering from 9 to 10 and 11. Each adds one prompt and one menu to
    // the expected text, while its list line is gathered apart, since the listing is printed once,
    // after all the adding.
    for (int n = 1; n <= 11; ++n) {
        input += "1\nt" + std::to_string(n) + "\n";
        expected += A + M;
        listing += std::to_string(n) + ".t" + std::to_string(n) + "[" + kNotDoneWord + "]\n";
    }
    const RunResult r = runVornel(input + "2\n6\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_SAME_BYTES(r.out, expected + listing + M + B);
}

// In the same process, through the one path that standard output has.
TEST(Listing, BothListingsWriteEveryByteThroughTheOutputStream) {
    std::vector<Task> spysok = {{"a", false}, {"", true}, {"купити хліб", true}};
    EXPECT_EQ(callWithInput(pokazatySpysok, spysok, ""),
              kListHeading + "1.a[" + kNotDoneWord + "]\n2.[" + kDoneWord + "]\n3.купити хліб[" +
                  kDoneWord + "]\n");
    // The list is written before the answer is read, so task 1 still shows as not done here
    // although this call marks it. Done tasks carry a different word in this listing than in the
    // plain one.
    EXPECT_EQ(callWithInput(poznachytyVykonane, spysok, "1\n"),
              "1.a[" + kNotDoneWord + "]\n2.[" + kDoneInMarkingWord + "]\n3.купити хліб[" +
                  kDoneInMarkingWord + "]\n" + kMarkPrompt + markedMessage("a"));
    // The caller's own vector is changed: only the first task turns done, and the names and order
    // stay.
    EXPECT_EQ(spysok, (std::vector<Task>{{"a", true}, {"", true}, {"купити хліб", true}}));
    std::vector<Task> none;
    EXPECT_EQ(callWithInput(pokazatySpysok, none, ""), kEmptyList);
}

} // namespace
