#include "question.h"

#include "console.h"
#include "line_editor.h"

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
            out += static_cast<char>(0xD0);
            out += static_cast<char>(next + 0x20);
            ++i;
        } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) { // Р to Я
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

Reply readReply() {
    std::string answer;
    const AnswerEnd end =
        readAnswer(InputKind::Answer, {}, [&answer] { std::getline(std::cin, answer); });
    if (readRanOutOfMemory()) {
        return Reply::No;
    }
    switch (end) {
    case AnswerEnd::Ended:
        return Reply::Ended;
    case AnswerEnd::CtrlC:
    case AnswerEnd::EndSignal:
        return Reply::No;
    case AnswerEnd::None:
        break;
    }
    return meansYes(answer) ? Reply::Yes : Reply::No;
}
