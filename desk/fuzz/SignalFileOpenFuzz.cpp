// Damaged signal files as the graph opens them and as the open-signal-file
// dialog reads their key figures. The first input byte chooses the kind
// (bit 0 clear: old ".sig" file, set: ".dxr" file) and, with bit 1 set, lets the
// machine give no more memory than the input's size, so that old files are
// measured against it and refused; the rest is the file.

#include "FuzzSupport.h"
#include "UnitKeloSigFileScan.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloSignalFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const std::string file = q60fuzz::ScratchFile((Data[0] & 1) ? "in.dxr" : "in.sig",
                                                  std::string(reinterpret_cast<const char *>(Data + 1), Size - 1));
    const uint64_t memory = Size;
    SetSignalReadMemoryProbe((Data[0] & 2) ? TSignalMemoryProbe([memory] { return memory; }) : TSignalMemoryProbe());
    TSignalSeriesModel model;
    TSignalFileContent content;
    std::string error;
    const TSignalReadResult read = ReadSignalFileData(file, model, content, error);
    SetSignalReadMemoryProbe({});
    if (read == TSignalReadResult::Failed && error.empty())
        std::abort();
    if (read == TSignalReadResult::Ok) {
        // What the graph reads back of what it opened, and its picture of
        // the whole recording.
        int mn = 0, mx = 0;
        std::vector<TRasterSeries> raster;
        for (const auto &s : model.Elements) {
            s.Data->MinMax(0, s.Data->Count(), mn, mx);
            raster.push_back({s.Data.get(), 0xFF0000FFu, true});
        }
        if (model.Door)
            raster.push_back({model.Door->Data.get(), 0xFF00FF00u, true});
        const size_t count = model.Elements.empty() ? 0 : model.Elements.front().Data->Count();
        TSeriesView view;
        view.KeyMin = 0;
        view.KeyMax = static_cast<double>(count) - 1;
        view.PixelWidth = 97;
        view.ValueToPixel = [](double y) { return 40 - y / 1024; };
        std::vector<uint32_t> pixels(97 * 48);
        RenderSeriesImage(raster, view, pixels.data(), 97, 48, 97, 1);
        model.CorrectSeries();
    }
    for (int filter = 0; filter <= 7; ++filter) {
        SignalFileInfo info;
        if (ReadSignalFileInfo(file, filter, info))
            SignalFileLengthNumber(static_cast<int64_t>(Size - 1), info);
    }
    std::remove(file.c_str());
    return 0;
}
