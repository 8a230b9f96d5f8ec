#include "plain_line.h"

#include <langinfo.h>

#include <cstring>

TerminalErase eraseWholeLetters(int fd) {
    TerminalErase erase;
    termios settings{};
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 || tcgetattr(fd, &settings) != 0 ||
        (settings.c_iflag & IUTF8) != 0) {
        return erase;
    }
    erase.before = settings;
    settings.c_iflag |= IUTF8;
    erase.changed = tcsetattr(fd, TCSANOW, &settings) == 0;
    return erase;
}

void restoreErase(int fd, const TerminalErase& erase) {
    termios settings{};
    if (erase.changed && tcgetattr(fd, &settings) == 0) {
        // Only the flag: whatever else changed meanwhile (a shell after a stop) stays.
        settings.c_iflag = (settings.c_iflag & ~IUTF8) | (erase.before.c_iflag & IUTF8);
        tcsetattr(fd, TCSANOW, &settings);
    }
}

namespace {

bool isLineBreak(unsigned char byte) {
    return byte == '\n' || byte == '\r';
}

} // namespace

// An ESC begins a key's sequence: ESC [ with parameters up to a final byte (arrows, Home,
// Delete), ESC O and one byte (keypad keys), or ESC and one letter of the locale (Alt with a
// key), all of its bytes.
bool keptInLine(KeySequence& sequence, unsigned char byte) {
    using At = KeySequence::At;
    if (isLineBreak(byte)) {
        sequence.at = At::Text;
        return true;
    }
    switch (sequence.at) {
    case At::Text:
        if (byte == 0x1B) {
            sequence.at = At::Escape;
            return false;
        }
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    case At::Escape:
        if (byte == '[' || byte == 'O') {
            sequence.at = byte == '[' ? At::Csi : At::Ss3;
            return false;
        }
        sequence.at = At::AltLetter;
        sequence.letter = {};
        [[fallthrough]];
    case At::AltLetter: {
        const char c = static_cast<char>(byte);
        if (std::mbrtowc(nullptr, &c, 1, &sequence.letter) != static_cast<std::size_t>(-2)) {
            sequence.at = At::Text;
        }
        return false;
    }
    case At::Csi:
        if (byte < 0x20 || byte > 0x3F) {
            sequence.at = At::Text;
        }
        return false;
    case At::Ss3:
        sequence.at = At::Text;
        return false;
    }
    return false;
}

void dropCutLetter(std::string& line) {
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t n = std::mbrtowc(nullptr, line.data() + at, line.size() - at, &state);
        if (n == static_cast<std::size_t>(-2)) {
            line.resize(at);
            return;
        }
        if (n == 0 || n == static_cast<std::size_t>(-1)) {
            state = {};
            ++at;
        } else {
            at += n;
        }
    }
}
