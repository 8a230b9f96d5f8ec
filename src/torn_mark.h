#pragma once

#include <string>

// The mark an in-place save puts on the file itself while it may be torn, so that a load
// through any of the file's names sees it, not only one through the name that was saved: the
// extended attribute user.vornel.backup, its value the backup's full path. In order: markTorn
// once the backup is made and before the first byte is written; clearTorn once the new content
// is on the disk and before the backup is removed; a load asks tornMark under its lock. Where
// the file system takes no user attributes, nothing is marked and the save goes on.

inline constexpr const char* kTornMarkName = "user.vornel.backup";

// Marks `fd` as torn until cleared, its backup at `backup`, and flushes it. A mark that cannot
// be set is no failure: the backup beside the name still stands for the file.
void markTorn(int fd, const std::string& backup);

// Takes the mark off `fd`, if it has one, and flushes it.
void clearTorn(int fd);

// Whether `fd` carries the mark; `backup` gets the path it names, empty where the value is
// none a path can be.
bool tornMark(int fd, std::string& backup);
