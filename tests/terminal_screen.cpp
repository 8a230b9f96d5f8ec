/*
 * Drives a program in a detached tmux server of its own, so that tests can press keys and read
 * back what a terminal shows. The constructor makes a temporary folder for the socket, the
 * settings and the exit status, and the later calls reach the server through that socket. Keys go
 * in by tmux commands and the pane comes back as trimmed text, which callers compare with text
 * trimmed the same way. Nothing announces a change, so the waits poll until a deadline: wait for a
 * prompt, send keys, then wait for what follows.
 */
#include "terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
const char* const kPane = "vornel";

// Trailing spaces and trailing blank lines go, since a pane's unused cells cannot be told from
// printed spaces: "a  \n\n" gives just "a". On a line of spaces alone the search gives npos, and
// npos + 1 is 0, so the whole line is erased.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + '\n';
    }
    return text;
}

// Runs a command to its end, within a few seconds; its standard output.
std::string run(const std::vector<std::string>& command) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Made before the fork: with other threads about, the child must not allocate.
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copy made by dup2 does not carry the close-on-exec flag, so standard output survives
        // the exec while both original pipe ends close.
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // _exit leaves the stdio buffers copied from the parent unflushed; the caller sees only
        // empty output.
        _exit(127);
    }
    // While the parent holds a write end, read would never report the end of the output.
    close(out[1]);
    std::string output;
    const auto deadline = Clock::now() + Millis{10000};
    char buffer[65536];
    for (;;) {
        // Each poll gets only the time still left, so the ten seconds bound the whole run and not
        // each read. At the deadline the command is killed, or waitpid below could block.
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return output;
}

} // namespace

TerminalScreen::TerminalScreen(const fs::path& dir, int columns,
                               const std::vector<std::string>& environment,
                               const std::vector<std::string>& program) {
    char pattern[] = "/tmp/vornel-tmux-XXXXXX"; // short: a socket's path has a small limit
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    scratch = pattern;
    socket = scratch / "socket";
    // The pane must outlast its program for the last screen to be read, and the long history keeps
    // lines that scrolled out of its 24 rows.
    writeFile(scratch / "tmux.conf", "set -g remain-on-exit on\n"
                                     "set -g status off\n"
                                     "set -g history-limit 100000\n"
                                     "set -g default-terminal screen\n");
    // The user's own readline settings would change what the keys do.
    writeFile(scratch / "inputrc", "");
    // A shell that outlives Ctrl-C and Ctrl-\ waits for the program and keeps its exit status.
    const std::string keepStatus =
        "trap : INT QUIT; \"$@\"; echo $? > '" + (scratch / "status").string() + "'";
    // The sh after keepStatus becomes $0, so "$@" starts at env. The trap catches the signals
    // instead of ignoring them, because an ignored signal stays ignored across exec and the
    // program would inherit that.
    std::vector<std::string> command = {
        "new-session", "-d", "-s", kPane, "-x", std::to_string(columns), "-y", "24", "-c",
        dir.string(), "sh", "-c", keepStatus, "sh", "env",
        "INPUTRC=" + (scratch / "inputrc").string(),
        // A hang-up as the server ends keeps its file in here, never in the user's home.
        "HOME=" + scratch.string()};
    // env applies assignments in order, so a HOME given by the test overrides the one above.
    command.insert(command.end(), environment.begin(), environment.end());
    if (program.empty()) {
        command.emplace_back(VORNEL_BINARY);
    }
    command.insert(command.end(), program.begin(), program.end());
    // On a loaded machine a server may fail to come up; the run has not begun then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        tmux(command);
        // tmux reports a missing session on standard error, which run does not collect, so empty
        // output means there is no pane.
        if (!tmux({"list-panes", "-t", kPane}).empty()) {
            return;
        }
    }
}

