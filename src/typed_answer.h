#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// At a terminal an answer is the line typed: a number is the whole line, blanks around it
// aside, and a line that holds anything more is refused whole, so that nothing of it is left
// over for the next answer and nothing of the next is read for it. Pipes and files read their
// numbers as the stream extracts them, and none of this acts there.
//
// Order of calls: readTypedLine() inside readAnswer's extraction, then choiceIn() or
// taskNumberIn() on the line it read.

// Reads from std::cin the next line that is not blank, without its line feed: blank lines are
// passed over, as the extraction of a number passes over them. False when the input ended, or
// the answer was given up, before one.
bool readTypedLine(std::string& line);

// The menu choice that `line` is, with a sign where one is typed; nothing where the line holds
// more than a number and blanks, or a number out of range.
std::optional<int> choiceIn(std::string_view line);

// The task number that `line` is: as choiceIn, but a number with a minus is none.
std::optional<std::uint64_t> taskNumberIn(std::string_view line);
