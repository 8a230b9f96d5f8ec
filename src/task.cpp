#include "task.h"

#include "console.h"
#include "disk.h"
#include "end_request.h"
#include "foreign_file.h"
#include "line_editor.h"
#include "question.h"
#include "reasons.h"
#include "screen_output.h"
#include "signal_policy.h"
#include "task_file.h"
#include "typed_answer.h"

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

// Room for tasks that a long file is likely to hold is only a hint: without it the list grows
// as the tasks come.
void makeRoom(std::vector<Task>& spysok, std::size_t moreTasks) {
    try {
        spysok.reserve(spysok.size() + moreTasks);
    } catch (const std::exception&) {
    }
}

// Reads the rest of the input line into `line`; running out of memory part way leaves nothing
// of the line to be read later. False when the answer was taken back.
bool readLine(std::string& line, InputKind kind) {
    const AnswerEnd end = readAnswer(kind, {}, [&line] { std::getline(std::cin, line); });
    if (readRanOutOfMemory()) {
        std::string().swap(line);
        throw std::bad_alloc();
    }
    return !takenBack(end);
}

// A run asked to end keeps its list as it was and ends; a FIFO may never be opened at its other
// end, nor a load end by itself. At a terminal Ctrl-C stops them too.
bool stopsAFileWait() {
    return ctrlCPressed() || endRequested() != 0;
}

// What a save or a load says of its outcome.
struct FileMessages {
    std::string_view done;      // followed by the file's name
    std::string_view notOpened; // followed by the reason
    std::string_view failed;    // followed by the name and the reason
};

// What the user should know beside a save's outcome: a file left where it was, a cleanup
// that failed, a write in place that had no backup to fall back on.
void reportNote(const FileNote& note) {
    switch (note.kind) {
    case NoteKind::Leftover:
        std::cout << "Увага: поруч лишився файл попереднього збереження: ";
        break;
    case NoteKind::NotRemoved:
        std::cout << "Увага: не вдалося видалити файл: ";
        break;
    case NoteKind::NotFlushed:
        std::cout << "Увага: не вдалося записати на диск вміст каталогу: ";
        break;
    case NoteKind::Emptied:
        std::cout << "створений файл не вдалося видалити, його спорожнено: ";
        break;
    case NoteKind::NoBackup:
        std::cout << "резервної копії не зроблено: файл може містити частину старого списку й "
                     "частину нового"
                  << std::endl;
        return;
    }
    writeShown(note.path);
    if (note.error != 0) {
        std::cout << " — " << reasonFor(note.error);
    }
    std::cout << std::endl;
}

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
    for (const FileNote& note : result.notes) {
        reportNote(note);
    }
}

// Running out of memory gives up only the operation: the list is as it was before it. A save
// or a load given up is one that failed.
template <typename List, typename Change>
Change unlessOutOfMemory(Change (*operation)(List&), List& spysok, bool ofAFile = false) {
    try {
        return operation(spysok);
    } catch (const std::bad_alloc&) {
        sayOutOfMemory();
        if (ofAFile) {
            noteFileFailed();
        }
        return Change();
    }
}

ListChange addTask(std::vector<Task>& spysok) {
    Task t;
    std::cout << "Введіть назву завдання: ";
    if (!readLine(t.nazva, InputKind::TaskName)) {
        return ListChange::None;
    }
    spysok.push_back(t); // a copy is allocated to fit; the read line may have grown larger
    return ListChange::Changed;
}

void showList(const std::vector<Task>& spysok) {
    if (spysok.empty()) {
        std::cout << "Список порожній" << '\n';
        return;
    }
    std::cout << "Список завдань:" << std::endl << std::endl;
    writeTaskLines(spysok, kDoneWord);
}

