#include "ChunkBuilder.h"

#include "DxrBytes.h"
#include "TextCodec.h"

#include <climits>
#include <cstring>
#include <string_view>

using namespace dxrbytes;

namespace {
constexpr int kInitialCapacity = 4096;
constexpr int kMaxTextUnits = 32767; // the count is an int16
}

ChunkBuilder::ChunkBuilder() : m_capacity(kInitialCapacity), m_buffer(new unsigned char[kInitialCapacity])
{
}

ChunkBuilder::~ChunkBuilder()
{
    delete[] m_buffer;
}

void ChunkBuilder::reset(int type)
{
    m_type = type;
    m_size = 0;
    m_backlink = 0;
}

// The buffer doubles until it keeps at least one spare byte after the k new ones.
bool ChunkBuilder::reserve(int k)
{
    if (k < 0 || k > INT_MAX - m_size - 1)
        return false;
    int capacity = m_capacity;
    while (m_size + k >= capacity) {
        if (capacity > INT_MAX / 2)
            return false;
        capacity *= 2;
    }
    if (capacity != m_capacity) {
        unsigned char *grown = new unsigned char[capacity];
        std::memcpy(grown, m_buffer, static_cast<size_t>(m_size));
        delete[] m_buffer;
        m_buffer = grown;
        m_capacity = capacity;
    }
    return true;
}

bool ChunkBuilder::addByte(char value)
{
    if (!reserve(1))
        return false;
    m_buffer[m_size++] = static_cast<unsigned char>(value);
    return true;
}

bool ChunkBuilder::addShort(short value)
{
    if (!reserve(2))
        return false;
    put16(m_buffer + m_size, static_cast<uint16_t>(value));
    m_size += 2;
    return true;
}

bool ChunkBuilder::addInt(int value)
{
    if (!reserve(4))
        return false;
    put32(m_buffer + m_size, static_cast<uint32_t>(value));
    m_size += 4;
    return true;
}

bool ChunkBuilder::addLong(long long value)
{
    if (!reserve(8))
        return false;
    put64(m_buffer + m_size, static_cast<uint64_t>(value));
    m_size += 8;
    return true;
}

bool ChunkBuilder::addFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return addInt(static_cast<int>(bits));
}

bool ChunkBuilder::addDouble(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return addLong(static_cast<long long>(bits));
}

bool ChunkBuilder::addBytes(void const *data, int n)
{
    if (n == 0)
        return true;
    if (n < 0 || !data || !reserve(n))
        return false;
    std::memcpy(m_buffer + m_size, data, static_cast<size_t>(n));
    m_size += n;
    return true;
}

bool ChunkBuilder::addAsciiString(char const *text)
{
    if (!text)
        return false;
    std::u16string units = TextCodec::Utf8ToUtf16(std::string_view(text));
    if (units.size() > static_cast<size_t>(kMaxTextUnits))
        return false;
    return addUnicodeString(units.c_str(), static_cast<short>(units.size()));
}

bool ChunkBuilder::addAsciiString(char const *text, short n)
{
    if (!text || n < 0)
        return false;
    // Never past the text's NUL, whatever the count says.
    size_t length = strnlen(text, static_cast<size_t>(n));
    std::u16string units = TextCodec::Utf8ToUtf16(std::string_view(text, length));
    if (units.size() > static_cast<size_t>(kMaxTextUnits))
        return false;
    return addUnicodeString(units.c_str(), static_cast<short>(units.size()));
}

bool ChunkBuilder::addUnicodeString(char16_t const *text)
{
    if (!text)
        return false;
    size_t length = 0;
    while (text[length] != 0) {
        if (++length > static_cast<size_t>(kMaxTextUnits))
            return false;
    }
    return addUnicodeString(text, static_cast<short>(length));
}

bool ChunkBuilder::addUnicodeString(char16_t const *text, short n)
{
    if (!text || n < 0 || !reserve(2 + 2 * n))
        return false;
    unsigned char *p = m_buffer + m_size;
    put16(p, static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i)
        put16(p + 2 + 2 * i, static_cast<uint16_t>(text[i]));
    m_size += 2 + 2 * n;
    return true;
}

int ChunkBuilder::getType() const
{
    return m_type;
}

int ChunkBuilder::getHeaderSize() const
{
    return CHUNK_HEADER_SIZE;
}

int ChunkBuilder::getPayloadSize() const
{
    return m_size;
}

int ChunkBuilder::getTotalSize() const
{
    return CHUNK_HEADER_SIZE + m_size;
}

int ChunkBuilder::getCapacity() const
{
    return m_capacity;
}

void ChunkBuilder::getPayload(void *destination) const
{
    if (m_size > 0)
        std::memcpy(destination, m_buffer, static_cast<size_t>(m_size));
}

void ChunkBuilder::getHeader(CHUNK_HEADER *header) const
{
    std::memcpy(header->magic, "NORV", 4);
    header->type = m_type;
    header->size = m_size;
    header->backlink = m_backlink;
}

void ChunkBuilder::getChunk(void *destination) const
{
    unsigned char *p = static_cast<unsigned char *>(destination);
    std::memcpy(p, "NORV", 4);
    put32(p + 4, static_cast<uint32_t>(m_type));
    put32(p + 8, static_cast<uint32_t>(m_size));
    put32(p + 12, static_cast<uint32_t>(m_backlink));
    getPayload(p + CHUNK_HEADER_SIZE);
}
