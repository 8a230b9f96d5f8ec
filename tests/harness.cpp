#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long send waits for the program to take more of its input.
constexpr Millis kInputTaken{10000};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The children started and not yet reaped, each the leader of a process group of its own. A
// leader not yet reaped keeps its number, so a signal to its group reaches no one else's.
std::mutex childrenLock;
std::vector<pid_t> children;

void forget(pid_t pid) {
    const std::lock_guard<std::mutex> hold(childrenLock);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// Kills `pid` and whatever of its process group is left, then reaps it; its wait status.
int endGroup(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
        errno == ECHILD) {
        forget(pid); // reaped elsewhere: its number may be another's now
        return 0;
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL); // in case it never had a group of its own
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget(pid);
    return status;
}

// Whether the child `pid` has ended, left unreaped so that its group keeps its number.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    int done = 0;
    while ((done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    return done < 0 || info.si_pid != 0;
}

// In a child, first of all: a process group of its own (a terminal's child has a session of
// its own already), so that its children end with it, and death at once should the test's
// process die without ending it.
void ownGroup() {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// In the parent, after the fork: the child is listed to be ended with the test.
void adopt(pid_t pid) {
    const std::lock_guard<std::mutex> hold(childrenLock);
    children.push_back(pid);
}

// Whether a wait of the running test ended at its deadline.
std::atomic<bool> waitedInVainThisTest{false};

// Ends every child that a test left running when the test ends, passed or failed: a failed
// assertion returns from the middle of a test, past the call that would have reaped it.
class ChildrenEndWithTheTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        waitedInVainThisTest = false;
    }
    void OnTestEnd(const testing::TestInfo& /*test*/) override {
        const std::size_t left = endChildrenLeftRunning();
        if (left > 0) {
            std::fprintf(stderr, "%zu process(es) left running were killed\n", left);
        }
    }
};

[[maybe_unused]] const bool kChildrenGuarded = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ChildrenEndWithTheTest);
    return true;
}();

// Another user may not reach the build folder, so it runs a copy in a folder open to all.
std::string binaryFor(const RunOptions& options) {
    if (options.user < 0) {
        return VORNEL_BINARY;
    }
    static const ScratchDir shared;
    const std::filesystem::path copy = shared.path / "vornel";
    if (!std::filesystem::exists(copy)) {
        std::filesystem::copy_file(VORNEL_BINARY, copy);
        std::filesystem::permissions(shared.path, std::filesystem::perms(0755));
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy.string();
}

// The command line and environment of a run, put together before the fork: the child of a
// process with other threads may take no lock, so it must not allocate.
struct Launch {
    std::vector<std::string> words;
    std::vector<std::string> settings;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string dir;
};

Launch launchFor(const RunOptions& options) {
    Launch launch;
    launch.dir = options.dir.string();
    launch.words = options.wrapper;
    launch.words.push_back(binaryFor(options));
    for (char** entry = environ; *entry != nullptr; ++entry) {
        launch.settings.emplace_back(*entry);
    }
    if (!options.traceLog.empty()) {
        // The leak checker cannot run under a tracer.
        const char* const asan = std::getenv("ASAN_OPTIONS");
        launch.settings.erase(std::remove_if(launch.settings.begin(), launch.settings.end(),
                                             [](const std::string& setting) {
                                                 return setting.rfind("ASAN_OPTIONS=", 0) == 0;
                                             }),
                              launch.settings.end());
        launch.settings.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                  ":detect_leaks=0");
    }
    for (std::string& word : launch.words) {
        launch.argv.push_back(word.data());
    }
    launch.argv.push_back(nullptr);
    for (std::string& setting : launch.settings) {
        launch.envp.push_back(setting.data());
    }
    launch.envp.push_back(nullptr);
    return launch;
}

