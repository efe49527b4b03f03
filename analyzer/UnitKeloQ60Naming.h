#pragma once
// Small stateless helpers around the Q60 analyzer: validity tests of
// configuration values, flash chips, sectors and the windows a firmware file
// may fill, version words, model classes and interface names, sensor firmware
// names, single bits of configuration entries, sensor temperatures, packers of
// installation-mode events and the "-A" command-line option.

#include "UnitKeloQ60Map.h"
#include "UnitNorvMem.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Validity tests --------------------------------------------------------------
bool IsValidStartupProtocol(int Value);       // 0..3
int StartupProtocolCode(int Number);          // 0..3 -> 1..4, else 0
bool IsValidTwoWireFlag(int Value);           // 0 or 1
bool IsValidFunctionAreaCount(int Value);     // 1..16
bool IsValidCount16(int Value);               // 1..16
bool IsValidDeviceAddress(uint16_t Value);    // 1..239
bool IsKnownPlatformVersion(uint16_t MemVersion); // major (low byte) 2..6

// ---- Flash chips and regions -------------------------------------------------------
bool GetFlashChipSizeClass(uint32_t Id, int &SizeClass);   // 0 = 2 Mbit, 1 = 4 Mbit
void SplitFlashChipId(uint32_t Id, uint8_t &Manufacturer, uint8_t &Device);
std::string FlashChipName(uint32_t Id);                    // '' when unknown
uint32_t FlashChipIdFromName(const std::string &Name);     // 0 when unknown
// Bit 7 of Sector is ignored; other numbers than 0..10 leave the outputs unchanged.
void GetFlashSectorRange(int Sector, uint32_t &Start, uint32_t &End);
// Platform versions here are memory-order words (major in the low byte).
int FlashSectorKind(uint16_t PlatformVersion, int Sector);
// Every flag of sectors 0, 1 and 3..5 (3..6 from platform 4.8) below Count must
// be set; sector 2 is never checked. False for an unknown platform or Count 0.
bool AllFlashSectorsValid(uint16_t PlatformVersion, int Count, const bool *Valid);
void AddFirmwareRegions(TNorvMemRegionList &List);
void AddUpdateModuleRegion(TNorvMemRegionList &List);
void InitFirmwareRegions(TNorvMemRegionList &List);
void InitUpdateModuleRegions(TNorvMemRegionList &List);
// Sum of the segment lengths, every even end address moved up by one (whole words).
uint32_t CountSegmentBytesWordAligned(const TNorvMemSegmentTable &Table);
// The same sum, with Copy taking a copy of the table.
uint32_t CountSegmentBytesWordAligned(const TNorvMemSegmentTable &Table, TNorvMemSegmentTable &Copy);
bool AllSegmentsStartEven(const TNorvMemSegmentTable &Table);

// ---- Versions -----------------------------------------------------------------------
// First byte of Text as the high byte (major), second as the low byte; false
// and 0 with fewer than two bytes.
bool ParseVersionWord(std::string_view Text, uint16_t &Word);
bool IsSupportedKernelVersion(uint16_t Word);             // 1.0 (and 1.1) or 1.2
int KernelLayoutIndex(uint16_t Word, int Default);        // 1.0/1.1 -> 0, 1.2 -> 1
// Configuration-ROM versions 1.3 to 1.7 are the ones the suite knows.
bool IsSupportedConfigRomVersion(std::string_view Text);
uint16_t SignatureVersionWord(const TKeloQ60SectorSignature &Signature);    // memory order
uint16_t RawSignatureVersionWord(const TKeloQ60SectorSignature &Signature); // as stored
void ClearKernelInfo(TKeloQ60KernelInfo &Info);

