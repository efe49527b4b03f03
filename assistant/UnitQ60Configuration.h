#pragma once
// The analyzer's configuration memory as the assistant keeps it: one byte record per
// section, holding the section's bytes exactly as the analyzer stores them, the version
// words that decide which record variants apply and the section flags derived from them,
// and typed views that read and write the fields of each record by name.
//
// Numbers are little-endian; bit fields leave every other bit of their byte (fill bits
// included) as it was; texts end at the first zero byte or at the end of their field.

#include <cstdint>
#include <string>
#include <vector>

// A version word keeps the major number in the high byte: bytes 0x01 0x02 give 0x0102.
constexpr uint16_t Q60Version(uint8_t Major, uint8_t Minor) { return static_cast<uint16_t>(Major << 8 | Minor); }
std::string Q60VersionText(uint16_t Version);   // "1.2"

// The text shown for a firmware name whose CRC does not match its name.
extern const char *const InvalidFirmwareNameText;

class TQ60Record {
public:
    TQ60Record(const char *Name, uint32_t Address, uint32_t Size) : FName(Name), FAddress(Address), FBytes(Size, 0) {}

    const std::string &Name() const { return FName; }
    uint32_t Address() const { return FAddress; }
    uint32_t Size() const { return static_cast<uint32_t>(FBytes.size()); }
    uint8_t *Data() { return FBytes.data(); }
    const uint8_t *Data() const { return FBytes.data(); }
    const std::vector<uint8_t> &Bytes() const { return FBytes; }
    // Count bytes from Data; a block of another size than the record raises std::length_error.
    void Assign(const uint8_t *Data, size_t Count);
    void Fill(uint8_t Value);

    // Field access; an offset beyond the record raises std::out_of_range.
    uint8_t U8(uint32_t Offset) const;
    uint16_t U16(uint32_t Offset) const;
    uint32_t U32(uint32_t Offset) const;
    void SetU8(uint32_t Offset, uint8_t Value);
    void SetU16(uint32_t Offset, uint16_t Value);
    void SetU32(uint32_t Offset, uint32_t Value);
    bool Bit(uint32_t Offset, int BitNo) const;
    void SetBit(uint32_t Offset, int BitNo, bool Value);
    // Bits First .. First + Count - 1 of the byte at Offset.
    uint8_t Bits(uint32_t Offset, int First, int Count) const;
    void SetBits(uint32_t Offset, int First, int Count, uint8_t Value);
    // A fixed text field: Windows-1252 bytes on the record, UTF-8 in the program.
    std::string Text(uint32_t Offset, uint32_t Length) const;
    // Longer texts are cut to the field; the rest of the field is zero-filled.
    void SetText(uint32_t Offset, uint32_t Length, const std::string &Value);

private:
    void Check(uint32_t Offset, uint32_t Count) const;
    std::string FName;
    uint32_t FAddress;
    std::vector<uint8_t> FBytes;
};

// Section addresses.
namespace Q60Address {
constexpr uint32_t KernelData = 0x3F00;
constexpr uint32_t Parameters = 0x4000;
constexpr uint32_t KeloRom = 0x40C0;
constexpr uint32_t ModuleName = 0x4084;
constexpr uint32_t FunctionAreas = 0x4100;
constexpr uint32_t HeightClasses = 0x4280;
constexpr uint32_t PortPinFa = 0x42C0;
constexpr uint32_t Sensors = 0x4300;
constexpr uint32_t ExtSensors = 0x43E0;
constexpr uint32_t CycleTable = 0x4500;
constexpr uint32_t ExtFunctionAreas = 0x4F00;
constexpr uint32_t SensorTypes = 0x5000;
constexpr uint32_t ObcData = 0x5800;
constexpr uint32_t LoggerConfig = 0x5820;
constexpr uint32_t Zorave = 0x59FE;
constexpr uint32_t Registers = 0x5F00;
constexpr uint32_t BlockSignature = 0x5FCE;
constexpr uint32_t FirmwareName1 = 0x20000;
constexpr uint32_t FirmwareName2 = 0x30000;
} // namespace Q60Address

