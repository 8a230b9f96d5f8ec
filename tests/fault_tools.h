#pragma once

// Tools of the fault tests: strace and what it saw, the inputs that fill a list, mounts of a
// test's own. strace counts a call either from the program's first wait for input (`traced`)
// or among the calls on one file (`tracedOn`), never over the whole process, whose start-up
// the sanitizers and libraries vary.
#include "dialogue.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace faults {

namespace fs = std::filesystem;

// The content of a file before a save, and what a save of the one task "new task" writes.
inline const std::string kOld = "old task|" + kDoneWord + "\n";
inline const std::string kNew = "new task|" + kNotDoneWord + "\n";

inline std::string outputOf(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

inline std::optional<std::string> contentOf(const fs::path& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return readFile(path);
}

// Standard input that adds `count` tasks with names of about `nameBytes` bytes.
inline std::string adding(int count, std::size_t nameBytes = 20) {
    std::string input;
    for (int n = 0; n < count; ++n) {
        input += "1\n" + std::string(nameBytes, static_cast<char>('a' + n % 26)) + "\n";
    }
    return input;
}

inline std::string savedAs(int count, std::size_t nameBytes = 20) {
    std::string bytes;
    for (int n = 0; n < count; ++n) {
        bytes +=
            std::string(nameBytes, static_cast<char>('a' + n % 26)) + "|" + kNotDoneWord + "\n";
    }
    return bytes;
}

// ---- every system call of a save, failed or killed in turn ----

// Why strace cannot trace here, attached to a running program too; empty when it can.
inline std::string whyStraceCannotTrace() {
    static const std::string why = []() -> std::string {
        if (!have("strace")) {
            return "strace is not installed";
        }
        std::string scope = "0";
        std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
        if (scope != "0" && (geteuid() != 0 || scope == "3")) {
            return "kernel.yama.ptrace_scope is " + scope +
                   ", which forbids strace to attach to a running program" +
                   (scope == "3" ? "" : " but as root");
        }
        const ScratchDir probe;
        const std::string log = (probe.path / "trace").string();
        if (std::system(("strace -qq -o '" + log + "' true").c_str()) != 0) {
            return "strace cannot trace here: strace -qq true failed";
        }
        return "";
    }();
    return why;
}

inline bool straceWorks() {
    return whyStraceCannotTrace().empty();
}

// A RunOptions::wrapper that runs the binary under strace with `-e extra`, its log in `log`.
// The leak checker cannot run under a tracer, so a sanitized build runs without it there.
inline std::vector<std::string> strace(const std::string& log, const std::string& extra) {
    const char* const asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return {"strace", "-qq", "-E", noLeakCheck, "-o", log, "-e", extra};
}

#define NEEDS_STRACE()                                                                             \
    if (!faults::straceWorks()) {                                                                  \
        GTEST_SKIP() << faults::whyStraceCannotTrace();                                            \
    }

struct Call {
    std::string name;
    int nth;          // among the traced calls of that name, from 1, as strace's when= counts
    std::string line; // as strace shows it
};

inline std::string callName(const std::string& line) {
    const std::size_t open = line.find('(');
    return open == std::string::npos ? "" : line.substr(0, open);
}

inline bool isScreenWrite(const std::string& line) {
    return line.rfind("write(1,", 0) == 0 || line.rfind("writev(1,", 0) == 0;
}

// The calls a run made between the screen write before the first mention of `file` and the
// screen write after it: the save, from its first call to its last.
inline std::vector<Call> callsOfTheSave(const std::string& log, const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::size_t start = 0;
    std::size_t mention = 0;
    while (mention < lines.size() && lines[mention].find('"' + file + '"') == std::string::npos) {
        start = isScreenWrite(lines[mention]) ? mention + 1 : start;
        ++mention;
    }
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = callName(lines[i]);
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == 0) {
            continue;
        }
        if (i > mention && isScreenWrite(lines[i])) {
            break;
        }
        const int nth = ++seen[name];
        // Memory for the allocator is not the save's business; running out of it ends the run.
        const bool memory = name == "mmap" || name == "munmap" || name == "mremap" ||
                            name == "mprotect" || name == "brk" || name == "madvise";
        if (i >= start && !memory) {
            calls.push_back({name, nth, lines[i]});
        }
    }
    return calls;
}

inline std::ptrdiff_t indexOf(const std::vector<Call>& calls, const std::string& name) {
    const auto it = std::find_if(calls.begin(), calls.end(),
                                 [&](const Call& c) { return c.name.rfind(name, 0) == 0; });
    return it == calls.end() ? -1 : it - calls.begin();
}

