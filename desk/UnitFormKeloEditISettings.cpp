/*
 * Lets the user edit the settings of the device search in a dialog and writes them into the shared
 * KeloIni object. Each show refills the controls from KeloIni. The interface and protocol check
 * boxes write to KeloIni as soon as they are clicked, and the enabled states are then worked out
 * from it again. Addresses, ports and baud rates stay in the controls until Ok or Apply, when they
 * are gathered into a plain input record, checked and stored. A bad value is reported and keeps
 * the dialog open. The filling_ flag separates changes made by the code from those made by the
 * user.
 */
#include "UnitFormKeloEditISettings.h"

#include "UnitKeloCANCl.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvComPort.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

QString Q(const std::string &S)
{
    return QString::fromStdString(S);
}

// Undoes the padding of the rate list: FormActivate shows 1200 as " 1200", and ApplyISettings must
// store "1200" for the next IndexOf lookup to find it.
std::string Trimmed(const std::string &S)
{
    return QString::fromStdString(S).trimmed().toStdString();
}

// The number conversion's own error for a text that is no integer.
int ToInt(const std::string &Text)
{
    bool ok = false;
    // Blanks around the number are accepted, so " 12 " gives 12. An empty text, or a number too
    // large for an int, clears ok and ends in the throw.
    const int v = QString::fromStdString(Text).trimmed().toInt(&ok);
    if (!ok)
        throw std::runtime_error("'" + Text + "' is not a valid integer value");
    return v;
}

// The rates FormActivate offers in the IBIS list. ApplyISettings rebuilds the stored list from the
// ticked rows, so a stored rate that is missing here has no row and drops out on the next Ok or
// Apply.
const int IbisRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400};

} // namespace

// Checks the input and stores it in Ini, throwing std::runtime_error with a text fit for the user
// when a number is bad. It works on a plain record and touches no widgets, so it can be called
// without the dialog.
void ApplyISettings(const TISettingsInput &In, TKeloIni &Ini)
{
    // Both addresses are checked before the first write, so a bad one leaves Ini as it was. The
    // valid range, 1 to 239, is the same one FormActivate offers in the combo boxes.
    int minAddress = ToInt(In.MinAddressText);
    if (minAddress < 1 || minAddress > 239)
        throw std::runtime_error("Invalid minimum device address");
    int maxAddress = ToInt(In.MaxAddressText);
    if (maxAddress < 1 || maxAddress > 239)
        throw std::runtime_error("Invalid maximum device address");
    // Addresses entered the wrong way round are accepted: a minimum of 20 and a maximum of 5 are
    // stored as 5 to 20.
    if (maxAddress < minAddress)
        std::swap(minAddress, maxAddress);
    // The list is replaced, not merged: a port that was stored earlier but is unticked or absent
    // from In.Ports is gone afterwards. Names are stored in upper case, so "com3" becomes "COM3".
    Ini.InterrogatedComPorts->Clear();
    for (const auto &[name, checked] : In.Ports)
        if (checked)
            Ini.InterrogatedComPorts->Add(QString::fromStdString(name).toUpper().toStdString());
    Ini.ComBaudRatesInterrogationIBIS->Clear();
    for (const auto &[text, checked] : In.Rates)
        if (checked)
            Ini.ComBaudRatesInterrogationIBIS->Add(Trimmed(text));
    Ini.ComInterrogationWithIBIS = In.WithIbis;
    Ini.ComInterrogationWithJ1708 = In.WithJ1708;
    Ini.ComBaudRatesInterrogationKELO->Clear();
    // Stores exactly one rate. If several flags are set, 9600 wins over 19200 and 19200 over 1200;
    // with none set the rate is 38400.
    Ini.ComBaudRatesInterrogationKELO->Add(In.Vkx9600 ? "9600" : In.Vkx19200 ? "19200" : In.Vkx1200 ? "1200" : "38400");
    Ini.ComMinDevAddrInterrogation = minAddress;
    Ini.ComMaxDevAddrInterrogation = maxAddress;
    // Has to follow the two assignments above, since it works on the addresses held in Ini.
    Ini.ClampInterrogationAddrs();
    // The value is in kBaud, as the dialog's combo box offers it, for example 500.
    Ini.CANBaudRate = ToInt(In.CanRateText);
}

