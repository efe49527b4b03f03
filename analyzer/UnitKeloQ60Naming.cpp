/*
 * Turns raw numbers, bytes and names of the Q60 analyzer into checked values and display texts,
 * and reads the -A command line option. Apart from a few constant tables it keeps no state:
 * results go back through return values or reference parameters. Two version word forms run side
 * by side: the platform checks take memory order (major in the low byte), the parse and kernel
 * functions take the major in the high byte, and SignatureVersionWord converts from the second to
 * the first. Fields of a configuration record are found by passing their flash address to
 * ConfigRecordOffsetOf. Numbers reported to callers often count from 1, with 0 for unknown, while
 * entry indexes run from 0 to 15.
 */
#include "UnitKeloQ60Naming.h"

#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const std::string ProductPrefix = "KELO-Q60";

// At most Max characters of the system's 8-bit code page.
std::string CutText(const std::string &s, size_t Max)
{
    // The limit counts characters, not UTF-8 bytes. A longer text is cut in its one-byte form and
    // converted back, so a multi-byte character is never split in the middle.
    if (TextCodec::Win1252Length(s) <= Max)
        return s;
    return TextCodec::Win1252ToUtf8(TextCodec::Utf8ToWin1252(s).substr(0, Max));
}

bool StartsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Decimal digits only (no sign, no blanks); false when empty or too long.
bool DecimalNumber(const std::string &s, int64_t &Value)
{
    // Nine digits at most keep the result at or below 999999999, so callers can cast it to int
    // without a range check of their own.
    if (s.empty() || s.size() > 9)
        return false;
    // A bad character leaves the digits read so far in Value ("12a" leaves 12), and an empty or
    // overlong text leaves it untouched. Use Value only after a true result.
    Value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        Value = Value * 10 + (c - '0');
    }
    return true;
}

struct TFlashChip {
    // Manufacturer code in bits 16..23, device code in bits 0..7; SplitFlashChipId drops the byte
    // between them.
    uint32_t Id;
    const char *Name;
    int SizeClass;
};

constexpr TFlashChip FlashChips[] = {
    {0x012257, "AM29F200BB", 0}, {0x0122AB, "AM29F400BB", 1}, {0x042257, "MBM29F200B", 0},
    {0x0422AB, "MBM29F400B", 1}, {0x2000D4, "M29F200BB", 0},  {0x2000D6, "M29F400BB", 1},
};

// The pointer refers to the constant table, so it stays valid and must not be freed; null means an
// unknown id.
const TFlashChip *FindChip(uint32_t Id)
{
    for (const auto &c : FlashChips)
        if (c.Id == Id)
            return &c;
    return nullptr;
}

// Appends one region with an inclusive end. The list counts from 1: Count is raised first, so the
// first region lands in Items[1]. A full list drops the new region without a report.
void AddRegion(TNorvMemRegionList &List, uint32_t Start, uint32_t End, uint8_t Tag)
{
    if (List.Count >= MaxMemRegions)
        return;
    ++List.Count;
    List.Items[List.Count] = TNorvMemSegment{Start, End, Tag};
}

inline uint16_t EntryWord(const uint8_t *b, int offset)
{
    return GetLE16(b + offset);
}

// Takes the smallest of Count, 16 and the bytes really present, so a Count of 20 with 12 bytes
// gives 12. A negative Count gives an empty text. Zero bytes are kept, so Text is binary data.
void PackItems(int KindNo, int Count, std::string_view Bytes, int &Kind, std::string &Text)
{
    Kind = KindNo;
    const size_t n = std::min<size_t>({size_t(std::clamp(Count, 0, 16)), Bytes.size()});
    Text.assign(Bytes.substr(0, n));
}

// Computes the inclusive flash range of entry Index (0..15). Function area entry 2 gives 0x4100 +
// 2 * 24 = 0x4130 up to 0x4147. A bad index yields a Start above End with length 0, so a loop over
// the range does nothing even if the result is ignored.
bool EntryRange(int Index, uint32_t Base, uint32_t Size, uint32_t &Start, uint32_t &End, uint32_t &Len)
{
    if (Index < 0 || Index > 15) {
        Start = 0xFFFFF;
        End = 0;
        Len = 0;
        return false;
    }
    Start = Base + Size * uint32_t(Index);
    End = Start + Size - 1;
    Len = Size;
    return true;
}

// Bit counts from 0 to 15 in the little-endian word; bits 8..15 therefore sit in the byte at
// offset + 1.
bool WordBit(const uint8_t *b, int offset, int bit)
{
    return (EntryWord(b, offset) >> bit) & 1;
}

// Reads the word, changes one bit and writes it back, because the other bits of the same word hold
// unrelated settings.
void SetWordBit(uint8_t *b, int offset, int bit, bool value)
{
    uint16_t w = EntryWord(b, offset);
    w = value ? uint16_t(w | (1u << bit)) : uint16_t(w & ~(1u << bit));
    PutLE16(b + offset, w);
}

int ClampTemperature(double t)
{
    // NaN passes through clamp unchanged and its conversion to int is undefined, so it is turned
    // into the lowest value first.
    if (std::isnan(t))
        return -128;
    // Halves round to the even neighbour.
    const double r = std::nearbyint(t);
    // The clamp has to come before the cast, since a double outside the int range must not be
    // converted.
    return int(std::clamp(r, -128.0, 127.0));
}

} // namespace

// ---------------------------------------------------------------- validity

bool IsValidStartupProtocol(int Value)
{
    return Value >= 0 && Value <= 3;
}

// Shifts the stored numbers 0..3 to 1..4 so that 0 is free to mean invalid. StartupProtocolName
// expects these shifted codes.
int StartupProtocolCode(int Number)
{
    return IsValidStartupProtocol(Number) ? Number + 1 : 0;
}

bool IsValidTwoWireFlag(int Value)
{
    return Value == 0 || Value == 1;
}

