// Files from outside and files written for others: only regular files of a bounded size
// are read, without blocking on a pipe; a file is replaced through a fresh temporary name
// beside it, never through a link someone put there, and temporaries that a killed writer
// left are cleared by the next write of the same file.
#include "SafeFiles.h"

#include "DeviceNodeSupport.h"
#include "IniFiles.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <set>

using namespace q60test;

namespace {

// A process id that is certainly gone: a child that has ended and been waited for.
pid_t DeadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::set<std::string> Names(const fs::path &Dir)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(Dir))
        out.insert(e.path().filename().string());
    return out;
}

mode_t ModeOf(const fs::path &P)
{
    struct stat st {};
    ::lstat(P.c_str(), &st);
    return st.st_mode & 07777;
}

// A device at At in the test's own folder (the numbers of /dev/null), never the system's own:
// a broken refusal would write through it or replace it. False, and said, where none can be made.
bool DeviceOfTheTest(const fs::path &At)
{
    std::string why;
    if (MakeDeviceNode(At, "/dev/null", why))
        return true;
    std::cout << "[ LEFT OUT ] a device at a file's name: " << why << "\n";
    return false;
}

} // namespace

TEST(SafeFiles, OnlyRegularFilesOfBoundedSizeAreRead)
{
    const fs::path dir = FreshTestFolder("safefiles");
    WriteFile(dir / "a.txt", "hello");
    WriteFile(dir / "big.txt", std::string(101, 'x'));
    const std::string atBound(100, 'y');   // a file of exactly the bound is read
    WriteFile(dir / "bound.txt", atBound);
    fs::create_directory(dir / "folder.txt");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    FifoWatch pipe(dir / "pipe.txt");
    ASSERT_TRUE(pipe.Made());
    const bool device = DeviceOfTheTest(dir / "null");
    struct Case {
        fs::path Name;
        bool FollowLinks;
        TFileReadResult Result;
        const char *Bytes;
        const char *Says;
    } cases[] = {
        {dir / "a.txt", true, TFileReadResult::Ok, "hello", ""},
        {dir / "link.txt", true, TFileReadResult::Ok, "hello", ""},
        {dir / "link.txt", false, TFileReadResult::NotRegular, "", " is a link"},
        {dir / "missing.txt", true, TFileReadResult::Missing, "", " does not exist"},
        {dir / "big.txt", true, TFileReadResult::TooLarge, "", " is larger than 100 bytes"},
        {dir / "bound.txt", true, TFileReadResult::Ok, atBound.c_str(), ""},
        {dir / "folder.txt", true, TFileReadResult::NotRegular, "", " is a folder"},
        {dir / "pipe.txt", true, TFileReadResult::NotRegular, "", " is a named pipe"},
        {dir / "null", true, TFileReadResult::NotRegular, "", " is a device"},
    };
    for (const Case &c : cases) {
        if (c.Name == dir / "null" && !device)
            continue;
        SCOPED_TRACE(c.Name.string());
        std::string bytes = "old", error;
        EXPECT_EQ(ReadRegularFile(c.Name.string(), 100, bytes, error, c.FollowLinks), c.Result);
        EXPECT_EQ(bytes, c.Bytes);
        if (*c.Says) {
            EXPECT_EQ(error.rfind(c.Name.string() + c.Says, 0), 0u) << error;
        }
    }
    EXPECT_FALSE(pipe.ReaderCame());
    fs::remove_all(dir);
}

// A log is appended to where it is a file, or made where nothing is; whatever else took its
// name is named and left as it is, and nothing is written through a link (not even made at
// the end of one that leads nowhere), nor does a pipe without a reader hold the writer.
TEST(SafeFiles, OnlyARegularFileIsAppendedTo)
{
    const fs::path dir = FreshTestFolder("safefiles");
    WriteFile(dir / "victim.txt", "keep");
    fs::create_symlink(dir / "victim.txt", dir / "link.log");
    fs::create_symlink(dir / "nowhere.txt", dir / "dangling.log");
    fs::create_directory(dir / "folder.log");
    ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
    const bool device = DeviceOfTheTest(dir / "null");
    std::string error;
    ASSERT_TRUE(AppendToRegularFile((dir / "new.log").string(), "one\r\n", error)) << error;
    ASSERT_TRUE(AppendToRegularFile((dir / "new.log").string(), "two\r\n", error)) << error;
    EXPECT_EQ(ReadFile(dir / "new.log"), "one\r\ntwo\r\n");
    const struct {
        fs::path Name;
        const char *Says;
    } cases[] = {
        {dir / "link.log", " is a link, not a file"},
        {dir / "dangling.log", " is a link, not a file"},
        {dir / "folder.log", " is a folder, not a file"},
        {dir / "pipe.log", " is a named pipe, not a file"},
        {dir / "null", " is a device, not a file"},
    };
    for (const auto &c : cases) {
        if (c.Name == dir / "null" && !device)
            continue;
        SCOPED_TRACE(c.Name.string());
        EXPECT_FALSE(AppendToRegularFile(c.Name.string(), "line\r\n", error));
        EXPECT_EQ(error, c.Name.string() + c.Says);
    }
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.log"));
    fs::remove_all(dir);
}

