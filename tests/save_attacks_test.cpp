// Saves and loads against what another user, a second run or a limit can do: links swapped in
// a shared folder, temporary files that others could open, two runs writing one file, limits
// on size and memory, names that are not what they seem, signals at the worst moment.
#include "fault_tools.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace faults;

const std::string M = kMenu;
const std::string A = kAddPrompt;
const std::string B = kBye;

const std::string kAddNewTask = "1\nnew task\n";
const std::string kOutputFailed = "vornel: помилка запису на стандартний вивід — ";

// Another user of the machine: nobody.
constexpr int kOther = 65534;

#define NEEDS_ANOTHER_USER()                                                                       \
    if (geteuid() != 0 || !have("setpriv")) {                                                      \
        GTEST_SKIP() << "needs root and setpriv to act as another user";                           \
    }

// Runs the shell `command` in `dir` as the other user; true if it succeeded.
bool asOther(const fs::path& dir, const std::string& command) {
    const std::string line =
        "cd '" + dir.string() + "' && setpriv --reuid=" + std::to_string(kOther) +
        " --regid=" + std::to_string(kOther) + " --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

std::vector<Call>::const_iterator firstWith(const std::vector<Call>& calls,
                                            const std::string& text) {
    return std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.line.find(text) != std::string::npos;
    });
}

// Waits until the file `log` holds `text`.
bool logShows(const fs::path& log, const std::string& text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(log) && readFile(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(Millis{5});
    }
    return false;
}

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What the program shows for `count` tasks added with faults::adding.
std::string addedAndListed(int count) {
    std::string out = M;
    for (int n = 0; n < count; ++n) {
        out += A + M;
    }
    return out;
}

std::string listingOf(int count) {
    std::string lines = kListHeading;
    for (int n = 0; n < count; ++n) {
        lines += std::to_string(n + 1) + "." + std::string(20, static_cast<char>('a' + n % 26)) +
                 "[Не виконано]\n";
    }
    return lines;
}

// ---- another user's links in a shared folder ----

struct SwapCase {
    const char* name;
    bool existing;      // todo.txt is a file of the other user's, open to all, before the save
    const char* attack; // what the other user does while the save has looked once
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkSwappedIn : public testing::TestWithParam<SwapCase> {
  protected:
    ScratchDir scratch;
    fs::path shared = scratch.path / "shared";
    fs::path precious = scratch.path / "precious";
    fs::path log = scratch.path / "trace";
    const std::string kPrecious = "private|Виконано\n";
    const std::string input = kAddNewTask + "4\ntodo.txt\n6\n";

    void prepare() {
        fs::remove(shared / "todo.txt");
        if (GetParam().existing) {
            writeFile(shared / "todo.txt", kOld);
            chown((shared / "todo.txt").c_str(), kOther, kOther);
            chmod((shared / "todo.txt").c_str(), 0666);
        }
    }
};

// The other user points the name at a private file between the save's first look and its
// write: the save is refused, whatever the kernel's own setting for such links.
TEST_P(LinkSwappedIn, AfterTheFirstLookLeavesThePrivateFileAlone) {
    NEEDS_ANOTHER_USER();
    NEEDS_STRACE();
    chmod(scratch.path.c_str(), 0755);
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    writeFile(precious, kPrecious);
    chmod(precious.c_str(), 0600);
    // A second name, so that a save that reached the file would write it where it is.
    fs::create_hard_link(precious, scratch.path / "precious too");
    RunOptions options{shared};
    options.timeout = Millis{30000};
    prepare();
    const std::vector<Call> calls = callsOf(input, options, log, "todo.txt");
    const auto look = firstWith(calls, "\"todo.txt\"");
    ASSERT_NE(look, calls.end());

    prepare();
    fs::remove(log);
    bool placed = false;
    std::thread otherUser([&] {
        placed = logShows(log, "(DELAYED)", Millis{10000}) && asOther(shared, GetParam().attack);
    });
    const RunResult r =
        runVornel(input, traced(options, log, {injectAt(*look, "delay_exit=2000000")}));
    otherUser.join();
    ASSERT_TRUE(placed) << "the link was not placed while the save waited";
    // A new name taken meanwhile, or the other user's file met again.
    EXPECT_EQ(r.out, M + A + M + kSaveOpenFailed +
                         (GetParam().existing ? kNoPermission : kAppearedMeanwhile) + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(precious), kPrecious);
    EXPECT_EQ(fs::status(precious).permissions(), fs::perms(0600));
    EXPECT_EQ(entriesOf(shared), std::vector<std::string>{"todo.txt"});
    EXPECT_TRUE(fs::is_symlink(shared / "todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, LinkSwappedIn,
                         testing::Values(SwapCase{"NewName", false, "ln -s ../precious todo.txt"},
                                         SwapCase{"FileOfTheOtherUser", true,
                                                  "rm todo.txt && ln -s ../precious todo.txt"}),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                             return info.param.name;
                         });

// The name is given to another file after the save opened the old one: the save is refused,
// rather than written into the file that left the name and confirmed there.
TEST(EntryChanged, BeforeTheRenameRefusesTheSave) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path file = scratch.path / "t.txt";
    const fs::path log = scratch.path / "trace";
    const std::string theirs = "theirs|Виконано\n";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    RunOptions options{scratch.path};
    options.timeout = Millis{30000};
    writeFile(file, kOld);
    const std::vector<Call> calls = callsOf(input, options, log, "t.txt");
    const auto flush = std::find_if(calls.begin(), calls.end(),
                                    [](const Call& call) { return call.name == "fsync"; });
    ASSERT_NE(flush, calls.end());

    writeFile(file, kOld);
    fs::remove(log);
    bool swapped = false;
    std::thread other([&] {
        swapped = logShows(log, "(DELAYED)", Millis{10000});
        if (swapped) {
            fs::rename(file, scratch.path / "moved.txt");
            writeFile(file, theirs);
        }
    });
    const RunResult r =
        runVornel(input, traced(options, log, {injectAt(*flush, "delay_exit=1000000")}));
    other.join();
    ASSERT_TRUE(swapped) << "the name was not given away while the save waited";
    EXPECT_EQ(r.out, M + A + M + kSaveOpenFailed + kChangedMeanwhile + M + B);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(file), theirs);
    EXPECT_EQ(readFile(scratch.path / "moved.txt"), kOld);
    EXPECT_EQ(entriesOf(scratch.path), (std::vector<std::string>{"moved.txt", "t.txt", "trace"}));
}

