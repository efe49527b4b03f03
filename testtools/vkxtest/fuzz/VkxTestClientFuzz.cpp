// Random bytes through VkxTest's VKX client with the "any device" address, cut into
// reads of varying size: every complete reply of any station goes through the
// reply dispatch of this client (counting blocks, paired door replies, events);
// it must never crash, and a reported count never exceeds what a reply can hold.
#include "UnitKeloVkxTestCl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vkxtest::TUniversalKeloProtocol c(nullptr);
    c.SetDeviceAddress(vkxtest::VkxAnyDevice);
    int replies = 0, done = 0;
    c.SetEventHandlers(
        nullptr, [&](TVKXComPortReceiver *, const TVkxDatagram &) { ++replies; }, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr,
        [](vkxtest::TUniversalKeloProtocol *, uint8_t, uint8_t Count, const std::array<uint8_t, 16> &,
           const std::array<uint8_t, 16> &, const std::array<uint8_t, 16> &) {
            if (Count > 16)
                __builtin_trap();
        },
        [](vkxtest::TUniversalKeloProtocol *, uint8_t, uint8_t Blocks, bool, const vkxtest::TCountingBlocks &,
           const std::array<uint8_t, 16> &, const std::array<uint8_t, 16> &, uint8_t Entries) {
            if (Blocks > 16 || Entries > 16)
                __builtin_trap();
        },
        nullptr, nullptr, nullptr, nullptr, [&](vkxtest::TUniversalKeloProtocol *) { ++done; }, nullptr, nullptr,
        nullptr, nullptr);
    size_t pos = 0;
    while (pos < size) {
        // The first byte of every chunk gives its length, so that the corpus
        // controls how a frame is split over reads.
        size_t len = data[pos] % 64 + 1;
        ++pos;
        std::string chunk(reinterpret_cast<const char *>(data + pos), std::min(len, size - pos));
        pos += chunk.size();
        c.ProcessCharacters(chunk);
        if (c.RxBuffer.size() > VkxMaxPreText)
            __builtin_trap();
    }
    if (done != replies || c.PairedDoorData.Count > 16)
        __builtin_trap();
    return 0;
}
