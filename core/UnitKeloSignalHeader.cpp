// Signal headers of versions 1 to 5 and the raw signal file.

#include "UnitKeloSignalHeader.h"

#include "SysUtils.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloLanguage.h"

#include <cmath>

namespace {

// Fixed places shared by several versions.
constexpr int IdentAt = 2;
// Versions 1 to 3 have a one-byte identifier, so the period follows at byte 3. The two-byte
// identifier of versions 4 and 5 moves period and sensor count one byte further.
constexpr int Period13At = 3;    // versions 1 to 3
constexpr int SensorCount13At = 5;
constexpr int Period45At = 4;    // versions 4 and 5
constexpr int SensorCount45At = 6;

bool IsUpperLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Changes only a to z, whatever the locale; other characters come back as they are.
char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Versions 1 and 2 accept a flag byte with bit 0 set and the named bits clear.
bool FlagsMatch(uint8_t Flags, uint8_t MustBeClear)
{
    // With mask 0x7C, 0x81 matches, while 0x21 fails because bit 5 is set and 0x80 fails because
    // bit 0 is clear.
    return (Flags & 0x01) != 0 && (Flags & MustBeClear) == 0;
}

// The sensor offsets of versions 1 to 4: sensors 0 to 3.
bool IsOffsetOf4Sensors(uint8_t Value)
{
    return Value == 0 || Value == 32 || Value == 64 || Value == 96;
}

} // namespace

// ---- TkeloSignalHeader --------------------------------------------------------

uint16_t TkeloSignalHeader::Get16(int Offset) const
{
    // Header numbers have the high byte first: 0x01 0x2C reads as 300. The offset is not checked,
    // so callers must keep Offset + 1 inside the array.
    return static_cast<uint16_t>((HeaderBytes[Offset] << 8) | HeaderBytes[Offset + 1]);
}

void TkeloSignalHeader::Set16(int Offset, uint16_t Value)
{
    HeaderBytes[Offset] = static_cast<uint8_t>(Value >> 8);
    HeaderBytes[Offset + 1] = static_cast<uint8_t>(Value & 0xFF);
}

// Builds the header through the setters, which check each value against the limits of the version.
// Every later step runs only while ErrorCode is 0, so the first refusal is the code that remains.
void TkeloSignalHeader::FillFromFA(const TKeloFA *FA)
{
    Clear();
    ErrorCode = 0;
    HeaderBytes[0] = 0xFF;
    // ReadSignalHeader relies on the version being at byte 1 to pick the matching class.
    HeaderBytes[1] = GetVersion();
    // Without a cycle table the header stays blank with ErrorCode 0, which is not a failure:
    // ReadSignalHeader asks for just such a header.
    if (!FA || !FA->CycleTab)
        return;
    const TKeloCycleTab &T = *FA->CycleTab;

    SetIdentifier(T.ShortName.str());
    if (ErrorCode == 0) {
        // Must come before the division below, which an element count of 0 would break.
        if (T.ElemCount == 0) {
            ErrorCode = SigErrNoElements;
        } else {
            // The period between two element samples; a half goes to the even
            // neighbour.
            unsigned const q = FA->CycleTime / T.ElemCount;
            // The remainder decides the rounding. With 10 elements, a cycle time of 25 gives q = 2
            // and r = 5, an exact half, and stays at the even 2; a cycle time of 35 gives q = 3
            // and goes up to 4.
            unsigned const r = FA->CycleTime % T.ElemCount;
            unsigned period = q;
            if (2 * r > T.ElemCount || (2 * r == T.ElemCount && (q & 1) != 0))
                ++period;
            SetSamplePeriod(static_cast<uint16_t>(period));
        }
    }
    if (ErrorCode == 0)
        SetSensorCount(T.SensorCount);
    for (int i = 0; i < T.SensorCount && ErrorCode == 0; ++i)
        SetSensorValue(static_cast<uint8_t>(i), 0);
    // Each sensor takes its flags from the first element whose address lies exactly 32 * s above
    // the base; with base 64, address 96 belongs to sensor 1. A sensor without such an element
    // gets no flags set here.
    for (int s = 0; s < T.SensorCount && ErrorCode == 0; ++s) {
        for (int p = 0; p < T.ElemCount; ++p) {
            const TKeloCycleTabElem *E = T.GetElem(p);
            if (E && E->GetAddress() - T.BaseAddress == 32 * s) {
                SetSensorFlags(static_cast<uint8_t>(s), E->GetFlags());
                break;
            }
        }
    }
    if (ErrorCode == 0) {
        // No version holds more than 88 elements; a count beyond a byte is
        // refused with the version's own code rather than cut to 8 bits.
        SetElemCount(T.ElemCount > 255 ? 0 : static_cast<uint8_t>(T.ElemCount));
    }
    // The offset goes first because its setter also catches missing elements; the element number
    // is only written once the offset was accepted.
    for (int p = 0; p < T.ElemCount && ErrorCode == 0; ++p) {
        const TKeloCycleTabElem *E = T.GetElem(p);
        int const r = E ? E->GetAddress() - T.BaseAddress : -1;
        // An address below the base or too far above it has no offset byte;
        // it goes to the setter as a value no version accepts.
        SetElemSensorOffset(static_cast<uint8_t>(p), (r < 0 || r > 255) ? uint8_t{1} : static_cast<uint8_t>(r));
        // E cannot be null here: a null element was passed on as offset 1, which is no multiple of
        // 32, so the setter has set ErrorCode.
        if (ErrorCode == 0)
            SetElemNumber(static_cast<uint8_t>(p), E->ElemNo);
    }
}

