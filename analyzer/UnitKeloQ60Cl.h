#pragma once
// The Q60 analyzer in memory: its flash image (TKeloQ60Mem) with the sectors,
// signatures, kernel data and configuration fields of the flash layout, kept
// with right checksums after every change, and the configuration image file
// that hands an analyzer's configuration to the configuration assistant.

#include "Classes.h"
#include "UnitKeloClLib.h"
#include "UnitKeloQ60Map.h"
#include "UnitKeloQ60Naming.h"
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
class TKeloFAQ60;

// ---- Sensor behind a Q60 analyzer -------------------------------------------------------
struct TKeloSenQ60AreaSlot {
    uint8_t AreaNumber = 0;
    uint8_t ElementNumber = 0;
    uint8_t Extra = 0;                    // the assigned area's address
    TKeloFAQ60 *FunctionArea = nullptr;   // not owned
};

constexpr int SensorElementListSize = 45;
struct TKeloSensorElementList {
    uint8_t Count = 0;
    std::array<uint8_t, SensorElementListSize> Items{};
};

class TKeloSenQ60 : public TKeloSen {
public:
    explicit TKeloSenQ60(const TKeloDevInfo &Info);
    // A pair never keeps a reference to a freed head.
    ~TKeloSenQ60() override;

    void SetNoPartnerSync(bool Value) { NoPartnerSync = Value; }
    void LinkPartner(TKeloSenQ60 *Other);
    TKeloFAQ60 *GetAreaFunctionArea(int Slot, uint8_t &Element) const;
    uint8_t GetAreaNumber(int Slot) const;
    void SetAreaNumber(int Slot, uint8_t Value);
    uint8_t GetAreaElement(int Slot) const;
    void SetAreaElement(int Slot, uint8_t Value);
    void SetAreaExtra(int Slot, uint8_t Value);
    void SetAreaFunctionArea(int Slot, TKeloFAQ60 *Value);
    uint8_t ElementCount() const { return ElementAddresses.Count; }
    uint8_t ElementAddress(int Index) const;   // 255 unless Index < Count
    void SetElementCount(int N);               // more than 45 gives 0
    void SetElementAddress(int Index, uint8_t Value);
    void SetTypeName(const std::string &Text);
    std::string GetIdText() const;             // the record's type text, 8 characters
    void SetIdText(const std::string &Text);   // up to 10 characters
    void SetFirmwareText(const std::string &Text);
    std::string Description() const;
    int Temperature() const;

    bool NoPartnerSync = false;
    TKeloSenQ60 *Partner = nullptr;   // not owned
    uint32_t SensorId = 0;
    uint32_t SensorNumber = 0;
    std::array<TKeloSenQ60AreaSlot, 4> AreaSlots{};   // 1..3
    uint8_t DoorType = 0;
    uint16_t CycleTime = 0;
    TKeloSensorElementList ElementAddresses;
    TShortString<16> TypeName;
    TShortString<8> FirmwareText;
    uint8_t RawTemperature = 0;

private:
    void ApplyTypeName(const std::string &Text);
    void ApplyIdText(const std::string &Text);
    void ApplyFirmwareText(const std::string &Text);
    static bool ValidSlot(int Slot) { return Slot >= 1 && Slot <= 3; }
};

// ---- Function area of a Q60 analyzer -------------------------------------------------------
struct TKeloSensorRecord {
    TShortString<16> TypeName;
    TShortString<8> IdText;
    TShortString<8> FirmwareText;
};

struct TFAAnaData {
    std::string AnalyzerText;       // product name + " @ " + port name
    std::string DeviceNumberText;
    uint8_t DeviceAddress = 0;
    std::string FirmwareText;       // adapted firmware name + " [" + configuration date + "]"
};

struct TFAAnaDataRec {
    TShortString<100> AnalyzerText;
    TShortString<100> DeviceNumberText;
    uint8_t DeviceAddress = 0;
    TShortString<255> FirmwareText;
};

// The number of cycles a recording at CycleTime microseconds holds at most:
// the time stamp of each cycle (the cycles before it times the cycle time)
// must fit in 32 bits, which at 17.6 ms ends after 244,033 cycles (71.6
// minutes). Without a cycle time every stamp is 0 and there is no such end.
int64_t RecordableCycleCount(uint32_t CycleTime);

class TKeloFAQ60 : public TKeloFA {
public:
    explicit TKeloFAQ60(const TKeloDevInfo &Info);