// The whole record set with its versions. The program keeps one (Q60Configuration());
// tests make their own.
class TQ60Configuration {
public:
    TQ60Configuration();

    TQ60Record Device_Immanent_Configuration_Data_10{"Device_Immanent_Configuration_Data 1.0", Q60Address::KernelData, 136};
    TQ60Record Device_Immanent_Configuration_Data_12{"Device_Immanent_Configuration_Data 1.2", Q60Address::KernelData, 148};
    TQ60Record Configuration_Data_ROM_12{"Configuration_Data_ROM 1.2", Q60Address::Parameters, 62};
    TQ60Record Configuration_Data_ROM_13{"Configuration_Data_ROM 1.3", Q60Address::Parameters, 66};
    TQ60Record Configuration_Data_ROM_17{"Configuration_Data_ROM 1.7", Q60Address::Parameters, 70};
    TQ60Record Configuration_KELO_ROM{"Configuration_KELO_ROM", Q60Address::KeloRom, 10};
    TQ60Record Function_Area_ROM{"Function_Area_ROM", Q60Address::FunctionAreas, 16 * 24};
    TQ60Record Sensor_Config_ROM{"Sensor_Config_ROM", Q60Address::Sensors, 16 * 14};
    TQ60Record Cycle_Table_ROM{"Cycle_Table_ROM", Q60Address::CycleTable, 256 * 8};
    TQ60Record Sensor_Type_ROM{"Sensor_Type_ROM", Q60Address::SensorTypes, 6 * 32};
    TQ60Record OBC_Data_ROM{"OBC_Data_ROM", Q60Address::ObcData, 4};
    TQ60Record Logger_Config_ROM{"Logger_Config_ROM", Q60Address::LoggerConfig, 2};
    TQ60Record Register_ROM{"Register_ROM", Q60Address::Registers, 16};
    TQ60Record BlockSignature{"block signature", Q60Address::BlockSignature, 50};
    TQ60Record FirmwareName1{"firmware name 1", Q60Address::FirmwareName1, 64};
    TQ60Record FirmwareName2{"firmware name 2", Q60Address::FirmwareName2, 64};
    TQ60Record ZORAVE_ROM{"ZORAVE_ROM", Q60Address::Zorave, 248};
    TQ60Record Height_Classes_ROM{"Height_Classes_ROM", Q60Address::HeightClasses, 34};
    TQ60Record Module_Name_ROM{"Module_Name_ROM", Q60Address::ModuleName, 60};
    TQ60Record PortPin_FA_ROM{"PortPin_FA_ROM", Q60Address::PortPinFa, 64};
    TQ60Record Ext_Sen_Config_ROM{"Ext_Sen_Config_ROM", Q60Address::ExtSensors, 256};
    TQ60Record Ext_Funct_Area_ROM{"Ext_Funct_Area_ROM", Q60Address::ExtFunctionAreas, 256};
    // The reserved tail of a configuration file's record part, kept so that a file read
    // and written again comes out unchanged (no section of the analyzer).
    TQ60Record ConfigFileReserved{"reserved", 0, 210};

    // The two words as read (0 until a read-out has read them), the derived ROM data
    // version and the section flags.
    uint16_t KernelDataVersion = 0;
    uint16_t ParameterVersion = 0;
    uint16_t RomDataVersion = 0;
    bool HeightClassesPresent = false;
    bool ModemSettingsPresent = false;
    bool TelematicsPresent = false;
    bool DoorSimulationSupported = false;

    // Keeps both words and derives the ROM data version and the four flags.
    void SetVersions(uint16_t KernelData, uint16_t Parameter);
    // Kernel 1.0 with ROM data 1.2, or kernel 1.2 with ROM data 1.3.
    bool IsPair10With12() const;
    bool IsPair12With13() const;
    bool SupportedPair() const { return IsPair10With12() || IsPair12With13(); }
    // Tested on the parameter version as read: adds the four sections of 1.7 and the longer record.
    bool HasVersion17Sections() const { return ParameterVersion >= Q60Version(1, 7); }