void limit(int resource, long long value) {
    if (value >= 0) {
        const rlimit bound{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        setrlimit(resource, &bound);
    }
}

// In the child: sets up what `options` ask for and runs the binary; only calls that are safe
// after a fork.
[[noreturn]] void execBinary(const RunOptions& options, const Launch& launch) {
    ownGroup();
    limit(RLIMIT_FSIZE, options.fileSizeLimit);
    limit(RLIMIT_NOFILE, options.openFiles);
    limit(RLIMIT_AS, options.addressSpace);
    if (options.umask >= 0) {
        umask(static_cast<mode_t>(options.umask));
    }
    if (options.user >= 0) {
        const auto id = static_cast<uid_t>(options.user);
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            _exit(125);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a change of user clears it
    }
    if (chdir(launch.dir.c_str()) != 0) {
        _exit(126);
    }
    execvpe(launch.argv[0], launch.argv.data(), launch.envp.data());
    _exit(127);
}

// Makes `target` what `given` asks for: closed for kClosedFd, a copy of a descriptor at 0 or
// more, left as it is for -1.
void placeDescriptor(int given, int target) {
    if (given == kClosedFd) {
        close(target);
    } else if (given >= 0) {
        dup2(given, target);
    }
}

// Starts the binary with `stdinFd` as its standard input (closed when negative); returns the
// read end of its stdout, or -1 when the options give it one.
pid_t spawn(int stdinFd, const RunOptions& options, int& stdoutFd) {
    int out[2] = {-1, -1};
    if (options.stdoutFd == -1 && pipe2(out, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const Launch launch = launchFor(options);
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        if (stdinFd < 0) {
            close(STDIN_FILENO);
        } else {
            dup2(stdinFd, STDIN_FILENO);
        }
        placeDescriptor(options.stdoutFd == -1 ? out[1] : options.stdoutFd, STDOUT_FILENO);
        placeDescriptor(options.stderrFd, STDERR_FILENO);
        execBinary(options, launch);
    }
    setpgid(pid, pid); // from this side too, so that the group exists whichever runs first
    adopt(pid);
    if (out[1] >= 0) {
        close(out[1]);
    }
    stdoutFd = out[0];
    return pid;
}

// Reads whatever is available into `seen`; false at end of output or when the deadline passed.
bool readSome(int fd, std::string& seen, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) {
        return true;
    }
    if (ready <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Waits for `pid` to end, killing it at the deadline; what it left of its group goes with it.
int waitExit(pid_t pid, Clock::time_point deadline, bool& timedOut) {
    while (!hasEnded(pid)) {
        if (Clock::now() >= deadline) {
            timedOut = true;
            endGroup(pid);
            return -1;
        }
        std::this_thread::sleep_for(Millis{2});
    }
    const int status = endGroup(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Attaches strace as `options` ask to `pid` once it waits for its standard input, and returns
// once strace has seen that wait begin again, so that it sees every call after it.
pid_t attachStrace(pid_t pid, const RunOptions& options) {
    const auto deadline = Clock::now() + options.timeout;
    while (!waitsForInput(pid, 0)) {
        if (Clock::now() >= deadline) {
            endGroup(pid);
            throw std::runtime_error("the program never waited for its input");
        }
        std::this_thread::sleep_for(Millis{1});
    }
    std::vector<std::string> words = {"strace", "-qq", "-o", options.traceLog};
    words.insert(words.end(), options.traceOptions.begin(), options.traceOptions.end());
    words.insert(words.end(), {"-p", std::to_string(pid)});
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::filesystem::remove(options.traceLog); // a log of an earlier run must not answer
    const pid_t tracer = fork();
    if (tracer < 0) {
        fail("fork");
    }
    if (tracer == 0) {
        ownGroup();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(tracer, tracer);
    adopt(tracer);
    while (readFile(options.traceLog).find("ppoll([{fd=0, ") == std::string::npos) {
        if (Clock::now() >= deadline || hasEnded(tracer)) {
            endGroup(pid);
            endGroup(tracer);
            throw std::runtime_error("strace did not attach to the program");
        }
        std::this_thread::sleep_for(Millis{1});
    }
    return tracer;
}

RunResult collect(pid_t pid, int fromProgram, std::string seen, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    RunResult result;
    result.out = std::move(seen);
    if (fromProgram >= 0) {
        while (readSome(fromProgram, result.out, deadline)) {
        }
        close(fromProgram);
    }
    result.timedOut = Clock::now() >= deadline;
    result.exitCode = waitExit(pid, deadline, result.timedOut);
    return result;
}

} // namespace

void waitedInVain() {
    waitedInVainThisTest = true;
}

bool testIsLost() {
    return waitedInVainThisTest && testing::Test::HasFailure();
}

std::size_t endChildrenLeftRunning() {
    std::vector<pid_t> left;
    {
        const std::lock_guard<std::mutex> hold(childrenLock);
        left = children;
    }
    for (const pid_t pid : left) {
        endGroup(pid);
    }
    return left.size();
}

namespace {

// The system call `pid` is in, as /proc shows it, with its first three arguments.
struct CallNow {
    bool known = false; // false while the process runs, or where it is gone
    long number = -1;
    unsigned long arguments[3]{};
};

CallNow callNow(pid_t pid) {
    std::istringstream line(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    CallNow call;
    line >> call.number >> std::hex >> call.arguments[0] >> call.arguments[1] >> call.arguments[2];
    call.known = static_cast<bool>(line);
    return call;
}

// Whether `pid` sleeps, as a wait does: not running, stopped or gone.
bool asleep(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && stat.compare(name, 3, ") S") == 0;
}

// Polls `reached` until it holds or `timeout` passes; a lost test gives up at once.
bool waitUntil(const std::function<bool()>& reached, Millis timeout) {
    const auto deadline = Clock::now() + (testIsLost() ? Millis{0} : timeout);
    while (!reached()) {
        if (Clock::now() >= deadline) {
            waitedInVain();
            return false;
        }
        std::this_thread::sleep_for(Millis{2});
    }
    return true;
}

} // namespace

bool waitsForInput(pid_t pid, int fd) {
    const CallNow call = callNow(pid);
    const unsigned long fds = call.arguments[0];
    if (!call.known || call.number != SYS_ppoll || call.arguments[1] != 1 ||
        call.arguments[2] != 0) {
        return false;
    }
    int polled = fd; // where its memory cannot be read, the one wait it has is taken for it
    const std::string proc = "/proc/" + std::to_string(pid);
    const int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory >= 0) {
        if (pread(memory, &polled, sizeof polled, static_cast<off_t>(fds)) != sizeof polled) {
            polled = fd;
        }
        close(memory);
    }
    return polled == fd;
}

bool waitsOnAFile(pid_t pid) {
    if (!asleep(pid)) {
        return false;
    }
    const CallNow call = callNow(pid);
    if (!call.known) {
        return false;
    }
    const long number = call.number;
    const unsigned long first = call.arguments[0];
    const unsigned long third = call.arguments[2];
    switch (number) {
    case SYS_openat:
    case SYS_open:
        return true; // only a FIFO's open sleeps
    case SYS_read:
    case SYS_write:
        return first > 2;
    case SYS_ppoll:
    case SYS_poll: {
        const bool timed = number == SYS_ppoll ? third != 0 : static_cast<int>(third) >= 0;
        return timed || !waitsForInput(pid, 0);
    }
    default:
        return false;
    }
}

bool waitUntilWaitsOnAFile(pid_t pid, Millis timeout) {
    return waitUntil([pid] { return waitsOnAFile(pid); }, timeout);
}

bool waitUntilOutputHeld(pid_t pid, Millis timeout) {
    return waitUntil(
        [pid] {
            if (!asleep(pid)) {
                return false;
            }
            const CallNow call = callNow(pid);
            return call.known && call.number == SYS_write && call.arguments[0] == STDOUT_FILENO;
        },
        timeout);
}

bool hasOpen(pid_t pid, const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, error);
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd->path(), unreadable) == wanted) {
            return true;
        }
    }
    return false;
}

RunResult runVornel(const std::string& input, const RunOptions& options) {
    if (!options.traceLog.empty()) {
        Session session = startSession(options);
        send(session, input);
        return finish(session, options.timeout);
    }
    std::FILE* script = std::tmpfile();
    if (script == nullptr) {
        fail("tmpfile");
    }
    std::fwrite(input.data(), 1, input.size(), script);
    std::fflush(script);
    std::rewind(script);
    int fromProgram = -1;
    const pid_t pid = spawn(fileno(script), options, fromProgram);
    std::fclose(script);
    return collect(pid, fromProgram, {}, options.timeout);
}

RunResult runVornelOn(int stdinFd, const RunOptions& options) {
    int fromProgram = -1;
    const pid_t pid = spawn(stdinFd, options, fromProgram);
    return collect(pid, fromProgram, {}, options.timeout);
}

Session startSession(const RunOptions& options) {
    signal(SIGPIPE, SIG_IGN); // a program that exits early must fail a test, not kill it
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    Session session;
    session.pid = spawn(in[0], options, session.fromProgram);
    close(in[0]);
    session.toProgram = in[1];
    fcntl(in[1], F_SETFL, O_NONBLOCK); // so that send waits in poll, where it has a deadline
    if (!options.traceLog.empty()) {
        session.tracer = attachStrace(session.pid, options);
    }
    return session;
}

Session startTerminalSession(const RunOptions& options) {
    // Canonical input, so that VEOF ends a read; no echo and no output processing, so that
    // what the test reads is exactly what the program wrote.
    termios settings{};
    settings.c_lflag = ICANON | ISIG;
    settings.c_cflag = CS8 | CREAD;
    settings.c_cc[VEOF] = kEndOfInput[0];
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VINTR] = 3;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    const Launch launch = launchFor(options);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &settings, nullptr);
    if (pid < 0) {
        fail("forkpty");
    }
    if (pid == 0) {
        execBinary(options, launch);
    }
    adopt(pid);
    Session session;
    session.pid = pid;
    session.fromProgram = terminal;
    session.toProgram = fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    if (!options.traceLog.empty()) {
        session.tracer = attachStrace(session.pid, options);
    }
    return session;
}

