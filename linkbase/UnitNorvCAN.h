#pragma once
// The 29-bit CAN identifier of the sensor family (function code, class, node),
// the frame object the CAN layers pass around, the two text forms of a sensor
// device number, node-id texts, the bit-rate check and small CAN data helpers.

#include <array>
#include <cstdint>
#include <string>

// Identifier layout: function code in bits 22..28, class in 19..21, node in 0..18.
constexpr uint32_t CanIdMask = 0x1FFFFFFF;
constexpr uint32_t CanFunctionMask = 0x1FC00000;
constexpr uint32_t CanClassMask = 0x00380000;
constexpr uint32_t CanNodeMask = 0x0007FFFF;
constexpr int CanFunctionShift = 22;
constexpr int CanClassShift = 19;

// Receiver kinds in the class field.
constexpr uint8_t CanClassPC = 0;
constexpr uint8_t CanClassSensor = 1;
constexpr uint8_t CanClassAnalyzer = 2;
constexpr uint8_t CanClassAllSensors = 5;
constexpr uint8_t CanClassAllAnalyzers = 6;
constexpr uint8_t CanClassAllDevices = 7;

// Node values: 1..31 a CAN address, 32..0x3FFFF a device number.
constexpr uint32_t CanMaxAddress = 31;
constexpr uint32_t CanMaxDevNo = 0x3FFFF;

using TCanDataBytes = std::array<uint8_t, 8>;

// The identifier of a frame built from its three fields (each cut to its width).
uint32_t MakeCanId(uint8_t FunctionCode, uint8_t MessageClass, uint32_t Node);

// A plain copyable value: the CAN layers copy its fields whole to and from
// their frame buffers.
class TCanKeloFrame {
public:
    uint32_t Id = 0;
    uint8_t Length = 0;
    TCanDataBytes Data{};
    // Filled by the CAN access layer: a field the receive path leaves unset and the
    // kind of a received frame as the adapter library reports it.
    uint32_t Reserved = 0;
    int32_t EventCode = 0;

    uint8_t FunctionCode() const;
    void SetFunctionCode(uint8_t Code);
    uint8_t MessageClass() const;
    void SetMessageClass(uint8_t Class);
    uint32_t NodeId() const;
    void SetNodeId(uint32_t Node);
    // Len above 8: nothing changes and the result is false.
    bool SetData(int Len, const uint8_t *Data);
    // "04800000:01[01]"
    std::string ToText() const;
    bool HasCanAddress() const;
    bool HasCanDevNo() const;
    bool HasValidNode() const;
};
// The CAN buffers copy these fields as one 24-byte entry.
static_assert(sizeof(TCanKeloFrame) == 24);

// CAN adapter library the CAN access layers load; "CANUSB.DLL" until the settings say otherwise.
extern std::string CanDllName;

bool IsCanAddress(uint32_t Value);
bool IsCanDevNo(uint32_t Value);
// "GG_NNNNN" (bit 18 clear) or "YY NNNN" with YY = group + 16 (bit 18 set).
std::string CanDevNoToText(uint32_t Value);
// Accepts only "GG_NNNNN" with GG 0..15 and NNNNN 0..16383 giving 32..0x3FFFF; Value 0 when rejected.
bool TextToCanDevNo(const std::string &Text, uint32_t &Value);
bool IsCanDevNoText(const std::string &Text);
// "GG HH LL" of bits 16..18, 8..15 and 0..7.
std::string CanNodeIdToText(uint32_t Node);
std::string CanIdToHex(uint32_t Node);
std::string CanNodeIdToHexText(uint32_t Node);
// Optional "$" or "0x", then 1..5 hex digits below 0x80000; Value 0 when rejected.
bool HexTextToCanNodeId(const std::string &Text, uint32_t &Value);
int CanFramesForBytes(int N);
bool IsValidCanBitRate(int Rate);

void ClearCanData(uint8_t &Len, TCanDataBytes &Data);
void ClearCanDataBytes(TCanDataBytes &Data);
void CanDataWithFlagByte(bool Flag, uint8_t &Len, TCanDataBytes &Data);
// Count is cut to 0..8.
void FillCanDataSequence(uint8_t Start, int Count, TCanDataBytes &Data);
void FillCanDataSequence8(uint8_t Start, TCanDataBytes &Data);
