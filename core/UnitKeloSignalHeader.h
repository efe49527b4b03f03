#pragma once
// Signal headers of versions 1 to 5: how a function area's recorded signal is
// laid out (identifier, sample period, sensors, and each element's number and
// sensor). One header in memory, filled from a function area, and the raw
// ".SIG" file made of a header and its sample cycles.

#include "UnitKeloClLib.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// A function area that a header version cannot express.
class ESignalHeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int SignalHeaderBytes = 208;

// Error codes of the setters and of the construction from a function area.
constexpr int32_t SigErrNoElements = 102;

class TkeloSignalHeader : public TObject {
public:

    // Builds a header of class T from FA (or an empty one when FA is null or
    // has no cycle table): cleared table, marker, version, then the area's
    // fields until the first refused one. ErrorCode gets the header's code.
    template <class T> static std::unique_ptr<T> CreateFromFA(const TKeloFA *FA, int32_t &ErrorCode)
    {
        auto H = std::make_unique<T>();
        H->FillFromFA(FA);
        ErrorCode = H->ErrorCode;
        return H;
    }

    virtual uint8_t GetVersion() const = 0;
    // One character in versions 1 to 3; both identifier bytes in 4 and 5
    // (a second byte 0 comes back as a character 0).
    virtual std::string GetIdentifier() const = 0;
    virtual void SetIdentifier(const std::string &Text) = 0;
    virtual uint16_t GetSamplePeriod() const = 0;
    virtual void SetSamplePeriod(uint16_t Value) = 0;
    virtual uint8_t GetSensorCount() const = 0;
    virtual void SetSensorCount(uint8_t Value) = 0;
    // Index getters give 0 outside the version's range.
    virtual uint16_t GetSensorValue(uint8_t Index) const = 0;
    virtual void SetSensorValue(uint8_t Index, uint16_t Value) = 0;
    virtual uint8_t GetSensorFlags(uint8_t Index) const = 0;
    virtual void SetSensorFlags(uint8_t Index, uint8_t Flags) = 0;
    virtual uint8_t GetElemCount() const = 0;
    virtual void SetElemCount(uint8_t Value) = 0;
    virtual uint8_t GetElemNumber(uint8_t Index) const = 0;
    virtual void SetElemNumber(uint8_t Index, uint8_t Value) = 0;
    virtual uint8_t GetElemSensorOffset(uint8_t Index) const = 0;
    virtual void SetElemSensorOffset(uint8_t Index, uint8_t Value) = 0;
    // Bytes of HeaderBytes that form this version's header in a file.
    virtual int GetHeaderSize() const = 0;
    // Sets the element table area to 0xFF; other bytes keep their values.
    virtual void Clear() = 0;

    // The header itself; only the first GetHeaderSize bytes belong to it.
    uint8_t HeaderBytes[SignalHeaderBytes] = {};
    // 0, or the code of the last setter that refused its argument.
    int32_t ErrorCode = 0;

protected:
    TkeloSignalHeader() = default;
    // Header fields are stored high byte first.
    uint16_t Get16(int Offset) const;
    void Set16(int Offset, uint16_t Value);

private:
    void FillFromFA(const TKeloFA *FA);
};

// Versions 1 and 2: one-letter identifier, one byte per sensor value, two
// sensors; 18 elements (version 2: 22 within the same 47 bytes).
class TkeloSignalHeader_1 : public TkeloSignalHeader {
public:
    TkeloSignalHeader_1() = default;
    uint8_t GetVersion() const override { return 1; }
    std::string GetIdentifier() const override;
    void SetIdentifier(const std::string &Text) override;
    uint16_t GetSamplePeriod() const override;
    void SetSamplePeriod(uint16_t Value) override;
    uint8_t GetSensorCount() const override;
    void SetSensorCount(uint8_t Value) override;
    uint16_t GetSensorValue(uint8_t Index) const override;
    void SetSensorValue(uint8_t Index, uint16_t Value) override;
    uint8_t GetSensorFlags(uint8_t Index) const override;
    void SetSensorFlags(uint8_t Index, uint8_t Flags) override;
    uint8_t GetElemCount() const override;
    void SetElemCount(uint8_t Value) override;
    uint8_t GetElemNumber(uint8_t Index) const override;
    void SetElemNumber(uint8_t Index, uint8_t Value) override;
    uint8_t GetElemSensorOffset(uint8_t Index) const override;
    void SetElemSensorOffset(uint8_t Index, uint8_t Value) override;
    int GetHeaderSize() const override { return 47; }
    void Clear() override;

protected:
    // Element table of versions 1 to 3, with the version's most elements and codes.
    uint8_t TableElemNumber(int Table, int Most, uint8_t Index) const;
    void TableSetElemNumber(int Table, int Most, uint8_t Index, uint8_t Value, int32_t Code);
    uint8_t TableElemSensorOffset(int Table, int Most, uint8_t Index) const;
    void TableSetElemSensorOffset(int Table, int Most, uint8_t Index, uint8_t Value, int32_t Code);
    void TableSetElemCount(int At, int Most, uint8_t Value, int32_t Code);
};

class TkeloSignalHeader_2 : public TkeloSignalHeader_1 {
public:
    TkeloSignalHeader_2() = default;
    uint8_t GetVersion() const override { return 2; }
    void SetSensorFlags(uint8_t Index, uint8_t Flags) override;
    void SetElemCount(uint8_t Value) override;
    uint8_t GetElemNumber(uint8_t Index) const override;
    void SetElemNumber(uint8_t Index, uint8_t Value) override;
    uint8_t GetElemSensorOffset(uint8_t Index) const override;
    void SetElemSensorOffset(uint8_t Index, uint8_t Value) override;
};

