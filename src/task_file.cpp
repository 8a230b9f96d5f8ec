/*
 * Converts tasks to file lines and back. A save first measures the list with fileSizeOf, then
 * fileLinesOf wraps putFileLine for the writer; a load gives each line to taskFromLine. Measuring
 * and writing share findBar and lineEndOf, so the byte count agrees with what is written as long
 * as the list and locale stay the same.
 */
#include "task_file.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>

namespace {

// Where a letter of several bytes may hold the byte of "|" (Big5, GBK, Shift_JIS), a "|" is
// found letter by letter; elsewhere (UTF-8, one byte a letter, and every pipe run, which keeps
// the C locale) byte by byte.
bool barMayHideInLetters() {
    return MB_CUR_MAX > 1 && std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0;
}

// Tests for "|" only where a letter starts, then jumps over the whole letter, so an equal byte
// inside it is never seen. `from` must itself be the start of a letter.
std::size_t findBarLetter(std::string_view text, std::size_t from) {
    std::mbstate_t state{};
    for (std::size_t at = from; at < text.size();) {
        if (text[at] == '|') {
            return at;
        }
        const std::size_t n = std::mbrlen(text.data() + at, text.size() - at, &state);
        // mbrlen reports an invalid or cut-off letter as a huge size_t, and a null character as 0.
        // Each advances one byte with a fresh state, so the loop always ends.
        if (n == 0 || n > text.size() - at) {
            state = {};
            ++at;
        } else {
            at += n;
        }
    }
    return std::string_view::npos;
}

std::size_t findBar(std::string_view text, std::size_t from = 0) {
    return barMayHideInLetters() ? findBarLetter(text, from) : text.find('|', from);
}

// What follows a name on its line.
const std::string kDoneLineEnd = "|" + std::string(kDoneWord) + "\n";
const std::string kNotDoneLineEnd = "|" + std::string(kNotDoneWord) + "\n";

const std::string& lineEndOf(const Task& t) {
    return t.vykonano ? kDoneLineEnd : kNotDoneLineEnd;
}

std::size_t barsIn(std::string_view name) {
    std::size_t bars = 0;
    for (std::size_t at = findBar(name); at != std::string_view::npos; at = findBar(name, at + 1)) {
        ++bars;
    }
    return bars;
}

} // namespace

void putFileLine(const Task& t, const std::function<void(std::string_view)>& sink) {
    std::string_view name = t.nazva;
    // The name "a|b" reaches the sink as "a", the replacement, "b" and the line end.
    for (std::size_t bar = findBar(name); bar != std::string_view::npos; bar = findBar(name)) {
        sink(name.substr(0, bar));
        sink(kNameBarReplacement);
        name.remove_prefix(bar + 1);
    }
    sink(name);
    sink(lineEndOf(t));
}

std::optional<Task> taskFromLine(std::string_view line) {
    // The first bar splits the line. Any status but the exact done word, even one with a trailing
    // space, loads as not done.
    const std::size_t delimiterPos = findBar(line);
    if (delimiterPos == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view status = line.substr(delimiterPos + 1);
    return Task{std::string(line.substr(0, delimiterPos)), status == kDoneWord};
}

FileSize fileSizeOf(const std::vector<Task>& spysok) {
    FileSize size;
    for (const Task& t : spysok) {
        const std::size_t bars = barsIn(t.nazva);
        size.barReplaced = size.barReplaced || bars > 0;
        // Each bar's one byte becomes two: a done task "a|b" takes 3 + 1 + 18 = 22 bytes in UTF-8.
        size.bytes +=
            t.nazva.size() + bars * (kNameBarReplacement.size() - 1) + lineEndOf(t).size();
    }
    return size;
}

FileLines fileLinesOf(const std::vector<Task>& spysok, std::uint64_t bytes) {
    FileLines lines;
    lines.count = spysok.size();
    lines.bytes = bytes;
    // Holds a reference to the list, which must outlive the FileLines and stay unchanged while it
    // is used.
    lines.put = [&spysok](std::size_t i, const PieceSink& sink) { putFileLine(spysok[i], sink); };
    return lines;
}
