#include "console.h"

#include "disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace {

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

class ConsoleInput : public std::streambuf {
  public:
    void restart() {
        ended = false;
        setg(buffer, buffer, buffer);
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        while (!ended) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                setg(buffer, buffer, buffer + n);
                return traits_type::to_int_type(*gptr());
            }
            // A terminal reports its end once; an error would report itself for ever.
            ended = n == 0 || !(errno == EINTR || (errno == EAGAIN && makeBlocking(STDIN_FILENO)));
        }
        return traits_type::eof();
    }

  private:
    char buffer[1 << 16];
    bool ended = false;
};

ConsoleInput consoleInput;

// Holds what is written until a flush, or until it is full, then writes it to descriptor 1.
// A line longer than the buffer is written straight from where it stands.
class ScreenOutput : public std::streambuf {
  public:
    ScreenOutput() {
        setp(buffer, buffer + sizeof buffer);
    }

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
                writeAll(STDOUT_FILENO, std::string_view(s, static_cast<std::size_t>(n)));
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
    // Like every other write to standard output, its outcome is not examined.
    void flushBuffer() {
        writeAll(STDOUT_FILENO,
                 std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
        setp(buffer, buffer + sizeof buffer);
    }

    char buffer[1 << 16];
};

// Never destroyed: the streams flush at exit, after the destructors of this unit have run.
ScreenOutput& screenOutput() {
    static auto* const screen = new ScreenOutput;
    return *screen;
}

// On a terminal a name's control bytes would move the cursor, clear the screen or worse.
const bool kShowControls = isatty(STDOUT_FILENO) == 1;

void appendControl(std::string& out, unsigned char c) {
    out += '^';
    out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
}

} // namespace

void useConsole() {
    std::ios::sync_with_stdio(false); // nothing writes through C's stdio
    consoleInput.restart();
    std::cin.rdbuf(&consoleInput);
    std::cin.clear();
    std::cout.rdbuf(&screenOutput());
}

void writeLine(std::string_view line) {
    std::streambuf* const out = std::cout.rdbuf();
    out->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    out->pubsync();
}

void skipUnreadable() {
    std::cin.clear();
    std::cin.get();
}

void appendShown(std::string& out, std::string_view text) {
    if (!kShowControls) {
        out.append(text);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            appendControl(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) { // U+0080 to U+009F
            char code[16];
            std::snprintf(code, sizeof code, "<U+%04X>", next);
            out += code;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string shown(std::string_view text) {
    std::string out;
    appendShown(out, text);
    return out;
}
