#include "VersionResource.h"

#include <cstring>

// Defined by the table that the build generates into a program; absent (null)
// in a program built without one. The table is a null-terminated list: the
// translation ("040904E4"), then key and value texts in turn.
extern "C" const char *const *Q60VersionResourceTable() __attribute__((weak));

bool HasVersionResource()
{
    return Q60VersionResourceTable != nullptr && Q60VersionResourceTable() != nullptr;
}

bool QueryVersionValue(const std::string &SubBlock, std::string &Value)
{
    if (!HasVersionResource()) {
        return false;
    }
    const char *const *t = Q60VersionResourceTable();
    if (t[0] == nullptr) {
        return false;
    }
    const std::string prefix = std::string("StringFileInfo\\") + t[0] + "\\";
    if (SubBlock.size() <= prefix.size() || SubBlock.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string key = SubBlock.substr(prefix.size());
    for (size_t i = 1; t[i] != nullptr && t[i + 1] != nullptr; i += 2) {
        if (key == t[i]) {
            Value = t[i + 1];
            return true;
        }
    }
    return false;
}
