// Any bytes from another program on a window's message socket, in pieces of any
// size: every whole 24-byte record becomes one message with the record's fields,
// a cut-off rest is dropped when the peer leaves, and nothing else happens.
//
// Input: records of a piece length (1..64) and that many bytes, sent one piece
// per write on one connection.
#include "WinMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Window {
    Window()
    {
        static int argc = 1;
        static char name[] = "winmsgfuzz";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        reg = std::make_unique<TWindowRegistration>("TFuzzWindow", "fuzz");
        if (!reg->Active())
            std::abort();
        reg->OnMessage = [this](const TWindowMessage &m) { got.push_back(m); };
    }
    // A connected socket to the window, as PostMessage makes one.
    int Connect() const
    {
        const std::string path = WindowRegistryFolder() + "/" + std::to_string(reg->Handle()) + ".sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socklen_t len = sizeof addr;
        if (path.size() < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        } else {
            const std::string abstract = "q60-window-" + std::to_string(::getuid()) + "-" + std::to_string(reg->Handle());
            std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TWindowRegistration> reg;
    std::vector<TWindowMessage> got;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Window w;
    w.got.clear();
    const int fd = w.Connect();
    if (fd < 0)
        std::abort();
    std::string sent;
    size_t at = 0;
    while (at < size) {
        const size_t len = std::min<size_t>(data[at] % 64 + 1, size - at - 1);
        if (len == 0)
            break;
        if (::send(fd, data + at + 1, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len))
            break;
        sent.append(reinterpret_cast<const char *>(data + at + 1), len);
        at += 1 + len;
        // The window takes what has come so far between the pieces.
        QCoreApplication::processEvents();
    }
    ::close(fd);
    const size_t want = sent.size() / 24;
    QDeadlineTimer deadline(5000);
    while (w.got.size() < want && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The hang-up itself, and anything a rest might wrongly still turn into.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    Check(w.got.size() == want);
    for (size_t i = 0; i < want; ++i) {
        TWindowMessage m;
        std::memcpy(&m.Msg, sent.data() + 24 * i, 4);
        std::memcpy(&m.WParam, sent.data() + 24 * i + 8, 8);
        std::memcpy(&m.LParam, sent.data() + 24 * i + 16, 8);
        Check(w.got[i].Msg == m.Msg && w.got[i].WParam == m.WParam && w.got[i].LParam == m.LParam);
    }
    return 0;
}
