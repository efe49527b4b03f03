#pragma once
// The simulator's own IBIS telegram layer: telegrams of 7-bit characters,
// a CR and a check character. It cuts the PC's telegrams out of the byte
// stream and frames the analyzer's answers; written apart from the programs'
// IBIS units so that a fault in one is caught by the other.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// 0x7F XOR the XOR of the low seven bits of every character of Text and the
// CR (the parity bit a 7E2 line adds cancels out under the mask).
uint8_t IbisCheck(const std::string &text);
// Text + CR + check character.
std::string FinishIbis(const std::string &text);
// The IBIS digit of n: the character 0x30 + n (so 10..15 are ":" to "?").
char IbisDigit(unsigned n);
// n as Count IBIS digits, most significant first.
std::string IbisHex(unsigned n, int count);

struct IbisTelegram {
    std::string text;   // the characters before the CR, bit 7 cleared
    std::string raw;    // the telegram as it came, CR and check included
};

// Collects received characters and hands out every telegram whose check
// character is right. Characters in front of a telegram (a line glitch, the
// CRs of an echo test) are skipped: the telegram is the longest tail before a
// CR that starts with "b" and checks right. At most 100 characters wait for
// their CR, as no request is longer.
class IbisScanner {
public:
    void Feed(const std::string &bytes);
    std::optional<IbisTelegram> Next();
    size_t Pending() const { return buf_.size(); }

private:
    std::string buf_;
};

} // namespace sim