// ---- Version 1 (and the table helpers of versions 1 to 3) -----------------------

std::string TkeloSignalHeader_1::GetIdentifier() const
{
    return std::string(1, static_cast<char>(HeaderBytes[IdentAt]));
}

// Only the first character counts, so "abc" is stored as A. Like the other setters of this
// version, it leaves the header bytes unchanged when it refuses a value.
void TkeloSignalHeader_1::SetIdentifier(const std::string &Text)
{
    char const c = Text.empty() ? '\0' : UpperAscii(Text[0]);
    if (!IsUpperLetter(c)) {
        ErrorCode = 19;
        return;
    }
    HeaderBytes[IdentAt] = static_cast<uint8_t>(c);
}

uint16_t TkeloSignalHeader_1::GetSamplePeriod() const
{
    return Get16(Period13At);
}

void TkeloSignalHeader_1::SetSamplePeriod(uint16_t Value)
{
    if (Value == 0) {
        ErrorCode = 20;
        return;
    }
    Set16(Period13At, Value);
}

uint8_t TkeloSignalHeader_1::GetSensorCount() const
{
    return HeaderBytes[SensorCount13At];
}

// The limit follows from the layout: there is room for two value bytes at 6 and 7 and two flag
// bytes at 8 and 9.
void TkeloSignalHeader_1::SetSensorCount(uint8_t Value)
{
    if (Value < 1 || Value > 2) {
        ErrorCode = 21;
        return;
    }
    HeaderBytes[SensorCount13At] = Value;
}

uint16_t TkeloSignalHeader_1::GetSensorValue(uint8_t Index) const
{
    // An index beyond the last sensor reads as 0 and sets no error, unlike the setter.
    return Index < 2 ? HeaderBytes[6 + Index] : 0;
}

void TkeloSignalHeader_1::SetSensorValue(uint8_t Index, uint16_t Value)
{
    // One byte per value here: a larger value is refused rather than cut.
    if (Index >= 2 || Value > 255) {
        ErrorCode = 22;
        return;
    }
    HeaderBytes[6 + Index] = static_cast<uint8_t>(Value);
}

uint8_t TkeloSignalHeader_1::GetSensorFlags(uint8_t Index) const
{
    return Index < 2 ? HeaderBytes[8 + Index] : 0;
}

// Mask 0x7C covers bits 2 to 6, all of which must be clear, while bit 0 must be set.
void TkeloSignalHeader_1::SetSensorFlags(uint8_t Index, uint8_t Flags)
{
    // Bits 1 and 7 are free; bit 7 marks a sensor turned by 180 degrees.
    if (Index >= 2 || !FlagsMatch(Flags, 0x7C)) {
        ErrorCode = 23;
        return;
    }
    HeaderBytes[8 + Index] = Flags;
}

