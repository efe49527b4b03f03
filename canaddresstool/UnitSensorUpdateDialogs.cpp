/*
 * Builds the dialogs that rewrite sensors over CAN: two program firmware (a HEX or a VME file),
 * the others change a few bytes of the sensors' configuration images. Each dialog collects the
 * affected rows of its TSensorUpdateForm list and passes them to StartRun with a factory that
 * creates the update thread for a row, plus one segment number per row. The firmware dialogs work
 * on the ticked rows and keep the loaded file in a member, which their UpdateButtons checks before
 * the action can be clicked. The configuration dialogs pick rows by comparing working images, and
 * edit those images before the run, because the threads are built from them.
 */
#include "UnitSensorUpdateDialogs.h"

#include "UnitConfigUpdate.h"
#include "UnitPldUpdate.h"

#include "CommandLine.h"
#include "SysUtils.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

namespace {

// Any answer other than Yes, including a closed message box, counts as a refusal, so callers
// simply return on false.
bool AskYesCancel(const std::string &Text) { return MessageDlg(Text, mtConfirmation, mbYes | mbCancel) == mrYes; }
void Inform(const std::string &Text) { MessageDlg(Text, mtInformation, mbOK); }
void ShowError(const std::string &Text) { MessageDlg(Text, mtError, mbOK); }

// Shared by the HEX and the VME dialog, so both end with the same wording. A single failure is
// enough for the warning; the success text needs a count of 0.
std::pair<TMsgDlgType, std::string> SoftwareFinalMessage(int Failures)
{
    if (Failures > 0)
        return {mtWarning, "The update has failed on " + std::to_string(Failures) +
                               " sensor(s). Hover the mouse pointer over the list entries showing error status; details "
                               "will appear in a hint window."};
    return {mtInformation, "Software update(s) done."};
}

} // namespace

// ---------------------------------------------------------------- TFileOpenEdit

TFileOpenEdit::TFileOpenEdit(QWidget *Parent, const QString &DialogCaption, const QString &Filter) : QWidget(Parent)
{
    auto *row = new QHBoxLayout(this);
    // Without margins the edit lines up with the plain line edits in the same form layout.
    row->setContentsMargins(0, 0, 0, 0);
    FEdit = new QLineEdit(this);
    FButton = new QToolButton(this);
    FButton->setText("...");
    row->addWidget(FEdit, 1);
    row->addWidget(FButton);
    // The current text serves as the starting point of the file dialog. A cancelled dialog returns
    // an empty name, and the old text then stays. A chosen name goes through setText, so the
    // owner's textChanged handler loads the file just as it does for typed text or SetFileName.
    connect(FButton, &QToolButton::clicked, this, [this, DialogCaption, Filter] {
        const QString name = QFileDialog::getOpenFileName(this, DialogCaption, FEdit->text(), Filter);
        if (!name.isEmpty())
            FEdit->setText(name);
    });
}

void TFileOpenEdit::SetFileName(const std::string &Name) { FEdit->setText(QString::fromStdString(Name)); }
std::string TFileOpenEdit::FileName() const { return FEdit->text().toStdString(); }

// ---------------------------------------------------------------- TuCUpdateForm

TuCUpdateForm::TuCUpdateForm(QWidget *Parent, TCommunicationThread *CanThread)
    : TSensorUpdateForm(Parent, CanThread, "Perform Update(s) of ATMEL Microcontroller Software", "Software", true, true)
{
    auto *form = new QFormLayout();
    HexFileOpenEdit = new TFileOpenEdit(this, "Open HEX File", "HEX files (*.hex)");
    HexFileOpenEdit->setObjectName("HexFileOpenEdit");
    SoftwareEdit = new QLineEdit("-", this);
    SoftwareEdit->setReadOnly(true);
    ConfigEdit = new QLineEdit("-", this);
    ConfigEdit->setReadOnly(true);
    form->addRow("HEX file:", HexFileOpenEdit);
    form->addRow("Software name:", SoftwareEdit);
    form->addRow("Config. data:", ConfigEdit);
    FLayout->insertLayout(0, form);
    UpdateButton = new QPushButton("Perform Software Update(s) !", this);
    UpdateButton->setObjectName("UpdateButton");
    AddActionButton(UpdateButton);
    // Fires on each change of the text, typing included, so the handler also meets half-typed
    // names and has to treat them as "no file" without an error message.
    connect(HexFileOpenEdit->Edit(), &QLineEdit::textChanged, this, [this] { HexFileOpenEditChange(); });
    connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
    // Must come last: UpdateButtons dereferences UpdateButton and HexFileOpenEdit, which have to
    // exist by then.
    UpdateButtons();
}

