#pragma once
// Tells an error code from a status code: communication and device routines
// return an unsigned result code, 0 meaning no error.

#include <cstdint>
#include <string>

// True for 0x9000..0xFFFF, 0x10100..0x10103 and 0x10401.
bool IsErrorCode(uint32_t Code);
// Upper-case hexadecimal without leading zeros or prefix (at most 8 characters).
std::string ErrorCodeToHex(uint32_t Code);
// What a code of the serial links, the analyzer model or the Intel HEX reader stands for,
// as one sentence; '' for a code without a meaning known here. Boxes that show a bare
// code number add it, so that the user learns the cause.
std::string ErrorCodeMeaning(uint32_t Code);
// "Error <hex> occured." and, for a code with a known meaning, Break and that meaning.
std::string ErrorOccuredText(uint32_t Code, const std::string &Break = "\n\r");
