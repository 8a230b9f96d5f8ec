#include "hang_up_file.h"

#include "descriptor.h"
#include "disk.h"
#include "reasons.h"
#include "task_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kNamesTried = 1000; // in each folder

std::string nameIn(const std::string& folder, int number) {
    std::string name = folder.empty() ? "" : folder + "/";
    name += kHangUpName;
    if (number > 0) {
        name += "." + std::to_string(number);
    }
    return name;
}

// Why no folder took the list: the errno of the last failure, or every name taken.
struct NotKept {
    int error = 0;
    bool allTaken = false;
};

// The first free name of `folder` takes the list, readable by its owner alone: the list may
// come from a private file, and the folder be one that others read. The name written, or
// empty and why not.
std::string saveIn(const std::string& folder, const FileLines& lines, NotKept& why) {
    for (int number = 0; number < kNamesTried; ++number) {
        std::string name = nameIn(folder, number);
        const FileResult result = saveNewFile(name, lines, 0600);
        if (result.status == FileStatus::Done) {
            return name;
        }
        why.error = result.error;
        if (why.error != EEXIST) {
            why.allTaken = false;
            return {};
        }
    }
    why.allTaken = true;
    return {};
}

// $HOME, or the home folder of the user's account where HOME is not set; empty if neither.
std::string homeFolder() {
    const char* const home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* const account = getpwuid(getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

// A sticky folder that all may write, such as /tmp: others see what is made there.
bool sharedFolder(const char* folder) {
    struct stat st {};
    return stat(folder, &st) == 0 && (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
}

void say(const std::string& line) {
    writeAll(STDERR_FILENO, line);
}

} // namespace

void saveHangUpFile(const std::vector<Task>& spysok) {
    const FileLines lines = fileLinesOf(spysok, fileSizeOf(spysok).bytes);
    const std::string home = homeFolder();
    std::vector<std::string> folders{""};
    if (!home.empty()) {
        folders.insert(sharedFolder(".") ? folders.begin() : folders.end(), home);
    }
    NotKept why;
    for (const std::string& folder : folders) {
        const std::string written = saveIn(folder, lines, why);
        if (!written.empty()) {
            say("vornel: незбережені завдання записано у файл: " + written + "\n");
            return;
        }
    }
    say("vornel: незбережені завдання не вдалося записати — " +
        (why.allTaken ? "усі назви від vornel.hup до vornel.hup." +
                            std::to_string(kNamesTried - 1) + " зайняті"
                      : std::string(reasonFor(why.error))) +
        "\n");
}
