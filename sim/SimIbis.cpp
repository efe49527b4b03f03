#include "SimIbis.h"

namespace sim {

namespace {
constexpr char kCr = 0x0D;
constexpr size_t kMaxText = 100;
} // namespace

uint8_t IbisCheck(const std::string &text)
{
    uint8_t x = kCr;
    for (char c : text)
        x ^= static_cast<uint8_t>(c) & 0x7F;
    return static_cast<uint8_t>(0x7F ^ x);
}

std::string FinishIbis(const std::string &text)
{
    return text + kCr + static_cast<char>(IbisCheck(text));
}

char IbisDigit(unsigned n)
{
    return static_cast<char>(0x30 + (n & 0xFF));
}

std::string IbisHex(unsigned n, int count)
{
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s += IbisDigit((n >> (4 * i)) & 0x0F);
    return s;
}

void IbisScanner::Feed(const std::string &bytes)
{
    for (char c : bytes)
        buf_ += static_cast<char>(c & 0x7F);
}

std::optional<IbisTelegram> IbisScanner::Next()
{
    for (;;) {
        size_t cr = buf_.find(kCr);
        if (cr == std::string::npos) {
            // No request is longer than 100 characters: older ones can only be noise.
            if (buf_.size() > kMaxText)
                buf_.erase(0, buf_.size() - kMaxText);
            return std::nullopt;
        }
        if (cr + 1 >= buf_.size()) {
            // The check character is still on its way.
            if (cr > kMaxText)
                buf_.erase(0, cr - kMaxText);
            return std::nullopt;
        }
        const uint8_t check = static_cast<uint8_t>(buf_[cr + 1]);
        const size_t first = cr > kMaxText ? cr - kMaxText : 0;
        for (size_t at = first; at < cr; ++at) {
            if (buf_[at] != 'b')
                continue;
            std::string text = buf_.substr(at, cr - at);
            if (IbisCheck(text) != check)
                continue;
            IbisTelegram t{text, FinishIbis(text)};
            buf_.erase(0, cr + 2);
            return t;
        }
        // No telegram ends at this CR. The character behind it stays: after
        // a glitch it may be the first one of the next telegram.
        buf_.erase(0, cr + 1);
    }
}

} // namespace sim
