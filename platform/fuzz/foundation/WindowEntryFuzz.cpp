// Window registry entries are written by other programs: a damaged one is
// refused or read, never a crash.
#include "WinMessages.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TWindowEntry e;
    ParseWindowEntry(std::string(reinterpret_cast<const char *>(data), size), e);
    return 0;
}
