/*
 * Loads one chunk into a fixed buffer, from a file or a memory image, and serves its payload
 * through a cursor. Each reset first drops the previous chunk, so after a failed load m_loaded is
 * 0 and reads of one or more bytes fail. The numeric reads go through readRaw, which holds the
 * bounds check and moves the cursor; the two text reads check the stored count themselves and move
 * past the whole text even when the caller's buffer takes only part of it.
 */
#include "ChunkDecoder.h"

#include "DxrBytes.h"
#include "FileDecoder.h"
#include "TextCodec.h"

#include <cstring>
#include <string>

using namespace dxrbytes;

ChunkDecoder::ChunkDecoder() : m_buffer(new unsigned char[MAX_CHUNK_PAYLOAD]) {}

ChunkDecoder::~ChunkDecoder()
{
    delete[] m_buffer;
}

bool ChunkDecoder::reset(FileDecoder *decoder)
{
    m_loaded = 0;
    m_cursor = 0;
    m_header = CHUNK_HEADER{};
    if (!decoder || !decoder->readChunk(&m_header, m_buffer, MAX_CHUNK_PAYLOAD)) {
        // readChunk was given m_header to fill, so it is cleared again to keep the getters from
        // reporting a chunk that did not load.
        m_header = CHUNK_HEADER{};
        return false;
    }
    m_loaded = m_header.size;
    return true;
}

bool ChunkDecoder::reset(FileDecoder *decoder, int position)
{
    return reset(decoder, position, MAX_CHUNK_PAYLOAD);
}

bool ChunkDecoder::reset(FileDecoder *decoder, int position, int n)
{
    m_loaded = 0;
    m_cursor = 0;
    m_header = CHUNK_HEADER{};
    if (n < 0)
        n = 0;
    // m_buffer holds MAX_CHUNK_PAYLOAD bytes, so a larger request is cut to that.
    if (n > MAX_CHUNK_PAYLOAD)
        n = MAX_CHUNK_PAYLOAD;
    if (!decoder || !decoder->readChunkAtPosition(position, &m_header, m_buffer, n)) {
        m_header = CHUNK_HEADER{};
        return false;
    }
    // With a 1000-byte payload and n = 16, getSize gives 1000 but only 16 bytes can be read.
    m_loaded = m_header.size < n ? m_header.size : n;
    return true;
}

bool ChunkDecoder::reset(void *image)
{
    if (!image)
        return resetFromBuffer(nullptr, 0);
    // The caller vouches for the image: its length comes from its size field.
    unsigned char const *p = static_cast<unsigned char const *>(image);
    int size = getInt(p + 8);
    // Checked before the size is added to the header size, which therefore cannot overflow; the
    // call with null only clears the old chunk.
    if (size < 0 || size > MAX_CHUNK_PAYLOAD)
        return resetFromBuffer(nullptr, 0);
    return resetFromBuffer(image, CHUNK_HEADER_SIZE + size);
}

bool ChunkDecoder::resetFromBuffer(void const *image, int length)
{
    m_loaded = 0;
    m_cursor = 0;
    m_header = CHUNK_HEADER{};
    if (!image || length < CHUNK_HEADER_SIZE)
        return false;
    unsigned char const *p = static_cast<unsigned char const *>(image);
    if (std::memcmp(p, "NORV", 4) != 0)
        return false;
    int size = getInt(p + 8);
    // The subtraction cannot go negative, as length was found to cover the header. With length 40
    // and a 16-byte header, a size of 24 passes and 25 fails.
    if (size < 0 || size > MAX_CHUNK_PAYLOAD || size > length - CHUNK_HEADER_SIZE)
        return false;
    std::memcpy(m_header.magic, p, 4);
    m_header.type = getInt(p + 4);
    m_header.size = size;
    m_header.backlink = getInt(p + 12);
    // The payload is copied, so the caller may release or change the image afterwards.
    std::memcpy(m_buffer, p + CHUNK_HEADER_SIZE, static_cast<size_t>(size));
    m_loaded = size;
    return true;
}

bool ChunkDecoder::readRaw(void *destination, int n)
{
    // n is compared with the bytes left rather than added to the cursor, so a huge n cannot
    // overflow the test.
    if (n < 0 || n > m_loaded - m_cursor)
        return false;
    if (n > 0)
        std::memcpy(destination, m_buffer + m_cursor, static_cast<size_t>(n));
    m_cursor += n;
    return true;
}

bool ChunkDecoder::readByte(char *value)
{
    return value && readRaw(value, 1);
}

