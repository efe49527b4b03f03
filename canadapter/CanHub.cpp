// q60canhub <socket path>: the simulated CAN bus. Every adapter library that
// opens a board connects here; a frame one client sends reaches every other
// client at the same bit rate. The hub is started by the first client, and it
// leaves when its last client has gone (or when none came at all).

#include "CanHubCore.h"
#include "SafeFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool IsLiveHub(const std::string &Path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, Path.c_str(), Path.size());
    const bool live = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return live;
}

// Two hubs starting at once, or one starting while another leaves: the lock
// file decides. A lock dies with its process, so a crashed hub never blocks.
int TakeLock(const std::string &Path)
{
    const int fd = ::open((Path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    for (int i = 0; i < 200; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        // Another hub already serves: nothing to wait for.
        if (IsLiveHub(Path))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return 2;

    // Detach from the starting program, which waits only for this first process.
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child > 0)
        return 0;
    ::setsid();
    std::signal(SIGPIPE, SIG_IGN);

    const int lock = TakeLock(path);
    if (lock < 0)
        return 0;
    // The lock holder of a live hub would still hold it; the socket file of a
    // hub that died is only a name, so it is replaced.
    if (IsLiveHub(path))
        return 0;
    // Only the socket of a hub that died makes way; a file, a folder, a link or another
    // user's socket at the name is not ours to remove.
    std::string why;
    if (!ClearStaleSocket(path, why)) {
        std::fprintf(stderr, "q60canhub: %s\n", why.c_str());
        return 1;
    }
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::umask(old);
    struct stat own {};
    if (!bound || ::listen(listener, 64) < 0 || ::lstat(path.c_str(), &own) != 0) {
        std::fprintf(stderr, "q60canhub: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    SimBus::THub hub;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const auto &c : hub.Clients)
            fds.push_back({c.Fd, static_cast<short>(c.Pending.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        const int r = ::poll(fds.data(), fds.size(), 200);
        if (r < 0 && errno != EINTR)
            break;
        std::vector<int> gone;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].revents & POLLOUT)
                SimBus::THub::Flush(hub.Clients[i - 1]);
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            SimBus::Message m{};
            const ssize_t n = ::recv(hub.Clients[i - 1].Fd, &m, sizeof(m), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                gone.push_back(hub.Clients[i - 1].Fd);
                continue;
            }
            hub.Take(i - 1, &m, n);
        }
        for (int fd : gone)
            hub.Remove(fd);
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                hub.Add(fd);
        }
        if (hub.Clients.empty() &&
            (hub.HadClient || std::chrono::steady_clock::now() - started > std::chrono::seconds(5)))
            break;
    }
    // The name goes first, so a client arriving now starts a new hub; one
    // that connected in between is closed unanswered and tries again. Only
    // while it is still this hub's socket: nothing else is removed by its name.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino)
        ::unlink(path.c_str());
    ::close(listener);
    ::close(lock);
    return 0;
}
