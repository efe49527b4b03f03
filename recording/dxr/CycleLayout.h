#pragma once
// The layout of one group's cycle image, and comparing and copying one value
// of it, shared by the cycle processor and the cycle decoder. Internal to the
// library.

#include "DxrRecords.h"

#include <cstring>

namespace dxrcycle {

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

} // namespace dxrcycle
