/*
 * Frames and checks J1708 messages and cuts complete ones out of a byte stream. Feed gathers the
 * bytes, ExpectedLength reads the length off the first few, and Next hands out a message only when
 * J1708Check agrees with its last byte. The MID helpers translate between device numbers and MIDs;
 * ExpectedLength uses one of them to recognise door messages.
 */
#include "SimJ1708.h"

namespace sim {

// For 170, 128 the sum 298 wraps to 42 and the check byte is 214; a sum of 0 gives 256, which the
// cast turns into 0.
uint8_t J1708Check(const std::string &body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return static_cast<uint8_t>(256 - sum);
}

std::string FinishJ1708(const std::string &body)
{
    if (body.empty() || body.size() > kJ1708MaxBody)
        return {};
    return body + static_cast<char>(J1708Check(body));
}

uint8_t AnalyzerMid(unsigned number)
{
    static const uint8_t mids[] = {197, 239, 240};
    return number >= 1 && number <= 3 ? mids[number - 1] : 0;
}

unsigned AnalyzerNumberOfMid(uint8_t mid)
{
    for (unsigned n = 1; n <= 3; ++n)
        if (AnalyzerMid(n) == mid)
            return n;
    return 0;
}

uint8_t DoorMid(unsigned door)
{
    if (door >= 1 && door <= 3)
        return static_cast<uint8_t>(191 + door);
    if (door >= 4 && door <= 8)
        return static_cast<uint8_t>(238 + door);
    return 0;
}

unsigned DoorOfMid(uint8_t mid)
{
    for (unsigned d = 1; d <= 8; ++d)
        if (DoorMid(d) == mid)
            return d;
    return 0;
}

void J1708Scanner::Feed(const std::string &bytes, int64_t nowMs)
{
    // A pause of exactly 100 ms still belongs to the message; 101 ms drops what is waiting.
    if (!buf_.empty() && nowMs - lastMs_ > kGapMs)
        buf_.clear();
    lastMs_ = nowMs;
    buf_ += bytes;
}

int J1708Scanner::ExpectedLength() const
{
    auto at = [this](size_t i) { return static_cast<uint8_t>(buf_[i]); };
    const size_t n = buf_.size();
    if (n < 2)
        return -1;
    const uint8_t mid = at(0), pid = at(1);
    if (DoorOfMid(mid))   // a door controller's status: MID, 255, 123, status
        return pid == kPidPage2 ? 5 : 0;
    if (mid != kMidPc)
        return 0;
    switch (pid) {
    case 128:   // component-specific request: 128, PID, destination
        return 5;
    case 195:   // diagnostic data request and clear counts: 195, n, destination, ...
        if (n < 3)
            return -1;
        // MID, PID, n, n bytes and the check byte make n + 4, so 17 reaches the longest message of
        // 21 bytes; the tunnel's L + 6 reaches it at 15.
        return at(2) >= 1 && at(2) <= 17 ? at(2) + 4 : 0;
    case kPidProprietary:   // the tunnel: 254, destination, 'I', L, datagram
        if (n < 5)
            return -1;
        return at(4) >= 2 && at(4) <= 15 ? at(4) + 6 : 0;
    case kPidPage2:   // restarts (255, 1|2, destination) and page-2 requests (255, 128, PID, destination)
        if (n < 3)
            return -1;
        return at(2) == 128 ? 6 : 5;
    default:
        return 0;
    }
}

std::optional<J1708Message> J1708Scanner::Next()
{
    while (!buf_.empty()) {
        int len = ExpectedLength();
        if (len < 0)
            return std::nullopt;
        if (len > 0 && buf_.size() < static_cast<size_t>(len))
            return std::nullopt;
        if (len > 0) {
            std::string raw = buf_.substr(0, static_cast<size_t>(len));
            std::string body = raw.substr(0, raw.size() - 1);
            if (J1708Check(body) == static_cast<uint8_t>(raw.back())) {
                buf_.erase(0, static_cast<size_t>(len));
                return J1708Message{body, raw};
            }
        }
        // Drops one byte, not the whole candidate, since the real message may start inside it.
        buf_.erase(0, 1);
    }
    return std::nullopt;
}

} // namespace sim
