/*
 * Blocks the stopping signals and later restores the saved mask.
 */
#include "signals_held.h"

#include <utility>

void SignalsHeld::hold() {
    sigset_t stopping;
    sigemptyset(&stopping);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&stopping, signal);
    }
    // A repeated hold() skips the call, so `before` keeps the first mask.
    held = held || sigprocmask(SIG_BLOCK, &stopping, &before) == 0;
}

void SignalsHeld::release() {
    if (std::exchange(held, false)) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}