// ---- Names and texts ----------------------------------------------------------------
// Code 0 gives the language text "unknown"; bit 7 is ignored.
std::string AnalyzerModelName(int Code);
std::string NormalizeProductName(const std::string &Name);  // at most 39 characters
std::string StripProductPrefix(const std::string &Name);    // at most 32 characters
int AnalyzerClassFromProductName(const std::string &Name);  // 1 C, 2 CL, 3 S, else 0
bool IsAnalyzerClassCOrCL(const std::string &Name);
int ServiceBaudRateOfProduct(const std::string &Name);      // 38400, 115200 or 0
inline int ServiceBaudRateOfModel(const std::string &Name) { return ServiceBaudRateOfProduct(Name); }
// The entry of List equal to Name, else List's first entry; false and '' for an empty list.
bool ProductNameFromList(const std::string &Name, const std::vector<std::string> &List, std::string &Product);
std::string FormatDeviceNumber(int Year, int Serial);            // "yy ssss"
std::string FormatDeviceNumberForFileName(int Year, int Serial); // "yy_ssss"
std::string FormatKernelDeviceNumber(const TKeloQ60KernelInfo &Info);
std::string DeviceIdToHex6(uint32_t Id);
std::string JoinWithAmpersand(const std::string &A, const std::string &B);
std::string ErasedText59();                                 // 59 bytes 0xFF
// A firmware name as the programs show it: one read from an erased field (all
// bytes 0xFF, as bytes or as the text "ÿÿÿ…" made of them) names nothing and
// shows empty; every other name as it is.
std::string ShownFirmwareName(const std::string &Name);
// The part of an analyzer firmware name that Letter names ('' when absent).
std::string GetFirmwareNameComponent(const std::string &Name, char Letter);
void SplitFirmwareName(const std::string &Name, std::string &S, std::string &A, std::string &P, std::string &I,
                       std::string &C);
bool IsAsc0SystemInterface(const std::string &Text);
bool IsJ1708SystemInterface(const std::string &Text);
bool IsZoraveSystemInterface(const std::string &Text);
bool IsZoraveModuleName(const std::string &Text);
bool IsSwSystemInterface(const std::string &Text);
int SystemInterfaceCode(const std::string &ProductName);
bool IsZoraveInterfaceCode(int Code);                       // 6..11
bool HasRtcAndNvram(const std::string &RtcType, int NvramSize);
std::string StartupProtocolName(int Code);                  // codes 1..4, else ''
std::string SensorTypeNameOfEntry(const TKeloQ60ConfigRecord &Config, int Index);
bool IsSensorTurned(const TKeloQ60ConfigRecord &Config, int Index);
std::string SensorFirmwareBaseName(const std::string &Name);
bool IsRnge7FirmwareBase(const std::string &Base);
bool IsR4FirmwareBase(const std::string &Base);
bool IsR5FirmwareBase(const std::string &Base);
bool ParseSensorFirmwareVersion(const std::string &Name, const std::string &Base, int &Version);
bool IsR4FirmwareName(const std::string &Name);
bool IsR5FirmwareName(const std::string &Name);
bool IsSensorFirmwareName(const std::string &Name);
std::string SensorTypeGroupName(const std::string &Base);
bool IsRnge7TypeName(const std::string &Name);
bool IsRnge7V08TypeName(const std::string &Name);
bool IsRxTypeName(const std::string &Name);
bool IsRnge7FamilyTypeName(const std::string &Name);

// ---- Configuration-record helpers ------------------------------------------------------
// Arrays of 16 hold entry k (1..16) at index k-1.
using TFlags16 = std::array<bool, 16>;

