#include "question.h"

#include "console.h"
#include "line_editor.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The letters of `text` in the character set of locale `name` ("": the user's), lower case;
// nothing where the locale cannot be had or a byte is no letter of it. The character locale
// is the user's only for this look (newlocale, with LOCPATH set, would leak its path).
std::optional<std::wstring> lettersIn(const char* name, std::string_view text) {
    const char* const now = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = now != nullptr ? now : "C";
    if (std::setlocale(LC_CTYPE, name) == nullptr) {
        return std::nullopt;
    }
    std::optional<std::wstring> letters(std::in_place);
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t letter = 0;
        const std::size_t n = std::mbrtowc(&letter, text.data(), text.size(), &state);
        if (n == 0 || n > text.size()) {
            letters.reset();
            break;
        }
        letters->push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(letter))));
        text.remove_prefix(n);
    }
    std::setlocale(LC_CTYPE, before.c_str());
    return letters;
}

// Whether `answer` says yes, blanks around it aside. It is typed in the user's character set;
// bytes that are no text there (in the C locale, whose set is ASCII) are taken as UTF-8, as
// the line editor takes them.
bool meansYes(std::string_view answer) {
    const std::size_t start = answer.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string_view word = answer.substr(start, answer.find_last_not_of(" \t") + 1 - start);
    std::optional<std::wstring> letters = lettersIn("", word);
    if (!letters) {
        letters = lettersIn("C.UTF-8", word);
    }
    return letters &&
           (*letters == L"т" || *letters == L"так" || *letters == L"y" || *letters == L"yes");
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
