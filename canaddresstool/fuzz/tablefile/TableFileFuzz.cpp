// Fuzz target of the correction-table editor's file reader, and of the reader of the same
// format that an automatic run takes with "-t": any file gives four tables or an error,
// never a crash or a read outside its buffers.
#include "FuzzSupport.h"
#include "UnitCanAddressOptions.h"
#include "UnitTableForms.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name = q60fuzz::ScratchFolder() + "in.txt";
    if (q60fuzz::WriteNewFile(name, std::string(reinterpret_cast<const char *>(data), size))) {
        std::string error;
        const auto file = ReadTableFile(name, error);
        if (!file && error.empty())
            std::abort();
        TFileTables tables;
        ReadCorrectionTableFile(name, tables);
    }
    ::unlink(name.c_str());
    return 0;
}
