// The whole standard input of one run of the real menu loop. Every run must end, and end with
// the goodbye line, whatever it was fed. Choices 4 and 5 cannot be typed: files are the other
// target's business.
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int vornelMain(int argc, char** argv); // the program's main, built a second time under this name

namespace {

// The last bytes written since `start`; the captured output is only ever appended to.
std::string tailSince(off_t start) {
    const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const off_t from = std::max(start, end - static_cast<off_t>(kBye.size()));
    std::string tail(static_cast<std::size_t>(end - from), '\0');
    if (pread(STDOUT_FILENO, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
        std::abort();
    }
    return tail;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Standard output becomes an in-memory file, so every byte the program's one writer sends
    // to the descriptor is captured in order.
    const int capture = memfd_create("vornel-stdout", 0);
    if (capture < 0 || dup2(capture, STDOUT_FILENO) < 0) {
        std::perror("capturing standard output");
        std::abort();
    }
    close(capture);
    // Standard input is an in-memory file too, filled anew for each run, so the program reads
    // it through its own console input just as it reads a real one.
    const int input = memfd_create("vornel-stdin", 0);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
        std::perror("replacing standard input");
        std::abort();
    }
    close(input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input) {
        if (c == '4' || c == '5') {
            c = '7';
        }
    }
    if (ftruncate(STDIN_FILENO, 0) != 0 ||
        pwrite(STDIN_FILENO, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(STDIN_FILENO, 0, SEEK_SET) != 0) {
        std::abort();
    }
    std::cout.clear();
    // Emptying the capture now and then, not per run, spares the kernel from zeroing pages.
    if (lseek(STDOUT_FILENO, 0, SEEK_CUR) > (64 << 20) &&
        (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)) {
        std::abort();
    }
    const off_t start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    char name[] = "vornel";
    char* argv[] = {name, nullptr};
    const int status = vornelMain(1, argv);
    std::cout.flush();

    if (status != 0 || tailSince(start) != kBye) {
        std::fprintf(stderr, "the run did not end with the goodbye line (status %d)\n", status);
        std::abort();
    }
    return 0;
}