// Builds the controls, the layout and the connections, then calls FormCreate, which already needs
// the finished widgets. The lists and address boxes stay empty until the first show runs
// FormActivate.
TFormKeloEditISettings::TFormKeloEditISettings(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("FormKeloEditISettings");
    setWindowTitle("KELO-Windows Settings");
    // The three helpers make the dialog the parent, so Qt deletes the widgets with it and the
    // member pointers own nothing.
    auto label = [this](const char *Name, const char *Text) {
        auto *l = new QLabel(Text, this);
        l->setObjectName(Name);
        return l;
    };
    auto check = [this](const char *Name, const char *Text) {
        auto *c = new QCheckBox(Text, this);
        c->setObjectName(Name);
        return c;
    };
    auto button = [this](const char *Name, const char *Text) {
        auto *b = new QPushButton(Text, this);
        b->setObjectName(Name);
        // With auto-default off, QDialog does not choose a button for the Enter key; keyPressEvent
        // sends Enter to Ok instead.
        b->setAutoDefault(false);
        return b;
    };
    ImageCom = label("ImageCom", "");
    ImageCan = label("ImageCan", "");
    LabelCom = label("LabelCom", "Com Port Settings");
    LabelCan = label("LabelCan", "CAN Port Settings");
    CheckBoxComUsage = check("CheckBoxComUsage", "Com");
    CheckBoxCANUsage = check("CheckBoxCANUsage", "CAN");
    LabelComPorts = label("LabelComPorts", "Com Ports:");
    ButtonAllComs = button("ButtonAllComs", "All");
    CheckListBoxComPorts = new QListWidget(this);
    CheckListBoxComPorts->setObjectName("CheckListBoxComPorts");
    CheckBoxComInterrogationWithIBIS = check("CheckBoxComInterrogationWithIBIS", "IBIS");
    LabelComFormat = label("LabelComFormat", "Data Format 7E2");
    LabelComBaudRates = label("LabelComBaudRates", "Baud Rates:");
    ButtonAllComBaudRatesIBIS = button("ButtonAllComBaudRatesIBIS", "All");
    CheckListBoxComBaudRates = new QListWidget(this);
    CheckListBoxComBaudRates->setObjectName("CheckListBoxComBaudRates");
    QFont mono("Courier New");
    mono.setStyleHint(QFont::Monospace);
    CheckListBoxComBaudRates->setFont(mono);
    LabelComDevAddrs = label("LabelComDevAddrs", "Device Addresses:");
    LabelComMinDevAddr = label("LabelComMinDevAddr", "Minimum:");
    LabelComMaxDevAddr = label("LabelComMaxDevAddr", "Maximum:");
    ComboBoxComMinDevAddr = new QComboBox(this);
    ComboBoxComMinDevAddr->setObjectName("ComboBoxComMinDevAddr");
    ComboBoxComMaxDevAddr = new QComboBox(this);
    ComboBoxComMaxDevAddr->setObjectName("ComboBoxComMaxDevAddr");
    for (QComboBox *b : {ComboBoxComMinDevAddr, ComboBoxComMaxDevAddr}) {
        // Free text can be typed here, not just a listed number, which is why ApplyISettings
        // parses the text and checks its range.
        b->setEditable(true);
        b->setMaxVisibleItems(12);
        b->setMinimumContentsLength(3);
    }
    CheckBoxComInterrogationWithJ1708 = check("CheckBoxComInterrogationWithJ1708", "J1708");
    LabelVKXName = label("LabelVKXName", "VKX");
    LabelVKXBaudRate = label("LabelVKXBaudRate", "38400");
    LabelBaud = label("LabelBaud", "Baud");
    VKX9600CheckBox = check("VKX9600CheckBox", "VKX @ 9600 Baud");
    VKX19200CheckBox = check("VKX19200CheckBox", "VKX @ 19200 Baud");
    VKX1200CheckBox = check("VKX1200CheckBox", "VKX @ 1200 Baud");
    LabelCANBaudRateName = label("LabelCANBaudRateName", "Baud Rate:");
    BaudrateComboBox = new QComboBox(this);
    BaudrateComboBox->setObjectName("BaudrateComboBox");
    // This box is not editable, so the dialog hands one of these two texts to the number
    // conversion in ApplyISettings. FormActivate falls back to "500", so that entry must remain.
    BaudrateComboBox->addItems({"1000", "500"});
    LabelCANBaudRateUnit = label("LabelCANBaudRateUnit", "kBaud");
    ButtonInterrogate = button("ButtonInterrogate", "&Apply");
    ButtonOk = button("ButtonOk", "Ok");
    ButtonCancel = button("ButtonCancel", "Cancel");

    auto action = [this](const char *Name, const char *Hint, const char *Key) {
        auto *a = new QAction(this);
        a->setObjectName(Name);
        a->setToolTip(Hint);
        if (*Key)
            a->setShortcut(QKeySequence(Key));
        // A shortcut works only once its action belongs to a widget; without this line the key
        // combinations would do nothing.
        addAction(a);
        return a;
    };
    ActionToggleComUsage = action("ActionToggleComUsage", "Enable/Disable interrogation of Com Ports", "Shift+O");
    ActionToggleCANUsage = action("ActionToggleCANUsage", "Enable/Disable interrogation of CAN Port", "Shift+A");
    ActionToggleComInterrogationWithIBIS =
        action("ActionToggleComInterrogationWithIBIS",
               "Enable/Disable interrogation of Com Port interfaces with IBIS communication protocol", "Ctrl+I");
    ActionToggleComInterrogationWithJ1708 =
        action("ActionToggleComInterrogationWithJ1708",
               "Enable/Disable interrogation of Com Port interfaces with J1708 communication protocol", "Ctrl+J");
    CheckBoxComUsage->setToolTip(ActionToggleComUsage->toolTip());
    CheckBoxCANUsage->setToolTip(ActionToggleCANUsage->toolTip());
    CheckBoxComInterrogationWithIBIS->setToolTip(ActionToggleComInterrogationWithIBIS->toolTip());
    CheckBoxComInterrogationWithJ1708->setToolTip(ActionToggleComInterrogationWithJ1708->toolTip());
    ButtonAllComs->setToolTip("Select All");
    ButtonAllComBaudRatesIBIS->setToolTip(
        "Select all baud rates listed below for KELO device interrogation with IBIS communication protocol");

    // ---- layout
    auto *root = new QVBoxLayout(this);
    auto *upper = new QWidget(this);
    upper->setObjectName("PanelUpper");
    // A plain child widget does not paint its palette's window colour by itself, so the grey set
    // below would not show without this.
    upper->setAutoFillBackground(true);
    QPalette pal = upper->palette();
    pal.setColor(QPalette::Window, QColor(223, 223, 223));
    upper->setPalette(pal);
    auto *upperLayout = new QHBoxLayout(upper);
    // The casts give the braced list a single element type; with a mix of QLabel and QCheckBox
    // pointers the loop would not compile.
    for (QWidget *w : {static_cast<QWidget *>(ImageCom), static_cast<QWidget *>(LabelCom),
                       static_cast<QWidget *>(CheckBoxComUsage)})
        upperLayout->addWidget(w);
    upperLayout->addStretch(1);
    for (QWidget *w : {static_cast<QWidget *>(ImageCan), static_cast<QWidget *>(LabelCan),
                       static_cast<QWidget *>(CheckBoxCANUsage)})
        upperLayout->addWidget(w);
    root->addWidget(upper);

    auto *middle = new QHBoxLayout;
    auto *com = new QGroupBox("Com", this);
    auto *comGrid = new QGridLayout(com);
    comGrid->addWidget(LabelComPorts, 0, 0);
    comGrid->addWidget(ButtonAllComs, 0, 1);
    // Spans rows 1 to 5 and columns 0 to 1. The baud rate list beside it starts one row lower,
    // under its caption and All button, and also ends at row 5.
    comGrid->addWidget(CheckListBoxComPorts, 1, 0, 5, 2);
    comGrid->addWidget(CheckBoxComInterrogationWithIBIS, 0, 2);
    comGrid->addWidget(LabelComFormat, 0, 3);
    comGrid->addWidget(LabelComBaudRates, 1, 2);
    comGrid->addWidget(ButtonAllComBaudRatesIBIS, 1, 3);
    comGrid->addWidget(CheckListBoxComBaudRates, 2, 2, 4, 2);
    comGrid->addWidget(LabelComDevAddrs, 0, 4, 1, 2);
    comGrid->addWidget(LabelComMinDevAddr, 1, 4);
    comGrid->addWidget(ComboBoxComMinDevAddr, 1, 5);
    comGrid->addWidget(LabelComMaxDevAddr, 2, 4);
    comGrid->addWidget(ComboBoxComMaxDevAddr, 2, 5);
    comGrid->addWidget(CheckBoxComInterrogationWithJ1708, 3, 4, 1, 2);
    auto *vkx = new QHBoxLayout;
    vkx->addWidget(LabelVKXName);
    vkx->addWidget(LabelVKXBaudRate);
    vkx->addWidget(LabelBaud);
    vkx->addStretch(1);
    comGrid->addLayout(vkx, 4, 4, 1, 2);
    comGrid->addWidget(VKX9600CheckBox, 5, 4, 1, 2);
    comGrid->addWidget(VKX19200CheckBox, 6, 4, 1, 2);
    comGrid->addWidget(VKX1200CheckBox, 7, 4, 1, 2);
    // Rows 0 to 7 hold widgets, so the empty row 8 takes up the spare height and keeps them
    // together at the top.
    comGrid->setRowStretch(8, 1);
    middle->addWidget(com, 3);
    auto *can = new QGroupBox("CAN", this);
    auto *canLayout = new QGridLayout(can);
    canLayout->addWidget(LabelCANBaudRateName, 0, 0);
    canLayout->addWidget(BaudrateComboBox, 0, 1);
    canLayout->addWidget(LabelCANBaudRateUnit, 0, 2);
    canLayout->setRowStretch(1, 1);
    middle->addWidget(can, 1);
    root->addLayout(middle, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonInterrogate);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    root->addLayout(buttons);

    // ---- behaviour
    connect(CheckBoxComUsage, &QCheckBox::clicked, this, [this] { ToggleComUsage(); });
    connect(CheckBoxCANUsage, &QCheckBox::clicked, this, [this] { ToggleCanUsage(); });
    connect(ActionToggleComUsage, &QAction::triggered, this, [this] {
        // toggle() flips the box without emitting clicked, so the handler has to be called here,
        // and it runs just once.
        CheckBoxComUsage->toggle();
        ToggleComUsage();
    });
    connect(ActionToggleCANUsage, &QAction::triggered, this, [this] {
        CheckBoxCANUsage->toggle();
        ToggleCanUsage();
    });
    connect(CheckBoxComInterrogationWithIBIS, &QCheckBox::clicked, this, [this](bool On) {
        // KeloIni is written before UpdateControls, which takes the protocol state from there and
        // not from the box.
        if (KeloIni)
            KeloIni->ComInterrogationWithIBIS = On;
        UpdateControls();
    });
    connect(CheckBoxComInterrogationWithJ1708, &QCheckBox::clicked, this, [this](bool On) {
        if (KeloIni)
            KeloIni->ComInterrogationWithJ1708 = On;
        UpdateControls();
    });
    // click() flips the box and emits clicked, so the shortcut runs the same handler as the mouse
    // and needs no code of its own.
    connect(ActionToggleComInterrogationWithIBIS, &QAction::triggered, CheckBoxComInterrogationWithIBIS,
            &QCheckBox::click);
    connect(ActionToggleComInterrogationWithJ1708, &QAction::triggered, CheckBoxComInterrogationWithJ1708,
            &QCheckBox::click);
    connect(ButtonAllComs, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < CheckListBoxComPorts->count(); ++i)
            CheckListBoxComPorts->item(i)->setCheckState(Qt::Checked);
    });
    connect(ButtonAllComBaudRatesIBIS, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < CheckListBoxComBaudRates->count(); ++i)
            CheckListBoxComBaudRates->item(i)->setCheckState(Qt::Checked);
    });
    // The last argument is the index in Msgs of the first line of the warning: 3 for ports, 7 for
    // baud rates.
    connect(CheckListBoxComPorts, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *It) { CheckListItemChanged(CheckListBoxComPorts, CheckListBoxComPorts->row(It), 3); });
    connect(CheckListBoxComBaudRates, &QListWidget::itemChanged, this, [this](QListWidgetItem *It) {
        CheckListItemChanged(CheckListBoxComBaudRates, CheckListBoxComBaudRates->row(It), 7);
    });
    connect(VKX9600CheckBox, &QCheckBox::clicked, this, [this] { VkxBoxClicked(VKX9600CheckBox, 9600); });
    connect(VKX19200CheckBox, &QCheckBox::clicked, this, [this] { VkxBoxClicked(VKX19200CheckBox, 19200); });
    connect(VKX1200CheckBox, &QCheckBox::clicked, this, [this] { VkxBoxClicked(VKX1200CheckBox, 1200); });
    // The dialog closes only if the settings were stored. The caller tells the outcome by the
    // result code: 1 for Ok, mrInterrogate for Apply, 2 for Cancel.
    connect(ButtonOk, &QPushButton::clicked, this, [this] {
        if (ApplySettings())
            done(1);
    });
    connect(ButtonInterrogate, &QPushButton::clicked, this, [this] {
        if (ApplySettings())
            done(mrInterrogate);
    });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
    FormCreate();
    resize(640, 360);
}

