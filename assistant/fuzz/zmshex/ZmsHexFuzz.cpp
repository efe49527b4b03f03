// Fuzz target of the telematics module's HEX reader: any text is either refused with a
// reason and a line number, or read whole; a text that was read ends with its end record,
// every record holds what its line announced, and the data records placed by the address
// records are as many as the data records read.
#include "UnitZmsHexFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<TZmsHexRecord> records;
    try {
        records = ParseZmsHexText(text);
    } catch (const EZmsHexError &e) {
        if (std::string(e.what()).find(" in line ") == std::string::npos)
            std::abort();
        return 0;
    }
    if (records.empty() || records.back().Type != 1)
        std::abort();
    size_t dataRecords = 0;
    for (const TZmsHexRecord &r : records) {
        if (r.Type > 5 || r.Data.size() > 255 || r.Line < 1)
            std::abort();
        dataRecords += r.Type == 0;
    }
    if (ZmsDataRecords(records).size() != dataRecords)
        std::abort();
    return 0;
}
