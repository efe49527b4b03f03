/*
 * Builds the printer, dialogs and timer in the constructor and frees them in the destructor. The
 * first instance created enters itself in the global pointer, and only that instance takes itself
 * out again. The message table is global as well, so it is emptied before the language file is
 * read and once more on destruction.
 */
#include "UnitDataModuleKeloPubComp.h"

#include "Dialogs.h"
#include "UnitKeloIni.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

TMsgs DataModuleKeloPubCompMsgs;
TDataModulePubComp *DataModulePubComp = nullptr;

TDataModulePubComp::TDataModulePubComp(QObject *Parent) : QObject(Parent)
{
    setObjectName("DataModulePubComp");
    DataModuleKeloPubCompMsgs.Clear();
    {
        TMsgs consts;
        LoadUnitMsgs(KeloIni ? KeloIni->ProgLanguageFile : std::string(), "UnitDataModuleKeloPubComp", consts,
                     DataModuleKeloPubCompMsgs);
    }
    Printer = std::make_unique<QPrinter>();
    PrinterSetupDialog = new QPrintDialog(Printer.get());
    PrinterSetupDialog->setObjectName("PrinterSetupDialog");
    TimerShowChildForm = new QTimer(this);
    TimerShowChildForm->setObjectName("TimerShowChildForm");
    TimerShowChildForm->setInterval(80);
    ImageListDevNormal.BkColor = Qt::white;
    ImageListDevNormal.AllocBy = 1;
    ImageListDevNormal.Masked = false;
    // The file dialogs are widgets and cannot have this plain QObject as parent, so the destructor
    // deletes them by hand; the timer goes with its parent.
    OpenDialogFAFile = new QFileDialog();
    OpenDialogFAFile->setObjectName("OpenDialogFAFile");
    OpenDialogFAFile->setAcceptMode(QFileDialog::AcceptOpen);
    FitFileDialog(*OpenDialogFAFile);
    SaveDialogFAFile = new QFileDialog();
    SaveDialogFAFile->setObjectName("SaveDialogFAFile");
    SaveDialogFAFile->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialogFAFile->setOption(QFileDialog::DontConfirmOverwrite, false);
    SaveDialogFAFile->setSizeGripEnabled(true);
    FitFileDialog(*SaveDialogFAFile);
    if (!DataModulePubComp)
        DataModulePubComp = this;
}

TDataModulePubComp::~TDataModulePubComp()
{
    if (DataModulePubComp == this)
        DataModulePubComp = nullptr;
    delete SaveDialogFAFile;
    delete OpenDialogFAFile;
    // The dialog works on the printer it was given by pointer, so it has to go before Printer is
    // reset.
    delete PrinterSetupDialog;
    Printer.reset();
    DataModuleKeloPubCompMsgs.Clear();
}
