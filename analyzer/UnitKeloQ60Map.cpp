/*
 * Translates between raw Q60 flash bytes and the structures the rest of the program works with,
 * and holds the table that places each flash section in the configuration record. Sector trailers
 * are decoded and judged field by field, while kernel data goes both ways through one of two
 * layouts picked by its version bytes. The text helpers convert between zero-padded Windows-1252
 * fields and UTF-8 strings. The section lookups at the end work from the constant table, one from
 * section index and versions to a placement, the other from a flash address to a record offset.
 * Nothing here keeps state between calls.
 */
#include "UnitKeloQ60Map.h"

#include "SysUtils.h"
#include "TextCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Compared exactly, so "jan" or "JAN" in a date is refused.
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Field bytes without their trailing zero bytes, as raw 8-bit text.
std::string FieldBytes(const uint8_t *p, int size)
{
    // Cutting from the end keeps a zero byte that lies inside the field, so the signature checks
    // still see it; FieldText would stop there and hide it.
    int n = size;
    while (n > 0 && p[n - 1] == 0)
        --n;
    return std::string(reinterpret_cast<const char *>(p), size_t(n));
}

// A zero-padded text field: the bytes up to the first zero byte, as UTF-8.
std::string FieldText(const uint8_t *p, int size)
{
    // Without a zero byte find returns p + size, so a text that fills its field completely needs
    // no terminator.
    const uint8_t *z = std::find(p, p + size, uint8_t(0));
    return TextCodec::Win1252ToUtf8(std::string_view(reinterpret_cast<const char *>(p), size_t(z - p)));
}

// Converting first makes each character one byte, so the cut at the field size cannot split a
// character. A text of size bytes or more leaves no terminating zero, which FieldText accepts.
void PutFieldText(uint8_t *p, int size, const std::string &utf8)
{
    const std::string raw = TextCodec::Utf8ToWin1252(utf8);
    std::memset(p, 0, size_t(size));
    std::memcpy(p, raw.data(), std::min(raw.size(), size_t(size)));
}

bool PrintableSignatureText(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 21 && u <= 127;
    });
}

// Decimal digits only, value in Lo..Hi.
bool NumberIn(const std::string &s, int Lo, int Hi)
{
    // Four digits at most keep v at 9999 or below, so it cannot overflow. Leading zeros are
    // allowed: "05" gives 5.
    if (s.empty() || s.size() > 4)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return v >= Lo && v <= Hi;
}

// Splits at blanks; a run of blanks counts as one, because a day below 10 is
// padded with a blank ("Jan  5 2021", the compiler's date form).
std::vector<std::string> SplitBlanks(const std::string &s)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == ' ') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last part has no blank after it to push it in the loop.
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

} // namespace

// A leading blank has to be refused here because SplitBlanks would drop it unnoticed. The day is
// tested against 1..31 whatever the month.
bool IsValidTrailerDate(const std::string &Date)
{
    if (Date.empty() || Date.front() == ' ')
        return false;
    const auto parts = SplitBlanks(Date);
    if (parts.size() != 3)
        return false;
    const bool month = std::any_of(std::begin(MonthNames), std::end(MonthNames),
                                   [&](const char *m) { return parts[0] == m; });
    return month && NumberIn(parts[1], 1, 31) && NumberIn(parts[2], 0, 9999);
}

// Unlike SplitBlanks, the split at colons keeps empty parts. "12::30" becomes "12", "" and "30"
// and fails because NumberIn refuses the empty part; "12:30" fails on the count of parts.
bool IsValidTrailerTime(const std::string &Time)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = Time.find(':', start);
        parts.push_back(Time.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return parts.size() == 3 && NumberIn(parts[0], 0, 23) && NumberIn(parts[1], 0, 59) && NumberIn(parts[2], 0, 59);
}

