/*
 * Keeps the configuration image as named byte blocks of fixed size and gives typed access to them.
 * The record accessors check the bounds and convert little-endian numbers, bit fields and texts in
 * place, so a block can be copied in and out whole. SetVersions derives feature flags and a
 * reduced parameter version, which select the records that DeviceImmanent() and
 * ConfigurationData() return, so it must run before those are used. The functions at the end
 * interpret single fields: firmware names with their checksum, output words and the logger
 * interval.
 */
#include "UnitQ60Configuration.h"

#include "TextCodec.h"
#include "UnitNorvCRC.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

// The escapes are the UTF-8 bytes of « and ». A text starting with a digit or a letter from a to f
// would be drawn into the first escape.
const char *const InvalidFirmwareNameText = "\xC2\xABunknown or invalid firmware name\xC2\xBB";

// High byte major, low byte minor: 0x0103 gives "1.3", 0x010A gives "1.10".
std::string Q60VersionText(uint16_t Version)
{
    return std::to_string(Version >> 8) + "." + std::to_string(Version & 0xFF);
}

// ---------------------------------------------------------------- TQ60Record

void TQ60Record::Check(uint32_t Offset, uint32_t Count) const
{
    // Count is compared with the bytes left, because Offset + Count could wrap around 32 bits and
    // pass.
    if (Offset > FBytes.size() || Count > FBytes.size() - Offset)
        throw std::out_of_range(FName + ": field at " + std::to_string(Offset) + " beyond the record's " +
                                std::to_string(FBytes.size()) + " bytes");
}

// Data of another length is refused, neither padded nor cut.
void TQ60Record::Assign(const uint8_t *Data, size_t Count)
{
    if (Count != FBytes.size())
        throw std::length_error(FName + ": " + std::to_string(Count) + " bytes given for a record of " +
                                std::to_string(FBytes.size()));
    // memcpy must not get a null pointer, even for zero bytes.
    if (Count)
        std::memcpy(FBytes.data(), Data, Count);
}

void TQ60Record::Fill(uint8_t Value) { std::fill(FBytes.begin(), FBytes.end(), Value); }

uint8_t TQ60Record::U8(uint32_t Offset) const
{
    Check(Offset, 1);
    return FBytes[Offset];
}

uint16_t TQ60Record::U16(uint32_t Offset) const
{
    Check(Offset, 2);
    // Low byte first: 34 12 reads as 0x1234.
    return static_cast<uint16_t>(FBytes[Offset] | FBytes[Offset + 1] << 8);
}

uint32_t TQ60Record::U32(uint32_t Offset) const
{
    Check(Offset, 4);
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: 78 56 34 12
    // gives 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | FBytes[Offset + static_cast<uint32_t>(i)];
    return v;
}

void TQ60Record::SetU8(uint32_t Offset, uint8_t Value)
{
    Check(Offset, 1);
    FBytes[Offset] = Value;
}

