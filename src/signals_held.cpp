/*
 * Saves the signal mask on hold and restores it once on release.
 */
#include "signals_held.h"

#include "signal_sets.h"

#include <utility>

void SignalsHeld::hold() {
    const sigset_t stopping = signalSet(kCuttingAWrite);
    // A repeated hold skips the call, which would overwrite `before` with the blocked mask.
    held = held || sigprocmask(SIG_BLOCK, &stopping, &before) == 0;
}

void SignalsHeld::release() {
    if (std::exchange(held, false)) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}
