// Fuzz target of the firmware file reader of the sensor update: any file gives the
// firmware or an error text, never a crash or a read outside its buffer.
#include "FuzzSupport.h"
#include "UnituCUpdate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name = q60fuzz::ScratchFolder() + "in.hex";
    if (!q60fuzz::WriteNewFile(name, std::string(reinterpret_cast<const char *>(data), size)))
        return 0;
    for (bool sector1 : {false, true}) {
        try {
            const THexFirmware fw = LoadHexFile(name, sector1);
            if (fw.ProgramData.empty() || fw.StartAddress + fw.ProgramData.size() > 0xC000)
                std::abort();
            (void)FirmwarePages(fw.ProgramData, fw.StartAddress);
        } catch (const EUpdateError &) {
        }
    }
    ::unlink(name.c_str());
    return 0;
}
