/*
 * Holds the option dialogs for door inputs and outputs, simulation, universal registers, PWM,
 * height classes and sensor serials, with the plain functions that convert between stored bytes or
 * words and the values shown. An edit follows one path: the record is decoded, the form is filled
 * and run modally, and after OK the form's values are encoded back into the record, while a
 * cancelled dialog leaves the record as it was. Parts of a record that a form does not show are
 * carried through in some conversions and rewritten in others, so filling and taking have to stay
 * matched. TOptionDialogs keeps some forms between edits, which is why a form must be filled
 * before each run.
 */
#include "UnitOptionDialogs.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

const char *const SensorSerialEmptyText = "Please provide a valid serial number !";
const char *const SensorSerialRangeText =
    "Please valid serial numbers must have a year<=15 and a sequence number<=16383 !";
// Ends in a blank because the rejected identifier is appended to it.
const char *const SensorSerialLogicalText =
    "This serial number is not valid. It results in an identifier which is equal to logical address ";

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// The box is created without a parent; the layout it is added to hands it to the dialog. The
// object name matters for the register boxes, whose labels are found through it.
QSpinBox *SpinEdit(const char *Name, int Min, int Max, const QString &Suffix = QString())
{
    auto *e = new QSpinBox;
    e->setObjectName(Name);
    e->setRange(Min, Max);
    e->setSuffix(Suffix);
    e->setMinimumWidth(90);
    return e;
}

QCheckBox *CheckBox(const char *Name, const char *Caption)
{
    auto *c = new QCheckBox(Caption);
    c->setObjectName(Name);
    return c;
}

// OK and Cancel at the bottom right, setting the modal result.
void AddOkCancel(QDialog *Dialog, QBoxLayout *Layout, QPushButton *&Ok, QPushButton *&Cancel, bool CancelFirst = false)
{
    Ok = new QPushButton("OK");
    Ok->setObjectName("OKButton");
    Ok->setDefault(true);
    Cancel = new QPushButton("Cancel");
    Cancel->setObjectName("CancelButton");
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(CancelFirst ? Cancel : Ok);
    row->addWidget(CancelFirst ? Ok : Cancel);
    Layout->addLayout(row);
    // Only Cancel is connected here. Each caller connects OK itself, because the sensor serial
    // dialog has to check its text before it may accept.
    QObject::connect(Cancel, &QPushButton::clicked, Dialog, &QDialog::reject);
}

// A number made of the characters of Text with blanks around it; false for anything else.
bool TrimmedNumber(const std::string &Text, long &Value)
{
    // Blanks are stripped at both ends only; one between digits, as in "1 2", fails the digit test
    // below.
    size_t b = Text.find_first_not_of(' ');
    size_t e = Text.find_last_not_of(' ');
    if (b == std::string::npos)
        return false;
    const std::string digits = Text.substr(b, e - b + 1);
    // Nine digits at most keep std::stol within a 32-bit long, so it cannot throw here. A sign is
    // refused as well, though the # places of the serial's input mask let one be typed.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    Value = std::stol(digits);
    return true;
}

// Byte offset of PWM channel i. Each channel takes six bytes: period, pulse width and offset, 16
// bits each. The group starts at 36 in records of 66 bytes or more and at 32 in shorter ones, so
// channel 3 begins at 54 or 50.
uint32_t PwmBase(const TQ60Record &R, int i) { return (R.Size() >= 66 ? 36u : 32u) + 6u * static_cast<uint32_t>(i); }

} // namespace

// ---------------------------------------------------------------- plain rules

uint32_t SensorSerialIdentifier(const std::string &Text)
{
    // Padding to eight characters lets the fixed positions below be cut out of a short text
    // without substr throwing; anything after the eighth character is dropped.
    std::string t = Text;
    t.resize(8, ' ');
    if (t.find_first_not_of(' ') == std::string::npos)
        throw std::runtime_error(SensorSerialEmptyText);
    long year = 0, sequence = 0;
    // A part left blank or holding something other than digits is no serial number either.
    if (!TrimmedNumber(t.substr(0, 2), year) || !TrimmedNumber(t.substr(3, 5), sequence))
        throw std::runtime_error(SensorSerialEmptyText);
    // The limits are those of the bit fields below: 4 bits for the year and 14 for the sequence
    // number. A larger sequence number would spill into the year.
    if (sequence > 16383 || year > 15)
        throw std::runtime_error(SensorSerialRangeText);
    // The year sits above the 14 sequence bits: "03 00123" gives 3 * 16384 + 123 = 49275.
    const uint32_t id = static_cast<uint32_t>(year) << 14 | static_cast<uint32_t>(sequence);
    // Identifiers 0 to 31 count as logical addresses, which only year 0 with a sequence number
    // below 32 can produce: "00 00031" is refused, "00 00032" passes.
    if (id < 32)
        throw std::runtime_error(SensorSerialLogicalText + std::to_string(id));
    return id;
}

