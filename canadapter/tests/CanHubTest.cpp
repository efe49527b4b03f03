// The simulated bus's hub program on its own, started by the test at a name of its choosing:
// what it finds at its socket's name that is not the socket of a hub that died is left as it
// is and named, and a hub that ends removes its socket only while the name is still its own.
#include "CanBackend.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the hub at Path with its console in Console; the first process leaves at once (the
// hub goes on detached), and is waited for here.
void StartHub(const std::string &Path, const std::string &Console)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open(Console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 2);
            ::close(out);
        }
        ::execl(CAN_HUB, CAN_HUB, Path.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Waits (as long as a loaded machine may need) until Done holds.
template <typename F> bool WaitFor(F Done)
{
    const auto until = Clock::now() + std::chrono::seconds(10 * q60test::SlowdownFactor());
    while (!Done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

sockaddr_un Address(const std::string &Path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// A board on the hub at Path (connected and joined at 500 kbit/s); -1 when none answers.
int Join(const std::string &Path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Address(Path);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    const SimBus::Message hello{SimBus::MsgHello, 0, 500000, {}};
    SimBus::Message ack{};
    if (::send(fd, &hello, sizeof(hello), 0) != sizeof(hello) || ::recv(fd, &ack, sizeof(ack), 0) != sizeof(ack) ||
        ack.Type != SimBus::MsgAck) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class CanHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short, so that the socket's path fits its address.
        dir_ = q60test::MadeFolder("/tmp", "q60hub");
        path_ = (dir_ / "bus.sock").string();
        console_ = (dir_ / "console.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Console() const { return q60test::ReadFile(console_); }

    fs::path dir_;
    std::string path_, console_;
};

} // namespace

// A file given by mistake as the bus's name, or a link there (to a file, or to the socket
// of a hub that died, which is not its to remove either): the hub does not start, leaves
// the thing as it is and says what it found.
TEST_F(CanHubTest, WhatIsNotTheSocketOfADeadHubIsLeftAndNamed)
{
    const fs::path target = dir_ / "target";
    const fs::path deadSocket = dir_ / "dead.sock";
    const struct {
        const char *what, *said;
        fs::path linkTo;   // empty: a file at the name
    } cases[] = {
        {"a file", " is a file, not a socket, and is left as it is", {}},
        {"a link to a file", " is a link, not a socket, and is left as it is", target},
        {"a link to a dead hub's socket", " is a link, not a socket, and is left as it is", deadSocket},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        q60test::WriteFile(target, "mine");
        {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            const sockaddr_un addr = Address(deadSocket.string());
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
            ::close(fd);
        }
        if (c.linkTo.empty())
            q60test::WriteFile(path_, "mine");
        else
            fs::create_symlink(c.linkTo, path_);
        const auto type = fs::symlink_status(path_).type();
        ASSERT_NO_FATAL_FAILURE(StartHub(path_, console_));
        EXPECT_TRUE(WaitFor([&] { return Console().find(c.said) != std::string::npos; })) << Console();
        EXPECT_NE(Console().find("q60canhub: " + path_ + c.said), std::string::npos) << Console();
        EXPECT_EQ(fs::symlink_status(path_).type(), type);
        EXPECT_EQ(q60test::ReadFile(target), "mine");
        EXPECT_EQ(fs::symlink_status(deadSocket).type(), fs::file_type::socket);
        if (c.linkTo.empty()) {
            EXPECT_EQ(q60test::ReadFile(path_), "mine");
        }
        EXPECT_EQ(Join(path_), -1) << "a hub serves at the name";
        fs::remove(path_);
        fs::remove(deadSocket);
        fs::remove(console_);
    }
}

// A hub whose name was taken over while it ran (its socket removed, another hub's bound in
// its place) leaves that hub's socket when its own last board goes.
TEST_F(CanHubTest, AnEndingHubLeavesTheSocketOfTheHubThatTookItsPlace)
{
    ASSERT_NO_FATAL_FAILURE(StartHub(path_, console_));
    int board = -1;
    ASSERT_TRUE(WaitFor([&] { return (board = Join(path_)) >= 0; })) << Console();
    // The next hub at the name: the first one's socket gone, a listener of its own there.
    ASSERT_TRUE(fs::remove(path_));
    const int next = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Address(path_);
    ASSERT_EQ(::bind(next, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(next, 4), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);

    // The first hub's last board leaves: it ends (and its socket no longer answers).
    ::close(board);
    EXPECT_TRUE(WaitFor([&] {
        // The old hub's lock is free once it has ended.
        const int lock = ::open((path_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool free = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (lock >= 0)
            ::close(lock);
        return free;
    }));
    struct stat after {};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0) << "the socket of the hub in its place was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(S_ISSOCK(after.st_mode));
    ::close(next);
}