// Uses the same range of the image as the software name shown for the HEX file, so the column and
// the "Software name" field can be compared directly.
std::string TuCUpdateForm::FourthText(const TSensorEntry &Entry) const { return ImageText(Entry.WorkImage, 6, 8); }

std::pair<TMsgDlgType, std::string> TuCUpdateForm::FinalMessage(int Failures) const
{
    return SoftwareFinalMessage(Failures);
}

// True only when at least one row is ticked and every ticked row is an Rxyo sensor. One other
// sensor among the ticked ones is enough for false, and so is an empty selection, hence the
// separate flag.
bool TuCUpdateForm::IsSector1Allowed() const
{
    bool any = false;
    for (int i = 0; i < RowCount(); ++i)
        if (IsTicked(i)) {
            any = true;
            if (!IsRxyoImage(Row(i).Entry->WorkImage))
                return false;
        }
    return any;
}

// Firmware that leaves block 1 alone passes for any selection; otherwise IsSector1Allowed decides.
// Show selects whether the refusal is reported here or left to the caller, as TicksChanged does
// because it first has to discard the file.
bool TuCUpdateForm::CheckBlock1(bool Show)
{
    if (!FFirmware.TouchesBlock1 || IsSector1Allowed())
        return true;
    if (Show)
        ShowError(Sector1Refused);
    return false;
}

// Permission for block 1 was judged against the ticks at load time, so each change of the ticks
// has to judge it again. Example: a file touching block 1 is loaded with two Rxyo sensors ticked;
// ticking a third sensor of another kind drops the program data and resets both name fields.
void TuCUpdateForm::TicksChanged()
{
    // The file may have been taken for Rxyo sensors only.
    if (!FFirmware.ProgramData.empty() && !CheckBlock1(false)) {
        FFirmware = THexFirmware();
        SoftwareEdit->setText("-");
        ConfigEdit->setText("-");
        ShowError(Sector1Refused);
    }
}

// Keeps FFirmware and the two name fields in step: they are either filled from the same file or
// all reset. An empty or nonexistent name resets them silently, while a file that exists but
// cannot be loaded also shows the reason.
void TuCUpdateForm::HexFileOpenEditChange()
{
    const std::string name = HexFileOpenEdit->FileName();
    try {
        if (!name.empty() && FileExists(name)) {
            // The present ticks decide whether the loader accepts data for sector 1, so the
            // outcome depends on the selection as well as on the file. A refusal by exception ends
            // in the handler below.
            FFirmware = LoadHexFile(name, IsSector1Allowed());
            // The header's texts end at their first zero byte, as the image's texts do.
            TEepromImage header{};
            std::copy(FFirmware.ConfigHeader.begin(), FFirmware.ConfigHeader.end(), header.begin());
            SoftwareEdit->setText(QString::fromStdString(ImageText(header, 6, 8)));
            ConfigEdit->setText(QString::fromStdString(ImageText(header, 2, 4)));
        } else {
            FFirmware = THexFirmware();
            SoftwareEdit->setText("-");
            ConfigEdit->setText("-");
        }
        UpdateButtons();
    } catch (const std::exception &e) {
        // An exception may come after the assignment of FFirmware, so it is cleared here too;
        // otherwise program data could stay available under a failed load.
        FFirmware = THexFirmware();
        SoftwareEdit->setText("-");
        ConfigEdit->setText("-");
        UpdateButtons();
        ShowError(e.what());
    }
}