uint8_t TkeloSignalHeader_1::GetElemCount() const
{
    return HeaderBytes[10];
}

// Shared by the versions, which pass the place of the count byte, their highest count and their
// own error code. The lower limit of 1 also refuses the 0 that FillFromFA passes for a count above
// 255.
void TkeloSignalHeader_1::TableSetElemCount(int At, int Most, uint8_t Value, int32_t Code)
{
    if (Value < 1 || Value > Most) {
        ErrorCode = Code;
        return;
    }
    HeaderBytes[At] = Value;
}

void TkeloSignalHeader_1::SetElemCount(uint8_t Value)
{
    TableSetElemCount(10, 18, Value, 24);
}

// The table holds byte pairs, element number first and sensor offset second. For a table starting
// at 11, entry 3 has its number at byte 17 and its offset at byte 18.
uint8_t TkeloSignalHeader_1::TableElemNumber(int Table, int Most, uint8_t Index) const
{
    return Index < Most ? HeaderBytes[Table + 2 * Index] : 0;
}

// Only the index is checked; any number from 0 to 255 is stored.
void TkeloSignalHeader_1::TableSetElemNumber(int Table, int Most, uint8_t Index, uint8_t Value, int32_t Code)
{
    if (Index >= Most) {
        ErrorCode = Code;
        return;
    }
    HeaderBytes[Table + 2 * Index] = Value;
}

uint8_t TkeloSignalHeader_1::TableElemSensorOffset(int Table, int Most, uint8_t Index) const
{
    return Index < Most ? HeaderBytes[Table + 2 * Index + 1] : 0;
}

// Writes the second byte of the pair, and only for offsets 0, 32, 64 and 96. Version 5 needs
// higher offsets and therefore does not use this helper.
void TkeloSignalHeader_1::TableSetElemSensorOffset(int Table, int Most, uint8_t Index, uint8_t Value, int32_t Code)
{
    if (Index >= Most || !IsOffsetOf4Sensors(Value)) {
        ErrorCode = Code;
        return;
    }
    HeaderBytes[Table + 2 * Index + 1] = Value;
}

uint8_t TkeloSignalHeader_1::GetElemNumber(uint8_t Index) const
{
    return TableElemNumber(11, 18, Index);
}

void TkeloSignalHeader_1::SetElemNumber(uint8_t Index, uint8_t Value)
{
    TableSetElemNumber(11, 18, Index, Value, 25);
}

uint8_t TkeloSignalHeader_1::GetElemSensorOffset(uint8_t Index) const
{
    return TableElemSensorOffset(11, 18, Index);
}

void TkeloSignalHeader_1::SetElemSensorOffset(uint8_t Index, uint8_t Value)
{
    TableSetElemSensorOffset(11, 18, Index, Value, 26);
}

// Bytes 11 to 46 are the 18 pairs of the element table, so unused entries read 0xFF. The fields
// before the table are left to the setters.
void TkeloSignalHeader_1::Clear()
{
    for (int i = 11; i <= 46; ++i)
        HeaderBytes[i] = 0xFF;
}

// ---- Version 2 -----------------------------------------------------------------
// Up to 22 elements, but the header keeps the 47 bytes of version 1, so the
// last four table entries are not part of the stored header.

void TkeloSignalHeader_2::SetSensorFlags(uint8_t Index, uint8_t Flags)
{
    // Mask 0x1C leaves bits 5 and 6 free, which version 1 refuses: 0x61 passes here but not there.
    if (Index >= 2 || !FlagsMatch(Flags, 0x1C)) {
        ErrorCode = 39;
        return;
    }
    HeaderBytes[8 + Index] = Flags;
}

// Entry 18 starts at byte 47, just past the stored header, and entry 21 ends at byte 54, so
// HeaderBytes must reach further than the header size.
void TkeloSignalHeader_2::SetElemCount(uint8_t Value)
{
    TableSetElemCount(10, 22, Value, 40);
}