TerminalScreen::~TerminalScreen() {
    // The pane's processes are a group of their own: one that ignores the hang-up still ends.
    const std::string pane =
        tmux({"display-message", "-p", "-t", kPane, "#{pane_dead} #{pane_pid}"});
    // The answer looks like "0 4321": the dead flag, a space, then the pid at offset 2, with min
    // keeping the pointer inside a shorter answer. A leader of 1 or less is refused, since
    // kill(-1) would signal every process it may.
    if (const int leader = std::atoi(pane.c_str() + std::min<std::size_t>(2, pane.size()));
        pane.rfind("0 ", 0) == 0 && leader > 1) {
        kill(-leader, SIGKILL);
    }
    tmux({"kill-server"});
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

bool TerminalScreen::available() {
    return have("tmux");
}

std::string TerminalScreen::tmux(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"tmux",          "-u", "-S",
                                        socket.string(), "-f", (scratch / "tmux.conf").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
}

// With -l a text such as "Enter" is sent as letters and not as the key, and -- lets a text begin
// with a dash, as "-5" does.
void TerminalScreen::type(const std::string& text) {
    tmux({"send-keys", "-t", kPane, "-l", "--", text});
}

void TerminalScreen::press(const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"send-keys", "-t", kPane};
    command.insert(command.end(), keys.begin(), keys.end());
    tmux(command);
}

// The text travels in a file, so its length is not bound by the limit on a command's arguments.
// tmux turns each line feed into a carriage return, which acts as Enter.
void TerminalScreen::paste(const std::string& text) {
    const fs::path file = scratch / "paste";
    writeFile(file, text);
    tmux({"load-buffer", "-b", "paste", file.string()});
    tmux({"paste-buffer", "-d", "-b", "paste", "-t", kPane});
}

void TerminalScreen::resize(int columns, int rows) {
    tmux({"resize-window", "-t", kPane, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

// Reads from the start of the history to the bottom of the window. -J joins wrapped rows, so a
// line compares the same at any window width.
std::vector<std::string> TerminalScreen::lines() const {
    std::vector<std::string> shown =
        splitLines(tmux({"capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", kPane}));
    if (!shown.empty() && shown.back().rfind("Pane is dead", 0) == 0) { // tmux's, on exit
        shown.pop_back();
        // Blank rows above tmux's message were not trailing until it was removed, so the lines are
        // trimmed again.
        shown = splitLines(joined(shown));
    }
    return shown;
}

std::vector<std::string> TerminalScreen::visibleLines() const {
    return splitLines(tmux({"capture-pane", "-p", "-J", "-t", kPane}));
}

std::string TerminalScreen::text() const {
    return joined(lines());
}

// Only the end of the screen is compared, in trimmed form: a tail "Name: " is looked for as
// "Name:\n". The screen is looked at once before a lost test or the deadline ends the wait.
bool TerminalScreen::waitForEnd(const std::string& tail, Millis timeout) const {
    const std::string wanted = asOnScreen(tail);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string shown = text();
        if (shown.size() >= wanted.size() &&
            shown.compare(shown.size() - wanted.size(), wanted.size(), wanted) == 0) {
            return true;
        }
        if (testIsLost()) {
            return false;
        }
        if (Clock::now() >= deadline) {
            waitedInVain();
            return false;
        }
        std::this_thread::sleep_for(Millis{20});
    }
}

std::string TerminalScreen::paneTerminal() const {
    std::string tty = tmux({"display-message", "-p", "-t", kPane, "#{pane_tty}"});
    tty.erase(tty.find_last_not_of('\n') + 1);
    return tty;
}

std::string TerminalScreen::shownTail() const {
    constexpr std::size_t kRows = 30;
    const std::vector<std::string> all = lines();
    const std::size_t from = all.size() > kRows ? all.size() - kRows : 0;
    std::string tail = from > 0 ? "(" + std::to_string(from) + " lines above)\n" : "";
    for (std::size_t i = from; i < all.size(); ++i) {
        tail += all[i] + "\n";
    }
    return tail;
}

// An empty input queue is not enough, as the program may have read the keys and still be working
// on them; it must also be waiting for input again. An unread count of -1 means unknown and never
// passes for empty.
bool TerminalScreen::waitForKeysTaken(Millis timeout) const {
    const auto deadline = Clock::now() + (testIsLost() ? Millis{0} : timeout);
    const std::string tty = paneTerminal();
    for (;;) {
        const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int unread = -1;
        if (fd >= 0) {
            if (ioctl(fd, TIOCINQ, &unread) != 0) {
                unread = -1;
            }
            close(fd);
        }
        const int pid = programPid();
        if (unread == 0 && pid > 0 && waitsForInput(pid, 0)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            waitedInVain();
            return false;
        }
        std::this_thread::sleep_for(Millis{5});
    }
}

// A line editor takes keys one by one, so canonical mode being off is the sign that it is reading.
// A terminal that cannot be opened counts as not read by it.
bool TerminalScreen::editorReads() const {
    const std::string tty = paneTerminal();
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    const bool raw = fd >= 0 && tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return raw;
}

// The text alone does not show who will handle the next key, so the terminal's mode is awaited as
// well. Both waits share one deadline.
bool TerminalScreen::waitForEditor(const std::string& tail, Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    if (!waitForEnd(tail, timeout)) {
        return false;
    }
    while (!editorReads()) {
        if (Clock::now() >= deadline) {
            waitedInVain();
            return false;
        }
        std::this_thread::sleep_for(Millis{10});
    }
    return true;
}

bool TerminalScreen::waitForLineTaken(const std::string& tail, Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    if (!waitForEnd(tail, timeout)) {
        return false;
    }
    while (editorReads()) {
        if (Clock::now() >= deadline) {
            waitedInVain();
            return false;
        }
        std::this_thread::sleep_for(Millis{10});
    }
    return true;
}

// The pane's shell writes the status once the program ends, and the closing line feed shows that
// the number is complete. A program ended by a signal gives 128 plus its number, so SIGQUIT, 3,
// gives 131. A wait that fails gives -1.
int TerminalScreen::waitForExit(Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string status = readFile(scratch / "status");
        if (!status.empty() && status.back() == '\n') {
            return std::stoi(status);
        }
        if (testIsLost()) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            waitedInVain();
            return -1;
        }
        std::this_thread::sleep_for(Millis{20});
    }
}

