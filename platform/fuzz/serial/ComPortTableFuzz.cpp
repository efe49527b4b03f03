// The ports table reader on arbitrary file contents (the user edits the file): it must
// read anything without harm, and what it writes back must read back the same.
#include "ComPortTable.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = "/tmp/q60-comporttable-fuzz-" + std::to_string(::getpid());
    static const std::string file = dir + "/ComPorts.ini";
    static const bool made = (::mkdir(dir.c_str(), 0700), std::atexit([] {
                                  ::unlink(file.c_str());
                                  ::unlink((file + ".lock").c_str());
                                  ::rmdir(dir.c_str());
                              }),
                              true);
    (void)made;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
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
