#pragma once

// Compares two byte strings, such as a transcript or a file's content, so that a difference
// prints a screenful whatever their sizes: the byte, line and column where they first differ,
// a few lines around it from each, their sizes and digests; never a whole large value.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

// The lines of each shown around the first difference, before and after its line.
inline constexpr std::size_t kLinesAround = 3;
// Longer lines are cut to this many bytes around the first difference.
inline constexpr std::size_t kShownLineBytes = 160;

// What differs between `actual` and `expected`, as a few lines; empty when they are the same.
std::string firstDifference(const std::string& actual, const std::string& expected);

// For EXPECT_PRED_FORMAT2; EXPECT_SAME_BYTES and ASSERT_SAME_BYTES below use it.
testing::AssertionResult sameBytes(const char* actualText, const char* expectedText,
                                   const std::string& actual, const std::string& expected);
// A file that may be missing, such as faults::contentOf gives: missing is shown as such.
testing::AssertionResult sameBytes(const char* actualText, const char* expectedText,
                                   const std::optional<std::string>& actual,
                                   const std::optional<std::string>& expected);

#define EXPECT_SAME_BYTES(actual, expected) EXPECT_PRED_FORMAT2(sameBytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) ASSERT_PRED_FORMAT2(sameBytes, actual, expected)
