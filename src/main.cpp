#include "console.h"
#include "task.h"

#include <iostream>
#include <vector>

int main() {
    const char* const menu = "\n--- Меню ---\n"
                             "1. Додати завдання\n"
                             "2. Показати список завдань\n"
                             "3. Позначити завдання як виконане\n"
                             "4. Зберегти завдання у файл\n"
                             "5. Завантажити завдання з файлу\n"
                             "6. Вийти\n"
                             "Ваш вибір: ";
    guardStandardDescriptors();
    useConsole();
    std::vector<Task> spysok;
    int vibor = 0;
    for (;;) {
        std::cout << menu << std::endl;
        // Skipping the blanks first tells an ended input apart from a number that failed.
        std::cin >> std::ws;
        const bool inputEnded = std::cin.eof();
        std::cin >> vibor;
        const bool readFailed = std::cin.fail();
        std::cin.get();
        if (readRanOutOfMemory()) {
            sayOutOfMemory();
            continue;
        }
        if (readFailed && inputEnded) {
            break;
        }
        if (readFailed || vibor <= 0) {
            std::cout << "Помилка: введіть число!" << std::endl;
            skipUnreadable();
            continue;
        }
        if (vibor == 6) {
            break;
        }
        switch (vibor) {
        case 1:
            dodatyZavdannya(spysok);
            break;
        case 2:
            pokazatySpysok(spysok);
            break;
        case 3:
            poznachytyVykonane(spysok);
            break;
        case 4:
            zberihytyUFile(spysok);
            break;
        case 5:
            zavantazhytyZFile(spysok);
            break;
        default:
            std::cout << "Невірний вибір! Спробуйте ще раз." << std::endl;
        }
    }
    std::cout << "До побачення!" << std::endl;
    return finishConsole();
}
