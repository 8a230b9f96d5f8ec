#include "console.h"

#include "descriptor.h"
#include "end_request.h"
#include "line_editor.h"
#include "reasons.h"
#include "screen_output.h"
#include "signal_policy.h"
#include "signal_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>

namespace {

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Between terminals a person answers, and may take an answer back.
const bool kAtTerminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;

// A terminal whose other side closed, or that hung up, reads as ended for ever.
bool terminalGone() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR)) != 0;
}

// What an end of input is: a request to end that came with it, and at a terminal that went
// away a hang-up, whose signal may still be on its way.
AnswerEnd endOfInput() {
    if (endRequested() != 0) {
        return AnswerEnd::EndSignal;
    }
    if (kAtTerminal && terminalGone()) {
        requestHangUp();
        return AnswerEnd::EndSignal;
    }
    return AnswerEnd::Ended;
}

// At a terminal the editor does not drive, Ctrl-C is taken as the editor takes it, so that
// a slip does not end the run with the unsaved tasks; one ignored from the start stays so.
void catchCtrlCAtTerminal() {
    struct sigaction before {};
    if (kAtTerminal && sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
        catchCtrlCBetweenLines();
    }
}

// Reads standard input once it has some: a request to end the run, or Ctrl-C at a terminal,
// that comes at any time before the read gives -1 and EINTR instead.
ssize_t readWhenThere(char* into, std::size_t size) {
    const Waited waited = waitUnlessStopped(STDIN_FILENO, POLLIN, -1,
                                            [] { return endRequested() != 0 || ctrlCPressed(); });
    if (waited != Waited::Ready) {
        errno = EINTR;
        return -1;
    }
    return read(STDIN_FILENO, into, size);
}

class ConsoleInput : public std::streambuf {
  public:
    void restart() {
        end = AnswerEnd::None;
        started = false;
        setg(buffer, buffer, buffer);
    }

    // At a terminal an end of input, or Ctrl-C, ends only the answer it came in; elsewhere
    // an end of input ends the input, and a request to end the run ends it anywhere.
    void beginAnswer(InputKind next, std::string_view shownAbove) {
        kind = next;
        above.assign(shownAbove);
        if (kAtTerminal && end != AnswerEnd::None && end != AnswerEnd::EndSignal) {
            end = AnswerEnd::None;
            std::cin.clear();
        }
    }

    AnswerEnd answerEnd() const {
        return end;
    }

    bool editing() const {
        return editor;
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (!started) {
            editor = startLineEditor();
            started = true;
            if (!editor) {
                catchCtrlCAtTerminal();
            }
        }
        if (editor) {
            return underflowEdited();
        }
        while (end == AnswerEnd::None) {
            // A request that comes from here on interrupts the read.
            if (endRequested() != 0) {
                end = AnswerEnd::EndSignal;
                break;
            }
            const ssize_t n = readWhenThere(buffer, sizeof buffer);
            // The terminal dropped the line typed.
            if (n < 0 && errno == EINTR && takeCtrlC()) {
                if (kind != InputKind::Choice) {
                    end = AnswerEnd::CtrlC;
                }
                continue;
            }
            if (n > 0) {
                setg(buffer, buffer, buffer + n);
                return traits_type::to_int_type(*gptr());
            }
            // A terminal reports its end once; an error would report itself for ever.
            if (n == 0 || !(errno == EINTR || (errno == EAGAIN && makeBlocking(STDIN_FILENO)))) {
                end = endOfInput();
            }
        }
        return traits_type::eof();
    }

