// Fuzz target of the analyzer image loader: the input is a firmware HEX file.
// The image is read through every accessor, cut into sector pieces, stored
// into an analyzer and built into a virtual analyzer. Nothing may crash.
#include "FuzzSupport.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60Cl.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string file = q60fuzz::ScratchFile("in.hex", std::string(reinterpret_cast<const char *>(data), size));
    TKeloQ60Mem mem;
    int lines, io, err;
    mem.LoadFirmwareFile(file, lines, io, err);
    std::remove(file.c_str());

    TKeloQ60KernelInfo info;
    if (mem.ReadKernelInfo(info))
        mem.WriteKernelInfo(info);
    mem.GetModelCode();
    std::string text;
    mem.GetPlatformDescription(text);
    mem.GetModuleName(text);
    mem.GetInherentFirmwareName(text);
    for (int s = -1; s <= 11; ++s) {
        TKeloQ60SectorSignature sig;
        mem.ReadSectorSignature(s, sig);
        mem.ReadSectorSignatureText(s, text);
        mem.CalcSectorCrc(s);
        mem.IsSectorCrcLoaded(s);
    }
    std::array<int, 16> counts;
    mem.CountAreaElements(counts);
    uint8_t sensors;
    uint16_t elements;
    mem.SumFunctionAreaCounts(16, sensors, elements);
    mem.SetDeviceAddress(7);
    mem.StampConfigSignatureNow();
    mem.SetParameterSignatureIfSupported("Bo1.0");
    mem.SetAdaptedFirmwareName("fuzz");
    mem.IsolateKernelSegments();

    static TKeloCycleTabList catalogue;
    KeloCycleTabs = &catalogue;
    mem.ImageValid = true;   // reach the analyzer paths even for a partial image
    mem.CreateVirtualAnalyzer(err);
    KeloCycleTabs = nullptr;
    return 0;
}
