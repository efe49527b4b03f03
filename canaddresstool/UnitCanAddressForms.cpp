/*
 * Builds the tool's secondary windows, each a set of Qt widgets whose contents double as its
 * state: results are read back from labels, list rows and combo boxes. The splash window closes
 * itself on a timer, and the log appends rows as they are handed in. The serial dialog ties the
 * speed to the chosen protocol and checks the address before it accepts. The system check window
 * shows findings and a verdict that both come from its caller. The configuration view must be
 * reset before a new set of doors is added, since rows and door state otherwise accumulate.
 */
#include "UnitCanAddressForms.h"

#include "ScreenFit.h"
#include "Dialogs.h"
#include "UnitEepromImage.h"
#include "UnitNorvCAN.h"
#include "UnitNorvComPort.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {
QString Q(const std::string &Text) { return QString::fromStdString(Text); }
// Takes a colour as 0xRRGGBB: 0xFFC68C becomes red 255, green 198, blue 140. Bits above the lower
// 24 are ignored.
QColor Colour(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }
} // namespace

// ---------------------------------------------------------------- splash

std::string TSplashForm::ShortVersion(const std::string &V)
{
    const size_t first = V.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : V.find('.', first + 1);
    return "V" + V.substr(0, second);
}

TSplashForm::TSplashForm(const std::string &ProductVersion, QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle("KELO CAN Address Tool");
    setWindowFlags(Qt::SplashScreen);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel("KELO CAN Address Tool", this);
    QFont f = title->font();
    f.setPointSize(20);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    layout->addWidget(new QLabel(Q(ShortVersion(ProductVersion)), this));
    SplashTimer = new QTimer(this);
    // Single shot, so accept runs once, three seconds after construction and not after the window
    // is first shown. The timer is a child of the dialog and is deleted with it.
    SplashTimer->setSingleShot(true);
    SplashTimer->setInterval(3000);
    connect(SplashTimer, &QTimer::timeout, this, &QDialog::accept);
    SplashTimer->start();
}

// ---------------------------------------------------------------- event log

TLogForm::TLogForm(QWidget *Parent) : QWidget(Parent, Qt::Window)
{
    setWindowTitle("Event Log");
    resize(640, 320);
    KeepFrameOnScreen(this);
    auto *layout = new QVBoxLayout(this);
    EventListView = new QTreeWidget(this);
    EventListView->setHeaderLabels({"Timestamp", "Event"});
    EventListView->setRootIsDecorated(false);
    EventListView->setColumnWidth(0, 110);
    layout->addWidget(EventListView);
}

// Passing the tree as parent appends the row and makes the tree its owner. The scroll afterwards
// keeps the newest event in view.
void TLogForm::AddRow(const std::string &Time, const std::string &Event)
{
    auto *item = new QTreeWidgetItem(EventListView, {Q(Time), Q(Event)});
    EventListView->scrollToItem(item);
}

int TLogForm::RowCount() const { return EventListView->topLevelItemCount(); }

// topLevelItem returns null for a row outside the list, which then reads as an empty text.
std::string TLogForm::EventText(int Row) const
{
    const QTreeWidgetItem *item = EventListView->topLevelItem(Row);
    return item ? item->text(1).toStdString() : std::string();
}

// Runs however the window gets hidden, by its close button as well as from code, so a listener can
// follow its visibility. The base class handles the event first, and an unset OnHide is skipped.
void TLogForm::hideEvent(QHideEvent *Event)
{
    QWidget::hideEvent(Event);
    if (OnHide)
        OnHide();
}

// ---------------------------------------------------------------- service port

