// Fuzz target of the installation-mode receive path: the input chooses the mode
// (one area or the whole analyzer, value count, analyzer class) and the rest is
// the characters the analyzer streams. The stream goes through the VKX client to
// the port's handlers and on to function-area windows; nothing may crash or read
// past the values it was given.
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class Window : public TFormKeloFAWinPrototype {
public:
    void ShowCycleValues(int Count, std::string &Data) override { bytes += Data.size() + size_t(Count); }
    void HandleFAEvent(int Kind, std::string &Text) override { bytes += Text.size() + size_t(Kind); }
    size_t bytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 4)
        return 0;
    const uint8_t mode = Data[0];
    const uint8_t count = Data[1];
    const uint8_t areas = uint8_t(1 + Data[2] % 4);
    // The door string: its length, then its bytes (the area address of each element).
    const std::string doors(reinterpret_cast<const char *>(Data + 4), std::min<size_t>(Data[3] % 32, Size - 4));
    const size_t start = 4 + doors.size();
    const std::string stream(reinterpret_cast<const char *>(Data + start), Size - start);

    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort("COM88", {}));
    if (!port || !port->Protocol())
        return 0;
    TKeloDevInfo info;
    info.PortName = "COM88";
    info.Kind = 2;
    TKeloAnaCom ana(info);
    ana.ConfigDate = "Mar 14 2019";
    ana.ClassCOrCL = (mode & 0x80) != 0;
    ana.FACount = areas;
    ana.DoorString = doors;
    info.Kind = 3;
    std::vector<std::unique_ptr<TKeloFACom>> fas;
    std::vector<Window> windows(areas);
    TKeloSenCom sensor(info);
    for (int k = 0; k < areas; ++k) {
        ana.FAAddr[size_t(k)] = uint8_t(k + 1);
        auto fa = std::make_unique<TKeloFACom>(info);
        fa->SetAnalyzerCom(&ana);
        fa->FAAddr = uint8_t(k + 1);
        fa->SensorCount = 1;
        fa->Sensors[1] = &sensor;
        fa->MarkedValues = 1;
        fa->CycleTab->ElemCount = uint16_t(count % 16);
        for (int i = 0; i < fa->CycleTab->ElemCount; ++i) {
            fa->CycleTab->GetElem(i)->ElemNo = (i % 2) ? 0x80 : 0x10;
            fa->CycleTab->GetElem(i)->Sensor = &sensor;
        }
        FARegistry[k] = fa.get();
        fa->RegistrySlot = uint32_t(k);
        fa->Window = &windows[size_t(k)];
        windows[size_t(k)].ShownFA = fa.get();
        fas.push_back(std::move(fa));
    }
    port->CurrentAnalyzer = &ana;
    TUniversalKeloProtocol *p = port->Protocol();
    p->DeviceAddress = 1;
    p->Key = (mode & 0x40) ? 255 : uint8_t(1 + mode % areas);
    p->ValueCount = count;
    p->SubCommand = (mode & 0x20) ? 'D' : 'S';
    p->EnterInstallationModeState();
    p->ProcessInstallationCharacters(stream);
    p->InstallationMode = false;
    for (auto &fa : fas)
        fa->Sensors = {};
    fas.clear();
    ClearFARegistry();
    return 0;
}
