#pragma once
// Libraries loaded by name at run time. A Windows library name maps to a
// shared object beside the executable: lower case, ".dll" becomes ".so", "lib"
// in front unless the name has it (CANUSB.DLL -> libcanusb.so). It is opened
// by full path, never searched for. Entry points are bound by their
// undecorated names: "_CANPC_reset_board@0" is looked up as "CANPC_reset_board".

#include <string>

std::string SharedObjectName(const std::string &DllName);
std::string UndecoratedName(const std::string &EntryPoint);

class TDynLib {
public:
    TDynLib() = default;
    ~TDynLib();
    TDynLib(const TDynLib &) = delete;
    TDynLib &operator=(const TDynLib &) = delete;

    // Loads the library from Folder (the executable's folder when empty).
    // False with a message in Error when it cannot be loaded.
    bool Load(const std::string &DllName, std::string &Error, const std::string &Folder = std::string());
    bool Loaded() const { return handle_ != nullptr; }
    // The entry point, nullptr when missing.
    void *Symbol(const std::string &EntryPoint) const;
    void Unload();
    const std::string &Path() const { return path_; }

private:
    void *handle_ = nullptr;
    std::string path_;
};
