/*
 * Carries CAN frames for the adapter over either a raw SocketCAN socket or a connection to a hub
 * process, both behind TCanBackend. Each backend owns one descriptor: the constructor only stores
 * names, Start opens and connects it, Send and Receive use it, and the destructor closes it, so
 * Start has to succeed before frames can flow. On the simulated bus Start also launches the hub
 * program when nobody answers, then exchanges a hello and an acknowledgement to join at a bit
 * rate. The settings lookup and the default hub path are free functions beside them.
 */
#include "CanBackend.h"
#include "RuntimeFolder.h"
#include "SafeFiles.h"

#include "CanAdapterApi.h"
#include "CanHubCore.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <thread>

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// True also when poll reports a hang-up or an error, so the recv that follows has to tell these
// from data. A signal restarts the wait with the full TimeoutMs.
bool WaitReadable(int Fd, int TimeoutMs)
{
    pollfd p{Fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, TimeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

class TSocketCanBackend final : public TCanBackend {
public:
    explicit TSocketCanBackend(std::string Interface) : interface_(std::move(Interface)) {}
    ~TSocketCanBackend() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Start(int32_t, bool ErrorFrames, std::string &Error) override
    {
        // The bit rate of a SocketCAN interface is set when it is brought up
        // (ip link ... bitrate), which needs privileges the programs lack.
        fd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        if (fd_ < 0) {
            Error = std::string("CAN socket: ") + std::strerror(errno);
            return false;
        }
        ifreq ifr{};
        // The name needs room for its closing zero: ifr_name holds 16 bytes, so 15 characters pass
        // and 16 are refused rather than cut to another interface's name.
        if (interface_.size() >= sizeof(ifr.ifr_name)) {
            Error = "CAN interface name too long";
            return false;
        }
        std::strncpy(ifr.ifr_name, interface_.c_str(), sizeof(ifr.ifr_name) - 1);
        if (::ioctl(fd_, SIOCGIFINDEX, &ifr) < 0) {
            Error = "CAN interface " + interface_ + ": " + std::strerror(errno);
            return false;
        }
        // A raw CAN socket delivers no error frames unless asked; this mask asks for every error
        // class.
        if (ErrorFrames) {
            can_err_mask_t mask = CAN_ERR_MASK;
            ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &mask, sizeof(mask));
        }
        sockaddr_can addr{};
        addr.can_family = AF_CAN;
        addr.can_ifindex = ifr.ifr_ifindex;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
            Error = "CAN bind " + interface_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    int32_t Send(uint32_t Id, bool Extended, uint8_t Length, const uint8_t *Data) override
    {
        can_frame f{};
        // The masks keep stray high bits of Id out of the flag bits. Extended 0x04800000 becomes
        // 0x84800000, while a standard identifier keeps its low 11 bits.
        f.can_id = Extended ? ((Id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (Id & CAN_SFF_MASK);
        f.can_dlc = Length;
        // Length must be 0 to 8, as it is used unchanged for this copy into the frame's eight data
        // bytes.
        std::memcpy(f.data, Data, Length);
        const ssize_t n = ::send(fd_, &f, sizeof(f), MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof(f)))
            return 0;
        // Both codes mean there is no room at the moment, so the caller can tell a frame worth
        // sending again from a real failure.
        return (errno == EAGAIN || errno == ENOBUFS) ? CanStatusQueueFull : CanStatusError;
    }

    bool Receive(CanRxFrame &Frame, int TimeoutMs) override
    {
        if (!WaitReadable(fd_, TimeoutMs))
            return false;
        can_frame f{};
        if (::recv(fd_, &f, sizeof(f), MSG_DONTWAIT) != static_cast<ssize_t>(sizeof(f)))
            return false;
        Frame.ErrorFrame = (f.can_id & CAN_ERR_FLAG) != 0;
        Frame.Extended = (f.can_id & CAN_EFF_FLAG) != 0;
        // Extended has to be set before this line, since it picks the 29-bit or the 11-bit mask;
        // either one also strips the flag bits.
        Frame.Id = f.can_id & (Frame.Extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        Frame.Length = f.can_dlc > 8 ? 8 : f.can_dlc;
        std::memcpy(Frame.Data, f.data, 8);
        return true;
    }

private:
    std::string interface_;
    int fd_ = -1;
};

class TSimBusBackend final : public TCanBackend {
public:
    TSimBusBackend(std::string Path, std::string Hub) : path_(std::move(Path)), hub_(std::move(Hub)) {}
    ~TSimBusBackend() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Error keeps the reason of the latest attempt that set one. A BitRate of 0 cannot join: the
    // hub leaves such a hello unanswered, so each attempt waits out its second.
    bool Start(int32_t BitRate, bool, std::string &Error) override
    {
        sockaddr_un addr{};
        // The path must leave room for a closing zero in sun_path; TryConnect relies on this check
        // when it copies the path.
        if (path_.empty() || path_.size() >= sizeof(addr.sun_path)) {
            Error = "CAN hub socket path unusable: " + path_;
            return false;
        }
        // A hub that is just leaving may close a fresh connection without an
        // answer; the next attempt starts a new one.
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (fd_ >= 0) {
                ::close(fd_);
                fd_ = -1;
            }
            if (!ConnectOrStartHub(Error))
                continue;
            SimBus::Message hello{SimBus::MsgHello, 0, static_cast<uint32_t>(BitRate), {}};
            if (::send(fd_, &hello, sizeof(hello), MSG_NOSIGNAL) != sizeof(hello))
                continue;
            SimBus::Message ack{};
            // The hub acknowledges in the same step that records the bit rate, so the
            // acknowledgement comes ahead of any forwarded frame.
            if (WaitReadable(fd_, 1000) && ::recv(fd_, &ack, sizeof(ack), 0) == sizeof(ack) &&
                ack.Type == SimBus::MsgAck)
                return true;
            Error = "CAN hub did not answer at " + path_;
        }
        return false;
    }

    int32_t Send(uint32_t Id, bool Extended, uint8_t Length, const uint8_t *Data) override
    {
        // Id goes out unmasked, so its top two bits must be clear: the receiver reads them as
        // ExtendedFlag and ErrorFlag.
        SimBus::Message m{SimBus::MsgFrame, Id | (Extended ? SimBus::ExtendedFlag : 0u), Length, {}};
        std::memcpy(m.Data, Data, Length);
        if (::send(fd_, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof(m))
            return 0;
        return (errno == EAGAIN || errno == ENOBUFS) ? CanStatusQueueFull : CanStatusError;
    }

    bool Receive(CanRxFrame &Frame, int TimeoutMs) override
    {
        if (!WaitReadable(fd_, TimeoutMs))
            return false;
        SimBus::Message m{};
        const ssize_t n = ::recv(fd_, &m, sizeof(m), MSG_DONTWAIT);
        if (n == 0) {
            // The hub went away: nothing more will arrive, so do not spin on
            // the end-of-file condition.
            std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
            return false;
        }
        // A failed recv leaves n at -1, which DecodeFrame refuses like any other wrong size.
        return SimBus::DecodeFrame(&m, n, Frame);
    }

private:
    // Leaves fd_ connected on success and -1 on failure. An earlier descriptor must be closed
    // first, because fd_ is overwritten here.
    bool TryConnect()
    {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size());
        // The hub must be one of our own: a socket name in a shared folder
        // could have been put there by another user.
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
            ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid())
            return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    // Success means only that the program was launched and its first process reaped. The hub may
    // not be listening yet, which is why ConnectOrStartHub keeps trying afterwards.
    bool StartHub(std::string &Error)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With its standard streams on /dev/null, the long-lived hub does not hold the caller's
        // terminal or pipes open.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::string prog = hub_, path = path_;
        char *argv[] = {prog.data(), path.data(), nullptr};
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (rc != 0) {
            Error = "CAN hub " + hub_ + " not started: " + std::strerror(rc);
            return false;
        }
        // The hub detaches at once (its first process only forks and leaves),
        // so this wait is short and leaves no zombie behind.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }

    bool ConnectOrStartHub(std::string &Error)
    {
        if (TryConnect())
            return true;
        // A hub replaces only the socket of a hub that died: anything else at the name is
        // named at once instead of a hub that never comes.
        struct stat st {};
        // lstat judges a link itself, not its target. If nothing exists at the name the check is
        // passed over and a hub is started.
        if (::lstat(path_.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())) {
            Error = "CAN hub socket " + path_ +
                    (S_ISSOCK(st.st_mode) ? " belongs to another user" : " is " + FileKindText(st.st_mode) + ", not a socket");
            return false;
        }
        if (!StartHub(Error))
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Several clients may each launch a hub at once; the lock lets one serve, and every
        // client's loop connects to whichever won.
        while (std::chrono::steady_clock::now() < until) {
            if (TryConnect())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Error = "CAN hub not reachable at " + path_;
        return false;
    }

    std::string path_, hub_;
    int fd_ = -1;
};

}  // namespace

// Matches from the first character of a line: "Hub=/a" gives "/a", but "Hub =/a" does not match,
// and a bare "Hub=" is skipped so a later line can still supply the value. The stream is consumed,
// so another key needs a fresh or rewound one.
std::string CanAdapterSetting(std::istream &In, const std::string &Key, const std::string &Default)
{
    std::string line;
    const std::string prefix = Key + "=";
    while (std::getline(In, line)) {
        // The CR goes first, otherwise "Hub=" with a CR LF ending would count as having a value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size())
            return line.substr(prefix.size());
    }
    return Default;
}

std::unique_ptr<TCanBackend> MakeSocketCanBackend(const std::string &Interface)
{
    return std::make_unique<TSocketCanBackend>(Interface);
}

std::unique_ptr<TCanBackend> MakeSimBusBackend(const std::string &SocketPath, const std::string &HubProgram)
{
    return std::make_unique<TSimBusBackend>(SocketPath, HubProgram);
}

std::string SimBus::DefaultSocketPath(std::string *Error)
{
    // An empty variable counts as unset. A path taken from it is returned as it stands, and Error
    // is left untouched.
    if (const char *p = std::getenv("Q60_CAN_HUB"); p && *p)
        return p;
    std::string why;
    const std::string run = UserRuntimeFolder(why);
    if (Error)
        *Error = run.empty() ? "no private folder for the socket of the simulated CAN bus: " + why : std::string();
    return run.empty() ? std::string() : run + "/q60canbus.sock";
}
