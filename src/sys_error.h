#pragma once

#include <cerrno>

// What a step of the file layer gives back: nothing, or the system call that failed and its
// errno. A refusal of the program's own (a link the shared folder rule keeps from being
// followed, a name that leads elsewhere) names the call it stands in for and the errno that
// call would give. FileResult takes the errno, which the message is made from.

struct SysError {
    const char* call = nullptr; // as its manual page names it; null while nothing failed
    int error = 0;              // the errno; 0 while nothing failed

    explicit operator bool() const {
        return error != 0;
    }
};

// The call `call` that just failed, with the errno it left.
inline SysError lastError(const char* call) {
    return {call, errno};
}
