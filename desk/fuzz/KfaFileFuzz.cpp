// Feeds any bytes to the function-area description reader as a file; every
// object it makes is freed with its list.
#include "FuzzSupport.h"
#include "UnitKeloClLib.h"
#include "UnitKeloDevListTexts.h"
#include "UnitKeloKfaFile.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the device window's rows, so that the reader can fill it and the writer read it
// back. Row 0 is there from the start with a null device, so the first device added gets row 1.
// AddRow hands the device over to the list, whose destructor deletes it.
class TFuzzList : public TKfaDeviceList {
public:
    TFuzzList() { rows.push_back({}); }
    ~TFuzzList() override
    {
        for (auto &r : rows)
            delete r.second;
    }
    int RowCount() const override { return int(rows.size()); }
    std::string Cell(int Row, int Col) const override { return rows[size_t(Row)].first[size_t(Col)]; }
    TKeloDevice *Object(int Row) const override { return rows[size_t(Row)].second; }
    int AddRow(TKeloDevice *Device) override
    {
        rows.push_back({TKfaRowCells{}, Device});
        return int(rows.size()) - 1;
    }
    void SetCell(int Row, int Col, const std::string &Text) override { rows[size_t(Row)].first[size_t(Col)] = Text; }
    std::vector<std::pair<TKfaRowCells, TKeloDevice *>> rows;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // The texts outlive one input: later calls in the same process find the table filled.
    if (DevListMsgs.Count() == 0)
        InitDevListTexts(DevListMsgs);
    const std::string file = q60fuzz::ScratchFile("in.kfa", std::string(reinterpret_cast<const char *>(Data), Size));
    {
        TFuzzList list;
        ReadKfaDevices(file, list);
        std::string error;
        WriteKfaFile(file + ".out", list, error);
        // Runs before the closing brace destroys the list, so the registry is cleared while the
        // devices still exist.
        ClearFARegistry();
    }
    std::remove(file.c_str());
    std::remove((file + ".out").c_str());
    return 0;
}
