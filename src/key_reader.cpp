#include "key_reader.h"

#include "plain_line.h"
#include "readline_mends.h"

#include <readline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

// What one read knows; the bytes read ahead stay for the next.
struct KeyReading {
    const ReadingSignals* signals = nullptr;
    void (*onResize)() = nullptr;
    AnswerEnd end = AnswerEnd::None;
    bool ended = false;
    bool windowGrew = false; // while plain: the read ended for readline to take the line over
    int signal = 0;
    bool probing = false;           // a macro's end is looked for: no key is read from the terminal
    bool searchAborted = false;     // a search was given its Ctrl-G
    bool listDeclined = false;      // a list of completions was answered "no"
    bool argumentDropped = false;   // a count being typed was given its Ctrl-G
    bool plain = false;             // the terminal edits the line itself, readline draws nothing
    bool (*windowFits)() = nullptr; // while plain: whether readline may take the line over
    TerminalErase erase{};          // while plain: the terminal's settings before
};

namespace {

// Bytes read from the terminal and not yet handed over.
struct ReadAhead {
    std::string toReadline; // the bytes of a whole letter, for readline to insert
    std::string again;      // bytes looked at again
    std::string commandHas; // the bytes so far of a letter that a command reads
    char buffer[4096] = {};
    std::size_t next = 0;
    std::size_t filled = 0;
    bool oneLine = false; // the buffer came from the terminal's own editing: one line at most
};

KeyReading* reading = nullptr;
ReadAhead ahead;

bool isLineBreak(char c) {
    return c == '\n' || c == '\r' || c == '\0';
}

// A line break that a key put into the line (one that the settings file binds to self-insert
// in a way no filter saw) would split it into several answers: it is deleted again as any
// edit is, so that the undo list, which may be a history line's, stays true and whole.
bool keepLineBreaksOut() {
    const char* const line = rl_line_buffer;
    bool found = false;
    for (int at = rl_end - 1; at >= 0; --at) {
        if (isLineBreak(line[at])) {
            rl_delete_text(at, at + 1);
            found = true;
        }
    }
    if (found) {
        rl_point = std::min(rl_point, rl_end);
        rl_ding();
        rl_redisplay();
    }
    return found;
}

void endRead(AnswerEnd how, int signal = 0) {
    reading->ended = true;
    reading->end = how;
    reading->signal = signal;
    if (how == AnswerEnd::CtrlC) {
        ahead = ReadAhead{}; // as the terminal drops what was typed ahead
    }
    if (how == AnswerEnd::CtrlC && !reading->plain) {
        rl_point = rl_end; // the line is shown whole before the "^C"
        rl_redisplay();
    }
}

// Acts on a signal that came; false when it ended the read.
bool actOnSignal() {
    const PendingSignal pending = ReadingSignals::take();
    switch (pending.event) {
    case SignalEvent::None:
        return true;
    case SignalEvent::CtrlC:
        endRead(AnswerEnd::CtrlC);
        return false;
    case SignalEvent::End:
        endRead(AnswerEnd::EndSignal, pending.signal);
        return false;
    case SignalEvent::Stop:
        if (!stopWouldAct()) {
            return true; // nothing happens, and the line stays as it is on the screen
        }
        if (reading->plain) {
            restoreErase(STDIN_FILENO, reading->erase);
            stopBy(pending.signal);
            reading->erase = eraseWholeLetters(STDIN_FILENO);
            return true;
        }
        rl_deprep_terminal();
        stopBy(pending.signal);
        rl_prep_terminal(1);
        rl_on_new_line();
        rl_redisplay();
        return true;
    case SignalEvent::Resize:
        if (!reading->plain) {
            reading->onResize();
        } else if (reading->windowFits()) {
            reading->ended = true;
            reading->windowGrew = true;
            return false;
        }
        return true;
    }
    return true;
}

// The next byte from the terminal, or -1 once the read has ended.
int nextByte() {
    KeyReading& r = *reading;
    ReadAhead& a = ahead;
    while (!r.ended) {
        if (!a.again.empty()) {
            const auto byte = static_cast<unsigned char>(a.again.front());
            a.again.erase(0, 1);
            return byte;
        }
        if (a.next < a.filled) {
            return static_cast<unsigned char>(a.buffer[a.next++]);
        }
        if (!actOnSignal() || !r.signals->wait(STDIN_FILENO, -1)) {
            continue;
        }
        const ssize_t n = read(STDIN_FILENO, a.buffer, sizeof a.buffer);
        if (n > 0) {
            a.next = 0;
            a.filled = static_cast<std::size_t>(n);
            a.oneLine = r.plain;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            endRead(AnswerEnd::Ended); // the terminal hung up
        }
    }
    return -1;
}

// Whether the line break just read is the terminal's end of a line: the last of what it gave
// at once, where it gives a line at a time, as one that a key quoted is not; a carriage return
// read ahead while readline read was an Enter the terminal did not map.
bool endsThePlainLine() {
    return !ahead.oneLine || (ahead.next >= ahead.filled && ahead.again.empty());
}

bool keysWaiting() {
    return !ahead.toReadline.empty() || !ahead.again.empty() || ahead.next < ahead.filled;
}

// Whether readline would insert `byte` as it stands: no command waits for more keys.
bool insertsItself(unsigned char byte) {
    constexpr unsigned long kBusy = RL_STATE_MOREINPUT | RL_STATE_ISEARCH | RL_STATE_NSEARCH |
                                    RL_STATE_NUMERICARG | RL_STATE_MULTIKEY | RL_STATE_VIMOTION |
                                    RL_STATE_CHARSEARCH | RL_STATE_MACROINPUT |
                                    RL_STATE_INPUTPENDING;
    const Keymap keys = rl_get_keymap();
    return RL_ISSTATE(kBusy) == 0 && keys[byte].type == ISFUNC && keys[byte].function == rl_insert;
}

// The bytes of a letter that begins with `first` go to readline whole; a byte that begins no
// letter is inserted here, as it came, and the bytes after it are looked at again.
void gatherLetter(unsigned char first) {
    std::string bytes(1, static_cast<char>(first));
    for (;;) {
        std::mbstate_t state{};
        const std::size_t n = std::mbrtowc(nullptr, bytes.data(), bytes.size(), &state);
        if (n == bytes.size()) {
            ahead.toReadline = bytes;
            return;
        }
        if (n != static_cast<std::size_t>(-2)) {
            break;
        }
        const int more = nextByte();
        if (more < 0) {
            return;
        }
        bytes += static_cast<char>(more);
    }
    rl_insert_text(bytes.substr(0, 1).c_str());
    ahead.again.insert(0, bytes.substr(1));
    if (!keysWaiting()) {
        rl_redisplay();
    }
}

// The rest of a letter whose first byte went to a command goes there too.
void followLetterOfCommand(char byte) {
    std::string& bytes = ahead.commandHas;
    if (static_cast<unsigned char>(byte) < 0x80) {
        bytes.clear();
        return;
    }
    bytes += byte;
    std::mbstate_t state{};
    if (std::mbrtowc(nullptr, bytes.data(), bytes.size(), &state) != static_cast<std::size_t>(-2)) {
        bytes.clear();
    }
}

// The undo list of a search string read whole is the search's own, and nothing undoes in
// there; given up, readline drops it without freeing it. It is freed key by key.
void dropSearchStringUndo() {
    if (RL_ISSTATE(RL_STATE_NSEARCH) != 0 && rl_undo_list != nullptr) {
        rl_free_undo_list();
    }
}

bool searchedBefore = false; // readline has kept a search string read whole

// Enter at a search string read whole: an empty one searches again for the last. With no last
// one readline would end the search with the line emptied and keep what it took for it: a line
// break, which no line holds, is searched for instead, and the search ends as one that found
// nothing, the line as it was.
int searchEnter(int enter) {
    if (rl_point == 0 && !searchedBefore) {
        rl_insert_text("\n");
    }
    searchedBefore = true;
    return enter;
}

// A read that ends while a search reads its keys first ends the search, so that readline puts
// its prompt back and keeps nothing of it: an incremental one with Ctrl-G, one that reads a
// whole string with Enter (its Ctrl-G keeps memory it never frees). A completion that asks
// whether to show its list, or to show more of it, is answered "no", and a count being typed
// gets Ctrl-G, which puts the prompt back: where a key given up ends them, readline jumps out
// of them, losing what it took for the name or the prompt.
int endingKey() {
    if (RL_ISSTATE(RL_STATE_ISEARCH | RL_STATE_NSEARCH) != 0 && !reading->searchAborted) {
        reading->searchAborted = true;
        return RL_ISSTATE(RL_STATE_ISEARCH) != 0 ? 7 : searchEnter('\r');
    }
    if (RL_ISSTATE(RL_STATE_COMPLETING) != 0 && !reading->listDeclined) {
        reading->listDeclined = true;
        return 'n';
    }
    if (RL_ISSTATE(RL_STATE_NUMERICARG) != 0 && !reading->argumentDropped) {
        reading->argumentDropped = true;
        return 7;
    }
    return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
}

int nextKey(FILE* /*stream*/) {
    KeyReading& r = *reading;
    for (;;) {
        dropSearchStringUndo();
        keepSearchedLineChanges();
        if (r.probing) {
            return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
        }
        if (r.ended) {
            return endingKey();
        }
        if (!ahead.toReadline.empty()) {
            const auto byte = static_cast<unsigned char>(ahead.toReadline.front());
            ahead.toReadline.erase(0, 1);
            return byte;
        }
        if (RL_ISSTATE(RL_STATE_READCMD)) {
            keepLineBreaksOut();
        }
        const int byte = nextByte();
        if (byte < 0) {
            continue;
        }
        if (byte == 0 && RL_ISSTATE(RL_STATE_ISEARCH | RL_STATE_NSEARCH) != 0) {
            rl_ding(); // a search would take it for the start of a letter, and keys after it
            continue;
        }
        if (byte == 7 && RL_ISSTATE(RL_STATE_COMPLETING) != 0) {
            return 'n'; // Ctrl-G would jump out of the question, losing the completion's memory
        }
        if (RL_ISSTATE(RL_STATE_NSEARCH) != 0) {
            const int key = searchKey(byte);
            if (key == '\r' || key == '\n') {
                return searchEnter(key);
            }
        }
        if (byte >= 0x80 && ahead.commandHas.empty() &&
            insertsItself(static_cast<unsigned char>(byte))) {
            gatherLetter(static_cast<unsigned char>(byte));
            continue;
        }
        followLetterOfCommand(static_cast<char>(byte));
        return byte;
    }
}

// Whether a key is waiting, within readline's own timeout for the rest of a key sequence.
int keyWaiting() {
    if (keysWaiting()) {
        return 1;
    }
    const int micros = rl_set_keyboard_input_timeout(-1);
    return reading->signals->wait(STDIN_FILENO, micros / 1000) ? 1 : 0;
}

// A macro that ends its line with more keys after the line break is refused, and the rest of
// its keys with it.
bool macroGoesOn() {
    if (RL_ISSTATE(RL_STATE_MACROINPUT) == 0) {
        return false;
    }
    reading->probing = true;
    const bool more = rl_read_key() != EOF;
    while (more && rl_read_key() != EOF) {
    }
    reading->probing = false;
    return more;
}

} // namespace

