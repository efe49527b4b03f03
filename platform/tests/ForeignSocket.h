#pragma once
// Sockets that are not the test user's simulator: a socket file left by a simulator
// that was killed (no listener), and a listener of another user in a folder everyone
// may write to, as the shared temporary folder is.
//
// As root the listener really runs as user nobody. An ordinary user cannot start a
// process of another user: the listener then runs as the test's user, and the system
// calls that tell a program who owns the socket file (lstat) and who listens behind a
// connection (SO_PEERCRED) report another user for exactly that file and that process
// (ForeignSocket.cpp, linked into every test program that includes this header). The
// checks of the code under test run unchanged either way.

#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sockettest {

// Binds a socket at Path and closes it: the file stays, nobody listens.
inline bool LeaveDeadSocket(const std::string &Path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (Path.size() >= sizeof a.sun_path)
        return false;
    std::memcpy(a.sun_path, Path.c_str(), Path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// From now on the socket file whose device and inode File has, and the listener Pid,
// are reported as another user's (until EndPlayedForeignSocket).
void PlayForeignSocket(const struct stat &File, pid_t Pid);
// The socket file is reported as the test user's again; the listener stays foreign.
void HandPlayedSocketFileToTestUser();
void EndPlayedForeignSocket();

// A process of another user listening on a socket in a folder open to everyone; it
// reports every connection it accepts. Root starts it as nobody; where that cannot be
// had (an ordinary user, or a temporary folder nobody may enter) the other user is played.
class ForeignListener {
public:
    ForeignListener()
    {
        if (!dir_.isValid())
            return;
        folder_ = dir_.path().toStdString() + "/shared";
        if (::chmod(dir_.path().toStdString().c_str(), 0711) != 0 || ::mkdir(folder_.c_str(), 0777) != 0 ||
            ::chmod(folder_.c_str(), 01777) != 0)
            return;
        path_ = folder_ + "/q60sim-foreign";
        if (::geteuid() == 0 && Start(false))
            return;
        Stop();
        ::unlink(path_.c_str());
        played_ = Start(true);
    }
    ~ForeignListener() { Stop(); }
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    bool Ok() const { return ok_; }
    // The other user is played, not a real one.
    bool Played() const { return played_; }
    const std::string &Path() const { return path_; }
    // Hands the socket file to the test's user, so that only its listener is foreign.
    bool GiveFileToTestUser() const
    {
        if (played_) {
            HandPlayedSocketFileToTestUser();
            return true;
        }
        return ::lchown(path_.c_str(), ::geteuid(), ::getegid()) == 0;
    }
    // What happened within Ms: 'C' someone connected, 'D' someone sent it data; '' nothing.
    std::string Seen(int Ms) const
    {
        std::string seen;
        for (pollfd p{seen_, POLLIN, 0}; ::poll(&p, 1, Ms) > 0; Ms = 0) {
            char c = 0;
            if (::read(seen_, &c, 1) != 1)
                break;
            seen += c;
        }
        return seen;
    }

private:
    // The listener as nobody, or (Played) as the test's user with its file and itself
    // reported as another user's.
    bool Start(bool Played)
    {
        int ready[2], seen[2];
        if (::pipe(ready) != 0)
            return false;
        if (::pipe(seen) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls: after a fork in a threaded program nothing may allocate.
            ::close(ready[0]);
            ::close(seen[0]);
            if (!Played && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(1);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
                ::chmod(path_.c_str(), 0777) != 0)
                ::_exit(1);
            char r = 'R';
            (void)!::write(ready[1], &r, 1);
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                char s = 'C';
                (void)!::write(seen[1], &s, 1);
                char b = 0;
                while (::read(c, &b, 1) == 1) {
                    s = 'D';
                    (void)!::write(seen[1], &s, 1);
                }
                ::close(c);
            }
        }
        ::close(ready[1]);
        ::close(seen[1]);
        seen_ = seen[0];
        char r = 0;
        ok_ = pid_ > 0 && ::read(ready[0], &r, 1) == 1 && r == 'R';
        ::close(ready[0]);
        struct stat file {};
        if (ok_ && Played) {
            ok_ = ::lstat(path_.c_str(), &file) == 0;
            if (ok_)
                PlayForeignSocket(file, pid_);
        }
        return ok_;
    }
    void Stop()
    {
        EndPlayedForeignSocket();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (seen_ >= 0)
            ::close(seen_);
        seen_ = -1;
        ok_ = false;
    }

    QTemporaryDir dir_;
    std::string folder_, path_;
    pid_t pid_ = -1;
    int seen_ = -1;
    bool ok_ = false;
    bool played_ = false;
};

} // namespace sockettest