// One-time setup at the end of the constructor. It also changes KeloIni, so merely creating the
// dialog resets the KELO rate list to 38400.
void TFormKeloEditISettings::FormCreate()
{
    // The indexes are fixed by their users: the handlers join neighbouring entries into one
    // warning, so a text moved to another slot would turn up in the wrong message.
    Msgs.assign(10, "");
    Msgs[0] = "kBaud";
    Msgs[1] = "At least one interface type has to be selected!";
    Msgs[3] = "At least one Com Port has to be selected!";
    Msgs[5] = "At least one communication protocol has to be selected!";
    Msgs[7] = "At least one baud rate has to be selected!";
    // With the Bluetooth switch given, both protocols are turned off in KeloIni, and the cleared
    // flags make UpdateControls keep their boxes and actions disabled.
    if (KeloIni && KeloIni->BluetoothSwitchGiven) {
        IbisAllowed = J1708Allowed = false;
        KeloIni->ComInterrogationWithIBIS = false;
        KeloIni->ComInterrogationWithJ1708 = false;
    }
    if (KeloIni) {
        KeloIni->ComBaudRatesInterrogationKELO->Clear();
        KeloIni->ComBaudRatesInterrogationKELO->Add("38400");
    }
    for (QCheckBox *b : {VKX9600CheckBox, VKX19200CheckBox, VKX1200CheckBox}) {
        b->hide();
        b->setChecked(false);
    }
    LabelComFormat->show();
    if (KeloIni && KeloIni->ComUseTavoFormatIBIS) {
        QString t = LabelComFormat->text();
        // Cuts the blank and the three-character format: "Data Format 7E2" becomes "Data Format",
        // and then "Data Format 8N1", shown in red.
        t.chop(4);
        LabelComFormat->setText(t + " 8N1");
        QPalette p = LabelComFormat->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        LabelComFormat->setPalette(p);
    }
}

