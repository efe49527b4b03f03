#include "CycleDelta.h"

#include "CycleLayout.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if !defined(DXR_PLAIN_DELTA) && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define DXR_VECTOR_DELTA 1
#include <tmmintrin.h>
#endif

namespace dxrcycle {

namespace {

// The set bits of each mask byte. A table: built for any x86-64, the library
// has no popcount instruction, and std::popcount becomes a call per word.
constexpr auto kBitCount = [] {
    std::array<uint8_t, 256> counts{};
    for (unsigned m = 0; m < 256; ++m)
        counts[m] = static_cast<uint8_t>(std::popcount(m));
    return counts;
}();

unsigned tailBits(unsigned char const *mask, int valueCount)
{
    int const rest = valueCount % 8;
    return rest ? mask[valueCount / 8] & ((1u << rest) - 1u) : 0u;
}

// The values flagged by bits, from values on, into the eight values at image;
// returns the values after them.
template <int S>
unsigned char const *applyBits(unsigned char *image, unsigned bits, unsigned char const *values)
{
    while (bits != 0) {
        std::memcpy(image + std::countr_zero(bits) * S, values, S);
        values += S;
        bits &= bits - 1;
    }
    return values;
}

// The set bits are visited 64 values at a time, so that the loop's end is
// mispredicted once per 64 values rather than once per mask byte.
template <int S>
void applyPlain(unsigned char *image, int valueCount, unsigned char const *mask, unsigned char const *values)
{
    for (int k = 0; k < valueCount; k += 64) {
        int const n = valueCount - k < 64 ? valueCount - k : 64;
        uint64_t bits = 0;
        for (int b = (n + 7) / 8 - 1; b >= 0; --b)
            bits = (bits << 8) | mask[k / 8 + b];
        if (n < 64)
            bits &= (uint64_t{1} << n) - 1;
        unsigned char *at = image + k * S;
        while (bits != 0) {
            std::memcpy(at + std::countr_zero(bits) * S, values, S);
            values += S;
            bits &= bits - 1;
        }
    }
}

#if defined(DXR_VECTOR_DELTA)

// For each pattern of `lanes` set bits: the shuffle that moves the k-th
// stored value (of S bytes) to the lane of the k-th set bit, and 0x80 (a zero,
// and the sign that keeps the previous value) in the lanes of clear bits.
template <int S, int Lanes>
constexpr auto spreadTable()
{
    std::array<std::array<uint8_t, 16>, (1u << Lanes)> table{};
    for (unsigned m = 0; m < (1u << Lanes); ++m) {
        int k = 0;
        for (int lane = 0; lane < 16 / S && lane < Lanes; ++lane) {
            bool const set = (m >> lane) & 1u;
            for (int b = 0; b < S; ++b)
                table[m][static_cast<size_t>(lane * S + b)] = set ? static_cast<uint8_t>(k * S + b) : 0x80;
            k += set;
        }
        for (int i = Lanes * S; i < 16; ++i)
            table[m][static_cast<size_t>(i)] = 0x80;
    }
    return table;
}

// One byte, eight values for S = 1 and 2; four (a nibble) for S = 4.
alignas(16) constexpr auto kSpread1 = spreadTable<1, 8>();
alignas(16) constexpr auto kSpread2 = spreadTable<2, 8>();
alignas(16) constexpr auto kSpread4 = spreadTable<4, 4>();

// The lanes of image (16 bytes, or the low 8) whose control byte is 0x80 keep
// their value; the others take the spread values.
__attribute__((target("ssse3"))) inline __m128i spread(__m128i previous, __m128i stored, __m128i control)
{
    __m128i const keep = _mm_cmplt_epi8(control, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keep, previous), _mm_shuffle_epi8(stored, control));
}

// A mask byte's eight values: 8 bytes of the vector for S = 1, all 16 for S = 2.
template <int S>
__attribute__((target("ssse3"))) void applyVectorEights(unsigned char *image, int valueCount,
                                                      unsigned char const *mask, unsigned char const *values)
{
    static_assert(S == 1 || S == 2);
    auto const &table = S == 1 ? kSpread1 : kSpread2;
    int const whole = valueCount / 8;
    for (int byte = 0; byte < whole; ++byte) {
        unsigned const m = mask[byte];
        auto const *control = reinterpret_cast<__m128i const *>(table[m].data());
        auto const *stored = reinterpret_cast<__m128i const *>(values);
        __m128i *at = reinterpret_cast<__m128i *>(image + byte * 8 * S);
        if constexpr (S == 1)
            _mm_storel_epi64(at, spread(_mm_loadl_epi64(at), _mm_loadl_epi64(stored), _mm_loadl_epi64(control)));
        else
            _mm_storeu_si128(at, spread(_mm_loadu_si128(at), _mm_loadu_si128(stored), _mm_load_si128(control)));
        values += S * kBitCount[m];
    }
    applyBits<S>(image + whole * 8 * S, tailBits(mask, valueCount), values);
}

__attribute__((target("ssse3"))) void applyVector4(unsigned char *image, int valueCount, unsigned char const *mask,
                                                 unsigned char const *values)
{
    int const whole = valueCount / 8;
    for (int byte = 0; byte < whole; ++byte) {
        unsigned const m = mask[byte];
        for (unsigned half = 0; half < 2; ++half) {
            unsigned const nibble = (m >> (4 * half)) & 0xFu;
            __m128i const control = _mm_load_si128(reinterpret_cast<__m128i const *>(kSpread4[nibble].data()));
            __m128i const stored = _mm_loadu_si128(reinterpret_cast<__m128i const *>(values));
            __m128i *at = reinterpret_cast<__m128i *>(image + byte * 32 + half * 16);
            _mm_storeu_si128(at, spread(_mm_loadu_si128(at), stored, control));
            values += 4 * kBitCount[nibble];
        }
    }
    applyBits<4>(image + whole * 32, tailBits(mask, valueCount), values);
}

// For each pattern of `lanes` bits: the shuffle that moves the value (of S
// bytes) of the k-th set bit's lane to the k-th place, the bytes after them
// zero.
template <int S, int Lanes>
constexpr auto packTable()
{
    std::array<std::array<uint8_t, 16>, (1u << Lanes)> table{};
    for (unsigned m = 0; m < (1u << Lanes); ++m) {
        for (auto &b : table[m])
            b = 0x80;
        int k = 0;
        for (int lane = 0; lane < Lanes; ++lane) {
            if (((m >> lane) & 1u) == 0)
                continue;
            for (int b = 0; b < S; ++b)
                table[m][static_cast<size_t>(k * S + b)] = static_cast<uint8_t>(lane * S + b);
            ++k;
        }
    }
    return table;
}

alignas(16) constexpr auto kPack1 = packTable<1, 8>();
alignas(16) constexpr auto kPack2 = packTable<2, 8>();
alignas(16) constexpr auto kPack4 = packTable<4, 4>();

// Every group of eight values: its mask byte, and its changed values packed
// into 16 bytes (8 for S = 1, two nibbles of four for S = 4) stored where the
// group's changed values begin. Those bytes never reach past the group's own
// place in a whole image, however many values before it changed.
template <int S>
__attribute__((target("ssse3"))) int buildVectorEights(unsigned char const *image, unsigned char const *previous,
                                                       int valueCount, unsigned char *mask, unsigned char *changed)
{
    int const whole = valueCount / 8;
    int changedBytes = 0;
    for (int byte = 0; byte < whole; ++byte) {
        unsigned char const *at = image + byte * 8 * S;
        unsigned const m = differingOfEight<S>(at, previous + byte * 8 * S);
        mask[byte] = static_cast<unsigned char>(m);
        if constexpr (S == 1) {
            __m128i const packed = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const *>(at)),
                                                    _mm_load_si128(reinterpret_cast<__m128i const *>(kPack1[m].data())));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(changed + changedBytes), packed);
            changedBytes += kBitCount[m];
        } else if constexpr (S == 2) {
            __m128i const packed = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const *>(at)),
                                                    _mm_load_si128(reinterpret_cast<__m128i const *>(kPack2[m].data())));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(changed + changedBytes), packed);
            changedBytes += 2 * kBitCount[m];
        } else {
            for (unsigned half = 0; half < 2; ++half) {
                unsigned const nibble = (m >> (4 * half)) & 0xFu;
                __m128i const packed = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<__m128i const *>(at + 16 * half)),
                    _mm_load_si128(reinterpret_cast<__m128i const *>(kPack4[nibble].data())));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(changed + changedBytes), packed);
                changedBytes += 4 * kBitCount[nibble];
            }
        }
    }
    return buildDeltaFrom<S>(image, previous, whole * 8, valueCount, mask, changed, changedBytes);
}

