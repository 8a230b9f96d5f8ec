#pragma once

#include <signal.h>

// The program's signals while the line editor runs. Handlers only set flags; whoever reads
// acts on them between keys, where the editor's state is whole, or its caller does.
//
// Order of calls: catchCtrlCBetweenLines() once, when the editor starts; a ReadingSignals
// scope around each line read, whose wait() is the only call of the read that blocks; a
// CtrlCScope around a save or a load that Ctrl-C may stop.

// From now on Ctrl-C outside a line is only remembered: what runs goes on.
void catchCtrlCBetweenLines();

// What a signal that came while reading asks for.
enum class SignalEvent { None, CtrlC, Resize, Stop, End };
struct PendingSignal {
    SignalEvent event = SignalEvent::None;
    int signal = 0;
};

// While it lives, Ctrl-C, window changes, stops and ends are caught; all but the ends are
// blocked but in wait(). The ends come at any time, so that a write to a terminal that holds
// its output ends too; they are acted on between keys all the same. At its end the handlers
// that were are put back before the signals are unblocked, and an end that came and was not
// taken goes to the handler that was.
class ReadingSignals {
  public:
    ReadingSignals();
    ~ReadingSignals();
    ReadingSignals(const ReadingSignals&) = delete;
    ReadingSignals& operator=(const ReadingSignals&) = delete;

    // Waits up to `milliseconds` (-1: for ever) for `fd` to have input, with the signals
    // unblocked; true when it has. Returns at once while a signal is pending.
    bool wait(int fd, int milliseconds) const;
    // The signal to act on next, taken off the flags; Ctrl-C before the others.
    static PendingSignal take();

  private:
    sigset_t blocked{};
    sigset_t ends{};
    sigset_t unblocked{};
    struct sigaction before[4]{};
};

// Whether a stop would stop the run. In the process group of its session's leader no shell
// waits to continue it, and the system drops the stop.
bool stopWouldAct();

// While a ReadingSignals lives: stops the run as `signal` would have, and returns when it is
// continued.
void stopBy(int signal);

// Lets output that the person held at the terminal (Ctrl-S, the terminal's XOFF) go on, so
// that a write waiting on it ends; for the handler of a signal that ends the run, which the
// run then writes its hang-up file for and ends, as from any other wait. Safe in a handler.
void letHeldOutputGo();

// Ends the run as `signal` does by default.
[[noreturn]] void endRunBy(int signal);

// While the editor runs, and a CtrlCScope lives, Ctrl-C also makes a blocking call fail with
// EINTR; at its end a Ctrl-C pressed is taken.
class CtrlCScope {
  public:
    CtrlCScope();
    ~CtrlCScope();
    CtrlCScope(const CtrlCScope&) = delete;
    CtrlCScope& operator=(const CtrlCScope&) = delete;
};
// Whether Ctrl-C was pressed since the last one was taken, or the editor began a line. One
// pressed after an answer was read is for what that answer began.
bool ctrlCPressed();
// Takes the Ctrl-C pressed, if one was: true then, and the terminal's line, which shows its
// "^C", is ended.
bool takeCtrlC();
