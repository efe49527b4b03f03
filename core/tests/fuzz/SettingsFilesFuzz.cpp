// Any bytes given as a settings or language file: every value read as the
// list kinds of the settings, every section read as a unit's text tables.
// Nothing may crash, and a constant table never grows past its limit.
#include "FuzzSupport.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvIni.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name = q60fuzz::ScratchFile("LIB_Fuzz.KLF", std::string(reinterpret_cast<const char *>(data), size));
    {
        TNorvIniFile ini(name);
        TStringList sections, keys, list;
        ini.ReadSections(sections);
        for (int i = 0; i < sections.Count(); ++i) {
            ini.ReadSection(sections[i], keys);
            for (int j = 0; j < keys.Count(); ++j) {
                std::string v;
                ini.ReadComPortName(sections[i], keys[j], v, "COM1");
                ini.ReadBaudRateText(sections[i], keys[j], v, "1200");
                ini.ReadComPortList(sections[i], keys[j], &list);
                ini.ReadBaudRateList(sections[i], keys[j], &list);
                TStringList items;
                SetCommaText(items, ini.ReadString(sections[i], keys[j], ""));
                TStringList back;
                SetCommaText(back, GetCommaText(items));
                if (back.Count() != items.Count())
                    std::abort();
                for (int k = 0; k < items.Count(); ++k)
                    if (back[k] != items[k])
                        std::abort();
            }
            std::string prefix = sections[i];
            for (const char *suffix : {"Const", "Msgs"})
                if (prefix.size() > 4 && prefix.compare(prefix.size() - 4, 4, suffix) == 0)
                    prefix.resize(prefix.size() - 4);
            TMsgs consts, msgs;
            for (int k = 0; k < 10; ++k)
                SetMsg(msgs, -1, "m");
            LoadUnitMsgs(name, prefix, consts, msgs);
            if (MsgCount(consts) > 4096 || MsgCount(msgs) != 10)
                std::abort();
        }
    }
    ::unlink(name.c_str());
    return 0;
}