// The reverse of SensorSerialIdentifier: 49275 becomes "03 00123". Bits above the lowest 18 are
// masked off, so the text keeps its eight characters, but an identifier using those bits does not
// survive the round trip.
std::string SensorSerialText(uint32_t Identifier)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2u %.5u", (Identifier >> 14) & 0xF, Identifier & 0x3FFF);
    return text;
}

// The record stores a period for each channel, but the dialog has one common value, so channel 0's
// period stands for all four.
TPwmValues ReadPwmValues(const TQ60Record &R)
{
    TPwmValues v;
    v.Period = R.U16(PwmBase(R, 0));
    for (int i = 0; i < 4; ++i) {
        v.PulseWidth[i] = R.U16(PwmBase(R, i) + 2);
        v.Offset[i] = R.U16(PwmBase(R, i) + 4);
    }
    return v;
}

// Writes the common period into all four channels, so differing periods in the record are made
// equal. PwmBase goes by the record's size, so the values land where ReadPwmValues took them from.
void WritePwmValues(TQ60Record &R, const TPwmValues &V)
{
    for (int i = 0; i < 4; ++i) {
        R.SetU16(PwmBase(R, i), V.Period);
        R.SetU16(PwmBase(R, i) + 2, V.PulseWidth[i]);
        R.SetU16(PwmBase(R, i) + 4, V.Offset[i]);
    }
}

// Turns the values into pixel lines without painting, aiming at about two periods across the width
// W. With W = 519 and a period of 1000 µs the scale is 2000 / 519 = 3 µs per pixel, a period is
// 333 pixels wide and Periods becomes 519 / 333 + 1 = 2.
TPwmDrawing PwmSignalDrawing(const TPwmValues &V, int W, int H)
{
    TPwmDrawing d;
    // Whole microseconds per pixel, so that short periods are drawn one pixel per
    // microsecond rather than stretched over the box.
    d.Scale = W > 0 ? (2 * V.Period) / W : 0;
    if (d.Scale == 0)
        d.Scale = 1;
    // A period of 0 (an unset record) would leave no width per period; one pixel keeps the
    // loop finite.
    d.PeriodPixels = std::max(1, static_cast<int>(std::lround(V.Period / d.Scale)));
    // Rounded up by one so that the curves run past the right edge instead of ending inside the
    // box.
    d.Periods = std::max(W, 0) / d.PeriodPixels + 1;
    // Base lines of the four signals, 30 pixels apart. For H = 111 they lie at 16, 46, 76 and 106
    // and a pulse rises 11 pixels; H has to be above 100 for pulses to rise at all.
    const int bases[4] = {H - 95, H - 65, H - 35, H - 5};
    const int rise = H - 100;
    for (int i = 0; i < 4; ++i) {
        const int y = bases[i];
        const int o = static_cast<int>(std::lround(V.Offset[i] / d.Scale));
        const int w = static_cast<int>(std::lround(V.PulseWidth[i] / d.Scale));
        auto &pts = d.Signals[i];
        int x = 5;
        pts.push_back({x, y});
        // Each period adds five points: along the base line to the offset, up, across the pulse
        // width, down, and on to the period's end. The line runs forward only while offset plus
        // width stay within the period, which TPWMForm's limits ensure.
        for (int p = 0; p <= d.Periods; ++p) {
            pts.push_back({x + o, y});
            pts.push_back({x + o, y - rise});
            pts.push_back({x + o + w, y - rise});
            pts.push_back({x + o + w, y});
            pts.push_back({x + d.PeriodPixels, y});
            x += d.PeriodPixels;
        }
    }
    // One mark per period start, beginning at the same left margin of 5 as the curves. With a
    // period of 1000 µs and 333 pixels the marks are at 5, 338, 671 and 1004, labelled 0 to 3000
    // µs.
    for (int k = 0; k < d.Periods + 2; ++k)
        d.Marks.push_back({5 + k * d.PeriodPixels, std::to_string(static_cast<long>(k) * V.Period) + " µs"});
    return d;
}

// The count is in bytes 0 and 1, followed by 16 pairs of one byte each for the lower and upper
// limit, so the record needs 34 bytes. All 16 pairs are read although the dialog shows eight; that
// way the rest can be written back unchanged.
THeightClasses ReadHeightClasses(const TQ60Record &R)
{
    THeightClasses c;
    c.Number = R.U16(0);
    for (uint32_t k = 0; k < 16; ++k)
        c.Pairs[k] = {R.U8(2 + 2 * k), R.U8(3 + 2 * k)};
    return c;
}

void WriteHeightClasses(TQ60Record &R, const THeightClasses &C)
{
    R.SetU16(0, C.Number);
    for (uint32_t k = 0; k < 16; ++k) {
        R.SetU8(2 + 2 * k, C.Pairs[k].first);
        R.SetU8(3 + 2 * k, C.Pairs[k].second);
    }
}

