// A damaged or hostile "Registry.ini" (the file is the user's, shared by every
// program of the suite): every key and value is read, then the values a file-type
// registration writes are written and must read back as written, and a key
// deleted must be gone with everything below it.
#include "FuzzSupport.h"
#include "Registry.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every write replaces the file through a rename.
    static const std::string fileName = q60fuzz::MemoryScratchFolder() + "Registry.ini";
    q60fuzz::WriteNewFile(fileName, std::string(reinterpret_cast<const char *>(data), size));
    TRegistry reg(fileName);
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
        reg.RootKey = root;
        if (!reg.OpenKeyReadOnly(""))
            continue;
        const auto keys = reg.GetKeyNames();
        reg.CloseKey();
        int walked = 0;
        for (const auto &k : keys) {
            if (++walked > 32)
                break;
            reg.KeyExists(k);
            if (!reg.OpenKeyReadOnly(k))
                continue;
            for (const auto &v : reg.GetValueNames()) {
                reg.ValueExists(v);
                reg.ReadString(v);
            }
            reg.GetKeyNames();
            reg.CloseKey();
        }
    }

    // What a file-type registration writes reads back unchanged.
    reg.RootKey = HKEY_CLASSES_ROOT;
    const std::pair<const char *, const char *> values[] = {
        {".dxr", "dxr"},
        {"dxr", "Q60Desk"},
        {"dxr\\DefaultIcon", "\"/opt/q60/Q60Desk\",1"},
        {"dxr\\Shell", "Open"},
        {"dxr\\Shell\\Open\\Command", "\"/opt/q60/Q60Desk\" \"%1\" -X"},
    };
    bool written = true;
    for (const auto &[key, value] : values) {
        if (!reg.OpenKey(key, true) || !reg.WriteString("", value)) {
            written = false;
            break;
        }
        reg.CloseKey();
    }
    if (written) {
        for (const auto &[key, value] : values) {
            Check(reg.OpenKeyReadOnly(key));
            Check(reg.ReadString("") == value);
            reg.CloseKey();
        }
        Check(reg.DeleteKey("dxr"));
        Check(!reg.KeyExists("dxr"));
        Check(!reg.KeyExists("dxr\\Shell\\Open"));
        Check(reg.KeyExists(".dxr"));
    }
    ::unlink(fileName.c_str());
    return 0;
}