bool IsValidFunctionAreaCount(int Value)
{
    return Value >= 1 && Value <= 16;
}

bool IsValidCount16(int Value)
{
    return Value >= 1 && Value <= 16;
}

bool IsValidDeviceAddress(uint16_t Value)
{
    return Value >= 1 && Value <= 239;
}

// Needs the memory-order word: version 4.8 is 0x0804 here. A word with the major in the high byte
// would have its minor tested instead.
bool IsKnownPlatformVersion(uint16_t MemVersion)
{
    const uint8_t major = MemVersionMajor(MemVersion);
    return major >= 2 && major <= 6;
}

// ---------------------------------------------------------------- flash

bool GetFlashChipSizeClass(uint32_t Id, int &SizeClass)
{
    // SizeClass keeps its old value when the chip is unknown.
    const TFlashChip *c = FindChip(Id);
    if (!c)
        return false;
    SizeClass = c->SizeClass;
    return true;
}

// Example: 0x0422AB gives manufacturer 0x04 and device 0xAB; the middle byte 0x22 is lost, so the
// id cannot be rebuilt from the two parts.
void SplitFlashChipId(uint32_t Id, uint8_t &Manufacturer, uint8_t &Device)
{
    Manufacturer = uint8_t(Id >> 16);
    Device = uint8_t(Id);
}

std::string FlashChipName(uint32_t Id)
{
    const TFlashChip *c = FindChip(Id);
    return c ? c->Name : "";
}

// The name must match exactly, case included. 0 can stand for unknown because no table entry has
// that id.
uint32_t FlashChipIdFromName(const std::string &Name)
{
    for (const auto &c : FlashChips)
        if (Name == c.Name)
            return c.Id;
    return 0;
}

void GetFlashSectorRange(int Sector, uint32_t &Start, uint32_t &End)
{
    // Bit 7 of the sector number is ignored, so 0x83 means sector 3. For a number outside 0..10
    // Start and End stay as the caller set them, so preset them.
    const int s = Sector & ~0x80;
    if (s < 0 || s >= Q60SectorCount)
        return;
    Start = Q60Sectors[s].Start;
    End = Q60Sectors[s].End;
}

int FlashSectorKind(uint16_t PlatformVersion, int Sector)
{
    if (!IsKnownPlatformVersion(PlatformVersion))
        return SectorKindNone;
    switch (Sector) {
    case 0:
    case 3:
    case 4:
        return SectorKindPlatform;
    case 1:
        return SectorKindFirmwareParameters;
    case 2:
        return SectorKindStorage;
    case 5:
    case 6:
        return SectorKindApplication;
    default:
        return SectorKindNone;
    }
}

bool AllFlashSectorsValid(uint16_t PlatformVersion, int Count, const bool *Valid)
{
    if (!IsKnownPlatformVersion(PlatformVersion) || Count <= 0 || Valid == nullptr)
        return false;
    // Sector 6 is demanded only from platform version 4.8 on; below that the check ends at sector
    // 5.
    const int last = MemVersionAtLeast(PlatformVersion, 4, 8) ? 6 : 5;
    const int n = std::min(Count, Q60SectorCount);
    for (int s = 0; s < n; ++s) {
        // Sector 2 is the storage sector and does not count, whatever its flag says. Sectors at or
        // beyond Count are not looked at: a Count of 3 tests just sectors 0 and 1.
        if (s == 2 || s > last)
            continue;
        if (!Valid[s])
            return false;
    }
    return true;
}

// Two regions are needed because 0x0E000..0x0FFFF belongs to no sector. Together they cover
// sectors 0 to 6. Existing entries of the list stay; InitFirmwareRegions starts from an empty
// list.
void AddFirmwareRegions(TNorvMemRegionList &List)
{
    AddRegion(List, 0x00000, 0x0DFFF, SegTagFirmware);
    AddRegion(List, 0x10000, 0x3FFFF, SegTagFirmware);
}

// This region lies above the last sector, which ends at 0x7FFFF.
void AddUpdateModuleRegion(TNorvMemRegionList &List)
{
    AddRegion(List, 0x80000, 0x9FFFF, SegTagUpdateModule);
}

void InitFirmwareRegions(TNorvMemRegionList &List)
{
    List = TNorvMemRegionList{};
    AddFirmwareRegions(List);
}

void InitUpdateModuleRegions(TNorvMemRegionList &List)
{
    List = TNorvMemRegionList{};
    AddUpdateModuleRegion(List);
}

// Sums the segment lengths as if each even end address were moved up to the odd one that completes
// its 16-bit word. 0x100..0x104 counts as 0x100..0x105, which is 6 bytes. Starts are not aligned:
// 0x101..0x104 gives 5. AllSegmentsStartEven is the separate test for that.
uint32_t CountSegmentBytesWordAligned(const TNorvMemSegmentTable &Table)
{
    uint32_t sum = 0;
    // Items are numbered from 1, and the second limit keeps a Count that is too large inside the
    // array.
    for (int i = 1; i <= Table.Count && i <= MaxMemSegments; ++i) {
        const TNorvMemSegment &s = Table.Items[i];
        const uint64_t end = uint64_t(s.EndAddress) + ((s.EndAddress % 2 == 0) ? 1 : 0);
        if (end >= s.StartAddress)
            sum += uint32_t(end - s.StartAddress + 1);
    }
    return sum;
}

uint32_t CountSegmentBytesWordAligned(const TNorvMemSegmentTable &Table, TNorvMemSegmentTable &Copy)
{
    // The copy keeps the original end addresses; the alignment exists only in the sum.
    Copy = Table;
    return CountSegmentBytesWordAligned(Table);
}

// An empty table gives true, so test Count as well where at least one segment is required.
bool AllSegmentsStartEven(const TNorvMemSegmentTable &Table)
{
    for (int i = 1; i <= Table.Count && i <= MaxMemSegments; ++i)
        if (Table.Items[i].StartAddress % 2 != 0)
            return false;
    return true;
}

