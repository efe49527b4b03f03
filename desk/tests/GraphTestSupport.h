#pragma once
// Function areas of known shape for the signal graph's tests: a serial area
// with an analyzer whose configuration record the test may fill, and a cycle
// table of so many sensors and elements.

#include "UnitKeloClLib.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"

#include <memory>
#include <string>

namespace graphtest {

struct TTestArea {
    std::unique_ptr<TKeloAnaCom> Analyzer;
    std::unique_ptr<TKeloFACom> FA;
};

// Elements are spread evenly over the sensors, in sensor order; element p has
// element code 16 × (p mod 16), group number p + 1, flags Flags of its sensor.
inline TTestArea MakeArea(int Sensors, int Elements, uint16_t CycleTime, uint8_t Flags = 0x11,
                          const std::string &SensorTypes = "RNGE7.xx RNGE7.xx.180",
                          const std::string &ShortName = "A7", const std::string &Name = "Door A")
{
    TTestArea a;
    TKeloDevInfo info;
    info.Kind = KeloKindAnalyzer;
    info.PortName = "COM3";
    a.Analyzer = std::make_unique<TKeloAnaCom>(info);
    info.Kind = KeloKindFA;
    info.Id = 0x000205;
    info.TypeText = "Q60C";
    a.FA = std::make_unique<TKeloFACom>(info);
    a.FA->SetAnalyzerCom(a.Analyzer.get());
    a.FA->CycleTime = CycleTime;
    a.FA->RegistrySlot = 4;
    a.FA->SensorCount = static_cast<uint8_t>(Sensors);
    TKeloCycleTab &t = *a.FA->CycleTab;
    t.SensorCount = static_cast<uint8_t>(Sensors);
    t.ElemCount = static_cast<uint16_t>(Elements);
    t.BaseAddress = 0;
    t.ShortName = ShortName;
    t.Description = Name;
    if (!SensorTypes.empty())
        t.SensorTypes->Add(SensorTypes);
    const int perSensor = (Elements + Sensors - 1) / Sensors;
    for (int p = 0; p < Elements; ++p) {
        TKeloCycleTabElem *e = t.GetElem(p);
        const int s = p / perSensor;
        e->Address = static_cast<uint8_t>(32 * s);
        e->ElemNo = static_cast<uint8_t>(16 * (p % 16));
        e->Flags = s == 1 ? static_cast<uint8_t>(Flags | 0x80) : Flags;
        e->Group = static_cast<uint32_t>(p + 1);
    }
    return a;
}

} // namespace graphtest
