#pragma once
// The records and chunk types of the DXR chunk file. On disk every record is
// byte-packed little-endian and written field by field (ChunkBuilder), never by
// copying a struct; the in-memory records below carry texts and data as pointers.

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

// Chunk header as it is on disk: "NORV", type, payload size, backlink.
struct CHUNK_HEADER {
    char magic[4];
    int type;
    int size;
    int backlink;
};

struct SOURCE_INFO {
    int id;          // 1-based, dense in writing order
    int param1;
    char *name;
    int param2;
    short param3;
    short param4;
    char *text1;
    char *text2;
    short param5;
    short dataLength;
    unsigned char *data;
    short param6;
    short param7;
    short param8;
    unsigned char param9;
};

struct CHANNEL_INFO {
    int id;          // 1-based, dense in writing order
    int param1;
    char *name;
    int param2;
    short param3;
    short param4;
    int param5;
    int param6;
    unsigned char elementSize; // bytes per value: 1, 2 or 4
    int param7;
    short dimX;
    short dimY;      // the channel carries dimX x dimY values
    short param8;
    int param9;
    int param10;
    short param11;
};

struct GROUP_ENTRY {
    int channelId;
    short param1;
    short param2;
};

struct GROUP_INFO {
    int id;          // 1-based, dense in writing order
    int param1;
    char *name;
    int channelCount;
    GROUP_ENTRY *channels;
};

struct PROPERTY_INFO {
    int ownerId;     // id of the source, channel or group
    int param1;
    int param2;
    char *name;
    int dataLength;
    unsigned char *data;
};

struct EMBEDDED_DATA {
    char *name;
    char *text;
    int dataLength;
    unsigned char *data;
};

// Field order of the in-memory record; the chunk stores the texts as text1, text2, text3.
struct EMBEDDED_FILE {
    char *text2;
    long long value1;
    long long value2;
    long long value3;
    int value4;
    char *text1;
    char *text3;
    int dataLength;
    unsigned char *data;
};

// Opaque element of the write cache's queue, which stays empty.
struct CHUNK_ENTRY;
