/*
 * Builds the quick configuration page and keeps its controls in step with the analyzer's
 * configuration records. The constructor lays out the controls, FillFromReadOut loads them from
 * the records and the read-out values, and the handlers then write user choices back through the
 * typed views or the Apply functions. FillFromReadOut also calls the door, count and protocol
 * handlers itself, because setting a combo box or radio button from code does not run them.
 * FReadOnly, the highest assigned area and the sensor count set there steer the later handlers, so
 * a read-out has to be filled in before the page is used.
 */
#include "UnitQuickConfPage.h"

#include "Dialogs.h"
#include "UnitQuickConfig.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Which shift key is held: Qt's modifiers do not tell left from right, the native key
// symbols of the key events do (X11: Shift_L 0xFFE1, Shift_R 0xFFE2).
class TShiftWatch : public QObject {
public:
    using QObject::QObject;
    // Both stay false until a shift key event has been seen, so a key already held when the watch
    // is created is unknown to it.
    bool Left = false, Right = false;

protected:
    // Installed on the application object, so it sees key events whichever widget has the focus.
    // It only notes the state of the keys and consumes nothing.
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) {
            const auto *k = static_cast<QKeyEvent *>(Event);
            const bool down = Event->type() == QEvent::KeyPress;
            // A press sets the flag of its own side and a release clears it. A shift release with
            // any other native code clears both flags, so that neither side stays marked as held
            // after the key is up.
            if (k->nativeVirtualKey() == 0xFFE1)
                Left = down;
            else if (k->nativeVirtualKey() == 0xFFE2)
                Right = down;
            else if (k->key() == Qt::Key_Shift && !down)
                Left = Right = false;
        }
        // The base class returns false, which lets the event go on to its receiver; returning true
        // here would swallow keyboard input for the whole program.
        return QObject::eventFilter(Watched, Event);
    }
};

// Creates the one watch on the first call and hands out the same one afterwards, however many
// pages exist. The QApplication must already exist at that first call, since it becomes the parent
// and carries the filter.
TShiftWatch *ShiftWatch()
{
    static TShiftWatch *watch = [] {
        auto *w = new TShiftWatch(qApp);
        qApp->installEventFilter(w);
        return w;
    }();
    return watch;
}

const char *const DoorKeyHelpText =
    "Please press one of the following keys to configure the input/output settings\r\nwhile clicking the "
    "corresponding ... button in the main form:\r\nShift Left - Input 1\r\nShift Right - Input 2\r\nControl - Output";

// Reads the number stored with the selected entry, not its caption or position. With nothing
// selected the result is 0.
uint32_t ItemNumber(const QComboBox *Box) { return Box->currentIndex() >= 0 ? Box->currentData().toUInt() : 0; }

} // namespace

// The order matters: BuildSettings fetches the page's layout and treats it as the QHBoxLayout made
// here, so the row has to exist first. ShiftWatch is called last only to start watching the keys
// early; started at the first door click, it would have missed the shift press that belongs to
// that click.
TQuickConfPage::TQuickConfPage(TQ60Configuration &Configuration, QWidget *Parent)
    : QWidget(Parent), FConfig(Configuration)
{
    setObjectName("QuickConfControls");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    NumFaRadioGroup = new QGroupBox(" Number of Function Areas");
    NumFaRadioGroup->setObjectName("NumFaRadioGroup");
    auto *g = new QGridLayout(NumFaRadioGroup);
    FNumFaButtons = new QButtonGroup(this);
    // The button id is the index, so the chosen count is the id plus 1. The grid fills downwards
    // in two columns of four: index 5 (6 FAs) lands in row 5 % 4 = 1, column 5 / 4 = 1.
    for (int i = 0; i < 8; ++i) {
        auto *b = new QRadioButton(i == 0 ? QString("1 FA") : QString::number(i + 1) + " FAs");
        FNumFaItems.push_back(b);
        FNumFaButtons->addButton(b, i);
        g->addWidget(b, i % 4, i / 4);
    }
    // idClicked comes from user clicks only, so SetNumFaItemIndex can check a button without
    // changing the configuration.
    connect(FNumFaButtons, &QButtonGroup::idClicked, this, [this] { NumFaRadioGroupClick(); });
    NumFaRadioGroup->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto *left = new QVBoxLayout;
    left->addWidget(NumFaRadioGroup);
    left->addStretch(1);
    row->addLayout(left);
    BuildFaGroup();
    row->addWidget(FaGroupBox, 0, Qt::AlignTop);
    BuildSettings();
    ShiftWatch();
}

namespace {
// The area columns stand a little wider apart than the classic 74 pixels so that "FA Address",
// "Door Contact" and the door codes stay readable with this platform's fonts and arrows.
constexpr int Pitch = 80;
} // namespace

