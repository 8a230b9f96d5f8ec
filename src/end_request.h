#pragma once

// Requests to end the run: SIGHUP (the terminal went away) and SIGTERM. Neither ends the run
// where it stands; the handler only records it, and the menu loop acts on it once what runs
// has finished. In order: catchEndRequests at the start; endRequested after anything that may
// have waited; endAsRequested last, after the unsaved tasks are kept. A signal that the run
// was started with ignored stays ignored.

// Catches SIGHUP and SIGTERM for the rest of the run. A blocking call that one of them
// interrupts fails with EINTR, so that a wait for input ends with it; `atTerminal`, output
// that the person held (Ctrl-S) goes on, so that a write to the terminal ends too.
void catchEndRequests(bool atTerminal);

// The signal that asked the run to end, or 0.
int endRequested();

// A terminal that went away asks what SIGHUP asks, whether or not the signal came yet.
void requestHangUp();

// A signal that the line editor caught while it read: when the run catches it as a request
// to end, it is recorded as if it came now, and true.
bool handOnEndRequest(int signal);

// Ends the run as `signal` would have ended it, had it not been caught.
[[noreturn]] void endAsRequested(int signal);
