#pragma once

#include <string>
#include <string_view>

// Makes std::cin read standard input straight from its descriptor, and std::cout write every
// byte for standard output through one writer. An end of input, or an error reading it, ends
// input for the rest of the run, so no later read waits or spins; a descriptor that a parent
// left non-blocking is made blocking. main calls it before any read or write.
void useConsole();

// Writes `line`, its line end included, and flushes it: one write where it fits.
void writeLine(std::string_view line);

// After a number could not be read: clears the error and skips the character it stopped at.
void skipUnreadable();

// Appends `text` as it may be written to standard output: unchanged, unless that is a
// terminal, where control characters are shown instead of acting on the screen.
void appendShown(std::string& out, std::string_view text);
std::string shown(std::string_view text);