inline const std::string kAddNewTask = "1\nnew task\n";
inline const std::string kSaveInput = kAddNewTask + "4\nt.txt\n6\n";

// Another user of the machine: nobody.
inline constexpr int kOther = 65534;

#define NEEDS_ANOTHER_USER()                                                                       \
    if (geteuid() != 0) {                                                                          \
        GTEST_SKIP() << "needs root, to act as another user";                                      \
    }                                                                                              \
    NEEDS_TOOLS("setpriv")

// Runs the shell `command` in `dir` as the other user; true if it succeeded.
inline bool asOther(const fs::path& dir, const std::string& command) {
    const std::string line =
        "cd '" + dir.string() + "' && setpriv --reuid=" + std::to_string(kOther) +
        " --regid=" + std::to_string(kOther) + " --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

// `bytes` as strace shows them in a call's arguments: bytes beyond ASCII in octal escapes.
inline std::string asStraceShows(const std::string& bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '"' || byte == '\\') {
            shown += std::string("\\") + c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            shown +=
                {'\\', static_cast<char>('0' + (byte >> 6)),
                 static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
        } else {
            shown += c;
        }
    }
    return shown;
}

// Waits until the file `log` holds `text`.
inline bool logShows(const fs::path& log, const std::string& text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(log) && readFile(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(Millis{5});
    }
    return false;
}

inline ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The first call whose line holds `text`.
inline std::vector<Call>::const_iterator firstWith(const std::vector<Call>& calls,
                                                   const std::string& text) {
    return std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.line.find(text) != std::string::npos;
    });
}

inline std::string injectAt(const Call& call, const std::string& fault) {
    return "inject=" + call.name + ":" + fault + ":when=" + std::to_string(call.nth);
}

// `options` with strace's `-e` options `extra` added, one by one, strace attached when the
// program first waits for its input, its log in `log`.
inline RunOptions traced(RunOptions options, const fs::path& log,
                         const std::vector<std::string>& extra) {
    options.traceLog = log.string();
    options.traceOptions.clear();
    for (const std::string& option : extra) {
        options.traceOptions.insert(options.traceOptions.end(), {"-e", option});
    }
    return options;
}

// `options` traced from the start with `-e` options `extra`, strace seeing and counting only
// the calls on `file`: by its name, as the program gives it or whole, or through a descriptor
// open on it. A name that is not whole strace resolves from the program's folder, and says so.
inline RunOptions tracedOn(RunOptions options, const std::string& file, const fs::path& log,
                           const std::vector<std::string>& extra) {
    options.wrapper = strace(log.string(), extra.front());
    for (std::size_t i = 1; i < extra.size(); ++i) {
        options.wrapper.insert(options.wrapper.end(), {"-e", extra[i]});
    }
    options.wrapper.insert(options.wrapper.end(), {"-P", file});
    return options;
}

// The calls of the save or load of `file` in a run of `input`, traced with `extra` as well.
inline std::vector<Call> callsOf(const std::string& input, const RunOptions& options,
                                 const fs::path& log, const std::string& file,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> all = extra;
    all.push_back("trace=all");
    runVornel(input, traced(options, log, all));
    return callsOfTheSave(readFile(log), file);
}

// Each line of strace's log, as a call of that name numbered among the traced ones.
inline std::vector<Call> callsIn(const std::string& log) {
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string name = callName(line);
        if (!name.empty()) {
            calls.push_back({name, ++seen[name], line});
        }
    }
    return calls;
}

// Why the test process cannot have a mount namespace of its own.
inline std::string whyNoMountNamespace() {
    return geteuid() != 0 ? "needs root, to mount file systems in a mount namespace of its own"
                          : "root, but unshare(CLONE_NEWNS) or making its mounts private failed";
}

// A mount namespace of this test process's own, so that its mounts vanish with it.
inline bool ownMountNamespace() {
    static const bool entered = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

class Mount {
  public:
    Mount(const std::string& source, const fs::path& at, const char* type, unsigned long flags,
          const std::string& options)
        : at(at) {
        mounted = mount(source.c_str(), at.c_str(), type, flags, options.c_str()) == 0;
    }
    ~Mount() {
        if (mounted) {
            umount2(at.c_str(), MNT_DETACH);
        }
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted = false;

  private:
    fs::path at;
};

#define NEEDS_MOUNTS()                                                                             \
    if (!faults::ownMountNamespace()) {                                                            \
        GTEST_SKIP() << faults::whyNoMountNamespace();                                             \
    }

} // namespace faults
