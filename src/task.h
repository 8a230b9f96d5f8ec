#pragma once

#include <string>
#include <vector>

struct Task {
    std::string nazva;
    bool vykonano = false;
};

// What a choice did to the list: tasks changed or added, tasks appended from a file, the whole
// list saved, or nothing, also when the answer was taken back.
enum class ListChange { None, Changed, Appended, Saved };

ListChange dodatyZavdannya(std::vector<Task>& spysok);
void pokazatySpysok(const std::vector<Task>& spysok);
ListChange poznachytyVykonane(std::vector<Task>& spysok);
ListChange zberihytyUFile(std::vector<Task>& spysok);
ListChange zavantazhytyZFile(std::vector<Task>& spysok);
