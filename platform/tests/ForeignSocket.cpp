// The other user of ForeignSocket.h as an ordinary user plays it: lstat and getsockopt of
// the test program report another owner for the one socket file and the one listener
// that ForeignListener registered, and pass everything else on unchanged. The test
// program's own definitions take the place of the C library's for every caller in it; the
// library's (or a sanitizer's in front of it) are reached as the next ones.
#include "ForeignSocket.h"

#include <dlfcn.h>

#include <mutex>

namespace {

struct PlayedSocket {
    bool Active = false;
    bool FileForeign = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    pid_t Listener = 0;
};

std::mutex &PlayedLock()
{
    static std::mutex lock;
    return lock;
}

PlayedSocket &Played()
{
    static PlayedSocket played;
    return played;
}

uid_t OtherUser() { return ::geteuid() != 65534 ? 65534 : 65533; }

template <class Fn> Fn Next(const char *Name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, Name));
}

} // namespace

namespace sockettest {

void PlayForeignSocket(const struct stat &File, pid_t Pid)
{
    std::lock_guard<std::mutex> g(PlayedLock());
    Played() = PlayedSocket{true, true, File.st_dev, File.st_ino, Pid};
}

void HandPlayedSocketFileToTestUser()
{
    std::lock_guard<std::mutex> g(PlayedLock());
    Played().FileForeign = false;
}

void EndPlayedForeignSocket()
{
    std::lock_guard<std::mutex> g(PlayedLock());
    Played() = PlayedSocket{};
}

} // namespace sockettest

extern "C" int lstat(const char *__restrict Path, struct stat *__restrict Buffer) noexcept
{
    static const auto next = Next<int (*)(const char *, struct stat *)>("lstat");
    const int result = next(Path, Buffer);
    if (result == 0) {
        std::lock_guard<std::mutex> g(PlayedLock());
        const PlayedSocket &p = Played();
        if (p.Active && p.FileForeign && Buffer->st_dev == p.Device && Buffer->st_ino == p.Inode) {
            Buffer->st_uid = OtherUser();
            Buffer->st_gid = OtherUser();
        }
    }
    return result;
}

extern "C" int getsockopt(int Fd, int Level, int Name, void *__restrict Value, socklen_t *__restrict Size) noexcept
{
    static const auto next = Next<int (*)(int, int, int, void *, socklen_t *)>("getsockopt");
    const int result = next(Fd, Level, Name, Value, Size);
    if (result == 0 && Level == SOL_SOCKET && Name == SO_PEERCRED && *Size >= sizeof(ucred)) {
        auto *peer = static_cast<ucred *>(Value);
        std::lock_guard<std::mutex> g(PlayedLock());
        if (Played().Active && peer->pid == Played().Listener) {
            peer->uid = OtherUser();
            peer->gid = OtherUser();
        }
    }
    return result;
}
