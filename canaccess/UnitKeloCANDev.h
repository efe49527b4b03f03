#pragma once
// The devices found on the CAN bus: the analyzer, its function areas and the
// sensors, as device-model objects. Each takes its answer frames of a device
// search (TCanKeloReceiver::QueryAnalyzer) and the function areas place the
// cycle data that arrives afterwards.

#include "UnitKeloCANReceiver.h"
#include "UnitKeloQ60Cl.h"

#include <array>
#include <cstdint>
#include <string>

// What every CAN function area keeps of its analyzer (the description shown
// with the area and written into its signal files).
struct CanAnalyzerInfo {
    std::string Text1;    // product name + " @ " + port text
    std::string Text2;    // device number text
    uint8_t Number = 0;   // device address from the configuration
    std::string Text3;    // adapted firmware name [+ " [" + configuration date + "]"]
};

class TKeloAnaCan : public TKeloQ60, public TCanAnalyzerVkx {
public:
    explicit TKeloAnaCan(const TKeloDevInfo &Info);

    // A code-65 answer: FA count and sensor count (valid when both are 1..8).
    // The FA and sensor counters start again in every case. True for code 65.
    bool SetupFromFrame(const TCanKeloFrame &Frame);
    // Stored when Index is 1..FA count resp. 1..sensor count.
    void SetFA(int Index, TKeloFA *FA);
    void SetSensor(int Index, TKeloSen *Sensor);
    void NextFAIndex() { ++FACounter; }
    void NextSensorIndex() { ++SensorCounter; }
    // The counter, and whether it is a valid index (1..count).
    bool TakeFAIndex(uint8_t &Index) const;
    bool TakeSensorIndex(uint8_t &Index) const;
    void BuildAnalyzerInfo(CanAnalyzerInfo &Info) const;

    bool CanConnection = true;
    uint8_t FACounter = 0;
    uint8_t SensorCounter = 0;
};

class TKeloSenCan : public TKeloSenQ60, public TCanSensorState {
public:
    explicit TKeloSenCan(const TKeloDevInfo &Info);
    // FromAnalyzer: a sensor reported by its analyzer (code 67), which never
    // passes its texts on to a partner.
    static TKeloSenCan *CreateOnBus(const TKeloDevInfo &Info, bool FromAnalyzer);

    // One packet of a code-67 or code-82 answer; other codes: true, nothing changes.
    bool SetupFromFrame(const TCanKeloFrame &Frame, TKeloAnaCan *Analyzer);
    // Slots 3, 2, 1: an unused slot (FA address and position both 0xFF) becomes 0/0,
    // up to the first slot in use.
    void ClearUnusedAreaSlots();
    bool FromAnalyzer() const { return NoPartnerSync; }
    // The type name the programs give a sensor by its flag byte (the distance sensors'
    // family name, ".180" after bit 7), as its answer to the search names it.
    void NameByFlags(uint8_t Flag);
    // The name the sensor goes by in the device list, its properties and the device tree:
    // the default sensor name, its number at the analyzer that reported it (else its
    // device number) and its bus address in hex, "Sensor 10_00001 [01]", "Sensor 2 [02]".
    std::string DisplayName() const;

    std::array<bool, 5> PacketOk{};   // 1..4
    int32_t FramesPerCycle = 0;       // ceil(element count / 3)
    uint16_t MasterSlave = 0;         // 1 = slave
    uint8_t ConfigByte = 0;
    uint8_t CanAddress = 0;           // logical CAN address, 0..127
    // A sensor read from a function-area file: the file keeps no CAN address.
    bool CanAddressKnown = true;
};

class TKeloFACan : public TKeloFAQ60 {
public:
    explicit TKeloFACan(const TKeloDevInfo &Info);

    // A code-66 answer.
    bool SetupFromFrame(const TCanKeloFrame &Frame, TKeloAnaCan *Analyzer);

    TKeloAnaCan *GetAnaCan() const;
    TKeloSenCan *GetSenCan(int n) const;   // 1..sensor count, else nullptr
    void SetSensor(int n, TKeloSen *Sensor);
    uint8_t GetSensorNo(int n) const;      // analyzer sensor index, 0 when none
    uint32_t GetSensorParam(int n) const;  // 24-bit bus identifier, 0 when none

    struct TSensorGroup {
        int First = 0;                     // first element number (1-based), 0 = unused
        TKeloSenCan *Sensor = nullptr;
    };
    void ClearSensorGroups();
    bool GroupUsed(int g) const;
    void SetGroup(int g, int First, TKeloSenCan *Sensor);
    int GroupFirstElement(int g) const;    // 0 for an unused group
    void BuildSensorGroups();

    void ClearElementMarks();
    void SetElementFilter(bool On);
    void MarkElementReceived(int e);
    void ClearElementValues();
    // A value for position 1..256; a complete cycle goes to the window's
    // ShowCycleValues (two bytes per position, low byte first).
    void StoreCycleValue(int8_t CycleByte, int Position, uint16_t Value);

    void ResetSensorTemperatures() override;
    bool SetSensorTemperature(int Index0, uint8_t Raw, int &Celsius) override;
    void Reset() override;

    bool CanFlag = true;
    std::array<TSensorGroup, 32> SensorGroups{};
    bool ElementFilter = false;
    std::array<uint8_t, 257> ElementMarks{};       // 1..256
    bool SingleMark = false;
    std::array<uint16_t, 257> CycleValues{};       // 1..256
    std::array<uint8_t, 257> CycleValueReceived{}; // 1..256
    // The sensor object at each position 0..31 of the area. (The description
    // records of the base class are SensorRecords.)
    std::array<TKeloSenCan *, 32> CanSensorRecords{};
    CanAnalyzerInfo AnalyzerInfo;
};

// Puts TKeloFACan into the CAN entry of the function-area classes.
void RegisterCanDeviceClasses();