// Trailer must point to a whole trailer, as no size is passed. Signature is filled even when the
// result is false, so a caller can still show what was found. The cut texts are for output only:
// validity is judged on the uncut fields, so an overlong name fails although its first 15
// characters are stored. The version does not count towards the result.
bool DecodeSectorTrailer(const uint8_t *Trailer, TKeloQ60SectorSignature &Signature)
{
    const std::string name = FieldBytes(Trailer + TrailerNameOffset, TrailerNameSize);
    const std::string date = FieldBytes(Trailer + TrailerDateOffset, TrailerDateSize);
    const std::string time = FieldBytes(Trailer + TrailerTimeOffset, TrailerTimeSize);
    const std::string text = FieldBytes(Trailer + TrailerTextOffset, TrailerTextSize);
    Signature.Name = TextCodec::Win1252ToUtf8(name.substr(0, 15));
    // The first byte goes into the high half: bytes 5 and 91 give 0x055B. This is the reverse of
    // the memory order that MemVersionAtLeast works with.
    Signature.VersionWord = uint16_t(Trailer[TrailerVersionOffset] << 8 | Trailer[TrailerVersionOffset + 1]);
    Signature.Date = TextCodec::Win1252ToUtf8(date.substr(0, 11));
    Signature.Time = TextCodec::Win1252ToUtf8(time.substr(0, 8));
    Signature.ShortText = TextCodec::Win1252ToUtf8(text.substr(0, 5));
    return name.size() <= 15 && PrintableSignatureText(name) && text.size() <= 5 && PrintableSignatureText(text) &&
           date.size() <= 11 && IsValidTrailerDate(date) && time.size() <= 8 && IsValidTrailerTime(time);
}

// Versions 1.0 and 1.1 share layout 0, and 1.2 is layout 1. With -1 for any other version, both
// kernel data functions refuse to touch the bytes.
int KernelLayoutOfBytes(uint8_t Major, uint8_t Minor)
{
    if (Major == 1 && (Minor == 0 || Minor == 1))
        return 0;
    if (Major == 1 && Minor == 2)
        return 1;
    return -1;
}

// Info is reset before any check, so after a failure it holds defaults and no values from an
// earlier call. Two bytes must be present before the version can be read, and only the version
// tells how many bytes are needed in full.
bool DecodeKernelData(const uint8_t *Bytes, size_t Size, TKeloQ60KernelInfo &Info)
{
    Info = TKeloQ60KernelInfo{};
    if (Bytes == nullptr || Size < 2)
        return false;
    const int layout = KernelLayoutOfBytes(Bytes[0], Bytes[1]);
    if (layout < 0 || Size < size_t(layout == 0 ? KernelDataSize10 : KernelDataSize12))
        return false;
    auto field = [&](int no) {
        return Bytes + (layout == 0 ? KernelFields[no].Offset10 : KernelFields[no].Offset12);
    };
    auto size = [&](int no) { return layout == 0 ? KernelFields[no].Size10 : KernelFields[no].Size12; };
    auto trimmed = [&](int no) { return Trim(FieldText(field(no), size(no))); };
    Info.ProductName = trimmed(0);
    Info.Year = *field(1);
    Info.SerialNumber = GetLE16(field(2));
    Info.CpuName = trimmed(3);
    // This field and the next keep their blanks, unlike the other texts, which are trimmed.
    Info.BusConfiguration = FieldText(field(4), size(4));
    Info.AddressSelect = FieldText(field(5), size(5));
    Info.CpuClock = GetLE32(field(6));
    Info.OscillatorClock = GetLE32(field(7));
    Info.FlashManufacturer = *field(8);
    Info.FlashDevice = *field(9);
    Info.FlashTypeName = trimmed(10);
    Info.SramSize = GetLE16(field(11));
    Info.RtcType = trimmed(12);
    Info.NvramSize = GetLE16(field(13));
    Info.SensorInterfaceType = trimmed(14);
    Info.SystemInterfaceType = trimmed(15);
    // Field 16 is read in layout 0 only; a 1.2 block reports 0.
    Info.BaudRate = layout == 0 ? GetLE32(field(16)) : 0;
    Info.Version = uint16_t(Bytes[0] << 8 | Bytes[1]);
    return true;
}

