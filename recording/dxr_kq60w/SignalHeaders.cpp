// Version-4 and version-5 signal headers against RECORDING_METADATA, and the
// raw signal-file reader and writer.

#include "SignalHeaders.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the fields of one header version lie and how much it holds.
struct HeaderLayout {
    int version;
    // Also the length that headerFromMetadata clears, so the buffer it gets must hold this many
    // bytes.
    int size;
    int sensorValues; // first of the 16-bit sensor values
    int sensorFlags;
    int elementCount;
    int elements; // first {element byte, sensor offset byte} pair
    // The header's own count byte can say up to 255; both conversions cut it to this limit before
    // they index with it.
    int maxSensors;
    int maxElements;
};

// The fields lie end to end, so the offsets and limits must change together. In version 4 the
// values take 7 + 2 x 4 = 15, the flags 15 + 4 = 19, the count one byte, and the pairs 20 + 2 x 44
// = 108, the header size. In version 5 the same sums give 23, 31, 32 and 32 + 2 x 88 = 208.
constexpr HeaderLayout sig4Layout{4, SIG4_HEADER_SIZE, 7, 15, 19, 20, 4, 44};
constexpr HeaderLayout sig5Layout{5, SIG5_HEADER_SIZE, 7, 23, 31, 32, 8, 88};

// Both versions keep the identifier at 2..3, the period at 4..5 and the
// sensor count at 6.
constexpr int identifierAt = 2;
constexpr int periodAt = 4;
constexpr int sensorCountAt = 6;

// Copies one text of an optional array, cut so that the closing NUL still fits. A null array or
// entry leaves the field untouched, so the caller must have zeroed it. Reading stops at the cut,
// so a longer source is not read beyond it.
void copyText(char *field, char const *const *texts, int index)
{
    if (!texts || !texts[index])
        return;
    char const *text = texts[index];
    int n = 0;
    while (n < RECORDING_TEXT_SIZE - 1 && text[n])
        ++n;
    std::memcpy(field, text, static_cast<size_t>(n));
    field[n] = 0;
}

// Wraps the single text in an array of one, so that copyText handles a null text here as well.
void copyName(char *field, char const *text)
{
    char const *texts[1] = {text};
    copyText(field, texts, 0);
}

