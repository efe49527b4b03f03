// Fuzz target of the serial device builders: the input is a read-out as an
// analyzer could deliver it (one byte choosing the layout and the counts, the
// configuration record, function-area lists and sensor device numbers). No
// read-out may crash, leak or leave a freed area in the function-area registry.
#include "Dialogs.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60ComDev.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

TKeloCycleTabList *Catalogue()
{
    static TKeloCycleTabList *cat = [] {
        auto *c = new TKeloCycleTabList;
        for (const char *name : {"RNGE7.08", "RNGE7.08.180", "8xxxx"}) {
            auto *t = new TKeloSenCycleTabList;
            t->TypeName = name;
            t->InfoByte = 0x17;
            c->SenTypes->AddObj(name, t);
        }
        return c;
    }();
    return cat;
}

void Take(const uint8_t *&Data, size_t &Size, void *Out, size_t N)
{
    const size_t n = std::min(N, Size);
    std::memcpy(Out, Data, n);
    Data += n;
    Size -= n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    if (!DialogScript::IsActive())
        DialogScript::Activate();
    DialogScript::ClearHistory();
    ComBuildCatalogue = Catalogue();
    const uint8_t mode = Data[0];
    ++Data;
    --Size;
    TQ60ReadOut r;
    Take(Data, Size, r.Config.Bytes, sizeof r.Config.Bytes);
    r.SensorIdentityCount = mode & 0x1F;   // beyond 16 on purpose
    r.SectorFlagCount = (mode >> 5) * 2;
    Take(Data, Size, r.FAListA.data(), r.FAListA.size());
    Take(Data, Size, r.FAListB.data(), r.FAListB.size());
    Take(Data, Size, &r.FACount, 1);
    Take(Data, Size, r.SectorFlags.data(), r.SectorFlags.size());
    for (auto &d : r.SensorDeviceNumbers)
        Take(Data, Size, d.data(), d.size());

    TKeloAnaCom *ana = nullptr;
    int code = 0;
    uint16_t counter = 0;
    const bool layout2 = (mode & 0x80) != 0;
    if (layout2)
        BuildAnalyzerObjects2(1, 0, 0, code, &counter, ana, nullptr, r);
    else
        BuildAnalyzerObjects(1, 0, 0, code, &counter, ana, nullptr, r);
    if (ana) {
        for (int i = 1; i <= KeloMaxSensors; ++i)
            delete ana->Sensors[size_t(i)];
        for (int i = 1; i <= KeloMaxFAs; ++i)
            delete ana->FunctionAreas[size_t(i)];
        delete ana;
    }
    for (TKeloFA *fa : FARegistry)
        if (fa != nullptr)
            __builtin_trap();   // every registered area was freed above and must have left
    return 0;
}
