#pragma once
// Comparing and copying one value of a cycle image, shared by the cycle
// processor and the cycle decoder. Internal to the library.

#include <cstring>

namespace dxrcycle {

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