void TFormKeloEditISettings::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    FormActivate();
}

// Loads the controls from KeloIni on each show. Without a KeloIni it leaves them as they are.
void TFormKeloEditISettings::FormActivate()
{
    if (!KeloIni)
        return;
    // setCheckState emits itemChanged. Without the flag, the first unticked row would look like a
    // list with nothing selected, and CheckListItemChanged would tick it and show a warning.
    filling_ = true;
    // Empties the lists and address boxes first; otherwise a second show would append every row
    // again.
    FormDeactivate();
    const TNorvComPortNames &names = ComPortNames();
    for (int i = 0; i < names.Count(); ++i) {
        auto *it = new QListWidgetItem(Q(names.Get(i)), CheckListBoxComPorts);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(KeloIni->InterrogatedComPorts->IndexOf(names.Get(i)) >= 0 ? Qt::Checked : Qt::Unchecked);
    }
    for (int rate : IbisRates) {
        const std::string text = std::to_string(rate);
        // Pads to the width of the longest rate so that, in the fixed-width font, the digits line
        // up on the right.
        auto *it = new QListWidgetItem(Q(text).rightJustified(5, ' '), CheckListBoxComBaudRates);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(KeloIni->ComBaudRatesInterrogationIBIS->IndexOf(text) >= 0 ? Qt::Checked : Qt::Unchecked);
    }
    for (int a = 1; a <= 239; ++a) {
        ComboBoxComMinDevAddr->addItem(QString::number(a));
        ComboBoxComMaxDevAddr->addItem(QString::number(a));
    }
    // Set after the filling, because the first item added to an empty combo box becomes its
    // current text.
    ComboBoxComMinDevAddr->setEditText(QString::number(KeloIni->ComMinDevAddrInterrogation));
    ComboBoxComMaxDevAddr->setEditText(QString::number(KeloIni->ComMaxDevAddrInterrogation));
    for (QAction *a : {ActionToggleComUsage, ActionToggleCANUsage, ActionToggleComInterrogationWithIBIS,
                       ActionToggleComInterrogationWithJ1708})
        a->setEnabled(false);
    CheckBoxComUsage->setChecked(KeloIni->InterrogateCom);
    CheckBoxCANUsage->setChecked(KeloIni->InterrogateCAN);
    CheckBoxComInterrogationWithIBIS->setChecked(KeloIni->ComInterrogationWithIBIS);
    CheckBoxComInterrogationWithJ1708->setChecked(KeloIni->ComInterrogationWithJ1708);
    const int idx = BaudrateComboBox->findText(QString::number(KeloIni->CANBaudRate));
    // A stored rate that the box does not offer, say 250, is shown as 500, and Ok or Apply then
    // stores 500.
    BaudrateComboBox->setCurrentIndex(idx >= 0 ? idx : BaudrateComboBox->findText("500"));
    LabelCANBaudRateUnit->setText(Q(Msgs[0]));
    const TStringList &kelo = *KeloIni->ComBaudRatesInterrogationKELO;
    VKX9600CheckBox->setChecked(kelo.IndexOf("9600") >= 0);
    VKX19200CheckBox->setChecked(kelo.IndexOf("19200") >= 0);
    VKX1200CheckBox->setChecked(kelo.IndexOf("1200") >= 0);
    LabelVKXBaudRate->setText(QString::number(KeloIni->BluetoothBaudRate));
    // Once true, CanOpen stays true for the life of the dialog and IsCanOpen is not asked again.
    // While it is false, both interface boxes are disabled.
    CanOpen = CanOpen || IsCanOpen();
    ActionToggleComUsage->setEnabled(CanOpen);
    ActionToggleCANUsage->setEnabled(CanOpen);
    filling_ = false;
    // Comes after the two actions have been set, since it copies their enabled state to the check
    // boxes.
    UpdateControls();
    if (ButtonOk->isVisible() && ButtonOk->isEnabled())
        ButtonOk->setFocus();
}

