/*
 * Runs the program on scripted input and compares its output byte for byte. The table rows pass a
 * whole input at once through expectDialogue, one suite for menu choices and one for input that
 * stops early. The last test instead talks to a live session, sending each line only after the
 * expected prompt has arrived, so it checks when output appears as well as what it says.
 */
#include "dialogue.h"

#include <gtest/gtest.h>

namespace {

// Expected once per failed menu read, so the number of E in a row counts the recoveries.
const std::string E = kNotANumber;

class MenuDialogue : public testing::TestWithParam<Dialogue> {};

TEST_P(MenuDialogue, WritesExactlyTheseBytesAndExitsWithZero) {
    expectDialogue(GetParam());
}

// A number that is read takes the next character with it: in 2abc the a goes with the 2, so b and
// c cost two recoveries, while abc costs three. 2147483647 still fits an int and is rejected as a
// choice; 2147483648 fails the read, and its recovery eats the newline, leaving the 6 intact.
INSTANTIATE_TEST_SUITE_P(
    Choices, MenuDialogue,
    testing::Values(
        Dialogue{"Quit", "6\n", M + B}, Dialogue{"QuitWithoutFinalNewline", "6", M + B},
        Dialogue{"QuitWithTextAfterIt", "6 and more\n", M + B},
        Dialogue{"SevenIsRejected", "7\n6\n", M + kBadChoice + M + B},
        Dialogue{"LargestIntIsRejectedAsChoice", "2147483647\n6\n", M + kBadChoice + M + B},
        Dialogue{"LeadingZerosAreDecimal", "08\n06\n", M + kBadChoice + M + B},
        Dialogue{"PlusSignAndBlanksBeforeChoice", " \t+2\n6\n", M + kEmptyList + M + B},
        Dialogue{"BlankLinesWriteNothing", "\n   \n\r\v\f\n6\n", M + B},
        // After 0 the newline is already gone, so the recovery eats the 2 of the next line.
        Dialogue{"ZeroEatsFirstCharacterOfNextLine", "0\n2\n6\n", M + E + M + B},
        Dialogue{"NegativeLikeZero", "-3\n2\n6\n", M + E + M + B},
        Dialogue{"OneRecoveryPerLetter", "abc\n6\n", M + E + M + E + M + E + M + B},
        Dialogue{"ChoiceThenLetters", "2abc\n6\n", M + kEmptyList + M + E + M + E + M + B},
        Dialogue{"TooLargeForInt", "99999999999\n6\n", M + E + M + B},
        Dialogue{"JustAboveLargestInt", "2147483648\n6\n", M + E + M + B},
        Dialogue{"LoneSign", "+\n6\n", M + E + M + B}),
    dialogueName);

// However the input ends, the program says goodbye and exits with 0; a number that failed
// still gets its recovery first.
INSTANTIATE_TEST_SUITE_P(
    EndOfInput, MenuDialogue,
    testing::Values(Dialogue{"NoInputAtAll", "", M + B}, Dialogue{"OnlyBlanks", " \n\n", M + B},
                    Dialogue{"AfterAChoice", "2\n", M + kEmptyList + M + B},
                    Dialogue{"AfterChoiceWithoutNewline", "2", M + kEmptyList + M + B},
                    Dialogue{"InTheMiddleOfLetters", "ab", M + E + M + E + M + B},
                    Dialogue{"AfterTooLargeNumber", "99999999999", M + E + M + B},
                    Dialogue{"AfterLoneSign", "-", M + E + M + B},
                    Dialogue{"AfterZero", "0\n", M + E + M + B},
                    Dialogue{"AtTheAddPrompt", "1\n", M + kAddPrompt + M + B},
                    Dialogue{"InTheMiddleOfAName", "1\nab", M + kAddPrompt + M + B}),
    dialogueName);

// With standard output a pipe nothing is line-buffered: each prompt must be flushed before the
// program waits, or this dialogue stalls.
TEST(MenuPrompts, AreOnTheScreenBeforeEachRead) {
    Session s = startSession();
    ASSERT_TRUE(readUntil(s, kMenu));
    EXPECT_EQ(s.seen, M);
    send(s, "1\n");
    ASSERT_TRUE(readUntil(s, kAddPrompt));
    EXPECT_EQ(s.seen, M + kAddPrompt);
    send(s, "abc\n");
    // Waits for the whole transcript, because s.seen keeps earlier output and already holds the
    // menu from the start.
    ASSERT_TRUE(readUntil(s, M + kAddPrompt + M));
    send(s, "2\n");
    const std::string listed =
        M + kAddPrompt + M + kListHeading + "1.abc[" + kNotDoneWord + "]\n" + M;
    ASSERT_TRUE(readUntil(s, listed));
    EXPECT_EQ(s.seen, listed);
    send(s, "6\n");
    const RunResult r = finish(s);
    EXPECT_EQ(r.exitCode, 0);
    // The result covers the session from its first byte, so the earlier output is expected again
    // here.
    EXPECT_SAME_BYTES(r.out, listed + B);
}

} // namespace
