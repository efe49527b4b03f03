#pragma once
// The simulated bus's hub without its sockets' set-up: the clients it serves and
// what it does with one packet from one of them. The hub program runs it over
// its listening socket; the fuzz target feeds it packets directly.

#include "CanBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <sys/types.h>

namespace SimBus {

// Frames a client has not taken yet wait, up to this many; beyond it the client
// loses them, as a receiver whose FIFO overflows.
constexpr size_t HubPendingLimit = 20000;

// One packet as the adapter library takes it from the hub: false for anything
// but a whole frame message of 0..8 data bytes.
bool DecodeFrame(const void *Packet, ssize_t Size, CanRxFrame &Frame);

class THub {
public:
    struct Client {
        int Fd;
        uint32_t BitRate;   // 0 until the client said hello
        std::deque<Message> Pending;
    };
    std::vector<Client> Clients;
    // A board joined at some time (a starting hub's probe only connects and leaves).
    bool HadClient = false;

    void Add(int Fd) { Clients.push_back({Fd, 0, {}}); }
    // Closes the client's socket and forgets it.
    void Remove(int Fd);
    // A packet of Size bytes from client Index: a hello joins it at its bit
    // rate (answered by an acknowledgement), a frame goes to every other
    // client at the same bit rate; anything else is dropped.
    void Take(size_t Index, const void *Packet, ssize_t Size);
    // Sends what waits for the client until its socket is full.
    static void Flush(Client &C);

private:
    static void Forward(Client &C, const Message &M);
};

}  // namespace SimBus
