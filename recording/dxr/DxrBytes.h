/*
 * Converts 16-, 32- and 64-bit integers to and from bytes by shifting, lowest byte first. Lengths
 * are not checked: the caller provides 2, 4 or 8 accessible bytes.
 */
#pragma once
// Little-endian encoding of the format's numbers, independent of the host's
// byte order and alignment. Internal to the library.

#include <cstdint>
#include <cstring>

namespace dxrbytes {

inline void put16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void put64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint16_t get16(unsigned char const *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32(unsigned char const *p)
{
    // Each byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t get64(unsigned char const *p)
{
    uint64_t v = 0;
    // Starts at the highest byte, so p[0] ends up lowest.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline int32_t getInt(unsigned char const *p)
{
    return static_cast<int32_t>(get32(p));
}

} // namespace dxrbytes
