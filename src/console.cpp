#include "console.h"

#include "descriptor.h"
#include "end_request.h"
#include "line_editor.h"
#include "signal_policy.h"
#include "signal_wait.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <streambuf>
#include <string>

namespace {

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Holds what is written until a flush, or until it is full, then writes it to descriptor 1.
// A line longer than the buffer is written straight from where it stands. The stream never
// hears of a failed write, so the dialogue goes on the same whether or not the output is read.
class ScreenOutput : public std::streambuf {
  public:
    ScreenOutput() {
        setp(buffer, buffer + sizeof buffer);
    }

    // 0 while standard output takes what is written; else the errno of the write that failed,
    // after which nothing more is written to it.
    int failure = 0;
    // Between terminals only, where the line editor may read: what was written after the last
    // line feed, the prompt that the editor has to redraw.
    bool tracksLine = false;
    std::string unfinishedLine;

  protected:
    int_type overflow(int_type c) override {
        flushBuffer();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n >= epptr() - pptr()) {
            flushBuffer();
            if (n >= epptr() - pptr()) {
                send(std::string_view(s, static_cast<std::size_t>(n)));
                return n;
            }
        }
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }

    int sync() override {
        flushBuffer();
        return 0;
    }

  private:
    void send(std::string_view bytes) {
        if (tracksLine) {
            track(bytes);
        }
        if (failure == 0) {
            failure = writeAll(STDOUT_FILENO, bytes);
        }
    }

    void track(std::string_view bytes) {
        const std::size_t newline = bytes.rfind('\n');
        try {
            if (newline == std::string_view::npos) {
                unfinishedLine.append(bytes);
            } else {
                unfinishedLine.assign(bytes.substr(newline + 1));
            }
        } catch (const std::bad_alloc&) {
            unfinishedLine.clear(); // the editor then draws its line without the prompt
        }
    }

