/*
 * Passes packets between the simulated bus's clients and unpacks them for the adapter library.
 * Take joins a client at its first hello and hands its later frames to Forward for each other
 * client at that rate; what a full socket refuses waits in Pending until Flush. Nothing here locks
 * Clients, so calls on one THub must not overlap.
 */
#include "CanHubCore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace SimBus {

namespace {

// False when the client's socket is full.
bool SendNow(THub::Client &C, const Message &M)
{
    // Failures other than a full socket count as sent, so a dead client's frames are not queued.
    return ::send(C.Fd, &M, sizeof(M), MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof(M) ||
           (errno != EAGAIN && errno != ENOBUFS);
}

}  // namespace

bool DecodeFrame(const void *Packet, ssize_t Size, CanRxFrame &Frame)
{
    Message m{};
    if (!Packet || Size != static_cast<ssize_t>(sizeof(m)))
        return false;
    std::memcpy(&m, Packet, sizeof(m));
    if (m.Type != MsgFrame || m.Arg > 8)
        return false;
    Frame.Extended = (m.Id & ExtendedFlag) != 0;
    Frame.ErrorFrame = (m.Id & ErrorFlag) != 0;
    // For example, 0x84800000 gives Id 0x04800000 with Extended set.
    Frame.Id = m.Id & ~(ExtendedFlag | ErrorFlag);
    Frame.Length = static_cast<uint8_t>(m.Arg);
    std::memcpy(Frame.Data, m.Data, 8);
    return true;
}

void THub::Remove(int Fd)
{
    ::close(Fd);
    std::erase_if(Clients, [Fd](const Client &c) { return c.Fd == Fd; });
}

void THub::Forward(Client &C, const Message &M)
{
    // A frame may go out directly only while nothing waits, or it would overtake older ones.
    if (C.Pending.empty() && SendNow(C, M))
        return;
    if (C.Pending.size() < HubPendingLimit)
        C.Pending.push_back(M);
}

void THub::Flush(Client &C)
{
    while (!C.Pending.empty() && SendNow(C, C.Pending.front()))
        C.Pending.pop_front();
}

void THub::Take(size_t Index, const void *Packet, ssize_t Size)
{
    Message m{};
    if (Index >= Clients.size() || !Packet || Size != static_cast<ssize_t>(sizeof(m)))
        return;
    std::memcpy(&m, Packet, sizeof(m));
    Client &c = Clients[Index];
    if (m.Type == MsgHello && c.BitRate == 0 && m.Arg != 0) {
        c.BitRate = m.Arg;
        HadClient = true;
        Message ack{MsgAck, 0, m.Arg, {}};
        ::send(c.Fd, &ack, sizeof(ack), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (m.Type == MsgFrame && c.BitRate != 0 && m.Arg <= 8) {
        for (Client &o : Clients)
            if (o.Fd != c.Fd && o.BitRate == c.BitRate)
                Forward(o, m);
    }
}

}  // namespace SimBus
