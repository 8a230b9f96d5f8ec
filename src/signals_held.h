#pragma once

#include <signal.h>

// Termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) wait while a file of the save's own
// has a name, a temporary file or a backup, and while a regular file is written in place, so
// that only a kill or a crash can leave such a file behind or a list torn. hold() before the
// file is named or first written; release(), or the end of the scope, once the name is gone
// or has become the file's own, or the write is done; signals that came meanwhile are then
// delivered. A hold within a hold leaves the signals waiting when it is released.
class SignalsHeld {
  public:
    SignalsHeld() = default;
    ~SignalsHeld() {
        release();
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    void hold();
    void release();

  private:
    sigset_t before{};
    bool held = false;
};