// Places the area columns and sensor rows at fixed pixel positions without a layout. The group box
// is the parent of these widgets and deletes them with itself. A column or row added here also
// needs the fixed size below to grow.
void TQuickConfPage::BuildFaGroup()
{
    FaGroupBox = new QGroupBox(" Function Areas / Sensors Assignments ");
    FaGroupBox->setObjectName("FaGroupBox");
    FaGroupBox->setFixedSize(126 + Pitch * 8 + 4, 98 + 22 * 8 + 34);
    SensorAddressLabel = new QLabel("Sensor\nAddresses", FaGroupBox);
    SensorAddressLabel->setGeometry(8, 40, 110, 40);
    for (int n = 0; n < 8; ++n) {
        // Columns start right of the 126 pixels kept for the sensor addresses: area 3 (n = 2)
        // begins at 126 + 80 * 2 = 286.
        const int x = 126 + Pitch * n;
        FAAddressLabel[n] = new QLabel("FA Address", FaGroupBox);
        FAAddressLabel[n]->setGeometry(x, 15, Pitch - 2, 14);
        FAAddressComboBox[n] = new QComboBox(FaGroupBox);
        FAAddressComboBox[n]->setGeometry(x - 1, 29, Pitch - 5, 21);
        FAAddressComboBox[n]->setObjectName(QString("FA%1AddressComboBox").arg(n + 1));
        DoorLogicLabel[n] = new QLabel("Door Contact", FaGroupBox);
        DoorLogicLabel[n]->setGeometry(x, 51, Pitch - 2, 14);
        DoorLogicComboBox[n] = new QComboBox(FaGroupBox);
        DoorLogicComboBox[n]->setGeometry(x - 1, 65, Pitch - 24, 21);
        DoorLogicComboBox[n]->setObjectName(QString("Door%1LogicComboBox").arg(n + 1));
        DoorButton[n] = new QPushButton("...", FaGroupBox);
        DoorButton[n]->setGeometry(x + Pitch - 24, 65, 19, 21);
        // Stays disabled until a read-out or the door logic handler decides about it.
        DoorButton[n]->setEnabled(false);
        for (QWidget *w : std::initializer_list<QWidget *>{FAAddressLabel[n], DoorLogicLabel[n]})
            w->setStyleSheet("font-size: 8pt");
        // activated is sent for a user's choice only, so filling the lists during a read-out does
        // not write back into the records. The column number is captured by value because the loop
        // variable is gone when the signal arrives.
        connect(FAAddressComboBox[n], &QComboBox::activated, this, [this, n] { FAAddressComboBoxClick(n); });
        connect(DoorLogicComboBox[n], &QComboBox::activated, this, [this, n] { DoorLogicComboBoxClick(n); });
        // The modifiers are taken at the moment of the click; they decide which door dialog opens.
        connect(DoorButton[n], &QPushButton::clicked, this,
                [this, n] { DoorButtonClick(n, QApplication::keyboardModifiers()); });
    }
    AssignmentPanel = new QWidget(FaGroupBox);
    AssignmentPanel->setObjectName("AssignmentPanel");
    // The panel starts at the same x as the first area column, so a check box at Pitch * n lies
    // under the address list of area n.
    AssignmentPanel->setGeometry(126, 98, Pitch * 8, 22 * 8);
    for (int m = 0; m < 8; ++m) {
        SensorAddressComboBox[m] = new QComboBox(FaGroupBox);
        SensorAddressComboBox[m]->setGeometry(8, 96 + 22 * m, 110, 21);
        SensorAddressComboBox[m]->setObjectName(QString("Sensor%1AddressComboBox").arg(m + 1));
        SensorAddressComboBox[m]->setEnabled(false);
        connect(SensorAddressComboBox[m], &QComboBox::activated, this, [this, m] { SensorAddressComboBoxClick(m); });
        for (int n = 0; n < 8; ++n) {
            auto *c = new QCheckBox(AssignmentPanel);
            c->setGeometry(Pitch * n, 22 * m, 46, 17);
            c->setObjectName(QString("Ass%1%2CheckBox").arg(n + 1).arg(m + 1));
            // The first index is the area (column), the second the sensor (row); the object name
            // follows the same order, counted from 1.
            AssCheckBox[n][m] = c;
            // clicked, unlike toggled, is not sent by setChecked. AssCheckBoxClick unticks boxes
            // itself and would otherwise call itself again.
            connect(c, &QCheckBox::clicked, this, [this, n, m] { AssCheckBoxClick(n, m); });
        }
    }
    HeightButton = new QPushButton("Height Classes", FaGroupBox);
    // As wide as its caption needs in the desktop's font, at least as the address lists.
    HeightButton->setGeometry(8, 96 + 22 * 8 + 6, std::max(110, HeightButton->sizeHint().width()), 24);
    HeightButton->hide();
    // The callback is tested at each click, so it may be set after the page was built; while it is
    // empty the button does nothing.
    connect(HeightButton, &QPushButton::clicked, this, [this] {
        if (OnHeightClasses)
            OnHeightClasses();
    });
}

