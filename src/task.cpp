#include "task.h"

#include "console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view kDoneWord = "Виконано";
constexpr std::string_view kNotDoneWord = "Не виконано";

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

// Each task line is flushed on its own, so it goes straight to the descriptor in one write.
void writeTaskLines(const std::vector<Task>& spysok, std::string_view doneWord) {
    std::cout.flush();
    std::string line;
    char number[20];
    for (std::uint64_t j = 0; j < spysok.size(); ++j) {
        const Task& t = spysok[j];
        line.assign(number, std::to_chars(number, number + sizeof number, j + 1).ptr);
        line += '.';
        appendShown(line, t.nazva);
        line += '[';
        line.append(t.vykonano ? doneWord : kNotDoneWord);
        line += "]\n";
        writeAll(STDOUT_FILENO, line);
    }
}

// A "|" inside a name would split its line in two places; U+00A6 looks alike and splits nothing.
const std::string_view kNameBarReplacement = "\xC2\xA6";
const std::size_t kBlockBytes = 1 << 16; // what a save writes or a load reads at a time

enum class SaveOutcome { Saved, OpenFailed, WriteFailed };

void appendFileLine(std::string& out, const Task& t, bool& barReplaced) {
    std::string_view name = t.nazva;
    for (std::size_t bar = name.find('|'); bar != std::string_view::npos; bar = name.find('|')) {
        out.append(name.substr(0, bar)).append(kNameBarReplacement);
        name.remove_prefix(bar + 1);
        barReplaced = true;
    }
    out.append(name).append("|").append(t.vykonano ? kDoneWord : kNotDoneWord).append("\n");
}

bool writeTasks(int fd, const std::vector<Task>& spysok, bool lineByLine, bool& barReplaced) {
    std::string pending;
    for (const Task& t : spysok) {
        appendFileLine(pending, t, barReplaced);
        if (lineByLine || pending.size() >= kBlockBytes) {
            if (!writeAll(fd, pending)) {
                return false;
            }
            pending.clear();
        }
    }
    return writeAll(fd, pending);
}

SaveOutcome saveInPlace(const std::vector<Task>& spysok, const std::string& name,
                        bool& barReplaced) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return SaveOutcome::OpenFailed;
    }
    struct stat st {};
    bool ok = writeTasks(fd, spysok, true, barReplaced);
    if (ok && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ok = fsync(fd) == 0;
    }
    ok = close(fd) == 0 && ok;
    return ok ? SaveOutcome::Saved : SaveOutcome::WriteFailed;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes the whole list to a fresh file beside `target` and renames it over `target`, so a
// crash or a failed write leaves the old content whole. Returns nothing when no faithful
// replacement can be made there (no temporary file, or the old owner cannot be kept).
std::optional<SaveOutcome> saveByReplacing(const std::vector<Task>& spysok,
                                           const std::string& target, const struct stat* old,
                                           bool& barReplaced) {
    const std::size_t slash = target.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    std::string temp = target.substr(0, baseStart) + "." + target.substr(baseStart) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat created {};
    const bool keepsOwner = old == nullptr ||
                            (fstat(fd, &created) == 0 && created.st_uid == old->st_uid &&
                             created.st_gid == old->st_gid) ||
                            fchown(fd, old->st_uid, old->st_gid) == 0;
    if (!keepsOwner) {
        close(fd);
        unlink(temp.c_str());
        return std::nullopt;
    }
    const mode_t mode = old == nullptr ? newFileMode() : old->st_mode & 07777;
    bool ok = fchmod(fd, mode) == 0 && writeTasks(fd, spysok, false, barReplaced) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), target.c_str()) == 0) {
        return SaveOutcome::Saved;
    }
    unlink(temp.c_str());
    return SaveOutcome::WriteFailed;
}

// A single-linked regular file, or a name not yet taken, is replaced whole; anything else
// (a device, a FIFO, a file with several links) can only be written where it is.
SaveOutcome saveTasks(const std::vector<Task>& spysok, const std::string& name, bool& barReplaced) {
    if (name.empty()) {
        return SaveOutcome::OpenFailed;
    }
    struct stat st {};
    std::optional<SaveOutcome> replaced;
    if (stat(name.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            // The folder may allow a rename where the file itself is read-only.
            const int probe = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (probe < 0) {
                return SaveOutcome::OpenFailed;
            }
            close(probe);
            // Replace the final target, so that a symbolic link stays a link.
            if (char* target = realpath(name.c_str(), nullptr)) {
                replaced = saveByReplacing(spysok, target, &st, barReplaced);
                std::free(target);
            }
        }
    } else if (errno == ENOENT && lstat(name.c_str(), &st) != 0 && errno == ENOENT) {
        replaced = saveByReplacing(spysok, name, nullptr, barReplaced);
    }
    return replaced ? *replaced : saveInPlace(spysok, name, barReplaced);
}

