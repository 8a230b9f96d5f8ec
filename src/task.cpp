#include "task.h"

#include <cstdint>
#include <iostream>

namespace {

const char* const kDoneWord = "Виконано";
const char* const kNotDoneWord = "Не виконано";

void writeTaskLine(std::uint64_t number, const Task& t, const char* doneWord) {
    std::cout << number << '.' << t.nazva << '[' << (t.vykonano ? doneWord : kNotDoneWord) << ']'
              << std::endl;
}

} // namespace

void dodatyZavdannya(std::vector<Task>& spysok) {
    Task t{};
    std::cout << "Введіть назву завдання: ";
    std::getline(std::cin, t.nazva);
    t.vykonano = false;
    spysok.push_back(std::move(t));
}

void pokazatySpysok(const std::vector<Task>& spysok) {
    if (spysok.empty()) {
        std::cout << "Список порожній" << '\n';
        return;
    }
    std::cout << "Список завдань:" << std::endl << std::endl;
    for (std::uint64_t j = 0; j < spysok.size(); ++j) {
        writeTaskLine(j + 1, spysok[j], kDoneWord);
    }
}

void poznachytyVykonane(std::vector<Task>& spysok) {
    std::uint64_t i = 0;
    for (std::uint64_t j = 0; j < spysok.size(); ++j) {
        writeTaskLine(j + 1, spysok[j], "виконано");
    }
    std::cout << "\nВведіть номер завдання, статус якого хочете змінити: " << std::endl;
    std::cin >> i;
    if (i != 0 && i <= spysok.size()) {
        Task& t = spysok[i - 1];
        t.vykonano = true;
        std::cout << "Статус змінено " << t.nazva << " Виконано" << std::endl;
        return;
    }
    std::cout << "Невірний номер завдання" << std::endl;
    if (std::cin.fail()) {
        std::cin.clear();
        std::cin.get();
    }
}

void zberihytyUFile(std::vector<Task>& spysok) {
    (void)spysok;
}

void zavantazhytyZFile(std::vector<Task>& spysok) {
    (void)spysok;
}