KeyReader::KeyReader(const ReadingSignals& signals, void (*onResize)()) {
    static KeyReading one;
    one = KeyReading{&signals, onResize};
    reading = &one;
    state = &one;
    rl_getc_function = nextKey;
    rl_input_available_hook = keyWaiting;
}

KeyReader::~KeyReader() {
    rl_getc_function = rl_getc;
    rl_input_available_hook = nullptr;
    reading = nullptr;
}

bool KeyReader::plainLine(std::string& line, bool (*windowFits)()) {
    state->plain = true;
    state->windowFits = windowFits;
    state->erase = eraseWholeLetters(STDIN_FILENO);
    line.clear();
    KeySequence sequence;
    for (int byte = nextByte(); byte >= 0; byte = nextByte()) {
        const auto c = static_cast<char>(byte);
        if (isLineBreak(c) && byte != 0 && endsThePlainLine()) {
            break;
        }
        // A quoted line break or NUL would split the answer, or cut it short; a key that sent
        // no text is not acted on.
        if (isLineBreak(c) || !keptInLine(sequence, static_cast<unsigned char>(byte))) {
            if (sequence.at == KeySequence::At::Text) {
                rl_ding();
            }
            continue;
        }
        line += c;
    }
    restoreErase(STDIN_FILENO, state->erase);
    if (!state->ended) {
        dropCutLetter(line); // where the terminal's line buffer ran out
        return true;
    }
    if (state->windowGrew) {
        ahead.again.insert(0, line); // read again by readline, which takes the line over
        *state = KeyReading{state->signals, state->onResize};
        return false;
    }
    return true;
}

AnswerEnd KeyReader::how() const {
    return state->end;
}

int KeyReader::signal() const {
    return state->signal;
}

int quotedInsert(int count, int /*key*/) {
    RL_SETSTATE(RL_STATE_MOREINPUT);
    const int key = rl_read_key();
    RL_UNSETSTATE(RL_STATE_MOREINPUT);
    if (key < 0) {
        return 1;
    }
    if (isLineBreak(static_cast<char>(key))) {
        rl_ding();
        return 0;
    }
    return rl_insert(count, key);
}

int acceptLine(int count, int key) {
    if (macroGoesOn() || keepLineBreaksOut()) {
        rl_ding();
        return 0;
    }
    // After a search readline can leave letters of its own message beside a prompt of several
    // bytes a letter: the line is drawn afresh, as it is saved.
    rl_clear_visible_line();
    rl_forced_update_display();
    return rl_newline(count, key);
}
