/*
 * Fills a read-only text window with what is known of the analyzer and of the firmware file.
 * Refill rewrites the whole text through AddLine, analyzer first and file second, leaving out a
 * part that is not there. Closing or dismissing the window only hides it until AllowClose is set,
 * so its owner can show it again with its text intact.
 */
#include "UnitFormQ60UpdateInfo.h"

#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvNumbers.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFormQ60UpdateInfo::TFormQ60UpdateInfo(QWidget *Parent, const std::string &Caption) : QDialog(Parent)
{
    setObjectName("FormQ60UpdateInfo");
    setWindowTitle(QString::fromStdString(Caption));
    auto *layout = new QVBoxLayout(this);
    MemoInfo = new QPlainTextEdit(this);
    MemoInfo->setObjectName("MemoInfo");
    MemoInfo->setReadOnly(true);
    layout->addWidget(MemoInfo);
    resize(640, 420);
}

void TFormQ60UpdateInfo::AddLine(const std::string &Text)
{
    // Works on a copy. The two blanks replace a pair of equal length and cannot form a new pair,
    // so the search ends: "a\n\rb" becomes "a", two blanks, "b".
    std::string line = Text;
    // A line break inside a text shows as two blanks.
    for (size_t p; (p = line.find("\n\r")) != std::string::npos;)
        line.replace(p, 2, "  ");
    MemoInfo->appendPlainText(QString::fromStdString(line));
}

void TFormQ60UpdateInfo::Refill(const TKeloAnaCom *A, const TKeloQ60Mem *F, bool FirmwareSelected)
{
    MemoInfo->clear();
    if (A) {
        AddLine("KELO Analyzer " + A->ProductName + " " + A->DeviceNumberText());
        AddLine("Platform: " + A->PlatformDescription + " (" + VersionWordToText(A->PlatformVersion) + ")");
        AddLine("Adapted firmware name: " + A->AdaptedFirmwareName);
        AddLine("Inherent firmware name: " + A->InherentFirmwareName);
        AddLine("Module name: " + A->ModuleName);
        AddLine("Parameter signature: " + A->ParameterSignature + ", configuration " + A->ConfigSignatureName +
                " " + A->ConfigDate);
        AddLine("Configuration-ROM version: " + VersionWordToText(A->ConfigRomVersion));
    }
    // An image object alone is not enough: its data is listed only once the caller says that a
    // file is selected.
    if (F && FirmwareSelected) {
        AddLine("");
        AddLine("Firmware file " + F->FileName);
        std::string text;
        F->GetPlatformDescription(text);
        AddLine("Platform: " + text);
        for (int s : {0, 4, 1, 5}) {
            TKeloQ60SectorSignature sig;
            F->ReadSectorSignature(s, sig);
            AddLine("Sector " + std::to_string(s) + ": " + sig.Name + " " +
                    VersionWordToText(SignatureVersionWord(sig)) + " " + sig.Date + " " + sig.Time);
        }
        F->GetModuleName(text);
        AddLine("Module name: " + text);
        AddLine("Configuration-ROM version: " + VersionWordToText(F->ConfigRomVersion()));
    }
}

void TFormQ60UpdateInfo::closeEvent(QCloseEvent *Event)
{
    if (AllowClose)
        Event->accept();
    else {
        Event->ignore();
        hide();
    }
}

// The Escape key arrives here without passing closeEvent, so AllowClose has to be tested again.
void TFormQ60UpdateInfo::reject()
{
    if (AllowClose)
        QDialog::reject();
    else
        hide();
}
