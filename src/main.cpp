/*
 * Runs a numbered menu over one in-memory list of tasks: each round prints the menu, reads a
 * choice and hands the list to the chosen action, whose reported change updates the flag for
 * unsaved work. At a terminal a whole typed line is parsed; other input is read from the stream as
 * a number. Descriptors, end requests and the console are set up before the options are looked at.
 * Choosing 6 and running out of input both pass the same check for unsaved tasks.
 */
#include "console.h"
#include "end_request.h"
#include "hang_up_notice.h"
#include "leaving.h"
#include "line_editor.h"
#include "task.h"
#include "typed_answer.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Використання: vornel [--help | --version]\n"
    "Список завдань для термінала: меню українською мовою, щоб додати завдання, показати\n"
    "список, позначити завдання як виконане, зберегти список у файл і завантажити його з\n"
    "файлу. Інших аргументів програма не бере: їх пропущено.\n"
    "\n"
    "  --help     показати цю довідку й вийти\n"
    "  --version  показати версію й вийти\n"
    "\n"
    "Посібник: man vornel (англійською), man -L uk vornel (українською).\n";

// The first of --help and --version answers; every other argument is ignored.
bool answeredOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << kUsage << std::flush;
            return true;
        }
        // VORNEL_VERSION has to be a string literal, since it is joined to its neighbours at
        // compile time.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "vornel " VORNEL_VERSION "\n" << std::flush;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const char* const menu = "\n--- Меню ---\n"
                             "1. Додати завдання\n"
                             "2. Показати список завдань\n"
                             "3. Позначити завдання як виконане\n"
                             "4. Зберегти завдання у файл\n"
                             "5. Завантажити завдання з файлу\n"
                             "6. Вийти\n"
                             "Ваш вибір: ";
    guardStandardDescriptors();
    catchEndRequests(atTerminal());
    useConsole();
    if (answeredOption(argc, argv)) {
        return finishConsole();
    }
    std::vector<Task> spysok;
    bool unsaved = false;
    int vibor = 0;
    // A quit with unsaved tasks is asked about first, where a person answers.
    const auto quits = [&unsaved] { return !unsaved || !atTerminal() || quitAnyway(); };
    if (atTerminal()) {
        tellOfHangUpFiles();
    }
    for (;;) {
        // Checked here and again after the read, so that a request made during an action or while
        // waiting for input is handled before the next step.
        endIfRequested(spysok, unsaved);
        std::cout << menu << std::endl;
        bool inputEnded = false;
        bool readFailed = false;
        readAnswer(InputKind::Choice, menu, [&] {
            if (atTerminal()) {
                std::string line;
                inputEnded = !readTypedLine(line);
                const std::optional<int> typed = choiceIn(line);
                readFailed = !typed;
                vibor = typed.value_or(0);
                return;
            }
            // Skipping the blanks first tells an ended input apart from a number that failed.
            std::cin >> std::ws;
            // True only when nothing but blanks was left: a last "2" without a line feed leaves it
            // false and is still acted on, and the next round finds the end.
            inputEnded = std::cin.eof();
            std::cin >> vibor;
            readFailed = std::cin.fail();
            // Takes the one character after the number, normally its line feed, which a later read
            // of a whole line would see as an empty one. After a failed read it takes nothing, so
            // the bad input stays for skipUnreadable().
            std::cin.get();
        });
        endIfRequested(spysok, unsaved);
        if (readRanOutOfMemory()) {
            sayOutOfMemory();
            continue;
        }
        // Comes before the next check, which would report an ended input as a bad number and show
        // the menu again.
        if (readFailed && inputEnded) {
            if (quits()) {
                break;
            }
            continue;
        }
        // 0 and negative numbers get the same message as text; 7 and above go on to the switch's
        // default.
        if (readFailed || vibor <= 0) {
            std::cout << "Помилка: введіть число!" << std::endl;
            if (!atTerminal()) {
                skipUnreadable(); // a terminal's line went with the answer
            }
            continue;
        }
        if (vibor == 6) {
            if (quits()) {
                break;
            }
            continue;
        }
        // Taken before the action, which may change the list, as unsavedAfter() is given the state
        // from before it.
        const bool wasEmpty = spysok.empty();
        ListChange change = ListChange::None;
        switch (vibor) {
        case 1:
            change = dodatyZavdannya(spysok);
            break;
        case 2:
            pokazatySpysok(spysok);
            break;
        case 3:
            change = poznachytyVykonane(spysok);
            break;
        case 4:
            change = zberihytyUFile(spysok);
            break;
        case 5:
            change = zavantazhytyZFile(spysok);
            break;
        default:
            std::cout << "Невірний вибір! Спробуйте ще раз." << std::endl;
        }
        unsaved = unsavedAfter(unsaved, change, wasEmpty);
    }
    std::cout << "До побачення!" << std::endl;
    return finishConsole();
}