// Shared by both versions; L alone decides where fields lie and how many are taken. The record is
// zeroed first, and whatever the optional arrays do not supply stays zero. The arrays need entries
// only up to the cut counts, not up to what a damaged header claims.
int metadataFromHeader(HeaderLayout const &L, unsigned char const *h, RECORDING_METADATA *m,
                       char const *elementGroupName, char const *const *sensorNames,
                       char const *const *elementNames, int32_t const *elementColours, int32_t const *elementKinds,
                       unsigned char const *elementGroupValues, unsigned char elementGroupValue,
                       unsigned char doorModuleValue, char const *const *sensorProductNames,
                       char const *const *sensorTexts1, char const *const *sensorTexts2)
{
    if (!h || !m)
        return 0;
    std::memset(m, 0, sizeof(RECORDING_METADATA));

    m->identifier[0] = static_cast<char>(h[identifierAt]);
    m->identifier[1] = static_cast<char>(h[identifierAt + 1]);
    m->identifier[2] = 0;
    copyName(m->elementGroupName, elementGroupName);
    m->elementGroupValue = elementGroupValue;

    // A damaged count must not lead past the header's own sensor fields.
    int sensors = h[sensorCountAt];
    if (sensors > L.maxSensors)
        sensors = L.maxSensors;
    m->sensorCount = static_cast<unsigned char>(sensors);
    for (int i = 0; i < sensors; ++i) {
        m->sensorFlags[i] = h[L.sensorFlags + i];
        copyText(m->sensorNames[i], sensorNames, i);
        copyText(m->sensorProductNames[i], sensorProductNames, i);
        copyText(m->sensorTexts1[i], sensorTexts1, i);
        copyText(m->sensorTexts2[i], sensorTexts2, i);
        // Both fields get the sensor's 1-based position, so the first sensor has 1.
        m->sensorValues[i] = static_cast<unsigned char>(i + 1);
        m->sensorNumbers[i] = i + 1;
    }

    m->doorModuleValue = doorModuleValue;
    m->doorRangeRising = 0;
    m->doorModuleData = 0;

    int elements = h[L.elementCount];
    // A version-4 header claiming 200 elements is cut to 44, because its last pair ends at byte
    // 108, the end of the header.
    if (elements > L.maxElements)
        elements = L.maxElements;
    // High byte first: the bytes 0x00 0xE3 give 227. With 88 elements that makes 19976, which is
    // rounded to a cycle time of 19980.
    int const period = (h[periodAt] << 8) | h[periodAt + 1];
    // The cycle time rounded to a multiple of 10 microseconds, a remainder
    // of 5 upwards; at most 88 x 65535, so no overflow.
    m->cycleTime = ((elements * period + 5) / 10) * 10;

    m->elementCount = static_cast<unsigned char>(elements);
    for (int j = 0; j < elements; ++j) {
        // The number sits in the upper four bits of the first byte and the sensor index in the
        // upper three of the second: the pair 0x30 0x40 is number 3, sensor index 2.
        // headerFromMetadata multiplies by 16 and 32 to put them back, so both places must agree.
        m->elements[j].number = static_cast<unsigned char>(h[L.elements + 2 * j] >> 4);
        m->elements[j].sensorIndex = static_cast<unsigned char>(h[L.elements + 2 * j + 1] >> 5);
        copyText(m->elementNames[j], elementNames, j);
        if (elementColours)
            m->elementColours[j] = elementColours[j];
        if (elementKinds)
            m->elementKinds[j] = elementKinds[j];
        if (elementGroupValues)
            m->elementGroupValues[j] = elementGroupValues[j];
    }
    return 1;
}

// The reverse of metadataFromHeader for the fields a header can hold. The arguments are checked
// before anything is written, so on 0 the caller's header is unchanged.
int headerFromMetadata(HeaderLayout const &L, RECORDING_METADATA const *m, unsigned char *h)
{
    if (!m || !h)
        return 0;
    std::memset(h, 0, static_cast<size_t>(L.size));
    // This marker and the version byte after it are what readerOpen and writerOpen compare before
    // they accept a header.
    h[0] = 0xFF;
    h[1] = static_cast<unsigned char>(L.version);
    h[identifierAt] = static_cast<unsigned char>(m->elementGroupName[0]);
    h[identifierAt + 1] = 0;

    // A record without elements has no sample period to give.
    int period = 0;
    // The test also prevents a division by zero. The division drops the remainder: 19980 / 88
    // gives 227.
    if (m->elementCount > 0)
        period = m->cycleTime / m->elementCount;
    // Out-of-range cycle times keep the nearest period the field can hold
    // instead of wrapping around to an unrelated one.
    if (period < 0)
        period = 0;
    // One element with a cycle time of 70000 gives 65535 here; its low 16 bits alone would give
    // 4464.
    if (period > 0xFFFF)
        period = 0xFFFF;
    h[periodAt] = static_cast<unsigned char>(period >> 8);
    h[periodAt + 1] = static_cast<unsigned char>(period & 0xFF);

    int sensors = m->sensorCount;
    // Without the cut, a fifth sensor's flag in version 4 would land on byte 19, the element
    // count.
    if (sensors > L.maxSensors)
        sensors = L.maxSensors;
    h[sensorCountAt] = static_cast<unsigned char>(sensors);
    for (int i = 0; i < sensors; ++i)
        h[L.sensorFlags + i] = m->sensorFlags[i];

    int elements = m->elementCount;
    if (elements > L.maxElements)
        elements = L.maxElements;
    h[L.elementCount] = static_cast<unsigned char>(elements);
    // Unused pairs stay 0xFF up to the end of the header. This must come before the loop, which
    // overwrites the pairs in use.
    std::memset(h + L.elements, 0xFF, static_cast<size_t>(L.size - L.elements));
    for (int j = 0; j < elements; ++j) {
        h[L.elements + 2 * j] = static_cast<unsigned char>(m->elements[j].number * 16);
        h[L.elements + 2 * j + 1] = static_cast<unsigned char>(m->elements[j].sensorIndex * 32);
    }
    return 1;
}

} // namespace

