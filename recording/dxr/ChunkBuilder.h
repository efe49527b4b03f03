#pragma once
// Assembles one DXR chunk in memory: a 16-byte header and a growing payload of
// little-endian values and UTF-16LE texts. Every chunk the library writes
// passes through one. All add methods return false and append nothing on failure.

#include "DxrRecords.h"

class ChunkBuilder {
public:
    ChunkBuilder();
    ~ChunkBuilder();
    ChunkBuilder(const ChunkBuilder &) = delete;
    ChunkBuilder &operator=(const ChunkBuilder &) = delete;

    // "NORV", the type, size 0, backlink 0; the buffer is kept.
    void reset(int type);

    bool addByte(char value);
    bool addShort(short value);
    bool addInt(int value);
    bool addLong(long long value);
    bool addFloat(float value);
    bool addDouble(double value);
    bool addBytes(void const *data, int n); // n = 0 appends nothing and succeeds

    // A UTF-8 text (up to its NUL, or its first n bytes) stored as an int16
    // count of UTF-16 code units and the units. False (nothing appended) for a
    // null text or one longer than 32,767 units, which the format cannot count.
    bool addAsciiString(char const *text);
    bool addAsciiString(char const *text, short n);
    // UTF-16 units stored unchanged, up to the 0 unit or the first n units.
    bool addUnicodeString(char16_t const *text);
    bool addUnicodeString(char16_t const *text, short n);

    int getType() const;
    int getHeaderSize() const; // 16
    int getPayloadSize() const;
    int getTotalSize() const;  // 16 + payload size
    int getCapacity() const;   // bytes the payload buffer holds
    void getPayload(void *destination) const;
    void getHeader(CHUNK_HEADER *header) const;
    // Writes the chunk image (getTotalSize() bytes) as it goes to the file.
    void getChunk(void *destination) const;

private:
    bool reserve(int k);

    int m_type = 0;
    int m_size = 0;
    int m_backlink = 0;
    int m_capacity = 0;
    unsigned char *m_buffer = nullptr;
};