bool readUntil(Session& session, const std::string& text, Millis timeout) {
    const auto deadline = Clock::now() + (testIsLost() ? Millis{0} : timeout);
    auto endsWithText = [&] {
        return session.seen.size() >= text.size() &&
               session.seen.compare(session.seen.size() - text.size(), text.size(), text) == 0;
    };
    while (!endsWithText()) {
        if (!readSome(session.fromProgram, session.seen, deadline)) {
            if (Clock::now() >= deadline) {
                waitedInVain();
            }
            return false;
        }
    }
    return true;
}

void send(Session& session, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd p{session.toProgram, POLLOUT, 0};
        const int ready = poll(&p, 1, testIsLost() ? 0 : static_cast<int>(kInputTaken.count()));
        if (ready == 0) {
            waitedInVain();
            throw std::runtime_error("the program took no input for " +
                                     std::to_string(kInputTaken.count()) + " ms");
        }
        const ssize_t n =
            ready < 0 ? -1 : write(session.toProgram, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("write to the program");
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

RunResult finish(Session& session, Millis timeout) {
    if (testIsLost()) {
        timeout = std::min(timeout, Millis{1000}); // the end of input may not reach it now
    }
    close(session.toProgram);
    RunResult result = collect(session.pid, session.fromProgram, std::move(session.seen), timeout);
    if (session.tracer > 0) {
        bool tracerTimedOut = false; // it ends with the program
        waitExit(session.tracer, Clock::now() + timeout, tracerTimedOut);
    }
    return result;
}

RunResult runWithLongName(const RunOptions& options, const std::string& before,
                          std::size_t nameBytes, const std::string& after) {
    Session s = startSession(options);
    send(s, before);
    const std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent < nameBytes; sent += chunk.size()) {
        send(s, chunk.substr(0, std::min(chunk.size(), nameBytes - sent)));
    }
    send(s, after);
    return finish(s, options.timeout);
}

ScratchDir::ScratchDir(const std::filesystem::path& base) {
    std::string pattern = (base / "vornel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a scratch folder in " + base.string() +
             " (TMPDIR names the folder for them)");
    }
    path = pattern;
}

