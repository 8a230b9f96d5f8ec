// The whole standard input of one run of the real menu loop. Every run must end, and end with
// the goodbye line, whatever it was fed. Choices 4 and 5 cannot be typed: files are the other
// target's business.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

int vornelMain(); // the program's main, built a second time under this name

namespace {

const std::string kGoodbye = "До побачення!\n";

// The last bytes written since `start`; the captured output is only ever appended to.
std::string tailSince(off_t start) {
    const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const off_t from = std::max(start, end - static_cast<off_t>(kGoodbye.size()));
    std::string tail(static_cast<std::size_t>(end - from), '\0');
    if (pread(STDOUT_FILENO, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
        std::abort();
    }
    return tail;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Standard output becomes an in-memory file, so every byte the program writes, through the
    // streams or straight to the descriptor, is captured in order.
    const int capture = memfd_create("vornel-stdout", 0);
    if (capture < 0 || dup2(capture, STDOUT_FILENO) < 0) {
        std::perror("capturing standard output");
        std::abort();
    }
    close(capture);
    // What the program does first; done here once, before standard input is swapped below.
    std::ios::sync_with_stdio(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input) {
        if (c == '4' || c == '5') {
            c = '7';
        }
    }
    std::istringstream in(input);
    std::streambuf* const realInput = std::cin.rdbuf(in.rdbuf());
    std::cin.clear();
    std::cout.clear();
    // Emptying the capture now and then, not per run, spares the kernel from zeroing pages.
    if (lseek(STDOUT_FILENO, 0, SEEK_CUR) > (64 << 20) &&
        (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)) {
        std::abort();
    }
    const off_t start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const int status = vornelMain();
    std::cout.flush();
    std::cin.rdbuf(realInput);

    if (status != 0 || tailSince(start) != kGoodbye) {
        std::fprintf(stderr, "the run did not end with the goodbye line (status %d)\n", status);
        std::abort();
    }
    return 0;
}
