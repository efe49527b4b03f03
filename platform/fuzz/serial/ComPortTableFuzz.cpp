// The ports table reader on arbitrary file contents (the user edits the file): it must
// read anything without harm, and what it writes back must read back the same.
#include "FuzzSupport.h"
#include "ComPortTable.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The scratch folder goes with what the table left in it when the process ends.
    const std::string file = q60fuzz::ScratchFile("ComPorts.ini", std::string(reinterpret_cast<const char *>(data), size));
    TComPortTable table(file);
    std::string error;
    if (!table.Load(error))
        return 0;
    for (const auto &e : table.Entries())
        if (table.Find(e.Name) == nullptr)
            std::abort();
    table.PresentNames();
    if (!table.Save(error))
        return 0;
    TComPortTable again(file);
    if (!again.Load(error) || again.Entries().size() != table.Entries().size())
        std::abort();
    for (size_t i = 0; i < table.Entries().size(); ++i) {
        const auto &a = table.Entries()[i];
        const auto &b = again.Entries()[i];
        if (a.Name != b.Name || a.Device != b.Device || a.ControlSocket != b.ControlSocket)
            std::abort();
    }
    return 0;
}
