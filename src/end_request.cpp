/*
 * Records a request to end the run as a signal number, which ordinary code polls through
 * endRequested. The handler and the two functions that stand in for it share that one variable.
 * Nothing ends until endAsRequested is called.
 */
#include "end_request.h"

#include "signal_policy.h"
#include "signal_sets.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t releasesOutput = 0;

void onEndRequest(int signal) {
    requested = signal;
    if (releasesOutput != 0) {
        letHeldOutputGo();
    }
}

} // namespace

void catchEndRequests(bool atTerminal) {
    // Set before the handlers go in, so the first signal caught already sees it.
    releasesOutput = atTerminal ? 1 : 0;
    for (const int signal : kEndRequests) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction catching {};
        catching.sa_handler = onEndRequest;
        sigemptyset(&catching.sa_mask);
        catching.sa_flags = 0; // no SA_RESTART: a wait ends with the request
        sigaction(signal, &catching, nullptr);
    }
}

int endRequested() {
    return requested;
}

void requestHangUp() {
    // An earlier request stays: after SIGTERM, a hang-up leaves SIGTERM recorded.
    if (requested == 0) {
        requested = SIGHUP;
    }
}

bool handOnEndRequest(int signal) {
    if (signal != SIGHUP && signal != SIGTERM) {
        return false;
    }
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    // A signal left ignored at the start fails this test, so the caller gets false and nothing is
    // recorded.
    if (now.sa_handler != onEndRequest) {
        return false;
    }
    requested = signal;
    return true;
}

void endAsRequested(int signal) {
    endRunBy(signal);
}