// Needs a ticked row, loaded program data, and a run that has neither started nor finished. After
// a finished run both the button and the file field stay disabled, so one opening of the dialog
// performs one run.
void TuCUpdateForm::UpdateButtons()
{
    TSensorUpdateForm::UpdateButtons();
    bool ticked = false;
    for (int i = 0; i < RowCount() && !ticked; ++i)
        ticked = IsTicked(i);
    UpdateButton->setEnabled(ticked && HasProgramData() && !Running() && !Finished());
    HexFileOpenEdit->setEnabled(!Running() && !Finished());
}

void TuCUpdateForm::UpdateButtonClick()
{
    if (!AskYesCancel("The software \"" + SoftwareEdit->text().toStdString() +
                      "\" will now be programmed into the selected sensor(s). Do you want to proceed ?"))
        return;
    // The conditions are tested once more after the question, this time with Show set, so that a
    // refusal at this point is explained to the user instead of the click having no effect.
    if (!HasProgramData() || !CheckBlock1(true))
        return;
    std::vector<int> rows;
    std::vector<uint8_t> segments;
    for (int i = 0; i < RowCount(); ++i)
        if (IsTicked(i)) {
            rows.push_back(i);
            // Segments are numbered by order among the ticked rows, not by row index: ticked rows
            // 2, 5 and 7 get 1, 2 and 3. The size is read before the push, hence the + 1. The
            // thread gets its number as K + 1, so both numberings must keep starting at 1.
            segments.push_back(static_cast<uint8_t>(segments.size() + 1));
        }
    if (rows.empty())
        return;
    StartRun(rows,
             [this](int Row, int K) {
                 // The lambda's parameter Row hides the method of the same name, which is why the
                 // method is called through this->. The firmware is taken from the members when
                 // the factory is called, and the file field is disabled while a run is active.
                 auto *w = new TuCUpdateThread(FCanThread, FFirmware.ConfigHeader, UpdateSensorOf(*this->Row(Row).Entry),
                                               FFirmware.StartAddress, FFirmware.ProgramData, 1,
                                               static_cast<uint8_t>(K + 1));
                 w->BootModePauseMs = BootModePauseMs;
                 return w;
             },
             segments);
}

// ---------------------------------------------------------------- TPldUpdateForm

TPldUpdateForm::TPldUpdateForm(QWidget *Parent, TCommunicationThread *CanThread)
    : TSensorUpdateForm(Parent, CanThread, "Perform Update(s) of Lattice PLD Software", "HV Class", true, false),
      ProgramFolder(ExtractFilePath(ExecutablePath()))
{
    auto *form = new QFormLayout();
    VmeFileOpenEdit = new TFileOpenEdit(this, "Open VME File", "VME files (PLD_RNGE7?\?-?\?-HV?.vme)");
    VmeFileOpenEdit->setObjectName("VmeFileOpenEdit");
    form->addRow("VME file:", VmeFileOpenEdit);
    FLayout->insertLayout(0, form);
    UpdateButton = new QPushButton("Perform Software Update(s) !", this);
    UpdateButton->setObjectName("UpdateButton");
    AddActionButton(UpdateButton);
    connect(VmeFileOpenEdit->Edit(), &QLineEdit::textChanged, this, [this] { VmeFileOpenEditChange(); });
    connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
    UpdateButtons();
}

// Shows the value that UpdateButtons requires to be equal across the ticked rows, so a mixed
// selection can be spotted in the list.
std::string TPldUpdateForm::FourthText(const TSensorEntry &Entry) const { return std::to_string(Entry.HardwareVersion); }

std::pair<TMsgDlgType, std::string> TPldUpdateForm::FinalMessage(int Failures) const
{
    return SoftwareFinalMessage(Failures);
}

void TPldUpdateForm::VmeFileOpenEditChange()
{
    const std::string name = VmeFileOpenEdit->FileName();
    // Dropped before anything is read, so a missing file or a read error leaves no data of the
    // previous file behind and the button stays disabled.
    FVmeData.reset();
    try {
        if (!name.empty() && FileExists(name)) {
            std::ifstream in(name, std::ios::binary);
            if (!in)
                throw std::runtime_error("Cannot open file " + name);
            auto data = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                               std::istreambuf_iterator<char>());
            if (in.bad())
                throw std::runtime_error("Cannot read file " + name);
            // Stored only after the read has succeeded. Each load creates a new vector rather than
            // refilling the old one, so a holder of the earlier pointer keeps its bytes unchanged.
            FVmeData = std::move(data);
        }
        UpdateButtons();
    } catch (const std::exception &e) {
        UpdateButtons();
        ShowError(e.what());
    }
}