ScratchDir::~ScratchDir() {
    namespace fs = std::filesystem;
    // A test may leave folders that its user cannot write; links are never followed here.
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code walk;
    for (fs::recursive_directory_iterator entry(path, walk), end; !walk && entry != end;
         entry.increment(walk)) {
        if (!entry->is_symlink(ignored) && entry->is_directory(ignored)) {
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, ignored);
}

bool have(const std::string& tool) {
    const char* const path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((std::filesystem::path(folder) / tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string notInstalled(const std::vector<std::string>& tools) {
    std::vector<std::string> missing;
    std::copy_if(tools.begin(), tools.end(), std::back_inserter(missing),
                 [](const std::string& tool) { return !have(tool); });
    std::string named;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        named += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return missing.empty() ? "" : named + (missing.size() > 1 ? " are" : " is") + " not installed";
}

long long startupAddressSpace() {
    Session s = startSession();
    long long kilobytes = -1;
    if (readUntil(s, kMenu)) {
        std::ifstream status("/proc/" + std::to_string(s.pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0) {
                kilobytes = std::stoll(line.substr(7));
            }
        }
    }
    finish(s);
    return kilobytes * 1024;
}

std::string memoryDevice(const std::filesystem::path& dir, const char* name, unsigned minor) {
    if (geteuid() != 0) {
        return ""; // only root may make a node of its own
    }
    const std::filesystem::path node = dir / name;
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0) {
        const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return node.string();
        }
        std::filesystem::remove(node); // a file system that allows no devices
    }
    return "";
}

std::string zeroDevice(const std::filesystem::path& dir) {
    return memoryDevice(dir, "zero", 5);
}

std::string nullDevice(const std::filesystem::path& dir) {
    return memoryDevice(dir, "null", 3);
}

std::filesystem::path inMemory() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : std::filesystem::temp_directory_path();
}

std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void changeMode(const std::filesystem::path& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) {
        fail("chmod " + path.string());
    }
}

void changeOwner(const std::filesystem::path& path, uid_t user, gid_t group) {
    if (chown(path.c_str(), user, group) != 0) {
        fail("chown " + path.string());
    }
}

void changeLinkOwner(const std::filesystem::path& path, uid_t user, gid_t group) {
    if (lchown(path.c_str(), user, group) != 0) {
        fail("lchown " + path.string());
    }
}

std::string numberedTasks(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) {
        bytes += "завдання " + std::to_string(n) + "|" + kNotDoneWord + "\n";
    }
    return bytes;
}

std::string numberedListing(int count) {
    std::string lines = kListHeading;
    for (int n = 1; n <= count; ++n) {
        lines += std::to_string(n) + ".завдання " + std::to_string(n) + "[" + kNotDoneWord + "]\n";
    }
    return lines;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
