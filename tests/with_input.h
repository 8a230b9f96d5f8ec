#pragma once

#include "task.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Calls one task operation with `input` as standard input; returns what it wrote to standard
// output, all of which goes through the standard output stream.
template <typename Operation>
std::string callWithInput(Operation operation, std::vector<Task>& spysok,
                          const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::streambuf* const realIn = std::cin.rdbuf(in.rdbuf());
    std::streambuf* const realOut = std::cout.rdbuf(out.rdbuf());
    std::cin.clear();
    operation(spysok);
    std::cin.rdbuf(realIn);
    std::cout.rdbuf(realOut);
    std::cin.clear();
    return out.str();
}