// ---------------------------------------------------------------- versions

bool ParseVersionWord(std::string_view Text, uint16_t &Word)
{
    // Takes the first two raw bytes, not digits: the bytes 01 07 give 0x0107. Longer text is
    // accepted and its rest ignored; shorter text leaves 0, the no-version value.
    Word = 0;
    if (Text.size() < 2)
        return false;
    Word = uint16_t(uint8_t(Text[0]) << 8 | uint8_t(Text[1]));
    return true;
}

// Word has the major in the high byte. Default is returned for an unsupported version, which lets
// the caller choose between a fallback layout and a marker such as -1.
int KernelLayoutIndex(uint16_t Word, int Default)
{
    const int layout = KernelLayoutOfBytes(uint8_t(Word >> 8), uint8_t(Word));
    return layout < 0 ? Default : layout;
}

bool IsSupportedKernelVersion(uint16_t Word)
{
    return KernelLayoutIndex(Word, -1) >= 0;
}

bool IsSupportedConfigRomVersion(std::string_view Text)
{
    uint16_t w;
    if (!ParseVersionWord(Text, w))
        return false;
    // Versions 1.3 to 1.7. The plain comparison works because the major is in the high byte; with
    // a memory-order word it would sort by the minor first.
    return w >= 0x0103 && w <= 0x0107;
}

// Swaps the bytes into memory order, the form that IsKnownPlatformVersion, FlashSectorKind and
// AllFlashSectorsValid take: 0x0408 in the signature becomes 0x0804. RawSignatureVersionWord
// returns the word without the swap.
uint16_t SignatureVersionWord(const TKeloQ60SectorSignature &Signature)
{
    return uint16_t(Signature.VersionWord >> 8 | Signature.VersionWord << 8);
}

uint16_t RawSignatureVersionWord(const TKeloQ60SectorSignature &Signature)
{
    return Signature.VersionWord;
}

void ClearKernelInfo(TKeloQ60KernelInfo &Info)
{
    Info = TKeloQ60KernelInfo{};
}

// ---------------------------------------------------------------- names

std::string AnalyzerModelName(int Code)
{
    static const char *const Base[3] = {"KELO-Q60C", "KELO-Q60CL", "KELO-Q60S"};
    static const char *const Suffix[4] = {"", "O", "G", "SW"};
    // Bit 7 is masked off. Codes 1..12 run through the three bases first and then the next suffix:
    // code 5 gives (5 - 1) % 3 = 1 and (5 - 1) / 3 = 1, so "KELO-Q60CLO". Code 0 is the unknown
    // text, and 13..127 give an empty one.
    const int c = Code & 0x7F;
    if (c < 1 || c > 12)
        return c == 0 ? UnknownText : "";
    return std::string(Base[(c - 1) % 3]) + Suffix[(c - 1) / 3];
}

// Adds the prefix only when it is missing, so normalizing twice changes nothing. The prefix test
// respects case.
std::string NormalizeProductName(const std::string &Name)
{
    return CutText(StartsWith(Name, ProductPrefix) ? Name : ProductPrefix + Name, 39);
}

std::string StripProductPrefix(const std::string &Name)
{
    // 32 characters is the size of the product name field in kernel layout 1.2; the 16-character
    // field of layout 1.0 needs a further cut.
    return CutText(StartsWith(Name, ProductPrefix) ? Name.substr(ProductPrefix.size()) : Name, 32);
}

int AnalyzerClassFromProductName(const std::string &Name)
{
    std::string rest = StartsWith(Name, ProductPrefix) ? Name.substr(ProductPrefix.size()) : Name;
    // Only the part before the next dash decides: "KELO-Q60CL-RS485" leaves "CL" and gives class
    // 2. The prefix has to go first because it contains a dash itself.
    rest = rest.substr(0, rest.find('-'));
    if (rest == "S")
        return 3;
    if (rest == "CL")
        return 2;
    if (rest == "C" || rest == "R4")
        return 1;
    return 0;
}

bool IsAnalyzerClassCOrCL(const std::string &Name)
{
    const int c = AnalyzerClassFromProductName(Name);
    return c == 1 || c == 2;
}

int ServiceBaudRateOfProduct(const std::string &Name)
{
    switch (AnalyzerClassFromProductName(Name)) {
    case 1:
    case 2:
        return 38400;
    case 3:
        return 115200;
    default:
        return 0;
    }
}

// True means only that the list was not empty. A name that is not in it is replaced by the first
// entry, so compare Product with Name where the difference matters.
bool ProductNameFromList(const std::string &Name, const std::vector<std::string> &List, std::string &Product)
{
    Product.clear();
    if (List.empty())
        return false;
    const auto it = std::find(List.begin(), List.end(), Name);
    Product = CutText(it != List.end() ? *it : List.front(), 39);
    return true;
}

std::string FormatDeviceNumber(int Year, int Serial)
{
    char buf[32];
    // Pads with zeros to two and four digits: year 5 and serial 42 give "05 0042". A serial above
    // 9999 is printed in full, so the text has no fixed length.
    std::snprintf(buf, sizeof buf, "%2.2d %4.4d", Year, Serial);
    return buf;
}

std::string FormatDeviceNumberForFileName(int Year, int Serial)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2.2d_%4.4d", Year, Serial);
    return buf;
}

std::string FormatKernelDeviceNumber(const TKeloQ60KernelInfo &Info)
{
    return FormatDeviceNumber(Info.Year, Info.SerialNumber);
}

std::string DeviceIdToHex6(uint32_t Id)
{
    return IntToHex(Id & 0xFFFFFF, 6);
}

std::string JoinWithAmpersand(const std::string &A, const std::string &B)
{
    return A + "&" + B;
}