// Builds the right column. Widgets made without a parent here get one when they are added to a
// layout that belongs to a group box or the page. The signals are connected at the end, after the
// start values are set, so building the page writes nothing into the configuration.
void TQuickConfPage::BuildSettings()
{
    auto *right = new QVBoxLayout;
    static_cast<QHBoxLayout *>(layout())->addLayout(right);
    DeviceGroupBox = new QGroupBox(" Device Settings");
    auto *d = new QGridLayout(DeviceGroupBox);
    KeloAddressComboBox = new QComboBox;
    ProtocolComboBox = new QComboBox;
    // Only the first four protocols are listed here; the fifth is added by FillFromReadOut when
    // Ibis8N1 is set.
    for (int i = 0; i < 4; ++i)
        ProtocolComboBox->addItem(Q(ProtocolItems()[static_cast<size_t>(i)]));
    ProtocolComboBox->setEnabled(false);
    StatusIntervalLabel = new QLabel("Status Interv.");
    StatusIntervalSpinEdit = new QSpinBox;
    StatusIntervalSpinEdit->setRange(0, 255);
    StatusIntervalSpinEdit->setSuffix(" s");
    StatusIntervalLabel->hide();
    StatusIntervalSpinEdit->hide();
    d->addWidget(new QLabel("KELO Address"), 0, 0);
    d->addWidget(KeloAddressComboBox, 0, 1);
    d->addWidget(new QLabel("Startup Protocol"), 1, 0);
    d->addWidget(ProtocolComboBox, 1, 1);
    d->addWidget(StatusIntervalLabel, 2, 0);
    d->addWidget(StatusIntervalSpinEdit, 2, 1);
    right->addWidget(DeviceGroupBox);

    ComGroupBox = new QGroupBox(" Com Settings");
    auto *c = new QGridLayout(ComGroupBox);
    ComSpeedLabel = new QLabel("Baud Rate");
    ComSpeedComboBox = new QComboBox;
    for (const std::string &b : ComSpeedItems())
        ComSpeedComboBox->addItem(Q(b));
    BusModeLabel = new QLabel("Mode");
    BusModeComboBox = new QComboBox;
    BusModeComboBox->addItems({"4-Wire", "2-Wire"});
    DelayLabel = new QLabel("Delay (ms)");
    DelaySpinEdit = new QSpinBox;
    DelaySpinEdit->setRange(0, 255);
    // This start value would reach the send delay of the record if valueChanged were already
    // connected.
    DelaySpinEdit->setValue(10);
    DelaySpinEdit->setToolTip("0...50");
    c->addWidget(ComSpeedLabel, 0, 0);
    c->addWidget(ComSpeedComboBox, 0, 1);
    c->addWidget(BusModeLabel, 1, 0);
    c->addWidget(BusModeComboBox, 1, 1);
    c->addWidget(DelayLabel, 2, 0);
    c->addWidget(DelaySpinEdit, 2, 1);
    right->addWidget(ComGroupBox);

    LoggerIntervalGroupBox = new QGroupBox(" Logger ");
    auto *l = new QGridLayout(LoggerIntervalGroupBox);
    LoggerIntervalLabel = new QLabel("Interval");
    LoggerIntervalComboBox = new QComboBox;
    for (const std::string &i : LoggerIntervalItems())
        LoggerIntervalComboBox->addItem(Q(i));
    l->addWidget(LoggerIntervalLabel, 0, 0);
    l->addWidget(LoggerIntervalComboBox, 0, 1);
    right->addWidget(LoggerIntervalGroupBox);

    CanKeloBaudRateGroupBox = new QGroupBox("CAN KELO Baud Rate");
    auto *k = new QHBoxLayout(CanKeloBaudRateGroupBox);
    CanKeloBaudRateComboBox = new QComboBox;
    // The captions are the numbers themselves: the handler parses the text and stores it as the
    // CAN bit rate in kbit/s.
    CanKeloBaudRateComboBox->addItems({"1000", "500", "250", "125"});
    CanKeloBaudRateComboBox->setCurrentIndex(0);
    k->addWidget(CanKeloBaudRateComboBox);
    right->addWidget(CanKeloBaudRateGroupBox);

    auto *buttons = new QHBoxLayout;
    UniversalRegistersButton = new QPushButton("&Registers...");
    ZoraveButton = new QPushButton("&ZORAVE Settings...");
    PWMButton = new QPushButton("&PWM...");
    // Hidden until a read-out shows them: registers and PWM depend on Expert, ZORAVE on the
    // telematics module.
    for (QPushButton *b : {UniversalRegistersButton, ZoraveButton, PWMButton}) {
        b->hide();
        buttons->addWidget(b);
    }
    right->addLayout(buttons);
    right->addStretch(1);
    for (QWidget *w : std::initializer_list<QWidget *>{DeviceGroupBox, ComGroupBox, LoggerIntervalGroupBox,
                                                       CanKeloBaudRateGroupBox})
        w->setFixedWidth(296);
    for (QComboBox *b : {KeloAddressComboBox, ProtocolComboBox, ComSpeedComboBox, BusModeComboBox,
                         LoggerIntervalComboBox, CanKeloBaudRateComboBox})
        b->setMinimumWidth(130);

    connect(KeloAddressComboBox, &QComboBox::activated, this, [this] { KeloAddressComboBoxClick(); });
    connect(ProtocolComboBox, &QComboBox::activated, this, [this] { ProtocolComboBoxClick(); });
    // Unlike activated, valueChanged is also sent when code sets the value. That is why
    // FillFromReadOut blocks the signals of both spin boxes around setValue.
    connect(StatusIntervalSpinEdit, &QSpinBox::valueChanged, this, [this] { StatusIntervalSpinEditChange(); });
    connect(ComSpeedComboBox, &QComboBox::activated, this, [this] { ComSpeedComboBoxClick(); });
    connect(BusModeComboBox, &QComboBox::activated, this, [this] { BusModeComboBoxClick(); });
    connect(DelaySpinEdit, &QSpinBox::valueChanged, this, [this] { DelaySpinEditChange(); });
    connect(LoggerIntervalComboBox, &QComboBox::activated, this, [this] { LoggerIntervalComboBoxClick(); });
    connect(CanKeloBaudRateComboBox, &QComboBox::activated, this, [this] { CanKeloBaudRateComboBoxClick(); });
    connect(UniversalRegistersButton, &QPushButton::clicked, this, [this] {
        if (OnUniversalRegisters)
            OnUniversalRegisters();
    });
    connect(PWMButton, &QPushButton::clicked, this, [this] {
        if (OnPwm)
            OnPwm();
    });
    connect(ZoraveButton, &QPushButton::clicked, this, [this] {
        if (OnZorave)
            OnZorave();
    });
}

