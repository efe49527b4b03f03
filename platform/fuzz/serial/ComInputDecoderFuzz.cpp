// The serial input decoder on arbitrary device bytes, fed in pieces whose sizes come
// from the input itself, so that marks split across reads are exercised.
#include "CPortInput.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TComInputDecoder d;
    TComInputDecoder::Result r;
    size_t off = 0;
    while (off < size) {
        size_t piece = 1 + data[off] % 7;
        if (piece > size - off)
            piece = size - off;
        d.Feed(reinterpret_cast<const char *>(data + off), piece, r);
        off += piece;
    }
    // Decoding never invents characters.
    if (r.data.size() > size)
        std::abort();
    return 0;
}
