#pragma once

#include <signal.h>

#include <functional>

// The program's one way to block: ppoll, with the signals whose handlers only set a flag
// (Ctrl-C, hang-up, end) blocked from before the flags are asked until the wait unblocks them
// atomically. A signal that comes after the question is then still pending when the wait
// begins, and ends it at once, instead of waiting until the call returns by itself.

// What a wait came to. Again: the time passed, or a signal came that `stopped` does not stop
// for; the caller tries its call once more.
enum class Waited { Ready, Stopped, Again };

// Asks `stopped`, where given, with those signals blocked, and when it says go on, waits up
// to `milliseconds` (-1: for ever) for `fd` to be ready for `events`, or only for the time
// where `fd` is -1, with the signal mask as it was before the call. Ready also when the wait
// itself fails: the call it was for then names the error.
Waited waitUnlessStopped(int fd, short events, int milliseconds,
                         const std::function<bool()>& stopped);

// The wait alone, for a caller that keeps its signals blocked itself: ppoll with `during` as
// the mask. ppoll's result.
int waitWithMask(int fd, short events, int milliseconds, const sigset_t& during);