// ---------------------------------------------------------------- the count group

int TQuickConfPage::NumFaItemIndex() const { return FNumFaButtons->checkedId(); }

// Counts the buttons that were not hidden explicitly. isVisible would give 0 as long as the page
// itself is not on the screen.
int TQuickConfPage::NumFaItemCount() const
{
    return static_cast<int>(std::count_if(FNumFaItems.begin(), FNumFaItems.end(),
                                          [](QRadioButton *b) { return !b->isHidden(); }));
}

// Checks the button at Index, or none when Index is negative or beyond the shown buttons. The
// buttons shown are the first ones of the row, so the count also serves as the upper limit of the
// index.
void TQuickConfPage::SetNumFaItemIndex(int Index)
{
    if (Index >= 0 && Index < NumFaItemCount()) {
        FNumFaItems[static_cast<size_t>(Index)]->setChecked(true);
    } else {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while all are cleared and restored afterwards.
        FNumFaButtons->setExclusive(false);
        for (QRadioButton *b : FNumFaItems)
            b->setChecked(false);
        FNumFaButtons->setExclusive(true);
    }
}

QRadioButton *TQuickConfPage::NumFaItem(int Index) const { return FNumFaItems.at(static_cast<size_t>(Index)); }

// ---------------------------------------------------------------- read-out

void TQuickConfPage::SetReadOnlyLook(bool On)
{
    for (QWidget *w : std::initializer_list<QWidget *>{FaGroupBox, AssignmentPanel, NumFaRadioGroup}) {
        // Without auto-fill a plain widget may not paint its Window colour and the tint would not
        // show.
        w->setAutoFillBackground(On);
        QPalette p = w->palette();
        // Switching the look off takes the colour from the application's palette, so it follows
        // the desktop's theme and needs no saved value.
        p.setColor(QPalette::Window, On ? QColor(0xff, 0x80, 0x80) : QApplication::palette().color(QPalette::Window));
        w->setPalette(p);
    }
}

void TQuickConfPage::RefillKeloAddresses(int Top)
{
    // The address shown stays when the new range holds it; else the first entry shows.
    bool ok = false;
    // The text has to be read before clear empties the list. An empty or non-numeric text leaves
    // ok false, and the first entry is then selected.
    const int current = KeloAddressComboBox->currentText().toInt(&ok);
    // With a new Top of 100, a shown 57 is kept and selects index 56, while a shown 200 passes
    // this test against the old range but fails the one against Top and gives index 0.
    const int keep = ok && current >= 1 && current <= FKeloAddressTop ? current : 0;
    KeloAddressComboBox->clear();
    for (int a = 1; a <= Top; ++a)
        KeloAddressComboBox->addItem(QString::number(a), a);
    KeloAddressComboBox->setCurrentIndex(keep >= 1 && keep <= Top ? keep - 1 : 0);
    FKeloAddressTop = Top;
}

