#pragma once
// Tells an error code from a status code: communication and device routines
// return an unsigned result code, 0 meaning no error.

#include <cstdint>
#include <string>

// True for 0x9000..0xFFFF, 0x10100..0x10103 and 0x10401.
bool IsErrorCode(uint32_t Code);
// Upper-case hexadecimal without leading zeros or prefix (at most 8 characters).
std::string ErrorCodeToHex(uint32_t Code);