uint8_t TkeloSignalHeader_2::GetElemNumber(uint8_t Index) const
{
    return TableElemNumber(11, 22, Index);
}

void TkeloSignalHeader_2::SetElemNumber(uint8_t Index, uint8_t Value)
{
    TableSetElemNumber(11, 22, Index, Value, 41);
}

uint8_t TkeloSignalHeader_2::GetElemSensorOffset(uint8_t Index) const
{
    return TableElemSensorOffset(11, 22, Index);
}

void TkeloSignalHeader_2::SetElemSensorOffset(uint8_t Index, uint8_t Value)
{
    TableSetElemSensorOffset(11, 22, Index, Value, 42);
}

// ---- Version 3 -----------------------------------------------------------------

uint16_t TkeloSignalHeader_3::GetSensorValue(uint8_t Index) const
{
    // Values take two bytes from this version on: sensor 0 at bytes 6 and 7, sensor 1 at 8 and 9.
    // That moves flags, element count and table two bytes on.
    return Index < 2 ? Get16(6 + 2 * Index) : 0;
}

void TkeloSignalHeader_3::SetSensorValue(uint8_t Index, uint16_t Value)
{
    // Every 16-bit value fits, so only the index can be refused, unlike in version 1.
    if (Index >= 2) {
        ErrorCode = 54;
        return;
    }
    Set16(6 + 2 * Index, Value);
}

uint8_t TkeloSignalHeader_3::GetSensorFlags(uint8_t Index) const
{
    return Index < 2 ? HeaderBytes[10 + Index] : 0;
}

void TkeloSignalHeader_3::SetSensorFlags(uint8_t Index, uint8_t Flags)
{
    // One of bits 0 and 1 is enough and the higher bits do not matter: 0x02 passes, 0x04 is
    // refused.
    if (Index >= 2 || (Flags & 0x03) == 0) {
        ErrorCode = 55;
        return;
    }
    HeaderBytes[10 + Index] = Flags;
}

uint8_t TkeloSignalHeader_3::GetElemCount() const
{
    return HeaderBytes[12];
}

void TkeloSignalHeader_3::SetElemCount(uint8_t Value)
{
    TableSetElemCount(12, 22, Value, 56);
}

uint8_t TkeloSignalHeader_3::GetElemNumber(uint8_t Index) const
{
    return TableElemNumber(13, 22, Index);
}

void TkeloSignalHeader_3::SetElemNumber(uint8_t Index, uint8_t Value)
{
    TableSetElemNumber(13, 22, Index, Value, 57);
}

uint8_t TkeloSignalHeader_3::GetElemSensorOffset(uint8_t Index) const
{
    return TableElemSensorOffset(13, 22, Index);
}

void TkeloSignalHeader_3::SetElemSensorOffset(uint8_t Index, uint8_t Value)
{
    TableSetElemSensorOffset(13, 22, Index, Value, 58);
}

// Covers the 22 pairs of this version's table, 44 bytes from 13 to 56.
void TkeloSignalHeader_3::Clear()
{
    for (int i = 13; i <= 56; ++i)
        HeaderBytes[i] = 0xFF;
}

// ---- Version 4 -----------------------------------------------------------------

std::string TkeloSignalHeader_4::GetIdentifier() const
{
    // The result has two characters in every case; after a one-character name the second is a zero
    // character, so compare with care.
    return std::string{static_cast<char>(HeaderBytes[IdentAt]), static_cast<char>(HeaderBytes[IdentAt + 1])};
}

void TkeloSignalHeader_4::SetIdentifier(const std::string &Text)
{
    if (Text.empty()) {
        ErrorCode = 65;
        return;
    }
    char const c = UpperAscii(Text[0]);
    if (!IsUpperLetter(c) && !IsDigit(c))
        return;
    HeaderBytes[IdentAt] = static_cast<uint8_t>(c);
    // Zeroed first so that a one-character name does not keep the second character of an earlier
    // one.
    HeaderBytes[IdentAt + 1] = 0;
    if (Text.size() >= 2) {
        char const d = Text[1];
        if (!IsUpperLetter(d) && !IsDigit(d)) {
            ErrorCode = 67;
            return;
        }
        HeaderBytes[IdentAt + 1] = static_cast<uint8_t>(d);
    }
}