// Loads the whole page from the records and the read-out values. The versions of the configuration
// must be set before, since they choose the record variant and the section flags used here. The
// order inside matters too: the mode fields come first because the handlers called further down
// test them.
void TQuickConfPage::FillFromReadOut(const TReadOutValues &V)
{
    TQ60Configuration &c = FConfig;
    TConfigDataView params(c.ConfigurationData());
    // Set before any handler is called: with it on, the count and door logic handlers return at
    // once and leave the records as they were read.
    FReadOnly = V.TooManyFunctionAreas;
    // The page has eight area columns and the count group starts at 1, so 0 becomes 1 and 12
    // becomes 8.
    FFunctionAreaCount = std::clamp(V.ShownFunctionAreaCount, 1, 8);
    FSensorsShown = V.WorkingSensorCount;
    FReadOutSensorCount = V.SensorCount;
    FHighestAssigned = V.HighestAssignedFunctionArea;
    FCanSensorBus = V.CanSensorBus;
    FTelematics = V.TelematicsModule;
    SetReadOnlyLook(FReadOnly);

    // Device address 1..239, the address of the record selected.
    KeloAddressComboBox->clear();
    for (int a = 1; a <= 239; ++a)
        KeloAddressComboBox->addItem(QString::number(a), a);
    FKeloAddressTop = 239;
    KeloAddressComboBox->setCurrentIndex(V.KeloAddress >= 1 && V.KeloAddress <= 239 ? V.KeloAddress - 1 : -1);
    StatusIntervalSpinEdit->blockSignals(true);
    // The spin box ends at 255. A stored interval of 300 shows as 255, and with the signals
    // blocked the record still holds 300; otherwise the handler would write the cut value back.
    StatusIntervalSpinEdit->setValue(std::min<int>(TKeloRomView(c.Configuration_KELO_ROM).StatusInterval(), 255));
    StatusIntervalSpinEdit->blockSignals(false);

    // Logger: an interval the list lacks is added.
    const QString logger = Q(LoggerIntervalItemText(V.Logger));
    if (LoggerIntervalComboBox->findText(logger) < 0)
        LoggerIntervalComboBox->addItem(logger);
    // The search always succeeds here, because a missing text was added just before.
    LoggerIntervalComboBox->setCurrentIndex(LoggerIntervalComboBox->findText(logger));

    // Protocol list, with "IBIS-8N1" under its switch.
    if (Ibis8N1 && ProtocolComboBox->count() < 5)
        ProtocolComboBox->addItem(Q(ProtocolItems()[4]));
    // Protocol numbers above 3 show the first entry. With Ibis8N1 set, protocol 2 selects the
    // added entry 4 instead of entry 2. That entry is added only while the list has fewer than
    // five, so repeated read-outs do not double it.
    int protocol = V.StartupProtocol > 3 ? 0 : V.StartupProtocol;
    if (Ibis8N1 && protocol == 2)
        protocol = 4;
    ProtocolComboBox->setCurrentIndex(protocol);

    BusModeComboBox->setCurrentIndex(params.HalfDuplex() ? 1 : 0);
    DelaySpinEdit->blockSignals(true);
    DelaySpinEdit->setValue(std::min<int>(params.SendDelay(), 255));
    DelaySpinEdit->blockSignals(false);
    // A baud rate missing from the list gives index -1 and an empty box; the record keeps its
    // rate.
    ComSpeedComboBox->setCurrentIndex(ComSpeedComboBox->findText(QString::number(params.Asc0BaudRate())));

    // Visibility.
    UniversalRegistersButton->setVisible(Expert);
    PWMButton->setVisible(Expert);
    // isVisibleTo tells whether the button would show once the page does; isVisible would still be
    // false while the page is not on the screen.
    UniversalRegistersButton->setMinimumWidth(PWMButton->isVisibleTo(this) ? 70 : 125);
    ProtocolComboBox->setEnabled(Expert && !Bluetooth);
    // The bit rate field exists only in the 1.7 variant of the parameter record, so a CAN sensor
    // bus alone is not enough to show the group.
    const bool can = V.CanSensorBus && c.HasVersion17Sections();
    CanKeloBaudRateGroupBox->setVisible(can);
    if (can)
        CanKeloBaudRateComboBox->setCurrentIndex(
            CanKeloBaudRateComboBox->findText(QString::number(TConfigDataView(c.Configuration_Data_ROM_17).CanBitRate())));
    LoggerIntervalGroupBox->setVisible(V.LoggerPresent);
    ZoraveButton->setVisible(V.TelematicsModule);
    HeightButton->setVisible(c.HeightClassesPresent);

    // Sensor addresses.
    SensorAddressLabel->setText(V.CanSensorBus ? "Sensor\nAddresses" : "Sensor\nConnectors");
    for (int i = 0; i < 8; ++i) {
        QComboBox *box = SensorAddressComboBox[static_cast<size_t>(i)];
        box->clear();
        const uint32_t address = TSensorConfigView(c.Sensor_Config_ROM, i).Address();
        // Without a CAN sensor bus the box names the fixed connector: one entry, S1 to S8, whose
        // number is the sensor's index plus 1.
        if (!V.CanSensorBus) {
            box->addItem("S" + QString::number(i + 1), i + 1);
            box->setCurrentIndex(0);
        } else {
            for (int a = 1; a <= 31; ++a)
                box->addItem(Q(SensorAddressItemText(a)), a);
            if (Expert)
                box->addItem("Physical Address", PhysicalAddressItem);
            // Addresses 1 to 31 stand at index address - 1. Any other value, 0 included, gives -1
            // and gets an entry of its own below.
            int index = address >= 1 && address <= 31 ? static_cast<int>(address) - 1 : -1;
            // The own entry takes the place of "Physical Address", so in Expert mode the last
            // entry is the one for physical addresses either way. SensorAddressComboBoxClick
            // relies on that. For address 40 the list has 31 entries after the removal, and the
            // new one is index 31.
            if (index < 0) {
                if (Expert)
                    box->removeItem(box->count() - 1);
                box->addItem(address == 0 ? QString("0 ($00)") : Q(PhysicalSensorAddressText(address)), address);
                index = box->count() - 1;
            }
            box->setCurrentIndex(index);
        }
        box->setEnabled(V.CanSensorBus && Expert);
    }

    // The assignment of sensors to areas, with the sensor's position as caption.
    for (int f = 0; f < 8; ++f)
        for (int s = 0; s < 8; ++s) {
            QCheckBox *box = AssCheckBox[static_cast<size_t>(f)][static_cast<size_t>(s)];
            box->setChecked(false);
            box->setText(QString());
            TSensorConfigView sensor(c.Sensor_Config_ROM, s);
            // A sensor record has three area entries, each naming a function area counted from 1
            // and the sensor's position in it. The first entry that names this area gives the
            // caption.
            for (int k = 0; k < 3; ++k)
                if (sensor.AreaFunctionArea(k) == f + 1) {
                    box->setChecked(true);
                    box->setText(QString::number(sensor.AreaNumber(k)));
                    break;
                }
        }

    // Function areas 1..8.
    const int top = FunctionAreaAddressTop(V.StartupProtocol);
    for (int n = 0; n < 8; ++n) {
        QComboBox *fa = FAAddressComboBox[static_cast<size_t>(n)];
        fa->clear();
        if (n + 1 > FHighestAssigned) {
            fa->addItem("0", 0);
        } else {
            for (int a = 1; a <= top; ++a)
                fa->addItem(QString::number(a), a);
        }
        const int address = TFunctionAreaView(c.Function_Area_ROM, n).Address();
        // An address outside the list selects the first entry. For an area without sensors the
        // list holds only "0", so its count of 1 leads to index 0 whatever the address is.
        fa->setCurrentIndex(address >= 1 && address <= top && address <= fa->count() ? address - 1 : 0);
        fa->setEnabled(n + 1 <= V.FunctionAreaCount);
        QComboBox *door = DoorLogicComboBox[static_cast<size_t>(n)];
        const int code = DoorLogicOfArea(c, n);
        int item = door->findData(code);
        // A door code not yet in the list is added with its number as data, so a second area or
        // read-out with the same code in this box finds it again.
        if (item < 0) {
            door->addItem(Q(DoorLogicItemText(code)), code);
            item = door->count() - 1;
        }
        door->setCurrentIndex(item);
        // Sets the tool tip and, unless read-only, applies the code to the configuration. It also
        // sets the door button by its own rule, so the button's final state has to be set after
        // this call.
        DoorLogicComboBoxClick(n);
        door->setEnabled(n + 1 <= V.FunctionAreaCount);
        DoorButton[static_cast<size_t>(n)]->setEnabled(Expert && n + 1 <= V.FunctionAreaCount);
        FAAddressLabel[static_cast<size_t>(n)]->setToolTip(
            n + 1 <= FHighestAssigned
                ? "Cycle time: " + QString::number(TFunctionAreaView(c.Function_Area_ROM, n).CycleTime()) + " µs"
                : QString());
    }

    // The count group holds as many entries as areas have sensors.
    for (int i = 0; i < 8; ++i)
        FNumFaItems[static_cast<size_t>(i)]->setVisible(i < std::max(FHighestAssigned, 1));
    NumFaRadioGroup->setEnabled(!FReadOnly);
    NumFaRadioGroup->show();
    // Must follow the setVisible calls, because the index is checked against the shown buttons.
    // With three shown and a count of 5, index 4 clears the choice and the handler below returns
    // without applying a count.
    SetNumFaItemIndex(FFunctionAreaCount - 1);
    NumFaRadioGroupClick();
    // Disabling the panel disables all check boxes in it, whatever the count handler has just set
    // for each; their own settings take effect when the panel is enabled.
    AssignmentPanel->setEnabled(false);

    // Besides setting the line controls this writes the protocol choice into the parameter record
    // and refills the device addresses, so a read-out passes through the same path as a user's
    // choice.
    ProtocolComboBoxClick();
    // The telematics module speaks on the system interface: its line stays as it is. (The
    // protocol handler sets these controls for the protocol, so they are disabled after it.)
    if (FTelematics)
        for (QWidget *w : std::initializer_list<QWidget *>{ComSpeedLabel, ComSpeedComboBox, BusModeLabel,
                                                           BusModeComboBox, DelayLabel, DelaySpinEdit})
            w->setEnabled(false);
}