// Reads the bytes as EncodeInputWord places them: channel in bits 0 to 7, flags in 8 to 15,
// chatter time 0-1 in 16 to 23 and 1-0 in 24 to 31. 0x0A140305 means channel 5, flags 3, 20 and
// 10.
TInputOptions DecodeInputWord(uint32_t W)
{
    return {static_cast<uint8_t>(W), static_cast<uint8_t>(W >> 16), static_cast<uint8_t>(W >> 24),
            static_cast<uint8_t>(W >> 8)};
}

uint32_t EncodeInputWord(const TInputOptions &O)
{
    return uint32_t(O.Channel) | uint32_t(O.Flags) << 8 | uint32_t(O.Chatter01) << 16 | uint32_t(O.Chatter10) << 24;
}

// The channel is in the low four bits, positive logic in bit 4 and the duration in the upper 16
// bits. Bits 5 to 15 are not taken over, so they do not survive decoding and encoding.
TOutputOptions DecodeOutputWord(uint32_t W)
{
    return {static_cast<uint8_t>(W & 0x0F), (W & 0x10) != 0, static_cast<uint16_t>(W >> 16)};
}

// The mask keeps the channel from reaching the logic bit. Channel 3 with positive logic and 500 ms
// gives 0x01F40013.
uint32_t EncodeOutputWord(const TOutputOptions &O)
{
    return (O.Channel & 0x0Fu) | (O.PositiveLogic ? 0x10u : 0u) | uint32_t(O.Duration) << 16;
}

// ---------------------------------------------------------------- in/out options

TEinAusOptionenForm::TEinAusOptionenForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("EinAusOptionenForm");
    setWindowTitle("Eingang-/Ausgangs-Optionen");
    auto *v = new QVBoxLayout(this);
    PageControl = new QTabWidget;
    PageControl->setObjectName("PageControl");
    v->addWidget(PageControl);

    auto *in = new QWidget;
    auto *inLayout = new QVBoxLayout(in);
    auto *inBox = new QGroupBox(" Input options ");
    auto *g = new QGridLayout(inBox);
    KanalEdit = SpinEdit("KanalEdit", 0, 255);
    Prellzeit01Edit = SpinEdit("Prellzeit01Edit", 0, 255, " ms");
    Prellzeit10Edit = SpinEdit("Prellzeit10Edit", 0, 255, " ms");
    Prellzeit01Edit->setToolTip("unit milliseconds");
    Prellzeit10Edit->setToolTip("unit milliseconds");
    g->addWidget(new QLabel("Channel"), 0, 0);
    g->addWidget(KanalEdit, 0, 1);
    g->addWidget(new QLabel("Chatter time 0-1"), 1, 0);
    g->addWidget(Prellzeit01Edit, 1, 1);
    g->addWidget(new QLabel("Chatter time 1-0"), 2, 0);
    g->addWidget(Prellzeit10Edit, 2, 1);
    CheckBoxDoorSwitch = CheckBox("CheckBoxDoorSwitch", "Door switch");
    CheckBoxClosingSignal = CheckBox("CheckBoxClosingSignal", "Closing signal");
    CheckBox50Percent = CheckBox("CheckBox50Percent", "50 percent sig.");
    CheckBoxMotion = CheckBox("CheckBoxMotion", "Motion signal");
    CheckBoxInvertLogic = CheckBox("CheckBoxInvertLogic", "Invert logic");
    CheckBoxLeftDoorLeaf = CheckBox("CheckBoxLeftDoorLeaf", "Left door leaf");
    CheckBoxRightDoorLeaf = CheckBox("CheckBoxRightDoorLeaf", "Right door leaf");
    CheckBoxDoorDelay = CheckBox("CheckBoxDoorDelay", "Door delay");
    // Flags returns the box pointers, so it can be called only after all eight boxes are created.
    // The first four go into grid column 2, the others into column 3.
    const auto flags = Flags();
    for (int i = 0; i < 8; ++i)
        g->addWidget(flags[i], i % 4, 2 + i / 4);
    g->setColumnStretch(4, 1);
    inLayout->addWidget(inBox);
    inLayout->addStretch(1);
    PageControl->addTab(in, "Eingang");

    auto *out = new QWidget;
    auto *outLayout = new QVBoxLayout(out);
    auto *outBox = new QGroupBox(" Output options ");
    auto *f = new QFormLayout(outBox);
    AusKanalEdit = SpinEdit("AusKanalEdit", 0, 255);
    SignaldauerEdit = SpinEdit("SignaldauerEdit", 0, 65535, " ms");
    AusPositiveLogikCheckBox = CheckBox("AusPositiveLogikCheckBox", "positive Logic");
    f->addRow("Channel", AusKanalEdit);
    f->addRow("Signal duration", SignaldauerEdit);
    f->addRow(AusPositiveLogikCheckBox);
    outLayout->addWidget(outBox);
    outLayout->addStretch(1);
    PageControl->addTab(out, "Ausgang");

    AddOkCancel(this, v, OKButton, CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    // The door delay flag changes the unit of the 1-0 chatter time, so the suffix has to follow
    // each click.
    connect(CheckBoxDoorDelay, &QCheckBox::toggled, this, [this] { ShowChatterUnit(); });
}