uint16_t TkeloSignalHeader_4::GetSamplePeriod() const
{
    return Get16(Period45At);
}

void TkeloSignalHeader_4::SetSamplePeriod(uint16_t Value)
{
    if (Value == 0) {
        ErrorCode = 68;
        return;
    }
    Set16(Period45At, Value);
}

uint8_t TkeloSignalHeader_4::GetSensorCount() const
{
    return HeaderBytes[SensorCount45At];
}

// Up to four sensors, matching the four places for values at bytes 7 to 14 and for flags at 15 to
// 18.
void TkeloSignalHeader_4::SetSensorCount(uint8_t Value)
{
    if (Value < 1 || Value > 4) {
        ErrorCode = 69;
        return;
    }
    HeaderBytes[SensorCount45At] = Value;
}

uint16_t TkeloSignalHeader_4::GetSensorValue(uint8_t Index) const
{
    return Index < 4 ? Get16(7 + 2 * Index) : 0;
}

void TkeloSignalHeader_4::SetSensorValue(uint8_t Index, uint16_t Value)
{
    if (Index >= 4) {
        ErrorCode = 70;
        return;
    }
    Set16(7 + 2 * Index, Value);
}

uint8_t TkeloSignalHeader_4::GetSensorFlags(uint8_t Index) const
{
    return Index < 4 ? HeaderBytes[15 + Index] : 0;
}

void TkeloSignalHeader_4::SetSensorFlags(uint8_t Index, uint8_t Flags)
{
    // This version puts no condition on the flag bits; only a sensor index of 4 or more is
    // refused.
    if (Index >= 4) {
        ErrorCode = 71;
        return;
    }
    HeaderBytes[15 + Index] = Flags;
}

uint8_t TkeloSignalHeader_4::GetElemCount() const
{
    return HeaderBytes[19];
}

// 44 pairs starting at byte 20 fill the table up to byte 107, the same range that Clear sets to
// 0xFF.
void TkeloSignalHeader_4::SetElemCount(uint8_t Value)
{
    TableSetElemCount(19, 44, Value, 72);
}

uint8_t TkeloSignalHeader_4::GetElemNumber(uint8_t Index) const
{
    return TableElemNumber(20, 44, Index);
}

void TkeloSignalHeader_4::SetElemNumber(uint8_t Index, uint8_t Value)
{
    TableSetElemNumber(20, 44, Index, Value, 73);
}

uint8_t TkeloSignalHeader_4::GetElemSensorOffset(uint8_t Index) const
{
    return TableElemSensorOffset(20, 44, Index);
}

void TkeloSignalHeader_4::SetElemSensorOffset(uint8_t Index, uint8_t Value)
{
    TableSetElemSensorOffset(20, 44, Index, Value, 74);
}

void TkeloSignalHeader_4::Clear()
{
    for (int i = 20; i <= 107; ++i)
        HeaderBytes[i] = 0xFF;
}

// ---- Version 5 -----------------------------------------------------------------

void TkeloSignalHeader_5::SetIdentifier(const std::string &Text)
{
    TkeloSignalHeader_4::SetIdentifier(Text);
}

uint16_t TkeloSignalHeader_5::GetSamplePeriod() const
{
    return Get16(Period45At);
}

void TkeloSignalHeader_5::SetSamplePeriod(uint16_t Value)
{
    TkeloSignalHeader_4::SetSamplePeriod(Value);
}

uint8_t TkeloSignalHeader_5::GetSensorCount() const
{
    return HeaderBytes[SensorCount45At];
}

// Differs from version 4 only in the limit of eight sensors; the error code is the same, so only
// the version number in the message tells them apart.
void TkeloSignalHeader_5::SetSensorCount(uint8_t Value)
{
    if (Value < 1 || Value > 8) {
        ErrorCode = 69;
        return;
    }
    HeaderBytes[SensorCount45At] = Value;
}

