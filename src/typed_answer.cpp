/*
 * Fetches a typed line with something on it, then parses it whole through one template, whose
 * number type sets the range.
 */
#include "typed_answer.h"

#include <charconv>
#include <iostream>
#include <system_error>

namespace {

// What the extraction of a number skips before it.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

template <typename Number> std::optional<Number> numberIn(std::string_view line) {
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    line = line.substr(start, line.find_last_not_of(kBlanks) + 1 - start);
    // The extraction takes a plus sign, which from_chars does not.
    if (line.size() > 1 && line.front() == '+' && line[1] != '-') {
        // "+7" becomes "7", while "+-7" keeps its plus, so from_chars refuses it instead of
        // reading -7.
        line.remove_prefix(1);
    }
    Number number{};
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    // "12 3" parses as 12 but stops short of the end, so it is refused.
    if (error != std::errc() || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

bool readTypedLine(std::string& line) {
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(kBlanks) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<int> choiceIn(std::string_view line) {
    return numberIn<int>(line);
}

// For an unsigned type from_chars takes no minus, so "-1" gives nothing instead of wrapping round.
std::optional<std::uint64_t> taskNumberIn(std::string_view line) {
    return numberIn<std::uint64_t>(line);
}
