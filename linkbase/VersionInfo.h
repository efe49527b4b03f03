#pragma once
// The running program's own version resource: eleven texts generated into
// each program at build time. A program without one yields '' for every key.

#include "SysUtils.h"

#include <QObject>
#include <memory>
#include <string>

class TStringList;

class TVersionInfo : public QObject {
public:
    // Freed with its owner when one is given.
    explicit TVersionInfo(QObject *Owner = nullptr);
    ~TVersionInfo() override;

    std::string CompanyName();
    std::string FileDescription();
    std::string FileVersion();
    std::string InternalName();
    std::string LegalCopyright();
    std::string LegalTradeMarks();
    std::string OriginalFilename();
    std::string ProductName();
    std::string ProductVersion();
    std::string Comments();
    std::string Author();

    // The trimmed value of Key; '' when it is absent or empty.
    std::string ValueOf(const std::string &Key);
    // Modification time of the running executable; 0 when it cannot be read.
    TDateTime ExecutableTimestamp();

private:
    void LoadKeyValues();
    std::unique_ptr<TStringList> KeyValues;
    TDateTime ExeTimestamp = 0;
};