void TFormKeloEditISettings::FormDeactivate()
{
    CheckListBoxComPorts->clear();
    CheckListBoxComBaudRates->clear();
    ComboBoxComMinDevAddr->clear();
    ComboBoxComMaxDevAddr->clear();
}

// Derives the enabled states from KeloIni, CanOpen and the two Allowed flags, not from the ticks.
// Callers must therefore store a change in KeloIni before calling it.
void TFormKeloEditISettings::UpdateControls()
{
    if (!KeloIni)
        return;
    const bool com = KeloIni->InterrogateCom;
    for (QWidget *w : std::initializer_list<QWidget *>{ImageCom, LabelCom, LabelComPorts, CheckListBoxComPorts,
                                                       ButtonAllComs, ComboBoxComMinDevAddr, ComboBoxComMaxDevAddr,
                                                       LabelComDevAddrs, LabelComMinDevAddr, LabelComMaxDevAddr,
                                                       LabelVKXName, LabelVKXBaudRate, LabelBaud})
        w->setEnabled(com);
    ActionToggleComInterrogationWithIBIS->setEnabled(com && IbisAllowed);
    ActionToggleComInterrogationWithJ1708->setEnabled(com && J1708Allowed);
    CheckBoxComInterrogationWithIBIS->setEnabled(com && IbisAllowed);
    CheckBoxComInterrogationWithJ1708->setEnabled(com && J1708Allowed);
    // The baud rate controls need both the serial search and IBIS to be on.
    const bool ibis = com && KeloIni->ComInterrogationWithIBIS;
    for (QWidget *w : std::initializer_list<QWidget *>{CheckListBoxComBaudRates, ButtonAllComBaudRatesIBIS,
                                                       LabelComBaudRates, LabelComFormat})
        w->setEnabled(ibis);
    const bool can = KeloIni->InterrogateCAN && CanOpen;
    for (QWidget *w : std::initializer_list<QWidget *>{ImageCan, LabelCan, LabelCANBaudRateName, LabelCANBaudRateUnit,
                                                       BaudrateComboBox})
        w->setEnabled(can);
    // The actions lead and the boxes follow, so a handler must set its action's state again before
    // it calls UpdateControls.
    CheckBoxComUsage->setEnabled(ActionToggleComUsage->isEnabled());
    CheckBoxCANUsage->setEnabled(ActionToggleCANUsage->isEnabled());
}