    TKeloSenQ60 *GetSensor(int i) const;
    void GetSensorRecord(int Index, TKeloSensorRecord &Rec) const;   // 0-based, below SensorCount
    void SetSensorRecord(int Index, const TKeloSensorRecord &Rec);
    // Position i (0..Count-1) gets group i+1, element number = the pair's code and
    // the address bits of the pair, with the info byte and name of its sensor slot
    // (SensorInfo and SensorNames indexed by slot 1..16 at index slot-1).
    void FillCycleTable(const std::array<uint8_t, 16> &SensorInfo, const std::array<std::string, 16> &SensorNames,
                        const TElementTable &Pairs, int Count);
    void BeginCycleData(const std::string &Data);
    bool IsMarkedElement(int a) const;
    // The next marked element's value (2 bytes, low byte first) and the index of
    // its sensor among the area's sensors; false when data or elements run out.
    bool NextCycleValue(int &SensorIndex, int &Value);
    void ClearStatusFlag() { StatusFlag = 0; }
    bool SetStatusFlag(uint8_t Value);
    virtual void ResetSensorTemperatures();
    virtual bool SetSensorTemperature(int Index0, uint8_t Raw, int &Celsius);
    virtual void Reset();
    void GetAnaData(TFAAnaDataRec &Rec) const;

    // Recording into an open signal-file builder (Handle null: nothing to do,
    // true). Time stamps are cycle counts times CycleTime (microseconds) and must
    // fit in 32 bits, else std::overflow_error. CycleNumber of RecordCycleValues
    // counts the cycles written so far and advances after each successful write.
    bool RecordCycleValues(void *Handle, uint32_t &CycleNumber, const void *Data);
    // Bit 31 of DoorState set: open (both wings 100), else closed (0). Cycle 0 is refused.
    bool RecordDoorChange(void *Handle, uint32_t DoorState, uint32_t CycleNumber);
    // The main program's form: bit 31 the door state, bits 0..30 the cycle number.
    bool RecordDoorChange(void *Handle, uint32_t Packed);
    // HexText: the temperature byte as hex digits (0 when it is no hex byte).
    bool RecordTemperature(void *Handle, uint8_t Sensor, const std::string &HexText, uint32_t CycleNumber);

    std::array<TKeloSensorRecord, KeloMaxSensors + 1> SensorRecords{};   // 1..32
    std::string CycleData;
    int ReadPosition = 1;          // 1-based
    uint16_t ElementCounter = 0;
    uint8_t StatusFlag = 0;
    uint8_t MarkedValues = 0;
    TFAAnaData AnaData;

private:
    int64_t CycleTimeStamp(uint32_t Cycles) const;
};

// The registered Q60 function area of that port and area address, else null.
TKeloFAQ60 *FindFunctionAreaQ60(const std::string &PortName, uint8_t FAAddr);

// ---- The analyzer ------------------------------------------------------------------------
struct TSensorAreaSlot {
    uint8_t AreaNumber = 0;
    uint8_t ElementNumber = 0;
    uint8_t AreaAddress = 0;
};

// Version words of the analyzer are in memory order (major in the low byte).
class TKeloQ60 : public TKeloAna {
public:
    using TKeloAna::TKeloAna;

    void ClearConfiguration();
    bool IsConfigurationRead() const { return ConfigState == 2; }
    // Derives the analyzer's properties and tables from Config. Unknown sensor
    // types are replaced and reported in Problems (may be null). A total element
    // count or device address above 255 raises std::range_error.
    void EvaluateConfiguration(const TKeloCycleTabListPrototype *Catalogue, TStringList *Problems);
    bool HasRtcOption() const;
    bool HasZoraveInterface() const;
    bool HasSwInterface() const;
    int ModelName(std::string &Name) const;
    std::string DeviceNumberText() const;
    std::string PlatformVersionText() const;
    void GetFAAddressRange(uint8_t &Min, uint8_t &Max) const;
    void SetFunctionArea(int i, TKeloFA *FA);
    TKeloFA *GetFunctionArea(int i) const;
    TKeloSenQ60 *GetSensor(int i) const;
    uint8_t GetSensorInfoByte(int i) const;
    void SetSensorInfoByte(int i, uint8_t Value);
    std::string GetSensorTypeName(int i) const;
    void SetSensorTypeName(int i, const std::string &Name);
    uint32_t GetSensorAddress(int i) const;
    int GetSensorElementCount(int i) const;
    uint8_t GetFAAddress(int i) const;
    void SetFAAddress(int i, uint8_t Address);
    uint8_t GetFASensorCount(int i) const;
    void SetFASensorCount(int i, uint8_t Count);
    void SetFAExtraByte(int i, uint8_t Value);
    bool GetSensorAreaAssignments(int Sensor, uint8_t Bits, TKeloSensorElementList &Elements, uint16_t &CycleTime,
                                  uint8_t &DoorType, uint16_t &FunctionBits, std::array<TSensorAreaSlot, 3> &Slots) const;
    void CollectSensorElements(uint8_t Bits, TKeloSensorElementList &List) const;
    bool SelectFunctionAreaElements(int Area, TFlags16 &Picked, TElementTable &Table, int &Count,
                                    TFlags16 &Used) const;
    int FAOfSensorPosition(int N) const;
    // False when N is outside 1..16 or one of areas 1..N has no sensor or no element.
    bool SumAreaCounts(int N, uint8_t &Sensors, uint16_t &Elements) const;
    bool SetConfigAreaCounts(int N);
    void SetSensorAddressInConfig(int Index, uint32_t Address);
    void FillSensorCycleTab(const TKeloSenQ60 *Sensor, TKeloCycleTab *Table) const;
    bool IsInherentNameErased() const;
    void LogSummary() const;
    void LogSensors() const;
    void LogFirmwareParameters() const;