// A null header is handed on as null bytes, so the shared function does the refusing and returns
// 0.
int createRecordingMetadataFromSig4Header(Sig4Header const *header, RECORDING_METADATA *metadata,
                                          char const *elementGroupName, char const *const *sensorNames,
                                          char const *const *elementNames, int32_t const *elementColours,
                                          int32_t const *elementKinds, unsigned char const *elementGroupValues,
                                          unsigned char elementGroupValue, unsigned char doorModuleValue,
                                          char const *const *sensorProductNames, char const *const *sensorTexts1,
                                          char const *const *sensorTexts2)
{
    return metadataFromHeader(sig4Layout, header ? header->bytes : nullptr, metadata, elementGroupName, sensorNames,
                              elementNames, elementColours, elementKinds, elementGroupValues, elementGroupValue,
                              doorModuleValue, sensorProductNames, sensorTexts1, sensorTexts2);
}

int createRecordingMetadataFromSig5Header(Sig5Header const *header, RECORDING_METADATA *metadata,
                                          char const *elementGroupName, char const *const *sensorNames,
                                          char const *const *elementNames, int32_t const *elementColours,
                                          int32_t const *elementKinds, unsigned char const *elementGroupValues,
                                          unsigned char elementGroupValue, unsigned char doorModuleValue,
                                          char const *const *sensorProductNames, char const *const *sensorTexts1,
                                          char const *const *sensorTexts2)
{
    return metadataFromHeader(sig5Layout, header ? header->bytes : nullptr, metadata, elementGroupName, sensorNames,
                              elementNames, elementColours, elementKinds, elementGroupValues, elementGroupValue,
                              doorModuleValue, sensorProductNames, sensorTexts1, sensorTexts2);
}

int createSig4HeaderFromRecordingMetadata(RECORDING_METADATA const *metadata, Sig4Header *header)
{
    return headerFromMetadata(sig4Layout, metadata, header ? header->bytes : nullptr);
}

int createSig5HeaderFromRecordingMetadata(RECORDING_METADATA const *metadata, Sig5Header *header)
{
    return headerFromMetadata(sig5Layout, metadata, header ? header->bytes : nullptr);
}

// ---- Raw signal files -------------------------------------------------------

RawSignalFile::RawSignalFile(int version, int headerSize) : m_version(version), m_headerSize(headerSize) {}

RawSignalFile::~RawSignalFile()
{
    close();
}

// Also resets the element count, after which the same object can open another file; both open
// methods refuse while one is open.
bool RawSignalFile::close()
{
    if (!m_file)
        return false;
    std::fclose(m_file);
    m_file = nullptr;
    m_elementCount = 0;
    return true;
}

// Returns the raw count byte, 0 to 255, without the cut that the metadata conversion applies. It
// sets the length of a cycle in the file.
int RawSignalFile::elementCountOf(unsigned char const *header) const
{
    return header[m_version == 4 ? sig4Layout.elementCount : sig5Layout.elementCount];
}

