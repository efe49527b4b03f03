// Fuzz target of the correction-table editor's file reader, and of the reader of the same
// format that an automatic run takes with "-t": any file gives four tables or an error,
// never a crash or a read outside its buffers.
#include "UnitCanAddressOptions.h"
#include "UnitTableForms.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char name[] = "/tmp/q60-tablefile-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (written) {
        std::string error;
        const auto file = ReadTableFile(name, error);
        if (!file && error.empty())
            std::abort();
        TFileTables tables;
        ReadCorrectionTableFile(name, tables);
    }
    ::unlink(name);
    return 0;
}
