/*
 * Builds the settings dialog and the progress window of the module update, and moves values
 * between the controls, a TZoraveSettings and the host's configuration. ZoraveButtonClick fills
 * the controls and shows the dialog without blocking, with the wizard's buttons disabled; Leave
 * stores or drops the input, enables those buttons again and hides the dialog.
 * ZmsUpdateButtonClick runs a TZmsUpdater that is handed this form, whose methods ask the user,
 * choose the file and drive the progress window. FUpdating, set by SetBusy, blocks closing and a
 * second update meanwhile.
 */
#include "UnitZoraveForm.h"

#include "Dialogs.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const char *const ZoraveCaption = "ZORAVE Settings";

QString Q(const std::string &S) { return QString::fromStdString(S); }

QSpinBox *Spin(const char *Name, int Min, int Max)
{
    auto *s = new QSpinBox;
    s->setObjectName(Name);
    s->setRange(Min, Max);
    return s;
}

QLineEdit *Edit(const char *Name, int MaxLength, bool Masked = false)
{
    auto *e = new QLineEdit;
    e->setObjectName(Name);
    e->setMaxLength(MaxLength);
    if (Masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

// The row is the flag byte and the column the bit within it. A null name ends the row, so the
// third byte has boxes for bits 0 to 3 only.
const char *const FlagNames[3][8] = {
    {"Client (Server)", "Auto Config", "Full Duplex", "DES Encryption", "Auto Destination", "Broadcast", "Unicast Only",
     "Auto Channel"},
    {"Sync To Channel", "One Beacon Mode", "Enable RTS", "Modem Mode", "RS-485 DE", "Protocol Status", "Parity",
     "Receive API"},
    {"Enhanced API", "Transmit API", "Receive API", "Send Data Complete", nullptr, nullptr, nullptr, nullptr}};

} // namespace

// ---------------------------------------------------------------- progress window

TZmsUpdateForm::TZmsUpdateForm() : QWidget(nullptr, Qt::Window)
{
    setObjectName("ZmsUpdateForm");
    setWindowTitle("ZORAVE Module Software Update");
    // Closing destroys the window, so whoever keeps a pointer to it must learn of that;
    // ProgressStart connects to the destroyed signal for this.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    ArrowImage = new QLabel;
    ArrowImage->setObjectName("ArrowImage");
    ArrowImage->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(32, 32));
    MainUpdReadyImage = new QLabel;
    MainUpdReadyImage->setObjectName("MainUpdReadyImage");
    MainUpdReadyImage->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(32, 32));
    MainUpdReadyImage->hide();
    ZmsNamesLabel = new QLabel("Update ZMS");
    ZmsNamesLabel->setObjectName("ZmsNamesLabel");
    ZmsNamesLabel->setWordWrap(true);
    ZmsNamesLabel->setMinimumWidth(380);
    top->addWidget(ArrowImage);
    top->addWidget(MainUpdReadyImage);
    top->addWidget(ZmsNamesLabel, 1);
    v->addLayout(top);
    auto *bar = new QHBoxLayout;
    MainUpdProgressBar = new QProgressBar;
    MainUpdProgressBar->setObjectName("MainUpdProgressBar");
    // An empty range makes Qt show a moving busy bar until ProgressMaximum sets a real one.
    MainUpdProgressBar->setRange(0, 0);
    MainUpdProgressBar->setTextVisible(false);
    bar->addWidget(new QLabel("0 %"));
    bar->addWidget(MainUpdProgressBar, 1);
    bar->addWidget(new QLabel("100 %"));
    v->addLayout(bar);
    FinishButton = new QPushButton("&OK");
    FinishButton->setObjectName("FinishButton");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FinishButton);
    v->addLayout(buttons);
    connect(FinishButton, &QPushButton::clicked, this, &QWidget::close);
}

// ---------------------------------------------------------------- settings dialog

