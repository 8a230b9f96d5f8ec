// Times a long line pasted at the add prompt of vornel in a pseudo-terminal, from the paste's
// first byte to the end of the run, beside bash's readline reading the same bytes in the same
// window, and 1,000 tasks pasted as lines. Prints a table and checks the goals. Usage:
//   vornel_paste_bench PROGRAM SCRATCH_DIR [ROUNDS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::vector<std::string> argv;
    std::string ready;  // what the output shows once the program waits for the paste
    std::string before; // typed first, before waiting for `ready`
    std::string paste;
    std::string saved;    // the file the run saves its list to; none when empty
    std::string expected; // what that file must hold
};

std::string readWhole(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    return text;
}

bool rawMode(int master) {
    termios t{};
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

// Reads what the program writes, so that it never waits on a full terminal.
void drain(int master, std::string& seen, int timeoutMs) {
    pollfd p{master, POLLIN, 0};
    char buffer[65536];
    while (poll(&p, 1, timeoutMs) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
        timeoutMs = 0;
    }
}

// Seconds from the first byte of the paste to the end of the run.
double timeOnce(const Run& run) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        setenv("INPUTRC", "/dev/null", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const std::string& a : run.argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The program's output is read while the paste is written: neither side ever blocks.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string seen;
    if (write(master, run.before.data(), run.before.size()) < 0) {
        std::exit(2);
    }
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (seen.find(run.ready) == std::string::npos || !rawMode(master)) {
        drain(master, seen, 10);
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "%s never got ready\n", run.argv[0].c_str());
            std::exit(2);
        }
    }
    const auto start = Clock::now();
    std::size_t written = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pollfd p{master, static_cast<short>(POLLIN | (written < run.paste.size() ? POLLOUT : 0)),
                 0};
        poll(&p, 1, 100);
        if ((p.revents & POLLOUT) != 0) {
            const std::size_t chunk = std::min<std::size_t>(4096, run.paste.size() - written);
            const ssize_t n = write(master, run.paste.data() + written, chunk);
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if ((p.revents & POLLIN) != 0) {
            drain(master, seen, 0);
        }
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    close(master);
    if (!run.saved.empty() && readWhole(run.saved) != run.expected) {
        std::fprintf(stderr, "%s saved something else than was pasted\n", run.argv[0].c_str());
        std::exit(2);
    }
    std::remove(run.saved.c_str());
    return took.count();
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vornel_paste_bench PROGRAM SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string saved = std::string(argv[2]) + "/pasted.txt";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string notDone = "|Не виконано\n";
    const std::string addPrompt = "Введіть назву завдання: ";
    const std::vector<std::string> bash = {"bash", "--norc", "--noprofile", "-c",
                                           "IFS= read -r -e line"};
    std::map<std::string, Run> runs;
    for (const std::size_t bytes : {std::size_t{16} << 10, std::size_t{1} << 20}) {
        const std::string line(bytes, 'x');
        const std::string size = bytes < (1 << 20) ? "16 KiB" : "1 MiB";
        runs["vornel " + size] = {{program}, addPrompt,     "1\n", line + "\n4\n" + saved + "\n6\n",
                                  saved,     line + notDone};
        runs["bash " + size] = {bash, "", "", line + "\n", "", ""};
    }
    std::string lines;
    std::string file;
    for (int n = 0; n < 1000; ++n) {
        const std::string name = "завдання номер " + std::to_string(n);
        lines += "1\n" + name + "\n";
        file += name + notDone;
    }
    runs["vornel 1000 lines"] = {{program}, "Ваш вибір: ", "", lines + "4\n" + saved + "\n6\n",
                                 saved,     file};

    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, run] : runs) {
            times[name].push_back(timeOnce(run));
        }
    }
    std::map<std::string, double> t;
    std::printf("%-20s %10s %10s\n", "case", "ms", "ns/byte");
    for (const auto& [name, values] : times) {
        t[name] = median(values);
        const std::size_t bytes = runs[name].paste.size();
        std::printf("%-20s %10.1f %10.1f\n", name.c_str(), t[name] * 1e3,
                    t[name] * 1e9 / static_cast<double>(bytes));
    }
    int missed = 0;
    const auto goal = [&](bool met, const char* what) {
        std::printf("%s  %s\n", met ? "met   " : "MISSED", what);
        missed += met ? 0 : 1;
    };
    std::printf("\n");
    goal(t["vornel 1 MiB"] <= 1.5 * t["bash 1 MiB"], "1 MiB pasted within 1.5x of bash");
    const double perByteLarge =
        t["vornel 1 MiB"] / static_cast<double>(runs["vornel 1 MiB"].paste.size());
    const double perByteSmall =
        t["vornel 16 KiB"] / static_cast<double>(runs["vornel 16 KiB"].paste.size());
    goal(perByteLarge <= 1.5 * perByteSmall, "time per byte at 1 MiB within 1.5x of 16 KiB");
    goal(t["vornel 1000 lines"] <= 0.7, "1000 tasks pasted as lines within 0.7 s");
    return missed == 0 ? 0 : 1;
}
