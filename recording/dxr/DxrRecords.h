#pragma once
// The records and chunk types of the DXR chunk file. On disk every record is
// byte-packed little-endian and written field by field (ChunkBuilder), never by
// copying a struct; the in-memory records below carry texts and data as pointers.
// Their packed fields may sit at any address: read and write them by value,
// never through a pointer or reference to the field.

#include <cstddef>
#include <cstdint>

// Chunk types.
constexpr int CHUNK_TYPE_START = 0x00000;
constexpr int CHUNK_TYPE_DIRECTORY = 0x00001;
constexpr int CHUNK_TYPE_STOP = 0x00002;
constexpr int CHUNK_TYPE_COPYRIGHT = 0x10000;
constexpr int CHUNK_TYPE_SOFTWARE_INFO = 0x10001;
constexpr int CHUNK_TYPE_USER_INFO = 0x10002;
constexpr int CHUNK_TYPE_SYSTEM_INFO = 0x10003;
constexpr int CHUNK_TYPE_TIME_AND_PLACE = 0x10004;
constexpr int CHUNK_TYPE_CONTENT_INFO = 0x10005;
constexpr int CHUNK_TYPE_SOURCE_INFO = 0x20000;
constexpr int CHUNK_TYPE_CHANNEL_INFO = 0x20001;
constexpr int CHUNK_TYPE_GROUP_INFO = 0x20002;
constexpr int CHUNK_TYPE_VERBAL_COMMENTS = 0x20003;
constexpr int CHUNK_TYPE_GROUP_DIRECTORY = 0x20004;
constexpr int CHUNK_TYPE_SOURCE_PROPERTY = 0x20005;
constexpr int CHUNK_TYPE_CHANNEL_PROPERTY = 0x20006;
constexpr int CHUNK_TYPE_GROUP_PROPERTY = 0x20007;
constexpr int CHUNK_TYPE_FULL_CYCLE = 0x30000;
constexpr int CHUNK_TYPE_DELTA_CYCLE = 0x30001;
constexpr int CHUNK_TYPE_GPS_DATA = 0x30002;
constexpr int CHUNK_TYPE_APC_RESULT = 0x30003;
constexpr int CHUNK_TYPE_MANUAL_RESULT = 0x30004;
constexpr int CHUNK_TYPE_DEBUG_MESSAGE = 0x40000;
constexpr int CHUNK_TYPE_EMBEDDED_DATA = 0x50000;
constexpr int CHUNK_TYPE_EMBEDDED_FILE = 0x50001;

constexpr int CHUNK_HEADER_SIZE = 16;
constexpr int STOP_CHUNK_SIZE = 21;              // 16-byte header + int chunkCount + flag byte
constexpr int MAX_CHUNK_PAYLOAD = 4 * 1024 * 1024; // the decoder's buffer
constexpr int DXR_TEXT_BUFFER_SIZE = 1000;       // readers' text buffers, terminator included

// The records below cross the library boundary as raw memory, to callers in
// any language: every one is byte-packed, fields in the order of the file,
// texts as pointers to NUL-terminated texts and data as pointers. Callers
// declare them from that layout alone, so the checks at the end pin it.
#pragma pack(push, 1)

// Chunk header as it is on disk: "NORV", type, payload size, backlink.
struct CHUNK_HEADER {
    char magic[4];
    int32_t type;
    int32_t size;
    int32_t backlink;
};

struct SOURCE_INFO {
    int32_t id; // 1-based, dense in writing order
    int32_t param1;
    char *name;
    int32_t param2;
    int16_t param3;
    int16_t param4;
    char *text1;
    char *text2;
    int16_t param5;
    int16_t dataLength;
    unsigned char *data;
    int16_t param6;
    int16_t param7;
    int16_t param8;
    unsigned char param9;
};

struct CHANNEL_INFO {
    int32_t id; // 1-based, dense in writing order
    int32_t param1;
    char *name;
    int32_t param2;
    int16_t param3;
    int16_t param4;
    int32_t param5;
    int32_t param6;
    unsigned char elementSize; // bytes per value: 1, 2 or 4
    int32_t param7;
    int16_t dimX;
    int16_t dimY; // the channel carries dimX x dimY values
    int16_t param8;
    int32_t param9;
    int32_t param10;
    int16_t param11;
};

struct GROUP_ENTRY {
    int32_t channelId;
    int16_t param1;
    int16_t param2;
};

struct GROUP_INFO {
    int32_t id; // 1-based, dense in writing order
    int32_t param1;
    char *name;
    int32_t channelCount;
    GROUP_ENTRY *channels;
};

struct PROPERTY_INFO {
    int32_t ownerId; // id of the source, channel or group
    int32_t param1;
    int32_t param2;
    char *name;
    int32_t dataLength;
    unsigned char *data;
};

struct EMBEDDED_DATA {
    char *name;
    char *text;
    int32_t dataLength;
    unsigned char *data;
};

// Field order of the in-memory record; the chunk stores the texts as text1, text2, text3.
struct EMBEDDED_FILE {
    char *text2;
    long long value1;
    long long value2;
    long long value3;
    int32_t value4;
    char *text1;
    char *text3;
    int32_t dataLength;
    unsigned char *data;
};

#pragma pack(pop)

namespace dxrlayout {
constexpr size_t P = sizeof(void *);
}

