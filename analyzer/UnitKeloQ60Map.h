#pragma once
// The Q60 analyzer's flash memory as the suite sees it: sectors, the 50-byte
// trailer at the end of every sector, the kernel data of sector 0, the fields of
// the configuration block, the firmware name blocks and the 4404-byte
// configuration record that holds a copy of every configuration section.

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Version words ----------------------------------------------------------
// In flash a version is two bytes, major first. Read as a little-endian u16
// ("memory order") the major is the low byte; ParseVersionWord (naming unit)
// gives the other form, major in the high byte (1.2 = 0x0102).
constexpr uint16_t MemVersionWord(uint8_t Major, uint8_t Minor) { return uint16_t(Minor << 8 | Major); }
constexpr uint8_t MemVersionMajor(uint16_t W) { return uint8_t(W); }
constexpr uint8_t MemVersionMinor(uint16_t W) { return uint8_t(W >> 8); }
// Major first, then minor. The no-version value 0.0 is below every version.
constexpr bool MemVersionAtLeast(uint16_t W, uint8_t Major, uint8_t Minor)
{
    return MemVersionMajor(W) != Major ? MemVersionMajor(W) > Major : MemVersionMinor(W) >= Minor;
}

// ---- Sectors ----------------------------------------------------------------
constexpr int Q60SectorCount = 11;   // 0..10
struct TQ60SectorRange {
    uint32_t Start;
    uint32_t End;  // inclusive
};
// 0x0E000-0x0FFFF belongs to no sector.
constexpr TQ60SectorRange Q60Sectors[Q60SectorCount] = {
    {0x00000, 0x03FFF}, {0x04000, 0x05FFF}, {0x06000, 0x07FFF}, {0x08000, 0x0DFFF},
    {0x10000, 0x1FFFF}, {0x20000, 0x2FFFF}, {0x30000, 0x3FFFF}, {0x40000, 0x4FFFF},
    {0x50000, 0x5FFFF}, {0x60000, 0x6FFFF}, {0x70000, 0x7FFFF},
};

// Kinds of sectors for a platform major of 2..6 (FlashSectorKind of the naming unit).
constexpr int SectorKindNone = 0;
constexpr int SectorKindPlatform = 1;
constexpr int SectorKindFirmwareParameters = 2;
constexpr int SectorKindStorage = 3;
constexpr int SectorKindApplication = 4;

// ---- Sector trailer: the last 50 bytes of a sector ----------------------------
constexpr int SectorTrailerSize = 50;
constexpr int TrailerNameOffset = 0;       // 16 bytes, at most 15 characters
constexpr int TrailerNameSize = 16;
constexpr int TrailerVersionOffset = 16;   // major, minor
constexpr int TrailerDateOffset = 18;      // "Mmm d yyyy", 12 bytes
constexpr int TrailerDateSize = 12;
constexpr int TrailerTimeOffset = 30;      // "hh:nn:ss", 10 bytes
constexpr int TrailerTimeSize = 10;
constexpr int TrailerTextOffset = 40;      // at most 5 characters, 6 bytes
constexpr int TrailerTextSize = 6;
constexpr int TrailerCrcOffset = 46;       // CRC-32 of sector start..end-4, LSB first

constexpr uint32_t SectorTrailerStart(int Sector) { return Q60Sectors[Sector].End - (SectorTrailerSize - 1); }
constexpr uint32_t SectorCrcAddress(int Sector) { return Q60Sectors[Sector].End - 3; }

struct TKeloQ60SectorSignature {
    std::string Name;         // at most 15 characters
    uint16_t VersionWord = 0; // major in the high byte, as ParseVersionWord gives it
    std::string Date;         // at most 11
    std::string Time;         // at most 8
    std::string ShortText;    // at most 5
};

// Decodes a 50-byte trailer; true when it is a valid signature: the name (at
// most 15 characters) and the short text (at most 5) are not empty and hold only
// characters 21..127, the date is "Mmm d yyyy" (English month, day 1..31, year
// 0..9999) and the time "h:n:s" (0..23, 0..59, 0..59). Trailing zero bytes of
// each text are removed first. The fields are filled either way.
bool DecodeSectorTrailer(const uint8_t *Trailer, TKeloQ60SectorSignature &Signature);
bool IsValidTrailerDate(const std::string &Date);
bool IsValidTrailerTime(const std::string &Time);

// ---- Kernel data (sector 0, from 0x3F00) ----------------------------------------
constexpr uint32_t KernelDataAddress = 0x3F00;
constexpr int KernelDataSize10 = 136;
constexpr int KernelDataSize12 = 148;
constexpr uint32_t PlatformDescriptionAddress = 0x3EC4;   // 60 characters, platform 5.91 on
constexpr int PlatformDescriptionSize = 60;

enum class TKernelFieldKind { Text, TrimmedText, Byte, Word, DWord };

