/*
 * Turns an errno value, or one of the program's own negative causes, into a fixed Ukrainian phrase
 * through a single switch that keeps no state.
 */
#include "reasons.h"

#include <cerrno>

// The views returned point at string literals, so they stay valid for the whole run and need no
// copy.
std::string_view reasonFor(int error) {
    switch (error) {
    case ENOSPC:
        return "немає місця на диску";
    case EDQUOT:
        return "перевищено дискову квоту";
    case EFBIG:
        return "файл завеликий";
    case EACCES:
    case EPERM:
        return "немає дозволу";
    case EROFS:
        return "файлова система лише для читання";
    case EIO:
        return "помилка введення-виведення";
    case EPIPE:
        return "канал закрито з іншого боку";
    case EBUSY:
        return "файл зайнятий";
    case ENOMEM:
        return "недостатньо пам'яті";
    case EMFILE:
    case ENFILE:
        return "забагато відкритих файлів";
    // EWOULDBLOCK has the same value on Linux, so it lands here too, and a case of its own would
    // not compile.
    case EAGAIN:
        return "ресурс тимчасово недоступний";
    case EBADF:
        return "неправильний дескриптор файлу";
    case ENOTCONN:
        return "немає з'єднання з файловою системою"; // a FUSE file system whose server ended
    case ETIMEDOUT:
        return "час очікування вичерпано";
    case ENODEV:
        return "немає такого пристрою";
    case EINTR:
        return "перервано"; // what a load or a save that Ctrl-C stopped reports
    case ENOENT:
        return "немає такого файлу або каталогу";
    case ENOTDIR:
        return "частина шляху не є каталогом";
    case EISDIR:
        return "це каталог";
    case ELOOP:
        return "забагато символьних посилань";
    case ENAMETOOLONG:
        return "задовга назва";
    case EEXIST:
        return "файл з'явився під час збереження";
    // The checks around a save's rename turn ENOENT for the target's name into ESTALE, so a file
    // that vanished meanwhile is told here.
    case ESTALE:
        return "файл зник або замінений під час збереження";
    case ENXIO:
        return "немає пристрою або читача";
    case EXDEV:
        return "інша файлова система";
    case ETXTBSY:
        return "це стандартний ввід програми";
    case kTornFile:
        return "попереднє збереження цього файлу перервано, файл може містити частину кожного "
               "списку";
    case kOwnOutput:
        return "це стандартний вивід програми";
    // Zero and any value without a case get this general text, so the result is never empty.
    default:
        return "системна помилка";
    }
}