    // The names under which the access layers and the main program call them.
    void SetSensorAddress(int Index, uint32_t Address) { SetSensorAddressInConfig(Index, Address); }
    void BuildSensorCycleTable(const TKeloSenQ60 *Sensor, TKeloCycleTab *Table) const
    {
        FillSensorCycleTab(Sensor, Table);
    }
    int DoorOfSensor(int Position) const { return FAOfSensorPosition(Position); }
    bool SetDoorCount(int N) { return SetConfigAreaCounts(N); }

    uint8_t ConfigState = 0;
    TKeloQ60ConfigRecord Config;
    bool Evaluated = false;
    uint8_t RunLevel = 0;

    std::string ProductName;
    uint8_t Year = 0;
    uint16_t SerialNumber = 0;
    uint32_t CpuClock = 0;
    uint32_t OscillatorClock = 0;
    uint16_t SramSize = 0;
    std::string RtcType;
    uint16_t NvramSize = 0;
    std::string SensorInterfaceType;
    std::string SystemInterfaceType;
    uint32_t Asc0BaudRate = 0;
    uint32_t MaxServiceBaudRate = 0;
    bool StartupIsJ1708 = false;
    bool StartupIsIbis = false;
    bool Ibis8N1 = false;
    std::string StartupProtocolText;
    uint16_t ConfigRomVersion = 0;
    uint8_t TotalElementCount = 0;
    uint8_t DeviceAddress = 0;
    uint16_t CycleTime = 0;
    uint16_t PlatformVersion = 0;
    std::string PlatformDescription;
    std::string AdaptedFirmwareName;
    std::string InherentFirmwareName;
    std::string ModuleName;
    std::string ParameterSignature;
    std::string ConfigSignatureName;
    std::string ConfigDate;
    bool AnaFunctionBit4 = false;
    bool AnaFunctionBit3 = false;

    // Per area and per sensor, entry k (1..16) at index k-1.
    std::array<uint8_t, 16> FAAddr{};
    std::array<uint8_t, 16> FAInputPolarity{};
    std::array<int, 16> FAChatterTime{};
    std::array<int, 16> FAElementCount{};
    std::array<uint8_t, 16> FASensorCount{};
    std::array<int, 16> FAAssignmentCount{};
    std::array<uint8_t, 16> FAExtraByte{};
    std::array<uint8_t, 16> SensorInfo{};
    std::array<std::string, 16> SensorTypeNames;
    std::array<uint32_t, 16> SensorAddress{};
    std::array<bool, 16> SensorInArea{};
    std::array<int, 16> SensorElementCount{};
    std::array<uint8_t, 16> SensorFAAddr{};
    TElementTable ElementTable{};
    std::string DoorString;

private:
    int AreaLimit() const { return FACount < 16 ? FACount : 16; }
    int SensorLimit() const { return SensorCount < 16 ? SensorCount : 16; }
};

// The lowest and highest area address of an analyzer (both 0 without one).
inline void GetFAAddressRange(const TKeloQ60 &Analyzer, uint8_t &Min, uint8_t &Max)
{
    Analyzer.GetFAAddressRange(Min, Max);
}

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
    uint8_t GetSensorCount() const;         // 0 when not loaded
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

    // ---- Analyzer objects
    bool LoadFromAnalyzer(const TKeloQ60 *Analyzer, int &Err);
    bool StoreToAnalyzer(TKeloQ60 *Analyzer, int &Err) const;
    bool CreateVirtualAnalyzer(int &Err);
    void FreeVirtualAnalyzer();

    TKeloQ60 *VirtualAnalyzer = nullptr;   // owned
    TKeloStringList FAList;                // owns its TKeloFAQ60 objects

private:
    bool WriteConfigField(uint32_t Address, uint32_t Size, const void *Data);
    bool ReadLoaded(uint32_t Address, uint32_t Size, void *Data) const;
};
