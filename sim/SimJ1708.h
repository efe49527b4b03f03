#pragma once
// The simulator's own J1708 message layer: MID, J1587 content and a check
// byte that brings the sum of the message to 0 modulo 256. It cuts the PC's
// messages out of the byte stream and frames the analyzer's answers; written
// apart from the programs' J1708 units so that a fault in one is caught by
// the other.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

constexpr uint8_t kMidPc = 170;
constexpr uint8_t kPidProprietary = 254;   // the VKX tunnel
constexpr uint8_t kPidPage2 = 255;         // escape of the PIDs above 255
constexpr size_t kJ1708MaxBody = 20;       // MID and data; the check byte makes 21

// (256 - the 8-bit sum of Body) mod 256.
uint8_t J1708Check(const std::string &body);
// Body + check byte; empty for a body of more than 20 bytes.
std::string FinishJ1708(const std::string &body);

// MID of analyzer number 1..3 (197, 239, 240), 0 otherwise, and back.
uint8_t AnalyzerMid(unsigned number);
unsigned AnalyzerNumberOfMid(uint8_t mid);
// MID of door 1..8 (192..194, 242..246), 0 otherwise, and back.
uint8_t DoorMid(unsigned door);
unsigned DoorOfMid(uint8_t mid);

struct J1708Message {
    std::string body;   // MID and data, without the check byte
    std::string raw;    // as it came, check byte included
};

// Collects received bytes and hands out every request whose check byte is
// right. The bus has no start marker, so the length comes from the content
// of the requests the PC and the door controllers send (the component and
// page-2 requests, diagnostic data and clear counts, the door status, the
// VKX tunnel); a byte that begins none of them, or a message whose check
// fails, is dropped and the search goes on behind it. A pause on the bus
// ends a message: what is left from before a pause of GapMs is dropped.
class J1708Scanner {
public:
    static constexpr int64_t kGapMs = 100;
    void Feed(const std::string &bytes, int64_t nowMs = 0);
    std::optional<J1708Message> Next();
    size_t Pending() const { return buf_.size(); }

private:
    // Length of the message at the front with its check byte: 0 when no
    // request starts with these bytes, -1 when more bytes are needed.
    int ExpectedLength() const;
    std::string buf_;
    int64_t lastMs_ = 0;
};

} // namespace sim
