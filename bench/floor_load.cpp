// The fastest load this machine allows: large reads, memchr, records appended to a vector
// reserved up front. Nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The name keeps the whole line, status text included, and done stays false, since no line is
// split at its bar.
struct Record {
    std::string name;
    bool done;
};

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_load FILE LINES\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Record> records;
    // With LINES at or above the real count, no append reallocates and moves the records.
    records.reserve(std::strtoull(argv[2], nullptr, 10));
    std::vector<char> block(1 << 20);
    std::string partial;
    ssize_t n;
    while ((n = read(fd, block.data(), block.size())) > 0) {
        const char* p = block.data();
        const char* const end = p + n;
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
            if (partial.empty()) {
                records.push_back({std::string(p, nl), false});
            } else {
                // Joins a line cut by a block's end: "ab" left over and "c\n" next give "abc". The
                // append returns partial itself, so the record copies it before the clear.
                records.push_back({partial.append(p, nl), false});
                partial.clear();
            }
            p = nl + 1;
        }
        partial.append(p, end);
    }
    close(fd);
    // An empty load exits with 1, which runOnce in the bench takes as a failure, not as a very
    // fast time.
    return records.empty() ? 1 : 0;
}
