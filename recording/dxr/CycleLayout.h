#pragma once
// The layout of one group's cycle image, and comparing and copying one value
// of it, shared by the cycle processor and the cycle decoder. Internal to the
// library.

#include "DxrRecords.h"

#include <cstring>

namespace dxrcycle {

// The largest cycle image a group may have. A cycle chunk carries less than 32 bytes beside
// the image (or its change mask and values), its payload size is the header's 32-bit field,
// and every size and offset within the image is an int: a larger image would wrap them. The
// decoder's 4 MiB buffer is no limit here; a decoder cannot load a larger cycle, but the file
// stays whole.
constexpr long long MaxCycleImageSize = 0x7FFFFFFFLL - 32;

// True when every channel of the group exists and its cycle image fits a chunk.
template <class Owner>
bool groupFitsChunks(Owner *owner, const GROUP_INFO *group)
{
    long long imageSize = 0;
    long long values = 0;
    for (int i = 0; i < group->channelCount; ++i) {
        CHANNEL_INFO *channel = owner->getChannelInfo(group->channels[i].channelId);
        if (!channel || channel->dimX < 0 || channel->dimY < 0)
            return false;
        const long long count = static_cast<long long>(channel->dimX) * channel->dimY;
        values += count;
        imageSize += count * channel->elementSize;
        if (imageSize > MaxCycleImageSize || (values + 7) / 8 > MaxCycleImageSize)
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
template <int S>
int buildDelta(unsigned char const *image, unsigned char const *previous, int valueCount, unsigned char *mask,
               unsigned char *changed)
{
    int changedBytes = 0;
    int k = 0;
    for (int byte = 0; k < valueCount; ++byte) {
        int end = k + 8 < valueCount ? k + 8 : valueCount;
        // Most values stay as they were: eight of them are compared at once.
        if (end - k == 8 && std::memcmp(image + k * S, previous + k * S, 8 * S) == 0) {
            mask[byte] = 0;
            k = end;
            continue;
        }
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
