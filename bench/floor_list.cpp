// The floor of the listing: one write call per task line, of the same size the program's
// listing writes, to /dev/null. Prints the seconds the writes took.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_list FILE\n");
        return 2;
    }
    // Prepare every line first, so only the writes are timed.
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::string> lines;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, in)) > 0) {
        const char* bar = static_cast<const char*>(std::memchr(line, '|', n));
        const std::string_view status(bar + 1, static_cast<std::size_t>(line + n - (bar + 1)));
        const bool done = status == "Виконано\n";
        lines.push_back(std::to_string(lines.size() + 1) + "." +
                        std::string(line, static_cast<std::size_t>(bar - line)) + "[" +
                        (done ? "Виконано" : "Не виконано") + "]\n");
    }
    std::free(line);
    std::fclose(in);
    const int out = open("/dev/null", O_WRONLY);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& l : lines) {
        if (write(out, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            return 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
