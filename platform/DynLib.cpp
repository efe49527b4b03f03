/*
 * Opens a shared library given by its Windows DLL name and looks up its entry points. Load builds
 * the full path and keeps the dlopen handle, which Symbol searches under the undecorated name. The
 * object owns the handle until Unload, the next Load or the destructor closes it, so pointers from
 * Symbol must not be used after that.
 */
#include "DynLib.h"

#include "CommandLine.h"
#include "SysUtils.h"

#include <dlfcn.h>

std::string SharedObjectName(const std::string &DllName)
{
    std::string name = LowerCase(ExtractFileName(DllName));
    // Another extension stays: "A.DRV" becomes "liba.drv".
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dll") == 0) {
        name.replace(name.size() - 4, 4, ".so");
    } else if (ExtractFileExt(name).empty()) {
        name += ".so";
    }
    if (name.compare(0, 3, "lib") != 0) {
        name = "lib" + name;
    }
    return name;
}

std::string UndecoratedName(const std::string &EntryPoint)
{
    // stdcall decoration: a leading underscore and "@" + the argument bytes.
    const size_t at = EntryPoint.rfind('@');
    // Without digits behind an "@" the name comes back whole: "_f" keeps its underscore.
    if (at == std::string::npos || at + 1 >= EntryPoint.size()) {
        return EntryPoint;
    }
    for (size_t i = at + 1; i < EntryPoint.size(); ++i) {
        if (EntryPoint[i] < '0' || EntryPoint[i] > '9') {
            return EntryPoint;
        }
    }
    std::string n = EntryPoint.substr(0, at);
    if (!n.empty() && n[0] == '_') {
        n.erase(0, 1);
    }
    return n;
}

TDynLib::~TDynLib()
{
    Unload();
}

bool TDynLib::Load(const std::string &DllName, std::string &Error, const std::string &Folder)
{
    Unload();
    Error.clear();
    const std::string dir = IncludeTrailingPathDelimiter(Folder.empty() ? ExtractFilePath(ExecutablePath()) : Folder);
    // The full path keeps dlopen from searching the library path: only the
    // library beside the program is ever loaded.
    const std::string path = dir + SharedObjectName(DllName);
    // Clears an older error, so that the text read below belongs to this dlopen.
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *e = dlerror();
        Error = e != nullptr ? e : ("cannot load " + path);
        return false;
    }
    path_ = path;
    return true;
}

void *TDynLib::Symbol(const std::string &EntryPoint) const
{
    if (handle_ == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, UndecoratedName(EntryPoint).c_str());
}

void TDynLib::Unload()
{
    // Load and the destructor call this even with nothing open.
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    path_.clear();
}
