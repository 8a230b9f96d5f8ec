#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What a save writes: `count` lines of `bytes` bytes in all. `append` adds line `index`,
// line feed included, to `out`; it is called in order, and again from the start when a save
// has to begin afresh.
struct FileLines {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    std::function<void(std::size_t index, std::string& out)> append;
};

enum class SaveResult { Saved, NotOpened, NotWritten };

struct SaveOutcome {
    SaveResult result = SaveResult::Saved;
    int error = 0; // the errno of what failed
};

// Writes `lines` to the file `name`. A regular file with one link, or a name not yet taken,
// is replaced whole: a new file is written beside it, flushed and renamed over it, keeping
// the old file's owner, permissions and extended attributes. Where that cannot be done
// faithfully, and for devices, FIFOs and files with several links, the file is written where
// it is, after room for the new content has been reserved.
SaveOutcome saveFile(const std::string& name, const FileLines& lines);