// These are raw 0xFF bytes, what erased flash reads as, and not valid UTF-8. ShownFirmwareName
// recognizes them and also their converted form.
std::string ErasedText59()
{
    return std::string(FirmwareNameSize, char(0xFF));
}

std::string ShownFirmwareName(const std::string &Name)
{
    // 0xFF bytes, or the two bytes of U+00FF that the text of each one is.
    size_t i = 0;
    // Only a name made up entirely of fill becomes empty. The first other character returns the
    // whole name, leading fill included.
    while (i < Name.size()) {
        if (static_cast<unsigned char>(Name[i]) == 0xFF)
            ++i;
        else if (Name.compare(i, 2, "\xC3\xBF") == 0)
            i += 2;
        else
            return Name;
    }
    return std::string();
}

// Returns the text after Letter, up to the next underscore. The letter counts only at the very
// start or right after an underscore, and its case is ignored. In "S12_A34_P5" the letter A is
// found through "_A" at index 3, so the result starts at 5 and ends before index 7: "34". An
// absent component and an empty one both give "".
std::string GetFirmwareNameComponent(const std::string &Name, char Letter)
{
    const std::string upper = UpperCase(Name);
    const char L = char(std::toupper(static_cast<unsigned char>(Letter)));
    size_t start;
    if (!upper.empty() && upper[0] == L) {
        start = 1;
    } else {
        const size_t p = upper.find(std::string("_") + L);
        if (p == std::string::npos)
            return "";
        start = p + 2;
    }
    // Positions found in the upper-case copy are applied to the original to keep its case, which
    // relies on UpperCase leaving the length unchanged.
    const size_t end = Name.find('_', start);
    return Name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Each letter is searched on its own, so the order of the components does not matter. Name must
// not be one of the output strings: S is written before the others are read.
void SplitFirmwareName(const std::string &Name, std::string &S, std::string &A, std::string &P, std::string &I,
                       std::string &C)
{
    S = GetFirmwareNameComponent(Name, 'S');
    A = GetFirmwareNameComponent(Name, 'A');
    P = GetFirmwareNameComponent(Name, 'P');
    I = GetFirmwareNameComponent(Name, 'I');
    C = GetFirmwareNameComponent(Name, 'C');
}

bool IsAsc0SystemInterface(const std::string &Text)
{
    return SameText(Text, "ASC0-IBIS") || SameText(Text, "ASC0-RS485") || SameText(Text, "ASC0-RS485.2") ||
           SameText(Text, "ASC0-RS232");
}

bool IsJ1708SystemInterface(const std::string &Text)
{
    return SameText(Text, "ASC0-J1708");
}

bool IsZoraveSystemInterface(const std::string &Text)
{
    return StartsWith(UpperCase(Text), "ZORAVE");
}

bool IsZoraveModuleName(const std::string &Text)
{
    return IsZoraveSystemInterface(Text);
}

bool IsSwSystemInterface(const std::string &Text)
{
    // Case matters in this comparison, unlike in the other system interface tests.
    return Text == "HVL3" || Text == "NRD8" || Text == "ASC0-RS232 + NRD8";
}

// The interface name is the part between the second and third dash; the result is its place in the
// table counted from 1, or 0 when it is missing or unknown. "KELO-Q60CL-RS485.2" gives 3.
int SystemInterfaceCode(const std::string &ProductName)
{
    static const char *const Codes[] = {"IBIS",          "RS485",         "RS485.2",       "J1708",
                                        "RS232",         "ZORAVE.M9NN.I", "ZORAVE.M9NN.R", "ZORAVE.A9NN.R",
                                        "ZORAVE.A0NN.R", "ZORAVE.NNT4.R", "ZORAVE.NNT6.R", "HVL3"};
    // Normalizing guarantees that the first dash is the one inside the prefix, so a name given
    // without the prefix gives the same code.
    const std::string name = NormalizeProductName(ProductName);
    const size_t first = name.find('-');
    const size_t second = first == std::string::npos ? std::string::npos : name.find('-', first + 1);
    if (second == std::string::npos)
        return 0;
    const size_t next = name.find('-', second + 1);
    const std::string part =
        name.substr(second + 1, next == std::string::npos ? std::string::npos : next - second - 1);
    for (int i = 0; i < int(std::size(Codes)); ++i)
        if (part == Codes[i])
            return i + 1;
    return 0;
}

bool IsZoraveInterfaceCode(int Code)
{
    // Positions of the ZORAVE entries in the table of SystemInterfaceCode. Inserting or moving
    // entries there requires new limits here.
    return Code >= 6 && Code <= 11;
}

bool HasRtcAndNvram(const std::string &RtcType, int NvramSize)
{
    return !RtcType.empty() && NvramSize != 0;
}

std::string StartupProtocolName(int Code)
{
    static const char *const Names[4] = {"KELO Protocol", "CL Protocol", "IBIS Protocol", "J1708 Protocol"};
    return Code >= 1 && Code <= 4 ? Names[Code - 1] : "";
}

std::string SensorTypeNameOfEntry(const TKeloQ60ConfigRecord &Config, int Index)
{
    if (Index < 0 || Index >= MaxConfigEntries)
        return "";
    // The type byte of the sensor entry is a number from 1 that selects a 32-byte entry of the
    // sensor type section: type 2 is read 32 bytes after its start. Types 7..16 pass
    // IsValidSensorConfigEntry but have no name entry, so they give "".
    const int sensorBase = ConfigRecordOffsetOf(SensorEntriesAddress);
    const uint8_t type = Config.Bytes[sensorBase + SensorEntrySize * Index + SenTypeOffset];
    if (type < 1 || type > SensorTypeEntryCount)
        return "";
    const uint8_t *p =
        Config.Bytes + ConfigRecordOffsetOf(SensorTypeSectionAddress) + SensorTypeEntrySize * (type - 1);
    // A name that fills its 16 bytes has no zero byte, so the search is bounded by the field and
    // not left to a string function.
    const uint8_t *z = std::find(p, p + SensorTypeNameSize, uint8_t(0));
    return TextCodec::Win1252ToUtf8(std::string_view(reinterpret_cast<const char *>(p), size_t(z - p)));
}

bool IsSensorTurned(const TKeloQ60ConfigRecord &Config, int Index)
{
    if (Index < 0 || Index >= MaxConfigEntries)
        return false;
    const int sensorBase = ConfigRecordOffsetOf(SensorEntriesAddress);
    return Config.Bytes[sensorBase + SensorEntrySize * Index + SenEnvironmentOffset] & 1;
}

std::string SensorFirmwareBaseName(const std::string &Name)
{
    return CutText(Name.substr(0, Name.find('.')), 16);
}

bool IsRnge7FirmwareBase(const std::string &Base)
{
    return Base == "RNGE7";
}

bool IsR4FirmwareBase(const std::string &Base)
{
    return Base == "R4To" || Base == "R4Ko";
}

bool IsR5FirmwareBase(const std::string &Base)
{
    return Base == "R5To" || Base == "R5Ko";
}

// Accepts Base, a dot, an optional M or P and a number from 1 to 99: "RNGE7.M08" gives 8. Version
// is 0 after a failure.
bool ParseSensorFirmwareVersion(const std::string &Name, const std::string &Base, int &Version)
{
    Version = 0;
    if (Base.empty() || Name.size() < Base.size() + 2 || !StartsWith(Name, Base) || Name[Base.size()] != '.')
        return false;
    // Cutting to 16 characters cannot turn a bad name into a good one, because what remains of
    // such a long text still exceeds the nine digits DecimalNumber allows.
    std::string rest = Name.substr(Base.size() + 1, 16);
    if (rest.size() > 1 && (rest[0] == 'M' || rest[0] == 'P'))
        rest.erase(0, 1);
    int64_t v;
    if (!DecimalNumber(rest, v) || v < 1 || v > 99)
        return false;
    Version = int(v);
    return true;
}

bool IsR4FirmwareName(const std::string &Name)
{
    const std::string base = SensorFirmwareBaseName(Name);
    int v;
    return IsR4FirmwareBase(base) && ParseSensorFirmwareVersion(Name, base, v);
}

bool IsR5FirmwareName(const std::string &Name)
{
    const std::string base = SensorFirmwareBaseName(Name);
    int v;
    return IsR5FirmwareBase(base) && ParseSensorFirmwareVersion(Name, base, v);
}

bool IsSensorFirmwareName(const std::string &Name)
{
    const std::string base = SensorFirmwareBaseName(Name);
    int v;
    return (IsRnge7FirmwareBase(base) || IsR4FirmwareBase(base) || IsR5FirmwareBase(base)) &&
           ParseSensorFirmwareVersion(Name, base, v);
}

// Folds the To and Ko variants into one group name. IsRnge7FamilyTypeName tests for the beginnings
// of these names, so change both together.
std::string SensorTypeGroupName(const std::string &Base)
{
    if (IsRnge7FirmwareBase(Base))
        return "RNGE7.xx";
    if (IsR4FirmwareBase(Base))
        return "R4yo";
    if (IsR5FirmwareBase(Base))
        return "R5yo";
    return "";
}

bool IsRnge7TypeName(const std::string &Name)
{
    return StartsWith(Name, "RNGE7");
}

bool IsRnge7V08TypeName(const std::string &Name)
{
    return Name == "RNGE7.08";
}

// Looks at the first letter only, so the RNGE7 names pass as well.
bool IsRxTypeName(const std::string &Name)
{
    return !Name.empty() && Name[0] == 'R';
}

bool IsRnge7FamilyTypeName(const std::string &Name)
{
    return StartsWith(Name, "RNGE7") || StartsWith(Name, "R4yo") || StartsWith(Name, "R5yo");
}

// ---------------------------------------------------------------- configuration record

bool HasCanBaudButNoSensors(const TKeloQ60ConfigRecord &Config)
{
    return Config.Bytes[ConfigRecordOffsetOf(CfgSensorCount)] == 0 &&
           GetLE16(Config.Bytes + ConfigRecordOffsetOf(CfgCanBaudRate)) != 0;
}

// Not the opposite of HasCanBaudButNoSensors: both are false as soon as the sensor count is not
// zero.
bool HasNeitherSensorsNorCanBaud(const TKeloQ60ConfigRecord &Config)
{
    return Config.Bytes[ConfigRecordOffsetOf(CfgSensorCount)] == 0 &&
           GetLE16(Config.Bytes + ConfigRecordOffsetOf(CfgCanBaudRate)) == 0;
}

void GetFunctionAreaAddresses(const TKeloQ60ConfigRecord &Config, int &Count, std::array<uint8_t, 16> &Addresses)
{
    Addresses.fill(0);
    // Count is the raw byte of the record and can exceed 16, while at most 16 addresses are filled
    // in. Limit it before using it as an index bound.
    Count = Config.Bytes[ConfigRecordOffsetOf(CfgFunctionAreaCount)];
    const int base = ConfigRecordOffsetOf(FunctionAreaEntriesAddress);
    for (int i = 0; i < std::min(Count, MaxConfigEntries); ++i)
        Addresses[size_t(i)] = Config.Bytes[base + FunctionAreaEntrySize * i + FAAddressOffset];
}

// Byte 5 of a record holds its function area number. N ends up as the number of flags set; a null
// Records or a Count of 0 or less gives none.
void MarkSensorsOfFunctionArea(int Count, const uint8_t (*Records)[8], int Area, int &N, TFlags16 &Flags)
{
    Flags.fill(false);
    N = 0;
    const int n = std::clamp(Count, 0, 16);
    for (int i = 0; i < n && Records; ++i)
        if (Records[i][5] == Area) {
            Flags[size_t(i)] = true;
            ++N;
        }
}

// Slots 1..8 take the upper three bits of the address byte: slot 3 gives 64.
// AddressBitsToSensorSlot reverses this and returns 0 for a value that is no multiple of 32,
// including the 255 used here for a bad slot.
uint8_t SensorSlotToAddressBits(int Slot)
{
    return Slot >= 1 && Slot <= 8 ? uint8_t((Slot - 1) * 32) : 255;
}

int AddressBitsToSensorSlot(uint8_t Bits)
{
    return Bits % 32 == 0 ? Bits / 32 + 1 : 0;
}

void ClearFlags16(TFlags16 &Flags)
{
    Flags.fill(false);
}

// Picks the sensors of one function area by adding up their element counts. With Elements 4, 4, 8
// and a target of 8, sensors 1 and 2 are picked and Position becomes 3. Used carries over between
// calls, so the next area starts at sensor 3; clear it before the first area. Position counts from
// 1 and is 17 when the search ran past the last sensor.
void PickSensorsForFunctionArea(const TFlags16 &Present, bool PerArea, int Total, TFlags16 &Used, TFlags16 &Picked,
                                int Area, const std::array<int, 16> &Elements,
                                const std::array<int, 16> &AreaElements, int &Position, int &Sum)
{
    Picked.fill(false);
    Sum = 0;
    int i = 1;
    while (i <= 16 && (Used[size_t(i - 1)] || !Present[size_t(i - 1)]))
        ++i;
    const int target = PerArea ? (Area >= 1 && Area <= 16 ? AreaElements[size_t(Area - 1)] : 0) : Total;
    // A target of 0 stops here at once: nothing is picked and Position names the first free
    // sensor.
    while (i <= 16 && Sum != target) {
        Used[size_t(i - 1)] = true;
        Picked[size_t(i - 1)] = true;
        Sum += Elements[size_t(i - 1)];
        ++i;
    }
    Position = i;
}

void DeleteElementEntry(TElementTable &Table, int Index)
{
    if (Index < 1 || Index > int(Table.size()))
        return;
    // Index counts from 1. The entries behind it move down by one and 0xFFFF fills the freed last
    // place, so the used entries stay together at the front.
    std::move(Table.begin() + Index, Table.end(), Table.begin() + (Index - 1));
    Table.back() = 0xFFFF;
}

void RemoveSensorSlotElements(int Slot, TElementTable &Table)
{
    // Only real slots: the "no slot" bits 255 equal the second byte of the
    // 0xFFFF entries that every deletion appends.
    if (Slot < 1 || Slot > 8)
        return;
    // The high byte of an entry holds the address bits of its slot. For slot 2 the bits are 0x20,
    // so 0x2005 is dropped and 0x0005 stays. The kept entries move to the front in their old
    // order.
    const uint8_t bits = SensorSlotToAddressBits(Slot);
    TElementTable kept;
    kept.fill(0xFFFF);
    size_t n = 0;
    for (uint16_t e : Table)
        if (uint8_t(e >> 8) != bits)
            kept[n++] = e;
    Table = kept;
}

bool FunctionAreaEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size)
{
    return EntryRange(Index, FunctionAreaEntriesAddress, FunctionAreaEntrySize, Start, End, Size);
}

