#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Runs the real vornel binary: standard input from a script or a live pipe, standard output
// captured whole through a pipe or handed a descriptor of the test's own, every run bounded by
// a deadline. Each run is a process group of its own; whatever a test started and did not
// reap is killed, group and all, and reaped when the test ends, passed or failed.

using Millis = std::chrono::milliseconds;

// For RunOptions::stdoutFd and stderrFd: the descriptor is closed in the program.
inline constexpr int kClosedFd = -2;

struct RunOptions {
    std::filesystem::path dir = ".";
    Millis timeout{5000};
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes; -1 for none
    long long openFiles = -1;     // RLIMIT_NOFILE; -1 for none
    int umask = -1;               // the child's umask; -1 to inherit
    int user = -1;                // run as this uid and the same gid (needs root); -1 as is
    long long addressSpace = -1;  // RLIMIT_AS in bytes; -1 for none
    // Standard output as this descriptor stands, or kClosedFd; -1 for a pipe read into
    // RunResult::out.
    int stdoutFd = -1;
    int stderrFd = -1; // standard error as this descriptor stands, or kClosedFd; -1 to inherit
    // A command that runs the binary, such as strace and its options; none when empty.
    std::vector<std::string> wrapper = {};
    // When set, strace with these options, logging to `traceLog`, attached once the program
    // waits for its first input: what strace counts begins with the program's own work, not
    // with a start-up that sanitizers and libraries vary.
    std::string traceLog = {};
    std::vector<std::string> traceOptions = {};
};

struct RunResult {
    std::string out;
    int exitCode = -1; // -1 when the program did not exit normally
    bool timedOut = false;
};

RunResult runVornel(const std::string& input, const RunOptions& options = {});

// Runs it with `stdinFd` as its standard input, as that descriptor stands; closed when -1.
RunResult runVornelOn(int stdinFd, const RunOptions& options = {});

struct Session {
    pid_t pid = -1;
    int toProgram = -1;
    int fromProgram = -1;
    std::string seen; // everything the program has written so far
    pid_t tracer = -1;
};

// Whether the program `pid` is blocked in its wait for input on `fd`: a ppoll of that one
// descriptor, for ever.
bool waitsForInput(pid_t pid, int fd);

// Whether the program `pid` is asleep in a wait on something other than its standard streams:
// a FIFO's open, read or write, a poll of another descriptor or a timed one (a lock's retry).
bool waitsOnAFile(pid_t pid);
// Waits until it does; false when it did not within `timeout`.
bool waitUntilWaitsOnAFile(pid_t pid, Millis timeout = Millis{5000});
// Waits until the program `pid` is asleep in a write to its standard output, as it is where
// the terminal holds its output (Ctrl-S); false when it was not within `timeout`.
bool waitUntilOutputHeld(pid_t pid, Millis timeout = Millis{5000});
// Whether the program `pid` has a descriptor open on `file`.
bool hasOpen(pid_t pid, const std::filesystem::path& file);

Session startSession(const RunOptions& options = {});
// The program on a new pseudo-terminal, as its standard input and output: what is sent is
// typed, unechoed; kEndOfInput typed on an empty line ends one read.
Session startTerminalSession(const RunOptions& options = {});
inline const std::string kEndOfInput = "\x04";
// Reads until what the program wrote ends with `text`; false on timeout or end of output.
bool readUntil(Session& session, const std::string& text, Millis timeout = Millis{5000});
// Writes `text` to the program's input; throws when the program takes none of it for 10 s.
void send(Session& session, const std::string& text);
// Closes the program's input, collects the rest of its output and its exit status.
RunResult finish(Session& session, Millis timeout = Millis{5000});

// A failed test reports at once instead of waiting out every step that follows: once a wait
// of a test has ended at its deadline and the test has failed, the test is lost, and its later
// waits give up at once. waitedInVain() records such a wait.
void waitedInVain();
bool testIsLost();

// Kills and reaps every process group started and not yet reaped; how many there were. Called
// when each test ends.
std::size_t endChildrenLeftRunning();

// Runs the program on `before`, a line of `nameBytes` bytes made on the way and never held
// whole, then `after`.
RunResult runWithLongName(const RunOptions& options, const std::string& before,
                          std::size_t nameBytes, const std::string& after);

