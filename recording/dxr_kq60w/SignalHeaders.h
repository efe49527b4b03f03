#pragma once
// The raw version-4 and version-5 signal headers of the older ".SIG" files,
// their conversion to and from RECORDING_METADATA, and small reader and
// writer classes for raw files of those two versions.
//
// A header is kept as its bytes exactly as they lie in a file: 16-bit header
// fields are high byte first there, so they are read and written byte by byte
// rather than through a struct of integers.

#include "RecordingMetadata.h"

#include <cstdint>
#include <cstdio>

constexpr int SIG4_HEADER_SIZE = 108;
constexpr int SIG5_HEADER_SIZE = 208;

#pragma pack(push, 1)
struct Sig4Header {
    unsigned char bytes[SIG4_HEADER_SIZE];
};
struct Sig5Header {
    unsigned char bytes[SIG5_HEADER_SIZE];
};
#pragma pack(pop)

static_assert(sizeof(Sig4Header) == 108 && sizeof(Sig5Header) == 208, "signal header sizes");

#pragma GCC visibility push(default)
extern "C" {

// Fill `metadata` from a header plus the texts and values a header cannot
// hold. Every array may be null (its fields stay empty); arrays are indexed by
// sensor or element as the header counts them. Texts are NUL-terminated
// Windows-1252, as the record holds them, and are cut to 99 characters.
// A header that counts more sensors or elements than it has room for is read
// only as far as its room goes. Returns 0 (nothing done) when header or
// metadata is null, else 1.
int createRecordingMetadataFromSig4Header(Sig4Header const *header, RECORDING_METADATA *metadata,
                                          char const *elementGroupName, char const *const *sensorNames,
                                          char const *const *elementNames, int32_t const *elementColours,
                                          int32_t const *elementKinds, unsigned char const *elementGroupValues,
                                          unsigned char elementGroupValue, unsigned char doorModuleValue,
                                          char const *const *sensorProductNames, char const *const *sensorTexts1,
                                          char const *const *sensorTexts2);
int createRecordingMetadataFromSig5Header(Sig5Header const *header, RECORDING_METADATA *metadata,
                                          char const *elementGroupName, char const *const *sensorNames,
                                          char const *const *elementNames, int32_t const *elementColours,
                                          int32_t const *elementKinds, unsigned char const *elementGroupValues,
                                          unsigned char elementGroupValue, unsigned char doorModuleValue,
                                          char const *const *sensorProductNames, char const *const *sensorTexts1,
                                          char const *const *sensorTexts2);

// Build a header from a record. Only as many sensors and elements as the
// header holds (4 and 44, or 8 and 88) are taken; a record without elements
// gives the sample period 0. Returns 0 (nothing done) when a pointer is null.
int createSig4HeaderFromRecordingMetadata(RECORDING_METADATA const *metadata, Sig4Header *header);
int createSig5HeaderFromRecordingMetadata(RECORDING_METADATA const *metadata, Sig5Header *header);

} // extern "C"

// Raw signal file of one header version: the header, then cycles of
// element-count 16-bit samples, low byte first. Every method reports failure
// by false and never throws; the destructor closes an open file.
class RawSignalFile {
public:
    RawSignalFile(const RawSignalFile &) = delete;
    RawSignalFile &operator=(const RawSignalFile &) = delete;
    virtual ~RawSignalFile();
    // Closes the open file: false when none was open.
    bool close();
    bool isOpen() const { return m_file != nullptr; }

protected:
    RawSignalFile(int version, int headerSize);
    bool readerOpen(char const *fileName, unsigned char *header, int *cycleCount);
    bool readerCycle(short *values);
    bool writerOpen(char const *fileName, unsigned char const *header);
    bool writerCycle(short const *values);

private:
    int elementCountOf(unsigned char const *header) const;

    int const m_version;
    int const m_headerSize;
    std::FILE *m_file = nullptr;
    int m_elementCount = 0;
};

class Sig4FileReader : public RawSignalFile {
public:
    Sig4FileReader() : RawSignalFile(4, SIG4_HEADER_SIZE) {}
    bool open(char const *fileName, Sig4Header *header, int *cycleCount)
    {
        return readerOpen(fileName, header ? header->bytes : nullptr, cycleCount);
    }
    bool readCycle(short *values) { return readerCycle(values); }
};

class Sig4FileWriter : public RawSignalFile {
public:
    Sig4FileWriter() : RawSignalFile(4, SIG4_HEADER_SIZE) {}
    bool open(char const *fileName, Sig4Header const *header)
    {
        return writerOpen(fileName, header ? header->bytes : nullptr);
    }
    bool writeCycle(short const *values) { return writerCycle(values); }
};

class Sig5FileReader : public RawSignalFile {
public:
    Sig5FileReader() : RawSignalFile(5, SIG5_HEADER_SIZE) {}
    bool open(char const *fileName, Sig5Header *header, int *cycleCount)
    {
        return readerOpen(fileName, header ? header->bytes : nullptr, cycleCount);
    }
    bool readCycle(short *values) { return readerCycle(values); }
};

class Sig5FileWriter : public RawSignalFile {
public:
    Sig5FileWriter() : RawSignalFile(5, SIG5_HEADER_SIZE) {}
    bool open(char const *fileName, Sig5Header const *header)
    {
        return writerOpen(fileName, header ? header->bytes : nullptr);
    }
    bool writeCycle(short const *values) { return writerCycle(values); }
};
#pragma GCC visibility pop