// Version 3: 16-bit sensor values, 22 elements in 57 bytes.
class TkeloSignalHeader_3 : public TkeloSignalHeader_2 {
public:
    TkeloSignalHeader_3() = default;
    uint8_t GetVersion() const override { return 3; }
    uint16_t GetSensorValue(uint8_t Index) const override;
    void SetSensorValue(uint8_t Index, uint16_t Value) override;
    uint8_t GetSensorFlags(uint8_t Index) const override;
    void SetSensorFlags(uint8_t Index, uint8_t Flags) override;
    uint8_t GetElemCount() const override;
    void SetElemCount(uint8_t Value) override;
    uint8_t GetElemNumber(uint8_t Index) const override;
    void SetElemNumber(uint8_t Index, uint8_t Value) override;
    uint8_t GetElemSensorOffset(uint8_t Index) const override;
    void SetElemSensorOffset(uint8_t Index, uint8_t Value) override;
    int GetHeaderSize() const override { return 57; }
    void Clear() override;
};

// Version 4: two-character identifier, 4 sensors, 44 elements in 108 bytes.
class TkeloSignalHeader_4 : public TkeloSignalHeader_3 {
public:
    TkeloSignalHeader_4() = default;
    uint8_t GetVersion() const override { return 4; }
    std::string GetIdentifier() const override;
    void SetIdentifier(const std::string &Text) override;
    uint16_t GetSamplePeriod() const override;
    void SetSamplePeriod(uint16_t Value) override;
    uint8_t GetSensorCount() const override;
    void SetSensorCount(uint8_t Value) override;
    uint16_t GetSensorValue(uint8_t Index) const override;
    void SetSensorValue(uint8_t Index, uint16_t Value) override;
    uint8_t GetSensorFlags(uint8_t Index) const override;
    void SetSensorFlags(uint8_t Index, uint8_t Flags) override;
    uint8_t GetElemCount() const override;
    void SetElemCount(uint8_t Value) override;
    uint8_t GetElemNumber(uint8_t Index) const override;
    void SetElemNumber(uint8_t Index, uint8_t Value) override;
    uint8_t GetElemSensorOffset(uint8_t Index) const override;
    void SetElemSensorOffset(uint8_t Index, uint8_t Value) override;
    int GetHeaderSize() const override { return 108; }
    void Clear() override;
};

// Version 5: 8 sensors, 88 elements in 208 bytes; sensor offsets up to 224.
class TkeloSignalHeader_5 : public TkeloSignalHeader_4 {
public:
    TkeloSignalHeader_5() = default;
    uint8_t GetVersion() const override { return 5; }
    void SetIdentifier(const std::string &Text) override;
    uint16_t GetSamplePeriod() const override;
    void SetSamplePeriod(uint16_t Value) override;
    uint8_t GetSensorCount() const override;
    void SetSensorCount(uint8_t Value) override;
    uint16_t GetSensorValue(uint8_t Index) const override;
    void SetSensorValue(uint8_t Index, uint16_t Value) override;
    uint8_t GetSensorFlags(uint8_t Index) const override;
    void SetSensorFlags(uint8_t Index, uint8_t Flags) override;
    uint8_t GetElemCount() const override;
    void SetElemCount(uint8_t Value) override;
    uint8_t GetElemNumber(uint8_t Index) const override;
    void SetElemNumber(uint8_t Index, uint8_t Value) override;
    uint8_t GetElemSensorOffset(uint8_t Index) const override;
    void SetElemSensorOffset(uint8_t Index, uint8_t Value) override;
    int GetHeaderSize() const override { return 208; }
    void Clear() override;
};

// The header of Version (1..5) built from FA (null: an empty header of that
// version); null for any other version. With RaiseOnError a header that
// carries an error code raises ESignalHeaderError instead of being returned.
std::unique_ptr<TkeloSignalHeader> CreateSignalHeader(uint8_t Version, const TKeloFA *FA, bool RaiseOnError);
// The message of that error for Code in a header of Version, without its leading line
// break: "E41: Functionarea could not be represented by Signal-Fileheader Version 5.".
std::string SignalHeaderErrorMessage(int32_t Code, uint8_t Version);
// Empty when FA fits a header of Version; else the message above.
std::string SignalHeaderProblem(uint8_t Version, const TKeloFA *FA);

// ---- Raw signal files (".SIG") ----------------------------------------------
// A raw file is the header of its version followed by cycles of element-count
// samples: two bytes each, low byte first, or one byte in 8-bit mode (the file
// does not say which; the caller knows).

// Reads the header at the start of In (its second byte names the version).
// Null when the version is not 1..5 or the file is shorter than the header;
// In then stands after the header.
std::unique_ptr<TkeloSignalHeader> ReadSignalHeader(std::istream &In);
// Writes the GetHeaderSize bytes of Header; false when they were not all written.
bool WriteSignalHeader(std::ostream &Out, const TkeloSignalHeader &Header);
// Whole cycles in a raw file of FileSize bytes; 0 for a header without elements.
int64_t SignalFileCycleCount(int64_t FileSize, const TkeloSignalHeader &Header, bool EightBit);
// Reads one cycle of ElemCount samples; false (Values unchanged) when the file ends first.
bool ReadSignalCycle(std::istream &In, int ElemCount, bool EightBit, std::vector<uint16_t> &Values);
// Writes one cycle (in 8-bit mode the low byte of each value); false on a write error.
bool WriteSignalCycle(std::ostream &Out, const std::vector<uint16_t> &Values, bool EightBit);