struct TKernelFieldLayout {
    int Offset10;   // offset from 0x3F00 in layout 1.0
    int Offset12;   // offset in layout 1.2; -1 = absent
    int Size10;
    int Size12;
    TKernelFieldKind Kind;
};

// The seventeen fields in their numbered order (0 product name .. 16 baud rate).
// Multi-byte numbers are stored least significant byte first.
constexpr int KernelFieldCount = 17;
constexpr TKernelFieldLayout KernelFields[KernelFieldCount] = {
    {2, 2, 16, 32, TKernelFieldKind::TrimmedText},     // 0 product name
    {18, 34, 1, 1, TKernelFieldKind::Byte},            // 1 year (two digits)
    {20, 36, 2, 2, TKernelFieldKind::Word},            // 2 serial number
    {22, 38, 16, 16, TKernelFieldKind::TrimmedText},   // 3 CPU name
    {38, 54, 10, 10, TKernelFieldKind::Text},          // 4 bus configuration
    {48, 64, 8, 8, TKernelFieldKind::Text},            // 5 address-select configuration
    {56, 72, 4, 4, TKernelFieldKind::DWord},           // 6 CPU clock (Hz)
    {60, 76, 4, 4, TKernelFieldKind::DWord},           // 7 oscillator clock (Hz)
    {64, 80, 1, 1, TKernelFieldKind::Byte},            // 8 flash manufacturer code
    {65, 81, 1, 1, TKernelFieldKind::Byte},            // 9 flash device code
    {66, 82, 14, 14, TKernelFieldKind::TrimmedText},   // 10 flash type name
    {80, 96, 2, 2, TKernelFieldKind::Word},            // 11 SRAM size (KB)
    {82, 98, 16, 16, TKernelFieldKind::TrimmedText},   // 12 RTC type
    {98, 114, 2, 2, TKernelFieldKind::Word},           // 13 NVRAM size (KB)
    {100, 116, 16, 16, TKernelFieldKind::TrimmedText}, // 14 sensor interface type
    {116, 132, 16, 16, TKernelFieldKind::TrimmedText}, // 15 system interface type
    {132, -1, 4, 0, TKernelFieldKind::DWord},          // 16 baud rate (layout 1.0 only)
};

struct TKeloQ60KernelInfo {
    std::string ProductName;          // up to 32 characters
    uint8_t Year = 0;
    uint16_t SerialNumber = 0;
    std::string CpuName;              // 16
    std::string BusConfiguration;     // 10
    std::string AddressSelect;        // 8
    uint32_t CpuClock = 0;
    uint32_t OscillatorClock = 0;
    uint8_t FlashManufacturer = 0;
    uint8_t FlashDevice = 0;
    std::string FlashTypeName;        // 14
    uint16_t SramSize = 0;
    std::string RtcType;              // 16
    uint16_t NvramSize = 0;
    std::string SensorInterfaceType;  // 16
    std::string SystemInterfaceType;  // 16
    uint16_t Version = 0;             // major in the high byte; 0 = nothing read
    uint32_t BaudRate = 0;
};

// Layout of kernel data of the given version bytes: 0 for 1.0 (1.1 counts as
// 1.0), 1 for 1.2, -1 for any other version (not supported).
int KernelLayoutOfBytes(uint8_t Major, uint8_t Minor);
// Decodes kernel data (Bytes starts with the version at 0x3F00 and holds at
// least the layout's size). False, with Info cleared, for an unsupported version
// or too few bytes. Texts are Windows-1252 in flash and stop at a zero byte.
bool DecodeKernelData(const uint8_t *Bytes, size_t Size, TKeloQ60KernelInfo &Info);
// The other way: writes Info in the layout its Version selects (texts cut to the
// field and padded with zero bytes); false for an unsupported version or a
// buffer shorter than the layout.
bool EncodeKernelData(const TKeloQ60KernelInfo &Info, uint8_t *Bytes, size_t Size);

// ---- Configuration block (sector 1) ------------------------------------------------
constexpr uint32_t ConfigBlockStart = 0x4000;
constexpr uint32_t ConfigBlockEnd = 0x5FFF;
constexpr uint32_t ConfigBlockCrcEnd = 0x5FFB;      // CRC-32 of 0x4000..0x5FFB
constexpr uint32_t ConfigBlockCrcAddress = 0x5FFC;  // stored LSB first
constexpr uint32_t ConfigTrailerStart = 0x5FCE;
constexpr uint32_t ConfigDateAddress = 0x5FE0;
constexpr uint32_t ConfigTimeAddress = 0x5FEC;

