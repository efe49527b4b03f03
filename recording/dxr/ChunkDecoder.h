#pragma once
// Holds one DXR chunk read from a file or from memory and hands out its payload
// value by value through a read cursor. Reads never pass the payload's end: a
// read that does not fit fails, stores nothing and leaves the cursor.

#include "DxrRecords.h"

class FileDecoder;

class ChunkDecoder {
public:
    ChunkDecoder(); // allocates the 4 MiB payload buffer once
    ~ChunkDecoder();
    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    // Loads the chunk at the file's current position / at a position / its
    // header and at most n payload bytes (getSize still reports the full size,
    // getRemainingSize counts only the loaded bytes). Cursor <- 0. False leaves
    // no usable chunk.
    bool reset(FileDecoder *decoder);
    bool reset(FileDecoder *decoder, int position);
    bool reset(FileDecoder *decoder, int position, int n);
    // A chunk image in memory (header and payload), trusted to hold 16 + size
    // bytes. False when its magic is not "NORV" or its size is negative or above 4 MiB.
    bool reset(void *image);
    // The same for an image of known length: also false when the length does
    // not hold the header and the whole payload.
    bool resetFromBuffer(void const *image, int length);

    bool readByte(char *value);
    bool readShort(short *value);
    bool readInt(int *value);
    bool readLong(long long *value);
    bool readFloat(float *value);
    bool readDouble(double *value);
    bool readBytes(void *destination, int n);
    bool readByteArray(char *destination, int n);
    // A stored text into a UTF-8 buffer of cap bytes: at most cap - 1 code
    // units are taken (the rest skipped), and the UTF-8 form is cut at a
    // character boundary to fit cap - 1 bytes. On failure destination is "".
    bool readAsciiString(char *destination, short cap);
    // The same as UTF-16 units: at most cap - 1 units and a 0 unit. On failure
    // destination is unchanged.
    bool readUnicodestring(char16_t *destination, short cap);
    // Advances when cursor + n stays below the loaded payload's end.
    bool skipBytes(int n);

    int getType() const;
    int getSize() const;
    int getBacklink() const;
    int getRemainingSize() const;

private:
    friend class FileDecoder;
    bool readRaw(void *destination, int n);

    CHUNK_HEADER m_header{};
    unsigned char *m_buffer = nullptr;
    int m_loaded = 0; // payload bytes valid in the buffer
    int m_cursor = 0;
};
