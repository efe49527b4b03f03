#include "UnitNorvError.h"

#include <cstdio>

bool IsErrorCode(uint32_t Code)
{
    return (Code >= 0x9000 && Code <= 0xFFFF) || (Code >= 0x10100 && Code <= 0x10103) || Code == 0x10401;
}

std::string ErrorCodeToHex(uint32_t Code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(Code));
    return buf;
}
