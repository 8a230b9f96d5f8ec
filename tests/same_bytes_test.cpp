/*
 * Checks the comparison's messages on inputs far larger than a screen, on a string that ends
 * early, on control bytes and on a missing value. Each test calls sameBytes directly and searches
 * the text of the failure, so the wording and spacing in same_bytes.cpp are part of what is
 * tested.
 */
#include "same_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ten megabytes of numbered lines.
std::string tenMegabytes() {
    std::string bytes;
    for (int n = 0; bytes.size() < 10'000'000; ++n) {
        bytes += "рядок " + std::to_string(n) + " з переліку\n";
    }
    return bytes;
}

TEST(SameBytes, ShowsATenMegabyteDifferenceInAFewLines) {
    const std::string expected = tenMegabytes();
    std::string actual = expected;
    const std::size_t at = actual.find("рядок 200000 ");
    actual.replace(at, std::string("рядок").size(), "РЯДОК");
    const testing::AssertionResult result = sameBytes("actual", "expected", actual, expected);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_LT(message.size(), 2000u) << message;
    EXPECT_NE(message.find("at byte " + std::to_string(at) + " (line 200001, byte 0 of it)"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("  > 200001: РЯДОК 200000 з переліку\n"), std::string::npos) << message;
    EXPECT_NE(message.find("  > 200001: рядок 200000 з переліку\n"), std::string::npos) << message;
    // Three lines either side of 200001 are 199998 to 200004; the text on each is one less than
    // its line number.
    EXPECT_NE(message.find("    199998: рядок 199997 з переліку\n"), std::string::npos) << message;
    EXPECT_NE(message.find("    200004: рядок 200003 з переліку\n"), std::string::npos) << message;
    EXPECT_EQ(message.find("199997:"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(expected.size()) + " bytes"), std::string::npos)
        << message;
}

TEST(SameBytes, ShowsWhereOneEndsAndCutsLongLines) {
    const std::string expected = std::string(5'000'000, 'x') + "\nкінець\n";
    // `actual` is the first line without its line feed, so the strings part at byte 5000000, where
    // `expected` goes on.
    const testing::AssertionResult shorter =
        sameBytes("actual", "expected", expected.substr(0, 5'000'000), expected);
    ASSERT_FALSE(shorter);
    const std::string message = shorter.message();
    EXPECT_LT(message.size(), 1000u) << message;
    EXPECT_NE(message.find("at byte 5000000 (line 1, byte 5000000 of it)"), std::string::npos)
        << message;
    EXPECT_NE(message.find("(no line feed at the end)"), std::string::npos) << message;
    EXPECT_NE(message.find("    2: кінець\n"), std::string::npos) << message;
}

TEST(SameBytes, ShowsControlBytesAndAMissingFile) {
    // Equal strings succeed whatever bytes they hold; escaping happens only in a report.
    EXPECT_TRUE(sameBytes("a", "b", std::string("same\x1b"), std::string("same\x1b")));
    const testing::AssertionResult escaped =
        sameBytes("a", "b", std::string("a\x1b[2J\n"), std::string("a\n"));
    ASSERT_FALSE(escaped);
    const std::string shown = escaped.message();
    EXPECT_NE(shown.find("  > 1: a\\x1b[2J\n"), std::string::npos) << shown;
    // The present value is one line of 16 MiB, so the length check below depends on it being cut.
    const testing::AssertionResult missing =
        sameBytes("a", "b", std::optional<std::string>(),
                  std::optional<std::string>(std::string(1 << 24, 'y')));
    ASSERT_FALSE(missing);
    const std::string said = missing.message();
    EXPECT_LT(said.size(), 1000u) << said;
    EXPECT_NE(said.find("actual is missing"), std::string::npos) << said;
}

} // namespace
