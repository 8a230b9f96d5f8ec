/*
 * Tries the lock again and again without blocking, pausing between tries, so that the deadline or
 * `stopped` can end the wait.
 */
#include "file_lock.h"

#include "signal_wait.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>

int lockFile(int fd, int operation, const std::function<bool()>& stopped) {
    constexpr auto kPatience = std::chrono::seconds(5);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return 0;
        }
        // No lock can be had here, so the caller goes on without one.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (std::chrono::steady_clock::now() >= until) {
            // At the deadline a stop still wins over the timeout.
            return stopped && stopped() ? EINTR : EBUSY;
        }
        if (waitUnlessStopped(-1, 0, 10, stopped) == Waited::Stopped) {
            return EINTR;
        }
    }
}
