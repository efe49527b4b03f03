/*
 * Lets the user pick one of the ports in Q60ComPortList by name. The constructor builds and
 * connects the widgets, then fills the list once, so ports added later stay out until FormCreate
 * runs again. The list's current row decides both whether OK is enabled and what SelectedPort
 * returns.
 */
#include "UnitFormKeloBootPort.h"

#include "UnitKeloQ60ComCl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFormKeloBootPort::TFormKeloBootPort(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("FormKeloBootPort");
    setWindowTitle("Booting options");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    LabelComSelectionPrompt = new QLabel("Please select COM port for booting:", this);
    LabelComSelectionPrompt->setObjectName("LabelComSelectionPrompt");
    layout->addWidget(LabelComSelectionPrompt);
    ComPortListBox = new QListWidget(this);
    ComPortListBox->setObjectName("ComPortListBox");
    layout->addWidget(ComPortListBox);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    buttons->addWidget(CancelButton);
    buttons->addWidget(OKButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComPortListBox, &QListWidget::currentRowChanged, this, [this] { UpdateOkButton(); });
    connect(ComPortListBox, &QListWidget::itemDoubleClicked, this, [this] {
        if (OKButton->isEnabled())
            accept();
    });
    resize(300, 220);
    // Has to come last: selecting the first row emits currentRowChanged, whose handler uses
    // OKButton.
    FormCreate();
}

void TFormKeloBootPort::FormCreate()
{
    ComPortListBox->clear();
    // A null list leaves the box empty, and entries of another type are skipped, so a row number
    // need not match an index in Q60ComPortList.
    if (Q60ComPortList)
        for (int i = 0; i < Q60ComPortList->Count(); ++i)
            if (auto *port = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i)))
                ComPortListBox->addItem(QString::fromStdString(port->Port()));
    if (ComPortListBox->count() > 0)
        ComPortListBox->setCurrentRow(0);
    // With no ports no row is selected above, so this call is what disables OK.
    UpdateOkButton();
}

void TFormKeloBootPort::UpdateOkButton()
{
    // Without any port, OK would hand back no port at all.
    OKButton->setEnabled(ComPortListBox->currentRow() >= 0);
}

// Cancel does not clear the selection, so the dialog's result tells whether this port was
// confirmed.
std::string TFormKeloBootPort::SelectedPort() const
{
    const QListWidgetItem *it = ComPortListBox->currentItem();
    return it ? it->text().toStdString() : std::string();
}