// The layout follows from Info.Version, and all checks come before the first write, so a refused
// call leaves Bytes unchanged. Decoding and encoding again need not give identical bytes: trimmed
// blanks and anything behind a text's first zero byte come back as zeros.
bool EncodeKernelData(const TKeloQ60KernelInfo &Info, uint8_t *Bytes, size_t Size)
{
    const int layout = KernelLayoutOfBytes(uint8_t(Info.Version >> 8), uint8_t(Info.Version));
    if (Bytes == nullptr || layout < 0 || Size < size_t(layout == 0 ? KernelDataSize10 : KernelDataSize12))
        return false;
    auto field = [&](int no) {
        return Bytes + (layout == 0 ? KernelFields[no].Offset10 : KernelFields[no].Offset12);
    };
    auto size = [&](int no) { return layout == 0 ? KernelFields[no].Size10 : KernelFields[no].Size12; };
    Bytes[0] = uint8_t(Info.Version >> 8);
    Bytes[1] = uint8_t(Info.Version);
    PutFieldText(field(0), size(0), Info.ProductName);
    *field(1) = Info.Year;
    PutLE16(field(2), Info.SerialNumber);
    PutFieldText(field(3), size(3), Info.CpuName);
    PutFieldText(field(4), size(4), Info.BusConfiguration);
    PutFieldText(field(5), size(5), Info.AddressSelect);
    PutLE32(field(6), Info.CpuClock);
    PutLE32(field(7), Info.OscillatorClock);
    *field(8) = Info.FlashManufacturer;
    *field(9) = Info.FlashDevice;
    PutFieldText(field(10), size(10), Info.FlashTypeName);
    PutLE16(field(11), Info.SramSize);
    PutFieldText(field(12), size(12), Info.RtcType);
    PutLE16(field(13), Info.NvramSize);
    PutFieldText(field(14), size(14), Info.SensorInterfaceType);
    PutFieldText(field(15), size(15), Info.SystemInterfaceType);
    // In layout 1 the baud rate of Info is dropped without an error.
    if (layout == 0)
        PutLE32(field(16), Info.BaudRate);
    return true;
}

// Record offsets are packed without gaps: each is the offset plus length of the entry before, as
// in 148 + 70 = 218, up to 4404 at the end. A changed length therefore moves all later offsets.
// The flash ranges do not overlap, which lets an address identify one section. The highest one
// ends at 0x30040, the value of Q60ConfigImageSize, so a section beyond it would need a larger
// image.
const TConfigSection ConfigSections[ConfigSectionCount] = {
    {0, 148, 0x3F00, "Device_Immanent_Configuration_Data 1.2", TConfigSectionCondition::Always},
    {148, 70, 0x4000, "Configuration_Data_ROM 1.7", TConfigSectionCondition::ConfigDataRom},
    {218, 10, 0x40C0, "Configuration_KELO_ROM", TConfigSectionCondition::Always},
    {228, 384, 0x4100, "Function_Area_ROM", TConfigSectionCondition::Always},
    {612, 224, 0x4300, "Sensor_Config_ROM", TConfigSectionCondition::Always},
    {836, 2048, 0x4500, "Cycle_Table_ROM", TConfigSectionCondition::Always},
    {2884, 192, 0x5000, "Sensor_Type_ROM", TConfigSectionCondition::Always},
    {3076, 4, 0x5800, "OBC_Data_ROM", TConfigSectionCondition::Always},
    {3080, 2, 0x5820, "Logger_Config_ROM", TConfigSectionCondition::Always},
    {3082, 16, 0x5F00, "Register_ROM", TConfigSectionCondition::Always},
    {3098, 50, 0x5FCE, "", TConfigSectionCondition::Always},              // configuration block trailer
    {3148, 64, 0x20000, "", TConfigSectionCondition::Always},             // adapted firmware name block
    {3212, 64, 0x30000, "", TConfigSectionCondition::Platform48},         // inherent firmware name block
    {3276, 248, 0x59FE, "ZORAVE_ROM", TConfigSectionCondition::ZoraveRom},
    {3524, 34, 0x4280, "Height_Classes_ROM", TConfigSectionCondition::ConfigRom16},
    {3558, 60, 0x4084, "Module_Name_ROM", TConfigSectionCondition::ConfigRom17},
    {3618, 64, 0x42C0, "PortPin_FA_ROM", TConfigSectionCondition::ConfigRom17},
    {3682, 256, 0x43E0, "Ext_Sen_Config_ROM", TConfigSectionCondition::ConfigRom17},
    {3938, 256, 0x4F00, "Ext_Funct_Area_ROM", TConfigSectionCondition::ConfigRom17},
    {4194, 50, 0x3FCE, "", TConfigSectionCondition::Always},              // sector 0 trailer
    {4244, 50, 0x1FFCE, "", TConfigSectionCondition::Always},             // sector 4 trailer
    {4294, 50, 0x2FFCE, "", TConfigSectionCondition::Always},             // sector 5 trailer
    {4344, 60, 0x3EC4, "", TConfigSectionCondition::Platform591},         // platform description
};