ListChange markDone(std::vector<Task>& spysok) {
    std::uint64_t i = 0;
    writeTaskLines(spysok, "виконано");
    const char* const prompt = "\nВведіть номер завдання, статус якого хочете змінити: ";
    std::cout << prompt << std::endl;
    // The extraction would wrap a negative number round to a large one, perhaps a valid one.
    bool negative = false;
    const AnswerEnd end = readAnswer(InputKind::Number, prompt, [&] {
        if (atTerminal()) {
            std::string line;
            readTypedLine(line);
            i = taskNumberIn(line).value_or(0);
            return;
        }
        std::cin >> std::ws;
        negative = std::cin.peek() == '-';
        std::cin >> i;
    });
    if (readRanOutOfMemory()) {
        throw std::bad_alloc();
    }
    if (takenBack(end)) {
        return ListChange::None;
    }
    if (!negative && i != 0 && i <= spysok.size()) {
        Task& t = spysok[i - 1];
        const bool wasDone = std::exchange(t.vykonano, true);
        std::cout << "Статус змінено ";
        writeShown(t.nazva);
        std::cout << ' ' << kDoneWord << std::endl;
        return wasDone ? ListChange::None : ListChange::Changed;
    }
    std::cout << "Невірний номер завдання" << std::endl;
    if (!atTerminal() && std::cin.fail()) {
        skipUnreadable();
    }
    return ListChange::None;
}

// At a terminal, whether the person agrees to replace the file `name`, which holds something
// else than tasks. No, Ctrl-C and Ctrl-D take the save back.
bool replaceAgreed(const std::string& name) {
    std::cout << "Файл «";
    writeShown(name);
    std::cout << "» існує і не схожий на список завдань. Замінити його? (т/Н): ";
    const Reply reply = readReply();
    if (reply == Reply::Ended) {
        std::cout << std::endl; // the menu on a line of its own
    }
    return reply == Reply::Yes;
}

ListChange saveList(std::vector<Task>& spysok) {
    if (editingLines()) {
        // Pipes and scripts get no prompt here, as they always did.
        std::cout << "Введіть назву файлу для збереження: ";
    }
    std::string name;
    if (!readLine(name, InputKind::FileName)) {
        return ListChange::None;
    }
    if (atTerminal() && holdsSomethingElse(name) && !replaceAgreed(name)) {
        return ListChange::None;
    }
    const FileSize size = fileSizeOf(spysok);
    const FileResult result = [&] {
        // Ctrl-C ends a save only while it waits for a FIFO's reader; writes, once begun,
        // are finished.
        const CtrlCScope interrupts;
        return saveFile(name, fileLinesOf(spysok, size.bytes), stopsAFileWait);
    }();
    report(result, name,
           {"завдання збережено в файл: ", "невдалося відкрити файл", "помилка запису у файл: "});
    if (result.status == FileStatus::Done && size.barReplaced) {
        std::cout << "Увага: символ «|» у назвах завдань замінено на «¦»" << std::endl;
    }
    return result.status == FileStatus::Done ? ListChange::Saved : ListChange::None;
}

ListChange loadList(std::vector<Task>& spysok) {
    std::cout << "Ведіть назву файлу який хочете відкрити: ";
    std::string name;
    if (!readLine(name, InputKind::FileName)) {
        return ListChange::None;
    }
    LineSink sink;
    sink.line = [&spysok](std::string_view line) {
        std::optional<Task> t = taskFromLine(line);
        if (t) {
            spysok.push_back(std::move(*t));
        }
        return t.has_value();
    };
    sink.expect = [&spysok](std::size_t moreLines) { makeRoom(spysok, moreLines); };
    sink.stopped = stopsAFileWait;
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
    return spysok.size() > before ? ListChange::Appended : ListChange::None;
}

} // namespace

ListChange dodatyZavdannya(std::vector<Task>& spysok) {
    return unlessOutOfMemory(addTask, spysok);
}

void pokazatySpysok(const std::vector<Task>& spysok) {
    unlessOutOfMemory(showList, spysok);
}

ListChange poznachytyVykonane(std::vector<Task>& spysok) {
    return unlessOutOfMemory(markDone, spysok);
}

ListChange zberihytyUFile(std::vector<Task>& spysok) {
    return unlessOutOfMemory(saveList, spysok, true);
}

ListChange zavantazhytyZFile(std::vector<Task>& spysok) {
    return unlessOutOfMemory(loadList, spysok, true);
}
