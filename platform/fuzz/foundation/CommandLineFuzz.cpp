// Command-line texts come from settings, files and other programs: splitting
// must never fail, and quoting the pieces must give them back unchanged.
#include "Processes.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> args = SplitCommandLine(text);
    std::string line;
    for (const auto &a : args) {
        line += (line.empty() ? "" : " ") + QuoteCommandLineArg(a);
    }
    if (SplitCommandLine(line) != args) {
        std::abort();
    }
    return 0;
}
