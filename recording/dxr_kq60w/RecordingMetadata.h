#pragma once
// The records that a signal file's writer and reader exchange with their
// caller: the fixed-size description of one recording (RECORDING_METADATA)
// and the GPS, APC and manual result events. All of them are byte-packed
// because callers pass them across the library boundary as raw memory.
//
// The 100-byte text fields of RECORDING_METADATA hold NUL-terminated
// Windows-1252 texts of at most 99 characters, like every fixed-size text field
// of the suite's binary records, so that the record is the same on both suites;
// the library converts them to and from the file's UTF-16.

#include <cstddef>
#include <cstdint>

// Content info text that marks a DXR chunk file as a signal file.
constexpr char const SIGNAL_FILE_CONTENT_TEXT[] = "Q60Desk Signal File";

constexpr int RECORDING_TEXT_SIZE = 100;    // one text field, terminator included
constexpr int RECORDING_MAX_SENSORS = 32;   // sensor slots of the record
constexpr int RECORDING_MAX_ELEMENTS = 256; // element slots (the count is one byte)

// The most a signal file describes, though the record has room for more: its
// reader holds the main source, the door module and 8 sensors, and at most 100
// channels in one group. The writer refuses a description beyond them, so that
// it never makes a file that its own reader turns away.
constexpr int SIGNAL_FILE_MAX_SENSORS = 8;
constexpr int SIGNAL_FILE_MAX_ELEMENTS = 100;

#pragma pack(push, 1)

struct RECORDING_ELEMENT {
    unsigned char number;      // the element's number within its sensor
    unsigned char sensorIndex; // 0-based index of its sensor
};

struct RECORDING_METADATA {
    char mainSourceName[RECORDING_TEXT_SIZE];
    char mainSourceText1[RECORDING_TEXT_SIZE];
    unsigned char mainSourceValue;
    char mainSourceText2[RECORDING_TEXT_SIZE];
    char elementGroupName[RECORDING_TEXT_SIZE];
    char identifier[RECORDING_TEXT_SIZE];
    unsigned char elementGroupValue;
    unsigned char sensorCount; // 0..32
    unsigned char sensorFlags[RECORDING_MAX_SENSORS]; // bit 7: mounted turned by 180 degrees
    char sensorNames[RECORDING_MAX_SENSORS][RECORDING_TEXT_SIZE];
    unsigned char sensorValues[RECORDING_MAX_SENSORS];
    int32_t sensorNumbers[RECORDING_MAX_SENSORS];
    unsigned char doorModuleValue;
    unsigned char doorRangeRising; // 1: door values run 0..100; 0: 100..0
    unsigned char doorModuleData;
    int32_t cycleTime;
    unsigned char elementCount;
    RECORDING_ELEMENT elements[RECORDING_MAX_ELEMENTS];
    char elementNames[RECORDING_MAX_ELEMENTS][RECORDING_TEXT_SIZE];
    int32_t elementColours[RECORDING_MAX_ELEMENTS]; // 0x00BBGGRR
    int32_t elementKinds[RECORDING_MAX_ELEMENTS];   // never 6 or 12: those mark door and temperature channels
    unsigned char elementGroupValues[RECORDING_MAX_ELEMENTS];
    char sensorProductNames[RECORDING_MAX_SENSORS][RECORDING_TEXT_SIZE];
    char sensorTexts1[RECORDING_MAX_SENSORS][RECORDING_TEXT_SIZE];
    char sensorTexts2[RECORDING_MAX_SENSORS][RECORDING_TEXT_SIZE];
};

// Chunk 0x30002; the payload holds the same fields in the same order.
struct GPS_DATA {
    int64_t gpsValue1;
    int64_t gpsValue2;
    int32_t gpsValue3;
    double gpsValue4;
    double gpsValue5;
    float gpsValue6;
    float gpsValue7;
    float gpsValue8;
    int8_t gpsValue9;
};

struct APC_ENTRY {
    int16_t entryValue1;
    int16_t entryValue2;
    int8_t entryValue3;
    int8_t entryValue4;
};

// Chunk 0x30003: stamp, number, count, then each entry's four numbers inline.
// A count of 0 or below stores no entries, so at most 127 entries fit.
struct APC_RESULT {
    int64_t resultStamp;
    int32_t resultNumber;
    int8_t entryCount;
    APC_ENTRY *entries;
};

struct MANUAL_ENTRY {
    int16_t entryValue1;
    int16_t entryValue2;
    int8_t entryValue3;
    int8_t entryValue4;
    char *entryText; // written as a DXR text; a reader's buffer holds 1,000 bytes
};

// Chunk 0x30004: the head of APC_RESULT, then each entry's numbers and text.
struct MANUAL_RESULT {
    int64_t resultStamp;
    int32_t resultNumber;
    int8_t entryCount;
    MANUAL_ENTRY *entries;
};

// One door state period of a read signal file; both ends inclusive.
struct DOOR_INTERVAL {
    int64_t fromTime;
    int64_t toTime;
    unsigned char leftState;
    unsigned char rightState;
};

struct TEMPERATURE_EVENT {
    int32_t cycleNumber;
    int64_t time;
    int8_t temperature;
};

#pragma pack(pop)

static_assert(sizeof(RECORDING_METADATA) == 41919, "RECORDING_METADATA layout");
static_assert(offsetof(RECORDING_METADATA, mainSourceValue) == 200);
static_assert(offsetof(RECORDING_METADATA, identifier) == 401);
static_assert(offsetof(RECORDING_METADATA, elementGroupValue) == 501);
static_assert(offsetof(RECORDING_METADATA, sensorNames) == 535);
static_assert(offsetof(RECORDING_METADATA, sensorValues) == 3735);
static_assert(offsetof(RECORDING_METADATA, sensorNumbers) == 3767);
static_assert(offsetof(RECORDING_METADATA, doorModuleValue) == 3895);
static_assert(offsetof(RECORDING_METADATA, cycleTime) == 3898);
static_assert(offsetof(RECORDING_METADATA, elementCount) == 3902);
static_assert(offsetof(RECORDING_METADATA, elements) == 3903);
static_assert(offsetof(RECORDING_METADATA, elementNames) == 4415);
static_assert(offsetof(RECORDING_METADATA, elementColours) == 30015);
static_assert(offsetof(RECORDING_METADATA, elementKinds) == 31039);
static_assert(offsetof(RECORDING_METADATA, elementGroupValues) == 32063);
static_assert(offsetof(RECORDING_METADATA, sensorProductNames) == 32319);
static_assert(offsetof(RECORDING_METADATA, sensorTexts1) == 35519);
static_assert(offsetof(RECORDING_METADATA, sensorTexts2) == 38719);
static_assert(sizeof(GPS_DATA) == 49, "GPS_DATA layout");
static_assert(sizeof(APC_ENTRY) == 6, "APC_ENTRY layout");
static_assert(sizeof(DOOR_INTERVAL) == 18, "DOOR_INTERVAL layout");
static_assert(sizeof(TEMPERATURE_EVENT) == 13, "TEMPERATURE_EVENT layout");