constexpr uint32_t CfgConfigRomVersion = 0x4000;    // version word
constexpr uint32_t CfgParameterSignature = 0x4002;  // 16 characters, version 1.7 on
constexpr int CfgParameterSignatureSize = 16;
constexpr uint32_t CfgAsc0BaudRate = 0x4012;        // u32
constexpr uint32_t CfgAsc0DataBits = 0x4016;
constexpr uint32_t CfgAsc0Parity = 0x4017;
constexpr uint32_t CfgAsc0StopBits = 0x4018;
constexpr uint32_t CfgAsc0StartupProtocol = 0x401A; // 0..3: KELO, CL, IBIS, J1708
constexpr uint32_t CfgAsc0TwoWire = 0x401C;
constexpr uint32_t CfgAsc0SendDelay = 0x401E;       // u16
constexpr uint32_t CfgFunctionAreaCount = 0x403C;
constexpr uint32_t CfgSensorCount = 0x403D;
constexpr uint32_t CfgTotalElementCount = 0x403E;   // u16
constexpr uint32_t CfgCanBaudRate = 0x4042;         // u16
constexpr uint32_t CfgModuleName = 0x4084;          // 60 characters, version 1.7 on
constexpr int CfgModuleNameSize = 60;
constexpr uint32_t CfgDeviceAddress = 0x40C0;       // u16

constexpr uint32_t FunctionAreaEntriesAddress = 0x4100;
constexpr int FunctionAreaEntrySize = 24;
constexpr uint32_t SensorEntriesAddress = 0x4300;
constexpr int SensorEntrySize = 14;
constexpr uint32_t CycleTableAddress = 0x4500;
constexpr int CycleTableEntrySize = 8;
constexpr int CycleTableEntryCount = 256;
constexpr uint32_t ExtFunctionAreaEntriesAddress = 0x4F00;
constexpr int ExtFunctionAreaEntrySize = 16;
constexpr uint32_t SensorTypeSectionAddress = 0x5000;
constexpr int SensorTypeEntrySize = 32;
constexpr int SensorTypeEntryCount = 6;
constexpr int SensorTypeNameSize = 16;
constexpr int MaxConfigEntries = 16;

// Offsets inside a function-area entry.
constexpr int FAAddressOffset = 0;
constexpr int FAExtraByteOffset = 2;
constexpr int FAFlagWordOffset = 4;
constexpr int FAInput1Offset = 6;      // u32
constexpr int FAChatterByteOffset = 9; // bits 24..31 of the first door input
constexpr int FACycleTimeOffset = 18;  // u16
constexpr int FASensorCountOffset = 20;
constexpr int FAFunctionWordOffset = 22;

// Offsets inside a sensor entry.
constexpr int SenTypeOffset = 0;
constexpr int SenAddressOffset = 2;     // u32
constexpr int SenEnvironmentOffset = 6;
constexpr int SenAssignmentsOffset = 8; // three (function area, element) pairs

struct TKeloQ60FunctionAreaEntry {
    uint8_t Bytes[FunctionAreaEntrySize] = {};
};
struct TKeloQ60SensorConfigEntry {
    uint8_t Bytes[SensorEntrySize] = {};
};
struct TKeloQ60ExtFunctionAreaEntry {
    uint8_t Bytes[ExtFunctionAreaEntrySize] = {};
};

// ---- Firmware name blocks ---------------------------------------------------------------
constexpr uint32_t AdaptedNameAddress = 0x20000;
constexpr uint32_t InherentNameAddress = 0x30000;
constexpr int FirmwareNameSize = 59;          // characters
constexpr int FirmwareNameFieldSize = 60;     // padded with zero bytes
constexpr int FirmwareNameBlockSize = 64;     // name field + CRC-32 of its 60 bytes
constexpr int FirmwareNameCrcOffset = 0x3C;

// ---- Configuration record ------------------------------------------------------------
constexpr int Q60ConfigRecordSize = 4404;

struct TKeloQ60ConfigRecord {
    uint8_t Bytes[Q60ConfigRecordSize] = {};
};

// When a section is copied from an image into an analyzer.
enum class TConfigSectionCondition {
    Always,
    Platform48,         // platform version 4.8 on
    Platform591,        // platform version 5.91 on
    ConfigRom16,        // configuration-ROM version 1.6 on
    ConfigRom17,        // configuration-ROM version 1.7 on
    ConfigDataRom,      // always: 70 bytes from 1.7 on, else 66
    ZoraveRom,          // 248 bytes from 0x59FE (1.7 on); else 246 (1.6 on) or 232 bytes from 0x5A00 into offset 3278
};

struct TConfigSection {
    int RecordOffset;
    int Length;
    uint32_t Address;
    const char *Name;   // '' for the trailers, name blocks and platform description
    TConfigSectionCondition Condition;
};

constexpr int ConfigSectionCount = 23;
extern const TConfigSection ConfigSections[ConfigSectionCount];

// Where section Index (table order) is copied for the given versions (memory-order
// words): its record offset, flash address and length. False when the section is
// not copied at these versions.
bool ConfigSectionPlacement(int Index, uint16_t PlatformVersion, uint16_t ConfigRomVersion, int &RecordOffset,
                            uint32_t &Address, int &Length);

// Record offset of a flash address inside the full extent of a section; -1 when
// the address belongs to no section.
int ConfigRecordOffsetOf(uint32_t Address);

// Little-endian field access on raw bytes (flash and records alike).
inline uint16_t GetLE16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLE16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