bool SensorConfigEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size)
{
    return EntryRange(Index, SensorEntriesAddress, SensorEntrySize, Start, End, Size);
}

bool ExtFunctionAreaEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size)
{
    return EntryRange(Index, ExtFunctionAreaEntriesAddress, ExtFunctionAreaEntrySize, Start, End, Size);
}

bool IsValidFunctionAreaEntry(const TKeloQ60FunctionAreaEntry &Entry)
{
    const uint8_t count = Entry.Bytes[FASensorCountOffset];
    return Entry.Bytes[FAAddressOffset] != 0 && EntryWord(Entry.Bytes, FACycleTimeOffset) != 0 && count >= 1 &&
           count <= 16;
}

// Of the three (function area, element) pairs only the first is checked. The others may hold
// anything.
bool IsValidSensorConfigEntry(const TKeloQ60SensorConfigEntry &Entry)
{
    const uint8_t type = Entry.Bytes[SenTypeOffset];
    const uint32_t address = GetLE32(Entry.Bytes + SenAddressOffset);
    const uint8_t area = Entry.Bytes[SenAssignmentsOffset];
    const uint8_t element = Entry.Bytes[SenAssignmentsOffset + 1];
    return type >= 1 && type <= 16 && address >= 1 && address <= 0x3FFFF && area >= 1 && area <= 16 &&
           element >= 1 && element <= 16;
}

