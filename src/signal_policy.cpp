#include "signal_policy.h"

#include "screen_output.h"
#include "signal_sets.h"
#include "signal_wait.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

namespace {

volatile std::sig_atomic_t ctrlC = 0;
volatile std::sig_atomic_t resized = 0;
// Holds one number: a later stop or end signal overwrites an earlier one not yet taken.
volatile std::sig_atomic_t stopOrEnd = 0; // the signal that stops or ends the run

// Caught while a line is read, their handlers put back after it.
const int kStopAndEnd[] = {SIGTSTP, SIGTERM, SIGHUP, SIGQUIT};

void onCtrlC(int /*signal*/) {
    ctrlC = 1;
}

void onResize(int /*signal*/) {
    resized = 1;
}

void onStopOrEnd(int signal) {
    if (signal != SIGTSTP) {
        stopOrEnd = signal;
        letHeldOutputGo();
    } else if (stopOrEnd == 0) {
        stopOrEnd = signal; // a stop never hides an end that came first
    }
}

// With SA_RESTART an interrupted read resumes by itself; without it, the read fails with EINTR.
// ppoll is interrupted either way.
void handle(int signal, void (*handler)(int), bool restartCalls) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    sigaction(signal, &action, nullptr);
}

// Passing no new action only queries. False until catchCtrlCBetweenLines has run, so that a
// CtrlCScope then leaves SIGINT as it is.
bool ctrlCIsCaught() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == onCtrlC;
}

} // namespace

void catchCtrlCBetweenLines() {
    handle(SIGINT, onCtrlC, true);
    handle(SIGWINCH, onResize, true);
}

ReadingSignals::ReadingSignals() {
    ctrlC = 0; // pressed between lines, it has done what it does there
    blocked = signalSet(kTakenBetweenKeys);
    ends = signalSet(kEndingTheRun);
    sigset_t changing = blocked; // the ends too, until their handler is set
    for (const int signal : kEndingTheRun) {
        sigaddset(&changing, signal);
    }
    sigprocmask(SIG_BLOCK, &changing, &unblocked);
    for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
        sigaction(kStopAndEnd[i], nullptr, &before[i]);
        if (before[i].sa_handler != SIG_IGN) {
            handle(kStopAndEnd[i], onStopOrEnd, true);
        }
    }
    sigprocmask(SIG_UNBLOCK, &ends, nullptr);
}

ReadingSignals::~ReadingSignals() {
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    if (const int signal = stopOrEnd; signal != 0 && signal != SIGTSTP) {
        stopOrEnd = 0;
        raise(signal); // pending until the handler that was is back
    }
    for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
        sigaction(kStopAndEnd[i], &before[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}

bool ReadingSignals::wait(int fd, int milliseconds) const {
    // The ends are blocked from the look at the flags until ppoll unblocks them.
    sigset_t during;
    sigprocmask(SIG_BLOCK, &ends, &during);
    const bool ready = ctrlC == 0 && resized == 0 && stopOrEnd == 0 &&
                       waitWithMask(fd, POLLIN, milliseconds, unblocked) > 0;
    sigprocmask(SIG_SETMASK, &during, nullptr);
    return ready;
}

PendingSignal ReadingSignals::take() {
    if (ctrlC != 0) {
        ctrlC = 0;
        return {SignalEvent::CtrlC, SIGINT};
    }
    const sigset_t ends = signalSet(kEndingTheRun); // none may come between the look and the reset
    sigset_t during;
    sigprocmask(SIG_BLOCK, &ends, &during);
    const int signal = stopOrEnd;
    stopOrEnd = 0;
    sigprocmask(SIG_SETMASK, &during, nullptr);
    if (signal != 0) {
        return {signal == SIGTSTP ? SignalEvent::Stop : SignalEvent::End, signal};
    }
    if (resized != 0) {
        resized = 0;
        return {SignalEvent::Resize, SIGWINCH};
    }
    return {};
}

bool stopWouldAct() {
    // The leader's process group has the session's ID as its number.
    return getpgrp() != getsid(0);
}

void stopBy(int signal) {
    struct sigaction ours {};
    sigaction(signal, nullptr, &ours);
    handle(signal, SIG_DFL, false);
    const sigset_t only = signalSet({signal});
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signal, &ours, nullptr);
}

void letHeldOutputGo() {
    const int error = errno;
    termios settings{};
    if (tcgetattr(STDOUT_FILENO, &settings) == 0 && (settings.c_iflag & IXON) != 0) {
        // The terminal starts its stopped output once XON/XOFF is turned off; turned on again
        // at once, its settings are as they were. A run in the background changes them with
        // SIGTTOU blocked, which would stop it instead.
        const sigset_t ttou = signalSet({SIGTTOU});
        sigset_t before;
        sigprocmask(SIG_BLOCK, &ttou, &before);
        termios unheld = settings;
        unheld.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(STDOUT_FILENO, TCSANOW, &unheld);
        tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    errno = error;
}

void endRunBy(int signal) {
    handle(signal, SIG_DFL, false);
    const sigset_t only = signalSet({signal});
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    std::_Exit(128 + signal); // a signal whose default is to go on
}

CtrlCScope::CtrlCScope() {
    if (ctrlCIsCaught()) {
        handle(SIGINT, onCtrlC, false);
    }
}

CtrlCScope::~CtrlCScope() {
    if (ctrlCIsCaught()) {
        handle(SIGINT, onCtrlC, true);
        takeCtrlC();
    }
}

bool ctrlCPressed() {
    return ctrlC != 0;
}

bool takeCtrlC() {
    if (ctrlC == 0) {
        return false;
    }
    ctrlC = 0;
    writeText("\n"); // after the "^C" the terminal showed
    flushLine();
    return true;
}
