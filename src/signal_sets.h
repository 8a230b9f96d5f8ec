#pragma once

#include <signal.h>

#include <cstddef>
#include <initializer_list>

// The groups of signals the program treats alike, named once for every unit that blocks,
// waits for or catches them.

// Ask the run to end, which writes the hang-up file for tasks not yet saved.
inline constexpr int kEndRequests[] = {SIGHUP, SIGTERM};
// Stop a wait for a file (a FIFO's reader or writer, a lock): Ctrl-C and the end requests.
inline constexpr int kEndingAWait[] = {SIGINT, SIGHUP, SIGTERM};
// Would cut a write in place short: held until it is done.
inline constexpr int kCuttingAWrite[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// While a line is edited: those that end the run, which come at any time...
inline constexpr int kEndingTheRun[] = {SIGTERM, SIGHUP, SIGQUIT};
// ...and those the editor takes only in its wait for a key.
inline constexpr int kTakenBetweenKeys[] = {SIGINT, SIGWINCH, SIGTSTP};

inline sigset_t signalSet(const int* signals, std::size_t count) {
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < count; ++i) {
        sigaddset(&set, signals[i]);
    }
    return set;
}

template <std::size_t N> sigset_t signalSet(const int (&signals)[N]) {
    return signalSet(signals, N);
}

inline sigset_t signalSet(std::initializer_list<int> signals) {
    return signalSet(signals.begin(), signals.size());
}
