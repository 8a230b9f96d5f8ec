#include "settings_includes.h"

#include <cstdio> // readline.h needs FILE

#include <fcntl.h>
#include <readline/readline.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// The file readline reads its settings from, as it finds it.
std::string settingsFile() {
    if (const char* const named = std::getenv("INPUTRC"); named != nullptr && *named != '\0') {
        return named;
    }
    const char* const home = std::getenv("HOME");
    const std::string own = std::string(home != nullptr ? home : "") + "/.inputrc";
    return access(own.c_str(), R_OK) == 0 ? own : "/etc/inputrc";
}

// The file that `line` of a settings file includes; empty when it includes none.
std::string includedBy(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 8, "$include") != 0) {
        return {};
    }
    std::string named =
        line.substr(std::min(line.find_first_not_of(" \t", start + 8), line.size()));
    named.erase(named.find_last_not_of(" \t\r") + 1);
    const char* const home = std::getenv("HOME");
    if (named.rfind("~/", 0) == 0 && home != nullptr) {
        named.replace(0, 1, home);
    }
    return named; // as readline opens it: a relative name from the current folder
}

// What readline reads of a settings file: as many bytes as its size says, so nothing of a
// device, a FIFO or a terminal, which this look neither waits for nor reads.
std::string settingsText(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(fd);
    return text;
}

// Whether readline would not come to the end of settings file `file`: it includes itself,
// directly or through others, which readline follows until its stack runs out; or it is, or
// includes, a file that is not a regular one, whose open can wait for ever (a FIFO with no
// writer). Include lines are followed wherever they stand, "$if" or not.
bool includesItself(const std::string& file, int depth) {
    struct stat st {};
    if (depth > 16 || (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        return true;
    }
    std::istringstream in(settingsText(file));
    for (std::string line; std::getline(in, line);) {
        const std::string named = includedBy(line);
        if (!named.empty() && includesItself(named, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

int initializeReadline() {
    const std::string file = settingsFile();
    if (!includesItself(file, 0)) {
        return rl_initialize();
    }
    const char* const named = std::getenv("INPUTRC");
    const std::string before = named != nullptr ? named : "";
    setenv("INPUTRC", "/dev/null", 1);
    const int status = rl_initialize();
    if (named != nullptr) {
        setenv("INPUTRC", before.c_str(), 1);
    } else {
        unsetenv("INPUTRC");
    }
    return status;
}

bool settingsWouldNotEnd() {
    return includesItself(settingsFile(), 0);
}
