// Random bytes through the VKX receiver state machine of the protocol client,
// cut into reads of varying size: it must never crash, never keep more than one
// frame or one overflow window of characters, and always come to rest in a
// waiting state. Every complete reply also goes through the reply dispatch and
// so through the reply parsers.
#include "UnitKeloProtCl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TUniversalKeloProtocol r(nullptr);
    r.DeviceAddress = 1;
    int frames = 0;
    r.OnDatagram = [&](TVKXComPortReceiver *, const TVkxDatagram &d) {
        ++frames;
        if (d.Len < 2 || d.Payload.size() != d.Len - 2u)
            __builtin_trap();
    };
    r.OnFrameError = [](TVKXComPortReceiver *) {};
    r.OnEcho = [](TVKXComPortReceiver *) {};
    size_t pos = 0;
    while (pos < size) {
        // The first byte of every chunk gives its length, so that the corpus
        // controls how a frame is split over reads.
        size_t len = data[pos] % 64 + 1;
        ++pos;
        std::string chunk(reinterpret_cast<const char *>(data + pos), std::min(len, size - pos));
        pos += chunk.size();
        r.ProcessCharacters(chunk);
        if (r.RxBuffer.size() > VkxMaxPreText)
            __builtin_trap();
        uint8_t s = r.RxState.State;
        if (s != vkxHunt && s != vkxHeader && s != vkxBody)
            __builtin_trap();
    }
    if (r.CanReplies.Count() > frames)
        __builtin_trap();
    return 0;
}
