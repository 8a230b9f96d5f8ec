/*
 * Finds the first byte at which two strings part and turns it into a short report for a failed
 * test. firstDifference converts that offset into a line and a column, then has linesAround print
 * the same stretch of lines from both strings, each line passing through shown to be escaped and
 * cut. The sameBytes overloads wrap the report in a gtest result: the optional one settles a
 * missing value itself and hands two present ones to the other. An empty report stands for
 * equality, so a difference has to produce text.
 */
#include "same_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace {

std::string digest(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char c : bytes) {
        // The cast keeps the byte in 0 to 255; where char is signed, a byte such as 0xd1 would
        // otherwise extend to 64 bits and flip the high half of the hash.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A line as printed: control bytes escaped, cut to kShownLineBytes around `column`.
std::string shown(const std::string& line, std::size_t column) {
    std::size_t from = 0;
    if (line.size() > kShownLineBytes) {
        // The window starts half its width before the column, but not so late that it runs past
        // the line's end. With column 5000000 in a line of 5000000 bytes, 4999920 is lowered to
        // 4999840, so the last 160 bytes are shown.
        from = column > kShownLineBytes / 2 ? column - kShownLineBytes / 2 : 0;
        from = std::min(from, line.size() - kShownLineBytes);
    }
    const std::size_t to = std::min(line.size(), from + kShownLineBytes);
    std::string out = from > 0 ? "[" + std::to_string(from) + " bytes]…" : "";
    for (std::size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // The backslash is doubled so that an escaped byte can be told from the same characters in
        // the text. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c == '\\' ? "\\\\" : "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (to < line.size()) {
        out += "…[" + std::to_string(line.size() - to) + " bytes]";
    }
    return out;
}

// The lines of `bytes` from line `first` (from 0) to `last`, numbered from 1; `column` of
// line `marked` is where the difference is.
std::string linesAround(const std::string& bytes, std::size_t first, std::size_t last,
                        std::size_t marked, std::size_t column) {
    std::ostringstream out;
    std::size_t start = 0;
    for (std::size_t line = 0; line < first && start < bytes.size(); ++line) {
        // With no further line feed, find gives npos, which is clamped to the size; the added 1
        // then puts start past the end and the loop below prints nothing. "a\n" instead leaves
        // start equal to the size, which prints "(end)".
        start = std::min(bytes.find('\n', start), bytes.size()) + 1;
    }
    for (std::size_t line = first; line <= last && start <= bytes.size(); ++line) {
        if (start == bytes.size()) {
            out << "    (end)\n";
            break;
        }
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        out << (line == marked ? "  > " : "    ") << line + 1 << ": "
            << shown(bytes.substr(start, end - start), line == marked ? column : 0)
            << (end == bytes.size() ? "  (no line feed at the end)" : "") << "\n";
        start = end + 1;
    }
    return out.str();
}

} // namespace

std::string firstDifference(const std::string& actual, const std::string& expected) {
    // The four-iterator form stops at the end of the shorter string, so a pure prefix differs at
    // its own size.
    const auto split =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(split.first - actual.begin());
    if (at == actual.size() && at == expected.size()) {
        return "";
    }
    // Counting in `actual` alone is enough: the bytes before `at` are equal in both, so line and
    // column hold for `expected` too.
    const std::size_t line = static_cast<std::size_t>(
        std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // The search starts before `at`, because a line feed at `at` itself ends the current line. For
    // "ab\ncd" and at 4 it finds 2, giving column 1. At 0, at - 1 would wrap round and search the
    // whole string.
    const std::size_t lineEnd = at == 0 ? std::string::npos : actual.rfind('\n', at - 1);
    const std::size_t column = lineEnd == std::string::npos ? at : at - lineEnd - 1;
    const std::size_t first = line > kLinesAround ? line - kLinesAround : 0;
    const std::size_t last = line + kLinesAround;
    std::ostringstream out;
    out << "they differ at byte " << at << " (line " << line + 1 << ", byte " << column
        << " of it)\n"
        << "  actual:   " << actual.size() << " bytes, FNV-1a " << digest(actual) << "\n"
        << "  expected: " << expected.size() << " bytes, FNV-1a " << digest(expected) << "\n"
        << "actual, lines " << first + 1 << " to " << last + 1 << ":\n"
        << linesAround(actual, first, last, line, column) << "expected, the same lines:\n"
        << linesAround(expected, first, last, line, column);
    return out.str();
}

testing::AssertionResult sameBytes(const char* actualText, const char* expectedText,
                                   const std::string& actual, const std::string& expected) {
    const std::string difference = firstDifference(actual, expected);
    if (difference.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << actualText << " is not " << expectedText << ": " << difference;
}

testing::AssertionResult sameBytes(const char* actualText, const char* expectedText,
                                   const std::optional<std::string>& actual,
                                   const std::optional<std::string>& expected) {
    if (actual && expected) {
        // Dereferencing selects the std::string overload, so this does not call itself.
        return sameBytes(actualText, expectedText, *actual, *expected);
    }
    if (!actual && !expected) {
        return testing::AssertionSuccess();
    }
    const std::string& present = actual ? *actual : *expected;
    // The marked line, kLinesAround + 1, lies beyond the last one printed, so no line gets the ">"
    // mark.
    return testing::AssertionFailure()
           << actualText << " is not " << expectedText << ": " << (actual ? "expected" : "actual")
           << " is missing, the other holds " << present.size() << " bytes, FNV-1a "
           << digest(present) << ", starting:\n"
           << linesAround(present, 0, kLinesAround, kLinesAround + 1, 0);
}
