// Any bytes as "CanAdapter.ini": every setting the library reads from it is a
// single line's value or its default, and a bus chosen from it that does not
// exist is refused rather than opened.
#include "CanBackend.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *key : {"Backend", "Interface", "Hub"}) {
        std::istringstream in(text);
        const std::string v = CanAdapterSetting(in, key, "default");
        Check(!v.empty() && v.find('\n') == std::string::npos);
        Check(v == "default" || text.find(std::string(key) + "=" + v) != std::string::npos);
    }
    // An interface name from the file: too long or unknown is an error, never an overrun.
    std::istringstream in(text);
    const std::string name = CanAdapterSetting(in, "Interface", "q60-no-such-can");
    std::string error;
    if (name.rfind("can", 0) != 0 && name.rfind("vcan", 0) != 0 && name.rfind("slcan", 0) != 0)
        Check(!MakeSocketCanBackend(name)->Start(500, false, error) && !error.empty());
    return 0;
}