// The position in this array is the flag's bit number in the input word, from door switch as bit 0
// to door delay as bit 7. SetInput and Input both rely on it, so reordering the list would change
// the meaning of stored configurations.
std::array<QCheckBox *, 8> TEinAusOptionenForm::Flags() const
{
    return {CheckBoxDoorSwitch, CheckBoxClosingSignal, CheckBox50Percent,    CheckBoxMotion,
            CheckBoxInvertLogic, CheckBoxLeftDoorLeaf, CheckBoxRightDoorLeaf, CheckBoxDoorDelay};
}

// The page value is used as the tab index, so the constructor must add the tabs in the order of
// TPage. The other tab stays reachable.
void TEinAusOptionenForm::ShowPage(TPage Page) { PageControl->setCurrentIndex(Page); }

// Only the unit shown changes; the number is left alone, so 20 ms turns into 20 ds, which is two
// seconds. The 0-1 time stays in milliseconds.
void TEinAusOptionenForm::ShowChatterUnit()
{
    const bool tenths = CheckBoxDoorDelay->isChecked();
    Prellzeit10Edit->setSuffix(tenths ? " ds" : " ms");
    Prellzeit10Edit->setToolTip(tenths ? "unit 1/10s" : "unit milliseconds");
}

void TEinAusOptionenForm::SetInput(const TInputOptions &O)
{
    KanalEdit->setValue(O.Channel);
    Prellzeit01Edit->setValue(O.Chatter01);
    Prellzeit10Edit->setValue(O.Chatter10);
    const auto flags = Flags();
    for (int i = 0; i < 8; ++i)
        flags[i]->setChecked((O.Flags >> i & 1) != 0);
    // The toggled signal comes only when the check state changes, so the unit is set here for
    // either case.
    ShowChatterUnit();
}

TInputOptions TEinAusOptionenForm::Input() const
{
    TInputOptions o;
    o.Channel = static_cast<uint8_t>(KanalEdit->value());
    o.Chatter01 = static_cast<uint8_t>(Prellzeit01Edit->value());
    o.Chatter10 = static_cast<uint8_t>(Prellzeit10Edit->value());
    const auto flags = Flags();
    // Bits are only added, so this depends on a new TInputOptions starting with Flags at 0.
    for (int i = 0; i < 8; ++i)
        if (flags[i]->isChecked())
            o.Flags |= static_cast<uint8_t>(1 << i);
    return o;
}

void TEinAusOptionenForm::SetOutput(const TOutputOptions &O)
{
    AusKanalEdit->setValue(O.Channel);
    SignaldauerEdit->setValue(O.Duration);
    AusPositiveLogikCheckBox->setChecked(O.PositiveLogic);
}

// The casts lose nothing, as the boxes are limited to 255 and 65535. The channel is cut to four
// bits only later, in EncodeOutputWord.
TOutputOptions TEinAusOptionenForm::Output() const
{
    return {static_cast<uint8_t>(AusKanalEdit->value()), AusPositiveLogikCheckBox->isChecked(),
            static_cast<uint16_t>(SignaldauerEdit->value())};
}

// ---------------------------------------------------------------- simulation

