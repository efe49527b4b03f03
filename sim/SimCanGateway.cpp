#include "SimCanGateway.h"

#include "SimCanBus.h"
#include "SimLink.h"

#include <algorithm>
#include <cstring>

namespace sim {

CanGateway::CanGateway(CanBus &Bus, Link &Link, Analyzer &Ana, uint32_t OwnNode)
    : bus_(Bus), link_(Link), ana_(Ana), ownNode_(OwnNode & 0x7FFFF)
{
    // What the other nodes send reaches it from the hub, what the simulator's own devices
    // answer from their sending; the request's own frame is neither.
    bus_.AddHandler([this](const BusFrame &f) {
        if (!delivering_)
            Heard(f);
    });
    bus_.AddStandardHandler([this](const BusFrame &f) {
        if (!delivering_)
            Heard(f);
    });
    bus_.AddSentHandler([this](const BusFrame &f) {
        if (!sending_)
            Heard(f);
    });
    ana_.RouteEmbeddedCan([this](const EmbeddedCanRequest &q) { return Forward(q); });
}

CanGateway::~CanGateway()
{
    ana_.RouteEmbeddedCan(nullptr);
}

std::vector<Analyzer::Reply> CanGateway::Forward(const EmbeddedCanRequest &q)
{
    BusFrame f;
    f.standard = q.standard;
    // 5.1 names a boot-loader frame by its type where a 29-bit type stands, then the node.
    f.id = q.standard ? ((q.frame.id & 0x7F) << 4 | ((q.frame.id >> 22) & 0x0F)) : (q.frame.id & 0x1FFFFFFF);
    f.len = static_cast<uint8_t>(std::min<size_t>(q.frame.data.size(), 8));
    std::memcpy(f.data, q.frame.data.data(), f.len);
    request_ = q;
    relayed_ = 0;
    until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(q.collect ? q.collectMs : 0);

    std::vector<Analyzer::Reply> answers;
    immediate_ = &answers;
    sending_ = true;
    bus_.Send(f);
    sending_ = false;
    // The simulator's own devices hear it as well: Deliver hands it to every receiving
    // handler, ours among them, which must not take the request for an answer; what the
    // devices answer meanwhile comes through their sending.
    delivering_ = true;
    bus_.Deliver(f);
    delivering_ = false;
    immediate_ = nullptr;
    return answers;
}

void CanGateway::Heard(const BusFrame &f)
{
    if (f.error || !request_.collect || relayed_ >= request_.count)
        return;
    if (!immediate_ && std::chrono::steady_clock::now() > until_)
        return;
    uint32_t id = f.id & 0x1FFFFFFF;
    uint8_t version = 0x50;
    if (f.standard) {
        id = (f.id & 0x0F) << 22 | ((f.id >> 4) & 0x7F);
        version = 0x51;
    } else if ((id & 0x7FFFF) == ownNode_) {
        return;
    }
    if ((id & request_.mask) != (request_.want & request_.mask))
        return;
    std::string payload;
    for (int i = 0; i < 4; ++i)
        payload += static_cast<char>(id >> (8 * i));
    payload += static_cast<char>(f.len);
    payload.append(reinterpret_cast<const char *>(f.data), std::min<uint8_t>(f.len, 8));
    ++relayed_;
    const Analyzer::Reply r{'A', version, payload};
    if (immediate_)
        immediate_->push_back(r);
    else
        link_.SendFromAnalyzer(ana_, request_.from, r);
}

} // namespace sim