TZoraveForm::TZoraveForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("ZoraveForm");
    setWindowTitle(ZoraveCaption);
    setModal(false);
    auto *grid = new QGridLayout(this);

    auto *gprs = new QGroupBox(" GPRS Settings ");
    auto *gf = new QFormLayout(gprs);
    ObcPhoneEdit = Edit("ObcPhoneEdit", 21);
    BasePhoneEdit = Edit("BasePhoneEdit", 21);
    PINEdit = Edit("PINEdit", 9, true);
    ServerEdit = Edit("ServerEdit", 63);
    GatewayEdit = Edit("GatewayEdit", 63);
    UserEdit = Edit("UserEdit", 31);
    PasswordEdit = Edit("PasswordEdit", 15, true);
    gf->addRow("Network Operator (cccnn, ccc=MCC, nn=MNC)", ObcPhoneEdit);
    gf->addRow("IP Address of DNS Server (if necessary)", BasePhoneEdit);
    gf->addRow("SIM Card PIN", PINEdit);
    gf->addRow("Server (xx:p, xx=name or IP, p=port)", ServerEdit);
    gf->addRow("APN (Access Point Name)", GatewayEdit);
    gf->addRow("User Name (if necessary)", UserEdit);
    gf->addRow("Password (if necessary)", PasswordEdit);
    NetworkComboBox = new QComboBox;
    NetworkComboBox->setObjectName("NetworkComboBox");
    NetworkComboBox->addItems({"CSD", "GPRS"});
    // The network type and the interval are not shown to the user, but their values still pass
    // through SetSettings and Settings, so they survive an edit of the other fields.
    NetworkComboBox->hide();
    IntervalSpinEdit = Spin("IntervalSpinEdit", 0, 255);
    IntervalSpinEdit->hide();
    ServerEdit->setMinimumWidth(260);

    auto *obc = new QGroupBox(" OBC Address ");
    auto *oh = new QHBoxLayout(obc);
    NetEdit = Spin("NetEdit", 0, 255);
    DevEdit = Spin("DevEdit", 0, 255);
    AddrEdit = new QLineEdit;
    AddrEdit->setObjectName("AddrEdit");
    AddrEdit->setReadOnly(true);
    AddrEdit->setMaximumWidth(80);
    oh->addWidget(new QLabel("Network"));
    oh->addWidget(NetEdit);
    oh->addWidget(new QLabel("Device"));
    oh->addWidget(DevEdit);
    oh->addWidget(new QLabel("Address"));
    oh->addWidget(AddrEdit);
    oh->addStretch(1);

    ZmsGroup = new QGroupBox(" ZORAVE Module ");
    auto *zv = new QVBoxLayout(ZmsGroup);
    auto *zl = new QLabel("To install a new software version on the ZORAVE module, click the button below and "
                          "choose the new software in Intel HEX file format.");
    zl->setWordWrap(true);
    zv->addWidget(zl);
    ZmsUpdateButton = new QPushButton("ZORAVE Module Software &Update");
    ZmsUpdateButton->setObjectName("ZmsUpdateButton");
    zv->addWidget(ZmsUpdateButton);

    IsmParametersGroup = new QGroupBox(" ISM Modem Parameters ");
    auto *pf = new QFormLayout(IsmParametersGroup);
    ResponseDelaySpinEdit = Spin("ResponseDelaySpinEdit", 0, 255);
    RfChannelSpinEdit = Spin("RfChannelSpinEdit", 0, 55);
    SystemIdSpinEdit = Spin("SystemIdSpinEdit", 0, 255);
    InterfaceTimeoutSpinEdit = Spin("InterfaceTimeoutSpinEdit", 2, 255);
    RfPacketSizeSpinEdit = Spin("RfPacketSizeSpinEdit", 0, 128);
    pf->addRow("Response Delay", ResponseDelaySpinEdit);
    pf->addRow("RF Channel", RfChannelSpinEdit);
    pf->addRow("System ID", SystemIdSpinEdit);
    pf->addRow("Interface Timeout", InterfaceTimeoutSpinEdit);
    pf->addRow("RF Packet Size", RfPacketSizeSpinEdit);

    IsmSettingsGroup = new QGroupBox(" ISM Settings ");
    auto *sf = new QFormLayout(IsmSettingsGroup);
    CtsOnSpinEdit = Spin("CtsOnSpinEdit", 1, 255);
    CtsOffHysteresisSpinEdit = Spin("CtsOffHysteresisSpinEdit", 0, 254);
    TransmitRetriesSpinEdit = Spin("TransmitRetriesSpinEdit", 1, 255);
    BroadcastAttemptsSpinEdit = Spin("BroadcastAttemptsSpinEdit", 1, 255);
    StopBitDelaySpinEdit = Spin("StopBitDelaySpinEdit", 0, 255);
    RangeRefreshSpinEdit = Spin("RangeRefreshSpinEdit", 1, 255);
    sf->addRow("CTS On", CtsOnSpinEdit);
    sf->addRow("CTS Off Hysteresis", CtsOffHysteresisSpinEdit);
    sf->addRow("Transmit Retries", TransmitRetriesSpinEdit);
    sf->addRow("Broadcast Attempts", BroadcastAttemptsSpinEdit);
    sf->addRow("Stop Bit Delay", StopBitDelaySpinEdit);
    sf->addRow("Range Refresh", RangeRefreshSpinEdit);

    IsmFlagsGroup = new QGroupBox(" ISM Modem Flags ");
    auto *fg = new QGridLayout(IsmFlagsGroup);
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 8 && FlagNames[k][b] != nullptr; ++b) {
            auto *c = new QCheckBox(FlagNames[k][b]);
            // The name is built from the byte number starting at 1 and the bit number starting at
            // 0: byte index 1 and bit 3 give "CheckBox123".
            c->setObjectName(QString("CheckBox1%1%2").arg(k + 1).arg(b));
            FlagBoxes[k][b] = c;
            // With k = 1 and b = 5 the box goes to row 1, column 3.
            fg->addWidget(c, b % 4, 2 * k + b / 4);   // byte k in two columns of four
        }

    auto *buttons = new QHBoxLayout;
    OkButton = new QPushButton("&OK");
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel");
    CancelButton->setObjectName("CancelButton");
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    grid->addWidget(gprs, 0, 0);
    grid->addWidget(obc, 1, 0);
    grid->addWidget(ZmsGroup, 2, 0);
    grid->addWidget(IsmParametersGroup, 0, 1);
    // Spans two rows to stand beside both the address group and the module group.
    grid->addWidget(IsmSettingsGroup, 1, 1, 2, 1);
    grid->addWidget(IsmFlagsGroup, 3, 0, 1, 2);
    grid->addLayout(buttons, 4, 0, 1, 2);

    connect(NetEdit, &QSpinBox::valueChanged, this, [this] { NetEditChange(); });
    connect(DevEdit, &QSpinBox::valueChanged, this, [this] { NetEditChange(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(ZmsUpdateButton, &QPushButton::clicked, this, [this] { ZmsUpdateButtonClick(); });
    // The spin boxes start at 0 without sending a change signal, so the address text has to be
    // filled once by hand.
    NetEditChange();
}

TZoraveForm::~TZoraveForm()
{
    // The progress window has no parent, so Qt would not delete it along with this form.
    if (FUpdateForm)
        delete FUpdateForm;
}

// Fixes which control belongs to which position of TZoraveSettings::Values. Settings and
// SetSettings both go through it, so reading and writing cannot drift apart; a changed order here
// would change the meaning of the stored bytes. Index must be 0 to 11, it is not checked.
QSpinBox *TZoraveForm::ValueSpin(int Index) const
{
    QSpinBox *const spins[12] = {IntervalSpinEdit,          ResponseDelaySpinEdit,    RfChannelSpinEdit,
                                 SystemIdSpinEdit,          InterfaceTimeoutSpinEdit, RfPacketSizeSpinEdit,
                                 CtsOnSpinEdit,             CtsOffHysteresisSpinEdit, TransmitRetriesSpinEdit,
                                 BroadcastAttemptsSpinEdit, StopBitDelaySpinEdit,     RangeRefreshSpinEdit};
    return spins[Index];
}

// Reads the controls only and leaves the configuration alone. The spin boxes' ranges lie within 0
// to 255, so the casts to a byte lose nothing.
TZoraveSettings TZoraveForm::Settings() const
{
    TZoraveSettings s;
    s.Operator = ObcPhoneEdit->text().toStdString();
    s.Dns = BasePhoneEdit->text().toStdString();
    s.Pin = PINEdit->text().toStdString();
    s.Server = ServerEdit->text().toStdString();
    s.Apn = GatewayEdit->text().toStdString();
    s.User = UserEdit->text().toStdString();
    s.Password = PasswordEdit->text().toStdString();
    const QString net = NetworkComboBox->currentText();
    // Decided by the shown text, not the index. With nothing selected the text is empty and the
    // type becomes 0, which SetSettings turns back into no selection.
    s.NetworkType = net == "CSD" ? 1 : net == "GPRS" ? 2 : 0;
    for (int i = 0; i < 12; ++i)
        s.Values[static_cast<size_t>(i)] = static_cast<uint8_t>(ValueSpin(i)->value());
    for (int k = 0; k < 3; ++k) {
        // Bit b of the byte is box b of the row, so boxes 0 and 3 checked give 9. A bit without a
        // box comes out as 0.
        uint8_t f = 0;
        for (int b = 0; b < 8; ++b)
            if (FlagBoxes[k][b] != nullptr && FlagBoxes[k][b]->isChecked())
                f = static_cast<uint8_t>(f | 1u << b);
        s.Flags[static_cast<size_t>(k)] = f;
    }
    s.ObcNetwork = static_cast<uint8_t>(NetEdit->value());
    s.ObcDevice = static_cast<uint8_t>(DevEdit->value());
    return s;
}

// The controls enforce their limits on what is loaded: a line edit cuts text beyond its maximum
// length, and a spin box moves a number into its range, so an RF channel of 200 would show as 55.
// Settings then returns the adjusted values.
void TZoraveForm::SetSettings(const TZoraveSettings &S)
{
    ObcPhoneEdit->setText(Q(S.Operator));
    BasePhoneEdit->setText(Q(S.Dns));
    PINEdit->setText(Q(S.Pin));
    ServerEdit->setText(Q(S.Server));
    GatewayEdit->setText(Q(S.Apn));
    UserEdit->setText(Q(S.User));
    PasswordEdit->setText(Q(S.Password));
    NetworkComboBox->setCurrentIndex(S.NetworkType == 1 ? 0 : S.NetworkType == 2 ? 1 : -1);
    for (int i = 0; i < 12; ++i)
        ValueSpin(i)->setValue(S.Values[static_cast<size_t>(i)]);
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 8; ++b)
            if (FlagBoxes[k][b] != nullptr)
                FlagBoxes[k][b]->setChecked((S.Flags[static_cast<size_t>(k)] >> b) & 1);
    NetEdit->setValue(S.ObcNetwork);
    DevEdit->setValue(S.ObcDevice);
    // A spin box given the number it already holds sends no signal, so the address text is
    // refreshed explicitly.
    NetEditChange();
}

// Without a configuration the controls keep what they held.
void TZoraveForm::FillFromConfiguration()
{
    if (Host.Configuration != nullptr)
        SetSettings(ZoraveSettingsFromRecords(*Host.Configuration));
}

void TZoraveForm::StoreToConfiguration()
{
    if (Host.Configuration != nullptr)
        StoreZoraveSettings(Settings(), *Host.Configuration);
}

void TZoraveForm::ShowModemGroups(bool Show)
{
    // The groups and all their children, so that a data set sees each control as off.
    for (QGroupBox *g : {IsmParametersGroup, IsmSettingsGroup, IsmFlagsGroup}) {
        for (QWidget *c : g->findChildren<QWidget *>()) {
            c->setVisible(Show);
            c->setEnabled(Show);
        }
        g->setVisible(Show);
        g->setEnabled(Show);
    }
    // Lets the dialog shrink or grow to the groups that are now visible.
    adjustSize();
}

void TZoraveForm::ZoraveButtonClick()
{
    // Must come before show(), because showEvent checks the device number that is loaded here.
    FillFromConfiguration();
    ShowModemGroups(Host.Configuration != nullptr && Host.Configuration->ModemSettingsPresent);
    if (Host.EnableWizardButtons)
        Host.EnableWizardButtons(false);
    // Forgets the outcome of the previous visit; Leave sets it again.
    FStored = false;
    show();
    raise();
}

void TZoraveForm::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // The spin box allows 0 to 255, so 0 and 255 can be loaded and are reported here. The message
    // only informs: the dialog stays open and the value is not changed.
    const int device = DevEdit->value();
    if (device < 1 || device > 254)
        MessageDlg("The OBC device address must be in the range of 1..254 !", mtError, mbOK, ZoraveCaption);
}