// Checks the header, measures the rest of the file and leaves the position at the first cycle. The
// caller's header and cycleCount are written only once every check has passed, so a failed open
// changes neither them nor the object.
bool RawSignalFile::readerOpen(char const *fileName, unsigned char *header, int *cycleCount)
{
    if (m_file || !fileName || !header || !cycleCount)
        return false;
    std::FILE *f = std::fopen(fileName, "rb");
    if (!f)
        return false;
    // Sized for the larger of the two headers; only m_headerSize bytes are read into it.
    unsigned char bytes[SIG5_HEADER_SIZE];
    size_t const n = std::fread(bytes, 1, static_cast<size_t>(m_headerSize), f);
    if (n != static_cast<size_t>(m_headerSize) || bytes[0] != 0xFF || bytes[1] != m_version) {
        std::fclose(f);
        return false;
    }
    // The rest of the file is cycles; its length decides their number.
    long const here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return false;
    }
    long const end = std::ftell(f);
    // Going back to the end of the header matters: readerCycle reads on from the current position.
    if (end < here || std::fseek(f, here, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    std::memcpy(header, bytes, static_cast<size_t>(m_headerSize));
    m_file = f;
    m_elementCount = elementCountOf(bytes);
    // Divisions round down, so a cut-off last cycle is not counted: 1810 bytes after the header
    // are 905 samples, which make 10 cycles of 88.
    long const samples = (end - here) / 2;
    // A header without elements has no cycles, however long the file.
    *cycleCount = m_elementCount > 0 ? static_cast<int>(samples / m_elementCount) : 0;
    return true;
}

// values needs room for the header's raw element count, up to 255, which can exceed the
// elementCount of a record made from that header. An incomplete cycle gives false and leaves
// values unchanged.
bool RawSignalFile::readerCycle(short *values)
{
    // Without elements a cycle is empty; reporting it read would let a
    // caller's read-until-false loop run forever.
    if (!m_file || !values || m_elementCount == 0)
        return false;
    // Enough for the largest count a single byte can hold.
    unsigned char bytes[2 * 255];
    size_t const want = static_cast<size_t>(2 * m_elementCount);
    if (std::fread(bytes, 1, want, m_file) != want)
        return false;
    // Joining the bytes by hand keeps the result independent of the machine's byte order: 0x34
    // 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
    for (int i = 0; i < m_elementCount; ++i)
        values[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return true;
}

// The header is checked before the file is opened, because mode "wb" empties an existing file; a
// header of the wrong version therefore leaves that file as it was.
bool RawSignalFile::writerOpen(char const *fileName, unsigned char const *header)
{
    if (m_file || !fileName || !header || header[0] != 0xFF || header[1] != m_version)
        return false;
    std::FILE *f = std::fopen(fileName, "wb");
    if (!f)
        return false;
    // The flush makes a failed write of the header show up here, while the file can still be
    // removed, and not at some later cycle.
    bool const written = std::fwrite(header, 1, static_cast<size_t>(m_headerSize), f) ==
                             static_cast<size_t>(m_headerSize) &&
                         std::fflush(f) == 0;
    if (!written) {
        // A file without its whole header is no signal file: leave none
        // (but never remove anything that is not a plain file).
        struct stat st;
        // Must be asked before fclose, which ends the descriptor.
        bool const plain = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        std::fclose(f);
        if (plain)
            ::unlink(fileName);
        return false;
    }
    m_file = f;
    m_elementCount = elementCountOf(header);
    return true;
}

// Takes as many values as the header given to writerOpen counts. With a count of 0 it writes
// nothing and returns true, unlike readerCycle, which returns false.
bool RawSignalFile::writerCycle(short const *values)
{
    if (!m_file || !values)
        return false;
    unsigned char bytes[2 * 255];
    for (int i = 0; i < m_elementCount; ++i) {
        // Unsigned first, so that the shift brings in no sign bits: -2 becomes 0xFFFE and is
        // stored as 0xFE 0xFF.
        auto const v = static_cast<uint16_t>(values[i]);
        bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    size_t const want = static_cast<size_t>(2 * m_elementCount);
    return std::fwrite(bytes, 1, want, m_file) == want;
}