TEST(SafeFiles, AReplacedFileIsWholeOrUntouched)
{
    const fs::path dir = FreshTestFolder("safefiles");
    const fs::path file = dir / "list.kfa";
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(file.string(), "first", error)) << error;
    EXPECT_EQ(ReadFile(file), "first");
    // An existing file keeps its mode; a given mode is taken as it is.
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(ReplaceFileContents(file.string(), "second", error)) << error;
    EXPECT_EQ(ReadFile(file), "second");
    EXPECT_EQ(ModeOf(file), 0640u);
    ASSERT_TRUE(ReplaceFileContents(file.string(), "secret", error, 0600)) << error;
    EXPECT_EQ(ModeOf(file), 0600u);
    // A disk that fills up on the way: the older file stays whole, no temporary is left.
    {
        FileSizeLimit full(4);
        EXPECT_FALSE(ReplaceFileContents(file.string(), "a much longer text", error));
    }
    EXPECT_EQ(error.rfind("Cannot write " + file.string() + ": ", 0), 0u) << error;
    EXPECT_EQ(ReadFile(file), "secret");
    // A folder in the file's place cannot be replaced: the rename says so.
    fs::create_directories(dir / "folder.kfa" / "inside");
    EXPECT_FALSE(ReplaceFileContents((dir / "folder.kfa").string(), "x", error));
    EXPECT_EQ(error.rfind("Cannot replace " + (dir / "folder.kfa").string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir / "folder.kfa" / "inside"));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"list.kfa", "folder.kfa"}));
    fs::remove_all(dir);
}

// A file shared with a group (a team's settings, 0664) keeps its group's right to write
// when it is replaced, whatever the umask of the program that replaces it; a new file
// takes the umask as any other program's file does.
TEST(SafeFiles, AReplacedFileKeepsTheBitsTheUmaskWouldTake)
{
    const fs::path dir = FreshTestFolder("safefiles");
    const mode_t savedMask = ::umask(022);
    std::string error;
    struct Case {
        const char *Name;
        mode_t Before;    // 0: no file yet
        mode_t After;
    } cases[] = {
        {"new.ini", 0, 0644},
        {"group.ini", 0664, 0664},
        {"everyone.ini", 0666, 0666},
        {"groupwrite-only.ini", 0620, 0620},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Before != 0) {
            WriteFile(dir / c.Name, "old");
            ASSERT_EQ(::chmod((dir / c.Name).c_str(), c.Before), 0);
        }
        EXPECT_TRUE(ReplaceFileContents((dir / c.Name).string(), "new", error)) << error;
        EXPECT_EQ(ReadFile(dir / c.Name), "new");
        EXPECT_EQ(ModeOf(dir / c.Name), c.After);
    }
    ::umask(savedMask);
    fs::remove_all(dir);
}

TEST(SafeFiles, LinksAndPipesInTheWayAreNeverWrittenThrough)
{
    const fs::path dir = FreshTestFolder("safefiles");
    WriteFile(dir / "victim", "precious");
    // A link at the target's name is replaced by the new file; what it pointed to stays.
    fs::create_symlink(dir / "victim", dir / "export.bin");
    std::string error;
    ASSERT_TRUE(ReplaceFileContents((dir / "export.bin").string(), "image", error)) << error;
    EXPECT_EQ(fs::symlink_status(dir / "export.bin").type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile(dir / "export.bin"), "image");
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    // A pipe at the target's name is refused and left as it is.
    FifoWatch pipe(dir / "pipe.bin");
    ASSERT_TRUE(pipe.Made());
    EXPECT_FALSE(ReplaceFileContents((dir / "pipe.bin").string(), "x", error));
    EXPECT_EQ(error, "Cannot write " + (dir / "pipe.bin").string() + ": it is a named pipe");
    EXPECT_EQ(fs::symlink_status(dir / "pipe.bin").type(), fs::file_type::fifo);
    EXPECT_FALSE(pipe.ReaderCame());
    // The temporary names cannot be guessed: two writers of one file get different ones,
    // each carrying the process id (which tells a stale one from a live one).
    TReplacementFile a((dir / "t").string()), b((dir / "t").string());
    ASSERT_TRUE(a.Ok() && b.Ok());
    EXPECT_NE(a.TempName(), b.TempName());
    const std::string prefix = (dir / "t").string() + ".~" + std::to_string(::getpid()) + ".";
    EXPECT_EQ(a.TempName().rfind(prefix, 0), 0u);
    EXPECT_GE(a.TempName().size(), prefix.size() + 16);
    fs::remove_all(dir);
}