TSimulationForm::TSimulationForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("SimulationForm");
    setWindowTitle("Simulation parameters");
    auto *v = new QVBoxLayout(this);
    auto *box = new QGroupBox(" Simulation Options  ");
    auto *f = new QFormLayout(box);
    AfterEdit = SpinEdit("AfterEdit", 0, 255, " s");
    ClosedEdit = SpinEdit("ClosedEdit", 0, 255, " s");
    CountdownEdit = SpinEdit("CountdownEdit", 0, 255, " times");
    f->addRow("After Count Wait", AfterEdit);
    f->addRow("Door Closed Time", ClosedEdit);
    f->addRow("Event Countdown", CountdownEdit);
    v->addWidget(box);
    AddOkCancel(this, v, OKButton, CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// The simulation values share the two input words of a door: the wait is in bits 16 to 23 and the
// closed time in bits 24 to 31 of the first, the countdown in bits 16 to 23 of the second.
void TSimulationForm::SetWords(uint32_t Input1, uint32_t Input2)
{
    AfterEdit->setValue(static_cast<int>(Input1 >> 16 & 0xFF));
    ClosedEdit->setValue(static_cast<int>(Input1 >> 24 & 0xFF));
    CountdownEdit->setValue(static_cast<int>(Input2 >> 16 & 0xFF));
}

// Replaces only the simulation's bytes, so the caller must pass in the current words. With a wait
// of 10 and a closed time of 3, 0x00000105 becomes 0x030A0105.
void TSimulationForm::TakeWords(uint32_t &Input1, uint32_t &Input2) const
{
    Input1 = (Input1 & 0x0000FFFFu) | uint32_t(AfterEdit->value()) << 16 | uint32_t(ClosedEdit->value()) << 24;
    Input2 = (Input2 & 0xFF00FFFFu) | uint32_t(CountdownEdit->value()) << 16;
}

// ---------------------------------------------------------------- universal registers

TUniversalRegistersForm::TUniversalRegistersForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("UniversalRegistersForm");
    setWindowTitle("Universal Registers");
    auto *v = new QVBoxLayout(this);
    auto *g = new QGridLayout;
    for (int i = 0; i < 16; ++i) {
        // The hex digit becomes part of the object names: register 10 gets "RegAEdit" and
        // "RegALabel", a pairing Reg0EditChange depends on.
        const QString hex = QString::number(i, 16).toUpper();
        QSpinBox *e = SpinEdit(("Reg" + hex + "Edit").toLatin1().constData(), 0, 255);
        // The tag tells the shared change handler which register the box belongs to.
        e->setProperty("tag", i);
        auto *label = new QLabel("= $00");
        label->setObjectName("Reg" + hex + "Label");
        label->setMinimumWidth(50);
        RegEdits[i] = e;
        RegLabels[i] = label;
        // Eight registers per block, three grid columns per block: register 10 lands in row 2,
        // starting at column 3.
        const int row = i % 8, col = (i / 8) * 3;
        g->addWidget(new QLabel("Reg. " + hex), row, col);
        g->addWidget(e, row, col + 1);
        g->addWidget(label, row, col + 2);
        connect(e, &QSpinBox::valueChanged, this, [this, e] { Reg0EditChange(e); });
    }
    v->addLayout(g);
    AddOkCancel(this, v, OKButton, CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Serves all 16 boxes. It stores the number in Registers at once, so the array is current when the
// dialog closes, and shows it in hex: 10 appears as "= $0A". The label is found by the first four
// characters of the box's name, such as "RegA".
void TUniversalRegistersForm::Reg0EditChange(QSpinBox *Edit)
{
    const int tag = Edit->property("tag").toInt();
    Registers[tag] = static_cast<uint8_t>(Edit->value());
    const QString label = Edit->objectName().left(4) + "Label";
    if (auto *l = findChild<QLabel *>(label))
        l->setText(QString("= $%1").arg(Edit->value(), 2, 16, QChar('0')).toUpper());
}

void TUniversalRegistersForm::SetRegisters(const std::array<uint8_t, 16> &Values)
{
    Registers = Values;
    for (int i = 0; i < 16; ++i) {
        RegEdits[i]->setValue(Values[i]);
        // setValue sends no signal when the number is unchanged, so the handler is called directly
        // to keep the label in step.
        Reg0EditChange(RegEdits[i]);
    }
}

// ---------------------------------------------------------------- PWM

TPwmSignalBox::TPwmSignalBox(QWidget *Parent) : QWidget(Parent)
{
    setObjectName("SignalPaintBox");
    // The drawing rules work from this size: the height must leave room above 100 pixels for the
    // pulses, and the width sets the time scale.
    setFixedSize(519, 111);
}

void TPwmSignalBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const TPwmDrawing d = PwmSignalDrawing(Values, width(), height());
    const QColor colours[4] = {Qt::green, Qt::blue, Qt::red, QColor(0, 255, 255)};
    for (int i = 0; i < 4; ++i) {
        p.setPen(colours[i]);
        QPolygon line;
        for (const auto &[x, y] : d.Signals[i]) {
            line << QPoint(x, y);
            // Stops once a point lies more than a period beyond the right edge. The point is added
            // first, so the visible part of the line is complete.
            if (x > width() + d.PeriodPixels)
                break;
        }
        p.drawPolyline(line);
    }
    QFont font("Small Fonts");
    font.setPointSize(6);
    p.setFont(font);
    p.setPen(Qt::white);
    for (const TPwmTimeMark &m : d.Marks) {
        // The marks are in ascending order, so the first one outside the box ends the loop.
        if (m.X > width())
            break;
        p.drawLine(m.X, 0, m.X, height());
        p.drawText(QRect(m.X + 5, 0, 80, 12), Qt::AlignLeft | Qt::AlignTop, Q(m.Label));
    }
}

TPWMForm::TPWMForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("PWMForm");
    setWindowTitle("Pulse Width Modulation Parameters");
    auto *v = new QVBoxLayout(this);
    auto *common = new QGroupBox(" Common Values ");
    auto *cf = new QFormLayout(common);
    // The minimum of 1 means that a stored period of 0 is shown, and after OK written back, as 1.
    PeriodeEdit = SpinEdit("PeriodeEdit", 1, 65535, " µs");
    cf->addRow("Period", PeriodeEdit);
    v->addWidget(common);
    auto *row = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto *box = new QGroupBox(QString(" PWM-%1 Values ").arg(i));
        auto *f = new QFormLayout(box);
        PulsweiteEdits[i] = SpinEdit(("Pulsweite" + std::to_string(i) + "Edit").c_str(), 0, 65535, " µs");
        OffsetEdits[i] = SpinEdit(("Offset" + std::to_string(i) + "Edit").c_str(), 0, 65535, " µs");
        f->addRow("Pulse width", PulsweiteEdits[i]);
        f->addRow("Offset", OffsetEdits[i]);
        row->addWidget(box);
        connect(PulsweiteEdits[i], &QSpinBox::valueChanged, this, [this] { Pulsweite0EditChange(); });
        connect(OffsetEdits[i], &QSpinBox::valueChanged, this, [this] { Offset0EditChange(); });
    }
    v->addLayout(row);
    auto *signal = new QGroupBox(" Signal visualization ");
    auto *sv = new QHBoxLayout(signal);
    SignalPaintBox = new TPwmSignalBox;
    sv->addWidget(SignalPaintBox);
    sv->addStretch(1);
    v->addWidget(signal);
    AddOkCancel(this, v, OKButton, CancelButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(PeriodeEdit, &QSpinBox::valueChanged, this, [this] { PeriodeEditChange(); });
    // The period starts at its minimum of 1, so until SetValues raises it the widths and offsets
    // are limited to 1 as well.
    SetMaxima();
    Repaint();
}

