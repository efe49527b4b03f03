/*
 * Wraps payloads into checksummed frames and cuts such frames back out of a byte stream that may
 * hold noise or split them anywhere. Encoder and scanner share the start text, the payload limit
 * and the checksum. Received bytes pile up in one buffer; the caller feeds it, then asks for
 * frames until none comes, which also trims the buffer to at most one unfinished frame.
 */
#include "SimVkx.h"

#include <algorithm>

namespace sim {

namespace {
constexpr size_t kMaxPayload = 190;
const std::string kStart = "KELO";
} // namespace

uint8_t Checksum(const std::string &bytes)
{
    uint8_t c = 0xFF;
    for (unsigned char b : bytes)
        c = static_cast<uint8_t>(c ^ b);
    return c;
}

std::string EncodeFrame(uint8_t dst, uint8_t src, char type, uint8_t version, const std::string &payload)
{
    if (payload.size() > kMaxPayload)
        return {};
    std::string f = kStart;
    f += static_cast<char>(dst);
    f += static_cast<char>(src);
    // The length counts type, version and payload but not the check byte: 3 payload bytes give 5,
    // in a frame of 13 bytes.
    f += static_cast<char>(payload.size() + 2);
    f += type;
    f += static_cast<char>(version);
    f += payload;
    f += static_cast<char>(Checksum(f));
    return f;
}

void FrameScanner::Feed(const std::string &bytes, long long NowMs)
{
    if (NowMs >= 0 && lastMs_ >= 0 && NowMs - lastMs_ > kFrameGapMs && !buf_.empty()) {
        // Up to 3 leftover bytes may be plain noise and are dropped uncounted.
        rejected_ += buf_.size() >= 4;
        buf_.clear();
    }
    if (NowMs >= 0)
        lastMs_ = NowMs;
    buf_ += bytes;
}

std::optional<Frame> FrameScanner::Next()
{
    for (;;) {
        size_t k = buf_.find(kStart);
        if (k == std::string::npos) {
            // Keep only what could still be the beginning of "KELO".
            size_t keep = std::min<size_t>(buf_.size(), 3);
            buf_.erase(0, buf_.size() - keep);
            return std::nullopt;
        }
        buf_.erase(0, k);
        if (buf_.size() < 7)
            return std::nullopt;
        auto u = [&](size_t i) { return static_cast<uint8_t>(buf_[i]); };
        uint8_t len = u(6);
        // A length of at least 2 keeps the payload size computed below from wrapping round.
        bool headerOk = u(4) != 0 && u(5) != 0 && u(4) != u(5) && len >= 2 && len <= kMaxPayload + 2;
        if (!headerOk) {
            ++rejected_;
            // Only one byte goes, because a real start may lie inside the span this header
            // claimed.
            buf_.erase(0, 1);
            continue;
        }
        size_t total = 8u + len;
        if (buf_.size() < total)
            return std::nullopt;
        std::string raw = buf_.substr(0, total);
        if (Checksum(raw.substr(0, total - 1)) != static_cast<uint8_t>(raw[total - 1])) {
            ++rejected_;
            buf_.erase(0, 1);
            continue;
        }
        buf_.erase(0, total);
        Frame f;
        f.dst = static_cast<uint8_t>(raw[4]);
        f.src = static_cast<uint8_t>(raw[5]);
        f.type = raw[7];
        f.version = static_cast<uint8_t>(raw[8]);
        f.payload = raw.substr(9, len - 2u);
        f.raw = std::move(raw);
        return f;
    }
}

} // namespace sim