struct SharedFileCase {
    const char* name;
    mode_t folderMode;
    bool fifo;
    bool ofAnotherUser;
    bool saved;
};

void PrintTo(const SharedFileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileInASharedFolder : public testing::TestWithParam<SharedFileCase> {};

// Another user's file or FIFO put under the name in /tmp or the like would receive the list:
// as with links, only the user's own or the folder owner's are written.
TEST_P(FileInASharedFolder, IsWrittenOnlyWhereTheKernelsRuleAllows) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const SharedFileCase& c = GetParam();
    ScratchDir scratch;
    const fs::path folder = scratch.path / "shared";
    const fs::path file = folder / "todo.txt";
    fs::create_directory(folder);
    chmod(folder.c_str(), c.folderMode);
    if (c.fifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    } else {
        writeFile(file, kOld);
    }
    chown(file.c_str(), c.ofAnotherUser ? kOther : 0, c.ofAnotherUser ? kOther : 0);
    chmod(file.c_str(), 0666);
    RunOptions options{folder};
    options.timeout = Millis{10000};
    const RunResult r = runVornel(kAddNewTask + "4\ntodo.txt\n6\n", options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, M + A + M +
                         (c.saved ? kSaved + "todo.txt\n" : kSaveOpenFailed + kNoPermission) + M +
                         B);
    EXPECT_EQ(r.exitCode, c.saved ? 0 : 1);
    if (!c.fifo) {
        EXPECT_EQ(readFile(file), c.saved ? kNew : kOld);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileInASharedFolder,
    testing::Values(SharedFileCase{"AnotherUsersFile", 01777, false, true, false},
                    SharedFileCase{"AnotherUsersFifo", 01777, true, true, false},
                    SharedFileCase{"OwnFile", 01777, false, false, true},
                    SharedFileCase{"AnotherUsersFileNotSticky", 0777, false, true, true}),
    [](const testing::TestParamInfo<SharedFileCase>& info) { return info.param.name; });

struct LinkRuleCase {
    const char* name;
    mode_t folderMode;
    int folderOwner;
    int linkOwner;
    bool followed;
};

void PrintTo(const LinkRuleCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkInAFolder : public testing::TestWithParam<LinkRuleCase> {};

// The kernel's rule for links in a sticky folder that all may write, kept whatever the
// kernel's own setting: only a link of the user's own or of the folder's owner is followed.
TEST_P(LinkInAFolder, IsFollowedAsTheSharedFolderRuleSays) {
    NEEDS_ANOTHER_USER();
    const LinkRuleCase& c = GetParam();
    ScratchDir scratch;
    chmod(scratch.path.c_str(), 0755);
    const fs::path folder = scratch.path / "folder";
    fs::create_directory(folder);
    chown(folder.c_str(), c.folderOwner, c.folderOwner);
    chmod(folder.c_str(), c.folderMode);
    writeFile(scratch.path / "target.txt", kOld);
    chmod((scratch.path / "target.txt").c_str(), 0600);
    fs::create_symlink("../target.txt", folder / "todo.txt");
    lchown((folder / "todo.txt").c_str(), c.linkOwner, c.linkOwner);
    expectDialogue(
        {"link", kAddNewTask + "4\ntodo.txt\n6\n",
         M + A + M + (c.followed ? kSaved + "todo.txt\n" : kSaveOpenFailed + kNoPermission) + M + B,
         c.followed ? 0 : 1},
        RunOptions{folder});
    EXPECT_EQ(readFile(scratch.path / "target.txt"), c.followed ? kNew : kOld);
    EXPECT_TRUE(fs::is_symlink(folder / "todo.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, LinkInAFolder,
    testing::Values(LinkRuleCase{"OfAnotherUser", 01777, 0, kOther, false},
                    LinkRuleCase{"OfTheUser", 01777, 0, 0, true},
                    LinkRuleCase{"OfTheFolderOwner", 01777, kOther, kOther, true},
                    LinkRuleCase{"NotSticky", 0777, 0, kOther, true},
                    LinkRuleCase{"NotWritableByAll", 01775, 0, kOther, true}),
    [](const testing::TestParamInfo<LinkRuleCase>& info) { return info.param.name; });

// ---- the temporary file ----

struct ModeCase {
    const char* name;
    bool existing;
    bool named;          // the file system refuses unnamed files
    const char* created; // the mode the creating call asks for
    fs::perms after;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class TemporaryFile : public testing::TestWithParam<ModeCase> {};

// Another user who opens the temporary file before it is complete must not get to read it.
TEST_P(TemporaryFile, IsNoMoreOpenThanTheFileItReplaces) {
    NEEDS_STRACE();
    const ModeCase& c = GetParam();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    if (c.existing) {
        writeFile(dir / "t.txt", kOld);
        chmod((dir / "t.txt").c_str(), 0600);
    }
    RunOptions options{dir};
    options.umask = 022;
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    std::vector<Call> calls = callsOf(input, options, log, "t.txt");
    if (c.named) {
        const auto unnamed = firstWith(calls, "O_TMPFILE");
        ASSERT_NE(unnamed, calls.end());
        if (c.existing) {
            writeFile(dir / "t.txt", kOld);
        } else {
            fs::remove(dir / "t.txt");
        }
        calls = callsOf(input, options, log, "t.txt", {injectAt(*unnamed, "error=EOPNOTSUPP")});
    }
    const std::string mark = c.named ? "\".vornel-" : "O_TMPFILE";
    const auto creating = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.name == "openat" && call.line.find(mark) != std::string::npos &&
               call.line.find("= -1") == std::string::npos;
    });
    ASSERT_NE(creating, calls.end());
    EXPECT_NE(creating->line.find(std::string(", ") + c.created + ") = "), std::string::npos)
        << creating->line;
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(fs::status(dir / "t.txt").permissions(), c.after);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TemporaryFile,
    testing::Values(ModeCase{"ReplacingAPrivateFile", true, false, "0600", fs::perms(0600)},
                    ModeCase{"ReplacingAPrivateFileNamedAtOnce", true, true, "0600",
                             fs::perms(0600)},
                    // A new file gets what the system gives any new file.
                    ModeCase{"NewFile", false, false, "0666", fs::perms(0644)},
                    ModeCase{"NewFileNamedAtOnce", false, true, "0666", fs::perms(0644)}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// ---- in place ----

// A file with two names is written where it is; `old` under both.
void hardLinked(const fs::path& dir, const std::string& old) {
    fs::remove(dir / "a.txt");
    fs::remove(dir / "b.txt");
    writeFile(dir / "a.txt", old);
    fs::create_hard_link(dir / "a.txt", dir / "b.txt");
}

std::string bigList(int count, char letter, const char* status) {
    std::string bytes;
    const std::string name(40, letter);
    for (int n = 0; n < count; ++n) {
        bytes += name + std::to_string(n) + "|" + status + "\n";
    }
    return bytes;
}

// Two runs saving one file in place at once: the second waits for the first, and the file
// holds one whole list, never lines of both or a hole. The first is held in its first write,
// well inside the save, while the second starts.
TEST(InPlaceSaves, TwoAtOnceLeaveOneWholeList) {
    NEEDS_STRACE();
    ScratchDir scratch{inMemory()};
    const fs::path log = scratch.path / "trace";
    const std::string lists[] = {bigList(300000, 'x', "Не виконано"),
                                 bigList(200000, 'y', "Виконано")};
    writeFile(scratch.path / "0.txt", lists[0]);
    writeFile(scratch.path / "1.txt", lists[1]);
    RunOptions options{scratch.path};
    options.timeout = Millis{60000};
    auto input = [](int list, const char* name) {
        return "5\n" + std::to_string(list) + ".txt\n4\n" + name + "\n6\n";
    };
    auto said = [](int list, const char* name) {
        return M + kLoadPrompt + kLoaded + std::to_string(list) + ".txt\n" + M + kSaved + name +
               "\n" + M + B;
    };
    for (const int first : {0, 1}) {
        const int second = 1 - first;
        SCOPED_TRACE("the first run saves list " + std::to_string(first));
        hardLinked(scratch.path, kOld);
        const std::vector<Call> calls = callsOf(input(first, "a.txt"), options, log, "a.txt");
        const auto write = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
            return call.name == "write" && !isScreenWrite(call.line);
        });
        ASSERT_NE(write, calls.end());
        hardLinked(scratch.path, kOld);
        fs::remove(log);
        RunResult held;
        RunResult waiting;
        std::thread one([&] {
            held = runVornel(input(first, "a.txt"),
                             traced(options, log, {injectAt(*write, "delay_exit=500000")}));
        });
        ASSERT_TRUE(logShows(log, "(DELAYED)", Millis{20000}));
        std::thread other([&] { waiting = runVornel(input(second, "b.txt"), options); });
        one.join();
        other.join();
        EXPECT_EQ(held.out, said(first, "a.txt"));
        EXPECT_EQ(waiting.out, said(second, "b.txt"));
        const std::string content = readFile(scratch.path / "a.txt");
        EXPECT_TRUE(content == lists[second])
            << content.size() << " bytes, " << std::count(content.begin(), content.end(), '\0')
            << " of them NUL";
    }
}

// The limit is checked against the size the lines take, each "|" in a name written as two
// bytes: at the limit the save is made, one byte past it nothing is written.
TEST(InPlaceSaves, AFileSizeLimitIsCheckedBeforeAByteIsWritten) {
    const std::string input = "1\na|b\n1\n||x\n1\nplain task\n4\nb.txt\n6\n";
    const std::string saved = "a¦b|Не виконано\n¦¦x|Не виконано\nplain task|Не виконано\n";
    const std::string added = M + A + M + A + M + A + M;
    struct Row {
        const char* name;
        long long limit;
        std::string out;
        std::string content;
    };
    const auto size = static_cast<long long>(saved.size());
    const std::vector<Row> rows = {
        {"at the limit", size, added + kSaved + "b.txt\n" + kBarWarning + M + B, saved},
        {"a byte past it", size - 1, added + kWriteFailed + "b.txt" + kTooLarge + M + B, kOld},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir scratch;
        hardLinked(scratch.path, kOld);
        RunOptions options{scratch.path};
        options.fileSizeLimit = row.limit;
        const RunResult r = runVornel(input, options);
        EXPECT_EQ(r.exitCode, row.content == kOld ? 1 : 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(readFile(scratch.path / "a.txt"), row.content);
    }
}

TEST(InPlaceSaves, AShorterListLeavesNoTailOfTheLongerOne) {
    ScratchDir scratch;
    hardLinked(scratch.path, std::string(3000, 'x') + "|Виконано\ny|Не виконано\n");
    expectDialogue({"shorter", "1\na|b\n1\nc\n4\nb.txt\n6\n",
                    M + A + M + A + M + kSaved + "b.txt\n" + kBarWarning + M + B},
                   RunOptions{scratch.path});
    EXPECT_EQ(readFile(scratch.path / "a.txt"), "a¦b|Не виконано\nc|Не виконано\n");
    EXPECT_TRUE(fs::equivalent(scratch.path / "a.txt", scratch.path / "b.txt"));
}

// ---- folders and names ----

// A folder one may write but not list: the file is still replaced whole, a new one is made
// whole, and each rename reaches the disk through the file system before the confirmation.
TEST(WriteOnlyFolder, IsStillReplacedWhole) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user, whom modes bind";
    }
    ScratchDir scratch;
    chmod(scratch.path.c_str(), 0755);
    const fs::path dir = scratch.path / "w";
    const fs::path logs = scratch.path / "logs";
    fs::create_directory(dir);
    fs::create_directory(logs);
    chmod(logs.c_str(), 0777);
    writeFile(dir / "t.txt", kOld);
    chmod((dir / "t.txt").c_str(), 0640);
    chown((dir / "t.txt").c_str(), kOther, kOther);
    chown(dir.c_str(), kOther, kOther);
    const ino_t before = inodeOf(dir / "t.txt");
    chmod(dir.c_str(), 0300);
    RunOptions options{dir};
    options.user = kOther;
    const bool tracing = straceWorks();
    if (tracing) {
        options.wrapper =
            strace((logs / "trace").string(), "trace=renameat,renameat2,fsync,syncfs,write");
    }
    const RunResult r = runVornel(kAddNewTask + "4\nt.txt\n4\nnew.txt\n6\n", options);
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(r.out, M + A + M + kSaved + "t.txt\n" + M + kSaved + "new.txt\n" + M + B);
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(readFile(dir / "new.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "written in place";
    EXPECT_EQ(fs::status(dir / "t.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"new.txt", "t.txt"}));
    if (!tracing) {
        return;
    }
    // After each rename, the next of a flush of the file system and a screen write is the flush.
    std::istringstream lines(readFile(logs / "trace"));
    int renames = 0;
    bool renamed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rename", 0) == 0) {
            renamed = true;
            ++renames;
        } else if (renamed && (line.rfind("syncfs(", 0) == 0 || isScreenWrite(line))) {
            EXPECT_EQ(line.rfind("syncfs(", 0), 0u) << "confirmed before the flush: " << line;
            renamed = false;
        }
    }
    EXPECT_EQ(renames, 2);
}

// A name is a C string to the system: with its NUL byte, "t.txt\0.bak" would be t.txt.
TEST(NamesWithANulByte, AreRefusedAtSaveAndAtLoad) {
    ScratchDir scratch;
    writeFile(scratch.path / "t.txt", kOld);
    const std::string cut("t.txt\0.bak", 10);
    const std::string cutNew("new\0.txt", 8);
    expectDialogue({"nul", "1\nkept\n4\n" + cut + "\n4\n" + cutNew + "\n5\n" + cut + "\n2\n6\n",
                    M + A + M + kSaveOpenFailed + kNoSuchFile + M + kSaveOpenFailed + kNoSuchFile +
                        M + kLoadPrompt + kLoadOpenFailed + kNoSuchFile + M + kListHeading +
                        "1.kept[Не виконано]\n" + M + B,
                    1},
                   RunOptions{scratch.path});
    EXPECT_EQ(readFile(scratch.path / "t.txt"), kOld);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{"t.txt"});
}

// Saved to its own standard input, the program would read its lines back as choices, or with
// a long list wait for ever on a full pipe that only it reads.
TEST(StandardInput, IsNeverSavedTo) {
    struct Row {
        const char* name;
        bool pipe;
        int tasks;
    };
    for (const Row& row : {Row{"a pipe", true, 1}, Row{"a pipe, a long list", true, 5000},
                           Row{"the script file", false, 3}}) {
        SCOPED_TRACE(row.name);
        ScratchDir scratch;
        RunOptions options{scratch.path};
        options.timeout = Millis{10000};
        const std::string input = adding(row.tasks) + "4\n/dev/stdin\n2\n6\n";
        RunResult r;
        if (row.pipe) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            std::thread typist([&] {
                for (std::size_t done = 0; done < input.size();) {
                    const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
                close(ends[1]);
            });
            r = runVornelOn(ends[0], options);
            typist.join();
            close(ends[0]);
        } else {
            r = runVornel(input, options);
        }
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, addedAndListed(row.tasks) + kSaveOpenFailed + kOwnInput + M +
                             listingOf(row.tasks) + M + B);
    }
}

// A terminal shows what is written to it and never reads it back: saving to it is allowed.
TEST(StandardInput, ThatIsATerminalIsShownTheList) {
    ScratchDir scratch;
    Session s = startTerminalSession(RunOptions{scratch.path});
    for (const auto& [prompt, keys] : std::vector<std::pair<std::string, std::string>>{
             {M, "1\n"}, {A, "new task\n"}, {M, "4\n/dev/stdin\n"}, {M, "6\n"}}) {
        ASSERT_TRUE(readUntil(s, prompt)) << s.seen;
        send(s, keys);
    }
    const RunResult r = finish(s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, M + A + M + kNew + kSaved + "/dev/stdin\n" + M + B);
}

// Links of the system's own: one to a long path is followed to it and the file there replaced
// whole; one to a removed file writes that file, and makes no file of the name it shows.
TEST(SystemLinks, LeadToTheFileTheyStandFor) {
    ScratchDir scratch;
    const fs::path deep = scratch.path / std::string(120, 'f');
    fs::create_directory(deep);
    writeFile(deep / "t.txt", kOld);
    const int named = open((deep / "t.txt").c_str(), O_RDONLY | O_CLOEXEC);
    writeFile(scratch.path / "gone.txt", kOld);
    const int removed = open((scratch.path / "gone.txt").c_str(), O_RDONLY | O_CLOEXEC);
    fs::remove(scratch.path / "gone.txt");
    ASSERT_GE(named, 0);
    ASSERT_GE(removed, 0);
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    const ino_t before = inodeOf(deep / "t.txt");
    expectDialogue({"system links",
                    kAddNewTask + "4\n" + self + std::to_string(named) + "\n4\n" + self +
                        std::to_string(removed) + "\n6\n",
                    M + A + M + kSaved + self + std::to_string(named) + "\n" + M + kSaved + self +
                        std::to_string(removed) + "\n" + M + B},
                   RunOptions{scratch.path});
    EXPECT_EQ(readFile(deep / "t.txt"), kNew);
    EXPECT_NE(inodeOf(deep / "t.txt"), before) << "written in place";
    std::string content(100, '\0');
    content.resize(static_cast<std::size_t>(pread(removed, content.data(), content.size(), 0)));
    EXPECT_EQ(content, kNew);
    EXPECT_EQ(entriesOf(scratch.path), std::vector<std::string>{deep.filename().string()});
    close(named);
    close(removed);
}

// ---- the screen ----

// A screen whose write takes nothing ends the output, not the run: the save is made, and the
// failure reported at the end.
TEST(Screen, AWriteThatTakesNothingEndsOnlyTheOutput) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    const int errors =
        open((scratch.path / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const fs::path log = scratch.path / "trace";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";
    // The screen is a FIFO of the test's own, so that its writes are told from the sanitizers'
    // writes to pipes of their own by the path they go to.
    const fs::path screen = scratch.path / "screen";
    ASSERT_EQ(mkfifo(screen.c_str(), 0600), 0);
    const int seen = open(screen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int shown = open(screen.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(seen, 0);
    ASSERT_GE(shown, 0);
    RunOptions options =
        tracedOn(RunOptions{dir}, screen.string(), log, {"inject=write:retval=0:when=1"});
    options.stdoutFd = shown;
    options.stderrFd = errors;
    const RunResult r = runVornel(input, options);
    close(shown);
    close(errors);
    char byte = 0;
    EXPECT_EQ(read(seen, &byte, 1), 0) << "the screen showed something";
    close(seen);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(readFile(scratch.path / "stderr"), kOutputFailed + "помилка введення-виведення\n");
}

// ---- inode flags ----

struct FlagCase {
    const char* name;
    int flag;
    bool onFolder; // set on the folder after the file was made: the file lacks it
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

int flagsOf(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int flags = -1;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        flags = -1;
    }
    close(fd);
    return flags;
}

bool setFlags(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return set;
}

class InodeFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(InodeFlags, AreThoseOfTheReplacedFile) {
    const FlagCase& c = GetParam();
    ScratchDir scratch; // on the disk: memory file systems keep few flags
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    const fs::path flagged = c.onFolder ? dir : dir / "t.txt";
    const int flags = flagsOf(flagged);
    if (flags < 0 || !setFlags(flagged, flags | c.flag) || (flagsOf(flagged) & c.flag) == 0) {
        GTEST_SKIP() << "the file system here keeps no such flag";
    }
    const ino_t before = inodeOf(dir / "t.txt");
    expectDialogue({"flags", kAddNewTask + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{dir});
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "written in place";
    EXPECT_EQ((flagsOf(dir / "t.txt") & c.flag) != 0, !c.onFolder);
    if (c.onFolder) {
        setFlags(dir, flags);
    }
}

INSTANTIATE_TEST_SUITE_P(Kept, InodeFlags,
                         testing::Values(FlagCase{"NoDump", FS_NODUMP_FL, false},
                                         FlagCase{"NoAccessTime", FS_NOATIME_FL, false},
                                         FlagCase{"Synchronous", FS_SYNC_FL, false},
                                         FlagCase{"FolderFlagNotTaken", FS_NOATIME_FL, true}),
                         [](const testing::TestParamInfo<FlagCase>& info) {
                             return info.param.name;
                         });

// ---- termination signals ----

struct SignalCase {
    const char* name;
    bool existing;
    bool named; // the file system refuses unnamed files: the temporary file is named at once
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminationSignal : public testing::TestWithParam<SignalCase> {
  protected:
    ScratchDir scratch{inMemory()};
    fs::path dir = scratch.path / "d";
    fs::path log = scratch.path / "trace";
    const std::string input = kAddNewTask + "4\nt.txt\n6\n";

    void prepare() {
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (GetParam().existing) {
            writeFile(dir / "t.txt", kOld);
        }
    }
};

// A signal that comes while the temporary file has a name waits until the rename: the save is
// made, and nothing is left beside it.
TEST_P(TerminationSignal, WaitsForTheRename) {
    NEEDS_STRACE();
    const SignalCase& c = GetParam();
    prepare();
    std::vector<Call> calls = callsOf(input, RunOptions{dir}, log, "t.txt");
    std::vector<std::string> refuse;
    if (c.named) {
        const auto unnamed = firstWith(calls, "O_TMPFILE");
        ASSERT_NE(unnamed, calls.end());
        refuse.push_back(injectAt(*unnamed, "error=EOPNOTSUPP"));
        prepare();
        calls = callsOf(input, RunOptions{dir}, log, "t.txt", refuse);
    }
    const auto naming = firstWith(calls, "\".vornel-");
    ASSERT_NE(naming, calls.end());
    const std::ptrdiff_t first = naming - calls.begin();
    const std::ptrdiff_t rename = indexOf(calls, "rename");
    ASSERT_GT(rename, first);
    bool firstTried = true;
    for (std::ptrdiff_t i = first; i <= rename; ++i) {
        // strace injects one fault a call: the call that refuses an unnamed file is an openat,
        // as is the one that names the file.
        if (c.named && calls[i].name == "openat") {
            continue;
        }
        const std::vector<std::string> signals =
            firstTried ? std::vector<std::string>{"TERM", "INT", "HUP"}
                       : std::vector<std::string>{"TERM"};
        firstTried = false;
        for (const std::string& signal : signals) {
            SCOPED_TRACE(calls[i].line + " SIG" + signal);
            prepare();
            std::vector<std::string> faults = refuse;
            faults.push_back(injectAt(calls[i], "signal=" + signal));
            const RunResult r = runVornel(input, traced(RunOptions{dir}, log, faults));
            EXPECT_EQ(r.exitCode, -1) << "not ended by the signal";
            EXPECT_EQ(contentOf(dir / "t.txt"), kNew);
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, TerminationSignal,
                         testing::Values(SignalCase{"ExistingFile", true, false},
                                         SignalCase{"ExistingFileNamedAtOnce", true, true},
                                         SignalCase{"NewFile", false, false},
                                         SignalCase{"NewFileNamedAtOnce", false, true}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

// ---- loads ----

std::string fileOf(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) {
        bytes += "завдання " + std::to_string(n) + "|Не виконано\n";
    }
    return bytes;
}

// What a run says that adds "before", fails the load of `name` for `reason`, lists and saves.
std::string failedLoad(const std::string& name, const std::string& reason) {
    return M + A + M + kLoadPrompt + kReadFailed + name + " — " + reason + "\n" + M + kListHeading +
           "1.before[Не виконано]\n" + M + kSaved + "t.txt\n" + M + B;
}

std::string loadInput(const std::string& name) {
    return "1\nbefore\n5\n" + name + "\n2\n4\nt.txt\n6\n";
}

// A read that fails part way through a long file adds none of the lines read before it, so
// that saving back over the file cannot lose the rest.
TEST(FailedLoads, AReadErrorPartWayAddsNothing) {
    NEEDS_STRACE();
    ScratchDir scratch{inMemory()};
    writeFile(scratch.path / "big.txt", fileOf(20000));
    const fs::path log = scratch.path / "trace";
    const RunOptions options{scratch.path};
    runVornel(loadInput("big.txt"), tracedOn(options, "big.txt", log, {"trace=all"}));
    const std::vector<Call> calls = callsIn(readFile(log));
    const auto opened = firstWith(calls, "\"big.txt\"");
    ASSERT_NE(opened, calls.end());
    const std::string fd = opened->line.substr(opened->line.rfind("= ") + 2);
    std::vector<Call> reads;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(reads),
                 [&](const Call& call) { return call.line.rfind("read(" + fd + ",", 0) == 0; });
    ASSERT_GE(reads.size(), 2u);
    fs::remove(scratch.path / "t.txt");
    const RunResult r = runVornel(
        loadInput("big.txt"), tracedOn(options, "big.txt", log, {injectAt(reads[1], "error=EIO")}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, failedLoad("big.txt", "помилка введення-виведення"));
    EXPECT_EQ(readFile(scratch.path / "t.txt"), "before|Не виконано\n");
}

// A line longer than the memory allowed, after lines that were kept, and a file without end:
// the load gives up, the list is as before, and the run goes on.
TEST(FailedLoads, RunningOutOfMemoryAddsNothing) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    ScratchDir scratch{inMemory()};
    const fs::path huge = scratch.path / "huge.txt";
    writeFile(huge, fileOf(1000));
    // The rest is a hole: a line of 256 MiB of NUL bytes that takes no room.
    fs::resize_file(huge, fs::file_size(huge) + (256u << 20));
    for (const std::string& name : {std::string("huge.txt"), zeroDevice(scratch.path)}) {
        SCOPED_TRACE(name);
        fs::remove(scratch.path / "t.txt");
        RunOptions options{scratch.path};
        options.addressSpace = startup + (64 << 20);
        options.timeout = Millis{60000};
        const RunResult r = runVornel(loadInput(name), options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, failedLoad(name, "недостатньо пам'яті"));
        EXPECT_EQ(readFile(scratch.path / "t.txt"), "before|Не виконано\n");
    }
}

// Where unnamed files are refused, the temporary file has a name while it is written; a save
// that runs out of memory would take it away with it. A long name goes out in pieces, so a
// limit that let it be added lets it be saved, with nothing left beside the file.
TEST(FailedSaves, RunningOutOfMemoryLeavesNoNamedTemporaryFile) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    }
    NEEDS_STRACE();
    const long long startup = startupAddressSpace();
    ASSERT_GT(startup, 0);
    ScratchDir scratch{inMemory()};
    const fs::path dir = scratch.path / "d";
    const fs::path log = scratch.path / "trace";
    fs::create_directory(dir);
    RunOptions options{dir};
    options.timeout = Millis{60000};
    writeFile(dir / "t.txt", kOld);
    const std::vector<Call> calls = callsOf(kAddNewTask + "4\nt.txt\n6\n", options, log, "t.txt");
    const auto unnamed = firstWith(calls, "O_TMPFILE");
    ASSERT_NE(unnamed, calls.end());
    options = traced(options, log, {injectAt(*unnamed, "error=EOPNOTSUPP")});
    const std::string failed = "помилка запису у файл: t.txt — недостатньо пам'яті\n";
    bool saved = false;
    for (long long extra = 100 << 20; extra <= 140 << 20; extra += 4 << 20) {
        writeFile(dir / "t.txt", kOld);
        options.addressSpace = startup + extra;
        const RunResult r = runWithLongName(options, "1\n", 33 << 20, "\n4\nt.txt\n6\n");
        ASSERT_FALSE(r.timedOut);
        const bool added = r.out.rfind(M + A + M, 0) == 0;
        const bool ranOut = added && r.out.find(failed) != std::string::npos;
        if (ranOut) {
            EXPECT_EQ(readFile(dir / "t.txt"), kOld);
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
        EXPECT_FALSE(ranOut) << "a name that could be added could not be saved";
        if (added && !ranOut) {
            saved = true;
            EXPECT_EQ(readFile(dir / "t.txt"), std::string(33 << 20, 'x') + "|Не виконано\n");
            EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
        }
    }
    EXPECT_TRUE(saved) << "no limit let the name be added";
}

// Anyone who may read a file can hold a lock on it for ever: an in-place save waits a while,
// then says that the file is busy and leaves it as it was.
TEST(InPlaceSaves, ALockHeldForEverEndsTheSaveWithAMessage) {
    ScratchDir scratch;
    const fs::path file = scratch.path / "h";
    writeFile(file, kOld);
    fs::create_hard_link(file, scratch.path / "h2");
    const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    RunOptions options{scratch.path};
    options.timeout = Millis{30000};
    const RunResult r = runVornel(kAddNewTask + "4\nh\n6\n", options);
    close(holder);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, M + A + M + kWriteFailed + "h — файл зайнятий\n" + M + B);
    EXPECT_EQ(readFile(file), kOld);
}

// ---- where a replacement cannot be made ----

struct RenameCase {
    const char* name;
    bool existing;
    const char* error;  // what the rename returns
    bool inPlace;       // the save is then made in place; else it fails, the old file whole
    const char* reason; // of the failure
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRename : public testing::TestWithParam<RenameCase> {};

TEST_P(RefusedRename, FallsBackToInPlaceOnlyWhereItMust) {
    NEEDS_STRACE();
    const RenameCase& c = GetParam();
    ScratchDir scratch{inMemory()};
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    if (c.existing) {
        writeFile(dir / "t.txt", kOld);
    }
    const ino_t before = inodeOf(dir / "t.txt");
    const std::string rename = c.existing ? "renameat" : "renameat2";
    const RunResult r = runVornel(kAddNewTask + "4\nt.txt\n6\n",
                                  traced(RunOptions{dir}, scratch.path / "trace",
                                         {"inject=" + rename + ":error=" + c.error}));
    EXPECT_EQ(r.exitCode, c.inPlace ? 0 : 1);
    const std::vector<std::string> left =
        c.existing || c.inPlace ? std::vector<std::string>{"t.txt"} : std::vector<std::string>{};
    EXPECT_EQ(entriesOf(dir), left);
    if (!c.inPlace) {
        EXPECT_EQ(r.out, M + A + M + kWriteFailed + "t.txt — " + c.reason + "\n" + M + B);
        EXPECT_EQ(contentOf(dir / "t.txt"), c.existing ? std::optional(kOld) : std::nullopt);
        return;
    }
    EXPECT_EQ(r.out, M + A + M + kSaved + "t.txt\n" + M + B);
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    if (c.existing) {
        EXPECT_EQ(inodeOf(dir / "t.txt"), before) << "not written in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RefusedRename,
    // A mount on a file is known before the save begins, and so is what keeps a file from
    // being replaced faithfully: a refused rename of an old file is a failure, which leaves
    // the old list whole, where writing in place could leave part of each.
    testing::Values(RenameCase{"MountOnTheFile", true, "EBUSY", false, "файл зайнятий"},
                    RenameCase{"OtherFileSystem", true, "EXDEV", false, "інша файлова система"},
                    RenameCase{"FolderForbidsIt", true, "EPERM", false, "немає дозволу"},
                    RenameCase{"Denied", true, "EACCES", false, "немає дозволу"},
                    RenameCase{"NewNameOtherFileSystem", false, "EXDEV", true, ""},
                    RenameCase{"NewNameForbidden", false, "EPERM", true, ""},
                    RenameCase{"NewNameDenied", false, "EACCES", false, "немає дозволу"},
                    // No way to rename without replacing: the finished file is linked instead.
                    RenameCase{"NewNameNoReplaceUnknown", false, "EINVAL", true, ""}),
    [](const testing::TestParamInfo<RenameCase>& info) { return info.param.name; });

// A write that fails in place leaves an existing file, however much of it was written, and
// removes a file that the save itself created.
TEST(FailedInPlaceWrite, KeepsAnExistingFileAndRemovesANewOne) {
    NEEDS_STRACE();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        ScratchDir scratch{inMemory()};
        const fs::path dir = scratch.path / "d";
        const fs::path log = scratch.path / "trace";
        const std::string input = kAddNewTask + "4\nt.txt\n6\n";
        const std::string noRename =
            std::string("inject=") + (existing ? "renameat" : "renameat2") + ":error=EXDEV";
        auto prepare = [&] {
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (existing) {
                writeFile(dir / "t.txt", kOld);
            }
        };
        prepare();
        const std::vector<Call> calls = callsOf(input, RunOptions{dir}, log, "t.txt", {noRename});
        const auto last = std::find_if(calls.rbegin(), calls.rend(), [](const Call& call) {
            return call.name == "write" && !isScreenWrite(call.line);
        });
        ASSERT_NE(last, calls.rend());
        prepare();
        const RunResult r = runVornel(
            input, traced(RunOptions{dir}, log, {noRename, injectAt(*last, "error=EIO")}));
        EXPECT_EQ(r.out, M + A + M + kWriteFailed + "t.txt" + kIoError + M + B);
        EXPECT_EQ(contentOf(dir / "t.txt"), existing ? std::optional(kOld) : std::nullopt);
        EXPECT_EQ(entriesOf(dir),
                  existing ? std::vector<std::string>{"t.txt"} : std::vector<std::string>{});
    }
}

// Where the old file's metadata cannot be given to the temporary file, the file is written in
// place and the temporary file's descriptor given back: after more such saves than the program
// may have descriptors, a save can still make a temporary file and replace the file whole.
TEST(MetadataThatCannotBeCopied, GivesBackTheTemporaryFile) {
    NEEDS_STRACE();
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    const int refused = 8;
    std::string input = kAddNewTask;
    std::string expected = M + A + M;
    for (int n = 0; n <= refused; ++n) {
        input += "4\nt.txt\n";
        expected += kSaved + "t.txt\n" + M;
    }
    RunOptions options = traced(RunOptions{dir}, scratch.path / "trace",
                                {"inject=fchmod:error=EPERM:when=1.." + std::to_string(refused)});
    options.openFiles = 10;
    const ino_t before = inodeOf(dir / "t.txt");
    expectDialogue({"metadata", input + "6\n", expected + B}, options);
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_NE(inodeOf(dir / "t.txt"), before) << "the last save was not replaced whole";
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"t.txt"});
}

// A folder's default ACL applies to new files; a replaced file keeps the old one's, none.
TEST(ReplacedFile, GainsNoAclFromItsFolder) {
    if (!have("setfacl") || !have("getfacl")) {
        GTEST_SKIP() << "needs the acl tools";
    }
    ScratchDir scratch;
    const fs::path dir = scratch.path / "d";
    fs::create_directory(dir);
    writeFile(dir / "t.txt", kOld);
    chmod((dir / "t.txt").c_str(), 0640);
    if (std::system(("setfacl -d -m u:nobody:rw,g::rw,m::rw '" + dir.string() + "'").c_str()) !=
        0) {
        GTEST_SKIP() << "the file system keeps no ACLs";
    }
    const std::string describe =
        "cd '" + dir.string() + "' && stat -c %a t.txt && getfacl -cp t.txt";
    const std::string before = outputOf(describe);
    expectDialogue({"acl", kAddNewTask + "4\nt.txt\n6\n", M + A + M + kSaved + "t.txt\n" + M + B},
                   RunOptions{dir});
    EXPECT_EQ(readFile(dir / "t.txt"), kNew);
    EXPECT_EQ(outputOf(describe), before);
}

} // namespace