// Gathers the address choices as they stand on the page, not from the records. Areas are given by
// list index, sensors by the number stored with the entry.
TQuickAddressInput TQuickConfPage::AddressInput() const
{
    TQuickAddressInput in;
    in.HighestAssignedFunctionArea = FHighestAssigned;
    in.CanSensorBus = FCanSensorBus;
    for (size_t n = 0; n < 8; ++n) {
        in.FaItemIndex[n] = FAAddressComboBox[n]->currentIndex();
        in.SensorSelected[n] = SensorAddressComboBox[n]->currentIndex() >= 0;
        in.SensorAddress[n] = ItemNumber(SensorAddressComboBox[n]);
    }
    // With no button checked the index is -1, which would give 0 areas; at least one is reported.
    in.ChosenFunctionAreas = std::max(NumFaItemIndex() + 1, 1);
    in.ReadOutSensorCount = FReadOutSensorCount;
    return in;
}

// ---------------------------------------------------------------- handlers

void TQuickConfPage::NumFaRadioGroupClick()
{
    // The test for an enabled group matters because FillFromReadOut calls this directly; a user
    // could not click a disabled group.
    if (FReadOnly || !NumFaRadioGroup->isEnabled() || NumFaItemIndex() < 0)
        return;
    const int k = NumFaItemIndex() + 1;
    // Every count can be chosen again later: the group stays visible even when the newly
    // last area has no sensor ticked.
    ApplyFunctionAreaCount(FConfig, k);
    FFunctionAreaCount = k;
    // Areas beyond the count are locked, and inside the chosen areas only the rows of the working
    // sensors are open. With k = 3 and 4 sensors shown, columns 1 to 3 are enabled in rows 1 to 4.
    for (int n = 0; n < 8; ++n) {
        FAAddressComboBox[static_cast<size_t>(n)]->setEnabled(n < k);
        DoorLogicComboBox[static_cast<size_t>(n)]->setEnabled(n < k);
        for (int m = 0; m < 8; ++m)
            AssCheckBox[static_cast<size_t>(n)][static_cast<size_t>(m)]->setEnabled(n < k && m < FSensorsShown);
    }
}