void TQ60Record::SetU16(uint32_t Offset, uint16_t Value)
{
    // Covers both bytes before the first is written, so a refused write changes nothing.
    Check(Offset, 2);
    FBytes[Offset] = static_cast<uint8_t>(Value);
    FBytes[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

void TQ60Record::SetU32(uint32_t Offset, uint32_t Value)
{
    Check(Offset, 4);
    for (uint32_t i = 0; i < 4; ++i)
        FBytes[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
}

// BitNo counts from 0, the lowest bit, to 7; callers must keep to that range, as only the offset
// is checked.
bool TQ60Record::Bit(uint32_t Offset, int BitNo) const { return (U8(Offset) >> BitNo & 1) != 0; }

void TQ60Record::SetBit(uint32_t Offset, int BitNo, bool Value)
{
    Check(Offset, 1);
    const auto mask = static_cast<uint8_t>(1u << BitNo);
    FBytes[Offset] = static_cast<uint8_t>(Value ? FBytes[Offset] | mask : FBytes[Offset] & ~mask);
}

uint8_t TQ60Record::Bits(uint32_t Offset, int First, int Count) const
{
    // For the byte 0xB4 with First 2 and Count 3: 0xB4 >> 2 is 0x2D, and masked with 7 it gives 5.
    return static_cast<uint8_t>(U8(Offset) >> First & ((1u << Count) - 1));
}

void TQ60Record::SetBits(uint32_t Offset, int First, int Count, uint8_t Value)
{
    Check(Offset, 1);
    // First 4 and Count 2 give the mask 0x30. A Value of 7 is cut to the two bits of the field,
    // and the other bits of the byte stay.
    const unsigned mask = ((1u << Count) - 1) << First;
    FBytes[Offset] = static_cast<uint8_t>((FBytes[Offset] & ~mask) | ((static_cast<unsigned>(Value) << First) & mask));
}

std::string TQ60Record::Text(uint32_t Offset, uint32_t Length) const
{
    Check(Offset, Length);
    const char *p = reinterpret_cast<const char *>(FBytes.data()) + Offset;
    // Ends at the first zero byte or at Length, so a text that fills its field needs no
    // terminator.
    return TextCodec::Win1252ToUtf8(std::string_view(p, strnlen(p, Length)));
}

void TQ60Record::SetText(uint32_t Offset, uint32_t Length, const std::string &Value)
{
    Check(Offset, Length);
    const std::string bytes = TextCodec::Utf8ToWin1252(Value);
    // Clears the rest of a longer former text. The copy is cut at Length after the conversion to
    // one byte per character, so no character is split.
    std::memset(FBytes.data() + Offset, 0, Length);
    std::memcpy(FBytes.data() + Offset, bytes.data(), std::min<size_t>(bytes.size(), Length));
}

// ---------------------------------------------------------------- versions

TQ60Derived DeriveQ60Versions(uint16_t KernelData, uint16_t Parameter)
{
    // With kernel data 1.2, parameters 1.7 run through every step down to 1.3 and set all four
    // flags; 1.5 also ends at 1.3 but sets only TelematicsPresent and DoorSimulationSupported. The
    // steps must stay in descending order. For other kernel data Parameter comes back unchanged
    // and no flag is set.
    TQ60Derived d;
    uint16_t v = Parameter;
    // Each step sees the result of the one before; all of them only for kernel data 1.2.
    if (KernelData == Q60Version(1, 2)) {
        if (v == Q60Version(1, 7))
            v = Q60Version(1, 6);
        if (v == Q60Version(1, 6)) {
            v = Q60Version(1, 5);
            d.HeightClassesPresent = d.ModemSettingsPresent = true;
        }
        if (v == Q60Version(1, 5)) {
            v = Q60Version(1, 4);
            d.TelematicsPresent = true;
        }
        if (v == Q60Version(1, 4)) {
            v = Q60Version(1, 3);
            d.DoorSimulationSupported = true;
        }
    }
    d.RomDataVersion = v;
    return d;
}

TQ60Configuration::TQ60Configuration() = default;

// ParameterVersion keeps the given value, while RomDataVersion gets the reduced one that the pair
// tests and ConfigurationData() use. The records' bytes are not touched.
void TQ60Configuration::SetVersions(uint16_t KernelData, uint16_t Parameter)
{
    KernelDataVersion = KernelData;
    ParameterVersion = Parameter;
    const TQ60Derived d = DeriveQ60Versions(KernelData, Parameter);
    RomDataVersion = d.RomDataVersion;
    HeightClassesPresent = d.HeightClassesPresent;
    ModemSettingsPresent = d.ModemSettingsPresent;
    TelematicsPresent = d.TelematicsPresent;
    DoorSimulationSupported = d.DoorSimulationSupported;
}

bool TQ60Configuration::IsPair10With12() const
{
    return KernelDataVersion == Q60Version(1, 0) && RomDataVersion == Q60Version(1, 2);
}

bool TQ60Configuration::IsPair12With13() const
{
    return KernelDataVersion == Q60Version(1, 2) && RomDataVersion == Q60Version(1, 3);
}

TQ60Record &TQ60Configuration::DeviceImmanent()
{
    // Any version other than 1.0 gets the 1.2 record, so this alone does not show that a version
    // is supported.
    return KernelDataVersion == Q60Version(1, 0) ? Device_Immanent_Configuration_Data_10
                                                 : Device_Immanent_Configuration_Data_12;
}

const TQ60Record &TQ60Configuration::DeviceImmanent() const
{
    // Shares one selection rule between both overloads; the called one changes nothing.
    return const_cast<TQ60Configuration *>(this)->DeviceImmanent();
}

TQ60Record &TQ60Configuration::ConfigurationData()
{
    // Follows the derived version; Configuration_Data_ROM_17 is never returned here, only listed
    // by AllRecords().
    return RomDataVersion == Q60Version(1, 2) ? Configuration_Data_ROM_12 : Configuration_Data_ROM_13;
}

const TQ60Record &TQ60Configuration::ConfigurationData() const
{
    return const_cast<TQ60Configuration *>(this)->ConfigurationData();
}

std::vector<TQ60Record *> TQ60Configuration::AllRecords()
{
    // Holds the variants of all versions, not just those in use. ConfigFileReserved is not among
    // them, so Find does not reach it.
    return {&Device_Immanent_Configuration_Data_10, &Device_Immanent_Configuration_Data_12, &Configuration_Data_ROM_12,
            &Configuration_Data_ROM_13, &Configuration_Data_ROM_17, &Configuration_KELO_ROM, &Function_Area_ROM,
            &Sensor_Config_ROM, &Cycle_Table_ROM, &Sensor_Type_ROM, &OBC_Data_ROM, &Logger_Config_ROM, &Register_ROM,
            &BlockSignature, &FirmwareName1, &FirmwareName2, &ZORAVE_ROM, &Height_Classes_ROM, &Module_Name_ROM,
            &PortPin_FA_ROM, &Ext_Sen_Config_ROM, &Ext_Funct_Area_ROM};
}

// The name must match exactly, including case; an unknown one gives nullptr.
TQ60Record *TQ60Configuration::Find(const std::string &Name)
{
    for (TQ60Record *r : AllRecords())
        if (r->Name() == Name)
            return r;
    return nullptr;
}

TQ60Configuration &Q60Configuration()
{
    // Made on the first call and shared by all callers.
    static TQ60Configuration configuration;
    return configuration;
}

// ---------------------------------------------------------------- firmware names

uint32_t Q60Crc32(const uint8_t *Data, size_t Count)
{
    // The same 0 that inverting the untouched start value would give.
    if (Count == 0)
        return 0;
    return ~UpdateCrc32(0xFFFFFFFFu, Data, static_cast<ptrdiff_t>(Count));
}

std::string CheckedFirmwareName(const TQ60Record &Record, bool MayBeEmpty)
{
    // A first byte of 0xFF counts as no name only where the caller allows it; otherwise the record
    // must pass the checksum, stored at offset 60 behind the 60 name bytes.
    if (MayBeEmpty && Record.U8(0) == 0xFF)
        return std::string();
    if (Q60Crc32(Record.Data(), 60) != Record.U32(60))
        return InvalidFirmwareNameText;
    return Record.Text(0, 60);
}

void SetFirmwareName(TQ60Record &Record, const std::string &Name)
{
    // The checksum covers all 60 bytes including the zero fill, so it has to follow SetText.
    Record.SetText(0, 60, Name);
    Record.SetU32(60, Q60Crc32(Record.Data(), 60));
}

// ---------------------------------------------------------------- views

namespace {
bool StartsWithNoCase(const std::string &Text, const char *Prefix)
{
    const size_t n = std::strlen(Prefix);
    if (Text.size() < n)
        return false;
    // Only Text is converted, so Prefix must be given in upper case. The cast is needed because
    // toupper is undefined for negative char values, which UTF-8 bytes can be.
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(Text[i])) != Prefix[i])
            return false;
    return true;
}
} // namespace

bool TDeviceImmanentView::HasCanSensorBus() const { return StartsWithNoCase(SensorInterfaceType(), "CAN"); }
bool TDeviceImmanentView::HasTelematicsModule() const { return StartsWithNoCase(SystemInterfaceType(), "ZORAVE"); }

uint32_t TFunctionAreaView::OutputWord() const
{
    // Channel 3, positive logic and a width of 500 give 0x01F40013.
    return static_cast<uint32_t>(OutputChannel()) | (OutputPositiveLogic() ? 0x10u : 0u) |
           static_cast<uint32_t>(OutputSignalWidth()) << 16;
}

void TFunctionAreaView::SetOutputWord(uint32_t V)
{
    // Bits 5 to 15 of V are ignored, and the upper three bits of the byte at B + 14 keep their
    // value.
    R.SetBits(B + 14, 0, 4, static_cast<uint8_t>(V & 0x0F));
    R.SetBit(B + 14, 4, (V & 0x10) != 0);
    R.SetU16(B + 16, static_cast<uint16_t>(V >> 16));
}

TLoggerInterval LoggerInterval(const TQ60Record &Logger_Config_ROM)
{
    TLoggerInterval l;
    const uint8_t minutes = Logger_Config_ROM.U8(0);
    const uint8_t seconds = Logger_Config_ROM.U8(1);
    // Returns before Off is cleared: no seconds, and minutes of 0 or 0xFF.
    if (seconds == 0xFF && (minutes == 0 || minutes == 0xFF))
        return l;
    l.Off = false;
    // Minutes from 1 to 254 win and the seconds are ignored: 5 and 30 give 5 minutes, while 0 and
    // 30 or 0xFF and 30 give 30 seconds.
    if (minutes >= 1 && minutes <= 254) {
        l.InMinutes = true;
        l.Value = minutes;
    } else {
        l.Value = seconds;
    }
    return l;
}
