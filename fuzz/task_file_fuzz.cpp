// The bytes of a task file. Loaded onto a list that holds one task, saved, and loaded again
// into an empty list: both loads must give the same tasks, one for each line that holds a
// "|". A save of anything a load can produce must load back exactly.
#include "harness.h"
#include "task.h"
#include "with_input.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::filesystem::path scratch;

std::size_t linesWithSeparator(const std::string& bytes) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end;
        count += bytes.find('|', start) < end ? 1 : 0;
        start = end + 1;
    }
    return count;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Saves end in fsync, which costs nothing on a memory-backed folder.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "vornel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch = pattern;
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string fed = (scratch / "fed.txt").string();
    const std::string saved = (scratch / "saved.txt").string();
    std::ofstream(fed, std::ios::binary | std::ios::trunc) << bytes;

    std::vector<Task> first = {{"already here", true}};
    const std::string loaded = callWithInput(zavantazhytyZFile, first, fed + "\n");
    check(loaded.find(kLoaded) != std::string::npos, "the first load failed");
    check(first.size() - 1 == linesWithSeparator(bytes), "a line with a | gave no task");
    check(first[0].nazva == "already here" && first[0].vykonano, "the first task changed");

    const std::string confirmed = callWithInput(zberihytyUFile, first, saved + "\n");
    check(confirmed.find(kSaved) == 0, "the save failed");

    std::vector<Task> second;
    callWithInput(zavantazhytyZFile, second, saved + "\n");
    check(second.size() == first.size(), "the second load gave another number of tasks");
    for (std::size_t n = 0; n < first.size(); ++n) {
        check(second[n].nazva == first[n].nazva && second[n].vykonano == first[n].vykonano,
              "a task changed on its way through a save");
    }
    return 0;
}
