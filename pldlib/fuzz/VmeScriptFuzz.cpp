// Fuzz target of the PLD library stand-in: any programming file runs to success or to an
// error code with a text, calling back only with pins below 128 and levels 0 or 1.
#include "VmeLibApi.h"

#include <cstdlib>
#include <cstring>

extern "C" int prepareProgramming(const uint8_t *Data, uint16_t Length);
extern "C" void setCallbacks(void *, TVmeCallbackA, TVmeCallbackB, TVmeCallbackC, TVmeCallbackD, TVmeCallbackE);
extern "C" int doProgramming(void);
extern "C" void getErrorMessage(int8_t, char *);

namespace {
const uint8_t *gStart = nullptr;
size_t gSize = 0;
uint8_t A(void *, uint8_t pin, uint8_t level)
{
    if (pin > 127 || level > 1)
        std::abort();
    return 0;
}
uint8_t B(void *) { return 1; }
uint8_t C(void *) { return 0; }
uint8_t D(void *, uint16_t) { return 0; }
void E(void *, const uint8_t *at)
{
    if (at < gStart || at > gStart + gSize)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535)
        return 0;
    gStart = data;
    gSize = size;
    prepareProgramming(data, static_cast<uint16_t>(size));
    setCallbacks(nullptr, A, B, C, D, E);
    const int r = doProgramming();
    char text[VmeErrorBufferSize];
    getErrorMessage(static_cast<int8_t>(r), text);
    if (std::strlen(text) >= VmeErrorBufferSize)
        std::abort();
    return 0;
}
