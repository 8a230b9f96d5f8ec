#pragma once

#include <signal.h>

// Termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) wait while a file of the save's own
// has a name, a temporary file or a backup, so that only a kill or a crash can leave it
// behind. hold() before the file is named; release(), or the end of the scope, once the name
// is gone or has become the file's own; signals that came meanwhile are then delivered.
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
