#include "task.h"

#include "console.h"
#include "disk.h"
#include "signal_policy.h"
#include "task_file.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Each task line is flushed on its own, so it leaves the program in one write. Nothing is
// allocated: a list that fitted in memory can always be shown.
void writeTaskLines(const std::vector<Task>& spysok, std::string_view doneWord) {
    char number[24];
    for (std::uint64_t j = 0; j < spysok.size(); ++j) {
        const Task& t = spysok[j];
        char* end = std::to_chars(number, number + sizeof number - 1, j + 1).ptr;
        *end++ = '.';
        writeText(std::string_view(number, static_cast<std::size_t>(end - number)));
        writeShown(t.nazva);
        writeText("[");
        writeText(t.vykonano ? doneWord : kNotDoneWord);
        writeText("]\n");
        flushLine();
    }
}

FileLines fileLinesOf(const std::vector<Task>& spysok, std::uint64_t bytes) {
    FileLines lines;
    lines.count = spysok.size();
    lines.bytes = bytes;
    lines.put = [&spysok](std::size_t i, const PieceSink& sink) { putFileLine(spysok[i], sink); };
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

// Reads the rest of the input line into `line`; running out of memory part way leaves nothing
// of the line to be read later.
void readLine(std::string& line, InputKind kind) {
    readingNext(kind);
    std::getline(std::cin, line);
    if (readRanOutOfMemory()) {
        std::string().swap(line);
        throw std::bad_alloc();
    }
}

// What a save or a load says of its outcome.
struct FileMessages {
    std::string_view done;      // followed by the file's name
    std::string_view notOpened; // followed by the reason
    std::string_view failed;    // followed by the name and the reason
};

// Allocates nothing: a save that was done is never reported as running out of memory.
void report(const FileResult& result, const std::string& name, const FileMessages& messages) {
    if (result.status != FileStatus::Done) {
        noteFileFailed();
    }
    switch (result.status) {
    case FileStatus::Done:
        std::cout << messages.done;
        writeShown(name);
        std::cout << std::endl;
        break;
    case FileStatus::NotOpened:
        std::cout << messages.notOpened << " — " << reasonFor(result.error) << std::endl;
        break;
    case FileStatus::NotRead:
    case FileStatus::NotWritten:
        std::cout << messages.failed;
        writeShown(name);
        std::cout << " — " << reasonFor(result.error) << std::endl;
        if (!result.backup.empty()) {
            std::cout << "старий список лишився у файлі: ";
            writeShown(result.backup);
            std::cout << std::endl;
        }
        break;
    }
}

// Running out of memory gives up only the operation: the list is as it was before it. False
// when it did.
template <typename List> bool unlessOutOfMemory(void (*operation)(List&), List& spysok) {
    try {
        operation(spysok);
        return true;
    } catch (const std::bad_alloc&) {
        sayOutOfMemory();
        return false;
    }
}

void addTask(std::vector<Task>& spysok) {
    Task t;
    std::cout << "Введіть назву завдання: ";
    readLine(t.nazva, InputKind::TaskName);
    spysok.push_back(t); // a copy is allocated to fit; the read line may have grown larger
}

void showList(const std::vector<Task>& spysok) {
    if (spysok.empty()) {
        std::cout << "Список порожній" << '\n';
        return;
    }
    std::cout << "Список завдань:" << std::endl << std::endl;
    writeTaskLines(spysok, kDoneWord);
}

void markDone(std::vector<Task>& spysok) {
    std::uint64_t i = 0;
    writeTaskLines(spysok, "виконано");
    const char* const prompt = "\nВведіть номер завдання, статус якого хочете змінити: ";
    std::cout << prompt << std::endl;
    // The extraction would wrap a negative number round to a large one, perhaps a valid one.
    readingNext(InputKind::Number, prompt);
    std::cin >> std::ws;
    const bool negative = std::cin.peek() == '-';
    std::cin >> i;
    if (readRanOutOfMemory()) {
        throw std::bad_alloc();
    }
    if (!negative && i != 0 && i <= spysok.size()) {
        Task& t = spysok[i - 1];
        t.vykonano = true;
        std::cout << "Статус змінено ";
        writeShown(t.nazva);
        std::cout << ' ' << kDoneWord << std::endl;
        return;
    }
    std::cout << "Невірний номер завдання" << std::endl;
    if (std::cin.fail()) {
        skipUnreadable();
    }
}

void saveList(std::vector<Task>& spysok) {
    if (editingLines()) {
        // Pipes and scripts get no prompt here, as they always did.
        std::cout << "Введіть назву файлу для збереження: ";
    }
    std::string name;
    readLine(name, InputKind::FileName);
    const FileSize size = fileSizeOf(spysok);
    const FileResult result = [&] {
        // Ctrl-C ends a save only while it waits for a FIFO's reader; writes, once begun,
        // are finished.
        const CtrlCScope interrupts;
        return saveFile(name, fileLinesOf(spysok, size.bytes));
    }();
    report(result, name,
           {"завдання збережено в файл: ", "невдалося відкрити файл", "помилка запису у файл: "});
    if (result.status == FileStatus::Done && size.barReplaced) {
        std::cout << "Увага: символ «|» у назвах завдань замінено на «¦»" << std::endl;
    }
}

void loadList(std::vector<Task>& spysok) {
    std::cout << "Ведіть назву файлу який хочете відкрити: ";
    std::string name;
    readLine(name, InputKind::FileName);
    LineSink sink;
    sink.line = [&spysok](std::string_view line) {
        std::optional<Task> t = taskFromLine(line);
        if (t) {
            spysok.push_back(std::move(*t));
        }
        return t.has_value();
    };
    sink.expect = [&spysok](std::size_t moreLines) { makeRoom(spysok, moreLines); };
    sink.stopped = ctrlCPressed;
    const std::size_t before = spysok.size();
    const FileResult result = [&] {
        // At a terminal Ctrl-C stops a load that reads or waits for long.
        const CtrlCScope interrupts;
        return loadFile(name, sink);
    }();
    if (result.status != FileStatus::Done) {
        // A load that fails adds nothing: the list is as it was.
        spysok.erase(spysok.begin() + static_cast<std::ptrdiff_t>(before), spysok.end());
    }
    report(result, name,
           {"Завдання успішно завантажено з файлу: ", "не вдалося відкрити файл",
            "помилка читання файлу: "});
}

} // namespace

void dodatyZavdannya(std::vector<Task>& spysok) {
    unlessOutOfMemory(addTask, spysok);
}

void pokazatySpysok(const std::vector<Task>& spysok) {
    unlessOutOfMemory(showList, spysok);
}

void poznachytyVykonane(std::vector<Task>& spysok) {
    unlessOutOfMemory(markDone, spysok);
}

void zberihytyUFile(std::vector<Task>& spysok) {
    if (!unlessOutOfMemory(saveList, spysok)) {
        noteFileFailed(); // a save given up is a save that failed
    }
}

void zavantazhytyZFile(std::vector<Task>& spysok) {
    if (!unlessOutOfMemory(loadList, spysok)) {
        noteFileFailed();
    }
}
