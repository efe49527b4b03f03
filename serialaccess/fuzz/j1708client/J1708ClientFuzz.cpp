// Received bytes through the J1708 client's receiver: the first byte of each
// chunk says whether the read came with a line error and how many bytes follow.
#include "UnitKeloJ1708Cl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJ1708ComPortReceiver receiver(nullptr);
    receiver.ResetMessageState();
    size_t pos = 0;
    while (pos < size) {
        const bool lineError = data[pos] & 0x80;
        const size_t n = std::min<size_t>(data[pos] & 0x3F, size - pos - 1);
        receiver.ProcessCharacters(std::string(reinterpret_cast<const char *>(data) + pos + 1, n), lineError);
        pos += 1 + n;
    }
    TJ1708VkxDatagram d;
    TJ1708ComPortReceiver::ExtractVkxDatagram(std::string(reinterpret_cast<const char *>(data), size), d);
    return 0;
}
