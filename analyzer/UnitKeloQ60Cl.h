#pragma once
// The Q60 analyzer in memory: its flash image (TKeloQ60Mem) with the sectors,
// signatures, kernel data and configuration fields of the flash layout, kept
// with right checksums after every change, and the configuration image file
// that hands an analyzer's configuration to the configuration assistant.

#include "UnitKeloQ60Map.h"
#include "UnitNorvMem.h"
#include "UnitNorvMemCl.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---- Codes of the analyzer image ------------------------------------------------------
constexpr int Q60ErrNoAnalyzer = -1;
constexpr int Q60ErrNotReadOrInvalid = 1312;   // configuration not read / image not valid firmware
constexpr int Q60ErrEvaluation = 1313;         // the evaluation reported problems
constexpr int Q60ErrBuildObjects = 1314;       // an exception while building the objects
constexpr int Q60ErrNoCatalogue = 896;         // no sensor-type catalogue

// ---- Language texts of the unit (English defaults until a language file overrides them) --
// 0 report heading, 1 "sector", 2 "checksum error", 3..6 names of sector kinds 1..4.
void InitializeKeloQ60Cl();   // unit start: texts of section "UnitKeloQ60Cl" of the library language file
void FinalizeKeloQ60Cl();     // back to the English texts
std::string KeloQ60ClText(int Index);

// The language text of the kind of Sector (empty for kind 0). PlatformVersion in memory order.
std::string FlashSectorKindName(uint16_t PlatformVersion, int Sector);
// Empty for Count 0 (and below); else the heading and one line per sector 0..Count-1
// (at most 11), each line introduced by LF CR.
std::string BuildSectorChecksumReport(uint16_t PlatformVersion, int Count, const bool *Valid);
// The three low bytes of a 24-bit identifier, high byte first: "0A 0B 0C".
std::string FormatDeviceIdBytes(uint32_t Id);

// ---- Configuration image file -------------------------------------------------------------
// Analyzer memory 0x00000..0x3003F: zeros except the configuration sections of a
// record, each at its flash address.
constexpr uint32_t Q60ConfigImageSize = 0x30040;
void BuildQ60ConfigImage(const TKeloQ60ConfigRecord &Config, std::vector<uint8_t> &Image);
// Writes the image in one block. The bytes go to a temporary file beside the
// target that replaces it only when complete, so a failed write never leaves a
// shortened image for the assistant. False when the image has the wrong size or
// the file cannot be written.
bool SaveImageFile(const std::string &FileName, const std::vector<uint8_t> &Image);
bool WriteQ60ConfigFile(const std::string &FileName, const TKeloQ60ConfigRecord &Config);
// The name under which the main program calls it.
inline bool WriteQ60ConfigImage(const std::string &FileName, const TKeloQ60ConfigRecord &Config)
{
    return WriteQ60ConfigFile(FileName, Config);
}

// ---- Fixed-size configuration fields ----------------------------------------------------
constexpr uint32_t CfgObcData = 0x5800;
constexpr int CfgObcDataSize = 4;
constexpr uint32_t CfgLoggerInterval = 0x5820;   // u16
constexpr uint32_t CfgZoraveParameters = 0x59FE;
constexpr int CfgZoraveParametersSize = 248;
constexpr uint32_t CfgHeightClasses = 0x4280;
constexpr int CfgHeightClassesSize = 34;
using TKeloQ60ObcData = std::array<uint8_t, CfgObcDataSize>;
using TKeloQ60ZoraveParameters = std::array<uint8_t, CfgZoraveParametersSize>;
using TKeloQ60HeightClasses = std::array<uint8_t, CfgHeightClassesSize>;
using TKeloQ60CycleTableEntry = std::array<uint8_t, CycleTableEntrySize>;

class TKeloQ60;

// ---- The analyzer's flash image ---------------------------------------------------------
// Version words here are in memory order (major in the low byte); the no-version
// value is 0.
class TKeloQ60Mem : public TNorvMem {
public:
    TKeloQ60Mem();
    ~TKeloQ60Mem() override;
    TKeloQ60Mem(const TKeloQ60Mem &) = delete;
    TKeloQ60Mem &operator=(const TKeloQ60Mem &) = delete;

    bool SectorLoaded[Q60SectorCount] = {};
    uint32_t SectorByteCount[Q60SectorCount] = {};
    TNorvMemSegmentTable SectorSegments[Q60SectorCount];
    bool ImageValid = false;
    uint16_t PlatformVersion = 0;
    std::string FileName;

    void Clear() override;

    // ---- Sectors
    bool IsSectorLoaded(int Sector) const;
    void GetSectorSegments(int Sector, TNorvMemSegmentTable &Table) const;
    bool SplitSegmentsBySector();
    // Only sector 1 (the configuration block) counts as loaded afterwards.
    void MarkOnlyConfigSectorLoaded();
    // Moves the kernel data (0x3F00..0x3FCD) and then the signature text of
    // sector 0 (0x3FCE..0x3FFB) into pieces of their own at places 1 and 2 of
    // sector 0's table, so that they are programmed first and separately. False
    // when sector 0 holds nothing or its table has no room for the cuts.
    bool IsolateKernelSegments();

    // ---- Loading
    bool LoadFirmwareFile(const std::string &AFileName, int &LineCount, int &IoResult, int &Err);

