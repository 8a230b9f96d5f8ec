#pragma once

#include "harness.h"

#include <filesystem>
#include <string>
#include <vector>

// The program in a terminal emulator: a tmux server of its own, in a scratch folder, with one
// pane that runs vornel. Keys go in as a person types them; the screen comes out as the
// person sees it. Every wait is bounded.
class TerminalScreen {
  public:
    // Runs the program in `dir`, with `environment` ("NAME=value") added to its own; or
    // `command` instead of the program, where it is given.
    explicit TerminalScreen(const std::filesystem::path& dir, int columns = 80,
                            const std::vector<std::string>& environment = {},
                            const std::vector<std::string>& command = {});
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    static bool available(); // tmux is installed

    void type(const std::string& text);               // typed as it stands
    void press(const std::vector<std::string>& keys); // tmux key names: Left, Enter, C-c, Tab
    void paste(const std::string& text);              // pasted at once; a line feed is Enter
    void resize(int columns, int rows);               // the window, as a person drags it

    // Every line shown since the start, scrolled off or not, without blanks at their ends.
    std::vector<std::string> lines() const;
    std::string text() const;                      // lines() joined, each ended by a line feed
    std::vector<std::string> visibleLines() const; // only what is on the screen now
    // The last lines shown, a screenful at most, the number of those above them named: for a
    // failure's message, where a long session's whole text would bury the difference.
    std::string shownTail() const;
    // Waits until the text on screen ends with `tail` (blanks at line ends aside).
    bool waitForEnd(const std::string& tail, Millis timeout = Millis{5000}) const;
    // Waits until what the screen ends with is `tail` and the line editor reads: the terminal
    // is out of canonical mode.
    bool waitForEditor(const std::string& tail, Millis timeout = Millis{5000}) const;
    // Waits until what the screen ends with is `tail` and the line editor has handed over the
    // line it read: the terminal is back in canonical mode.
    bool waitForLineTaken(const std::string& tail, Millis timeout = Millis{5000}) const;
    // Waits until the program has taken every key sent so far and waits for the next: nothing
    // is left unread on its terminal, and it is blocked in its wait for input. A key that the
    // terminal turns into a signal, such as Ctrl-C, would otherwise overtake the keys before it.
    bool waitForKeysTaken(Millis timeout = Millis{5000}) const;
    // Waits for the program to exit; its status, or -1 when it did not exit in time.
    int waitForExit(Millis timeout = Millis{5000}) const;
    // The program's process id, or -1.
    int programPid() const;
    // Closes the terminal, as a person closes its window: the program gets a hang-up, and
    // no exit status is kept.
    void hangUp();

  private:
    std::string tmux(const std::vector<std::string>& arguments) const;
    bool editorReads() const;
    std::string paneTerminal() const;
    std::filesystem::path socket;
    std::filesystem::path scratch;
};

// Columns of a window too narrow for the line editor, where the terminal's own editing reads.
inline constexpr int kTooNarrowToEdit = 1;

// `text` as a screen shows it: split into lines, blanks cut from their ends, with no empty
// lines after the last one that holds something.
std::string asOnScreen(const std::string& text);

// What a terminal that echoes shows for a pipe's transcript `out`, with each step's keys
// (a line and its Enter) echoed where the program waited for them.
struct TypedLine {
    std::string after; // the program's output up to the read, from the previous step on
    std::string line;  // without its line feed
};
std::string echoedTranscript(const std::string& out, const std::vector<TypedLine>& typed);