bool GetFAFunctionBit3(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFunctionWordOffset, 3);
}

bool GetFAFunctionBit4(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFunctionWordOffset, 4);
}

bool GetFAStepsFlag(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFlagWordOffset, 0);
}

void SetFAStepsFlag(TKeloQ60FunctionAreaEntry &Entry, bool Value)
{
    SetWordBit(Entry.Bytes, FAFlagWordOffset, 0, Value);
}

bool GetFAExtPositionSignalFlag(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFlagWordOffset, 1);
}

bool GetFAExactPositionFlag(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFlagWordOffset, 2);
}

bool GetFAInfoBit3(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFlagWordOffset, 3);
}

bool FAInfoBits1To3Clear(const TKeloQ60FunctionAreaEntry &Entry)
{
    // 0x0E covers bits 1, 2 and 3, the ones that the external position, exact position and info
    // bit 3 getters read one by one.
    return (EntryWord(Entry.Bytes, FAFlagWordOffset) & 0x0E) == 0;
}

bool GetFAInfoBit4(const TKeloQ60FunctionAreaEntry &Entry)
{
    return WordBit(Entry.Bytes, FAFlagWordOffset, 4);
}

void SetFAInfoBit4(TKeloQ60FunctionAreaEntry &Entry, bool Value)
{
    SetWordBit(Entry.Bytes, FAFlagWordOffset, 4, Value);
}

