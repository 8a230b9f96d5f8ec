/*
 * Carries a flag for unsaved tasks from one choice to the next and uses it when the run is about
 * to end. A requested end writes the list out without asking, while a quit by the user depends on
 * a typed answer. That answer is trimmed and folded to lower case byte by byte, independently of
 * the locale, before it is compared with the accepted words.
 */
#include "leaving.h"

#include "console.h"
#include "end_request.h"
#include "hang_up_file.h"

#include <iostream>
#include <string>
#include <string_view>

namespace {

// Lower case for ASCII letters and for the Cyrillic А to Я, the letters a yes is made of.
std::string folded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xD0 && next >= 0x90 && next <= 0x9F) { // А to П
            // In UTF-8 these capitals keep their lead byte: А, D0 90, becomes а, D0 B0.
            out += static_cast<char>(0xD0);
            out += static_cast<char>(next + 0x20);
            ++i;
        } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) { // Р to Я
            // The small letters from р on lie under the next lead byte: Т, D0 A2, becomes т, D1
            // 82. The extra step of i skips the second byte, already used.
            out += static_cast<char>(0xD1);
            out += static_cast<char>(next - 0x20);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Whether `answer` says yes, blanks around it aside.
bool meansYes(std::string_view answer) {
    const std::size_t start = answer.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string word =
        folded(answer.substr(start, answer.find_last_not_of(" \t") + 1 - start));
    return word == "т" || word == "так" || word == "y" || word == "yes";
}

} // namespace

bool unsavedAfter(bool unsaved, ListChange change, bool wasEmpty) {
    switch (change) {
    case ListChange::Changed:
        return true;
    case ListChange::Appended:
        // An append to an empty list leaves the flag as it was, so a deletion not yet saved still
        // counts.
        return unsaved || !wasEmpty;
    case ListChange::Saved:
        return false;
    case ListChange::None:
        break;
    }
    return unsaved;
}

void endIfRequested(const std::vector<Task>& spysok, bool unsaved) {
    const int signal = endRequested();
    if (signal == 0) {
        return;
    }
    if (unsaved) {
        saveHangUpFile(spysok);
    }
    std::cout.flush();
    endAsRequested(signal);
}

bool quitAnyway() {
    std::cout << "Завдання не збережено. Вийти без збереження? (т/Н): ";
    std::string answer;
    const AnswerEnd end =
        readAnswer(InputKind::Answer, {}, [&answer] { std::getline(std::cin, answer); });
    if (readRanOutOfMemory()) {
        return false;
    }
    switch (end) {
    case AnswerEnd::Ended:
        std::cout << std::endl; // the goodbye on a line of its own
        return true;
    case AnswerEnd::CtrlC:
    // An end signal is no consent to drop the tasks: with false, endIfRequested can still put them
    // in the hang-up file.
    case AnswerEnd::EndSignal:
        return false;
    case AnswerEnd::None:
        break;
    }
    return meansYes(answer);
}