static_assert(sizeof(CHUNK_HEADER) == 16 && offsetof(CHUNK_HEADER, type) == 4 && offsetof(CHUNK_HEADER, size) == 8 &&
              offsetof(CHUNK_HEADER, backlink) == 12);

static_assert(offsetof(SOURCE_INFO, id) == 0 && offsetof(SOURCE_INFO, param1) == 4 &&
              offsetof(SOURCE_INFO, name) == 8 && offsetof(SOURCE_INFO, param2) == 8 + dxrlayout::P &&
              offsetof(SOURCE_INFO, param3) == 12 + dxrlayout::P && offsetof(SOURCE_INFO, param4) == 14 + dxrlayout::P &&
              offsetof(SOURCE_INFO, text1) == 16 + dxrlayout::P && offsetof(SOURCE_INFO, text2) == 16 + 2 * dxrlayout::P &&
              offsetof(SOURCE_INFO, param5) == 16 + 3 * dxrlayout::P &&
              offsetof(SOURCE_INFO, dataLength) == 18 + 3 * dxrlayout::P &&
              offsetof(SOURCE_INFO, data) == 20 + 3 * dxrlayout::P && offsetof(SOURCE_INFO, param6) == 20 + 4 * dxrlayout::P &&
              offsetof(SOURCE_INFO, param7) == 22 + 4 * dxrlayout::P && offsetof(SOURCE_INFO, param8) == 24 + 4 * dxrlayout::P &&
              offsetof(SOURCE_INFO, param9) == 26 + 4 * dxrlayout::P && sizeof(SOURCE_INFO) == 27 + 4 * dxrlayout::P,
              "SOURCE_INFO layout");

static_assert(offsetof(CHANNEL_INFO, id) == 0 && offsetof(CHANNEL_INFO, param1) == 4 &&
              offsetof(CHANNEL_INFO, name) == 8 && offsetof(CHANNEL_INFO, param2) == 8 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, param3) == 12 + dxrlayout::P && offsetof(CHANNEL_INFO, param4) == 14 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, param5) == 16 + dxrlayout::P && offsetof(CHANNEL_INFO, param6) == 20 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, elementSize) == 24 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, param7) == 25 + dxrlayout::P && offsetof(CHANNEL_INFO, dimX) == 29 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, dimY) == 31 + dxrlayout::P && offsetof(CHANNEL_INFO, param8) == 33 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, param9) == 35 + dxrlayout::P && offsetof(CHANNEL_INFO, param10) == 39 + dxrlayout::P &&
              offsetof(CHANNEL_INFO, param11) == 43 + dxrlayout::P && sizeof(CHANNEL_INFO) == 45 + dxrlayout::P,
              "CHANNEL_INFO layout");

static_assert(offsetof(GROUP_ENTRY, channelId) == 0 && offsetof(GROUP_ENTRY, param1) == 4 &&
              offsetof(GROUP_ENTRY, param2) == 6 && sizeof(GROUP_ENTRY) == 8, "GROUP_ENTRY layout");

static_assert(offsetof(GROUP_INFO, id) == 0 && offsetof(GROUP_INFO, param1) == 4 && offsetof(GROUP_INFO, name) == 8 &&
              offsetof(GROUP_INFO, channelCount) == 8 + dxrlayout::P &&
              offsetof(GROUP_INFO, channels) == 12 + dxrlayout::P && sizeof(GROUP_INFO) == 12 + 2 * dxrlayout::P,
              "GROUP_INFO layout");

static_assert(offsetof(PROPERTY_INFO, ownerId) == 0 && offsetof(PROPERTY_INFO, param1) == 4 &&
              offsetof(PROPERTY_INFO, param2) == 8 && offsetof(PROPERTY_INFO, name) == 12 &&
              offsetof(PROPERTY_INFO, dataLength) == 12 + dxrlayout::P &&
              offsetof(PROPERTY_INFO, data) == 16 + dxrlayout::P && sizeof(PROPERTY_INFO) == 16 + 2 * dxrlayout::P,
              "PROPERTY_INFO layout");

static_assert(offsetof(EMBEDDED_DATA, name) == 0 && offsetof(EMBEDDED_DATA, text) == dxrlayout::P &&
              offsetof(EMBEDDED_DATA, dataLength) == 2 * dxrlayout::P &&
              offsetof(EMBEDDED_DATA, data) == 4 + 2 * dxrlayout::P && sizeof(EMBEDDED_DATA) == 4 + 3 * dxrlayout::P,
              "EMBEDDED_DATA layout");

static_assert(offsetof(EMBEDDED_FILE, text2) == 0 && offsetof(EMBEDDED_FILE, value1) == dxrlayout::P &&
              offsetof(EMBEDDED_FILE, value2) == 8 + dxrlayout::P && offsetof(EMBEDDED_FILE, value3) == 16 + dxrlayout::P &&
              offsetof(EMBEDDED_FILE, value4) == 24 + dxrlayout::P && offsetof(EMBEDDED_FILE, text1) == 28 + dxrlayout::P &&
              offsetof(EMBEDDED_FILE, text3) == 28 + 2 * dxrlayout::P &&
              offsetof(EMBEDDED_FILE, dataLength) == 28 + 3 * dxrlayout::P &&
              offsetof(EMBEDDED_FILE, data) == 32 + 3 * dxrlayout::P && sizeof(EMBEDDED_FILE) == 32 + 4 * dxrlayout::P,
              "EMBEDDED_FILE layout");

// Opaque element of the write cache's queue, which stays empty.
struct CHUNK_ENTRY;