bool GetFAInput1Inverted(const TKeloQ60FunctionAreaEntry &Entry)
{
    // The input is a 32-bit field, but bit 12 lies in its low half, so access to the first 16-bit
    // word is enough.
    return WordBit(Entry.Bytes, FAInput1Offset, 12);
}

void SetFAInput1Inverted(TKeloQ60FunctionAreaEntry &Entry, bool Value)
{
    SetWordBit(Entry.Bytes, FAInput1Offset, 12, Value);
}

uint8_t GetFAInput1ChatterTime10Raw(const TKeloQ60FunctionAreaEntry &Entry)
{
    // Bit 15 of the input tells whether the time applies. When it is clear, the byte may still
    // hold a value, but 0 is reported.
    return WordBit(Entry.Bytes, FAInput1Offset, 15) ? Entry.Bytes[FAChatterByteOffset] : 0;
}

int GetFAInput1ChatterTime10(const TKeloQ60FunctionAreaEntry &Entry)
{
    return GetFAInput1ChatterTime10Raw(Entry) * 100;
}

bool GetSensorEntryFlagBit1(const TKeloQ60SensorConfigEntry &Entry)
{
    return WordBit(Entry.Bytes, SenEnvironmentOffset, 1);
}

void SetSensorEntryFlagBit1(TKeloQ60SensorConfigEntry &Entry, bool Value)
{
    SetWordBit(Entry.Bytes, SenEnvironmentOffset, 1, Value);
}

uint16_t GetSensorSyncModeBits(const TKeloQ60SensorConfigEntry &Entry)
{
    // The bits stay at positions 2..4 and are not shifted down, so the result can go straight into
    // SetSensorSyncModeBits.
    return EntryWord(Entry.Bytes, SenEnvironmentOffset) & 0x1C;
}

void SetSensorSyncModeBits(TKeloQ60SensorConfigEntry &Entry, uint16_t Bits)
{
    const uint16_t w = EntryWord(Entry.Bytes, SenEnvironmentOffset);
    // Bits must already be in place: 0x04 sets bit 2, while 0x01 is masked away. Bit 0, read by
    // IsSensorTurned, and flag bit 1 share this word and are preserved.
    PutLE16(Entry.Bytes + SenEnvironmentOffset, uint16_t((w & ~0x1Cu) | (Bits & 0x1Cu)));
}

// Only the masked bits of the selected half decide whether there is a change; without one, Merged
// is Old and the result is false. With the low half, Mask 0x000000FF, Old 0x1234 and New 0x5678,
// 0x34 differs from 0x78 and Merged becomes 0x1278.
bool MergeMaskedRegisterValue(bool UseLowHalf, uint32_t Old, uint32_t New, uint32_t Mask, uint32_t &Merged)
{
    const uint32_t half = Mask & (UseLowHalf ? 0x0000FFFFu : 0xFFFF0000u);
    if ((Old & half) == (New & half)) {
        Merged = Old;
        return false;
    }
    Merged = (New & half) | (Old & ~Mask);
    return true;
}

// ---------------------------------------------------------------- temperatures

int TemperatureFromLinearRaw(uint8_t Raw)
{
    // Example: raw 47 is 47 * 0.016 = 0.752 V, less the 0.5 V offset and times 100 gives 25.2, so
    // 25. Raw 0 gives -50, and high readings end at 127.
    return ClampTemperature((Raw * 4.096 / 256 - 0.5) * 100);
}

int TemperatureFromNtcRaw(uint8_t Raw)
{
    // The NTC sits parallel to 16 kOhm and in series with 3.9 kOhm behind a
    // 5.76 kOhm pull-up to 3.3 V.
    const double U = Raw * 3.0 / 256 * 2;
    // Raw 0 would otherwise divide by zero in the next step.
    if (U <= 0)
        return -128;
    const double parallel = 5760 * (3.3 - U) / U;
    if (parallel <= 0)
        return 127; // at or above the supply: a shorted divider reads hottest
    const double conductance = 1 / parallel - 0.0000625;
    // At 16 kOhm or more the NTC branch would need an infinite or negative
    // resistance: the sensor is colder than the scale or disconnected.
    if (conductance <= 0)
        return -128;
    const double R = 1 / conductance - 3900;
    // Less than the series resistor is left for the whole branch, so the logarithm below would get
    // zero or a negative number. This is reached from raw 92 up.
    if (R <= 0)
        return 127;
    // Beta formula for an NTC of 10 kOhm at 25 degrees (298.15 K) with beta 3428. Raw 61 is about
    // 1.43 V, which leads to R near 10.3 kOhm and a result of 24.
    return ClampTemperature(1 / (std::log(R / 10000) / 3428 + 1 / 298.15) - 273.15);
}

// ---------------------------------------------------------------- event packers

void PackReplyItemsKind1(int Count, std::string_view Bytes, int &Kind, std::string &Text)
{
    PackItems(1, Count, Bytes, Kind, Text);
}

void PackReplyItemsKind2(int Count, std::string_view Bytes, int &Kind, std::string &Text)
{
    PackItems(2, Count, Bytes, Kind, Text);
}

void PackReplyRecordsKind3(int Count, const uint8_t *List, const TReplyRecordKind3 *Records, int &Kind,
                           std::string &Text)
{
    // Kind is set even when a null pointer leaves the text empty.
    Kind = 3;
    Text.clear();
    if (List == nullptr || Records == nullptr)
        return;
    const int n = std::clamp(Count, 0, 16);
    for (int i = 0; i < n; ++i) {
        const TReplyRecordKind3 &r = Records[i];
        // List and Records run in parallel: item i of one belongs to item i of the other. Each
        // item takes seven bytes, with both words low byte first, so the text is 112 bytes at
        // most.
        const char bytes[7] = {char(List[i]), char(r.B0), char(r.B1), char(r.W0 & 0xFF), char(r.W0 >> 8),
                               char(r.W1 & 0xFF), char(r.W1 >> 8)};
        // The explicit length is needed because the bytes can be zero.
        Text.append(bytes, 7);
    }
}

