#pragma once

// The backups an in-place save keeps beside a file: NAME.vornel-backup-XXXXXX, fresh for each
// save, or .vornel-backup-XXXXXX where NAME leaves no room.
#include "harness.h"

#include <filesystem>
#include <string>
#include <vector>

// The entries of `dir` whose names begin with `prefix`, sorted.
inline std::vector<std::string> entriesStartingWith(const std::filesystem::path& dir,
                                                    const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf(dir)) {
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The one backup of `file` in its folder, or an empty path where there is none or several.
inline std::filesystem::path backupOf(const std::filesystem::path& file) {
    const std::vector<std::string> found =
        entriesStartingWith(file.parent_path(), file.filename().string() + ".vornel-backup-");
    return found.size() == 1 ? file.parent_path() / found.front() : std::filesystem::path();
}
