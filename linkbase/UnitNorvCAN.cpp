/*
 * Packs and unpacks the three fields of a 29-bit CAN identifier, converts node values to and from
 * text, and prepares small data payloads. The field setters each replace one field of Id and keep
 * the other two, so MakeCanId can apply them one after another to an empty frame. Node checks and
 * the device number parser share the same range tests, which keeps addresses and device numbers
 * apart. Parsers write zero to their result first and the real value only after the last check.
 */
#include "UnitNorvCAN.h"

#include "SysUtils.h"

#include <algorithm>
#include <cstdio>

std::string CanDllName = "CANUSB.DLL";

uint32_t MakeCanId(uint8_t FunctionCode, uint8_t MessageClass, uint32_t Node)
{
    // Id starts at 0, so no stray bits remain: function code 0x12 with class 0 and node 0 gives
    // 0x04800000.
    TCanKeloFrame f;
    f.SetFunctionCode(FunctionCode);
    f.SetMessageClass(MessageClass);
    f.SetNodeId(Node);
    return f.Id;
}

uint8_t TCanKeloFrame::FunctionCode() const
{
    return static_cast<uint8_t>((Id >> CanFunctionShift) & 0x7F);
}

void TCanKeloFrame::SetFunctionCode(uint8_t Code)
{
    // CanIdMask cuts bit 7 of Code, which the shift would move to bit 29, outside the identifier.
    Id = ((static_cast<uint32_t>(Code) << CanFunctionShift) & CanIdMask) | (Id & 0x3FFFFF);
}

uint8_t TCanKeloFrame::MessageClass() const
{
    return static_cast<uint8_t>((Id >> CanClassShift) & 7);
}

void TCanKeloFrame::SetMessageClass(uint8_t Class)
{
    Id = (static_cast<uint32_t>(Class & 7) << CanClassShift) | (Id & 0x1FC7FFFF);
}

uint32_t TCanKeloFrame::NodeId() const
{
    return Id & CanNodeMask;
}

void TCanKeloFrame::SetNodeId(uint32_t Node)
{
    Id = (Node & CanNodeMask) | (Id & 0x1FF80000);
}

bool TCanKeloFrame::SetData(int Len, const uint8_t *Bytes)
{
    // Checked before anything is written, so a rejected call keeps the old frame. A null pointer
    // is accepted only with length 0.
    if (Len < 0 || Len > 8 || (Len > 0 && !Bytes))
        return false;
    // Bytes past Len keep their earlier values; Length alone tells how many count.
    std::copy_n(Bytes, Len, Data.begin());
    Length = static_cast<uint8_t>(Len);
    return true;
}

std::string TCanKeloFrame::ToText() const
{
    std::string s = IntToHex(Id, 8) + ":" + IntToHex(Length, 2) + "[";
    // Length is a public field and may exceed 8, so the loop is bounded by the array while the
    // text still shows the raw length.
    int n = std::min<int>(Length, 8);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            s += ",";
        s += IntToHex(Data[i], 2);
    }
    return s + "]";
}

bool TCanKeloFrame::HasCanAddress() const
{
    return IsCanAddress(NodeId());
}

bool TCanKeloFrame::HasCanDevNo() const
{
    return IsCanDevNo(NodeId());
}

bool TCanKeloFrame::HasValidNode() const
{
    return HasCanAddress() || HasCanDevNo();
}

bool IsCanAddress(uint32_t Value)
{
    return Value >= 1 && Value <= CanMaxAddress;
}

bool IsCanDevNo(uint32_t Value)
{
    return Value > CanMaxAddress && Value <= CanMaxDevNo;
}

std::string CanDevNoToText(uint32_t Value)
{
    // Bits 14..17 are the group and bits 0..13 the running number: 32775 gives "02_00007", while
    // 0x48005 has bit 18 set and gives "18 0005".
    unsigned group = (Value >> 14) & 0xF;
    unsigned running = Value & 0x3FFF;
    char buf[32];
    if (Value & 0x40000)
        std::snprintf(buf, sizeof buf, "%2.2u %4.4u", group + 16, running);
    else
        std::snprintf(buf, sizeof buf, "%2.2u_%5.5u", group, running);
    return buf;
}

