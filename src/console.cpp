#include "console.h"

#include "line_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
        editing = startLineEditor();
        setg(buffer, buffer, buffer);
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (editing) {
            ended = ended || !readEditedLine(edited);
            setg(edited.data(), edited.data(), edited.data() + (ended ? 0 : edited.size()));
            return ended ? traits_type::eof() : traits_type::to_int_type(*gptr());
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
    bool editing = false; // lines come from the line editor, not straight from the descriptor
    std::string edited;
};

ConsoleInput consoleInput;

// On a terminal a name's control bytes would move the cursor, clear the screen or worse.
const bool kShowControls = isatty(STDOUT_FILENO) == 1;

void appendControl(std::string& out, unsigned char c) {
    out += '^';
    out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
}

} // namespace

void useConsoleInput() {
    std::ios::sync_with_stdio(false); // nothing writes through C's stdio
    consoleInput.restart();
    std::cin.rdbuf(&consoleInput);
    std::cin.clear();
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
