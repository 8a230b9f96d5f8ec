// Times whole runs of vornel on generated task files beside the floors this machine allows,
// prints a table and checks the goals. Usage:
//   vornel_bench PROGRAM FLOOR_LOAD FLOOR_LIST SCRATCH_DIR [SIZE...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Sample {
    double seconds; // median wall time
    double peakMiB; // largest peak resident set over the runs
};

struct Paths {
    std::string program, floorLoad, floorList, dir;
};

// Task names of 20 to 60 bytes, Cyrillic and spaces; every third task done.
std::size_t generate(const std::string& path, std::size_t tasks) {
    static const std::vector<std::string> letters = {"а", "б", "в", "г", "д", "е", "ж", "з",
                                                     "и", "к", "л", "м", "н", "о", "п", "р",
                                                     "с", "т", "у", "ї", "я", " ", "x", "7"};
    std::mt19937 random(42);
    std::ofstream out(path, std::ios::binary);
    std::size_t nameBytes = 0;
    std::string name;
    for (std::size_t n = 0; n < tasks; ++n) {
        const std::size_t length = 20 + random() % 41;
        name.clear();
        while (name.size() < length) {
            name += letters[random() % letters.size()];
        }
        nameBytes += name.size();
        out << name << '|' << (n % 3 == 0 ? "Виконано" : "Не виконано") << '\n';
    }
    return nameBytes;
}

// One run: the file `inPath` as standard input, standard output to /dev/null (or to `out`).
// The bench itself stays small: a forked child's peak memory counts the parent's until exec.
std::pair<double, double> runOnce(const std::vector<std::string>& argv, const std::string& inPath,
                                  std::string* out) {
    int pipeFds[2] = {-1, -1};
    if (out != nullptr && pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        if (in < 0) {
            _exit(126);
        }
        const int sink = out != nullptr ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(sink, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            out->append(buffer, static_cast<std::size_t>(n));
        }
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(2);
    }
    return {took.count(), usage.ru_maxrss / 1024.0};
}

// One case: a program, its arguments and the file it reads as standard input.
struct Job {
    std::string name;
    std::vector<std::string> argv;
    std::string input;
    bool timesItself = false; // the program prints the seconds of the part that counts
};

// Runs every job once per round, round after round, so that a machine that slows down or
// speeds up part way weighs on all cases alike.
std::map<std::string, Sample> measure(const std::vector<Job>& jobs, int rounds) {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, Sample> samples;
    for (int round = 0; round < rounds; ++round) {
        for (const Job& job : jobs) {
            std::string printed;
            const auto [seconds, mib] =
                runOnce(job.argv, job.input, job.timesItself ? &printed : nullptr);
            times[job.name].push_back(job.timesItself ? std::atof(printed.c_str()) : seconds);
            samples[job.name].peakMiB = std::max(samples[job.name].peakMiB, mib);
        }
    }
    for (auto& [name, values] : times) {
        std::nth_element(values.begin(), values.begin() + rounds / 2, values.end());
        samples[name].seconds = values[rounds / 2];
    }
    return samples;
}

struct SizeResult {
    std::size_t tasks = 0;
    std::size_t nameBytes = 0;      // of the generated file's names
    std::size_t addedNameBytes = 0; // of the names typed in the adds case
    std::map<std::string, Sample> cases;
};

