/*
 * Builds two dialogs widget by widget and keeps the rules on what may be chosen in them. Their
 * widgets are public: the caller puts the present values in before a dialog is shown and reads the
 * choices back afterwards. In the manual dialog the address row is settled on showing and after
 * each change of the address type, and OK runs a chain of checks before it accepts. In the
 * production dialog every choice ends in one method that switches OK on or off, and the state of
 * that button also decides whether the dialog may be closed.
 */
#include "UnitConfigureForms.h"

#include "UnitUpdateRules.h"

#include "Dialogs.h"
#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <sstream>

namespace {

void ShowError(const std::string &Text) { MessageDlg(Text, mtError, mbOK); }

// Decimal and hexadecimal form together, the latter with at least two digits: 5 gives "5 (0x05)"
// and 16 gives "16 (0x10)".
QString AddressEntryText(int Address)
{
    return QString::fromStdString(std::to_string(Address) + " (0x" + IntToHex(static_cast<unsigned>(Address), 2) + ")");
}

// The digits of Text as a number, or the conversion error's text.
bool DecimalOf(const std::string &Text, int &Value, std::string &Error)
{
    // At most nine digits are let through, so the largest value, 999999999, still fits an int and
    // std::stoi cannot throw. Blanks around the digits are accepted; a sign or a blank between
    // them is not.
    const std::string t = Trim(Text);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) {
        Error = "'" + Text + "' is not a valid integer value";
        return false;
    }
    Value = std::stoi(t);
    return true;
}

} // namespace

