#include "task_file.h"

namespace {

// What follows a name on its line.
const std::string kDoneLineEnd = "|" + std::string(kDoneWord) + "\n";
const std::string kNotDoneLineEnd = "|" + std::string(kNotDoneWord) + "\n";

const std::string& lineEndOf(const Task& t) {
    return t.vykonano ? kDoneLineEnd : kNotDoneLineEnd;
}

std::size_t barsIn(std::string_view name) {
    std::size_t bars = 0;
    for (std::size_t at = name.find('|'); at != std::string_view::npos;
         at = name.find('|', at + 1)) {
        ++bars;
    }
    return bars;
}

} // namespace

void putFileLine(const Task& t, const std::function<void(std::string_view)>& sink) {
    std::string_view name = t.nazva;
    for (std::size_t bar = name.find('|'); bar != std::string_view::npos; bar = name.find('|')) {
        sink(name.substr(0, bar));
        sink(kNameBarReplacement);
        name.remove_prefix(bar + 1);
    }
    sink(name);
    sink(lineEndOf(t));
}

std::optional<Task> taskFromLine(std::string_view line) {
    const std::size_t delimiterPos = line.find('|');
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
        size.bytes +=
            t.nazva.size() + bars * (kNameBarReplacement.size() - 1) + lineEndOf(t).size();
    }
    return size;
}

FileLines fileLinesOf(const std::vector<Task>& spysok, std::uint64_t bytes) {
    FileLines lines;
    lines.count = spysok.size();
    lines.bytes = bytes;
    lines.put = [&spysok](std::size_t i, const PieceSink& sink) { putFileLine(spysok[i], sink); };
    return lines;
}
