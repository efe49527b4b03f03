// Any packets from the simulated bus's clients into the hub: a client's first
// hello joins it at its bit rate, frames reach only the other clients at that
// rate, and everything that reaches a client is an acknowledgement of its own
// hello or a frame the adapter library takes as one. Nothing else gets through.
//
// Input: records of a client number (0..3), a length (0..40) and that many bytes.
#include "CanHubCore.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr int Clients = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimBus::THub hub;
    int far[Clients];
    for (int i = 0; i < Clients; ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return 0;
        hub.Add(pair[0]);
        far[i] = pair[1];
    }
    bool hello[Clients] = {};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t from = data[at] % Clients;
        const size_t len = std::min<size_t>(data[at + 1] % 41, size - at - 2);
        const uint8_t *packet = data + at + 2;
        at += 2 + len;
        const uint32_t rateBefore = hub.Clients[from].BitRate;
        hub.Take(from, packet, static_cast<ssize_t>(len));
        // A client's bit rate is set once, by its first hello.
        Check(rateBefore == 0 || hub.Clients[from].BitRate == rateBefore);
        for (int to = 0; to < Clients; ++to) {
            uint8_t buf[64];
            ssize_t n;
            while ((n = ::recv(far[to], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                Check(n == sizeof(SimBus::Message));
                SimBus::Message m;
                std::memcpy(&m, buf, sizeof m);
                if (m.Type == SimBus::MsgAck) {
                    Check(static_cast<size_t>(to) == from && !hello[to] && m.Arg == hub.Clients[to].BitRate);
                    hello[to] = true;
                    continue;
                }
                CanRxFrame f;
                Check(SimBus::DecodeFrame(buf, n, f));
                Check(static_cast<size_t>(to) != from && hub.Clients[to].BitRate != 0 &&
                      hub.Clients[to].BitRate == hub.Clients[from].BitRate);
                Check(std::memcmp(&m, packet, sizeof m) == 0);
            }
        }
    }
    // The adapter library's side: any packet is a frame or nothing.
    for (size_t i = 0; i + 1 < size; i += 21) {
        CanRxFrame f;
        if (SimBus::DecodeFrame(data + i, static_cast<ssize_t>(std::min<size_t>(20, size - i)), f))
            Check(f.Length <= 8);
    }
    for (int i = 0; i < Clients; ++i)
        ::close(far[i]);
    while (!hub.Clients.empty())
        hub.Remove(hub.Clients.front().Fd);
    return 0;
}
