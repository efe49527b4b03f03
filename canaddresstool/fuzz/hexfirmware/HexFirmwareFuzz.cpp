// Fuzz target of the firmware file reader of the sensor update: any file gives the
// firmware or an error text, never a crash or a read outside its buffer.
#include "UnituCUpdate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char name[] = "/tmp/q60-hexfirmware-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        ::unlink(name);
        return 0;
    }
    ::close(fd);
    for (bool sector1 : {false, true}) {
        try {
            const THexFirmware fw = LoadHexFile(name, sector1);
            if (fw.ProgramData.empty() || fw.StartAddress + fw.ProgramData.size() > 0xC000)
                std::abort();
            (void)FirmwarePages(fw.ProgramData, fw.StartAddress);
        } catch (const EUpdateError &) {
        }
    }
    ::unlink(name);
    return 0;
}
