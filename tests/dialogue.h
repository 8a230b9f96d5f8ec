#pragma once

#include "harness.h"
#include "same_bytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// One scripted run of the program: all of standard input, and every byte it must write.
struct Dialogue {
    const char* name;
    std::string input;
    std::string expected;
    int status = 0; // 1 where a save or a load fails
};

inline void PrintTo(const Dialogue& d, std::ostream* os) {
    *os << d.name;
}

inline std::string dialogueName(const testing::TestParamInfo<Dialogue>& info) {
    return info.param.name;
}

inline void expectDialogue(const Dialogue& d, const RunOptions& options = {}) {
    const RunResult r = runVornel(d.input, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, d.status);
    EXPECT_SAME_BYTES(r.out, d.expected);
}
