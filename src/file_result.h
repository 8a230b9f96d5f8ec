#pragma once

#include "sys_error.h"

#include <string>
#include <vector>

// What a save or a load of a task file came to, and what the user should know beside it.

enum class FileStatus { Done, NotOpened, NotRead, NotWritten };

enum class NoteKind {
    Leftover,   // a file of an earlier save beside the file, left as it was
    NotRemoved, // a file of the save's own that could not be removed
    NotFlushed, // a folder whose entries could not be made durable
    Emptied,    // a file the save created and could not remove, cut to nothing
    NoBackup,   // a write in place failed part way with no backup of the old content
};

struct FileNote {
    NoteKind kind;
    std::string path; // the file or folder the note is about; empty for NoBackup
    int error = 0;    // the errno of what failed, where something did
};

struct FileResult {
    FileStatus status = FileStatus::Done;
    int error = 0; // the errno of what failed, or a cause of the program's own (reasons.h)
    // After a write in place that failed, or a load refused for the backup an interrupted one
    // left: where the old content is kept.
    std::string backup;
    std::vector<FileNote> notes;
};

inline FileResult failed(FileStatus status, int error) {
    return {status, error, {}, {}};
}

inline FileResult failed(FileStatus status, SysError error) {
    return failed(status, error.error);
}