  private:
    // The editor gives one line at a time, as a pipe would give it. Ctrl-C at the menu only
    // throws the line away: the choice is read again. A signal that ends the run ends it, the
    // terminal put right, but SIGHUP and SIGTERM, which the program catches: their handler
    // hears of them, and the answer is given up so that the menu loop can act on them.
    int_type underflowEdited() {
        flushLine();
        while (end == AnswerEnd::None) {
            const ReadResult read = readEditedLine(kind, unfinishedLine(), above, edited);
            if (read.end == AnswerEnd::None) {
                edited += '\n';
                lineFinished();
                setg(edited.data(), edited.data(), edited.data() + edited.size());
                return traits_type::to_int_type(*gptr());
            }
            if (read.end == AnswerEnd::EndSignal) {
                if (!handOnEndRequest(read.signal)) {
                    endRunBy(read.signal);
                }
                end = AnswerEnd::EndSignal;
                writeText("\n");
                flushLine();
            } else if (read.end == AnswerEnd::Ended) {
                end = endOfInput();
            } else if (read.end == AnswerEnd::CtrlC) {
                writeText(read.ctrlCShown ? "\n" : "^C\n");
                if (kind != InputKind::Choice) {
                    end = AnswerEnd::CtrlC;
                } else {
                    writeText(unfinishedLine());
                }
                flushLine();
            }
        }
        setg(buffer, buffer, buffer);
        return traits_type::eof();
    }

    char buffer[1 << 16];
    InputKind kind = InputKind::Choice;
    std::string above; // what a cleared screen shows again above the prompt
    AnswerEnd end = AnswerEnd::None;
    bool started = false; // whether the editor was tried yet
    bool editor = false;  // lines come from the line editor, not straight from the descriptor
    std::string edited;
};

ConsoleInput consoleInput;

// True when `fd` was closed, and is now open on the null device.
bool openIfClosed(int fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
        return false;
    }
    const int opened = open(kNullDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
    return true;
}

void ignoreSignal(int number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(number, &ignore, nullptr);
}

bool fileFailed = false; // a save or a load failed during the run

} // namespace

void guardStandardDescriptors() {
    openIfClosed(STDIN_FILENO);
    const bool outputClosed = openIfClosed(STDOUT_FILENO);
    openIfClosed(STDERR_FILENO);
    if (outputClosed) {
        screenFailedAtStart();
    }
    // A reader that left, or a file-size limit, must give a write error, not end the program.
    ignoreSignal(SIGPIPE);
    ignoreSignal(SIGXFSZ);
}

void useConsole() {
    // Only the line editor writes through C's stdio, and it flushes each time it does.
    std::ios::sync_with_stdio(false);
    consoleInput.restart();
    std::cin.rdbuf(&consoleInput);
    std::cin.clear();
    useScreen(kAtTerminal);
    // Ctrl-\ sits beside keys a person uses: at a terminal it must not end the run, core and
    // unsaved tasks and all, as it does not end an interactive shell.
    if (kAtTerminal) {
        ignoreSignal(SIGQUIT);
    }
}

AnswerEnd readAnswer(InputKind kind, std::string_view above, Extraction extract) {
    consoleInput.beginAnswer(kind, above);
    extract();
    return consoleInput.answerEnd();
}

bool takenBack(AnswerEnd end) {
    return end == AnswerEnd::EndSignal ||
           (kAtTerminal && (end == AnswerEnd::CtrlC || end == AnswerEnd::Ended));
}

bool atTerminal() {
    return kAtTerminal;
}

bool editingLines() {
    return consoleInput.editing();
}

void noteFileFailed() {
    fileFailed = true;
}

int finishConsole() {
    std::cout.flush();
    const int failure = screenFailure();
    if (failure == 0) {
        return fileFailed ? 1 : 0;
    }
    // Memory may be short: the line is put together without allocating.
    const std::string_view reason = reasonFor(failure);
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "vornel: помилка запису на стандартний вивід — %.*s\n",
                      static_cast<int>(reason.size()), reason.data());
    writeAll(STDERR_FILENO, std::string_view(line, static_cast<std::size_t>(length)));
    return 1;
}

bool readRanOutOfMemory() {
    if (!std::cin.bad()) {
        return false;
    }
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return true;
}

void sayOutOfMemory() {
    std::cout << "Помилка: недостатньо пам'яті" << std::endl;
}

void skipUnreadable() {
    std::cin.clear();
    std::cin.get();
}