// A log or report made anew at a name it was given replaces a file there (another name of the
// old file keeps the old content) and nothing else: a link, a folder or a pipe at the name is
// named and left as it is, never opened. The new file has the name from the start, so that a
// log grows in place.
TEST(SafeFiles, AFileMadeAnewReplacesOnlyAFile)
{
    const fs::path dir = FreshTestFolder("safefiles");
    WriteFile(dir / "victim", "precious");
    WriteFile(dir / "old.log", "old rows\r\n");
    fs::create_hard_link(dir / "old.log", dir / "old-copy.log");
    fs::create_symlink(dir / "victim", dir / "link.log");
    fs::create_directory(dir / "folder.log");
    FifoWatch pipe(dir / "pipe.log");
    ASSERT_TRUE(pipe.Made());
    const struct {
        const char *name;
        const char *refused;   // '' when made
    } cases[] = {
        {"new.log", ""},
        {"old.log", ""},
        {"link.log", "it is a link, not a file, and is left as it is"},
        {"folder.log", "it is a folder, not a file, and is left as it is"},
        {"pipe.log", "it is a named pipe, not a file, and is left as it is"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        const auto kind = fs::symlink_status(file).type();
        std::string reason;
        const int fd = CreateFreshFile(file.string(), reason);
        EXPECT_EQ(NotAFileToReplace(file.string()), c.refused);
        if (*c.refused) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(reason, c.refused);
            EXPECT_EQ(fs::symlink_status(file).type(), kind);
            EXPECT_FALSE(ReplaceOwnFile(file.string(), "report", reason));
            EXPECT_EQ(reason, c.refused);
            EXPECT_EQ(fs::symlink_status(file).type(), kind);
            continue;
        }
        ASSERT_GE(fd, 0) << reason;
        EXPECT_EQ(ReadFile(file), "");
        ASSERT_EQ(::write(fd, "row\r\n", 5), 5);
        EXPECT_EQ(ReadFile(file), "row\r\n");
        ::close(fd);
        EXPECT_TRUE(ReplaceOwnFile(file.string(), "report", reason)) << reason;
        EXPECT_EQ(ReadFile(file), "report");
    }
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    EXPECT_EQ(ReadFile(dir / "old-copy.log"), "old rows\r\n");
    EXPECT_FALSE(pipe.ReaderCame());
    // Nothing is left beside the files but what the test made.
    EXPECT_EQ(Names(dir), (std::set<std::string>{"victim", "old.log", "old-copy.log", "link.log", "folder.log",
                                                  "pipe.log", "new.log"}));
    fs::remove_all(dir);
}

TEST(SafeFiles, StaleTemporariesOfTheSameFileAreRemovedWhenTheirWriterIsGone)
{
    const fs::path dir = FreshTestFolder("safefiles");
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getppid());
    for (const std::string &name : {"Q60Desk.ini.~" + dead + ".3",             // a killed settings write
                                    "Q60Desk.ini.~" + dead + ".1f0a9c3e5b7d2468", // a killed replacement
                                    "Q60Desk.ini.~" + live + ".4",              // a writer still at work
                                    "Other.ini.~" + dead + ".5",                // another file's
                                    "Q60Desk.ini.~" + dead + ".tmp",            // not a temporary's form
                                    "Q60Desk.ini.~" + dead})
        WriteFile(dir / name, "x");
    // The settings of the next run are saved: their file's stale temporaries go.
    TMemIniFile ini((dir / "Q60Desk.ini").string());
    ini.WriteString("Settings", "Language", "English");
    ASSERT_TRUE(ini.UpdateFile()) << ini.LastError();
    EXPECT_EQ(Names(dir), (std::set<std::string>{"Q60Desk.ini", "Q60Desk.ini.~" + live + ".4",
                                                  "Other.ini.~" + dead + ".5", "Q60Desk.ini.~" + dead + ".tmp",
                                                  "Q60Desk.ini.~" + dead}));
    fs::remove_all(dir);
}
