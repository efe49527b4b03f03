#pragma once
// The layout of one group's cycle image, and comparing and copying one value
// of it, shared by the cycle processor and the cycle decoder. Internal to the
// library.

#include "DxrRecords.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dxrcycle {

// The largest cycle image a group may have. A cycle chunk carries less than 32 bytes beside
// the image (or its change mask and values), its payload size is the header's 32-bit field,
// and every size and offset within the image is an int: a larger image would wrap them. The
// decoder's 4 MiB buffer is no limit here; a decoder cannot load a larger cycle, but the file
// stays whole.
constexpr long long MaxCycleImageSize = 0x7FFFFFFFLL - 32;

// True when every channel of the group exists and its cycle image fits a chunk,
// and neither the image nor its change mask is larger than most bytes.
template <class Owner>
bool groupFitsChunks(Owner *owner, const GROUP_INFO *group, long long most = MaxCycleImageSize)
{
    most = most < MaxCycleImageSize ? most : MaxCycleImageSize;
    long long imageSize = 0;
    long long values = 0;
    for (int i = 0; i < group->channelCount; ++i) {
        CHANNEL_INFO *channel = owner->getChannelInfo(group->channels[i].channelId);
        if (!channel || channel->dimX < 0 || channel->dimY < 0)
            return false;
        const long long count = static_cast<long long>(channel->dimX) * channel->dimY;
        values += count;
        imageSize += count * channel->elementSize;
        if (imageSize > most || (values + 7) / 8 > most)
            return false;
    }
    return true;
}

// Measures a group's image from its channels. Owner is the file builder or the
// file decoder (both answer getGroupInfo and getChannelInfo). A channel the
// owner does not know counts as empty: the builder admits only groups of
// written channels and the decoder refuses files whose groups name missing ones.
// The two arrays are allocated with new[] and belong to the caller.
template <class Owner>
void measureGroup(Owner *owner, int groupId, int &channelCount, int *&elementSizes, int *&valueCounts,
                  int &imageSize, int &maskLength)
{
    GROUP_INFO *group = owner ? owner->getGroupInfo(groupId) : nullptr;
    if (!group || group->channelCount <= 0 || !group->channels)
        return;
    channelCount = group->channelCount;
    elementSizes = new int[channelCount];
    valueCounts = new int[channelCount];
    long long values = 0;
    for (int i = 0; i < channelCount; ++i) {
        CHANNEL_INFO *channel = owner->getChannelInfo(group->channels[i].channelId);
        elementSizes[i] = channel ? channel->elementSize : 0;
        valueCounts[i] = channel && channel->dimX > 0 && channel->dimY > 0 ? channel->dimX * channel->dimY : 0;
        values += valueCounts[i];
        imageSize += valueCounts[i] * elementSizes[i];
    }
    maskLength = static_cast<int>((values + 7) / 8);
}

// True when the value of size bytes differs; the usual sizes get fixed-size compares.
inline bool valueDiffers(unsigned char const *a, unsigned char const *b, int size)
{
    switch (size) {
    case 1:
        return *a != *b;
    case 2:
        return std::memcmp(a, b, 2) != 0;
    case 4:
        return std::memcmp(a, b, 4) != 0;
    default:
        return size > 0 && std::memcmp(a, b, static_cast<size_t>(size)) != 0;
    }
}

inline void copyValue(unsigned char *destination, unsigned char const *source, int size)
{
    switch (size) {
    case 1:
        *destination = *source;
        break;
    case 2:
        std::memcpy(destination, source, 2);
        break;
    case 4:
        std::memcpy(destination, source, 4);
        break;
    default:
        if (size > 0)
            std::memcpy(destination, source, static_cast<size_t>(size));
    }
}

// The one element size of every value of the image, or 0 when the channels
// differ (or a size other than 1, 2 or 4 occurs). Images of one value size,
// the usual case, are compared and rebuilt by the fixed-size loops below.
inline int uniformElementSize(int channelCount, int const *elementSizes, int const *valueCounts)
{
    int size = 0;
    for (int c = 0; c < channelCount; ++c) {
        if (valueCounts[c] <= 0)
            continue;
        int s = elementSizes[c];
        if ((s != 1 && s != 2 && s != 4) || (size != 0 && s != size))
            return 0;
        size = s;
    }
    return size;
}

