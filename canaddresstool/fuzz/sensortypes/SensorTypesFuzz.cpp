// Fuzz target of "Sensortypes.txt", the production form's list of sensor types: any bytes
// as the file. Every entry is one non-empty line without its line end, valid UTF-8 (the
// file may be UTF-8 or Windows-1252), and there are never more entries than lines.
#include "FuzzSupport.h"
#include "TextCodec.h"
#include "UnitConfigureForms.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace {
constexpr const char *Target = "SensorTypesFuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const std::string bytes(reinterpret_cast<const char *>(Data), Size);
    std::istringstream in(bytes);
    const std::vector<std::string> types = ReadSensorTypeLines(in);
    q60fuzz::Check(types.size() <= size_t(std::count(bytes.begin(), bytes.end(), '\n') +
                                          std::count(bytes.begin(), bytes.end(), '\r')) + 1,
                   Target, "more entries than lines");
    for (const std::string &t : types) {
        q60fuzz::Check(!t.empty(), Target, "an empty entry");
        q60fuzz::Check(t.find_first_of("\r\n") == std::string::npos, Target, "a line end in an entry");
        q60fuzz::Check(TextCodec::IsValidUtf8(t), Target, "an entry that is not UTF-8");
    }
    return 0;
}