// env replaces itself by exec and keeps its pid. With shell 100 and program 200, the second look
// finds no children and 200 is returned; if 200 is strace running 300, the answer is 300. No child
// of the shell at all gives -1.
int TerminalScreen::programPid() const {
    std::string shell = tmux({"display-message", "-p", "-t", kPane, "#{pane_pid}"});
    shell.erase(shell.find_last_not_of('\n') + 1);
    // The pane's shell runs the program as its only child, or a command of the test's own
    // that runs it as its only child in turn.
    int pid = shell.empty() ? -1 : std::stoi(shell);
    for (int depth = 0; depth < 2; ++depth) {
        const std::string id = std::to_string(pid);
        const std::string children = readFile("/proc/" + id + "/task/" + id + "/children");
        if (children.empty()) {
            return depth == 0 ? -1 : pid;
        }
        pid = std::stoi(children);
    }
    return pid;
}

// Ending the server closes the pane's terminal, which reaches the program as a hang-up. The
// destructor then gets an empty answer and skips its kill.
void TerminalScreen::hangUp() {
    tmux({"kill-server"});
}

std::string asOnScreen(const std::string& text) {
    return joined(splitLines(text));
}

// Weaves typed lines into output that has no echo. With out "? ok\n? " and the lines a and b, each
// typed after "? ", the result is "? a\nok\n? b\n". The search resumes after the previous match,
// so repeated prompts pair up in order.
std::string echoedTranscript(const std::string& out, const std::vector<TypedLine>& typed) {
    std::string shown;
    std::size_t at = 0;
    for (const TypedLine& step : typed) {
        const std::size_t found = out.find(step.after, at);
        if (found == std::string::npos) {
            // A prompt that never came is named in the result, so the comparison fails and shows
            // which one.
            return shown + "(no " + step.after + ")";
        }
        const std::size_t end = found + step.after.size();
        shown.append(out, at, end - at).append(step.line).append("\n");
        at = end;
    }
    return shown + out.substr(at);
}