// Keeps every pulse inside its period: with a period of 1000 and a width of 300 the offset may be
// at most 700. Lowering a maximum cuts a larger value, and the box then sends its change signal,
// so the change handlers can run nested inside this loop.
void TPWMForm::SetMaxima()
{
    const int period = PeriodeEdit->value();
    for (int i = 0; i < 4; ++i) {
        PulsweiteEdits[i]->setMaximum(period);
        OffsetEdits[i]->setMaximum(std::max(0, period - PulsweiteEdits[i]->value()));
    }
}

void TPWMForm::Repaint()
{
    SignalPaintBox->Values = Values();
    // update only schedules the painting, so several changes in a row can end in a single redraw.
    SignalPaintBox->update();
}

void TPWMForm::PeriodeEditChange()
{
    SetMaxima();
    Repaint();
}

void TPWMForm::Pulsweite0EditChange()
{
    Repaint();
    // Comes after the repaint without leaving an old picture: if the new limit cuts an offset,
    // that box's own change signal repaints again.
    SetMaxima();
}

void TPWMForm::Offset0EditChange() { Repaint(); }

// The order matters. The period sets the limit for the widths, and each width sets the limit for
// its offset; set the other way round, values would be cut to the previous limits. Stored values
// that do not fit are cut too: period 1000, width 300 and offset 900 shows 700.
void TPWMForm::SetValues(const TPwmValues &V)
{
    PeriodeEdit->setValue(V.Period);
    for (int i = 0; i < 4; ++i) {
        PulsweiteEdits[i]->setValue(V.PulseWidth[i]);
        OffsetEdits[i]->setValue(V.Offset[i]);
    }
    Repaint();
}

TPwmValues TPWMForm::Values() const
{
    TPwmValues v;
    v.Period = static_cast<uint16_t>(PeriodeEdit->value());
    for (int i = 0; i < 4; ++i) {
        v.PulseWidth[i] = static_cast<uint16_t>(PulsweiteEdits[i]->value());
        v.Offset[i] = static_cast<uint16_t>(OffsetEdits[i]->value());
    }
    return v;
}

// ---------------------------------------------------------------- height classes

THeightClassesForm::THeightClassesForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("HeightClassesForm");
    setWindowTitle("Height Classes");
    auto *v = new QVBoxLayout(this);
    auto *top = new QFormLayout;
    NumberSpinEdit = SpinEdit("NumberSpinEdit", 1, 8);
    top->addRow("Number of Classes", NumberSpinEdit);
    v->addLayout(top);
    auto *box = new QGroupBox(" Height Limits ");
    auto *g = new QGridLayout(box);
    g->addWidget(new QLabel("Lower (cm)"), 0, 1);
    g->addWidget(new QLabel("Upper (cm)"), 0, 2);
    for (int k = 0; k < 8; ++k) {
        LowerSpinEdits[k] = SpinEdit(("LowerSpinEdit" + std::to_string(k + 1)).c_str(), 0, 255);
        UpperSpinEdits[k] = SpinEdit(("UpperSpinEdit" + std::to_string(k + 1)).c_str(), 0, 255);
        g->addWidget(new QLabel(QString("#%1:").arg(k + 1)), k + 1, 0);
        g->addWidget(LowerSpinEdits[k], k + 1, 1);
        g->addWidget(UpperSpinEdits[k], k + 1, 2);
    }
    v->addWidget(box);
    // This dialog has an OK button only, but closing its window still counts as rejected, which
    // EditHeightClasses handles.
    OKButton = new QPushButton("OK");
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(OKButton);
    v->addLayout(row);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(NumberSpinEdit, &QSpinBox::valueChanged, this, [this] { NumberSpinEditChange(); });
    // Called once by hand because the box already stands at 1 and has sent no signal; it disables
    // classes 2 to 8.
    NumberSpinEditChange();
}

