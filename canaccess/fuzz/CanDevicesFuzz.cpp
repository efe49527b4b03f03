// Random frames into the CAN receiver with the device classes attached: first
// as the answers of a device search (sorted, registered, linked, built into
// function areas, taken as EEPROM and VKX answers), then as bus traffic to the
// areas' windows (cycle data, port status, door answers).
//
// Input: one mode byte for the windows, then records of 13 bytes: identifier
// (4 bytes, little-endian), data length, 8 data bytes. A record with the
// identifier FFFFFFFF ends the search part.

#include "UnitKeloCANDev.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Window : public TFormKeloFAWinPrototype {
public:
    void HandleFAEvent(int, std::string &Text) override { bytes += Text.size(); }
    void ShowCycleValues(int, std::string &Data) override { bytes += Data.size(); }
    size_t bytes = 0;
};

struct Unit {
    Unit() { InitializeKeloCANCl(); }
    ~Unit() { FinalizeKeloCANCl(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static Unit unit;
    if (Size < 1)
        return 0;
    const uint8_t mode = Data[0];
    std::vector<TCanKeloFrame> search, bus;
    bool inSearch = true;
    for (size_t at = 1; at + 13 <= Size; at += 13) {
        uint32_t id;
        std::memcpy(&id, Data + at, 4);
        if (id == 0xFFFFFFFFu) {
            inSearch = false;
            continue;
        }
        TCanKeloFrame f;
        f.Id = id & CanIdMask;
        // The receive path cuts the library's length to 0..8.
        f.Length = std::min<uint8_t>(Data[at + 4], 8);
        std::memcpy(f.Data.data(), Data + at + 5, 8);
        (inSearch ? search : bus).push_back(f);
    }

    ClearFARegistry();
    TCanKeloReceiver &r = *CanReceiver;
    r.ClearMonitor();
    r.ClearFrames();
    r.AnalyzerNode = search.empty() ? 0 : search.front().NodeId();
    for (const auto &f : search)
        r.AddFrameLocked(std::make_unique<TCanKeloFrame>(f));
    r.SortAnswers();
    bool failed = false;
    std::string text;
    while (r.FrameCount() > 0) {
        r.RegisterFirstAnswer(failed, text);
        if (failed) {
            r.ClearFrames();
            break;
        }
    }
    r.LinkSensorPartners();
    r.CopySensorIndexToPartners();
    r.TakeSensorNamesFromAnalyzer();
    r.TakeSensorFlagsFromAnalyzer();
    r.WriteTypeTextColumn();
    r.LinkDevices();

    // The same frames as EEPROM and VKX answers.
    r.EepromImage.fill(0xFF);
    r.StartEepromRead(search.empty() ? 0 : search.front().NodeId());
    for (const auto &f : search)
        r.TakeEepromFrame(f);
    for (const auto &f : search)
        r.AddFrameLocked(std::make_unique<TCanKeloFrame>(f));
    r.VkxAnswer.Clear();
    while (r.FrameCount() > 0)
        r.CheckVkxAnswer(failed, text);

    r.BuildFunctionAreas(failed, text);

    // Bus traffic to every valid area with a window.
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<TKeloFACan *> areas;
    for (int row = 0; row < r.DeviceTable.RowCount(); ++row)
        if (auto *fa = dynamic_cast<TKeloFACan *>(r.DeviceTable[row].Object)) {
            areas.push_back(fa);
            if (!fa->Valid)
                continue;
            windows.push_back(std::make_unique<Window>());
            fa->Window = windows.back().get();
            windows.back()->ShownFA = fa;
            fa->SetElementFilter((mode & 0x80) != 0);
        }
    r.DoorStateReports = (mode & 0x40) != 0;
    r.SetEventHandlers(
        [mode](int Slot) -> uint8_t { return static_cast<uint8_t>((mode >> (Slot & 3)) & 3); },
        [](TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element) {
            if (auto *fa = dynamic_cast<TKeloFACan *>(FA))
                fa->StoreCycleValue(Cycle, Element, Value);
        },
        [](int) {}, [&r](const TCanKeloFrame &F) {
            TKeloSenCan *s = nullptr;
            r.FirstStandaloneSensor();
            while (r.NextStandaloneSensor(s) && s->Info.Id != F.NodeId()) {
            }
            r.HandleStatusFrame(F, s);
        },
        [] {});
    for (const auto &f : bus)
        r.HandleBusFrame(f);
    for (const auto &f : search)
        r.HandleBusFrame(f);
    for (TKeloFACan *fa : areas)
        if (fa->Valid)
            fa->Reset();

    r.SetEventHandlers(nullptr, nullptr, nullptr, nullptr, nullptr);
    windows.clear();
    for (int row = 0; row < r.DeviceTable.RowCount(); ++row)
        delete r.DeviceTable[row].Object;
    r.ClearMonitor();
    ClearFARegistry();
    return 0;
}