TConfigureForm::TConfigureForm(QWidget *Parent, bool Atmel, bool Automatic, bool RxyoAutomatic, bool Production,
                               bool Rxyo, bool ParamsComplete, uint8_t TableFlags, bool Advanced)
    : QDialog(Parent), FAtmel(Atmel), FAutomatic(Automatic), FRxyoAutomatic(RxyoAutomatic), FProduction(Production),
      FRxyo(Rxyo), FParamsComplete(ParamsComplete), FTableFlags(TableFlags), FHighest(Atmel ? 31 : 16)
{
    setWindowTitle("Manual Sensor Configuration");
    auto *layout = new QVBoxLayout(this);
    auto *groups = new QHBoxLayout();
    layout->addLayout(groups);

    auto *current = new QGroupBox("Current Settings", this);
    auto *cg = new QGridLayout(current);
    // Adds one caption row and returns its value label, which shows "-" until the caller fills it
    // in.
    auto value = [&](const char *caption, int row) {
        cg->addWidget(new QLabel(caption, current), row, 0);
        auto *l = new QLabel("-", current);
        cg->addWidget(l, row, 1);
        return l;
    };
    AddressLabel = value("Address:", 0);
    MSLabel = value("M/S Mode:", 1);
    BaudLabel = value("Baud Rate:", 2);
    SerialLabel = value("Serial No.:", 3);
    TypeLabel = value("Type Name:", 4);
    SoftwareLabel = value("Software:", 5);
    ModeLabel = value("Mode:", 6);
    RangeLabel = value("Height Range:", 7);
    groups->addWidget(current);

    auto *fresh = new QGroupBox("New Settings", this);
    auto *ng = new QGridLayout(fresh);
    ng->addWidget(new QLabel("Address Type:", fresh), 0, 0);
    // The handlers compare the index of this choice, not its data, so the order of the two entries
    // must stay: 0 is the serial number, 1 the logical address.
    AddressTypeComboBox = new QComboBox(fresh);
    AddressTypeComboBox->addItem("Serial No.", 0);
    AddressTypeComboBox->addItem("Logical", 1);
    ng->addWidget(AddressTypeComboBox, 0, 1);
    AddressCaption = new QLabel("Address:", fresh);
    ng->addWidget(AddressCaption, 1, 0);
    AddressComboBox = new QComboBox(fresh);
    // Address 0 is left out on purpose: OkButtonClick inserts it when the serial number type is
    // confirmed. The item data holds the address, so code can look it up without parsing the text.
    for (int a = 1; a <= FHighest; ++a)
        AddressComboBox->addItem(AddressEntryText(a), a);
    SerialAddressLabel = new QLabel(fresh);
    AddressMaskEdit = new QLineEdit(fresh);
    // Eight characters are what OkButtonClick takes apart: two for the year, one separator, five
    // for the sequence number.
    AddressMaskEdit->setMaxLength(8);
    // The visibility of this field doubles as a switch: while it is shown, the logical address
    // choice is locked and OK demands a serial number.
    AddressMaskEdit->setVisible(false);
    AddressMaskEdit->setEnabled(false);
    auto *addressCell = new QHBoxLayout();
    addressCell->addWidget(AddressComboBox);
    addressCell->addWidget(SerialAddressLabel);
    addressCell->addWidget(AddressMaskEdit);
    ng->addLayout(addressCell, 1, 1);
    ng->addWidget(new QLabel("M/S Mode:", fresh), 2, 0);
    MSComboBox = new QComboBox(fresh);
    MSComboBox->addItem("Master", 1);
    MSComboBox->addItem("Slave", 2);
    ng->addWidget(MSComboBox, 2, 1);
    ng->addWidget(new QLabel("Baud Rate:", fresh), 3, 0);
    BaudComboBox = new QComboBox(fresh);
    BaudComboBox->addItem("1 MBit/s", 1000000);
    BaudComboBox->addItem("500 kBit/s", 500000);
    // The two slower rates are offered only on request. The item data is the rate in bit/s.
    if (Advanced) {
        BaudComboBox->addItem("250 kBit/s", 250000);
        BaudComboBox->addItem("125 kBit/s", 125000);
    }
    ng->addWidget(BaudComboBox, 3, 1);
    NewModeLabel = new QLabel("Mode:", fresh);
    ng->addWidget(NewModeLabel, 4, 0);
    ModeComboBox = new QComboBox(fresh);
    // OkButtonClick judges the mode by its index, and the same index means different things in the
    // two lists: 1 is black correction for Rxyo but emulation otherwise, where 2 and 3 are the
    // gray modes. A new entry in between would shift these checks.
    if (Rxyo)
        ModeComboBox->addItems({"Raw Data", "Black Correction"});
    else
        ModeComboBox->addItems({"Raw Data", "4.01..06 Emulation", "Gray Correction", "Gray Corr. + Emul."});
    // No mode is preselected, so for an Atmel sensor OK is refused until the caller or the user
    // has set one.
    ModeComboBox->setCurrentIndex(-1);
    ModeNALabel = new QLabel("N/A", fresh);
    auto *modeCell = new QHBoxLayout();
    modeCell->addWidget(ModeComboBox);
    modeCell->addWidget(ModeNALabel);
    ng->addLayout(modeCell, 4, 1);
    HRLabel = new QLabel("Height Range:", fresh);
    ng->addWidget(HRLabel, 5, 0);
    RangeComboBox = new QComboBox(fresh);
    RangeComboBox->addItems({"A (0..250 cm)", "B (100..350 cm)"});
    RangeNALabel = new QLabel("N/A", fresh);
    auto *rangeCell = new QHBoxLayout();
    rangeCell->addWidget(RangeComboBox);
    rangeCell->addWidget(RangeNALabel);
    ng->addLayout(rangeCell, 5, 1);
    groups->addWidget(fresh);

    // Builds one group of four rows by two columns and stores each field at 2 * r + c. For r = 2
    // and c = 1 with the prefix "Param" that is index 5, the object name "Param3BEdit" and the
    // caption "Element 3:". The range is that of a signed 16-bit number.
    auto params = [&](const char *caption, const char *prefix, std::array<QSpinBox *, 8> &edits, bool readOnly) {
        auto *g = new QGroupBox(caption, this);
        auto *gl = new QGridLayout(g);
        gl->addWidget(new QLabel("Parameter 1", g), 0, 1);
        gl->addWidget(new QLabel("Parameter 2", g), 0, 2);
        for (int r = 0; r < 4; ++r) {
            gl->addWidget(new QLabel(QString("Element %1:").arg(r + 1), g), r + 1, 0);
            for (int c = 0; c < 2; ++c) {
                auto *e = new QSpinBox(g);
                e->setRange(-32768, 32767);
                e->setReadOnly(readOnly);
                e->setObjectName(QString("%1%2%3Edit").arg(prefix).arg(r + 1).arg(c ? 'B' : 'A'));
                edits[static_cast<size_t>(2 * r + c)] = e;
                gl->addWidget(e, r + 1, c + 1);
            }
        }
        return g;
    };
    auto *paramRow = new QHBoxLayout();
    CurrentParamsGroup = params("Current Correction Parameters", "Param", ParamEdits, true);
    NewParamsGroup = params("New Correction Parameters", "NewParam", NewParamEdits, false);
    paramRow->addWidget(CurrentParamsGroup);
    paramRow->addWidget(NewParamsGroup);
    layout->addLayout(paramRow);
    NoteLabel = new QLabel("Important note:\r\nRxyo operation mode 5 cannot be set as long as at least one correction "
                           "parameter is equal to 0 !",
                           this);
    NoteLabel->setStyleSheet("color: red");
    NoteLabel->setWordWrap(true);
    layout->addWidget(NoteLabel);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    OkButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    if (!Rxyo) {
        CurrentParamsGroup->setVisible(false);
        NewParamsGroup->setVisible(false);
        NoteLabel->setVisible(false);
    }
    // The activated signal comes from a choice by the user, not from setCurrentIndex. Code that
    // changes the address type while the dialog is open must call AddressTypeComboBoxClick itself.
    connect(AddressTypeComboBox, QOverload<int>::of(&QComboBox::activated), this, [this] { AddressTypeComboBoxClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    (void)FRxyoAutomatic;
}

void TConfigureForm::SelectAddress(int Address)
{
    // The range is not checked here, so that a present address beyond the limit can still be
    // displayed. With a highest address of 16, address 20 is appended as "20 (0x14)";
    // OkButtonClick then refuses it as a logical address.
    int at = AddressComboBox->findData(Address);
    if (at < 0) {
        AddressComboBox->addItem(AddressEntryText(Address), Address);
        at = AddressComboBox->count() - 1;
    }
    AddressComboBox->setCurrentIndex(at);
}

// Shows one of three things in the address cell: the address choice for a logical address, the
// serial number field while that is visible, or else the present serial number as plain text.
void TConfigureForm::AddressTypeComboBoxClick()
{
    if (AddressTypeComboBox->currentIndex() == 1) {
        AddressComboBox->setVisible(true);
        AddressComboBox->setEnabled(!AddressMaskEdit->isVisible());
        // Entry 0 is left over from an earlier OK with the serial number type and is no valid
        // logical address. Whether it was selected has to be noted before the removal, because
        // removing an item shifts the current index; the selection then moves to the first
        // remaining address.
        if (AddressComboBox->count() > 0 && AddressComboBox->itemData(0).toInt() == 0) {
            const bool wasSelected = AddressComboBox->currentIndex() == 0;
            AddressComboBox->removeItem(0);
            if (wasSelected)
                AddressComboBox->setCurrentIndex(0);
        }
    } else {
        AddressComboBox->setEnabled(false);
        AddressComboBox->setVisible(false);
    }
    SerialAddressLabel->setText(SerialLabel->text());
    // This must come after the address choice has been shown or hidden above, since it reads that
    // visibility.
    SerialAddressLabel->setVisible(!AddressComboBox->isVisible() && !AddressMaskEdit->isVisible());
}

void TConfigureForm::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // Child widgets report themselves as invisible as long as the dialog is not shown. The address
    // row depends on isVisible, so it is settled here, after the base class call, and not in the
    // constructor.
    AddressTypeComboBoxClick();
    if (AddressMaskEdit->isVisible())
        AddressMaskEdit->setFocus();
}

// The checks run from the address through the serial number to the mode, and the first one that
// fails shows its message and ends the method. The dialog is accepted only after the last, so a
// caller that reads the widgets after acceptance finds values that passed them all.
bool TConfigureForm::OkButtonClick()
{
    if (AddressTypeComboBox->currentIndex() == 1) {
        // Without a selection the data is an invalid variant, which converts to 0 and is refused
        // like address 0.
        const int a = AddressComboBox->currentData().toInt();
        if (a == 0) {
            ShowError("You must not assign address 0 (0x00). Please choose a valid address.");
            return false;
        }
        if (a > FHighest) {
            ShowError("You must not assign an address greater than " + std::to_string(FHighest) + " (0x" +
                      IntToHex(static_cast<unsigned>(FHighest), 2) + "). Please choose a valid address.");
            return false;
        }
    }
    if (AddressMaskEdit->isVisible()) {
        // The padding guarantees at least eight characters, so that substr at position 3 cannot
        // throw on a short input. "12/00345" gives year 12 and number 345; the third character is
        // skipped whatever it is.
        const std::string t = AddressMaskEdit->text().toStdString() + std::string(8, ' ');
        if (Trim(t).empty()) {
            ShowError("Please provide a valid serial number !");
            return false;
        }
        int year = 0, number = 0;
        std::string error;
        // The number is parsed only if the year was valid, so error holds the message for the
        // first bad part.
        if (!DecimalOf(t.substr(0, 2), year, error) || !DecimalOf(t.substr(3, 5), number, error)) {
            ShowError(error);
            return false;
        }
        // The limits match 4 bits for the year (0..15) and 14 bits for the sequence number
        // (0..16383).
        if (year >= 16 || number >= 16384) {
            ShowError("Valid serial numbers must have a year<=15 and a sequence number<=16383 !");
            return false;
        }
    }
    const int mode = ModeComboBox->currentIndex();
    if (FAtmel && FRxyo) {
        std::array<int, 8> values{};
        for (size_t i = 0; i < 8; ++i)
            values[i] = NewParamEdits[i]->value();
        // Replaces the flag given to the constructor by the state of the values now entered.
        // ParamsComplete() therefore answers for the new parameters once OK has been pressed, even
        // if a later check fails.
        FParamsComplete = CorrectionParamsCompleteValues(values, FAtmel);
        if (mode < 0) {
            ShowError("You have to select a mode");
            return false;
        }
        // Index 1 is black correction here. In automatic and production runs the entered
        // parameters do not block it.
        if (!FAutomatic && !FProduction && mode == 1 && !FParamsComplete) {
            ShowError("Parameters for black correction are not valid.\n\rBlack correction cannot be selected.");
            return false;
        }
    } else if (FAtmel) {
        if (mode < 0) {
            ShowError("You have to select a mode");
            return false;
        }
        const int height = RangeComboBox->currentIndex();
        // Bit 0 of the table flags stands for height range A, bit 1 for range B. With flags 1 and
        // range B the mask is 2, the result 0, and both gray modes are refused.
        if ((mode == 2 || mode == 3) && (FTableFlags & (height == 1 ? 2 : 1)) == 0) {
            ShowError("No correction table exists for selected mode and height range");
            return false;
        }
        if (mode == 1 && height == 1) {
            ShowError("RNGE7.01..06 emulation cannot be used in combination with height range B.");
            return false;
        }
    }
    // With the serial number type the address reads back as 0. This happens only after all checks,
    // so a refused OK leaves the list as it was, and the test of the first entry prevents a second
    // 0 when OK is repeated.
    if (AddressTypeComboBox->currentIndex() == 0) {
        if (AddressComboBox->count() == 0 || AddressComboBox->itemData(0).toInt() != 0)
            AddressComboBox->insertItem(0, "0 (0x00)", 0);
        AddressComboBox->setCurrentIndex(0);
    }
    accept();
    return true;
}

// ---------------------------------------------------------------- TProductionForm

std::vector<std::string> ReadSensorTypeLines(std::istream &In)
{
    // CR, LF and CR LF all end a line: a CR left in a name would go into the sensor.
    std::vector<std::string> types;
    std::string line;
    // Ends the current line. The LF of a CR LF pair arrives here with an empty line and adds
    // nothing, so "A\r\nB" gives two entries, not three.
    auto take = [&] {
        // Empty also when nothing but a byte-order mark stood there.
        std::string type = TextCodec::ExternalToUtf8(line);
        if (!type.empty())
            types.push_back(type);
        line.clear();
    };
    for (char c; In.get(c);) {
        if (c == '\r' || c == '\n')
            take();
        else
            line += c;
    }
    // The last line may lack a line end and would otherwise be lost.
    take();
    return types;
}

TProductionForm::TProductionForm(QWidget *Parent, bool Rxyo, const std::string &DataFolder)
    : QDialog(Parent), FRxyo(Rxyo)
{
    setWindowTitle("Production mode");
    auto *layout = new QVBoxLayout(this);
    auto *typeRow = new QHBoxLayout();
    typeRow->addWidget(new QLabel("Next type name", this));
    TypeComboBox = new QComboBox(this);
    typeRow->addWidget(TypeComboBox, 1);
    layout->addLayout(typeRow);
    AddressRadioGroup = new QGroupBox(" Next configuration ", this);
    FAddressLayout = new QGridLayout(AddressRadioGroup);
    AddressButtons = new QButtonGroup(this);
    layout->addWidget(AddressRadioGroup);
    auto *options = new QGroupBox(" Options ", this);
    auto *og = new QGridLayout(options);
    og->addWidget(new QLabel("Synchronization", options), 0, 0);
    SyncComboBox = new QComboBox(options);
    SyncComboBox->addItems({"Master", "Slave"});
    og->addWidget(SyncComboBox, 0, 1);
    og->addWidget(new QLabel("Bus speed", options), 1, 0);
    BusComboBox = new QComboBox(options);
    BusComboBox->addItem("1 MBit/s");
    // No bus speed is a state of its own: SyncComboBoxClick then allows only the eight address
    // variant.
    BusComboBox->setCurrentIndex(-1);
    og->addWidget(BusComboBox, 1, 1);
    EightAddressesCheckBox = new QCheckBox("8 Addresses", options);
    og->addWidget(EightAddressesCheckBox, 2, 0, 1, 2);
    layout->addWidget(options);
    HeightRadioGroup = new QGroupBox(" Height Range ", this);
    auto *hl = new QHBoxLayout(HeightRadioGroup);
    HeightButtons = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        auto *b = new QRadioButton(i == 0 ? "Range A" : "Range B", HeightRadioGroup);
        HeightButtons->addButton(b, i);
        hl->addWidget(b);
    }
    HeightButtons->button(0)->setChecked(true);
    layout->addWidget(HeightRadioGroup);
    OkButton = new QPushButton("OK", this);
    // Stays off until AddressRadioGroupClick finds a full set of choices. A caller that presets
    // the widgets has to call it, or SyncComboBoxClick, afterwards.
    OkButton->setEnabled(false);
    layout->addWidget(OkButton, 0, Qt::AlignRight);
    SetAddressEntries(8, "Master");

    // A pipe or a device in the list's place must not hold the form up.
    std::string text, error;
    // A missing list is passed over silently, other failures are reported; in both cases the form
    // is still built.
    const TFileReadResult read =
        ReadRegularFile(IncludeTrailingPathDelimiter(DataFolder) + "Sensortypes.txt", MaxSensorTypesBytes, text, error);
    if (read != TFileReadResult::Ok && read != TFileReadResult::Missing)
        ShowError("The sensor type list cannot be read: " + error + ".");
    std::istringstream in(text);
    for (const std::string &type : ReadSensorTypeLines(in))
        TypeComboBox->addItem(QString::fromStdString(type));
    // If the default type is not in the list, findText returns -1, nothing is selected, and OK
    // waits for a choice.
    TypeComboBox->setCurrentIndex(TypeComboBox->findText(FRxyo ? "R5To.3" : "RNGE7.08"));

    // These signals are connected after the widgets are filled and answer to the user only;
    // setCurrentIndex and setChecked do not raise them.
    connect(SyncComboBox, QOverload<int>::of(&QComboBox::activated), this, [this] { SyncComboBoxClick(); });
    connect(BusComboBox, QOverload<int>::of(&QComboBox::activated), this, [this] { SyncComboBoxClick(); });
    connect(EightAddressesCheckBox, &QCheckBox::clicked, this, [this] { SyncComboBoxClick(); });
    connect(AddressButtons, &QButtonGroup::idClicked, this, [this] { AddressRadioGroupClick(); });
    connect(HeightButtons, &QButtonGroup::idClicked, this, [this] { AddressRadioGroupClick(); });
    connect(TypeComboBox, QOverload<int>::of(&QComboBox::activated), this, [this] { AddressRadioGroupClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { accept(); });
}

void TProductionForm::SetAddressEntries(int Count, const std::string &Prefix)
{
    // buttons() returns a copy of the list, so removing and deleting inside the loop does not
    // disturb it. Deleting a button also takes it out of the grid.
    for (QAbstractButton *b : AddressButtons->buttons()) {
        AddressButtons->removeButton(b);
        delete b;
    }
    auto *grid = static_cast<QGridLayout *>(FAddressLayout);
    // Fills two columns from top to bottom. With 8 entries there are 4 rows, and k = 5 lands in
    // row 1 of column 1 with the caption number 6, while its button id remains 5.
    const int perColumn = (Count + 1) / 2;
    for (int k = 0; k < Count; ++k) {
        auto *b = new QRadioButton(QString::fromStdString(Prefix + " " + std::to_string(k + 1)), AddressRadioGroup);
        AddressButtons->addButton(b, k);
        grid->addWidget(b, k % perColumn, k / perColumn);
    }
}

// Gives -1 while no entry is checked, which AddressRadioGroupClick relies on.
int TProductionForm::AddressIndex() const { return AddressButtons->checkedId(); }
void TProductionForm::SetAddressIndex(int Index)
{
    // An index without a button is ignored and the present choice stays.
    if (QAbstractButton *b = AddressButtons->button(Index))
        b->setChecked(true);
}
int TProductionForm::AddressCount() const { return static_cast<int>(AddressButtons->buttons().size()); }
std::string TProductionForm::AddressText(int Index) const
{
    QAbstractButton *b = AddressButtons->button(Index);
    return b ? b->text().toStdString() : std::string();
}
int TProductionForm::HeightIndex() const { return HeightButtons->checkedId(); }
void TProductionForm::SetHeightIndex(int Index)
{
    if (QAbstractButton *b = HeightButtons->button(Index))
        b->setChecked(true);
}

void TProductionForm::SyncComboBoxClick()
{
    // Must be read before SetAddressEntries, which deletes the buttons and the selection with
    // them.
    const int remembered = AddressIndex();
    int count;
    if (BusComboBox->currentIndex() == 0) {
        EightAddressesCheckBox->setEnabled(true);
        count = EightAddressesCheckBox->isChecked() ? 8 : 4;
    } else {
        // Without a chosen speed the box is forced on and locked, so that it agrees with the eight
        // entries shown.
        EightAddressesCheckBox->setChecked(true);
        EightAddressesCheckBox->setEnabled(false);
        count = 8;
    }
    SetAddressEntries(count, SyncComboBox->currentIndex() == 0 ? "Master" : "Slave");
    // Keeps the position across the rebuild where it still exists: going from 8 to 4 entries,
    // index 2 stays and index 6 falls back to 0.
    SetAddressIndex(remembered >= 0 && remembered < count ? remembered : 0);
    // setChecked raises no click signal, so the state of OK has to be worked out again here.
    AddressRadioGroupClick();
}

void TProductionForm::AddressRadioGroupClick()
{
    // An Rxyo sensor has no address entries to choose from (the group is hidden): asking for
    // one would leave the dialog impossible to close.
    const bool address = AddressIndex() >= 0 || AddressRadioGroup->isHidden();
    OkButton->setEnabled(address && TypeComboBox->currentIndex() >= 0 && HeightIndex() >= 0);
}

// Until the choices are complete the window cannot be closed, as OK is then disabled.
void TProductionForm::closeEvent(QCloseEvent *Event)
{
    if (!OkButton->isEnabled()) {
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

// The Escape key reaches reject without a close event, so the same condition is needed here too.
void TProductionForm::reject()
{
    if (OkButton->isEnabled())
        QDialog::reject();
}
