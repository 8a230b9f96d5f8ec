/*
 * Turns asynchronous signals into events the reading code can act on: handlers store into three
 * flags, wait() lets the blocked signals in during ppoll, and take() hands the flags out one per
 * call. stopBy and endRunBy then carry out a signal's default action by restoring SIG_DFL and
 * raising it again. SIGINT has two modes, restarting blocked calls or interrupting them, and
 * CtrlCScope switches between the two.
 */
#include "signal_policy.h"

#include "signal_wait.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iterator>

namespace {

volatile std::sig_atomic_t ctrlC = 0;
volatile std::sig_atomic_t resized = 0;
// Holds one number: a later stop or end signal overwrites an earlier one not yet taken.
volatile std::sig_atomic_t stopOrEnd = 0; // the signal that stops or ends the run

// Index i here goes with before[i] in ReadingSignals, an array of four: a longer list needs a
// larger array.
const int kStopAndEnd[] = {SIGTSTP, SIGTERM, SIGHUP, SIGQUIT};

void onCtrlC(int /*signal*/) {
    ctrlC = 1;
}

void onResize(int /*signal*/) {
    resized = 1;
}

void onStopOrEnd(int signal) {
    stopOrEnd = signal;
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

sigset_t just(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// Passing no new action only queries. False until catchCtrlCBetweenLines has run, so that a
// CtrlCScope then leaves SIGINT as it is.
bool ctrlCIsCaught() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == onCtrlC;
}

void writeToTerminal(const char* text, std::size_t size) {
    if (write(STDOUT_FILENO, text, size) < 0) {
        return; // the terminal is gone: nothing to show
    }
}

} // namespace

void catchCtrlCBetweenLines() {
    handle(SIGINT, onCtrlC, true);
    handle(SIGWINCH, onResize, true);
}

ReadingSignals::ReadingSignals() {
    ctrlC = 0; // pressed between lines, it has done what it does there
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGWINCH);
    for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
        sigaddset(&blocked, kStopAndEnd[i]);
    }
    // Blocked before the handlers change, so a signal arriving meanwhile stays pending until a
    // wait.
    sigprocmask(SIG_BLOCK, &blocked, &unblocked);
    for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
        sigaction(kStopAndEnd[i], nullptr, &before[i]);
        // An ignored signal, such as SIGHUP under nohup, stays ignored.
        if (before[i].sa_handler != SIG_IGN) {
            handle(kStopAndEnd[i], onStopOrEnd, true);
        }
    }
}

ReadingSignals::~ReadingSignals() {
    for (std::size_t i = 0; i < std::size(kStopAndEnd); ++i) {
        sigaction(kStopAndEnd[i], &before[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}

bool ReadingSignals::wait(int fd, int milliseconds) const {
    // A flag can be left from an earlier wait, since take() returns one event at a time. The
    // signals are blocked here, so none can slip in between this test and ppoll.
    if (ctrlC != 0 || resized != 0 || stopOrEnd != 0) {
        return false;
    }
    return waitWithMask(fd, POLLIN, milliseconds, unblocked) > 0;
}

PendingSignal ReadingSignals::take() {
    if (ctrlC != 0) {
        ctrlC = 0;
        return {SignalEvent::CtrlC, SIGINT};
    }
    if (const int signal = stopOrEnd; signal != 0) {
        stopOrEnd = 0;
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
    const sigset_t only = just(signal);
    // Still blocked, the raised signal only becomes pending; unblocking it delivers it, and the
    // run stops inside that call. Once continued, it blocks the signal again before the
    // flag-setting handler returns.
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signal, &ours, nullptr);
}

void endRunBy(int signal) {
    handle(signal, SIG_DFL, false);
    const sigset_t only = just(signal);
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
    writeToTerminal("\n", 1); // after the "^C" the terminal showed
    return true;
}
