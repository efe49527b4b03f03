// Any bytes as a test tool's auto-communication file: the settings read from it
// stay where the tools use them (the listening time-out as timer milliseconds,
// the count of cycles), and the log always has a name with a folder.
#include "FuzzSupport.h"
#include "UnitFormKeloComTestWin.h"
#include "UnitNorvSystem.h"

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = [] {
        // A folder this process made (a fixed name in the shared temporary folder could be anyone's).
        const std::string d = q60fuzz::ScratchFolder();
        DocsFolder = d;
        return d;
    }();
    const std::string name = dir + "J1708AutoComm.ini";
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    const TKeloAutoCommSettings s = ReadAutoCommFile(name, "J1708AutoComm");
    Check(s.Active);
    Check(s.Count >= 0);
    Check(s.TimeoutSec >= 0 && s.TimeoutSec <= INT_MAX / 1000);
    Check(!s.LogFileName.empty() && s.LogFileName.find('/') != std::string::npos);
    ::unlink(name.c_str());
    return 0;
}
