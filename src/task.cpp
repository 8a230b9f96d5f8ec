#include "task.h"

#include "console.h"
#include "file_save.h"
#include "line_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view kDoneWord = "Виконано";
constexpr std::string_view kNotDoneWord = "Не виконано";

// Like every other write to standard output, its outcome is not examined.
void writeToScreen(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno != EINTR) {
            return;
        }
        bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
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
        writeToScreen(line);
    }
}

// What follows a name on its line in a task file.
constexpr std::string_view kDoneLineEnd = "|Виконано\n";
constexpr std::string_view kNotDoneLineEnd = "|Не виконано\n";
// A "|" inside a name would split its line in two places; U+00A6 looks alike and splits nothing.
const std::string_view kNameBarReplacement = "\xC2\xA6";
const std::size_t kBlockBytes = 1 << 16; // what a load reads at a time

void appendFileLine(std::string& out, const Task& t) {
    std::string_view name = t.nazva;
    for (std::size_t bar = name.find('|'); bar != std::string_view::npos; bar = name.find('|')) {
        out.append(name.substr(0, bar)).append(kNameBarReplacement);
        name.remove_prefix(bar + 1);
    }
    out.append(name).append(t.vykonano ? kDoneLineEnd : kNotDoneLineEnd);
}

std::size_t barsIn(std::string_view name) {
    std::size_t bars = 0;
    for (std::size_t at = name.find('|'); at != std::string_view::npos;
         at = name.find('|', at + 1)) {
        ++bars;
    }
    return bars;
}

FileLines fileLinesOf(const std::vector<Task>& spysok, bool& barReplaced) {
    FileLines lines;
    lines.count = spysok.size();
    for (const Task& t : spysok) {
        const std::size_t bars = barsIn(t.nazva);
        barReplaced = barReplaced || bars > 0;
        const std::string_view lineEnd = t.vykonano ? kDoneLineEnd : kNotDoneLineEnd;
        lines.bytes += t.nazva.size() + bars * (kNameBarReplacement.size() - 1) + lineEnd.size();
    }
    lines.append = [&spysok](std::size_t i, std::string& out) { appendFileLine(out, spysok[i]); };
    return lines;
}

// Why a write or a read failed, in the user's words.
std::string_view reasonFor(int error) {
    switch (error) {
    case ENOSPC:
        return "немає місця на диску";
    case EDQUOT:
        return "перевищено дискову квоту";
    case EFBIG:
        return "файл завеликий";
    case EACCES:
    case EPERM:
        return "немає дозволу";
    case EROFS:
        return "файлова система лише для читання";
    case EIO:
        return "помилка введення-виведення";
    case EPIPE:
        return "канал закрито з іншого боку";
    case EINTR:
        return "перервано";
    default:
        return "системна помилка";
    }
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

// Appends a task for every line that holds a "|"; 0, or the errno of a read that failed.
int loadTasks(int fd, std::vector<Task>& spysok) {
    std::vector<char> block(kBlockBytes);
    std::string partial; // a line cut by the end of a block
    bool firstBlock = true;
    for (;;) {
        const std::size_t before = spysok.size();
        const ssize_t n = read(fd, block.data(), block.size());
        if (ctrlCPressed()) {
            return EINTR;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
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
    return 0;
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
    readingNext(InputKind::TaskName);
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
    readingNext(InputKind::Number);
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
    readingNext(InputKind::FileName);
    std::getline(std::cin, name);
    bool barReplaced = false;
    const SaveOutcome outcome = saveFile(name, fileLinesOf(spysok, barReplaced));
    switch (outcome.result) {
    case SaveResult::NotOpened:
        std::cout << "невдалося відкрити файл" << std::endl;
        break;
    case SaveResult::NotWritten:
        std::cout << "помилка запису у файл: " << shown(name) << " — " << reasonFor(outcome.error)
                  << std::endl;
        break;
    case SaveResult::Saved:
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
    readingNext(InputKind::FileName);
    std::getline(std::cin, name);
    const std::size_t before = spysok.size();
    int error = 0;
    {
        // At a terminal Ctrl-C stops a load that reads or waits for long; the list stays as it was.
        const CtrlCInterrupts interruptible;
        const int fd = openForReading(name);
        if (fd < 0 && !ctrlCPressed()) {
            std::cout << "не вдалося відкрити файл" << std::endl;
            return;
        }
        error = fd < 0 ? EINTR : loadTasks(fd, spysok);
        if (fd >= 0) {
            close(fd);
        }
    }
    if (error == EINTR) {
        spysok.resize(before);
    }
    if (error == 0) {
        std::cout << "Завдання успішно завантажено з файлу: " << shown(name) << std::endl;
    } else {
        std::cout << "помилка читання файлу: " << shown(name) << " — " << reasonFor(error)
                  << std::endl;
    }
}