// Disabled limits keep their numbers and are still stored by TakeClasses, so lowering the count
// and raising it again loses nothing.
void THeightClassesForm::NumberSpinEditChange()
{
    const int number = NumberSpinEdit->value();
    for (int k = 0; k < 8; ++k) {
        LowerSpinEdits[k]->setEnabled(k < number);
        UpperSpinEdits[k]->setEnabled(k < number);
    }
}

void THeightClassesForm::SetClasses(const THeightClasses &C)
{
    // A stored count outside 1 to 8 is brought into range for display, 0 to 1 and 12 to 8, and OK
    // then stores the shown count.
    NumberSpinEdit->setValue(std::clamp<int>(C.Number, 1, 8));
    for (int k = 0; k < 8; ++k) {
        LowerSpinEdits[k]->setValue(C.Pairs[k].first);
        UpperSpinEdits[k]->setValue(C.Pairs[k].second);
    }
    NumberSpinEditChange();
}

// Overwrites the count and the first eight pairs only. Pairs 9 to 16 stay as they are in C, so the
// caller should pass the classes read from the record.
void THeightClassesForm::TakeClasses(THeightClasses &C) const
{
    C.Number = static_cast<uint16_t>(NumberSpinEdit->value());
    for (int k = 0; k < 8; ++k)
        C.Pairs[k] = {static_cast<uint8_t>(LowerSpinEdits[k]->value()), static_cast<uint8_t>(UpperSpinEdits[k]->value())};
}

// ---------------------------------------------------------------- sensor serial

TSensorSerialForm::TSensorSerialForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("SensorSerialForm");
    auto *v = new QVBoxLayout(this);
    auto *box = new QGroupBox(" Sensor Serial ");
    auto *h = new QHBoxLayout(box);
    AddressMaskEdit = new QLineEdit;
    AddressMaskEdit->setObjectName("AddressMaskEdit");
    // Two-digit year, a blank, five-digit sequence number; no part is forced, the OK
    // button says what is missing.
    AddressMaskEdit->setInputMask("00 0####");
    AddressMaskEdit->setMinimumWidth(120);
    h->addWidget(AddressMaskEdit);
    h->addWidget(new QLabel("(year, sequence number)"));
    v->addWidget(box);
    AddOkCancel(this, v, OKButton, CancelButton, true);
    // Goes through the check instead of straight to accept, so a bad serial number leaves the
    // dialog open for correction.
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

void TSensorSerialForm::SetIdentifier(uint32_t Identifier)
{
    FIdentifier = Identifier;
    AddressMaskEdit->setText(Q(SensorSerialText(Identifier)));
}

std::string TSensorSerialForm::Text() const
{
    // displayText keeps the blanks of unfilled mask places, whereas text would remove them and
    // shift the sequence number away from the position where SensorSerialIdentifier looks for it.
    std::string t = AddressMaskEdit->displayText().toStdString();
    t.resize(8, ' ');
    return t;
}

void TSensorSerialForm::OKButtonClick()
{
    try {
        // When the check throws, the assignment does not happen and the former identifier stays.
        // The exception's text is what the user reads.
        FIdentifier = SensorSerialIdentifier(Text());
    } catch (const std::exception &e) {
        MessageDlg(e.what(), mtError, mbOK, windowTitle().toStdString());
        return;
    }
    accept();
}

// ---------------------------------------------------------------- the quick page's buttons

bool EditUniversalRegisters(TUniversalRegistersForm &Form, TQ60Record &R)
{
    std::array<uint8_t, 16> regs{};
    // Reads 16 bytes regardless of the record's size, so the record must hold at least that many.
    std::copy_n(R.Data(), 16, regs.begin());
    Form.SetRegisters(regs);
    if (Form.exec() != QDialog::Accepted)
        return false;
    R.Assign(Form.Registers.data(), Form.Registers.size());
    return true;
}

bool EditPwmSettings(QWidget *Parent, TQ60Record &ConfigurationData)
{
    auto form = std::make_unique<TPWMForm>(Parent);
    // Reading and writing both choose the layout by the record's size, so the record must not be
    // resized while the dialog is open.
    form->SetValues(ReadPwmValues(ConfigurationData));
    if (form->exec() != QDialog::Accepted)
        return false;
    WritePwmValues(ConfigurationData, form->Values());
    return true;
}