// A fresh folder under the system's temporary directory, or under `base`, removed with
// everything in it.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Whether `tool` is a program on the PATH.
bool have(const std::string& tool);
// The programs of `tools` that are not on the PATH, as a reason to skip: "setfacl is not
// installed"; empty when all are there.
std::string notInstalled(const std::vector<std::string>& tools);
#define NEEDS_TOOLS(...)                                                                           \
    if (const std::string missingTools = notInstalled({__VA_ARGS__}); !missingTools.empty()) {     \
        GTEST_SKIP() << missingTools;                                                              \
    }
// The sanitizers reserve more address space than any memory limit a test would set.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The address space the program has mapped when it waits at its first menu, in bytes; a
// memory limit is set above it.
long long startupAddressSpace();

// The memory device `minor` (3 null, 5 zero, 7 full, 9 random) as a node of the test's own
// named `name` in `dir`, never the machine's, which a faulty save could replace; empty where
// none can be made: for any user but root, or where `dir` takes no device node.
std::string memoryDevice(const std::filesystem::path& dir, const char* name, unsigned minor);
// A device that reads as zeros for ever, for loads that never end: a node made in `dir`, never
// the machine's own, which a faulty save could replace. Empty where none can be made: for any
// user but root, or where `dir` takes no device node.
std::string zeroDevice(const std::filesystem::path& dir);
// The same, for a device that reads as empty and takes every write.
std::string nullDevice(const std::filesystem::path& dir);

// Memory, where there is a file system in it: fast to flush, for tests of many saves.
std::filesystem::path inMemory();

// Mode and owner changes of a test's setup, checked: one that fails throws with the path and
// the reason, and so fails the test where its setup went wrong.
void changeMode(const std::filesystem::path& path, mode_t mode);
void changeOwner(const std::filesystem::path& path, uid_t user, gid_t group);
void changeLinkOwner(const std::filesystem::path& path, uid_t user, gid_t group); // not followed

std::string readFile(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& dir);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The program's fixed texts, as a user sees them.
inline const std::string kMenu = "\n--- Меню ---\n"
                                 "1. Додати завдання\n"
                                 "2. Показати список завдань\n"
                                 "3. Позначити завдання як виконане\n"
                                 "4. Зберегти завдання у файл\n"
                                 "5. Завантажити завдання з файлу\n"
                                 "6. Вийти\n"
                                 "Ваш вибір: \n";
inline const std::string kBye = "До побачення!\n";
inline const std::string kNotANumber = "Помилка: введіть число!\n";
inline const std::string kBadChoice = "Невірний вибір! Спробуйте ще раз.\n";
inline const std::string kAddPrompt = "Введіть назву завдання: ";
inline const std::string kEmptyList = "Список порожній\n";
inline const std::string kListHeading = "Список завдань:\n\n";
inline const std::string kMarkPrompt = "\nВведіть номер завдання, статус якого хочете змінити: \n";
// The words of a task's status, in a listing, a task file and a mark's message.
inline const std::string kDoneWord = "Виконано";
inline const std::string kNotDoneWord = "Не виконано";
// The word the listing before a mark shows for a done task.
inline const std::string kDoneInMarkingWord = "виконано";
// Followed by the name, a space and kDoneWord: markedMessage() below.
inline const std::string kMarked = "Статус змінено ";
inline const std::string kBadNumber = "Невірний номер завдання\n";
inline const std::string kLoadPrompt = "Ведіть назву файлу який хочете відкрити: ";
// Followed by the reason.
inline const std::string kSaveOpenFailed = "невдалося відкрити файл — ";
inline const std::string kLoadOpenFailed = "не вдалося відкрити файл — ";
inline const std::string kSaved = "завдання збережено в файл: ";
inline const std::string kLoaded = "Завдання успішно завантажено з файлу: ";
inline const std::string kWriteFailed = "помилка запису у файл: ";
inline const std::string kReadFailed = "помилка читання файлу: ";
// The reasons of failures, as they follow " — ".
inline const std::string kNoSpaceReason = "немає місця на диску";
inline const std::string kTooLargeReason = "файл завеликий";
inline const std::string kIoErrorReason = "помилка введення-виведення";
inline const std::string kPipeClosedReason = "канал закрито з іншого боку";
inline const std::string kNoPermissionReason = "немає дозволу";
inline const std::string kBusyReason = "файл зайнятий";
inline const std::string kOtherFileSystemReason = "інша файлова система";
inline const std::string kSystemErrorReason = "системна помилка";
inline const std::string kBadDescriptorReason = "неправильний дескриптор файлу";
inline const std::string kOutOfMemoryReason = "недостатньо пам'яті";
inline const std::string kInterruptedReason = "перервано"; // a load or save stopped by Ctrl-C
inline const std::string kNoSpace = " — " + kNoSpaceReason + "\n";
inline const std::string kTooLarge = " — " + kTooLargeReason + "\n";
inline const std::string kIoError = " — " + kIoErrorReason + "\n";
inline const std::string kPipeClosed = " — " + kPipeClosedReason + "\n";
inline const std::string kBusy = " — " + kBusyReason + "\n";
inline const std::string kSystemError = " — " + kSystemErrorReason + "\n";
inline const std::string kInterrupted = " — " + kInterruptedReason + "\n";
// Reasons after an open failure's " — ".
inline const std::string kNoSuchFile = "немає такого файлу або каталогу\n";
inline const std::string kIsAFolder = "це каталог\n";
inline const std::string kNoPermission = kNoPermissionReason + "\n";
inline const std::string kNoSpaceLeft = kNoSpaceReason + "\n";
inline const std::string kChangedMeanwhile = "файл зник або замінений під час збереження\n";
inline const std::string kAppearedMeanwhile = "файл з'явився під час збереження\n";
inline const std::string kOwnInput = "це стандартний ввід програми\n";
inline const std::string kOwnOutput = "це стандартний вивід програми\n";
inline const std::string kTooManyOpenFiles = "забагато відкритих файлів\n";
inline const std::string kTryAgain = "ресурс тимчасово недоступний\n";
inline const std::string kBadDescriptor = kBadDescriptorReason + "\n";
inline const std::string kNotConnected = "немає з'єднання з файловою системою\n";
inline const std::string kTimedOut = "час очікування вичерпано\n";
inline const std::string kNoDevice = "немає такого пристрою\n";
inline const std::string kNoMemory = kOutOfMemoryReason + "\n";
inline const std::string kInputOutput = kIoErrorReason + "\n";
// After a read failure's " — ", followed by the backup's name.
inline const std::string kTornFile =
    "попереднє збереження цього файлу перервано, файл може містити частину кожного списку\n";