uint16_t TkeloSignalHeader_5::GetSensorValue(uint8_t Index) const
{
    // Eight values fill bytes 7 to 22. This pushes the flags to 23 to 30, the element count to 31
    // and the table to 32, so these places cannot be shared with version 4.
    return Index < 8 ? Get16(7 + 2 * Index) : 0;
}

void TkeloSignalHeader_5::SetSensorValue(uint8_t Index, uint16_t Value)
{
    if (Index >= 8) {
        ErrorCode = 70;
        return;
    }
    Set16(7 + 2 * Index, Value);
}

uint8_t TkeloSignalHeader_5::GetSensorFlags(uint8_t Index) const
{
    return Index < 8 ? HeaderBytes[23 + Index] : 0;
}

void TkeloSignalHeader_5::SetSensorFlags(uint8_t Index, uint8_t Flags)
{
    if (Index >= 8) {
        ErrorCode = 71;
        return;
    }
    HeaderBytes[23 + Index] = Flags;
}

uint8_t TkeloSignalHeader_5::GetElemCount() const
{
    return HeaderBytes[31];
}

// 88 is the highest element count of all versions; the pairs take 176 bytes, from 32 to 207.
void TkeloSignalHeader_5::SetElemCount(uint8_t Value)
{
    TableSetElemCount(31, 88, Value, 72);
}

uint8_t TkeloSignalHeader_5::GetElemNumber(uint8_t Index) const
{
    return TableElemNumber(32, 88, Index);
}

void TkeloSignalHeader_5::SetElemNumber(uint8_t Index, uint8_t Value)
{
    TableSetElemNumber(32, 88, Index, Value, 73);
}

uint8_t TkeloSignalHeader_5::GetElemSensorOffset(uint8_t Index) const
{
    return TableElemSensorOffset(32, 88, Index);
}

// Does its own check because the shared helper stops at 96. Sensor 7 has offset 7 * 32 = 224, the
// largest multiple of 32 that fits in a byte.
void TkeloSignalHeader_5::SetElemSensorOffset(uint8_t Index, uint8_t Value)
{
    // Eight sensors: any multiple of 32.
    if (Index >= 88 || (Value % 32) != 0) {
        ErrorCode = 74;
        return;
    }
    HeaderBytes[32 + 2 * Index + 1] = Value;
}

void TkeloSignalHeader_5::Clear()
{
    for (int i = 32; i <= 207; ++i)
        HeaderBytes[i] = 0xFF;
}

// ---- Creation ------------------------------------------------------------------

std::unique_ptr<TkeloSignalHeader> CreateSignalHeader(uint8_t Version, const TKeloFA *FA, bool RaiseOnError)
{
    int32_t Code = 0;
    std::unique_ptr<TkeloSignalHeader> H;
    switch (Version) {
    case 1: H = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_1>(FA, Code); break;
    case 2: H = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_2>(FA, Code); break;
    case 3: H = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_3>(FA, Code); break;
    case 4: H = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_4>(FA, Code); break;
    case 5: H = TkeloSignalHeader::CreateFromFA<TkeloSignalHeader_5>(FA, Code); break;
    // An unknown version gives nullptr even when RaiseOnError is set, so callers must test the
    // result in both modes.
    default: return nullptr;
    }
    // Without RaiseOnError a header with a problem is still returned, and the caller has to look
    // at its ErrorCode. When the exception is thrown, the unique_ptr frees the header.
    if (Code != 0 && RaiseOnError)
        throw ESignalHeaderError("\r\n" + SignalHeaderErrorMessage(Code, Version));
    return H;
}

// The code is written in hexadecimal with at least two digits, so code 24 appears as "E18".
std::string SignalHeaderErrorMessage(int32_t Code, uint8_t Version)
{
    return "E" + IntToHex(static_cast<uint32_t>(Code), 2) + ": " + GetMsg(KeloCycleTabListMsgs, 9) + IntToStr(Version) +
           ".";
}