// Both versions are in memory order, major in the low byte. False means a bad index or a section
// these versions do not have; in the second case the outputs are filled all the same, so the
// result must be checked before they are used.
bool ConfigSectionPlacement(int Index, uint16_t PlatformVersion, uint16_t ConfigRomVersion, int &RecordOffset,
                            uint32_t &Address, int &Length)
{
    if (Index < 0 || Index >= ConfigSectionCount)
        return false;
    const TConfigSection &s = ConfigSections[Index];
    RecordOffset = s.RecordOffset;
    Address = s.Address;
    Length = s.Length;
    switch (s.Condition) {
    case TConfigSectionCondition::Always:
        return true;
    case TConfigSectionCondition::Platform48:
        return MemVersionAtLeast(PlatformVersion, 4, 8);
    case TConfigSectionCondition::Platform591:
        return MemVersionAtLeast(PlatformVersion, 5, 91);
    case TConfigSectionCondition::ConfigRom16:
        return MemVersionAtLeast(ConfigRomVersion, 1, 6);
    case TConfigSectionCondition::ConfigRom17:
        return MemVersionAtLeast(ConfigRomVersion, 1, 7);
    case TConfigSectionCondition::ConfigDataRom:
        // The section grew by 4 bytes at its end with 1.7, so its start stays the same.
        Length = MemVersionAtLeast(ConfigRomVersion, 1, 7) ? 70 : 66;
        return true;
    case TConfigSectionCondition::ZoraveRom:
        // Before 1.7 the section starts 2 bytes later, at 0x5A00 and record offset 3278. With 246
        // bytes, version 1.6 ends where 1.7 does (3524); older ones have 232. Address and offset
        // must move together, because ConfigRecordOffsetOf relies on their distance being the same
        // for every version.
        if (!MemVersionAtLeast(ConfigRomVersion, 1, 7)) {
            RecordOffset = s.RecordOffset + 2;
            Address = s.Address + 2;
            Length = MemVersionAtLeast(ConfigRomVersion, 1, 6) ? 246 : 232;
        }
        return true;
    }
    return false;
}

// Uses the full table ranges and ignores versions, so a hit does not prove that the analyzer has
// the section. Address 0x4102 gives 228 + 2 = 230, and 0x5A00 gives 3278 as in
// ConfigSectionPlacement. An address between sections, such as 0x4046, gives -1.
int ConfigRecordOffsetOf(uint32_t Address)
{
    for (const TConfigSection &s : ConfigSections)
        if (Address >= s.Address && Address < s.Address + uint32_t(s.Length))
            return s.RecordOffset + int(Address - s.Address);
    return -1;
}