// One VME file serves all ticked sensors, so they must agree in hardware version and type text,
// and the file name must match both. The first ticked row sets the reference and later ones are
// compared with it: versions 3, 3, 4 clear same at the third row. With nothing ticked hv stays -1,
// but any is false and the name is not even checked.
void TPldUpdateForm::UpdateButtons()
{
    TSensorUpdateForm::UpdateButtons();
    int hv = -1;
    std::string type;
    bool any = false, same = true;
    for (int i = 0; i < RowCount(); ++i) {
        if (!IsTicked(i))
            continue;
        const TSensorEntry &e = *Row(i).Entry;
        const std::string t = ImageText(e.WorkImage, 14, 16);
        if (!any) {
            hv = e.HardwareVersion;
            type = t;
            any = true;
        } else if (hv != e.HardwareVersion || type != t) {
            same = false;
        }
    }
    UpdateButton->setEnabled(any && same && IsVmeFileNameValid(VmeFileOpenEdit->FileName(), hv, type) && FVmeData &&
                             !FVmeData->empty() && !Running() && !Finished());
    VmeFileOpenEdit->setEnabled(!Running() && !Finished());
}

void TPldUpdateForm::UpdateButtonClick()
{
    if (!AskYesCancel("The software \"" + ExtractFileName(VmeFileOpenEdit->FileName()) +
                      "\" will now be programmed into the selected sensor(s). Do you want to proceed ?"))
        return;
    std::vector<int> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (IsTicked(i))
            rows.push_back(i);
    if (rows.empty() || !FVmeData)
        return;
    // The factory captures this pointer by value, so all threads of the run share one read-only
    // copy of the file, which lives as long as any of them holds it, whatever happens to FVmeData.
    auto data = std::const_pointer_cast<const std::vector<uint8_t>>(FVmeData);
    StartRun(rows,
             [this, data](int Row, int) {
                 auto *w = new TPldUpdateThread(FCanThread, data, Row, UpdateSensorOf(*this->Row(Row).Entry));
                 w->ProgramFolder = ProgramFolder;
                 return w;
             },
             std::vector<uint8_t>(rows.size(), 255));
}

// ---------------------------------------------------------------- image writer dialogs

TBusSpeedForm::TBusSpeedForm(QWidget *Parent, TCommunicationThread *CanThread)
    : TSensorUpdateForm(Parent, CanThread, "Set CAN Speed Configuration For All Sensors", "CAN Speed", false, false)
{
    Configure500Button = new QPushButton("Configure Sensors to 500 kBits/s", this);
    Configure500Button->setObjectName("Configure500Button");
    Configure1000Button = new QPushButton("Configure Sensors to 1000 kBits/s", this);
    Configure1000Button->setObjectName("Configure1000Button");
    AddActionButton(Configure500Button);
    AddActionButton(Configure1000Button);
    CancelButton()->setText("Keep Current Configurations");
    // Both buttons use the same handler; only the speed passed in differs.
    connect(Configure500Button, &QPushButton::clicked, this, [this] { Configure1000ButtonClick(500); });
    connect(Configure1000Button, &QPushButton::clicked, this, [this] { Configure1000ButtonClick(1000); });
    UpdateButtons();
}

std::string TBusSpeedForm::FourthText(const TSensorEntry &Entry) const { return CanSpeedText(Entry.WorkImage[40]); }

// Success is reported as a warning too, because the new speed is not yet in effect and the user
// still has to act.
std::pair<TMsgDlgType, std::string> TBusSpeedForm::FinalMessage(int Failures) const
{
    if (Failures > 0)
        return {mtError, "Problems occured during the reconfiguration."};
    return {mtWarning, "Configuration update(s) done. Please note that changes in the CAN bus speed configuration do "
                       "not take effect before the next power reset. Thus, do not forget to apply a power reset on the "
                       "system after having finished work with the KELO CAN Address Tool."};
}