// Takes over the state the box has after the click. At least one interface must stay on: with CAN
// off, the box is ticked again and a warning shown.
void TFormKeloEditISettings::ToggleComUsage()
{
    if (!KeloIni)
        return;
    // Keeps the shortcut from starting the handler again while it runs, for instance during the
    // warning.
    ActionToggleComUsage->setEnabled(false);
    if (!KeloIni->InterrogateCAN) {
        CheckBoxComUsage->setChecked(true);
        ShowWarningMsg(Msgs[1] + "\n" + Msgs[2]);
    }
    // Reads the box only after the correction above, so a refused click stores true.
    KeloIni->InterrogateCom = CheckBoxComUsage->isChecked();
    ActionToggleComUsage->setEnabled(CanOpen);
    UpdateControls();
}

// Keeps the same rule from the CAN side. Here KeloIni is flipped and the box set from it; if the
// serial search is off, KeloIni is left alone and the box ticked again.
void TFormKeloEditISettings::ToggleCanUsage()
{
    if (!KeloIni)
        return;
    ActionToggleCANUsage->setEnabled(false);
    if (KeloIni->InterrogateCom) {
        KeloIni->InterrogateCAN = !KeloIni->InterrogateCAN;
        CheckBoxCANUsage->setChecked(KeloIni->InterrogateCAN);
    } else {
        CheckBoxCANUsage->setChecked(true);
        ShowWarningMsg(Msgs[1] + "\n" + Msgs[2]);
    }
    ActionToggleCANUsage->setEnabled(CanOpen);
    UpdateControls();
}

