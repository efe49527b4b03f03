// Fuzz target of the decoders of analyzer flash contents: the input is taken as
// a sector trailer and as kernel data, and the configuration-record helpers read
// a record filled with it. Nothing may read outside the given bytes.
#include "UnitKeloQ60Map.h"
#include "UnitKeloQ60Naming.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= SectorTrailerSize) {
        TKeloQ60SectorSignature sig;
        DecodeSectorTrailer(data, sig);
        SignatureVersionWord(sig);
    }
    // Exactly the given bytes, so that the sanitizer sees a read past them.
    const std::vector<uint8_t> copy(data, data + size);
    TKeloQ60KernelInfo info;
    if (DecodeKernelData(copy.data(), copy.size(), info)) {
        std::vector<uint8_t> back(copy.size());
        if (!EncodeKernelData(info, back.data(), back.size()))
            std::abort(); // what was decoded must encode again
    }
    TKeloQ60ConfigRecord record;
    if (size > 0)
        std::memcpy(record.Bytes, data, std::min(size, sizeof record.Bytes));
    for (int i = -1; i <= 16; ++i) {
        SensorTypeNameOfEntry(record, i);
        IsSensorTurned(record, i);
    }
    int count;
    std::array<uint8_t, 16> addresses;
    GetFunctionAreaAddresses(record, count, addresses);
    HasCanBaudButNoSensors(record);
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        uint16_t w;
        ParseVersionWord(std::string_view(reinterpret_cast<const char *>(data + i), 2), w);
        TemperatureFromNtcRaw(data[i]);
        TemperatureFromLinearRaw(data[i + 1]);
    }
    return 0;
}
