// Any bytes as a test tool's auto-communication file (in any encoding, keys given
// twice): the settings read from it stay where the tools use them (the listening
// time-out as timer milliseconds, the count of cycles, the addresses of the sweep),
// whatever the file holds, and the log always has a name with a folder.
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
    DocsFolder = q60fuzz::ScratchFolder();
    const std::string name = q60fuzz::ScratchFile("J1708AutoComm.ini", std::string(reinterpret_cast<const char *>(data), size));
    // Every key of every tool taken.
    TAutoCommKeys keys;
    keys.AddrMin = 1;
    keys.AddrMax = 239;
    keys.Timeout = true;
    keys.AuxFlags = {"Polling", "HexNumbers", "ClearCounts", "EchoTest", "CountSimu", "ResetErrors"};
    keys.Speed = true;
    const TKeloAutoCommSettings s = ReadAutoCommFile(name, "J1708AutoComm", keys);
    Check(s.Active);
    // A run tests at least one sweep; a value that is none (or two values) is named.
    Check(s.Count >= 1 && s.Count <= 999999999);
    Check(s.SpeedNamed || s.Speed.empty());
    Check(s.AddrMin >= 1 && s.AddrMin <= 239 && s.AddrMax >= 1 && s.AddrMax <= 239);
    Check(s.TimeoutSec >= 0 && s.TimeoutSec <= INT_MAX / 1000);
    Check(!s.LogFileName.empty() && s.LogFileName.find('/') != std::string::npos);
    ::unlink(name.c_str());
    return 0;
}