bool ChunkDecoder::readShort(short *value)
{
    unsigned char b[2];
    // The bytes land in a local first, so *value keeps its old content when the read fails.
    if (!value || !readRaw(b, 2))
        return false;
    *value = static_cast<short>(get16(b));
    return true;
}

bool ChunkDecoder::readInt(int *value)
{
    unsigned char b[4];
    if (!value || !readRaw(b, 4))
        return false;
    *value = static_cast<int>(get32(b));
    return true;
}

bool ChunkDecoder::readLong(long long *value)
{
    unsigned char b[8];
    if (!value || !readRaw(b, 8))
        return false;
    *value = static_cast<long long>(get64(b));
    return true;
}

bool ChunkDecoder::readFloat(float *value)
{
    unsigned char b[4];
    if (!value || !readRaw(b, 4))
        return false;
    uint32_t bits = get32(b);
    std::memcpy(value, &bits, 4);
    return true;
}

bool ChunkDecoder::readDouble(double *value)
{
    unsigned char b[8];
    if (!value || !readRaw(b, 8))
        return false;
    uint64_t bits = get64(b);
    std::memcpy(value, &bits, 8);
    return true;
}

bool ChunkDecoder::readBytes(void *destination, int n)
{
    // Zero bytes succeed even with a null destination, which is why this test comes before the
    // null check.
    if (n == 0)
        return true;
    return destination && readRaw(destination, n);
}

bool ChunkDecoder::readByteArray(char *destination, int n)
{
    return readBytes(destination, n);
}

bool ChunkDecoder::readAsciiString(char *destination, short cap)
{
    if (!destination || cap <= 0)
        return false;
    // Set before the remaining checks, so that their failures leave an empty text.
    destination[0] = 0;
    if (m_loaded - m_cursor < 2)
        return false;
    int n = static_cast<short>(get16(m_buffer + m_cursor));
    // The whole stored text must lie inside the payload, or the next value would be misread.
    if (n < 0 || 2 * n > m_loaded - m_cursor - 2)
        return false;
    int k = n < cap - 1 ? n : cap - 1;
    std::u16string units;
    units.reserve(static_cast<size_t>(k));
    unsigned char const *p = m_buffer + m_cursor + 2;
    for (int i = 0; i < k; ++i) {
        char16_t u = static_cast<char16_t>(get16(p + 2 * i));
        // A stored 0 unit ends the text here, yet the cursor still moves by the full stored count
        // below.
        if (u == 0)
            break;
        units.push_back(u);
    }
    std::string text = TextCodec::Utf16ToUtf8(units);
    size_t limit = static_cast<size_t>(cap - 1);
    if (text.size() > limit) {
        // Cut before a UTF-8 continuation byte so that no character is split.
        size_t cut = limit;
        // For "aé€" (6 bytes: 1 + 2 + 3) and cap = 5, the limit is 4; byte 4 lies inside the last
        // character, so cut drops to 3 and "aé" remains.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = 0;
    m_cursor += 2 + 2 * n;
    return true;
}

bool ChunkDecoder::readUnicodestring(char16_t *destination, short cap)
{
    if (!destination || cap <= 0 || m_loaded - m_cursor < 2)
        return false;
    int n = static_cast<short>(get16(m_buffer + m_cursor));
    if (n < 0 || 2 * n > m_loaded - m_cursor - 2)
        return false;
    int k = n < cap - 1 ? n : cap - 1;
    unsigned char const *p = m_buffer + m_cursor + 2;
    for (int i = 0; i < k; ++i)
        destination[i] = static_cast<char16_t>(get16(p + 2 * i));
    destination[k] = 0;
    // The cursor moves by the stored count, not by k: 10 units read with cap = 4 store 3 and a 0,
    // but advance 22 bytes.
    m_cursor += 2 + 2 * n;
    return true;
}

bool ChunkDecoder::skipBytes(int n)
{
    // The bound is strict, unlike in readRaw: with 8 bytes left, 7 can be skipped but 8 cannot.
    if (n < 0 || n >= m_loaded - m_cursor)
        return false;
    m_cursor += n;
    return true;
}

int ChunkDecoder::getType() const
{
    return m_header.type;
}

int ChunkDecoder::getSize() const
{
    return m_header.size;
}

int ChunkDecoder::getBacklink() const
{
    return m_header.backlink;
}

int ChunkDecoder::getRemainingSize() const
{
    return m_loaded - m_cursor;
}
