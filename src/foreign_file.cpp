#include "foreign_file.h"

#include "descriptor.h"
#include "save_target.h"
#include "task_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1 << 16; // what is read at a time

// A line as a save writes it: a name, "|" and one of the two status words.
bool isTaskLine(std::string_view line) {
    const std::optional<Task> task = taskFromLine(line);
    if (!task) {
        return false;
    }
    const std::string_view status = task->vykonano ? kDoneWord : kNotDoneWord;
    return line.size() == task->nazva.size() + 1 + status.size() &&
           line.substr(line.size() - status.size()) == status;
}

// True at the first line of `fd` that is no task line; false at the end, or where a read fails.
bool someLineIsNoTask(int fd) {
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 && !partial.empty() && !isTaskLine(partial);
        }
        const std::string_view got(block.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl = got.find('\n'); nl != std::string_view::npos;
             nl = got.find('\n', start)) {
            partial.append(got.substr(start, nl - start));
            if (!isTaskLine(partial)) {
                return true;
            }
            partial.clear();
            start = nl + 1;
        }
        partial.append(got.substr(start));
    }
}

} // namespace

bool holdsSomethingElse(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        return false;
    }
    Target target;
    if (findTarget(name, target) || !target.exists) {
        return false;
    }
    // Only a regular file is opened: opening a device or a FIFO may act, or wait.
    struct stat entry {};
    if (fstatat(target.folder.get(), target.base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode) || entry.st_size == 0) {
        return false;
    }
    // One put in its place since is opened without waiting, and checked again.
    const Descriptor file(openat(target.folder.get(), target.base.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    // A file the user may not read cannot be shown to be a task list.
    if (file.get() < 0 && (errno == EACCES || errno == EPERM)) {
        return true;
    }
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return false;
    }
    return someLineIsNoTask(file.get());
}