TSerialOptionsForm::TSerialOptionsForm(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle("Configure Service Port Operation");
    auto *grid = new QGridLayout(this);
    PortComboBox = new QComboBox(this);
    for (int i = 0; i < ComPortNames().Count(); ++i)
        PortComboBox->addItem(Q(ComPortNames()[i]));
    ProtocolComboBox = new QComboBox(this);
    // The order is fixed: ProtocolComboBoxClick and OkButtonClick test these entries by index, 2
    // for J1708 and 3 for VKX.
    ProtocolComboBox->addItems({"IBIS", "IBIS 8N1", "J1708", "VKX"});
    SpeedComboBox = new QComboBox(this);
    // The bit rate travels as item data, apart from the displayed text. The positions matter too,
    // because ProtocolComboBoxClick picks 9600 as index 1 and 38400 as index 3.
    for (int b : {1200, 9600, 19200, 38400})
        SpeedComboBox->addItem(QString::number(b) + " bps", b);
    AddressComboBox = new QComboBox(this);
    for (int a = 1; a <= 254; ++a)
        AddressComboBox->addItem(QString::number(a), a);
    grid->addWidget(new QLabel("COM Port", this), 0, 0);
    grid->addWidget(PortComboBox, 0, 1);
    grid->addWidget(new QLabel("Default Protocol", this), 1, 0);
    grid->addWidget(ProtocolComboBox, 1, 1);
    grid->addWidget(new QLabel("Speed", this), 2, 0);
    grid->addWidget(SpeedComboBox, 2, 1);
    grid->addWidget(new QLabel("KELO Address", this), 3, 0);
    grid->addWidget(AddressComboBox, 3, 1);
    OkButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    grid->addWidget(OkButton, 4, 0);
    grid->addWidget(CancelButton, 4, 1);
    // activated fires only when a person picks an entry. Code that sets the protocol by
    // setCurrentIndex has to call ProtocolComboBoxClick itself to bring the speed into line.
    connect(ProtocolComboBox, qOverload<int>(&QComboBox::activated), this, [this] { ProtocolComboBoxClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] {
        // An exception must not escape from a slot into Qt's event loop, so the refusal thrown by
        // OkButtonClick is caught here.
        try {
            OkButtonClick();
        } catch (const std::exception &e) {
            // Shown as the program's exception handler shows errors; the dialog stays open.
            if (OnException)
                OnException(e.what());
            else
                MessageDlg(e.what(), mtError, mbCancel);
        }
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Brings the speed box into line with the protocol selected initially, as no activated signal
    // comes for it.
    ProtocolComboBoxClick();
}

// J1708 forces 9600 and VKX 38400, and the box is then locked but still holds the value for
// reading. Going back to an IBIS entry unlocks it and leaves the forced speed selected.
void TSerialOptionsForm::ProtocolComboBoxClick()
{
    const int p = ProtocolComboBox->currentIndex();
    if (p == 2)
        SpeedComboBox->setCurrentIndex(1);
    if (p == 3)
        SpeedComboBox->setCurrentIndex(3);
    SpeedComboBox->setEnabled(p == 0 || p == 1);
}

// The throw comes before accept, so a refused address never closes the dialog with OK. With J1708,
// address 3 passes and 4 is refused; the other protocols take the whole list up to 254.
void TSerialOptionsForm::OkButtonClick()
{
    if (ProtocolComboBox->currentIndex() == 2 && AddressComboBox->currentData().toInt() >= 4)
        throw std::runtime_error("J1708 devices can only operate at KELO addresses in the range 1 to 3");
    accept();
}

// ---------------------------------------------------------------- system check

TSystemCheckForm::TSystemCheckForm(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle("Perform System Check");
    resize(760, 420);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("List of warnings and errors detected during system check", this));
    MessageListBox = new QListWidget(this);
    layout->addWidget(MessageListBox);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel("Final result:", this));
    ResultImage = new QLabel(this);
    ResultImage->setObjectName("ResultImage");
    // The same size as the picture from CheckResultPicture, which therefore fits without scaling
    // or clipping.
    ResultImage->setFixedSize(32, 32);
    row->addWidget(ResultImage);
    ResultLabel = new QLabel("Everything  is fine !", this);
    QFont f = ResultLabel->font();
    f.setBold(true);
    ResultLabel->setFont(f);
    row->addWidget(ResultLabel, 1);
    layout->addLayout(row);
    auto *close = new QPushButton("Close This Window", this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
}

void TSystemCheckForm::AddCheckMessage(const std::string &Text) { MessageListBox->addItem(Q(Text)); }
int TSystemCheckForm::CheckMessageCount() const { return MessageListBox->count(); }

QPixmap CheckResultPicture(bool Ok)
{
    // A sun with its rays for a check without findings, a grey rain cloud for one with: a
    // plain yellow disc would read as a warning lamp beside "Everything is okay".
    QPixmap picture(32, 32);
    // A new pixmap has undefined contents, so it is cleared before anything is painted on it.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    if (Ok) {
        p.setPen(QPen(QColor(0xF0, 0x90, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            // Eight rays 45 degrees apart, from radius 10 to 15. For i = 2 the line runs from (16,
            // 26) to (16, 31), downwards because y grows that way. The disc's radius of 7.5 leaves
            // a gap before the rays.
            const double a = i * 3.14159265358979 / 4;
            p.drawLine(QPointF(16 + 10 * std::cos(a), 16 + 10 * std::sin(a)), QPointF(16 + 15 * std::cos(a), 16 + 15 * std::sin(a)));
        }
        p.setPen(QPen(QColor(0xF0, 0x90, 0x00), 1));
        p.setBrush(QColor(0xFF, 0xD7, 0x00));
        p.drawEllipse(QPointF(16, 16), 7.5, 7.5);
    } else {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(3, 9, 12, 12));
        cloud.addEllipse(QRectF(9, 4, 15, 15));
        cloud.addEllipse(QRectF(17, 9, 12, 12));
        cloud.addRect(QRectF(9, 14, 14, 7));
        p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
        p.setBrush(QColor(0x90, 0x90, 0x90));
        // Merges the overlapping shapes into one outline. Drawn as they are, their inner edges
        // would show, and the path's odd-even fill would leave holes where two shapes overlap.
        p.drawPath(cloud.simplified());
        p.setPen(QPen(QColor(0x30, 0x60, 0xC0), 2, Qt::SolidLine, Qt::RoundCap));
        for (int x : {9, 16, 23})
            p.drawLine(QPointF(x, 24), QPointF(x - 2, 29));
    }
    return picture;
}

// The verdict is the caller's and is not derived from the messages in the list. Flag, picture,
// tooltip and text are set together here so that they cannot disagree.
void TSystemCheckForm::SetCheckResult(bool Ok, const std::string &Text)
{
    FOk = Ok;
    ResultImage->setPixmap(CheckResultPicture(Ok));
    ResultImage->setToolTip(Ok ? "No findings" : "Findings above");
    ResultLabel->setText(Q(Text));
}

std::string TSystemCheckForm::ResultText() const { return ResultLabel->text().toStdString(); }

// ---------------------------------------------------------------- analyzer configuration

const std::array<uint32_t, 8> TQ60ConfigurationForm::DoorColours = {0xFF8C8C, 0xFFC68C, 0xFFFF8C, 0x8CFF8C,
                                                                    0x8C8CFF, 0xCA00CA, 0xC0C0C0, 0x808080};

// The index of each text equals its number of sensors, 0 to 8. AddDoor and DoorType rely on this,
// so an entry inserted in between would shift every door type.
std::vector<std::string> DoorTypeTexts()
{
    std::vector<std::string> t{"Not In Use", "Narrow [1 Sensor]", "Wide [2 Sensors]"};
    for (int n = 3; n <= 8; ++n)
        t.push_back("Extra Wide [" + std::to_string(n) + " Sensors]");
    return t;
}

TQ60ConfigurationForm::TQ60ConfigurationForm(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle("Show Current Q60C(L) Configuration");
    resize(820, 520);
    auto *layout = new QVBoxLayout(this);
    auto *panel = new QWidget(this);
    auto *grid = new QGridLayout(panel);
    auto *doors = new QGroupBox("Doors", panel);
    auto *doorLayout = new QGridLayout(doors);
    FDoorGroup = new QButtonGroup(this);
    for (int i = 0; i < 8; ++i) {
        FDoorButtons[static_cast<size_t>(i)] = new QRadioButton(i == 0 ? "1 Door" : QString::number(i + 1) + " Doors", doors);
        // The button's id is the door count less one; DoorCount adds the one back.
        FDoorGroup->addButton(FDoorButtons[static_cast<size_t>(i)], i);
        // Fills two columns of four: i = 5, "6 Doors", lands in row 1 of column 1.
        doorLayout->addWidget(FDoorButtons[static_cast<size_t>(i)], i % 4, i / 4);
    }
    grid->addWidget(doors, 0, 0, 8, 1);
    for (int i = 0; i < 8; ++i) {
        FDoorLabels[static_cast<size_t>(i)] = new QLabel("#" + QString::number(i + 1), panel);
        FDoorLabels[static_cast<size_t>(i)]->setAutoFillBackground(true);
        FTypeBoxes[static_cast<size_t>(i)] = new QComboBox(panel);
        for (const auto &t : DoorTypeTexts())
            FTypeBoxes[static_cast<size_t>(i)]->addItem(Q(t));
        grid->addWidget(FDoorLabels[static_cast<size_t>(i)], i, 1);
        grid->addWidget(FTypeBoxes[static_cast<size_t>(i)], i, 2);
    }
    layout->addWidget(panel);
    AssignmentList = new QTreeWidget(this);
    AssignmentList->setHeaderLabels({"Door #", "FA Addr.", "Sensor #", "M/S", "Sensor Addr."});
    AssignmentList->setRootIsDecorated(false);
    layout->addWidget(AssignmentList, 1);
    auto *close = new QPushButton("Close This Window", this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
    // Disabling the panel blocks all its children, even a type box that AddDoor enables. The
    // assignment list lies outside the panel and can still be scrolled.
    panel->setEnabled(false);   // view only
    // Must come last, as it touches the list and every label and type box created above.
    ResetConfigurationView();
}

// Clearing the list deletes its rows, so row pointers obtained earlier from AddDoor or the find
// methods become invalid. The selected door count is left as it was.
void TQ60ConfigurationForm::ResetConfigurationView()
{
    AssignmentList->clear();
    FAreaAddress.fill(0);
    FDoorActive.fill(false);
    for (size_t i = 0; i < 8; ++i) {
        FTypeBoxes[i]->setCurrentIndex(0);
        FTypeBoxes[i]->setEnabled(false);
        FTypeBoxes[i]->setStyleSheet({});
        FDoorLabels[i]->setStyleSheet({});
    }
}

// A count outside 1 to 8 is ignored and the earlier selection stays.
void TQ60ConfigurationForm::SetDoorCount(int Count)
{
    if (Count >= 1 && Count <= 8)
        FDoorButtons[static_cast<size_t>(Count - 1)]->setChecked(true);
}

// With no button checked, checkedId is -1 and the result is 0.
int TQ60ConfigurationForm::DoorCount() const { return FDoorGroup->checkedId() + 1; }

// Marks the door active and appends one row per sensor. Returns the row of position 1, or null
// when the door is outside 1 to 8 or has no sensors. A second call for the same door adds further
// rows, and FindRow then returns the earlier ones.
QTreeWidgetItem *TQ60ConfigurationForm::AddDoor(int Sensors, int Door, int Area)
{
    if (Door < 1 || Door > 8)
        return nullptr;
    const auto d = static_cast<size_t>(Door - 1);
    const QString colour = Colour(DoorColours[d]).name();
    // The window only shows: its panel is disabled, and the pale grey of disabled text would
    // vanish on the door colours, so a door's label and type are written in black.
    const QString look = "background: " + colour + "; color: black;";
    FTypeBoxes[d]->setEnabled(true);
    FTypeBoxes[d]->setStyleSheet(look);
    // The sensor count is the index of the type text: 3 selects "Extra Wide [3 Sensors]". A count
    // without an entry falls back to index 0.
    FTypeBoxes[d]->setCurrentIndex(Sensors >= 0 && Sensors <= 8 ? Sensors : 0);
    FDoorLabels[d]->setStyleSheet(look);
    FAreaAddress[d] = Area;
    FDoorActive[d] = true;
    QTreeWidgetItem *first = nullptr;
    for (int p = 1; p <= Sensors; ++p) {
        auto *row = new QTreeWidgetItem(AssignmentList);
        // Door and position packed into one key, which FindRow rebuilds to search for: door 2,
        // position 1 gives 131073. The key is needed because only a door's first row shows its
        // number.
        row->setData(0, Qt::UserRole, Door * 65536 + p);
        if (p == 1) {
            row->setText(0, QString::number(Door));
            row->setText(1, QString::number(Area));
            first = row;
        }
        row->setText(2, QString::number(p) + " of " + QString::number(Sensors));
        // Role and sensor address are not among the parameters, so both columns start with a
        // placeholder.
        row->setText(3, "???");
        row->setText(4, "???");
        for (int c = 0; c < 5; ++c)
            row->setBackground(c, Colour(DoorColours[d]));
    }
    return first;
}

QTreeWidgetItem *TQ60ConfigurationForm::FindRow(int Door, int Position) const
{
    for (int i = 0; i < AssignmentList->topLevelItemCount(); ++i)
        if (AssignmentList->topLevelItem(i)->data(0, Qt::UserRole).toInt() == Door * 65536 + Position)
            return AssignmentList->topLevelItem(i);
    return nullptr;
}

// Doors may share an area address, so the search goes on to the next door when a matching one
// lacks the position. The active flag is needed because a reset sets every area to 0, and unused
// doors would otherwise match area 0.
QTreeWidgetItem *TQ60ConfigurationForm::FindRowByArea(int Area, int Position) const
{
    for (int d = 0; d < 8; ++d)
        if (FDoorActive[static_cast<size_t>(d)] && FAreaAddress[static_cast<size_t>(d)] == Area)
            if (QTreeWidgetItem *row = FindRow(d + 1, Position))
                return row;
    return nullptr;
}

// Works on the displayed address text. The value is looked at only after a successful conversion,
// and one row whose number is not a CAN address in the sense of IsCanAddress is enough.
bool TQ60ConfigurationForm::AnyPhysicalAssignment() const
{
    for (int i = 0; i < AssignmentList->topLevelItemCount(); ++i) {
        uint32_t v = 0;
        if (HexTextToCanNodeId(AssignmentList->topLevelItem(i)->text(4).toStdString(), v) && !IsCanAddress(v))
            return true;
    }
    return false;
}

// One text per row in list order, placeholders included, so an index here is also a row index.
std::vector<std::string> TQ60ConfigurationForm::AssignmentAddresses() const
{
    std::vector<std::string> t;
    for (int i = 0; i < AssignmentList->topLevelItemCount(); ++i)
        t.push_back(AssignmentList->topLevelItem(i)->text(4).toStdString());
    return t;
}

// The result is the number of sensors shown for the door. 0 stands both for a door not in use and
// for a door number outside 1 to 8.
int TQ60ConfigurationForm::DoorType(int Door) const
{
    return Door >= 1 && Door <= 8 ? FTypeBoxes[static_cast<size_t>(Door - 1)]->currentIndex() : 0;
}
