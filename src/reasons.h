#pragma once

#include <string_view>

// Causes of the program's own, beside the errno values: negative, so that none is an errno.
inline constexpr int kTornFile = -1;  // an in-place save of the file was cut short: see its backup
inline constexpr int kOwnOutput = -2; // a load of what the program's standard output writes to

// Why an open, a write or a read failed, in the user's words.
std::string_view reasonFor(int error);
