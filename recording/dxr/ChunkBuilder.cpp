/*
 * Builds a chunk in one heap block: values and texts are appended behind space held for the
 * header, while the header fields stay in members until a getter writes them out. An append first
 * secures room for all its bytes, then writes at m_buffer + m_size and advances m_size, so a
 * refused one leaves the payload as it was. reset starts the next chunk in the same block and
 * keeps the capacity that earlier chunks grew it to.
 */
#include "ChunkBuilder.h"

#include "DxrBytes.h"
#include "TextCodec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

using namespace dxrbytes;

namespace {
constexpr int kInitialCapacity = 4096;
constexpr int kMaxTextUnits = 32767; // the count is an int16
}

// The buffer keeps room for the header before the payload, so that the chunk
// goes to the file from where it was built; it grows by realloc, which moves a
// large buffer's pages (a long recording's directory) rather than copying them.
ChunkBuilder::ChunkBuilder() : m_capacity(kInitialCapacity)
{
    // m_capacity counts payload bytes alone; the header's bytes come on top in each allocation.
    m_chunk = static_cast<unsigned char *>(std::malloc(CHUNK_HEADER_SIZE + kInitialCapacity));
    if (!m_chunk)
        throw std::bad_alloc();
    m_buffer = m_chunk + CHUNK_HEADER_SIZE;
}

ChunkBuilder::~ChunkBuilder()
{
    std::free(m_chunk);
}

void ChunkBuilder::reset(int type)
{
    m_type = type;
    m_size = 0;
    m_backlink = 0;
}

// The buffer doubles until it keeps at least one spare byte after the k new ones.
bool ChunkBuilder::grow(int k)
{
    // Comparing k with what INT_MAX leaves free keeps the sum m_size + k in the loop from
    // overflowing.
    if (k < 0 || k > INT_MAX - m_size - 1)
        return false;
    int capacity = m_capacity;
    // A payload that would exactly fill the buffer also grows it: with 4090 bytes used and k = 6,
    // 4096 >= 4096 doubles the capacity to 8192.
    while (m_size + k >= capacity) {
        if (capacity > INT_MAX / 2)
            return false;
        capacity *= 2;
    }
    if (capacity != m_capacity) {
        if (capacity > INT_MAX - CHUNK_HEADER_SIZE)
            return false;
        // The result goes to a local first: a failed realloc leaves the old block allocated, and
        // m_chunk must still own it.
        void *grown = std::realloc(m_chunk, static_cast<size_t>(CHUNK_HEADER_SIZE + capacity));
        if (!grown)
            return false;
        m_chunk = static_cast<unsigned char *>(grown);
        // The block may have moved, so the payload pointer is derived anew; a pointer from an
        // earlier getChunkImage must not be used after this.
        m_buffer = m_chunk + CHUNK_HEADER_SIZE;
        m_capacity = capacity;
    }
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

bool ChunkBuilder::addAsciiString(char const *text)
{
    if (!text)
        return false;
    std::u16string units = TextCodec::Utf8ToUtf16(std::string_view(text));
    // Checked before the cast below, where 32,768 units would become a negative short.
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
        // The limit also bounds the scan, which gives up at the 32,768th nonzero unit.
        if (++length > static_cast<size_t>(kMaxTextUnits))
            return false;
    }
    return addUnicodeString(text, static_cast<short>(length));
}

bool ChunkBuilder::addUnicodeString(char16_t const *text, short n)
{
    // Count and units are reserved together, so a text is stored whole or not at all; n = 3 takes
    // 2 + 6 = 8 bytes.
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

namespace {
void putHeader(unsigned char *p, int type, int size, int backlink)
{
    std::memcpy(p, "NORV", 4);
    put32(p + 4, static_cast<uint32_t>(type));
    put32(p + 8, static_cast<uint32_t>(size));
    put32(p + 12, static_cast<uint32_t>(backlink));
}
} // namespace

void ChunkBuilder::getChunk(void *destination) const
{
    unsigned char *p = static_cast<unsigned char *>(destination);
    putHeader(p, m_type, m_size, m_backlink);
    getPayload(p + CHUNK_HEADER_SIZE);
}

unsigned char *ChunkBuilder::getChunkImage()
{
    // The header is filled in only here, from the current size, so after a further add the image
    // needs another call.
    putHeader(m_chunk, m_type, m_size, m_backlink);
    return m_chunk;
}
