#pragma once

#include "sys_error.h"

#include <string_view>
#include <utility>

// Descriptors and writes: a descriptor closed with its scope, and the write of a whole buffer
// that waits where the descriptor is non-blocking and full. Used by the screen and by every
// unit that writes a file.

// A descriptor that is closed when it goes out of scope, for those whose close cannot fail in
// a way that matters: nothing was written through them, or the outcome is already known. One
// whose close must be checked is taken back with release() and closed by hand.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        reset();
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = other.release();
        }
        return *this;
    }
    int get() const {
        return fd;
    }
    int release() {
        return std::exchange(fd, -1);
    }

  private:
    void reset();
    int fd;
};

// Writes all of `bytes`, waiting where the descriptor is non-blocking and full; nothing, or
// the write or wait that failed (EIO for a write that wrote nothing).
SysError writeAll(int fd, std::string_view bytes);