void TZoraveForm::NetEditChange() { AddrEdit->setText(Q(ObcAddressText(NetEdit->value(), DevEdit->value()))); }

// The common end for OK, Cancel and the window's close event. Storing comes before the wizard's
// buttons are enabled, so the wizard can go on only with the records already updated. The form is
// hidden, not destroyed, and can be opened again.
void TZoraveForm::Leave(bool Store)
{
    FStored = Store;
    if (Store)
        StoreToConfiguration();
    if (Host.EnableWizardButtons)
        Host.EnableWizardButtons(true);
    hide();
}

void TZoraveForm::OkButtonClick() { Leave(true); }

void TZoraveForm::CancelButtonClick() { Leave(false); }

void TZoraveForm::closeEvent(QCloseEvent *Event)
{
    // No way out while the module is being written.
    if (FUpdating) {
        Event->ignore();
        return;
    }
    // The event is refused here too, because Leave does the hiding itself; closing the window
    // therefore counts as Cancel and discards the input.
    Event->ignore();
    Leave(false);
}

TZmsUpdateResult TZoraveForm::ZmsUpdateButtonClick()
{
    // The update lets messages be processed while it runs, so this method could be entered again;
    // the second call ends without touching the link.
    if (FUpdating)
        return TZmsUpdateResult::Cancelled;
    if (Host.Link == nullptr || !Host.Link->Connected()) {
        MessageDlg(NoConnectionText(Host.Link), mtError, mbOK, ZoraveCaption);
        return TZmsUpdateResult::Failed;
    }
    TZmsUpdater updater(*Host.Link, *this);
    // Must be set before Run, which does the whole update and returns its result.
    updater.Timings = UpdateTimings;
    return updater.Run();
}

