/*
 * A signal and a quit leave by separate ways: the first saves unsaved tasks without asking, the
 * second only asks and leaves the quitting to its caller.
 */
#include "leaving.h"

#include "end_request.h"
#include "hang_up_file.h"
#include "question.h"

#include <iostream>

bool unsavedAfter(bool unsaved, ListChange change, bool wasEmpty) {
    switch (change) {
    case ListChange::Changed:
        return true;
    case ListChange::Appended:
        // A list emptied by unsaved deletions stays unsaved: true with wasEmpty true gives true,
        // false gives false.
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
    // Buffered output could be lost if the signal ends the process.
    std::cout.flush();
    endAsRequested(signal);
}

bool quitAnyway() {
    std::cout << "Завдання не збережено. Вийти без збереження? (т/Н): ";
    switch (readReply()) {
    case Reply::Yes:
        return true;
    case Reply::Ended:
        std::cout << std::endl; // the goodbye on a line of its own
        return true;
    case Reply::No:
        break;
    }
    return false;
}