bool processorHasVectors()
{
    static bool const has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif

} // namespace

int flaggedValueCount(unsigned char const *mask, int valueCount)
{
    int const whole = valueCount / 8;
    int count = 0;
    for (int byte = 0; byte < whole; ++byte)
        count += kBitCount[mask[byte]];
    return count + kBitCount[tailBits(mask, valueCount)];
}

namespace {

// The one of the three for values of size bytes; null for other sizes.
template <class F> F forSize(int size, F one, F two, F four)
{
    switch (size) {
    case 1:
        return one;
    case 2:
        return two;
    case 4:
        return four;
    default:
        return nullptr;
    }
}

} // namespace

DeltaBuild plainDeltaBuildFor(int size)
{
    return forSize<DeltaBuild>(size, buildDelta<1>, buildDelta<2>, buildDelta<4>);
}

DeltaBuild deltaBuildFor(int size)
{
#if defined(DXR_VECTOR_DELTA)
    if (processorHasVectors())
        return forSize<DeltaBuild>(size, buildVectorEights<1>, buildVectorEights<2>, buildVectorEights<4>);
#endif
    return plainDeltaBuildFor(size);
}

DeltaApply plainDeltaApplyFor(int size)
{
    return forSize<DeltaApply>(size, applyPlain<1>, applyPlain<2>, applyPlain<4>);
}

bool deltaApplyIsVectored()
{
#if defined(DXR_VECTOR_DELTA)
    return processorHasVectors();
#else
    return false;
#endif
}

DeltaApply deltaApplyFor(int size)
{
#if defined(DXR_VECTOR_DELTA)
    if (processorHasVectors())
        return forSize<DeltaApply>(size, applyVectorEights<1>, applyVectorEights<2>, applyVector4);
#endif
    return plainDeltaApplyFor(size);
}

} // namespace dxrcycle
