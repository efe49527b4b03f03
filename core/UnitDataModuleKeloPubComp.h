#pragma once
// The non-visual components that several windows of the main program share: image
// lists of the actions and devices, the printer set-up dialog, the timer that shows
// a child window, and the open and save dialogs of function-area description files.

#include "UnitKeloLanguage.h"

#include <QColor>
#include <QObject>
#include <QPixmap>

#include <memory>
#include <vector>

class QFileDialog;
class QPrintDialog;
class QPrinter;
class QTimer;

// A list of equally sized pictures, as the windows' tree and tool bars index them.
struct TKeloImageList {
    QColor BkColor = Qt::transparent;
    int AllocBy = 4;       // how many entries the list grows by
    bool Masked = true;
    std::vector<QPixmap> Images;
    int Count() const { return static_cast<int>(Images.size()); }
};

class TDataModulePubComp : public QObject {
    Q_OBJECT
public:
    // Loads the unit's section of the program's language file into DataModuleKeloPubCompMsgs.
    explicit TDataModulePubComp(QObject *Parent = nullptr);
    ~TDataModulePubComp() override;

    TKeloImageList ImageListActionIcons;
    std::unique_ptr<QPrinter> Printer;
    QPrintDialog *PrinterSetupDialog = nullptr;
    QTimer *TimerShowChildForm = nullptr;     // 80 ms, not running
    TKeloImageList LMDImageListSimpleDesk;
    TKeloImageList ImageListDevNormal;        // white background, grows by 1, not masked
    QFileDialog *OpenDialogFAFile = nullptr;
    QFileDialog *SaveDialogFAFile = nullptr;  // asks before overwriting
};

extern TMsgs DataModuleKeloPubCompMsgs;
// The program's data module (the first one created), nullptr when there is none.
extern TDataModulePubComp *DataModulePubComp;
