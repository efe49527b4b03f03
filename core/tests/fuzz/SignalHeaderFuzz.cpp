// Arbitrary bytes as a raw signal file: the header of whatever version its
// second byte names, every getter over the whole index range, and every cycle
// in 16-bit and 8-bit mode.

#include "UnitKeloSignalHeader.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string const Bytes(reinterpret_cast<const char *>(data), size);
    for (bool EightBit : {false, true}) {
        std::istringstream In(Bytes, std::ios::binary);
        auto H = ReadSignalHeader(In);
        if (!H)
            continue;
        if (H->GetHeaderSize() > static_cast<int>(size))
            __builtin_trap();
        H->GetIdentifier();
        H->GetSamplePeriod();
        H->GetSensorCount();
        for (int i = 0; i < 256; ++i) {
            auto const Index = static_cast<uint8_t>(i);
            H->GetSensorValue(Index);
            H->GetSensorFlags(Index);
            H->GetElemNumber(Index);
            H->GetElemSensorOffset(Index);
        }
        int64_t const Cycles = SignalFileCycleCount(static_cast<int64_t>(size), *H, EightBit);
        std::vector<uint16_t> Values;
        int64_t Read = 0;
        while (ReadSignalCycle(In, H->GetElemCount(), EightBit, Values))
            ++Read;
        if (Read != Cycles)
            __builtin_trap();
    }
    return 0;
}