// Keeps the user from unticking the last row of a list. If COM1 is the only ticked port and is
// unticked, the loop finds nothing, COM1 is ticked again and the warning follows. A list that
// FormActivate filled without any tick is not corrected.
void TFormKeloEditISettings::CheckListItemChanged(QListWidget *List, int Row, int WarningFirst)
{
    if (filling_ || Row < 0)
        return;
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->checkState() == Qt::Checked)
            return;
    // Ticking the row emits itemChanged again; the flag ends that nested call at once.
    filling_ = true;
    List->item(Row)->setCheckState(Qt::Checked);
    filling_ = false;
    if (WarningFirst == 3)
        ShowWarningMsg(Msgs[3] + "\n" + Msgs[4]);
    else
        ShowWarningMsg(Msgs[7] + "\n" + Msgs[8] + "\n" + Msgs[9]);
}

// Makes the three boxes exclusive while still letting all of them be off. Ticking 19200 clears
// 9600 and 1200 and stores 19200; unticking it goes back to 38400. Clearing the others emits no
// clicked, so this does not call itself.
void TFormKeloEditISettings::VkxBoxClicked(QCheckBox *Box, int Rate)
{
    for (QCheckBox *b : {VKX9600CheckBox, VKX19200CheckBox, VKX1200CheckBox})
        if (b != Box)
            b->setChecked(false);
    if (KeloIni)
        KeloIni->BluetoothBaudRate = Box->isChecked() ? Rate : 38400;
    LabelVKXBaudRate->setText(QString::number(Box->isChecked() ? Rate : 38400));
}

