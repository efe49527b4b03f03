/*
 * Reads the program's version texts once, on the first request, and serves later requests from
 * memory. Each named getter passes its key to ValueOf, which has LoadKeyValues fill a list of
 * "key=value" lines if there is none yet. The executable's time is cached separately and does not
 * depend on that list.
 */
#include "VersionInfo.h"

#include "Classes.h"
#include "CommandLine.h"
#include "VersionResource.h"

namespace {

// Only these keys are loaded; ValueOf finds nothing for a key that is missing here, even if the
// resource has it.
const char *const kKeys[] = {"CompanyName",      "FileDescription", "FileVersion", "InternalName",
                             "LegalCopyright",   "LegalTradeMarks", "OriginalFileName", "ProductName",
                             "ProductVersion",   "Comments",        "Author"};

} // namespace

TVersionInfo::TVersionInfo(QObject *Owner) : QObject(Owner) {}

// Defined here because the header only declares TStringList, and unique_ptr needs the complete
// type to delete it.
TVersionInfo::~TVersionInfo() = default;

void TVersionInfo::LoadKeyValues()
{
    // The list is created before anything can fail or return, so ValueOf can dereference it
    // afterwards, and a program without a resource is not queried again.
    KeyValues = std::make_unique<TStringList>();
    try {
        if (!HasVersionResource()) {
            return;
        }
        // US English, code page 1252: the one translation the programs carry.
        for (const char *key : kKeys) {
            std::string value;
            if (QueryVersionValue(std::string("StringFileInfo\\040904E4\\") + key, value)) {
                value = Trim(value);
                if (!value.empty()) {
                    KeyValues->Add(std::string(key) + "=" + value);
                }
            }
        }
    } catch (...) {
        // A damaged table leaves what was read so far.
    }
}

std::string TVersionInfo::ValueOf(const std::string &Key)
{
    if (!KeyValues) {
        LoadKeyValues();
    }
    return KeyValues->Values(Key);
}

TDateTime TVersionInfo::ExecutableTimestamp()
{
    // Zero doubles as "not read yet", so a failed read is tried again on the next call.
    if (ExeTimestamp == 0) {
        ExeTimestamp = FileDateTime(ExecutablePath());
    }
    return ExeTimestamp;
}

std::string TVersionInfo::CompanyName() { return ValueOf("CompanyName"); }
std::string TVersionInfo::FileDescription() { return ValueOf("FileDescription"); }
std::string TVersionInfo::FileVersion() { return ValueOf("FileVersion"); }
std::string TVersionInfo::InternalName() { return ValueOf("InternalName"); }
std::string TVersionInfo::LegalCopyright() { return ValueOf("LegalCopyright"); }
std::string TVersionInfo::LegalTradeMarks() { return ValueOf("LegalTradeMarks"); }
std::string TVersionInfo::OriginalFilename() { return ValueOf("OriginalFileName"); }
std::string TVersionInfo::ProductName() { return ValueOf("ProductName"); }
std::string TVersionInfo::ProductVersion() { return ValueOf("ProductVersion"); }
std::string TVersionInfo::Comments() { return ValueOf("Comments"); }
std::string TVersionInfo::Author() { return ValueOf("Author"); }
