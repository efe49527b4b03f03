#pragma once
// The analyzer, function areas and sensors reached over the service port, as
// device-model objects, and the two builders that make them from a read-out:
// sensors configured in the analyzer (layout 1) or reported from its CAN bus
// (layout 2). The caller owns what the builders hand back.

#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60Naming.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TKeloQ60ComPort;
class TKeloCycleTabListPrototype;

class TKeloAnaCom : public TKeloQ60 {
public:
    explicit TKeloAnaCom(const TKeloDevInfo &Info);

    // Store when Index does not exceed the function-area or sensor count.
    void SetFunctionArea(int Index, TKeloFA *Area);
    void SetSensor(int Index, TKeloSen *Sensor);
    void SetFASelection(int Index, const TFlags16 &Selection, uint8_t SensorCount);
    // Class C and CL analyzers count 4000 and 8000 µs cycles as 20000 and 24000.
    uint16_t MappedCycleTime() const;
    void GetFAAnaData(TFAAnaData &Data) const;

    TKeloQ60ComPort *Port = nullptr;   // not owned
    bool ClassCOrCL = false;
    bool CanBaudButNoSensors = false;
    bool NeitherSensorsNorCanBaud = false;
    uint32_t WantedFeatureFlags = 0;
    uint32_t FeatureMask = 0;
    uint32_t FeatureFlagsRead = 0;
    std::array<uint8_t, 11> SectorFlags{};
    int SectorFlagCount = 0;
    std::array<TFlags16, 16> FASelection{};   // area k at index k-1
};

class TKeloFACom : public TKeloFAQ60 {
public:
    explicit TKeloFACom(const TKeloDevInfo &Info);

    TKeloAnaCom *AnalyzerCom() const;
    void SetAnalyzerCom(TKeloAnaCom *Analyzer);
    void SetSensor(int Index, TKeloSen *Sensor);   // 1..SensorCount

    TKeloQ60ComPort *Port = nullptr;   // not owned
    uint8_t ClassCOrCL = 0;
    uint16_t KindWord = 0;
    uint16_t ConfigWord2 = 0;          // the word at offset 2 of the area's configuration entry
    uint8_t AreaIndex = 0;             // 1..16 within the analyzer
};

class TKeloSenCom : public TKeloSenQ60 {
public:
    explicit TKeloSenCom(const TKeloDevInfo &Info);

    uint8_t SensorKind = 1;
    uint8_t AnaIndex = 0;   // the sensor's index at its analyzer, 1..16
};

// Called after each object has been made: owner, the new object, the caller's counter.
using TComDeviceCreatedEvent = std::function<void(void *Owner, TKeloDevice *Device, uint16_t *Counter)>;
extern TComDeviceCreatedEvent OnComAnalyzerCreated;
extern TComDeviceCreatedEvent OnComFACreated;
extern TComDeviceCreatedEvent OnComSensorCreated;
extern void *ComDeviceOwner;

// Layout 1. True when the analyzer was made with every one of its areas and sensors. False
// with Code 66304 or 66305 and no analyzer when the analyzer could not be made; false with
// Code 66304 or 66306 and the analyzer with what was made of it when an area or a sensor
// could not be made (the loop of its level ends there): Unbuilt then names it and why.
bool BuildAnalyzerObjects(uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code, uint16_t *Counter,
                          TKeloAnaCom *&Analyzer, TKeloQ60ComPort *Port, const TQ60ReadOut &ReadOut,
                          std::string *Unbuilt = nullptr);
// Layout 2: areas from the function-area lists, sensors from the sensor identities.
bool BuildAnalyzerObjects2(uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code,
                           uint16_t *Counter, TKeloAnaCom *&Analyzer, TKeloQ60ComPort *Port,
                           const TQ60ReadOut &ReadOut, std::string *Unbuilt = nullptr);
// An analyzer known without its configuration (its objects read from a function-area
// file, which keeps none): the configuration read out of it over Port, at its address and
// over its link, and given to it and its areas in the function-area registry as the search
// gives it, so that the installation mode of its areas can start. False, with Error saying
// why, when it cannot be read, or when the analyzer there is another one or lacks one of
// the areas; the objects are left as they were then.
bool ReadAnalyzerConfiguration(TKeloAnaCom &Analyzer, TKeloQ60ComPort &Port, uint32_t WantedFlags,
                               uint32_t FeatureMask, std::string &Error);

// The catalogue the builders use (nullptr: KeloCycleTabs).
extern TKeloCycleTabListPrototype *ComBuildCatalogue;
