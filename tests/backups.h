#pragma once

// The backups an in-place save keeps beside a file: NAME.vornel-backup-XXXXXX, fresh for each
// save, or .vornel-backup-XXXXXX where NAME leaves no room.
#include "fault_tools.h"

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

// More than one chunk of the save's buffer, so that the file is written in several calls: a
// file's old list, the input that adds a new one, and the new list as a save writes it.
inline const std::string kBigOldList = faults::savedAs(4, 400'000);
inline const std::string kAddingBig = faults::adding(3, 500'000);
inline const std::string kBigNewList = faults::savedAs(3, 500'000);

// `options` traced by strace from the start, logging to `log`, seeing only the calls on the
// folder `dir` and the file `file` (by their paths or through descriptors open on them), with
// the `-e` options `extra`.
inline RunOptions tracedOnFolderAndFile(RunOptions options, const std::filesystem::path& log,
                                        const std::filesystem::path& dir,
                                        const std::filesystem::path& file,
                                        const std::vector<std::string>& extra) {
    options.wrapper = faults::strace(log.string(), "trace=all");
    for (const std::filesystem::path& path : {dir, file}) {
        options.wrapper.insert(options.wrapper.end(), {"-P", path.string()});
    }
    for (const std::string& option : extra) {
        options.wrapper.insert(options.wrapper.end(), {"-e", option});
    }
    return options;
}