    // The variants of the current versions (the 1.2 ones for a pair that is not supported).
    TQ60Record &DeviceImmanent();
    const TQ60Record &DeviceImmanent() const;
    TQ60Record &ConfigurationData();
    const TQ60Record &ConfigurationData() const;

    // Every record, for lookup by name and for the tests of the address table.
    std::vector<TQ60Record *> AllRecords();
    // A record by its name ("Function_Area_ROM", "Configuration_Data_ROM 1.3"); nullptr when unknown.
    TQ60Record *Find(const std::string &Name);
};

// The program-wide record set, used on the window thread only.
TQ60Configuration &Q60Configuration();

// The derivation alone: ROM data version and flags from the two words as read.
struct TQ60Derived {
    uint16_t RomDataVersion = 0;
    bool HeightClassesPresent = false;
    bool ModemSettingsPresent = false;
    bool TelematicsPresent = false;
    bool DoorSimulationSupported = false;
};
TQ60Derived DeriveQ60Versions(uint16_t KernelData, uint16_t Parameter);

// The name to show for a firmware name record: its text when bytes 60-63 hold the CRC-32
// of bytes 0-59, else InvalidFirmwareNameText. With MayBeEmpty (firmware name 2) a record
// whose first byte is 0xFF gives an empty text without a check.
std::string CheckedFirmwareName(const TQ60Record &Record, bool MayBeEmpty);
// Puts Name and its CRC into a firmware name record.
void SetFirmwareName(TQ60Record &Record, const std::string &Name);
// Standard CRC-32 (initial 0xFFFFFFFF, final complement).
uint32_t Q60Crc32(const uint8_t *Data, size_t Count);

// ---------------------------------------------------------------- typed views

// `Device_Immanent_Configuration_Data`, offsets by its version (1.0 or 1.2).
class TDeviceImmanentView {
public:
    TDeviceImmanentView(TQ60Record &Record, uint16_t Version) : R(Record), V12(Version == Q60Version(1, 2)) {}
    uint8_t Version() const { return R.U8(0); }
    uint8_t Revision() const { return R.U8(1); }
    std::string ProductId() const { return R.Text(2, V12 ? 32 : 16); }
    uint8_t Year() const { return R.U8(V12 ? 34 : 18); }
    uint16_t SerialNumber() const { return R.U16(V12 ? 36 : 20); }
    std::string CpuName() const { return R.Text(V12 ? 38 : 22, 16); }
    uint16_t BusConfiguration(int i) const { return R.U16((V12 ? 54 : 38) + 2 * i); }
    uint16_t AddressSelect(int i) const { return R.U16((V12 ? 64 : 48) + 2 * i); }
    uint32_t CpuClock() const { return R.U32(V12 ? 72 : 56); }
    uint32_t OscillatorClock() const { return R.U32(V12 ? 76 : 60); }
    uint8_t FlashManufacturerId() const { return R.U8(V12 ? 80 : 64); }
    uint8_t FlashDeviceId() const { return R.U8(V12 ? 81 : 65); }
    std::string FlashTypeName() const { return R.Text(V12 ? 82 : 66, 14); }
    uint16_t SramSizeKB() const { return R.U16(V12 ? 96 : 80); }
    std::string RtcType() const { return R.Text(V12 ? 98 : 82, 16); }
    uint16_t NvramSizeKB() const { return R.U16(V12 ? 114 : 98); }
    std::string SensorInterfaceType() const { return R.Text(V12 ? 116 : 100, 16); }
    std::string SystemInterfaceType() const { return R.Text(V12 ? 132 : 116, 16); }
    // Version 1.0 only; 0 in 1.2, where the parameter record holds it.
    uint32_t SscBaudRate() const { return V12 ? 0 : R.U32(132); }
    // First three characters "CAN", first six "ZORAVE", in any case.
    bool HasCanSensorBus() const;
    bool HasTelematicsModule() const;

private:
    TQ60Record &R;
    bool V12;
};

