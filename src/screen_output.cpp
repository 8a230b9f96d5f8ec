#include "screen_output.h"

#include "descriptor.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>

namespace {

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
            failure = writeAll(STDOUT_FILENO, bytes).error;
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

} // namespace

void screenFailedAtStart() {
    screenOutput().failure = EBADF;
}

void useScreen(bool tracksLine) {
    screenOutput().tracksLine = tracksLine;
    std::cout.rdbuf(&screenOutput());
}

void writeText(std::string_view text) {
    std::cout.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

void writeShown(std::string_view text) {
    forEachShownPiece(text, writeText);
}

void flushLine() {
    std::cout.rdbuf()->pubsync();
}

const std::string& unfinishedLine() {
    return screenOutput().unfinishedLine;
}

void lineFinished() {
    screenOutput().unfinishedLine.clear();
}

int screenFailure() {
    return screenOutput().failure;
}
