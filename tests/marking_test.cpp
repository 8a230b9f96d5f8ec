#include "dialogue.h"

namespace {

const std::string E = kNotANumber;
const std::string P = kMarkPrompt;

// Two tasks, a and b, added before each marking dialogue.
const std::string kAddTwo = "1\na\n1\nb\n";
const std::string kAddedTwo = M + kAddPrompt + M + kAddPrompt + M;
const std::string kBothOpen = "1.a[" + kNotDoneWord + "]\n2.b[" + kNotDoneWord + "]\n";

std::string marked(const std::string& name) {
    return markedMessage(name);
}

class Marking : public testing::TestWithParam<Dialogue> {};

TEST_P(Marking, WritesExactlyTheseBytes) {
    expectDialogue(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Marking,
    testing::Values(
        Dialogue{"LastTaskThenBothListings", kAddTwo + "3\n2\n2\n3\n9\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + kListHeading + "1.a[" +
                     kNotDoneWord + "]\n2.b[" + kDoneWord + "]\n" + M + "1.a[" + kNotDoneWord +
                     "]\n2.b[" + kDoneInMarkingWord + "]\n" + P + kBadNumber + M + B},
        Dialogue{"MarkingTwiceKeepsItDone", kAddTwo + "3\n1\n3\n1\n2\n6\n",
                 kAddedTwo + kBothOpen + P + marked("a") + M + "1.a[" + kDoneInMarkingWord +
                     "]\n2.b[" + kNotDoneWord + "]\n" + P + marked("a") + M + kListHeading +
                     "1.a[" + kDoneWord + "]\n2.b[" + kNotDoneWord + "]\n" + M + B},
        Dialogue{"Zero", kAddTwo + "3\n0\n6\n", kAddedTwo + kBothOpen + P + kBadNumber + M + B},
        Dialogue{"OnePastTheEnd", kAddTwo + "3\n3\n2\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + kListHeading + kBothOpen + M + B},
        Dialogue{"EmptyList", "3\n1\n6\n", M + P + kBadNumber + M + B},
        Dialogue{"NumberOnTheChoiceLine", kAddTwo + "3 2\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + B},
        Dialogue{"PointAfterTheChoice", kAddTwo + "3.2\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + B},
        Dialogue{"PlusSign", kAddTwo + "3\n+2\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + B},
        Dialogue{"BlankLinesBeforeTheNumber", kAddTwo + "3\n\n  \n\t2\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + B},
        // Minus one wraps to the largest number: rejected, but the read did not fail, so the x
        // after it is left for the menu and costs one recovery there.
        Dialogue{"MinusOneLeavesTheRestUnread", kAddTwo + "3\n-1x\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + E + M + B},
        // No minus sign picks a task, however its digits would wrap.
        Dialogue{"MinusTheLargestMagnitude", kAddTwo + "3\n-18446744073709551615\n2\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + kListHeading + kBothOpen + M + B},
        Dialogue{"MinusZero", kAddTwo + "3\n-0\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + B},
        Dialogue{"MinusTwoLeavesTheRestUnread", kAddTwo + "3\n-2x\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + E + M + B},
        // A failed read eats only its first letter; the others reach the menu.
        Dialogue{"Letters", kAddTwo + "3\nxyz\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + E + M + E + M + B},
        Dialogue{"DigitsThenLetters", kAddTwo + "3\n2xy\n6\n",
                 kAddedTwo + kBothOpen + P + marked("b") + M + E + M + E + M + B},
        // Too many digits: the read fails, so the x after them is the one character discarded
        // and the 2 is read by the menu.
        Dialogue{"BeyondLargestNumber", kAddTwo + "3\n18446744073709551616x2\n6\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + kListHeading + kBothOpen + M + B},
        Dialogue{"EmptyName", "1\n\n3\n1\n6\n",
                 M + kAddPrompt + M + "1.[" + kNotDoneWord + "]\n" + P + marked("") + M + B},
        Dialogue{"InputEndsAtThePrompt", kAddTwo + "3\n",
                 kAddedTwo + kBothOpen + P + kBadNumber + M + B}),
    dialogueName);

// The confirmation is written in three pieces; whichever piece meets the end of the output's
// buffer, the pieces must leave in order.
TEST(MarkingLongNames, ConfirmationStaysInOrderAcrossTheOutputBuffer) {
    for (std::size_t length = 65536 - 64; length <= 65536 + 8; ++length) {
        const std::string name(length, 'n');
        const RunResult r = runVornel("1\n" + name + "\n3\n1\n6\n");
        ASSERT_SAME_BYTES(r.out, M + kAddPrompt + M + "1." + name + "[" + kNotDoneWord + "]\n" + P +
                                     marked(name) + M + B)
            << "a name of " << length << " bytes";
    }
}

} // namespace