// Works on the whole list, without regard to ticks. Only rows whose image byte 40 differs from the
// wanted code are rewritten: with five sensors, two of them already at that speed, the question
// names 3 and three threads are needed.
void TBusSpeedForm::Configure1000ButtonClick(int Speed)
{
    const uint8_t code = SpeedCodeOf(Speed);
    std::vector<int> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i).Entry->WorkImage[40] != code)
            rows.push_back(i);
    if (rows.empty()) {
        Inform("All sensors are already configured for " + std::to_string(Speed) +
               " kBit/s. There is nothing to be done.");
        return;
    }
    if (!AskYesCancel(std::to_string(rows.size()) + " sensor(s) have to be reconfigured to work at " +
                      std::to_string(Speed) + " kBit/s. Do you want to proceed ?"))
        return;
    // The images are changed only after the user has agreed, and before StartRun, since each
    // thread gets its data from the row's entry through UpdateSensorOf.
    for (int r : rows)
        SetImageByte(Row(r).Entry->WorkImage, 40, code);
    StartRun(rows, [this](int R, int) { return new TCOnfigUpdateThread(FCanThread, UpdateSensorOf(*Row(R).Entry)); },
             std::vector<uint8_t>(rows.size(), 255));
}

TDistinctAddressesForm::TDistinctAddressesForm(QWidget *Parent, TCommunicationThread *CanThread)
    : TSensorUpdateForm(Parent, CanThread, "Assign Distinct Consecutive Addresses To Sensors (1..n)", "M/S", false, false)
{
    AssignButton = new QPushButton("Assign Distinct Addresses (1..n)", this);
    AssignButton->setObjectName("AssignButton");
    AddActionButton(AssignButton);
    CancelButton()->setText("Keep Current Configurations");
    connect(AssignButton, &QPushButton::clicked, this, [this] { AssignButtonClick(); });
    UpdateButtons();
}

std::string TDistinctAddressesForm::FourthText(const TSensorEntry &Entry) const
{
    return MasterSlaveText(Entry.WorkImage[31]);
}

// Passes the address bytes (image byte 41) in row order to DistinctAddressPlan, whose result pairs
// a row with its new address. Having no plan means nothing needs changing; otherwise only the rows
// named in the plan are edited and written. The run starts without a further question.
void TDistinctAddressesForm::AssignButtonClick()
{
    std::vector<uint8_t> addresses;
    for (int i = 0; i < RowCount(); ++i)
        addresses.push_back(Row(i).Entry->WorkImage[41]);
    const auto plan = DistinctAddressPlan(addresses);
    if (!plan) {
        Inform("The sensors already have distinct, consecutive addresses starting at 1. There is nothing to be done.");
        return;
    }
    std::vector<int> rows;
    for (const auto &[row, address] : *plan) {
        SetImageByte(Row(row).Entry->WorkImage, 41, address);
        rows.push_back(row);
    }
    if (rows.empty())
        return;
    StartRun(rows, [this](int R, int) { return new TCOnfigUpdateThread(FCanThread, UpdateSensorOf(*Row(R).Entry)); },
             std::vector<uint8_t>(rows.size(), 255));
}

TLogicalAddressForm::TLogicalAddressForm(QWidget *Parent, TCommunicationThread *CanThread)
    : TSensorUpdateForm(Parent, CanThread, "Adjust Logical Address Assignments", "M/S", false, false)
{
    ConfigureButton = new QPushButton("Configure Sensors", this);
    ConfigureButton->setObjectName("ConfigureButton");
    AddActionButton(ConfigureButton);
    // The button is hidden but still used: the timer below clicks it, so the work starts by itself
    // once the window is up. It must stay enabled, since click() does nothing on a disabled
    // button.
    ConfigureButton->setVisible(false);
    CancelButton()->setText("Keep Current Configurations");
    connect(ConfigureButton, &QPushButton::clicked, this, [this] { ConfigureButtonClick(); });
    ClickTimer.setSingleShot(true);
    ClickTimer.setInterval(50);
    connect(&ClickTimer, &QTimer::timeout, this, [this] {
        ClickTimer.stop();
        ConfigureButton->click();
    });
    // The timeout can arrive only once the event loop runs, after this constructor has returned.
    // That gives the creator time to fill TargetAddresses and TargetMasterSlave, which the handler
    // reads.
    ClickTimer.start();
    UpdateButtons();
}

