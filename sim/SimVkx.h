#pragma once
// The simulator's own VKX frame layer: it cuts request frames out of the byte
// stream of its pseudo-terminal and wraps replies. Written apart from the
// programs' codec so that a fault in one is caught by the other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Frame {
    uint8_t dst = 0;
    uint8_t src = 0;
    char type = 0;
    uint8_t version = 0;
    std::string payload;
    std::string raw;   // the whole frame as it came
};

// 0xFF XOR every byte that precedes the check byte.
uint8_t Checksum(const std::string &bytes);

// "KELO" dst src L type version payload check; payload longer than 190 bytes is refused (empty result).
std::string EncodeFrame(uint8_t dst, uint8_t src, char type, uint8_t version, const std::string &payload);

// Collects received bytes and hands out every well-formed frame. Bytes that
// cannot begin a frame are skipped one at a time, so that a start text inside
// garbage is still found. The buffer never grows beyond one frame's worth. Fed
// with the time of arrival, an unfinished frame followed by a pause of kFrameGapMs
// is dropped, as an analyzer's receiver times it out: another link's telegram that
// carries the start text then does not hold up the frames after it.
class FrameScanner {
public:
    static constexpr long long kFrameGapMs = 100;
    void Feed(const std::string &bytes, long long NowMs = -1);
    std::optional<Frame> Next();
    size_t Pending() const { return buf_.size(); }
    int Rejected() const { return rejected_; }

private:
    std::string buf_;
    int rejected_ = 0;
    long long lastMs_ = -1;
};

} // namespace sim