// Copies the controls as they are displayed, padded rates and typed addresses included; trimming
// and checking are left to ApplyISettings. The two interface switches are absent because their
// handlers have already stored them.
TISettingsInput TFormKeloEditISettings::ControlsInput() const
{
    TISettingsInput in;
    in.MinAddressText = ComboBoxComMinDevAddr->currentText().toStdString();
    in.MaxAddressText = ComboBoxComMaxDevAddr->currentText().toStdString();
    for (int i = 0; i < CheckListBoxComPorts->count(); ++i)
        in.Ports.emplace_back(CheckListBoxComPorts->item(i)->text().toStdString(),
                              CheckListBoxComPorts->item(i)->checkState() == Qt::Checked);
    for (int i = 0; i < CheckListBoxComBaudRates->count(); ++i)
        in.Rates.emplace_back(CheckListBoxComBaudRates->item(i)->text().toStdString(),
                              CheckListBoxComBaudRates->item(i)->checkState() == Qt::Checked);
    in.WithIbis = CheckBoxComInterrogationWithIBIS->isChecked();
    in.WithJ1708 = CheckBoxComInterrogationWithJ1708->isChecked();
    in.Vkx9600 = VKX9600CheckBox->isChecked();
    in.Vkx19200 = VKX19200CheckBox->isChecked();
    in.Vkx1200 = VKX1200CheckBox->isChecked();
    in.CanRateText = BaudrateComboBox->currentText().toStdString();
    return in;
}

// Turns an exception from ApplyISettings into an error box and false, on which the Ok and Apply
// handlers leave the dialog open for a correction. It also returns false without a KeloIni.
bool TFormKeloEditISettings::ApplySettings()
{
    if (!KeloIni)
        return false;
    try {
        ApplyISettings(ControlsInput(), *KeloIni);
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
        return false;
    }
    return true;
}

void TFormKeloEditISettings::keyPressEvent(QKeyEvent *Event)
{
    // Alt with a letter moves the focus to a control, unless that control is disabled or hidden.
    // Other Alt combinations that arrive here end here and do not reach QDialog.
    if (Event->modifiers() & Qt::AltModifier) {
        QWidget *target = nullptr;
        switch (Event->key()) {
        case Qt::Key_B: target = CheckListBoxComBaudRates; break;
        case Qt::Key_C: target = CheckListBoxComPorts; break;
        case Qt::Key_H: target = ComboBoxComMaxDevAddr; break;
        case Qt::Key_N: target = ComboBoxComMinDevAddr; break;
        case Qt::Key_Y: ButtonInterrogate->click(); return;
        default: break;
        }
        if (target && target->isEnabled() && target->isVisible())
            target->setFocus();
        return;
    }
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        ButtonOk->click();
        return;
    }
    // Goes through the Cancel button so that the result is 2; QDialog's own handling of Escape
    // would reject with 0.
    if (Event->key() == Qt::Key_Escape) {
        ButtonCancel->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}
