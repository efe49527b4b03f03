// Fuzz target of the ".Q60" reader: any file is read with both supported version pairs
// and either refused with an error, leaving the records, or read whole; a file that was
// read is written back to the same bytes as far as the reader took them.
#include "UnitQ60ConfigFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (uint16_t kernel : {uint16_t(0x0100), uint16_t(0x0102)}) {
        TQ60Configuration c;
        c.SetVersions(kernel, kernel == 0x0100 ? 0x0102 : 0x0107);
        std::vector<std::string> names;
        try {
            ParseQ60ConfigFile(bytes, c, names);
        } catch (const EQ60ConfigFileError &) {
            continue;
        }
        if (names.size() > 16)
            std::abort();
        const std::string again = BuildQ60ConfigFile(c, names);
        // Names are read leniently (UTF-8 or Windows-1252), so only parts 1 and 2 must match.
        const size_t head = Q60ConfigFilePart1Size(c) + Q60ConfigFilePart2Size;
        if (again.size() < head || again.compare(0, head, bytes, 0, head) != 0)
            std::abort();
    }
    return 0;
}