std::string TLogicalAddressForm::FourthText(const TSensorEntry &Entry) const
{
    return MasterSlaveText(Entry.WorkImage[31]);
}

// Compares the present (address, master/slave) pair of each row with its target and rewrites the
// rows that LogicalAddressRows selects. Both lists have one entry per row, so a returned row
// number indexes either of them.
void TLogicalAddressForm::ConfigureButtonClick()
{
    std::vector<std::pair<uint8_t, uint8_t>> present, targets;
    for (int i = 0; i < RowCount(); ++i) {
        const TEepromImage &w = Row(i).Entry->WorkImage;
        present.emplace_back(w[41], w[31]);
        const size_t k = static_cast<size_t>(i);
        // A row beyond the end of a target list keeps its present value. With four sensors and
        // three target addresses, row 3 gets its own byte 41 as target, so the address gives no
        // reason to rewrite it.
        targets.emplace_back(k < TargetAddresses.size() ? TargetAddresses[k] : w[41],
                             k < TargetMasterSlave.size() ? TargetMasterSlave[k] : w[31]);
    }
    const std::vector<int> rows = LogicalAddressRows(present, targets);
    if (rows.empty()) {
        Inform("All sensors are already configured properly. There is nothing to be done.");
        // With the action button hidden the user has nothing left to start here, so Cancel is
        // clicked on their behalf, as it is after a refused question.
        CancelButton()->click();
        return;
    }
    if (!AskYesCancel(std::to_string(rows.size()) + " sensor(s) have to be reconfigured. Do you want to proceed ?")) {
        CancelButton()->click();
        return;
    }
    for (int r : rows) {
        TEepromImage &w = Row(r).Entry->WorkImage;
        // Byte 31 is stored directly and byte 41 follows through SetImageByte, so that call
        // already receives the image with the new master/slave value. Keep this order when
        // changing either line.
        w[31] = targets[static_cast<size_t>(r)].second;
        SetImageByte(w, 41, targets[static_cast<size_t>(r)].first);
    }
    StartRun(rows, [this](int R, int) { return new TCOnfigUpdateThread(FCanThread, UpdateSensorOf(*Row(R).Entry)); },
             std::vector<uint8_t>(rows.size(), 255));
}

TEmulationOffsetsForm::TEmulationOffsetsForm(QWidget *Parent, TCommunicationThread *CanThread, int StandardOffset)
    : TSensorUpdateForm(Parent, CanThread, "Fill in Missing RNGE7.01..06 Emulation Offsets in RNGE7.08 Sensors",
                        "Offsets ?", false, false),
      FStandardOffset(StandardOffset)
{
    FillInButton = new QPushButton("Fill in Missing Emulation Offsets", this);
    FillInButton->setObjectName("FillInButton");
    AddActionButton(FillInButton);
    CancelButton()->setText("Keep Current Configurations");
    connect(FillInButton, &QPushButton::clicked, this, [this] { FillInButtonClick(); });
    UpdateButtons();
}

std::string TEmulationOffsetsForm::FourthText(const TSensorEntry &Entry) const
{
    return HasValidOffsets(Entry.WorkImage) ? "OK" : "Incorrect";
}

// Selects rows by the same HasValidOffsets test that fills the "Offsets ?" column, so exactly the
// sensors shown as "Incorrect" are filled in and written. Ticks play no part, and there is no
// question before the run.
void TEmulationOffsetsForm::FillInButtonClick()
{
    std::vector<int> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (!HasValidOffsets(Row(i).Entry->WorkImage))
            rows.push_back(i);
    if (rows.empty()) {
        Inform("All sensors have valid offsets configured. There is nothing to be done.");
        return;
    }
    // All selected images are completed from the one standard offset given to the constructor,
    // before StartRun, because the threads take their data from these entries.
    for (int r : rows)
        FillInOffsets(Row(r).Entry->WorkImage, FStandardOffset);
    StartRun(rows, [this](int R, int) { return new TCOnfigUpdateThread(FCanThread, UpdateSensorOf(*Row(R).Entry)); },
             std::vector<uint8_t>(rows.size(), 255));
}
