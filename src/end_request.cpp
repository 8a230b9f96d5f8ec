#include "end_request.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t requested = 0;

void onEndRequest(int signal) {
    requested = signal;
}

} // namespace

void catchEndRequests() {
    for (const int signal : {SIGHUP, SIGTERM}) {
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
    if (requested == 0) {
        requested = SIGHUP;
    }
}

void endAsRequested(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal); // only if the signal could not end the run
}
