/*
 * Shows the ASC0 baud rate held in a firmware image. Each time the dialog appears it has the image
 * create its virtual analyzer, reads the rate from it and selects the matching list entry; hiding
 * the dialog frees that analyzer, so nothing may rely on it afterwards.
 */
#include "UnitFormQ60FirmwareParameters.h"

#include "UnitKeloMessages.h"
#include "UnitKeloQ60Cl.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

TFormQ60FirmwareParameters::TFormQ60FirmwareParameters(QWidget *Parent, TKeloQ60Mem *Firmware)
    : QDialog(Parent), Firmware_(Firmware)
{
    setObjectName("FormQ60FirmwareParameters");
    setWindowTitle("Information window");
    auto *layout = new QVBoxLayout(this);
    auto *pages = new QTabWidget(this);
    auto *page = new QWidget(pages);
    auto *form = new QFormLayout(page);
    ComboBoxASC0BaudRate = new QComboBox(page);
    ComboBoxASC0BaudRate->setObjectName("ComboBoxASC0BaudRate");
    ComboBoxASC0BaudRate->addItems(
        {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200"});
    form->addRow(new QLabel("ASC0 baud rate", page), ComboBoxASC0BaudRate);
    pages->addTab(page, "Quick Configuration Page");
    layout->addWidget(pages);
}

void TFormQ60FirmwareParameters::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    int code = 0;
    // Without an image the creation call is skipped and the error box shows the initial code 0.
    if (!Firmware_ || !Firmware_->CreateVirtualAnalyzer(code)) {
        ShowErrorMsg("Error on creation of virtual KeloQ60: " + std::to_string(code));
        return;
    }
    // A rate missing from the list gives index -1, which leaves the box empty rather than showing
    // a wrong rate.
    const int i = ComboBoxASC0BaudRate->findText(QString::number(Firmware_->VirtualAnalyzer->Asc0BaudRate));
    ComboBoxASC0BaudRate->setCurrentIndex(i);
}

void TFormQ60FirmwareParameters::hideEvent(QHideEvent *Event)
{
    if (Firmware_)
        Firmware_->FreeVirtualAnalyzer();
    QDialog::hideEvent(Event);
}