bool HasCanBaudButNoSensors(const TKeloQ60ConfigRecord &Config);
bool HasNeitherSensorsNorCanBaud(const TKeloQ60ConfigRecord &Config);
void GetFunctionAreaAddresses(const TKeloQ60ConfigRecord &Config, int &Count, std::array<uint8_t, 16> &Addresses);
void MarkSensorsOfFunctionArea(int Count, const uint8_t (*Records)[8], int Area, int &N, TFlags16 &Flags);
uint8_t SensorSlotToAddressBits(int Slot);    // 1..8 -> 0, 32, ..., 224; else 255
int AddressBitsToSensorSlot(uint8_t Bits);    // the other way; 0 otherwise
void ClearFlags16(TFlags16 &Flags);
// Gives the next run of sensors to a function area: from the first sensor that
// is present and not used, sensors are taken in order (marked used and picked)
// until their element counts add up to the area's count (PerArea; Area 1..16)
// or to Total, or sensor 16 is passed. Position is the sensor after the last one
// taken (17 when none could start).
void PickSensorsForFunctionArea(const TFlags16 &Present, bool PerArea, int Total, TFlags16 &Used, TFlags16 &Picked,
                                int Area, const std::array<int, 16> &Elements,
                                const std::array<int, 16> &AreaElements, int &Position, int &Sum);
using TElementTable = std::array<uint16_t, 256>;   // entry k (1..256) at index k-1
void DeleteElementEntry(TElementTable &Table, int Index);
void RemoveSensorSlotElements(int Slot, TElementTable &Table);
bool FunctionAreaEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size);
bool SensorConfigEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size);
bool ExtFunctionAreaEntryRange(int Index, uint32_t &Start, uint32_t &End, uint32_t &Size);
bool IsValidFunctionAreaEntry(const TKeloQ60FunctionAreaEntry &Entry);
bool IsValidSensorConfigEntry(const TKeloQ60SensorConfigEntry &Entry);
bool GetFAFunctionBit3(const TKeloQ60FunctionAreaEntry &Entry);
bool GetFAFunctionBit4(const TKeloQ60FunctionAreaEntry &Entry);
bool GetFAStepsFlag(const TKeloQ60FunctionAreaEntry &Entry);
void SetFAStepsFlag(TKeloQ60FunctionAreaEntry &Entry, bool Value);
bool GetFAExtPositionSignalFlag(const TKeloQ60FunctionAreaEntry &Entry);
bool GetFAExactPositionFlag(const TKeloQ60FunctionAreaEntry &Entry);
bool GetFAInfoBit3(const TKeloQ60FunctionAreaEntry &Entry);
bool FAInfoBits1To3Clear(const TKeloQ60FunctionAreaEntry &Entry);
bool GetFAInfoBit4(const TKeloQ60FunctionAreaEntry &Entry);
void SetFAInfoBit4(TKeloQ60FunctionAreaEntry &Entry, bool Value);
bool GetFAInput1Inverted(const TKeloQ60FunctionAreaEntry &Entry);
void SetFAInput1Inverted(TKeloQ60FunctionAreaEntry &Entry, bool Value);
uint8_t GetFAInput1ChatterTime10Raw(const TKeloQ60FunctionAreaEntry &Entry);
int GetFAInput1ChatterTime10(const TKeloQ60FunctionAreaEntry &Entry);
bool GetSensorEntryFlagBit1(const TKeloQ60SensorConfigEntry &Entry);
void SetSensorEntryFlagBit1(TKeloQ60SensorConfigEntry &Entry, bool Value);
uint16_t GetSensorSyncModeBits(const TKeloQ60SensorConfigEntry &Entry);          // mask 0x1C, unshifted
void SetSensorSyncModeBits(TKeloQ60SensorConfigEntry &Entry, uint16_t Bits);     // Bits already shifted
bool MergeMaskedRegisterValue(bool UseLowHalf, uint32_t Old, uint32_t New, uint32_t Mask, uint32_t &Merged);

// ---- Temperatures (whole degrees Celsius, -128..127) -----------------------------------
int TemperatureFromLinearRaw(uint8_t Raw);
// A sensor colder than the scale or disconnected reads -128, a shorted one 127.
int TemperatureFromNtcRaw(uint8_t Raw);

