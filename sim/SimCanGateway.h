#pragma once
// An analyzer that sits on the simulated CAN bus carries the PC's embedded-CAN requests
// ('A' 5.0, and 5.1 for the sensors' boot loader) onto that bus, as the real one forwards
// them to the sensors on its CAN bus: to the devices the simulator plays there and, through
// the hub, to every other node. The answers of the other nodes come back to the PC as 'A'
// replies, those that match the request's mask, as many as it asks for, within its
// collection time: what the devices answer at once goes out right behind the request's
// turn, later answers when they come. The analyzer does not hear itself: what its own node
// on the bus (its [CanAnalyzer] section) answers is not relayed.

#include "SimAnalyzer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class CanBus;
class Link;
struct BusFrame;

class CanGateway {
public:
    CanGateway(CanBus &Bus, Link &Link, Analyzer &Ana, uint32_t OwnNode);
    ~CanGateway();
    CanGateway(const CanGateway &) = delete;
    CanGateway &operator=(const CanGateway &) = delete;

    // One request: the frame goes on the bus; the answers heard meanwhile are returned.
    std::vector<Analyzer::Reply> Forward(const EmbeddedCanRequest &Request);

private:
    void Heard(const BusFrame &f);

    CanBus &bus_;
    Link &link_;
    Analyzer &ana_;
    uint32_t ownNode_;
    bool sending_ = false;      // the request's own frame goes to the hub
    bool delivering_ = false;   // ... and to the simulator's own devices
    std::vector<Analyzer::Reply> *immediate_ = nullptr;   // answers heard while it is
    // The collection of the last request.
    EmbeddedCanRequest request_;
    size_t relayed_ = 0;
    std::chrono::steady_clock::time_point until_{};
};

} // namespace sim
