#pragma once

#include <string>
#include <vector>

struct Task {
    std::string nazva;
    bool vykonano = false;
};

void dodatyZavdannya(std::vector<Task>& spysok);
void pokazatySpysok(const std::vector<Task>& spysok);
void poznachytyVykonane(std::vector<Task>& spysok);
void zberihytyUFile(std::vector<Task>& spysok);
void zavantazhytyZFile(std::vector<Task>& spysok);