SizeResult measureSize(const Paths& p, std::size_t tasks) {
    SizeResult r;
    r.tasks = tasks;
    const std::string file = p.dir + "/tasks-" + std::to_string(tasks) + ".txt";
    const std::string saved = p.dir + "/saved.txt";
    r.nameBytes = generate(file, tasks);
    const auto script = [&](const std::string& name, const std::string& text) {
        const std::string path = p.dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string adds = p.dir + "/adds";
    {
        std::ofstream out(adds, std::ios::binary);
        for (std::size_t n = 0; n < tasks; ++n) {
            const std::string name = "завдання номер " + std::to_string(n);
            out << "1\n" << name << "\n";
            r.addedNameBytes += name.size();
        }
        out << "4\n" << saved << "\n6\n";
    }
    const std::string load = "5\n" + file + "\n";
    const std::string mark = "3\n" + std::to_string(tasks) + "\n";
    const std::string save = "4\n" + saved + "\n";
    const std::string nothing = script("nothing", "");
    const std::vector<std::string> program = {p.program};
    const std::vector<Job> jobs = {
        {"start and quit", program, script("quit", "6\n")},
        {"load", program, script("load", load + "6\n")},
        {"load, list x5", program, script("list", load + "2\n2\n2\n2\n2\n6\n")},
        {"load, save", program, script("save", load + save + "6\n")},
        {"load, mark last, save", program, script("mark", load + mark + save + "6\n")},
        {"adds, save", program, adds},
        {"floor: load", {p.floorLoad, file, std::to_string(tasks)}, nothing},
        {"floor: list", {p.floorList, file}, nothing, true},
        // The least a save that replaces a file whole must do: copy, flush, rename, flush the
        // folder.
        {"floor: save",
         {"/bin/sh", "-c",
          "cp \"$0\" \"$1.new\" && sync \"$1.new\" && mv \"$1.new\" \"$1\" && sync \"$(dirname "
          "\"$1\")\"",
          file, saved},
         nothing},
    };
    r.cases = measure(jobs, tasks >= 1000000 ? 15 : tasks >= 100000 ? 21 : 31);
    return r;
}

// A listing is short beside the load before it; listing several times in one run keeps the
// noise of the load's time from swamping its figure.
const double kListings = 5;

// What each case costs beyond starting the program, and the floor it is judged against.
struct Figure {
    double seconds;
    double floor;         // 0 when the case has none
    std::string fromCase; // the whole run the figure comes from
};

std::map<std::string, Figure> figures(const SizeResult& r) {
    const auto t = [&](const char* name) { return r.cases.at(name).seconds; };
    const double start = t("start and quit");
    return {
        {"load", {t("load"), t("floor: load"), "load"}},
        {"list", {(t("load, list x5") - t("load")) / kListings, t("floor: list"), "load, list x5"}},
        {"save", {t("load, save") - t("load"), t("floor: save"), "load, save"}},
        {"mark last, save", {t("load, mark last, save") - t("load"), 0, "load, mark last, save"}},
        {"adds, save", {t("adds, save") - start, 0, "adds, save"}},
        {"load beyond start", {t("load") - start, 0, "load"}},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: vornel_bench PROGRAM FLOOR_LOAD FLOOR_LIST DIR [SIZE...]\n");
        return 2;
    }
    const Paths paths{argv[1], argv[2], argv[3], argv[4]};
    std::vector<std::size_t> sizes;
    for (int a = 5; a < argc; ++a) {
        sizes.push_back(std::strtoull(argv[a], nullptr, 10));
    }
    if (sizes.empty()) {
        sizes = {10000, 100000, 1000000};
    }

    std::vector<SizeResult> results;
    std::printf("%9s  %-22s %10s %9s %10s %7s %9s\n", "tasks", "case", "ms", "ns/task", "floor ms",
                "ratio", "peak MiB");
    for (const std::size_t tasks : sizes) {
        results.push_back(measureSize(paths, tasks));
        const SizeResult& r = results.back();
        for (const auto& [name, f] : figures(r)) {
            std::printf("%9zu  %-22s %10.2f %9.1f", tasks, name.c_str(), f.seconds * 1e3,
                        f.seconds * 1e9 / static_cast<double>(tasks));
            if (f.floor > 0) {
                std::printf(" %10.2f %7.2f", f.floor * 1e3, f.seconds / f.floor);
            } else {
                std::printf(" %10s %7s", "-", "-");
            }
            std::printf(" %9.1f\n", r.cases.at(f.fromCase).peakMiB);
        }
    }

    const SizeResult* small = nullptr;
    const SizeResult* large = nullptr;
    for (const SizeResult& r : results) {
        small = r.tasks == 10000 ? &r : small;
        large = r.tasks == 1000000 ? &r : large;
    }
    if (large == nullptr) {
        std::printf("\ngoals are judged with 1000000 tasks; none checked\n");
        return 0;
    }
    int missed = 0;
    const auto goal = [&](bool met, const std::string& what) {
        std::printf("%s  %s\n", met ? "met   " : "MISSED", what.c_str());
        missed += met ? 0 : 1;
    };
    std::printf("\n");
    const auto big = figures(*large);
    goal(big.at("load").seconds <= 1.2 * big.at("load").floor, "load within 1.2x of its floor");
    goal(big.at("list").seconds <= 1.2 * big.at("list").floor, "list within 1.2x of its floor");
    goal(big.at("save").seconds <= 1.5 * big.at("save").floor, "save within 1.5x of its floor");
    if (small != nullptr) {
        const auto few = figures(*small);
        for (const auto& [name, f] : big) {
            if (name == "load") {
                continue; // its figure includes the start; "load beyond start" stands for it
            }
            const double growth = (f.seconds / 1e6) / (few.at(name).seconds / 1e4);
            char line[128];
            std::snprintf(line, sizeof line, "%s: time per task grows %.2fx from 1e4 to 1e6",
                          name.c_str(), growth);
            goal(growth <= 1.3, line);
        }
    }
    for (const auto& [name, sample] : large->cases) {
        if (name.rfind("floor", 0) == 0) {
            continue;
        }
        const std::size_t names = name == "adds, save"       ? large->addedNameBytes
                                  : name == "start and quit" ? 0
                                                             : large->nameBytes;
        const double allowed = (static_cast<double>(names) + 80.0 * 1e6) / (1024 * 1024) + 8;
        char line[160];
        std::snprintf(line, sizeof line, "%s: peak memory %.1f MiB, allowed %.1f MiB", name.c_str(),
                      sample.peakMiB, allowed);
        goal(sample.peakMiB <= allowed, line);
    }
    return missed == 0 ? 0 : 1;
}
