// Random bytes through the installation-mode receive path of the VKX client:
// the stream of value, door, counting, error and status datagrams that an
// analyzer sends without being asked. Whatever the line delivers, the client
// must not crash, must keep its buffer bounded, and every value event must
// carry the zero blocks of the lost cycles followed by one datagram's values.
#include "UnitKeloProtCl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    TUniversalKeloProtocol c(nullptr);
    c.DeviceAddress = 1;
    // The first bytes choose the mode the stream was started in.
    c.Key = data[0];
    c.ValueCount = data[1] % 16 + 1;
    c.FullDataMode = (data[2] & 1) != 0;
    const size_t valueCount = c.ValueCount;
    // A datagram carries an even number of values: an odd count gets one more.
    const size_t datagramValues = valueCount % 2 == 0 ? valueCount : valueCount + 1;
    c.OnInstallationData = [&](TUniversalKeloProtocol *, uint8_t, uint8_t, const std::string &v, int cycles) {
        if (cycles < 1 || cycles > 256 ||
            v.size() != static_cast<size_t>(cycles - 1) * 2u * valueCount + 2u * datagramValues)
            __builtin_trap();
    };
    c.OnInstallationStatus = [](TUniversalKeloProtocol *, uint8_t) {};
    c.OnInstallationCycles = [](TUniversalKeloProtocol *, uint8_t, int, const std::string &) {};
    c.EnterInstallationModeState();
    size_t pos = 3;
    while (pos < size) {
        // Each chunk's first byte gives its length, so the corpus controls how
        // datagrams are split over reads.
        const size_t len = data[pos] % 64 + 1;
        ++pos;
        std::string chunk(reinterpret_cast<const char *>(data + pos), std::min(len, size - pos));
        pos += chunk.size();
        c.ProcessInstallationCharacters(chunk);
        if (c.RxBuffer.size() > 1024)
            __builtin_trap();
        if (c.HasInstallationEvents())
            c.RemoveInstallationEvent(c.NextInstallationEvent());
    }
    return 0;
}