    void flushBuffer() {
        send(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
        setp(buffer, buffer + sizeof buffer);
    }

    char buffer[1 << 16];
};

// Never destroyed: the streams flush at exit, after the destructors of this unit have run.
ScreenOutput& screenOutput() {
    static auto* const screen = new ScreenOutput;
    return *screen;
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
    ssize_t n = -1;
    int error = EINTR;
    {
        const CtrlCScope interrupts; // the terminal drops the line typed
        const Waited waited = waitUnlessStopped(
            STDIN_FILENO, POLLIN, -1, [] { return endRequested() != 0 || ctrlCPressed(); });
        if (waited == Waited::Ready) {
            n = read(STDIN_FILENO, into, size);
            error = errno;
        }
    }
    errno = error;
    return n;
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
            if (n < 0 && errno == EINTR && ctrlCPressed()) {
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
        ScreenOutput& screen = screenOutput();
        screen.pubsync();
        while (end == AnswerEnd::None) {
            const ReadResult read = readEditedLine(kind, screen.unfinishedLine, above, edited);
            if (read.end == LineRead::Line) {
                edited += '\n';
                screen.unfinishedLine.clear(); // the terminal's cursor went to a new line
                setg(edited.data(), edited.data(), edited.data() + edited.size());
                return traits_type::to_int_type(*gptr());
            }
            if (read.end == LineRead::EndSignal) {
                if (!handOnEndRequest(read.signal)) {
                    endRunBy(read.signal);
                }
                end = AnswerEnd::EndSignal;
                writeText("\n");
                flushLine();
            } else if (read.end == LineRead::Ended) {
                end = endOfInput();
            } else if (read.end == LineRead::CtrlC) {
                writeText("^C\n");
                if (kind != InputKind::Choice) {
                    end = AnswerEnd::CtrlC;
                } else {
                    writeText(screen.unfinishedLine);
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

// On a terminal a name's control bytes would move the cursor, clear the screen or worse.
const bool kShowControls = isatty(STDOUT_FILENO) == 1;

// Bytes C2 80 to C2 9F are the C1 controls where text is UTF-8, as it is taken to be in the C
// locale; in a character set of its own (CP1251, GBK, ...) they are letters.
bool c1ControlsAreTwoBytes() {
    const char* const locale = std::setlocale(LC_CTYPE, nullptr);
    return locale == nullptr || std::strcmp(locale, "C") == 0 ||
           std::strcmp(locale, "POSIX") == 0 || std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Hands `text` to `emit` in pieces, as it may be written to standard output: runs of bytes
// unchanged, and on a terminal each control character in its visible form. Nothing is
// allocated, so a name that only just fitted in memory can still be shown.
template <typename Emit> void forEachShownPiece(std::string_view text, Emit emit) {
    if (!kShowControls) {
        emit(text);
        return;
    }
    std::size_t plain = 0; // where the run of bytes shown as they are began
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char code[16];
        std::size_t length = 0;
        std::size_t bytes = 1;
        if (c < 0x20 || c == 0x7F) {
            code[0] = '^';
            code[1] = static_cast<char>(c == 0x7F ? '?' : c + 0x40);
            length = 2;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F && c1ControlsAreTwoBytes()) {
            length = static_cast<std::size_t>(std::snprintf(code, sizeof code, "<U+%04X>", next));
            bytes = 2;
        } else {
            continue;
        }
        emit(text.substr(plain, i - plain));
        emit(std::string_view(code, length));
        i += bytes - 1;
        plain = i + 1;
    }
    emit(text.substr(plain));
}

// True when `fd` was closed, and is now open on /dev/null.
bool openIfClosed(int fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
        return false;
    }
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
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
    screenOutput().failure = outputClosed ? EBADF : 0;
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
    screenOutput().tracksLine = kAtTerminal;
    std::cout.rdbuf(&screenOutput());
}

void readingAnswer(InputKind kind, std::string_view above) {
    consoleInput.beginAnswer(kind, above);
}

AnswerEnd answerEnd() {
    return consoleInput.answerEnd();
}

bool answerWithdrawn() {
    const AnswerEnd end = consoleInput.answerEnd();
    return end == AnswerEnd::EndSignal ||
           (kAtTerminal && (end == AnswerEnd::CtrlC || end == AnswerEnd::Ended));
}

bool atTerminal() {
    return kAtTerminal;
}

bool editingLines() {
    return consoleInput.editing();
}

void writeText(std::string_view text) {
    std::cout.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

void flushLine() {
    std::cout.rdbuf()->pubsync();
}

void noteFileFailed() {
    fileFailed = true;
}

int finishConsole() {
    std::cout.flush();
    const int failure = screenOutput().failure;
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

std::string_view reasonFor(int error) {
    switch (error) {
    case ENOSPC:
        return "немає місця на диску";
    case EDQUOT:
        return "перевищено дискову квоту";
    case EFBIG:
        return "файл завеликий";
    case EACCES:
    case EPERM:
        return "немає дозволу";
    case EROFS:
        return "файлова система лише для читання";
    case EIO:
        return "помилка введення-виведення";
    case EPIPE:
        return "канал закрито з іншого боку";
    case EBUSY:
        return "файл зайнятий";
    case ENOMEM:
        return "недостатньо пам'яті";
    case EINTR:
        return "перервано"; // what a load or a save that Ctrl-C stopped reports
    case ENOENT:
        return "немає такого файлу або каталогу";
    case ENOTDIR:
        return "частина шляху не є каталогом";
    case EISDIR:
        return "це каталог";
    case ELOOP:
        return "забагато символьних посилань";
    case ENAMETOOLONG:
        return "задовга назва";
    case EEXIST:
        return "файл з'явився під час збереження";
    case ESTALE:
        return "файл зник або замінений під час збереження";
    case ENXIO:
        return "немає пристрою або читача";
    case EXDEV:
        return "інша файлова система";
    case ETXTBSY:
        return "це стандартний ввід програми";
    default:
        return "системна помилка";
    }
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

void writeShown(std::string_view text) {
    forEachShownPiece(text, writeText);
}
