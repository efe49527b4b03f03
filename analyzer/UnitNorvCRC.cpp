#include "UnitNorvCRC.h"

#include <array>

// Q60_CRC_TABLE_ONLY builds the table steps alone (the path of processors
// without carry-less multiplication), so that a test can check them too.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(Q60_CRC_TABLE_ONLY)
#include <immintrin.h>
#define Q60_CRC_CLMUL 1
#endif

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

uint32_t SliceSteps(uint32_t Crc, const uint8_t *p, size_t n)
{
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

#ifdef Q60_CRC_CLMUL
// Carry-less multiplication folds 64 bytes per round into four 128-bit lanes,
// then the lanes into one and a Barrett reduction back to 32 bits. The
// constants are x^k mod P for the reflected polynomial (k = 4*128+32, 4*128-32,
// 128+32, 128-32, 64) and the Barrett pair (floor(x^64 / P), P). The register
// in and out is the same as that of the table steps. Len >= 64, a multiple of 16.
#define Q60_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

Q60_CLMUL_TARGET inline __m128i load(const uint8_t *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// x times the two halves of k, added to the next 16 bytes.
Q60_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

Q60_CLMUL_TARGET uint32_t ClmulSteps(uint32_t Crc, const uint8_t *p, size_t len)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(Crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
        p += 64;
        len -= 64;
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (len >= 16) {
        x1 = fold(x1, k3k4, load(p));
        p += 16;
        len -= 16;
    }
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5k0, 0x00), x2b);
    // Barrett reduction to 32 bits.
    x2b = _mm_and_si128(x1, low32);
    x2b = _mm_clmulepi64_si128(x2b, poly, 0x10);
    x2b = _mm_and_si128(x2b, low32);
    x2b = _mm_clmulepi64_si128(x2b, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool HasClmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

} // namespace

uint32_t UpdateCrc32(uint32_t Crc, const void *Data, ptrdiff_t Length)
{
    if (Length < 1 || Data == nullptr)
        return Crc;
    const uint8_t *p = static_cast<const uint8_t *>(Data);
    size_t n = static_cast<size_t>(Length);
#ifdef Q60_CRC_CLMUL
    if (n >= 64 && HasClmul()) {
        const size_t blocks = n & ~size_t(15);
        Crc = ClmulSteps(Crc, p, blocks);
        p += blocks;
        n -= blocks;
    }
#endif
    return SliceSteps(Crc, p, n);
}
