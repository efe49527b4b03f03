// Fuzz entry for ChunkDecoder: the input is a chunk image, optionally followed
// by bytes that choose the sequence of reads made on its payload.
#include "ChunkDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ChunkDecoder decoder; // its 4 MiB buffer is allocated once
    if (size > 0x7FFFFFFF || !decoder.resetFromBuffer(data, static_cast<int>(size)))
        return 0;
    size_t programStart = 16 + static_cast<size_t>(decoder.getSize());
    const uint8_t *program = data + programStart;
    size_t programLength = size - programStart;

    char text[1000];
    char16_t units[1000];
    char bytes[64];
    for (int step = 0; step < 4096 && decoder.getRemainingSize() > 0; ++step) {
        int op = programLength > 0 ? program[static_cast<size_t>(step) % programLength] : step;
        char c;
        short s;
        int i;
        long long l;
        float f;
        double d;
        switch (op % 11) {
        case 0: decoder.readByte(&c); break;
        case 1: decoder.readShort(&s); break;
        case 2: decoder.readInt(&i); break;
        case 3: decoder.readLong(&l); break;
        case 4: decoder.readFloat(&f); break;
        case 5: decoder.readDouble(&d); break;
        case 6: decoder.readAsciiString(text, static_cast<short>(1 + (op * 37) % 1000)); break;
        case 7: decoder.readUnicodestring(units, static_cast<short>(1 + (op * 13) % 1000)); break;
        case 8: decoder.readBytes(bytes, op % 64); break;
        case 9: decoder.skipBytes(op % 17); break;
        default:
            // Nothing read this step: make sure the loop still ends.
            if (!decoder.readByte(&c))
                return 0;
        }
    }
    return 0;
}
