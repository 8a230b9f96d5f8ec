#include "hang_up_file.h"

#include "descriptor.h"
#include "disk.h"
#include "reasons.h"
#include "task_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// The first free name of `folder` takes the list: the name written, or empty and `error`.
std::string saveIn(const std::string& folder, const FileLines& lines, int& error) {
    for (int number = 0; number < kNamesTried; ++number) {
        std::string name = nameIn(folder, number);
        const FileResult result = saveNewFile(name, lines);
        if (result.status == FileStatus::Done) {
            return name;
        }
        error = result.error;
        if (error != EEXIST) {
            break;
        }
    }
    return {};
}

void say(const std::string& line) {
    writeAll(STDERR_FILENO, line);
}

} // namespace

void saveHangUpFile(const std::vector<Task>& spysok) {
    const FileLines lines = fileLinesOf(spysok, fileSizeOf(spysok).bytes);
    int error = 0;
    std::string written = saveIn("", lines, error);
    const char* const home = std::getenv("HOME");
    if (written.empty() && home != nullptr && *home != '\0') {
        written = saveIn(home, lines, error);
    }
    if (written.empty()) {
        say("vornel: незбережені завдання не вдалося записати — " + std::string(reasonFor(error)) +
            "\n");
        return;
    }
    say("vornel: незбережені завдання записано у файл: " + written + "\n");
}