bool EditHeightClasses(THeightClassesForm &Form, TQ60Record &R)
{
    // The same c is filled here and updated by TakeClasses, which carries the pairs the dialog
    // does not show back into the record.
    THeightClasses c = ReadHeightClasses(R);
    Form.SetClasses(c);
    if (Form.exec() != QDialog::Accepted)
        return false;
    Form.TakeClasses(c);
    WriteHeightClasses(R, c);
    return true;
}

// ---------------------------------------------------------------- the run's dialogs

TOptionDialogs::~TOptionDialogs() = default;

// Created on first use and then reused, so it still shows the previous edit until filled again. As
// a Qt parent deletes its children, this object has to be destroyed before the window in FParent.
TSimulationForm &TOptionDialogs::SimulationForm()
{
    if (!FSimulation)
        FSimulation = std::make_unique<TSimulationForm>(FParent);
    return *FSimulation;
}

TUniversalRegistersForm &TOptionDialogs::UniversalRegistersForm()
{
    if (!FRegisters)
        FRegisters = std::make_unique<TUniversalRegistersForm>(FParent);
    return *FRegisters;
}

TEinAusOptionenForm &TOptionDialogs::EinAusOptionenForm()
{
    if (!FEinAus)
        FEinAus = std::make_unique<TEinAusOptionenForm>(FParent);
    return *FEinAus;
}

THeightClassesForm &TOptionDialogs::HeightClassesForm()
{
    if (!FHeight)
        FHeight = std::make_unique<THeightClassesForm>(FParent);
    return *FHeight;
}

void TOptionDialogs::FillDoor(const TQ60Configuration &C, int Area, TDoorDialogKind Kind)
{
    // The view takes a record it could change, hence the cast; this method only reads through it.
    TFunctionAreaView a(const_cast<TQ60Record &>(C.Function_Area_ROM), Area);
    if (Kind == DoorDialogSimulation) {
        SimulationForm().SetWords(a.InputWord(0), a.InputWord(1));
        return;
    }
    // Both inputs and the output share this one form, so title, page and values are set anew for
    // each kind.
    TEinAusOptionenForm &f = EinAusOptionenForm();
    if (Kind == DoorDialogOutput) {
        f.setWindowTitle("Output Configuration");
        f.ShowPage(TEinAusOptionenForm::AusgangPage);
        f.SetOutput(DecodeOutputWord(a.OutputWord()));
        return;
    }
    const int k = Kind == DoorDialogInput1 ? 0 : 1;
    f.setWindowTitle(k == 0 ? "Input 1 Configuration" : "Input 2 Configuration");
    f.ShowPage(TEinAusOptionenForm::EingangPage);
    f.SetInput(DecodeInputWord(a.InputWord(k)));
}

// Counterpart of FillDoor; it must get the same area and kind, since the form does not remember
// what it was filled for.
void TOptionDialogs::TakeDoor(TQ60Configuration &C, int Area, TDoorDialogKind Kind)
{
    TFunctionAreaView a(C.Function_Area_ROM, Area);
    if (Kind == DoorDialogSimulation) {
        // The current words are fetched first because TakeWords keeps the bits that do not belong
        // to the simulation.
        uint32_t in1 = a.InputWord(0), in2 = a.InputWord(1);
        SimulationForm().TakeWords(in1, in2);
        a.SetInputWord(0, in1);
        a.SetInputWord(1, in2);
    } else if (Kind == DoorDialogOutput) {
        a.SetOutputWord(EncodeOutputWord(EinAusOptionenForm().Output()));
    } else {
        a.SetInputWord(Kind == DoorDialogInput1 ? 0 : 1, EncodeInputWord(EinAusOptionenForm().Input()));
    }
}

bool TOptionDialogs::EditDoor(TQ60Configuration &C, int Area, TDoorDialogKind Kind)
{
    FillDoor(C, Area, Kind);
    // The casts give both branches the common base type, which the conditional operator needs to
    // yield one reference.
    QDialog &d = Kind == DoorDialogSimulation ? static_cast<QDialog &>(SimulationForm())
                                              : static_cast<QDialog &>(EinAusOptionenForm());
    if (d.exec() != QDialog::Accepted)
        return false;
    TakeDoor(C, Area, Kind);
    return true;
}

bool TOptionDialogs::EditSensorSerial(const std::string &Caption, const std::string &Mask, std::string &Text, uint32_t &Id)
{
    auto form = std::make_unique<TSensorSerialForm>(FParent);
    form->setWindowTitle(Q(Caption));
    // Despite its name, Mask is the text first shown in the field; the input mask itself is set by
    // the form's constructor.
    form->AddressMaskEdit->setText(Q(Mask));
    if (form->exec() != QDialog::Accepted)
        return false;
    // Text and Id are set only after OK, when the text has already passed the check and the
    // identifier has been worked out from it.
    Text = form->Text();
    Id = form->Identifier();
    return true;
}