// ---------------------------------------------------------------- "-A" option

void TakeCommaItem(int &Position, std::string &Text, std::string &Item)
{
    // Removes the first item and its comma from Text. "COM2,5" gives Item "COM2", Position 5 (the
    // comma, counted from 1) and leaves "5". Without a comma the rest is taken and Position is 0;
    // further calls then give empty items, so callers need not count the fields.
    const size_t p = Text.find(',');
    if (p == std::string::npos) {
        Position = 0;
        Item = Text;
        Text.clear();
        return;
    }
    Position = int(p) + 1;
    Item = Text.substr(0, p);
    Text.erase(0, p + 1);
}

bool ReadAnalyzerOption(TAnalyzerOptionFields &Fields)
{
    std::string value;
    if (!GetSwitchNextParam("A", value)) {
        Fields = TAnalyzerOptionFields{};
        return false;
    }
    ReadAnalyzerOptionValue(value, Fields);
    return true;
}

void ReadAnalyzerOptionValue(const std::string &Value, TAnalyzerOptionFields &Fields)
{
    // Clears the fields before Value is read, so Value must not be a reference to Fields.Value.
    // The items come in the order port, address, baud rate, link; anything after a fourth comma is
    // ignored.
    Fields = TAnalyzerOptionFields{};
    Fields.Value = Value;
    std::string value = Value;
    int pos;
    std::string item;
    TakeCommaItem(pos, value, item);
    Fields.PortText = Trim(item);
    if (!Fields.PortText.empty()) {
        // PortText keeps what was typed, for AnalyzerOptionPortError, while Port gets the
        // normalized name.
        Fields.Port = Fields.PortText;
        NormalizeComPortName(Fields.Port);
    }
    TakeCommaItem(pos, value, item);
    Fields.AddressText = Trim(item);
    int64_t n;
    // Text that is no number from 1 to 239 leaves Address at its initial value; the typed text
    // remains in AddressText.
    if (DecimalNumber(Fields.AddressText, n) && n >= 1 && n <= 239)
        Fields.Address = int(n);
    Fields.AnyAddress = Fields.AddressText == "*";
    TakeCommaItem(pos, value, item);
    Fields.BaudText = Trim(item);
    int actual;
    // Stores the rate that NearestUartBaudRate delivers, not the typed one. DecimalNumber has
    // already limited n, so the cast to int keeps its value.
    if (DecimalNumber(Fields.BaudText, n) && n > 0 && n <= 0x7FFFFFFF && NearestUartBaudRate(int(n), actual))
        Fields.Baud = actual;
    TakeCommaItem(pos, value, item);
    Fields.LinkText = Trim(item);
    item = UpperCase(Fields.LinkText);
    if (item == "S" || item == "I")
        Fields.Protocol = 3;
    else if (item == "J")
        Fields.Protocol = 4;
    // A word such as "IBIS" or "J1708" is no link letter: taken by its first letter in one
    // program and as VKX in another, it reached different analyzers.
    Fields.LinkValid = Fields.Protocol != 0 || item.empty() || item == "-";
}

std::string AnalyzerOptionLinkError(const TAnalyzerOptionFields &Fields)
{
    // An empty string means no error, here and in AnalyzerOptionPortError.
    if (Fields.LinkValid)
        return std::string();
    return "Link " + Fields.LinkText + " (given with -A " + Fields.Value + ") is no link: give -, S, I or J.";
}

std::string AnalyzerOptionPortError(const TAnalyzerOptionFields &Fields)
{
    if (!Fields.PortText.empty())
        return std::string();
    return (Fields.Value.empty() ? std::string("-A is given without a value") : "-A " + Fields.Value + " names no port") +
           " (the field before the first comma): a run that nobody watches takes no default port.";
}

bool IsDecimalNumberText(const std::string &Text)
{
    int64_t n;
    return DecimalNumber(Text, n);
}

bool ParseSwitchNumber(const std::string &Text, int &Value, bool Signed)
{
    // A minus sign is accepted only when Signed is set and must touch the digits: "-12" works, "-
    // 12" and "+12" do not. Value stays unchanged on failure, so a caller can preset a default.
    const std::string t = Trim(Text);
    const bool negative = Signed && !t.empty() && t[0] == '-';
    int64_t n = 0;
    if (!DecimalNumber(negative ? t.substr(1) : t, n))
        return false;
    Value = static_cast<int>(negative ? -n : n);
    return true;
}

bool ParseAnalyzerOption(std::string &Port, int &Address, int &Baud, int &Protocol)
{
    TAnalyzerOptionFields f;
    // Hands on the fields without filling in defaults, so a caller can tell an empty port or a
    // zero from a real value.
    const bool given = ReadAnalyzerOption(f);
    Port = f.Port;
    Address = f.Address;
    Baud = f.Baud;
    Protocol = f.Protocol;
    return given;
}

bool GetAnalyzerOption(std::string &Port, int &Address, int &Baud, int &Protocol)
{
    const bool given = ParseAnalyzerOption(Port, Address, Baud, Protocol);
    // An empty port or a zero counts as not given and gets a default. The result still reports
    // whether ParseAnalyzerOption found the option, not whether defaults were used.
    if (Port.empty())
        Port = "COM1";
    if (Address == 0)
        Address = 1;
    if (Baud == 0)
        Baud = 38400;
    if (Protocol == 0)
        Protocol = 1;
    return given;
}

bool HasIbis8N1Switch()
{
    return SwitchOn("IBIS8N1");
}

