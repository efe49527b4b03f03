// Any packets on the simulator's socket to the CAN bus's hub: whole frame
// messages reach the simulated analyzer and sensors, everything else is passed
// over; whatever the devices answer is a frame the bus can carry.
//
// Input: records of a length (1..40) and that many bytes, each one packet.
#include "SimCanFuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    simfuzz::Sim &s = simfuzz::TheSim();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    s.bus.Attach(pair[0]);
    s.sent.clear();
    const int before = s.bus.framesReceived;
    int frames = 0;
    size_t at = 0;
    while (at < size) {
        const size_t len = std::min<size_t>(data[at] % 41, size - at - 1);
        // An empty packet reads as the hub's end (on a packet socket the two look
        // alike), and the hub never sends one.
        if (len == 0) {
            ++at;
            continue;
        }
        if (::send(pair[1], data + at + 1, len, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            break;
        // What counts as a frame: a packet longer than a message is read as its
        // first 20 bytes (the rest is cut off by the socket), as the hub reads it.
        if (len >= 20) {
            uint32_t type, arg;
            std::memcpy(&type, data + at + 1, 4);
            std::memcpy(&arg, data + at + 9, 4);
            frames += type == 3 && arg <= 8;
        }
        at += 1 + len;
        // The packets are taken in batches, as the notifier finds them.
        if (at % 7 == 0)
            s.bus.OnReadable();
    }
    ::close(pair[1]);
    s.bus.OnReadable();
    Check(s.bus.framesReceived - before == frames);
    for (const sim::BusFrame &f : s.sent)
        Check(f.len <= 8 && (f.standard ? f.id <= 0x7FF : f.id <= 0x1FFFFFFF));
    return 0;
}
