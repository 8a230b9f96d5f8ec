#pragma once

#include <string_view>

// Why an open, a write or a read failed, in the user's words.
std::string_view reasonFor(int error);
