#include "task.h"

#include "console.h"
#include "disk.h"
#include "task_file.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Each task line is flushed on its own, so it leaves the program in one write.
void writeTaskLines(const std::vector<Task>& spysok, std::string_view doneWord) {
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
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    }
}

FileLines fileLinesOf(const std::vector<Task>& spysok, std::uint64_t bytes) {
    FileLines lines;
    lines.count = spysok.size();
    lines.bytes = bytes;
    lines.append = [&spysok](std::size_t i, std::string& out) { appendFileLine(out, spysok[i]); };
    return lines;
}

// Room for tasks that a long file is likely to hold is only a hint: without it the list grows
// as the tasks come.
void makeRoom(std::vector<Task>& spysok, std::size_t moreTasks) {
    try {
        spysok.reserve(spysok.size() + moreTasks);
    } catch (const std::exception&) {
    }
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
    case ENOMEM:
        return "недостатньо пам'яті";
    default:
        return "системна помилка";
    }
}

} // namespace

void dodatyZavdannya(std::vector<Task>& spysok) {
    Task t;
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
        std::cout << "Статус змінено " << shown(t.nazva) << ' ' << kDoneWord << std::endl;
        return;
    }
    std::cout << "Невірний номер завдання" << std::endl;
    if (std::cin.fail()) {
        skipUnreadable();
    }
}

void zberihytyUFile(std::vector<Task>& spysok) {
    std::string name;
    std::getline(std::cin, name);
    const FileSize size = fileSizeOf(spysok);
    const FileResult result = saveFile(name, fileLinesOf(spysok, size.bytes));
    switch (result.status) {
    case FileStatus::Done:
        std::cout << "завдання збережено в файл: " << shown(name) << std::endl;
        if (size.barReplaced) {
            std::cout << "Увага: символ «|» у назвах завдань замінено на «¦»" << std::endl;
        }
        break;
    case FileStatus::NotOpened:
        std::cout << "невдалося відкрити файл" << std::endl;
        break;
    case FileStatus::NotRead:
    case FileStatus::NotWritten:
        std::cout << "помилка запису у файл: " << shown(name) << " — " << reasonFor(result.error)
                  << std::endl;
        break;
    }
}

void zavantazhytyZFile(std::vector<Task>& spysok) {
    std::cout << "Ведіть назву файлу який хочете відкрити: ";
    std::string name;
    std::getline(std::cin, name);
    LineSink sink;
    sink.line = [&spysok](std::string_view line) {
        if (std::optional<Task> t = taskFromLine(line)) {
            spysok.push_back(std::move(*t));
        }
    };
    sink.expect = [&spysok](std::size_t moreLines) { makeRoom(spysok, moreLines); };
    const std::size_t before = spysok.size();
    const FileResult result = loadFile(name, sink);
    if (result.status != FileStatus::Done) {
        // A load that fails adds nothing: the list is as it was.
        spysok.erase(spysok.begin() + static_cast<std::ptrdiff_t>(before), spysok.end());
    }
    switch (result.status) {
    case FileStatus::Done:
        std::cout << "Завдання успішно завантажено з файлу: " << shown(name) << std::endl;
        break;
    case FileStatus::NotOpened:
        std::cout << "не вдалося відкрити файл" << std::endl;
        break;
    case FileStatus::NotRead:
    case FileStatus::NotWritten:
        std::cout << "помилка читання файлу: " << shown(name) << " — " << reasonFor(result.error)
                  << std::endl;
        break;
    }
}
