/*
 * Scans one or two folders in turn, keeps the entries whose names parse as hang-up names, and
 * prints a line for each. The name is judged first, so that no other entry is opened; a match is
 * then read through to count its tasks. A folder's finds are gathered and sorted before they are
 * printed, as a directory listing comes in no set order. A folder or file that cannot be opened is
 * passed over without a message.
 */
#include "hang_up_notice.h"

#include "descriptor.h"
#include "hang_up_file.h"
#include "screen_output.h"
#include "task_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1 << 16; // what is read at a time

// The number a hang-up file's name carries: 0 for vornel.hup, N for vornel.hup.N; -1 for a
// name that is no hang-up file's.
long numberOf(std::string_view name) {
    if (name.substr(0, kHangUpName.size()) != kHangUpName) {
        return -1;
    }
    name.remove_prefix(kHangUpName.size());
    if (name.empty()) {
        return 0;
    }
    // A dot and one to nine digits: 999999999 still fits a 32-bit long, so strtol below cannot
    // overflow.
    if (name.size() < 2 || name.size() > 10 || name.front() != '.' ||
        name.find_first_not_of("0123456789", 1) != std::string_view::npos) {
        return -1;
    }
    return std::strtol(name.data() + 1, nullptr, 10);
}

// The tasks that a load of `fd` would add: its lines with a "|".
std::size_t tasksIn(int fd) {
    std::vector<char> block(kBlockBytes);
    std::size_t tasks = 0;
    // Both flags outlive a block, so that a line cut by a block's end counts once.
    bool barInLine = false;
    bool lineOpen = false;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] == '\n') {
                tasks += barInLine ? 1 : 0;
                barInLine = false;
                lineOpen = false;
            } else {
                barInLine = barInLine || block[i] == '|';
                lineOpen = true;
            }
        }
    }
    // A last line without a line feed counts too: "a|x\nb\nc|y" gives 2.
    return tasks + (lineOpen && barInLine ? 1 : 0);
}

struct Found {
    long number = 0;
    std::string name;
    std::size_t tasks = 0;
    std::time_t written = 0;
};

// The user's own regular file `name` in `folder`, opened without following a link or
// waiting, and read whole; false for anything else.
bool lookAt(int folder, const std::string& name, Found& found) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
        return false;
    }
    const Descriptor file(
        openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    // Checked again on the open descriptor, as another file may have taken the name since the
    // first look.
    struct stat opened {};
    if (file.get() < 0 || fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != geteuid()) {
        return false;
    }
    found.tasks = tasksIn(file.get());
    found.written = opened.st_mtime;
    return true;
}

// The hang-up files of `folder`, in the order their names were taken.
std::vector<Found> hangUpFilesIn(const std::string& folder) {
    std::vector<Found> files;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return files;
    }
    DIR* const listing = fdopendir(fd);
    if (listing == nullptr) {
        // Only a failed fdopendir leaves the descriptor to be closed here; otherwise closedir
        // closes it, so lookAt must use it before then.
        close(fd);
        return files;
    }
    while (const dirent* entry = readdir(listing)) {
        Found found;
        found.number = numberOf(entry->d_name);
        if (found.number >= 0 && lookAt(fd, entry->d_name, found)) {
            found.name = folder == "." ? entry->d_name : folder + "/" + entry->d_name;
            files.push_back(std::move(found));
        }
    }
    closedir(listing);
    // By number, not by text: vornel.hup.2 comes before vornel.hup.10.
    std::sort(files.begin(), files.end(),
              [](const Found& a, const Found& b) { return a.number < b.number; });
    return files;
}

// Compares device and inode, so that two spellings of one folder match; false where either cannot
// be looked up.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void tell(const Found& found) {
    // Stays empty if the time cannot be converted.
    char when[32] = "";
    std::tm local{};
    if (localtime_r(&found.written, &local) != nullptr) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    }
    std::cout << "Знайдено незбережені завдання: " << found.tasks << ", від " << when
              << " — виберіть 5 і введіть: ";
    writeShown(found.name);
    std::cout << std::endl;
}

} // namespace

void tellOfHangUpFiles() {
    std::vector<std::string> folders = {"."};
    const char* const home = std::getenv("HOME");
    // Without this check, a run started in the home folder would name each file twice.
    if (home != nullptr && *home != '\0' && !sameFolder(".", home)) {
        folders.emplace_back(home);
    }
    for (const std::string& folder : folders) {
        for (const Found& found : hangUpFilesIn(folder)) {
            tell(found);
        }
    }
}