// ---------------------------------------------------------------- what the update asks

bool TZoraveForm::ConfirmReady(const std::string &Text)
{
    // Anything but OK, such as closing the box, counts as a refusal.
    return MessageDlg(Text, mtWarning, mbOK | mbCancel, ZoraveCaption) == mrOk;
}

void TZoraveForm::Information(const std::string &Text) { MessageDlg(Text, mtInformation, mbOK, ZoraveCaption); }

void TZoraveForm::Error(const std::string &Text) { MessageDlg(Text, mtError, mbOK, ZoraveCaption); }

void TZoraveForm::Warning(const std::string &Text) { MessageDlg(Text, mtWarning, mbOK, ZoraveCaption); }

bool TZoraveForm::AskContinue(const std::string &Text)
{
    return MessageDlg(Text, mtError, mbYes | mbNo, ZoraveCaption) == mrYes;
}

std::string TZoraveForm::ChooseFile()
{
    // A function set here replaces the file dialog entirely, and its result is returned as it is.
    if (ChooseHexFile)
        return ChooseHexFile();
    QFileDialog dialog(this, "Open", QString(), "Intel Hex-File (*.hex)");
    dialog.setObjectName("ZmsFileOpenDialog");
    dialog.setDefaultSuffix("hex");
    dialog.setFileMode(QFileDialog::ExistingFile);
    FitFileDialog(dialog);
    // An empty name tells the caller that no file was chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

// Calls must come in pairs: Qt keeps the override cursors on a stack, so each true needs one false
// after it, or the wait cursor stays. The flag set here is what closeEvent and
// ZmsUpdateButtonClick test.
void TZoraveForm::SetBusy(bool Busy)
{
    FUpdating = Busy;
    if (Host.SetWizardBusy)
        Host.SetWizardBusy(Busy);
    for (QPushButton *b : {ZmsUpdateButton, OkButton, CancelButton})
        b->setEnabled(!Busy);
    if (Busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TZoraveForm::ProgressStart(const std::string &Label)
{
    // A window left over from an earlier update is closed first, so that only one is shown.
    if (FUpdateForm)
        FUpdateForm->close();
    FUpdateForm = new TZmsUpdateForm;
    // Closing deletes a window only later, from the event loop, so the old window's signal may
    // arrive when FUpdateForm already points to the new one. The comparison keeps the new pointer
    // then. If the user closes the current window, the pointer becomes null and the progress
    // methods below do nothing.
    connect(FUpdateForm, &QObject::destroyed, this, [this](QObject *o) {
        if (o == FUpdateForm)
            FUpdateForm = nullptr;
    });
    FUpdateForm->MainUpdProgressBar->setRange(0, 0);
    // A new bar starts below its minimum; from 0 the first ProgressStep shows 1.
    FUpdateForm->MainUpdProgressBar->setValue(0);
    FUpdateForm->ZmsNamesLabel->setText(Q(Label));
    FUpdateForm->FinishButton->setText("&OK");
    // The button stays off until ProgressFinish, as its click would close the window during the
    // update.
    FUpdateForm->FinishButton->setEnabled(false);
    FUpdateForm->ArrowImage->show();
    FUpdateForm->MainUpdReadyImage->hide();
    FUpdateForm->show();
}

// Called once the number of steps is known; it ends the busy display and keeps the count at 0.
void TZoraveForm::ProgressMaximum(int Maximum)
{
    if (FUpdateForm)
        FUpdateForm->MainUpdProgressBar->setRange(0, Maximum);
}

void TZoraveForm::ProgressStep()
{
    if (FUpdateForm)
        FUpdateForm->MainUpdProgressBar->setValue(FUpdateForm->MainUpdProgressBar->value() + 1);
}

void TZoraveForm::ProgressFinish(bool Complete, const std::string &Label)
{
    if (!FUpdateForm)
        return;
    // Only a complete update swaps the arrow for the check mark and shows the new label. Otherwise
    // the label from ProgressStart stays, Label is not used and the button reads Cancel. In both
    // cases the button becomes usable and closes the window.
    if (Complete) {
        FUpdateForm->ArrowImage->hide();
        FUpdateForm->MainUpdReadyImage->show();
        FUpdateForm->ZmsNamesLabel->setText(Q(Label));
    } else {
        FUpdateForm->FinishButton->setText("&Cancel");
    }
    FUpdateForm->FinishButton->setEnabled(true);
}

// Called with a delay of 0, so it is meant to handle waiting events rather than to pause.
void TZoraveForm::ProcessMessages() { DelayWithMessages(0); }