inline const std::string kBackupKept = "старий список лишився у файлі: ";
inline const std::string kBarWarning = "Увага: символ «|» у назвах завдань замінено на «¦»\n";
inline const std::string kOutOfMemory = "Помилка: " + kOutOfMemoryReason + "\n";
// A save's notes, followed by a path.
inline const std::string kLeftoverNamed = "Увага: поруч лишився файл попереднього збереження: ";
inline const std::string kNotRemoved = "Увага: не вдалося видалити файл: ";
inline const std::string kFolderNotFlushed = "Увага: не вдалося записати на диск вміст каталогу: ";
inline const std::string kEmptiedNotRemoved =
    "створений файл не вдалося видалити, його спорожнено: ";
inline const std::string kNoBackup =
    "резервної копії не зроблено: файл може містити частину старого списку й частину нового\n";
// On standard error, followed by the file's name, where a hang-up or SIGTERM kept the tasks.
inline const std::string kKeptAfterHangUp = "vornel: незбережені завдання записано у файл: ";
// Where lines are edited, choice 4 asks for the file's name; a pipe gets no prompt.
inline const std::string kSavePrompt = "Введіть назву файлу для збереження: ";
inline const std::string kUsage =
    "Використання: vornel [--help | --version]\n"
    "Список завдань для термінала: меню українською мовою, щоб додати завдання, показати\n"
    "список, позначити завдання як виконане, зберегти список у файл і завантажити його з\n"
    "файлу. Інших аргументів програма не бере: їх пропущено.\n"
    "\n"
    "  --help     показати цю довідку й вийти\n"
    "  --version  показати версію й вийти\n"
    "\n"
    "Посібник: man vornel (англійською), man -L uk vornel (українською).\n";
// Followed by the reason, on standard error.
inline const std::string kOutputFailed = "vornel: помилка запису на стандартний вивід — ";

// At a terminal, before a quit would drop tasks that no save has written.
inline const std::string kQuitQuestion = "Завдання не збережено. Вийти без збереження? (т/Н): ";

// Shorthands for the texts that every transcript is made of.
inline const std::string& M = kMenu;
inline const std::string& A = kAddPrompt;
inline const std::string& B = kBye;
inline const std::string& Q = kQuitQuestion;

// What marking the task `name` done writes.
inline std::string markedMessage(const std::string& name) {
    return kMarked + name + " " + kDoneWord + "\n";
}

// A task file of `count` tasks, "завдання 1" on, none done; and the listing of them.
std::string numberedTasks(int count);
std::string numberedListing(int count);
