#pragma once
// The suite's one CRC-32: the reflected CRC of ISO-HDLC (zlib, IEEE 802.3),
// polynomial 0xEDB88320. UpdateCrc32 runs the table steps on a running register
// only; callers preset 0xFFFFFFFF and complement the result.

#include <cstddef>
#include <cstdint>

// One table step per byte of Data over the register Crc. Length < 1 leaves Crc
// unchanged (callers never pass it).
uint32_t UpdateCrc32(uint32_t Crc, const void *Data, ptrdiff_t Length);
