#pragma once
// Assembles one DXR chunk in memory: a 16-byte header and a growing payload of
// little-endian values and UTF-16LE texts. Every chunk the library writes
// passes through one. All add methods return false and append nothing on failure.

#include "DxrBytes.h"
#include "DxrRecords.h"

#include <cstdint>
#include <cstring>

class ChunkBuilder {
public:
    ChunkBuilder();
    ~ChunkBuilder();
    ChunkBuilder(const ChunkBuilder &) = delete;
    ChunkBuilder &operator=(const ChunkBuilder &) = delete;

    // "NORV", the type, size 0, backlink 0; the buffer is kept.
    void reset(int type);

    // The adds of numbers and bytes are inline: a recording's cycle chunk is
    // built of a few of them, a hundred thousand times and more.
    bool addByte(char value)
    {
        if (!reserve(1))
            return false;
        m_buffer[m_size++] = static_cast<unsigned char>(value);
        return true;
    }
    bool addShort(short value)
    {
        if (!reserve(2))
            return false;
        dxrbytes::put16(m_buffer + m_size, static_cast<uint16_t>(value));
        m_size += 2;
        return true;
    }
    bool addInt(int value)
    {
        if (!reserve(4))
            return false;
        dxrbytes::put32(m_buffer + m_size, static_cast<uint32_t>(value));
        m_size += 4;
        return true;
    }
    bool addLong(long long value)
    {
        if (!reserve(8))
            return false;
        dxrbytes::put64(m_buffer + m_size, static_cast<uint64_t>(value));
        m_size += 8;
        return true;
    }
    bool addFloat(float value);
    bool addDouble(double value);
    // n = 0 appends nothing and succeeds.
    bool addBytes(void const *data, int n)
    {
        if (n == 0)
            return true;
        if (n < 0 || !data || !reserve(n))
            return false;
        std::memcpy(m_buffer + m_size, data, static_cast<size_t>(n));
        m_size += n;
        return true;
    }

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
    // The chunk image in the builder's own buffer, valid until the next add
    // or reset.
    unsigned char *getChunkImage();

private:
    bool reserve(int k) { return (k >= 0 && k < m_capacity - m_size) || grow(k); }
    bool grow(int k);

    int m_type = 0;
    int m_size = 0;
    int m_backlink = 0;
    int m_capacity = 0;
    unsigned char *m_chunk = nullptr;  // the header's room, then the payload
    unsigned char *m_buffer = nullptr; // the payload

};
