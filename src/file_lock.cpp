/*
 * Polls a non-blocking flock against a steady-clock deadline, since flock itself has no timeout,
 * and pauses between tries so that a request to stop is noticed.
 */
#include "file_lock.h"

#include "signal_wait.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>

SysError lockFile(int fd, int operation, const std::function<bool()>& stopped) {
    constexpr auto kPatience = std::chrono::seconds(5);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return {};
        }
        // A file system that cannot lock counts as success: the caller goes on with no lock held.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
            return {};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return lastError("flock");
        }
        if (std::chrono::steady_clock::now() >= until) {
            return {"flock", stopped && stopped() ? EINTR : EBUSY};
        }
        if (waitUnlessStopped(-1, 0, 10, stopped) == Waited::Stopped) {
            return {"flock", EINTR};
        }
    }
}
