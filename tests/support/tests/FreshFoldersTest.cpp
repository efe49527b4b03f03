// The folders tests and fuzz targets write in are made afresh for them: a name nobody could
// have taken before (a second folder of the same test is another one), a folder of this
// user that nobody else may enter, and a file written there never goes through a link that
// stands at its name. The process that made a folder takes it along when it ends, a child
// forked from it does not.
#include "FreshFolders.h"
#include "FuzzSupport.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Why Folder is not a fresh folder of this user only; '' when it is.
std::string NotOwnFolder(const fs::path &Folder)
{
    struct stat st {};
    if (::lstat(Folder.c_str(), &st) != 0)
        return Folder.string() + " is not there";
    if (!S_ISDIR(st.st_mode))
        return Folder.string() + " is no folder";
    if (st.st_uid != ::geteuid())
        return Folder.string() + " belongs to uid " + std::to_string(st.st_uid);
    if ((st.st_mode & 0777) != 0700)
        return Folder.string() + " has mode " + std::to_string(st.st_mode & 0777);
    if (!fs::is_empty(Folder))
        return Folder.string() + " is not empty";
    return {};
}

} // namespace

TEST(FreshFolders, EveryFolderIsANewOneOfThisUserOnly)
{
    const fs::path first = q60test::FreshTestFolder("freshfolders");
    const fs::path second = q60test::FreshTestFolder("freshfolders");
    EXPECT_NE(first, second);
    const std::string socket = q60test::FreshSocketPath("fresh"), other = q60test::FreshSocketPath("fresh");
    EXPECT_NE(socket, other);
    EXPECT_LT(socket.size(), sizeof(sockaddr_un::sun_path)) << socket;
    EXPECT_EQ(fs::path(socket).parent_path(), fs::path(other).parent_path());
    // Seen before anything is put in them.
    const std::string scratch = q60fuzz::ScratchFolder();
    const std::string memory = q60fuzz::MemoryScratchFolder();
    for (const fs::path &f : {first, second, fs::path(socket).parent_path(), fs::path(scratch), fs::path(memory)})
        EXPECT_EQ(NotOwnFolder(f), "");
    fs::remove_all(first);
    fs::remove_all(second);
}

// A link at the name of a file the run writes, however it came there, is refused and left as
// it is; what it points to stays untouched. A file at the name is written anew.
TEST(FreshFolders, AFileIsNeverWrittenThroughALinkAtItsName)
{
    const fs::path dir = q60test::FreshTestFolder("freshfolders");
    const fs::path victim = dir / "victim";
    q60test::WriteFile(victim, "mine");
    fs::create_symlink(victim, dir / "planted");
    EXPECT_FALSE(q60fuzz::WriteNewFile((dir / "planted").string(), "input"));
    EXPECT_EQ(q60test::ReadFile(victim), "mine");
    EXPECT_TRUE(fs::is_symlink(dir / "planted"));
    q60test::WriteFile(dir / "plain", "an older and longer text");
    EXPECT_TRUE(q60fuzz::WriteNewFile((dir / "plain").string(), "input"));
    EXPECT_EQ(q60test::ReadFile(dir / "plain"), "input");

    const std::string scratchVictim = q60fuzz::ScratchFolder() + "victim";
    q60test::WriteFile(scratchVictim, "mine");
    fs::create_symlink(scratchVictim, q60fuzz::ScratchFolder() + "in.txt");
    q60fuzz::ScratchFile("in.txt", "input");
    EXPECT_EQ(q60test::ReadFile(scratchVictim), "mine");
    fs::remove_all(dir);
}

// The folders of a process stay while a child forked from it ends normally (they are still in
// use) and go when the process itself ends.
TEST(FreshFolders, AFolderGoesWithTheProcessThatMadeIt)
{
    const fs::path parent = q60test::FreshTestFolder("freshfolders");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        ::close(report[0]);
        const std::string folder = q60folders::MakeFolder(parent.string(), "made");
        if (folder.empty())
            ::_exit(2);
        q60folders::RemoveAtExit(folder);
        const pid_t child = ::fork();
        if (child == 0)
            std::exit(0);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            ::_exit(3);
        const char kept = fs::is_directory(folder) ? 'k' : 'g';
        (void)!::write(report[1], &kept, 1);
        std::exit(0);
    }
    ::close(report[1]);
    char kept = 0;
    EXPECT_EQ(::read(report[0], &kept, 1), 1);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kept, 'k') << "a forked child took the folder along when it ended";
    EXPECT_TRUE(fs::is_empty(parent)) << "the process that made the folder left it behind";
    fs::remove_all(parent);
}
