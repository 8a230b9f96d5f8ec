#pragma once

#include <string>

// What a save or a load of a task file came to.

enum class FileStatus { Done, NotOpened, NotRead, NotWritten };

struct FileResult {
    FileStatus status = FileStatus::Done;
    int error = 0;      // the errno of what failed
    std::string backup; // after a write in place that failed: where the old content is kept
};

inline FileResult failed(FileStatus status, int error) {
    return {status, error, {}};
}
