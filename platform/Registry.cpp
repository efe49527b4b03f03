/*
 * Maps registry calls onto the sections of one ini file. The object remembers just the root, the
 * open path and whether a key is open; no file content is kept between calls. Each operation loads
 * the file afresh into a TMemIniFile, and a change reaches the disk through UpdateFile in the same
 * call. Value calls work on the key that OpenKey last opened, while KeyExists and DeleteKey take a
 * path of their own and need no open key.
 */
#include "Registry.h"

#include "Classes.h"
#include "IniFiles.h"
#include "SpecialFolders.h"
#include "SysUtils.h"

#include <algorithm>

namespace {

const char *RootName(HKEY root)
{
    // The current user's root shares the return below the switch, so a value outside the
    // enumeration ends up there too.
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_CURRENT_USER: break;
    }
    return "HKEY_CURRENT_USER";
}

// Strips backslashes at both ends and keeps those between: "\dxr\Shell\" becomes "dxr\Shell", and
// "\" becomes empty, which Section takes as the root itself.
std::string CleanKey(const std::string &key)
{
    std::string k = key;
    while (!k.empty() && k.front() == '\\') {
        k.erase(0, 1);
    }
    while (!k.empty() && k.back() == '\\') {
        k.pop_back();
    }
    return k;
}

std::string ValueIdent(const std::string &name)
{
    return name.empty() ? std::string("@") : name;
}

bool StartsWithText(const std::string &s, const std::string &prefix)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

} // namespace

std::string DefaultRegistryFileName()
{
    return XdgDataHome() + "/norv-Haus/Registry.ini";
}

TRegistry::TRegistry(const std::string &FileName)
    : fileName_(FileName.empty() ? DefaultRegistryFileName() : FileName)
{
}

TRegistry::~TRegistry() = default;

// RootKey is read at each call, not fixed by OpenKey: changing it while a key is open moves the
// same path under the other root.
std::string TRegistry::Section(const std::string &Key) const
{
    const std::string k = CleanKey(Key);
    return k.empty() ? std::string(RootName(RootKey)) : std::string(RootName(RootKey)) + "\\" + k;
}

bool TRegistry::KeyExists(const std::string &Key) const
{
    const std::string sec = Section(Key);
    TMemIniFile ini(fileName_);
    if (ini.SectionExists(sec)) {
        return true;
    }
    // A key also exists when just a deeper one has a section: "HKEY_CLASSES_ROOT\dxr\Shell" alone
    // makes "dxr" exist. The added backslash keeps "dxr2" from counting as a child of "dxr".
    TStringList all;
    ini.ReadSections(all);
    for (int i = 0; i < all.Count(); ++i) {
        if (StartsWithText(all[i], sec + "\\")) {
            return true;
        }
    }
    return false;
}

bool TRegistry::OpenKey(const std::string &Key, bool CanCreate)
{
    // Closing first means that a failed open leaves no key open, not the previous one.
    CloseKey();
    const std::string k = CleanKey(Key);
    if (!KeyExists(k)) {
        if (!CanCreate) {
            return false;
        }
        ForceDirectories(ExtractFilePath(fileName_));
        TMemIniFile ini(fileName_);
        // A new key has no values yet, so its bare section header is added as a line of text and
        // the whole content parsed again.
        TStringList lines;
        ini.GetStrings(lines);
        lines.Add("[" + Section(k) + "]");
        ini.SetStrings(lines);
        if (!ini.UpdateFile()) {
            return false;
        }
    }
    currentPath_ = k;
    open_ = true;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string &Key)
{
    return OpenKey(Key, false);
}

void TRegistry::CloseKey()
{
    open_ = false;
    currentPath_.clear();
}

bool TRegistry::DeleteKey(const std::string &Key)
{
    const std::string sec = Section(Key);
    TMemIniFile ini(fileName_);
    TStringList all;
    ini.ReadSections(all);
    bool any = false;
    // The loop runs over the list read beforehand, so erasing sections does not shift its indexes.
    // With no match the file is not written and the result is false.
    for (int i = 0; i < all.Count(); ++i) {
        if (SameText(all[i], sec) || StartsWithText(all[i], sec + "\\")) {
            ini.EraseSection(all[i]);
            any = true;
        }
    }
    return any && ini.UpdateFile();
}

std::string TRegistry::ReadString(const std::string &Name) const
{
    if (!open_) {
        return std::string();
    }
    TMemIniFile ini(fileName_);
    return ini.ReadString(Section(currentPath_), ValueIdent(Name), std::string());
}

bool TRegistry::WriteString(const std::string &Name, const std::string &Value)
{
    if (!open_) {
        return false;
    }
    ForceDirectories(ExtractFilePath(fileName_));
    TMemIniFile ini(fileName_);
    ini.WriteString(Section(currentPath_), ValueIdent(Name), Value);
    return ini.UpdateFile();
}

bool TRegistry::ValueExists(const std::string &Name) const
{
    if (!open_) {
        return false;
    }
    TMemIniFile ini(fileName_);
    return ini.ValueExists(Section(currentPath_), ValueIdent(Name));
}

bool TRegistry::DeleteValue(const std::string &Name)
{
    if (!open_) {
        return false;
    }
    TMemIniFile ini(fileName_);
    if (!ini.ValueExists(Section(currentPath_), ValueIdent(Name))) {
        return false;
    }
    ini.DeleteKey(Section(currentPath_), ValueIdent(Name));
    return ini.UpdateFile();
}

std::vector<std::string> TRegistry::GetValueNames() const
{
    std::vector<std::string> names;
    if (!open_) {
        return names;
    }
    TMemIniFile ini(fileName_);
    TStringList keys;
    ini.ReadSection(Section(currentPath_), keys);
    for (int i = 0; i < keys.Count(); ++i) {
        // Turns the stored "@" back into the empty name, the reverse of ValueIdent.
        names.push_back(keys[i] == "@" ? std::string() : keys[i]);
    }
    return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const
{
    std::vector<std::string> names;
    if (!open_) {
        return names;
    }
    const std::string prefix = Section(currentPath_) + "\\";
    TMemIniFile ini(fileName_);
    TStringList all;
    ini.ReadSections(all);
    for (int i = 0; i < all.Count(); ++i) {
        if (!StartsWithText(all[i], prefix)) {
            continue;
        }
        std::string rest = all[i].substr(prefix.size());
        // Keeps the first level below the open key: with "dxr" open,
        // "HKEY_CLASSES_ROOT\dxr\Shell\Open\Command" leaves "Shell". Several deeper sections can
        // share that level, so repeats are dropped without regard to case and the first spelling
        // stays.
        rest = rest.substr(0, rest.find('\\'));
        if (!rest.empty() && std::none_of(names.begin(), names.end(), [&](const std::string &n) { return SameText(n, rest); })) {
            names.push_back(rest);
        }
    }
    return names;
}