// ---- Installation-mode event packers ----------------------------------------------------
struct TReplyRecordKind3 {
    uint8_t B0 = 0;
    uint8_t B1 = 0;
    uint16_t W0 = 0;
    uint16_t W1 = 0;
};
// Kind 1 (or 2) and the first Count bytes (at most 16, at most Bytes' length) as text.
void PackReplyItemsKind1(int Count, std::string_view Bytes, int &Kind, std::string &Text);
void PackReplyItemsKind2(int Count, std::string_view Bytes, int &Kind, std::string &Text);
// Kind 3 and, per entry (at most 16), one byte of List and the 6 bytes of its
// record, the words least significant byte first.
void PackReplyRecordsKind3(int Count, const uint8_t *List, const TReplyRecordKind3 *Records, int &Kind,
                           std::string &Text);

// ---- The "-A" option: port,address,baud,link in the parameter after "-A" ----------------
// The option as given and as it is taken: the one reading of it for the check of what it
// names and for the run, so that a field the run would drop (an address "0x02" that the
// defaults would turn into 1) is seen by the check.
// Every program that takes "-A" reads it here, so that one value names one analyzer in each:
// a field left empty takes its default (ParseAnalyzerOption leaves it '' or 0), and the link
// is "-" (VKX), "S" or "I" (IBIS) or "J" (J1708) in either case, nothing else.
struct TAnalyzerOptionFields {
    std::string Value;                                      // the parameter after "-A"
    std::string PortText, AddressText, BaudText, LinkText;  // each field trimmed, '' when missing
    std::string Port;                                       // the port field, a bare number as COMn
    int Address = 0;    // 1..239 written as a decimal number, else 0
    bool AnyAddress = false;   // the address field is "*" (the assistant asks any analyzer)
    int Baud = 0;       // the UART rate within 1 % of a decimal number, else 0
    int Protocol = 0;   // 3 for "S" or "I", 4 for "J", else 0 ("-", empty, or no link)
    bool LinkValid = true;   // false for a link field that is none of "-", "S", "I", "J"
};
// False when the switch is absent, or refused by the program's reading of its line (given twice
// with different values, written "-A=..."): then it names no analyzer.
bool ReadAnalyzerOption(TAnalyzerOptionFields &Fields);
// The same reading of a value given as text (the parameter after "-A").
void ReadAnalyzerOptionValue(const std::string &Value, TAnalyzerOptionFields &Fields);
// What every program says of a link field that names no link; '' when it names one.
std::string AnalyzerOptionLinkError(const TAnalyzerOptionFields &Fields);
// What every program says of an unattended run whose "-A" names no port (its first field empty,
// as a script passes an empty variable): by hand the port is COM1, but a run that nobody watches
// reaches no port it was not given. '' when the field names a port.
std::string AnalyzerOptionPortError(const TAnalyzerOptionFields &Fields);
// Digits only (at most nine): what the option takes as a number.
bool IsDecimalNumberText(const std::string &Text);
// A number given with a switch or in a file of an unattended run, the same rule as the analyzer
// option's: decimal digits only (at most nine, blanks around them allowed), a "-" in front only
// where the value may be negative (Signed); no "+", no hexadecimal. False leaves Value unchanged.
bool ParseSwitchNumber(const std::string &Text, int &Value, bool Signed = false);
// False when the switch is absent; whatever is missing or invalid stays '' or 0.
bool ParseAnalyzerOption(std::string &Port, int &Address, int &Baud, int &Protocol);
// ParseAnalyzerOption with the defaults "COM1", 1, 38400, 1 for what stayed empty.
bool GetAnalyzerOption(std::string &Port, int &Address, int &Baud, int &Protocol);
bool HasIbis8N1Switch();
// Item = the text before the first ",", Text = the rest after it; without a comma
// Item = the whole text and Text = ''. Position is the comma's 1-based place (0: none).
void TakeCommaItem(int &Position, std::string &Text, std::string &Item);
