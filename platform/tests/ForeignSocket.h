#pragma once
// Sockets that are not the test user's simulator: a socket file left by a simulator
// that was killed (no listener), and a listener run by another user (nobody) in a
// folder everyone may write to, as the shared temporary folder is. The second needs
// root to change users; Ok() is false without it.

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

// A process of user nobody listening on a socket in a folder open to everyone; it
// reports every connection it accepts.
class ForeignListener {
public:
    ForeignListener()
    {
        if (::geteuid() != 0 || !dir_.isValid())
            return;
        folder_ = dir_.path().toStdString() + "/shared";
        if (::chmod(dir_.path().toStdString().c_str(), 0711) != 0 || ::mkdir(folder_.c_str(), 0777) != 0 || ::chmod(folder_.c_str(), 01777) != 0)
            return;
        path_ = folder_ + "/q60sim-foreign";
        int ready[2], seen[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(seen) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(seen[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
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
    }
    ~ForeignListener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (seen_ >= 0)
            ::close(seen_);
    }
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    bool Ok() const { return ok_; }
    const std::string &Path() const { return path_; }
    // Hands the socket file to the test's user, so that only its listener is foreign.
    bool GiveFileToTestUser() const { return ::lchown(path_.c_str(), ::geteuid(), ::getegid()) == 0; }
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
    QTemporaryDir dir_;
    std::string folder_, path_;
    pid_t pid_ = -1;
    int seen_ = -1;
    bool ok_ = false;
};

} // namespace sockettest