// `Configuration_Data_ROM` in its variant 1.2, 1.3 or 1.7 (by the record's size).
class TConfigDataView {
public:
    explicit TConfigDataView(TQ60Record &Record) : R(Record), V13(Record.Size() >= 66) {}
    uint8_t Version() const { return R.U8(0); }
    uint8_t Revision() const { return R.U8(1); }
    std::string ConfigurationName() const { return R.Text(2, 16); }
    void SetConfigurationName(const std::string &V) { R.SetText(2, 16, V); }
    uint32_t Asc0BaudRate() const { return R.U32(18); }
    void SetAsc0BaudRate(uint32_t V) { R.SetU32(18, V); }
    uint8_t DataBits() const { return R.U8(22); }
    uint8_t Parity() const { return R.U8(23); }
    uint8_t StopBits() const { return R.U8(24); }
    uint8_t Handshake() const { return R.U8(25); }
    uint8_t Protocol() const { return R.U8(26); }
    void SetProtocol(uint8_t V) { R.SetU8(26, V); }
    bool HalfDuplex() const { return R.U8(28) != 0; }
    void SetHalfDuplex(bool V) { R.SetU8(28, V ? 1 : 0); }
    uint16_t SendDelay() const { return R.U16(30); }
    void SetSendDelay(uint16_t V) { R.SetU16(30, V); }
    // 0 in version 1.2, which has no such field.
    uint32_t SscBaudRate() const { return V13 ? R.U32(32) : 0; }
    uint16_t PwmPeriod(int i) const { return R.U16(Pwm(i)); }
    uint16_t PwmPulseWidth(int i) const { return R.U16(Pwm(i) + 2); }
    uint16_t PwmOffset(int i) const { return R.U16(Pwm(i) + 4); }
    uint8_t FunctionAreaCount() const { return R.U8(V13 ? 60 : 56); }
    void SetFunctionAreaCount(uint8_t V) { R.SetU8(V13 ? 60 : 56, V); }
    uint8_t SensorCount() const { return R.U8(V13 ? 61 : 57); }
    uint16_t TotalElementCount() const { return R.U16(V13 ? 62 : 58); }
    uint8_t SensorTypesCount() const { return R.U8(V13 ? 64 : 60); }
    // Version 1.7 only (0 otherwise): kbit/s of the CAN sensor bus.
    uint16_t CanBitRate() const { return R.Size() >= 70 ? R.U16(66) : 0; }
    void SetCanBitRate(uint16_t V) { R.SetU16(66, V); }

private:
    uint32_t Pwm(int i) const { return (V13 ? 36u : 32u) + 6u * static_cast<uint32_t>(i); }
    TQ60Record &R;
    bool V13;
};

// `Configuration_KELO_ROM`.
class TKeloRomView {
public:
    explicit TKeloRomView(TQ60Record &Record) : R(Record) {}
    uint16_t Address() const { return R.U16(0); }
    void SetAddress(uint16_t V) { R.SetU16(0, V); }
    std::string Tag() const { return R.Text(2, 6); }
    uint16_t StatusInterval() const { return R.U16(8); }

private:
    TQ60Record &R;
};