// Change mask (all maskLength bytes) and changed values of an image of
// valueCount values of S bytes against the previous one; returns the number
// of bytes stored in changed.
// One bit per value of the eight values of S bytes at a and b, set where the
// two differ. With SSE2 the values are compared sixteen bytes at a time;
// otherwise eight bytes at a time, each value's bytes folded into the top bit
// of its lane and the lanes' top bits gathered by one multiplication (each
// lands on its own bit; no two sums meet).
template <int S>
unsigned differingOfEight(unsigned char const *a, unsigned char const *b)
{
#if defined(__SSE2__)
    if constexpr (S == 1) {
        __m128i const x = _mm_loadl_epi64(reinterpret_cast<__m128i const *>(a));
        __m128i const y = _mm_loadl_epi64(reinterpret_cast<__m128i const *>(b));
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFu;
    }
    unsigned same = 0;
    for (int half = 0; half < S; half += 2) {
        __m128i const x = _mm_loadu_si128(reinterpret_cast<__m128i const *>(a + 8 * half));
        __m128i const y = _mm_loadu_si128(reinterpret_cast<__m128i const *>(b + 8 * half));
        if constexpr (S == 2) {
            __m128i const eq = _mm_cmpeq_epi16(x, y);
            same = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(eq, eq))) & 0xFFu;
        } else {
            __m128i const eq = _mm_cmpeq_epi32(x, y);
            same |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(eq))) << (2 * half);
        }
    }
    return ~same & 0xFFu;
#else
    constexpr int lanes = 8 / S;
    constexpr int width = 8 * S;
    constexpr uint64_t low = S == 1 ? 0x7F7F7F7F7F7F7F7Full : S == 2 ? 0x7FFF7FFF7FFF7FFFull : 0x7FFFFFFF7FFFFFFFull;
    constexpr uint64_t gather = [] {
        uint64_t m = 0;
        for (int i = 0; i < lanes; ++i)
            m |= uint64_t{1} << (64 - lanes - (width - 1) * i);
        return m;
    }();
    unsigned bits = 0;
    for (int w = 0; w < S; ++w) {
        uint64_t x, y;
        std::memcpy(&x, a + 8 * w, 8);
        std::memcpy(&y, b + 8 * w, 8);
        uint64_t const d = x ^ y;
        uint64_t const top = (((d & low) + low) | d) & ~low;
        bits |= static_cast<unsigned>(((top >> (width - 1)) * gather) >> (64 - lanes)) << (w * lanes);
    }
    return bits;
#endif
}

// The mask bytes and changed values of the values from k (a multiple of 8)
// on, value by value, after the changedBytes stored for those before them;
// returns the bytes stored in all.
template <int S>
int buildDeltaFrom(unsigned char const *image, unsigned char const *previous, int k, int valueCount,
                   unsigned char *mask, unsigned char *changed, int changedBytes)
{
    for (int byte = k / 8; k < valueCount; ++byte) {
        int end = k + 8 < valueCount ? k + 8 : valueCount;
        unsigned bits = 0;
        for (int b = 0; k < end; ++k, ++b) {
            if (std::memcmp(image + k * S, previous + k * S, S) != 0) {
                bits |= 1u << b;
                std::memcpy(changed + changedBytes, image + k * S, S);
                changedBytes += S;
            }
        }
        mask[byte] = static_cast<unsigned char>(bits);
    }
    return changedBytes;
}

template <int S>
int buildDelta(unsigned char const *image, unsigned char const *previous, int valueCount, unsigned char *mask,
               unsigned char *changed)
{
    int changedBytes = 0;
    int k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Whole groups of eight values: their mask byte at once, then only
        // the values that changed are copied.
        for (int byte = 0; k + 8 <= valueCount; k += 8, ++byte) {
            unsigned bits = differingOfEight<S>(image + k * S, previous + k * S);
            mask[byte] = static_cast<unsigned char>(bits);
            while (bits != 0) {
                std::memcpy(changed + changedBytes, image + (k + std::countr_zero(bits)) * S, S);
                changedBytes += S;
                bits &= bits - 1;
            }
        }
    }
    return buildDeltaFrom<S>(image, previous, k, valueCount, mask, changed, changedBytes);
}

// Applies a delta to image, which holds the previous image: each value whose
// mask bit is set takes the next stored value. Bits beyond the last value are
// not read. False when the stored values are not exactly those the mask flags.
// Only the set bits are visited.
template <int S>
bool applyDelta(unsigned char *image, int valueCount, unsigned char const *mask, int maskLength,
                unsigned char const *values, int valuesLength)
{
    int taken = 0;
    for (int byte = 0; byte < maskLength; ++byte) {
        unsigned bits = mask[byte];
        int base = byte * 8;
        if (base + 8 > valueCount)
            bits &= valueCount > base ? (1u << (valueCount - base)) - 1u : 0u;
        while (bits != 0) {
            int b = __builtin_ctz(bits);
            bits &= bits - 1;
            if (S > valuesLength - taken)
                return false;
            std::memcpy(image + (base + b) * S, values + taken, S);
            taken += S;
        }
    }
    return taken == valuesLength;
}

} // namespace dxrcycle
