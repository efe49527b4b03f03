// Any bytes given as an ini or language file are read without a crash, and
// what is read survives a write and a second read unchanged.
#include "FuzzSupport.h"
#include "IniFiles.h"
#include "SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Turns the parsed content into one text, so that two readers of the same data can be checked by
// string equality.
std::string Dump(const TCustomIniFile &ini)
{
    TStringList sections, values;
    ini.ReadSections(sections);
    std::string out;
    for (int i = 0; i < sections.Count(); ++i) {
        // An input may hold a Fuzz section of its own, and the write and delete in the target
        // remove its Key; leaving the section out keeps that from counting as a difference.
        if (SameText(sections[i], "Fuzz"))
            continue;
        ini.ReadSectionValues(sections[i], values);
        out += "[" + sections[i] + "]\n";
        for (int j = 0; j < values.Count(); ++j) {
            out += values[j] + "\n";
            // The numbers are dropped: the calls only run the conversions on whatever text the
            // input held.
            ini.ReadInteger(sections[i], values.Names(j), 0);
            ini.ReadFloat(sections[i], values.Names(j), 0);
        }
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string name = q60fuzz::ScratchFile("in.ini", bytes);
    TMemIniFile ini(name);
    const std::string before = Dump(ini);
    ini.WriteString("Fuzz", "Key", "value");
    ini.DeleteKey("Fuzz", "Key");
    if (!ini.UpdateFile())
        std::abort();
    // A second reader loads from disk, so the comparison covers what UpdateFile wrote.
    TMemIniFile again(name);
    const std::string after = Dump(again);
    if (after != before) {
        std::fprintf(stderr, "changed by a write:\n%s\n----\n%s\n", before.c_str(), after.c_str());
        std::abort();
    }
    ::unlink(name.c_str());
    return 0;
}