    // ---- Checksums (CRC-32, stored least significant byte first)
    uint32_t UpdateSectorCrc(int Sector);
    uint32_t CalcSectorCrc(int Sector) const;
    uint32_t ReadSectorCrc(int Sector) const;
    bool IsSectorCrcLoaded(int Sector) const;
    uint32_t CalcConfigBlockCrc() const;
    uint32_t UpdateConfigBlockCrc();
    uint32_t CalcInherentNameCrc() const;
    uint32_t ReadInherentNameCrc() const;
    uint32_t CalcAdaptedNameCrc() const;
    uint32_t UpdateAdaptedNameCrc();
    uint32_t ReadAdaptedNameCrc() const;

    // ---- Signatures and versions
    void ReadSectorSignatureText(int Sector, std::string &Text) const;   // the 46 raw bytes
    bool ReadSectorSignature(int Sector, TKeloQ60SectorSignature &Signature) const;
    bool ReadConfigBlockSignature(TKeloQ60SectorSignature &Signature) const;
    bool HasValidSectorSignature(int Sector) const;
    bool GetSectorVersion(int Sector, uint16_t &Version) const;
    bool GetPlatformVersion(uint16_t &Version) const;
    void GetPlatformDescription(std::string &Text) const;
    void GetModuleName(std::string &Text) const;
    bool SetConfigSignatureDateTime(const std::string &Date, const std::string &Time);
    bool StampConfigSignatureNow();

    // ---- Kernel data
    // Raw bytes of field 0..16 in layout 0 (1.0) or 1 (1.2); false when the field
    // does not exist in the layout or is not loaded.
    bool ReadKernelField(int Field, int Layout, std::string &Bytes) const;
    bool WriteKernelField(int Field, int Layout, const std::string &Bytes);
    bool ReadKernelInfo(TKeloQ60KernelInfo &Info) const;
    bool WriteKernelInfo(const TKeloQ60KernelInfo &Info);
    bool IsModelCOrSProduct() const;
    int GetModelCode() const;
    bool IsClassCOrCLModel() const;
    bool IsRtcVariant() const;
    bool IsZoraveVariant() const;
    bool IsSwVariant() const;

    // ---- Firmware name blocks
    void ReadInherentFirmwareName(std::string &Text) const;
    void GetInherentFirmwareName(std::string &Text) const;
    bool IsInherentFirmwareNameErased() const;
    bool IsAdaptedNameBlockErased() const;
    // Only into a loaded, erased block: the name cut to 59 characters, padded
    // with zero bytes to 60, and its CRC.
    bool SetAdaptedFirmwareName(const std::string &Name);

    // ---- Configuration block: reading
    void ReadConfigRomVersionWord(uint16_t &Version) const;
    bool TryGetConfigRomVersion(uint16_t &Version) const;
    uint16_t ConfigRomVersion() const;
    void GetConfigRomVersion(uint16_t &Version) const;
    uint8_t GetAsc0Protocol() const;        // 0xFF when not loaded
    int GetAsc0ProtocolCode() const;
    uint32_t GetAsc0BaudRate() const;
    uint8_t GetAsc0TwoWire() const;         // 0xFF when not loaded
    uint16_t GetAsc0SendDelay() const;
    uint8_t GetFunctionAreaCount() const;
    uint16_t GetCanBaudRate() const;
    uint16_t GetDeviceAddress() const;
    bool GetObcData(TKeloQ60ObcData &Data) const;
    uint16_t GetLoggerInterval() const;
    bool GetZoraveParameters(TKeloQ60ZoraveParameters &Data) const;
    bool GetHeightClasses(TKeloQ60HeightClasses &Data) const;
    bool ReadFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const;
    bool GetFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const;
    bool GetValidFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const;
    bool ReadSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const;
    bool GetSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const;
    bool GetValidSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const;
    bool ReadCycleTableEntry(int Index, TKeloQ60CycleTableEntry &Entry) const;
    bool ReadExtFunctionAreaEntry(int Index, TKeloQ60ExtFunctionAreaEntry &Entry) const;
    uint8_t CountValidFunctionAreas() const;
    void CountAreaElements(std::array<int, 16> &Counts) const;   // area k at index k-1
    bool SumFunctionAreaCounts(int N, uint8_t &Sensors, uint16_t &Elements) const;

    // ---- Configuration block: writing (only where the whole field is loaded;
    // the block's CRC is stored again afterwards)
    bool SetAsc0BaudRate(uint32_t Value);
    bool SetAsc0TwoWire(uint8_t Value);
    bool SetAsc0SendDelay(uint16_t Value);
    bool SetCanBaudRate(uint16_t Value);
    bool SetFunctionAreaCount(uint8_t Value);
    bool SetSensorCount(uint8_t Value);
    bool SetTotalElementCount(uint16_t Value);
    bool SetDeviceAddress(uint16_t Value);
    bool SetFunctionAreaEntry(int Index, const TKeloQ60FunctionAreaEntry &Entry);
    bool SetSensorConfigEntry(int Index, const TKeloQ60SensorConfigEntry &Entry);
    bool SetExtFunctionAreaEntry(int Index, const TKeloQ60ExtFunctionAreaEntry &Entry);
    bool SetObcData(const TKeloQ60ObcData &Data);
    bool SetLoggerInterval(uint16_t Value);
    bool SetZoraveParameters(const TKeloQ60ZoraveParameters &Data);
    bool SetHeightClasses(const TKeloQ60HeightClasses &Data);
    bool SetParameterSignature(const std::string &Text);
    bool SetParameterSignatureIfSupported(const std::string &Text);

    void LogConfigBlockAsHex();

private:
    bool WriteConfigField(uint32_t Address, uint32_t Size, const void *Data);
    bool ReadLoaded(uint32_t Address, uint32_t Size, void *Data) const;
};