void appendTaskFromLine(std::vector<Task>& spysok, std::string_view line) {
    const std::size_t delimiterPos = line.find('|');
    if (delimiterPos == std::string_view::npos) {
        return;
    }
    const std::string_view status = line.substr(delimiterPos + 1);
    spysok.push_back(Task{std::string(line.substr(0, delimiterPos)), status == kDoneWord});
}

// A long file would make the list regrow again and again. After the first block, room is made
// for about as many tasks as the rest of the file holds at that rate; an odd first block can
// reserve no more than a few times the file's size.
void reserveForTheRest(std::vector<Task>& spysok, int fd, std::size_t blockBytes,
                       std::size_t blockTasks) {
    struct stat st {};
    if (blockTasks == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) <= blockBytes) {
        return;
    }
    const auto fileBytes = static_cast<double>(st.st_size);
    const double likely =
        1.1 * fileBytes * static_cast<double>(blockTasks) / static_cast<double>(blockBytes);
    try {
        spysok.reserve(spysok.size() + static_cast<std::size_t>(std::min(likely, fileBytes / 8)));
    } catch (const std::exception&) {
        // Only a hint: without the room the list grows as the tasks come.
    }
}

// Appends a task for every line that holds a "|"; false when reading failed part way.
bool loadTasks(int fd, std::vector<Task>& spysok) {
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    bool firstBlock = true;
    for (;;) {
        const std::size_t before = spysok.size();
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        const char* p = block.data();
        const char* const end = p + n;
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
            if (partial.empty()) {
                appendTaskFromLine(spysok, std::string_view(p, nl - p));
            } else {
                partial.append(p, nl);
                appendTaskFromLine(spysok, partial);
                partial.clear();
            }
            p = nl + 1;
        }
        partial.append(p, end);
        if (firstBlock) {
            reserveForTheRest(spysok, fd, static_cast<std::size_t>(n), spysok.size() - before);
            firstBlock = false;
        }
    }
    appendTaskFromLine(spysok, partial);
    return true;
}

int openForReading(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void dodatyZavdannya(std::vector<Task>& spysok) {
    Task t{};
    std::cout << "Введіть назву завдання: ";
    std::getline(std::cin, t.nazva);
    t.vykonano = false;
    spysok.push_back(t); // a copy is allocated to fit; the read line may have grown larger
}

void pokazatySpysok(const std::vector<Task>& spysok) {
    if (spysok.empty()) {
        std::cout << "Список порожній" << '\n';
        return;
    }
    std::cout << "Список завдань:" << std::endl << std::endl;
    writeTaskLines(spysok, kDoneWord);
}

void poznachytyVykonane(std::vector<Task>& spysok) {
    std::uint64_t i = 0;
    writeTaskLines(spysok, "виконано");
    std::cout << "\nВведіть номер завдання, статус якого хочете змінити: " << std::endl;
    // The extraction would wrap a negative number round to a large one, perhaps a valid one.
    std::cin >> std::ws;
    const bool negative = std::cin.peek() == '-';
    std::cin >> i;
    if (!negative && i != 0 && i <= spysok.size()) {
        Task& t = spysok[i - 1];
        t.vykonano = true;
        std::cout << "Статус змінено " << shown(t.nazva) << " Виконано" << std::endl;
        return;
    }
    std::cout << "Невірний номер завдання" << std::endl;
    if (std::cin.fail()) {
        std::cin.clear();
        std::cin.get();
    }
}

void zberihytyUFile(std::vector<Task>& spysok) {
    std::string name;
    std::getline(std::cin, name);
    bool barReplaced = false;
    switch (saveTasks(spysok, name, barReplaced)) {
    case SaveOutcome::OpenFailed:
        std::cout << "невдалося відкрити файл" << std::endl;
        break;
    case SaveOutcome::WriteFailed:
        std::cout << "помилка запису у файл: " << shown(name) << std::endl;
        break;
    case SaveOutcome::Saved:
        std::cout << "завдання збережено в файл: " << shown(name) << std::endl;
        if (barReplaced) {
            std::cout << "Увага: символ «|» у назвах завдань замінено на «¦»" << std::endl;
        }
        break;
    }
}

void zavantazhytyZFile(std::vector<Task>& spysok) {
    std::cout << "Ведіть назву файлу який хочете відкрити: ";
    std::string name;
    std::getline(std::cin, name);
    const int fd = openForReading(name);
    if (fd < 0) {
        std::cout << "не вдалося відкрити файл" << std::endl;
        return;
    }
    const bool complete = loadTasks(fd, spysok);
    close(fd);
    if (complete) {
        std::cout << "Завдання успішно завантажено з файлу: " << shown(name) << std::endl;
    } else {
        std::cout << "помилка читання файлу: " << shown(name) << std::endl;
    }
}
