/*
 * Blocks in ppoll and turns its result, and the caller's stop question, into one of three
 * outcomes, keeping errno across the mask's return.
 */
#include "signal_wait.h"

#include "signal_sets.h"

#include <poll.h>

#include <cerrno>

int waitWithMask(int fd, short events, int milliseconds, const sigset_t& during) {
    pollfd ready{fd, events, 0};
    // 1500 ms becomes 1 s and 500000000 ns; a negative wait passes null instead, so its split is
    // never used.
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return ppoll(&ready, 1, milliseconds < 0 ? nullptr : &timeout, &during);
}

Waited waitUnlessStopped(int fd, short events, int milliseconds,
                         const std::function<bool()>& stopped) {
    const sigset_t flagged = signalSet(kEndingAWait);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &flagged, &before);
    Waited waited = Waited::Again;
    if (stopped && stopped()) {
        waited = Waited::Stopped;
    } else {
        const int n = waitWithMask(fd, events, milliseconds, before);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            waited = Waited::Ready;
        }
    }
    // A handler that runs as the mask is restored may change errno.
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr); // a signal that came is delivered here
    errno = error;
    return waited;
}