// One of the 16 entries of `Function_Area_ROM` (Index 0..15).
class TFunctionAreaView {
public:
    TFunctionAreaView(TQ60Record &Record, int Index) : R(Record), B(24u * static_cast<uint32_t>(Index)) {}
    uint16_t Address() const { return R.U16(B); }
    void SetAddress(uint16_t V) { R.SetU16(B, V); }
    uint8_t DoorType() const { return R.U8(B + 2); }
    uint8_t Height() const { return R.U8(B + 3); }
    void SetHeight(uint8_t V) { R.SetU8(B + 3, V); }
    bool Steps() const { return R.Bit(B + 4, 0); }
    void SetSteps(bool V) { R.SetBit(B + 4, 0, V); }
    bool ExtPositionSignal() const { return R.Bit(B + 4, 1); }
    bool ExactPosition() const { return R.Bit(B + 4, 2); }
    bool DoorSimulation() const { return R.Bit(B + 4, 3); }
    void SetDoorSimulation(bool V) { R.SetBit(B + 4, 3, V); }
    // Input k (0, 1): channel, eight flag bits, two chatter times.
    uint8_t InputChannel(int k) const { return R.U8(In(k)); }
    bool InputFlag(int k, int BitNo) const { return R.Bit(In(k) + 1, BitNo); }
    void SetInputFlag(int k, int BitNo, bool V) { R.SetBit(In(k) + 1, BitNo, V); }
    enum InputBit { DoorSwitch = 0, StartSignal, FiftyPercent, MotionSignal, Inverted, LeftDoorLeaf, RightDoorLeaf, DoorDelay };
    uint8_t ChatterTime01(int k) const { return R.U8(In(k) + 2); }
    uint8_t ChatterTime10(int k) const { return R.U8(In(k) + 3); }
    // The input's configuration word: channel, flags << 8, chatter 0-1 << 16, chatter 1-0 << 24.
    uint32_t InputWord(int k) const { return R.U32(In(k)); }
    void SetInputWord(int k, uint32_t V) { R.SetU32(In(k), V); }
    uint8_t OutputChannel() const { return R.Bits(B + 14, 0, 4); }
    bool OutputPositiveLogic() const { return R.Bit(B + 14, 4); }
    uint16_t OutputSignalWidth() const { return R.U16(B + 16); }
    // Channel in bits 0-3, positive logic bit 4, signal width in bits 16-31.
    uint32_t OutputWord() const;
    void SetOutputWord(uint32_t V);
    uint16_t CycleTime() const { return R.U16(B + 18); }
    void SetCycleTime(uint16_t V) { R.SetU16(B + 18, V); }
    uint8_t SensorCount() const { return R.U8(B + 20); }
    // Bits 0-2: counting 1, observation 2, control 4.
    uint8_t FunctionBits() const { return R.Bits(B + 22, 0, 3); }
    void SetFunctionBits(uint8_t V) { R.SetBits(B + 22, 0, 3, V); }

private:
    uint32_t In(int k) const { return B + 6u + 4u * static_cast<uint32_t>(k); }
    TQ60Record &R;
    uint32_t B;
};

// One of the 16 entries of `Sensor_Config_ROM`.
class TSensorConfigView {
public:
    TSensorConfigView(TQ60Record &Record, int Index) : R(Record), B(14u * static_cast<uint32_t>(Index)) {}
    uint8_t TypeNo() const { return R.U8(B); }
    uint32_t Address() const { return R.U32(B + 2); }
    void SetAddress(uint32_t V) { R.SetU32(B + 2, V); }
    bool Turned() const { return R.Bit(B + 6, 0); }
    // Area entry k (0..2).
    uint8_t AreaFunctionArea(int k) const { return R.U8(B + 8 + 2u * static_cast<uint32_t>(k)); }
    uint8_t AreaNumber(int k) const { return R.U8(B + 9 + 2u * static_cast<uint32_t>(k)); }
    void SetArea(int k, uint8_t FunctionArea, uint8_t Number)
    {
        R.SetU8(B + 8 + 2u * static_cast<uint32_t>(k), FunctionArea);
        R.SetU8(B + 9 + 2u * static_cast<uint32_t>(k), Number);
    }

private:
    TQ60Record &R;
    uint32_t B;
};

// One of the 256 entries of `Cycle_Table_ROM`.
class TCycleEntryView {
public:
    TCycleEntryView(TQ60Record &Record, int Index) : R(Record), B(8u * static_cast<uint32_t>(Index)) {}
    uint8_t Element() const { return R.U8(B); }
    uint8_t Sensor() const { return R.U8(B + 1); }
    uint8_t Position(int i) const { return R.U8(B + 2 + static_cast<uint32_t>(i)); }
    // Bits 0-7 of byte 6: no left / right neighbour, no neighbour line left / right,
    // bar left / right, bar line left / right.
    bool Environment(int BitNo) const { return R.Bit(B + 6, BitNo); }
    bool OuterElement() const { return R.Bit(B + 7, 0); }
    void SetOuterElement(bool V) { R.SetBit(B + 7, 0, V); }

private:
    TQ60Record &R;
    uint32_t B;
};

// `Logger_Config_ROM`: off, or an interval in minutes or in seconds.
struct TLoggerInterval {
    bool Off = true;
    bool InMinutes = false;
    int Value = 0;
};
TLoggerInterval LoggerInterval(const TQ60Record &Logger_Config_ROM);