namespace {

// The caller must ensure that From + Count lies within Text. On failure Value may hold the digits
// read so far.
bool DecimalDigits(const std::string &Text, size_t From, size_t Count, uint32_t &Value)
{
    Value = 0;
    for (size_t i = From; i < From + Count; ++i) {
        char c = Text[i];
        if (c < '0' || c > '9')
            return false;
        Value = Value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

} // namespace

bool TextToCanDevNo(const std::string &Text, uint32_t &Value)
{
    Value = 0;
    // The length test comes first because the separator and digit reads index Text directly.
    if (Text.size() != 8 || Text[2] != '_')
        return false;
    uint32_t group = 0, running = 0;
    if (!DecimalDigits(Text, 0, 2, group) || !DecimalDigits(Text, 3, 5, running))
        return false;
    if (group > 15 || running > 16383)
        return false;
    uint32_t v = group * 16384 + running;
    // "00_00031" passes the digit and range checks but yields 31, a CAN address, so it is rejected
    // here; "00_00032" is the lowest accepted text.
    if (!IsCanDevNo(v))
        return false;
    Value = v;
    return true;
}

bool IsCanDevNoText(const std::string &Text)
{
    uint32_t v = 0;
    return TextToCanDevNo(Text, v);
}

std::string CanNodeIdToText(uint32_t Node)
{
    return IntToHex((Node >> 16) & 0x07, 2) + " " + IntToHex((Node >> 8) & 0xFF, 2) + " " + IntToHex(Node & 0xFF, 2);
}

std::string CanIdToHex(uint32_t Node)
{
    // Addresses get two digits and larger values five, enough for all 19 node bits: 31 gives "1F",
    // 32 gives "00020".
    return IntToHex(Node, Node >= 32 ? 5 : 2);
}

std::string CanNodeIdToHexText(uint32_t Node)
{
    return "0x" + CanIdToHex(Node);
}

bool HexTextToCanNodeId(const std::string &Text, uint32_t &Value)
{
    Value = 0;
    std::string digits = Text;
    if (!digits.empty() && digits[0] == '$')
        digits.erase(0, 1);
    else if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    // A bare prefix ends up empty and fails here. The five-digit limit also keeps the sum below
    // from overflowing.
    if (digits.empty() || digits.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    // Five hex digits hold 20 bits but a node has 19, so "80000" is refused and "7FFFF" accepted.
    if (v >= 0x80000)
        return false;
    Value = v;
    return true;
}

int CanFramesForBytes(int N)
{
    if (N <= 0)
        return 0;
    // Rounds up at seven bytes per frame: 14 bytes need 2 frames, 15 need 3.
    return N / 7 + (N % 7 != 0 ? 1 : 0);
}

bool IsValidCanBitRate(int Rate)
{
    return Rate == 125 || Rate == 250 || Rate == 500 || Rate == 1000;
}

void ClearCanData(uint8_t &Len, TCanDataBytes &Data)
{
    Len = 0;
    ClearCanDataBytes(Data);
}

void ClearCanDataBytes(TCanDataBytes &Data)
{
    Data.fill(0);
}

void CanDataWithFlagByte(bool Flag, uint8_t &Len, TCanDataBytes &Data)
{
    ClearCanData(Len, Data);
    Len = 1;
    Data[0] = Flag ? 1 : 0;
}

void FillCanDataSequence(uint8_t Start, int Count, TCanDataBytes &Data)
{
    ClearCanDataBytes(Data);
    int n = std::clamp(Count, 0, 8);
    // The cast wraps past 255: Start 254 with Count 4 gives 254, 255, 0, 1, and the remaining
    // bytes stay zero.
    for (int i = 0; i < n; ++i)
        Data[i] = static_cast<uint8_t>(Start + i);
}

void FillCanDataSequence8(uint8_t Start, TCanDataBytes &Data)
{
    FillCanDataSequence(Start, 8, Data);
}
