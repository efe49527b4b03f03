// Fuzz target of the configuration evaluation: the input (after one byte that
// chooses the path) is an analyzer's configuration record. It is evaluated
// directly, or moved into an image and built into a virtual analyzer, and the
// analyzer's tables are read. No record may crash, hang or read outside.
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60Cl.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

TKeloCycleTabList *Catalogue()
{
    static TKeloCycleTabList *cat = [] {
        auto *c = new TKeloCycleTabList;
        for (const char *name : {"RNGE7.08", "RNGE7.08.180", "RNGE7.xx", "8xxxx"}) {
            auto *t = new TKeloSenCycleTabList;
            t->TypeName = name;
            t->InfoByte = 0x17;
            c->SenTypes->AddObj(name, t);
        }
        return c;
    }();
    return cat;
}

void ReadTables(TKeloQ60 &Ana)
{
    std::string text;
    Ana.ModelName(text);
    Ana.PlatformVersionText();
    uint8_t lo, hi;
    Ana.GetFAAddressRange(lo, hi);
    TFlags16 used;
    ClearFlags16(used);
    for (int i = -1; i <= 18; ++i) {
        Ana.GetSensorTypeName(i);
        Ana.GetFAAddress(i);
        Ana.FAOfSensorPosition(i);
        TKeloSensorElementList list;
        uint16_t cycle, bits;
        uint8_t door;
        std::array<TSensorAreaSlot, 3> slots;
        Ana.GetSensorAreaAssignments(i, uint8_t(32 * (i & 7)), list, cycle, door, bits, slots);
        TFlags16 picked;
        TElementTable table;
        int count;
        Ana.SelectFunctionAreaElements(i, picked, table, count, used);
        uint8_t sensors;
        uint16_t elements;
        Ana.SumAreaCounts(i, sensors, elements);
    }
    Ana.SetConfigAreaCounts(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    TKeloDevInfo info;
    info.Kind = KeloKindAnalyzer;
    TKeloQ60 ana(info);
    std::memcpy(ana.Config.Bytes, data + 1, std::min(size - 1, sizeof ana.Config.Bytes));
    ana.ConfigState = 2;
    if (mode % 2 == 0) {
        TStringList problems;
        try {
            ana.EvaluateConfiguration(Catalogue(), &problems);
        } catch (const std::range_error &) {
            return 0;   // counts outside the analyzer model are refused
        }
        ReadTables(ana);
        return 0;
    }
    TKeloQ60Mem mem;
    int err = 0;
    if (!mem.LoadFromAnalyzer(&ana, err))
        return 0;
    mem.ImageValid = true;   // reach the build as a firmware image would
    KeloCycleTabs = Catalogue();
    if (mem.CreateVirtualAnalyzer(err) && mem.VirtualAnalyzer)
        ReadTables(*mem.VirtualAnalyzer);
    for (int i = 0; i < mem.FAList.Count(); ++i)
        if (auto *fa = dynamic_cast<TKeloFAQ60 *>(mem.FAList.Obj(i))) {
            fa->MarkedValues = 1;
            fa->BeginCycleData(std::string(reinterpret_cast<const char *>(data), std::min<size_t>(size, 64)));
            int sensor, value;
            while (fa->NextCycleValue(sensor, value)) {
            }
        }
    KeloCycleTabs = nullptr;
    return 0;
}