void TQuickConfPage::FAAddressComboBoxClick(int Area)
{
    if (FReadOnly)
        return;
    // An area without sensors shows the single entry "0": picking it keeps the address the
    // area has, where the position of the entry would store address 1.
    QComboBox *box = FAAddressComboBox[static_cast<size_t>(Area)];
    const int index = box->currentIndex();
    // The list runs from 1 without gaps, so index 4 stands for address 5.
    if (index >= 0 && box->currentData().toInt() != 0)
        TFunctionAreaView(FConfig.Function_Area_ROM, Area).SetAddress(static_cast<uint16_t>(index + 1));
}

// Runs for a user's choice and once per area during a read-out. The code comes from the entry's
// data, since entries can be added in any order and the index says nothing about the code.
void TQuickConfPage::DoorLogicComboBoxClick(int Area)
{
    if (FReadOnly)
        return;
    QComboBox *box = DoorLogicComboBox[static_cast<size_t>(Area)];
    if (box->currentIndex() < 0)
        return;
    const int code = box->currentData().toInt();
    DoorButton[static_cast<size_t>(Area)]->setEnabled(DoorButtonEnabled(code, FConfig.DoorSimulationSupported, Expert));
    ApplyDoorLogic(FConfig, Area, code, Expert);
    box->setToolTip(Q(DoorLogicHint(code)));
}

void TQuickConfPage::DoorButtonClick(int Area, Qt::KeyboardModifiers Keys)
{
    if (FReadOnly)
        return;
    const int code = DoorLogicComboBox[static_cast<size_t>(Area)]->currentData().toInt();
    auto open = [&](TDoorDialog d) {
        if (OnDoorDialog)
            OnDoorDialog(Area, d);
    };
    const TShiftWatch *shift = ShiftWatch();
    // The tests run from strongest to weakest: a simulated door opens its own dialog whatever keys
    // are held, and Shift wins over Control. Input 2 needs the right shift key alone; both shift
    // keys, or a shift whose side is unknown, open input 1.
    if (code == DoorSimulated)
        open(DoorSimulation);
    else if ((Keys & Qt::ShiftModifier) && shift->Right && !shift->Left)
        open(DoorInput2);
    else if (Keys & Qt::ShiftModifier)
        open(DoorInput1);
    else if (Keys & Qt::ControlModifier)
        open(DoorOutput);
    else
        MessageDlg(DoorKeyHelpText, mtInformation, mbOK);
}

void TQuickConfPage::AssCheckBoxClick(int Area, int Sensor)
{
    if (FReadOnly)
        return;
    const auto n = static_cast<size_t>(Area);
    const auto m = static_cast<size_t>(Sensor);
    int number = 0;
    // Numbers the ticked sensors of the area from top to bottom. With rows 1, 3 and 4 ticked the
    // captions become 1, 2 and 3; unticking row 3 turns the caption of row 4 into 2.
    for (size_t k = 0; k < 8; ++k) {
        QCheckBox *b = AssCheckBox[n][k];
        if (b->isEnabled() && b->isChecked() && number < 8) {
            b->setText(QString::number(++number));
        } else {
            b->setChecked(false);
            b->setText(QString());
        }
    }
    QCheckBox *clicked = AssCheckBox[n][m];
    if (clicked->isEnabled() && clicked->isChecked()) {
        // A sensor record has room for three area entries, so along the clicked sensor's row only
        // the first three ticked areas stay. With areas 1, 2, 4 and 6 ticked, area 6 is unticked.
        int slot = 0;
        for (size_t k = 0; k < 8; ++k) {
            QCheckBox *b = AssCheckBox[k][m];
            if (b->isEnabled() && b->isChecked() && slot < 3) {
                b->setText(QString::number(++slot));
            } else {
                b->setChecked(false);
                b->setText(QString());
            }
        }
    }
}

void TQuickConfPage::SensorAddressComboBoxClick(int Sensor)
{
    QComboBox *box = SensorAddressComboBox[static_cast<size_t>(Sensor)];
    // The box is enabled only with a CAN sensor bus in Expert mode; in other cases the connector
    // or address shown is for information.
    if (FReadOnly || !box->isEnabled() || box->currentIndex() < 0)
        return;
    // The last entry is either "Physical Address" or an address already entered that way. Picking
    // it opens the dialog with the present address, or with 0 when only the marker is there.
    if (Expert && box->currentIndex() == box->count() - 1 && OnSensorSerialDialog) {
        uint32_t current = box->currentData().toUInt();
        if (current == PhysicalAddressItem)
            current = 0;
        std::string text;
        uint32_t id = 0;
        if (OnSensorSerialDialog("Sensor " + std::to_string(Sensor + 1), PhysicalSensorAddressText(current), text, id)) {
            // The result replaces the last entry and stays last, so picking it again reopens the
            // dialog with this address. When the dialog is cancelled the entry stays as it is.
            box->removeItem(box->count() - 1);
            box->addItem(Q(text), id);
            box->setCurrentIndex(box->count() - 1);
        }
    }
    // "Physical Address" itself is no address: without a serial number from the dialog the
    // sensor keeps the one it has.
    if (box->currentData().toUInt() == PhysicalAddressItem)
        return;
    // Stores the number kept with the entry, because captions of physical addresses are formatted
    // texts.
    TSensorConfigView(FConfig.Sensor_Config_ROM, Sensor).SetAddress(box->currentData().toUInt());
}

