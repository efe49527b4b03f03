#include "UnitNorvCRC.h"

#include <array>

namespace {

// Table k holds the register after k further zero bytes, so sixteen bytes can be
// folded into the register at once ("slicing"); the result equals sixteen
// byte-wise steps of the usual 256-entry table (table 0). This keeps a 1 MB
// image check well below a millisecond.
constexpr int SliceCount = 16;

using TSliceTables = std::array<std::array<uint32_t, 256>, SliceCount>;

constexpr TSliceTables MakeTables()
{
    TSliceTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < SliceCount; ++k)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr TSliceTables Tables = MakeTables();

inline uint32_t Load32(const uint8_t *p)
{
    // The register takes the bytes in memory order, least significant first;
    // assembled explicitly so the result does not depend on the host.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t UpdateCrc32(uint32_t Crc, const void *Data, ptrdiff_t Length)
{
    if (Length < 1 || Data == nullptr)
        return Crc;
    const uint8_t *p = static_cast<const uint8_t *>(Data);
    size_t n = static_cast<size_t>(Length);
    const auto &t = Tables;
    while (n >= SliceCount) {
        const uint32_t a = Load32(p) ^ Crc;
        const uint32_t b = Load32(p + 4);
        const uint32_t c = Load32(p + 8);
        const uint32_t d = Load32(p + 12);
        Crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += SliceCount;
        n -= SliceCount;
    }
    while (n-- > 0)
        Crc = (Crc >> 8) ^ t[0][(Crc ^ *p++) & 0xFF];
    return Crc;
}
