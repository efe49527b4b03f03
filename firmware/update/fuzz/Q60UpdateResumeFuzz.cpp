// Any bytes as the file Q60_Update keeps of an analyzer for a repeated update: the reader
// refuses what does not fit and never takes a count beyond its tables; what it takes is
// written again and read back the same.
#include "../UnitQ60UpdateResume.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Every write replaces the file through a rename.
const std::string &FileName()
{
    static const std::string name = q60fuzz::MemoryScratchFolder() + "resume.ini";
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    q60fuzz::WriteNewFile(FileName(), std::string(reinterpret_cast<const char *>(Data), Size));
    TQ60UpdateResumeRecord r;
    if (ReadQ60UpdateResume(FileName(), r)) {
        const TQ60ReadOut &o = r.ReadOut;
        Check(o.SensorIdentityCount >= 0 && o.SensorIdentityCount <= int(o.Sensors.size()));
        Check(o.SectorFlagCount >= 0 && o.SectorFlagCount <= int(o.SectorFlags.size()));
        Check(o.FACount <= o.FAListA.size());
        Check(r.QueryAddress >= 1 && r.QueryAddress <= 239 && r.Address >= 1);
        std::string error;
        Check(WriteQ60UpdateResume(FileName(), r, error));
        TQ60UpdateResumeRecord again;
        Check(ReadQ60UpdateResume(FileName(), again));
        Check(again.PortName == r.PortName && again.Address == r.Address && again.Ktlp == r.Ktlp &&
              std::equal(std::begin(again.ReadOut.Config.Bytes), std::end(again.ReadOut.Config.Bytes),
                         std::begin(o.Config.Bytes)));
    }
    std::remove(FileName().c_str());
    return 0;
}
