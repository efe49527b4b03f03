#pragma once
// The registry as the system's units use it: hierarchical keys under a root,
// each with a default value and named string values. Stored as an ini-format
// file: one section per key ("HKEY_CLASSES_ROOT\dxr\Shell\Open\Command"), the
// default value under the name "@". Key and value names compare without
// regard to case, as in the Windows registry. One file per user, shared by
// all programs of the suite (RegistryFileName).

#include <string>
#include <vector>

enum HKEY { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// The maker folder below the XDG data home + "Registry.ini".
std::string DefaultRegistryFileName();

class TRegistry {
public:
    // FileName '' uses DefaultRegistryFileName().
    explicit TRegistry(const std::string &FileName = std::string());
    ~TRegistry();

    HKEY RootKey = HKEY_CURRENT_USER;

    // Key is relative to the root ("\" separated; a leading "\" is ignored).
    // False when the key is missing and CanCreate is not set, or the file
    // cannot be written.
    bool OpenKey(const std::string &Key, bool CanCreate);
    bool OpenKeyReadOnly(const std::string &Key);
    void CloseKey();
    const std::string &CurrentPath() const { return currentPath_; }
    bool KeyExists(const std::string &Key) const;
    // Removes the key and every key below it.
    bool DeleteKey(const std::string &Key);

    // Value "" is the key's default value. Reading a missing value gives ''.
    std::string ReadString(const std::string &Name) const;
    // False when no key is open or the file cannot be written.
    bool WriteString(const std::string &Name, const std::string &Value);
    bool ValueExists(const std::string &Name) const;
    bool DeleteValue(const std::string &Name);
    std::vector<std::string> GetValueNames() const;
    std::vector<std::string> GetKeyNames() const;

    const std::string &FileName() const { return fileName_; }

private:
    std::string Section(const std::string &Key) const;
    std::string fileName_;
    std::string currentPath_;
    bool open_ = false;
};
