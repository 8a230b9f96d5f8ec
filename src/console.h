#pragma once

#include "answer_end.h"
#include "line_editor.h"

#include <string>
#include <string_view>
#include <type_traits>

// The run's dialogue with its standard streams: standard input read answer by answer, from the
// descriptor or through the line editor, with what ends an answer early; the standard
// descriptors made safe; the exit status. Standard output is screen_output's.
//
// Order of calls: guardStandardDescriptors(), then useConsole(), before any read or write;
// readAnswer() for each answer; finishConsole() last.

// Where a closed standard descriptor is opened, so that it writes nothing and reads as ended.
inline constexpr const char* kNullDevice = "/dev/null";

// Makes the run safe to drive from a script. Any of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null, so that no file the program opens takes its number; a closed standard
// output counts as failed from the start. SIGPIPE and SIGXFSZ are ignored for the whole run, so
// a write that fails gives its error instead of ending the program. main calls it first.
void guardStandardDescriptors();

// Makes std::cin read standard input straight from its descriptor, or line by line from the
// line editor where that runs, and std::cout write every byte for standard output through one
// writer. An end of input, or an error reading it, ends input for the rest of the run, so no
// later read waits or spins; a descriptor that a parent left non-blocking is made blocking.
// Once a write to standard output fails, nothing more is written to it and the run goes on as
// if it had been read. At a terminal SIGQUIT (Ctrl-\) is ignored for the rest of the run. main
// calls it before any read or write.
void useConsole();

// Whether standard input and output are both a terminal: a person answers there.
bool atTerminal();

// A call that takes an answer from std::cin, held by reference without allocating; it lives
// as long as the call it is passed to.
class Extraction {
  public:
    template <typename Extract,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Extract>, Extraction>>>
    Extraction(Extract&& extract) // implicit: a lambda stands in its place
        : callable(&extract),
          call([](void* f) { (*static_cast<std::remove_reference_t<Extract>*>(f))(); }) {}
    void operator()() const {
        call(callable);
    }

  private:
    void* callable;
    void (*call)(void*);
};

// Reads one answer: `extract` takes it from std::cin, which reads it as an answer of `kind`,
// with `above` what a cleared screen shows again above its prompt. At a terminal an answer
// taken back, or an end of input, before it is then behind. Returns how the answer ended:
// None, a line came; Ended, an end of input, for the rest of the run but at a terminal; CtrlC,
// at a terminal's prompt but the menu, where it only throws the line away; EndSignal, the run
// was asked to end (end_request.h), or the terminal went away.
AnswerEnd readAnswer(InputKind kind, std::string_view above, Extraction extract);

// Whether an answer that ended so was taken back, so that the choice it belongs to does
// nothing: at a terminal by Ctrl-C or an end of input (Ctrl-D), in any run by a request to end.
bool takenBack(AnswerEnd end);

// Whether the line editor reads the lines: the terminal then shows what a pipe run does not
// need.
bool editingLines();

// A save or a load failed: the run ends with status 1.
void noteFileFailed();

// After the goodbye: when standard output failed during the run, says why on standard error.
// The exit status of the run: 1 when standard output, a save or a load failed; 0 otherwise.
int finishConsole();

// After a read from std::cin: true when it ran out of memory, which the stream records as its
// bad state. The stream is then cleared and the rest of the input line skipped without
// allocating, so that the next read starts on the next line.
bool readRanOutOfMemory();

// Says that memory ran out and the operation was given up.
void sayOutOfMemory();

// After a number could not be read: clears the error and skips the character it stopped at.
void skipUnreadable();