// Builds a complete header only to see whether the version can hold this cycle table, then drops
// it. An empty result means no problem; an unknown version is reported with code 0, as "E00".
std::string SignalHeaderProblem(uint8_t Version, const TKeloFA *FA)
{
    const std::unique_ptr<TkeloSignalHeader> h = CreateSignalHeader(Version, FA, false);
    if (!h)
        return SignalHeaderErrorMessage(0, Version);
    return h->ErrorCode != 0 ? SignalHeaderErrorMessage(h->ErrorCode, Version) : std::string();
}

// ---- Raw signal files ----------------------------------------------------------

std::unique_ptr<TkeloSignalHeader> ReadSignalHeader(std::istream &In)
{
    char Start[2];
    std::streampos const Begin = In.tellg();
    if (!In.read(Start, 2))
        return nullptr;
    auto H = CreateSignalHeader(static_cast<uint8_t>(Start[1]), nullptr, false);
    if (!H)
        return nullptr;
    In.seekg(Begin);
    // Catches a stream that cannot go back, including one whose start position could not be found
    // out.
    if (!In)
        return nullptr;
    uint8_t Bytes[SignalHeaderBytes];
    int const Size = H->GetHeaderSize();
    // The header size of every version must not exceed SignalHeaderBytes, the length of this
    // buffer. A file that ends within the header gives nullptr.
    if (!In.read(reinterpret_cast<char *>(Bytes), Size))
        return nullptr;
    // The stored bytes replace the blank ones without passing through the setters, so ErrorCode
    // says nothing about them.
    std::copy(Bytes, Bytes + Size, H->HeaderBytes);
    return H;
}

// Writes only as many bytes as the version's header has, not the whole array; in version 2 this
// leaves out the table entries from 18 on.
bool WriteSignalHeader(std::ostream &Out, const TkeloSignalHeader &Header)
{
    Out.write(reinterpret_cast<const char *>(Header.HeaderBytes), Header.GetHeaderSize());
    return static_cast<bool>(Out);
}

// Counts complete cycles only. A file of 1047 bytes with a 47-byte header and 18 elements of 16
// bits has 1000 / 36 = 27 cycles; the 28 bytes left over are ignored.
int64_t SignalFileCycleCount(int64_t FileSize, const TkeloSignalHeader &Header, bool EightBit)
{
    int64_t const CycleSize = int64_t{Header.GetElemCount()} * (EightBit ? 1 : 2);
    int64_t const Rest = FileSize - Header.GetHeaderSize();
    // Avoids a division by zero for an element count of 0, and a negative count for a file shorter
    // than its header.
    if (CycleSize == 0 || Rest <= 0)
        return 0;
    return Rest / CycleSize;
}

// Reads one cycle from the current position, so the header must have been read or skipped before.
// Values is changed only after a complete read; a partial cycle at the end of the file gives false
// and leaves it alone.
bool ReadSignalCycle(std::istream &In, int ElemCount, bool EightBit, std::vector<uint16_t> &Values)
{
    if (ElemCount <= 0)
        return false;
    int const Width = EightBit ? 1 : 2;
    std::vector<uint8_t> Bytes(static_cast<size_t>(ElemCount * Width));
    if (!In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size())))
        return false;
    Values.resize(static_cast<size_t>(ElemCount));
    // Samples have the low byte first, the reverse of the numbers in the header: bytes 0x34 0x12
    // give 0x1234.
    for (int i = 0; i < ElemCount; ++i)
        Values[i] = EightBit ? Bytes[i] : static_cast<uint16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
    return true;
}

// The counterpart of ReadSignalCycle, with the same byte order. With EightBit only the low byte is
// kept, so 0x1234 is stored as 0x34 and values above 255 do not survive.
bool WriteSignalCycle(std::ostream &Out, const std::vector<uint16_t> &Values, bool EightBit)
{
    std::vector<uint8_t> Bytes;
    Bytes.reserve(Values.size() * 2);
    for (uint16_t V : Values) {
        Bytes.push_back(static_cast<uint8_t>(V & 0xFF));
        if (!EightBit)
            Bytes.push_back(static_cast<uint8_t>(V >> 8));
    }
    Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return static_cast<bool>(Out);
}