void TQuickConfPage::KeloAddressComboBoxClick()
{
    // The list starts at 1, before and after RefillKeloAddresses, so the address is the index plus
    // 1.
    const int index = KeloAddressComboBox->currentIndex();
    if (index >= 0)
        TKeloRomView(FConfig.Configuration_KELO_ROM).SetAddress(static_cast<uint16_t>(index + 1));
}

void TQuickConfPage::StatusIntervalSpinEditChange()
{
    // Offset 8 is the field that TKeloRomView::StatusInterval reads.
    FConfig.Configuration_KELO_ROM.SetU16(8, static_cast<uint16_t>(StatusIntervalSpinEdit->value()));
}

void TQuickConfPage::ComSpeedComboBoxClick()
{
    bool ok = false;
    const uint32_t baud = ComSpeedComboBox->currentText().toUInt(&ok);
    // A text that is not a number, such as that of an empty box, leaves the stored rate alone.
    if (ok)
        TConfigDataView(FConfig.ConfigurationData()).SetAsc0BaudRate(baud);
}

void TQuickConfPage::BusModeComboBoxClick()
{
    // The index is the stored value: 0 for 4-Wire, 1 for 2-Wire, in the byte that HalfDuplex
    // reads. A box that the protocol has disabled does not write its index.
    if (BusModeComboBox->isEnabled() && BusModeComboBox->currentIndex() >= 0)
        FConfig.ConfigurationData().SetU8(28, static_cast<uint8_t>(BusModeComboBox->currentIndex()));
    // The delay can be set only in 2-Wire mode, and only while the mode itself can be chosen.
    const bool delay = BusModeComboBox->isEnabled() && BusModeComboBox->currentText() == "2-Wire";
    DelaySpinEdit->setEnabled(delay);
    DelayLabel->setEnabled(delay);
}

void TQuickConfPage::DelaySpinEditChange()
{
    // While the user has emptied the field, the record keeps the last delay.
    if (!DelaySpinEdit->cleanText().isEmpty())
        TConfigDataView(FConfig.ConfigurationData()).SetSendDelay(static_cast<uint16_t>(DelaySpinEdit->value()));
}

void TQuickConfPage::ProtocolComboBoxClick()
{
    const int item = ProtocolComboBox->currentIndex();
    if (item < 0)
        return;
    // A parameter record of 66 bytes or more is variant 1.3 or 1.7; the 1.2 variant has 62.
    const TProtocolChoice choice =
        ProtocolChoice(item, Expert, FConfig.ConfigurationData().Size() >= 66, Bluetooth, BluetoothBaud);
    ApplyProtocolChoice(FConfig.ConfigurationData(), choice);
    ComSpeedComboBox->setEnabled(choice.BaudEnabled);
    // An empty FixedBaud leaves the rate as it is. Otherwise the rate is written here directly,
    // because setCurrentIndex does not run ComSpeedComboBoxClick.
    if (!choice.FixedBaud.empty()) {
        ComSpeedComboBox->setCurrentIndex(ComSpeedComboBox->findText(Q(choice.FixedBaud)));
        bool ok = false;
        const uint32_t baud = Q(choice.FixedBaud).toUInt(&ok);
        if (ok)
            TConfigDataView(FConfig.ConfigurationData()).SetAsc0BaudRate(baud);
    }
    ComSpeedLabel->setEnabled(choice.BaudEnabled);
    // Has to come before the call of BusModeComboBoxClick, which looks at the enabled state to
    // decide whether to store the mode and open the delay.
    BusModeComboBox->setEnabled(choice.BusModeEnabled);
    BusModeLabel->setEnabled(choice.BusModeEnabled);
    BusModeComboBoxClick();
    // The protocol sets the highest device address, so the list is rebuilt on each change of
    // protocol.
    RefillKeloAddresses(choice.AddressTop);
}

void TQuickConfPage::CanKeloBaudRateComboBoxClick()
{
    bool ok = false;
    const unsigned rate = CanKeloBaudRateComboBox->currentText().toUInt(&ok);
    // Writes to the 1.7 record itself and only when the parameter version has it, the same
    // condition under which the read-out shows this box.
    if (ok && FConfig.HasVersion17Sections())
        TConfigDataView(FConfig.Configuration_Data_ROM_17).SetCanBitRate(static_cast<uint16_t>(rate));
}

void TQuickConfPage::LoggerIntervalComboBoxClick()
{
    // The text is passed on, not the index, because a read-out can have added an interval beyond
    // the standard ones.
    ApplyLoggerIntervalItem(FConfig.Logger_Config_ROM, LoggerIntervalComboBox->currentText().toStdString());
}
