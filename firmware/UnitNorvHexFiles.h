#pragma once
// Intel HEX records: the line reader every firmware and image tool reads HEX
// files through, a reader that collects a small file's data into one byte
// string, the record-line builder and the writer of built lines to the log window.
// No state of its own; every routine reports a code (0 = no error).

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

// Error codes. The unit has no texts for them: callers show them in hex.
constexpr int HexErrLineLength = 5512;      // even, <= 10 or >= 522 characters
constexpr int HexErrNoColon = 5513;
constexpr int HexErrRecordType = 5514;      // type not in the accepted set
constexpr int HexErrCountField = 5515;      // byte count is not a hex byte
constexpr int HexErrCountMismatch = 5516;   // count does not fit the line
constexpr int HexErrByteField = 5517;       // a later pair is not a hex byte
constexpr int HexErrChecksum = 5518;
constexpr int HexErrFile = 5520;            // open, read, end test or close failed
constexpr int HexErrEndRecordData = 5530;
constexpr int HexErrNoData = 5531;
constexpr int HexErrBeyondImage = 5532;
constexpr int HexErrOutsideRegions = 5533;
constexpr int HexErrNoEndRecord = 5534;
constexpr int HexErrAddressRecord = 5535;

constexpr uint8_t HexRecData = 0;
constexpr uint8_t HexRecEnd = 1;
constexpr uint8_t HexRecSegment = 2;   // extended segment address
constexpr uint8_t HexRecLinear = 4;    // extended linear address

// Longest record the reader takes: 122 data bytes, a line of 255 characters.
constexpr int MaxHexRecordData = 122;

// A counted byte buffer: [0] = count, [1..count] = the bytes.
using THexRecordBuffer = std::array<uint8_t, 256>;
using THexRecordTypes = std::bitset<256>;

// The set every caller passes: data, end, segment and linear address records.
THexRecordTypes StandardHexRecordTypes();

// A text file opened for reading line by line. Lines end at LF, CR LF or a lone
// CR. Of a line longer than any record only the first MaxKeptLine characters
// are kept (enough to refuse it), so a damaged file cannot exhaust memory.
// IoResult values are the system's error numbers (0 = done).
class THexTextFile {
public:
    THexTextFile() = default;
    ~THexTextFile();
    THexTextFile(const THexTextFile &) = delete;
    THexTextFile &operator=(const THexTextFile &) = delete;

    bool Open(const std::string &FileName, int &IoResult);
    bool IsOpen() const { return Fd >= 0; }
    // False with IoResult set when reading fails; at the end of the file the line is empty.
    bool ReadLine(std::string &Line, int &IoResult);
    // True at the end of the file; IoResult is set when the test itself fails.
    bool Eof(int &IoResult);
    bool Close(int &IoResult);

    static constexpr size_t MaxKeptLine = 522;

private:
    bool Fill(int &IoResult);
    int Fd = -1;
    std::array<char, 65536> Buf{};
    size_t Pos = 0;
    size_t Len = 0;
    bool AtEnd = false;
};

// Byte Index (from 0, after the ":") of a record line: the two characters at
// 1-based positions 2*Index+2 and 2*Index+3. False when they are missing or not
// two hex digits (either case).
bool GetHexRecordByte(const std::string &Text, int Index, uint8_t &Value);

// Checks and decodes one record line. On success Offset, Type and Data (counted)
// hold the record; on failure Code holds 5512..5518 and the outputs are cleared.
// A checksum error is reported before a refused type.
bool ParseHexRecord(const std::string &Text, const THexRecordTypes &AcceptedTypes, uint8_t &Type, int &Code,
                    THexRecordBuffer &Data, uint16_t &Offset);

// Reads the next line of File and parses it with the standard set of types. A
// read error gives false, Code 5520 and the system's error in IoResult.
bool ReadHexRecordLine(THexTextFile &File, std::string &Line, uint8_t &Type, int &IoResult, int &Code,
                       THexRecordBuffer &Data, uint16_t &Offset);

// Collects the data bytes of every data record of a file into Data, in file
// order and regardless of their offsets. True only when the end record was
// reached without error; after a failure Data holds what was read before.
bool ReadHexFileData(const std::string &FileName, uint16_t &LineCount, std::string &Data, int &IoResult,
                     int &Code);

// ":" + count + offset (high byte first) + type + data + check byte, upper-case hex.
std::string FormatHexRecord(uint16_t Address, uint8_t RecordType, const uint8_t *Data, uint8_t Count);
std::string FormatHexRecord(uint16_t Address, uint8_t RecordType, const THexRecordBuffer &Data);
void BuildHexRecordText(uint16_t Offset, uint8_t RecordType, const THexRecordBuffer &Data, std::string &Text);

// Adds the built line to the log window (dropped when the program has none).
void LogHexRecord(uint16_t Address, uint8_t RecordType, const uint8_t *Data, uint8_t Count);
void LogHexRecord(uint16_t Address, uint8_t RecordType, const THexRecordBuffer &Data);
