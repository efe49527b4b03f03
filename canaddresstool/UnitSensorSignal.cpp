/*
 * Pairs the sensors on the bus with the door positions of the system by having a person cover one
 * sensor at a time. The chosen doors and door types become a list with one row per sensor
 * position, and StartButtonClick walks it from top to bottom. Its waiting loop books incoming
 * values into FDetection, while a 250 ms timer requests new ones, evaluates what was booked and
 * stores the outcome in FState. State 4 means identified: it ends the wait and puts the serial
 * number into the row. Sensors must be initialised for the installation mode before the first row,
 * and StopButtonClick ends every run that was started.
 */
#include "UnitSensorSignal.h"

#include "Dialogs.h"
#include "UnitAboutForm.h"
#include "UnitCanAddressForms.h"
#include "UnitCanMessages.h"
#include "UnitCanOverVkx.h"
#include "UnitKeloMessages.h"
#include "UnitNorvSystem.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

QString Q(const std::string &Text) { return QString::fromStdString(Text); }
// Unpacks 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
QColor Colour(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }

} // namespace

// Widths holds the number of sensors per door, and addresses run on across the doors. Widths 2 and
// 3 with two doors give addresses 1 and 2 for door 1, then 3 to 5 for door 2. A width of 0 yields
// no rows, and a DoorCount above 8 is cut to the size of the array.
std::vector<TAssignmentRow> AssignmentRows(const std::array<int, 8> &Widths, int DoorCount)
{
    std::vector<TAssignmentRow> rows;
    int running = 0;
    for (int d = 0; d < std::min(DoorCount, 8); ++d) {
        const int w = Widths[static_cast<size_t>(d)];
        // The master is the middle position, or the lower of the two middle ones for an even
        // width: (w + 1) / 2 gives 1 for widths 1 and 2, and 2 for widths 3 and 4.
        for (int p = 1; p <= w; ++p)
            rows.push_back({d + 1, p, w, p == (w + 1) / 2, AddressText(static_cast<uint32_t>(++running))});
    }
    return rows;
}

TCycleTables BuildCycleTables(int Sensors, int ElementsPerSensor)
{
    TCycleTables t;
    // The analyzer's tables hold sixteen sensors.
    const int n = std::clamp(Sensors, 0, 16);
    // Used places are marked 1 and the rest 0xFF, so the table is filled to sixteen entries
    // whatever the sensor count.
    for (int i = 0; i < 16; ++i)
        t.SensorTable[i] = i < n ? 1 : 0xFF;
    // An element's number joins its index and the sensor's number from 1 on. Element 2 of sensor 3
    // is 2 * 16 + 3 = 35 with nine elements and 2 * 32 + 3 = 67 with five; a count other than nine
    // is handled as five. The highest value is 144 in both layouts, and so is the longest list (16
    // x 9), so values and length fit a byte.
    const bool nine = ElementsPerSensor == 9;
    for (int s = 1; s <= n; ++s)
        for (int e = 0; e < (nine ? 9 : 5); ++e)
            t.Elements.push_back(static_cast<uint8_t>(e * (nine ? 16 : 32) + s));
    return t;
}

// ---------------------------------------------------------------- detection

void TCoverDetection::Resize(int Sensors)
{
    // A new size drops all earlier sums, covered runs and no-data flags. A negative count gives an
    // empty list. FTicks is left alone, so a new run has to restart it separately.
    std::lock_guard<std::mutex> lock(FLock);
    FSensors.assign(static_cast<size_t>(std::max(0, Sensors)), TSensor{});
}

// Adds one value to the running sum of a channel, which Evaluate averages and clears. An unknown
// sensor or channel is dropped silently, so callers need no range check of their own.
void TCoverDetection::Book(int Index, int Channel, int Value)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (Index < 0 || Index >= static_cast<int>(FSensors.size()) || Channel < 0 || Channel > 3)
        return;
    TSensor &s = FSensors[static_cast<size_t>(Index)];
    s.Sum[static_cast<size_t>(Channel)] += Value;
    ++s.Count[static_cast<size_t>(Channel)];
}

// Splits a reply into channel values by its packet number (low four bits of the first byte) and
// its length. Other combinations are ignored. It must not hold FLock itself, because Book takes it
// for each value and a std::mutex cannot be locked twice by one thread.
void TCoverDetection::BookReply(int Index, const uint8_t *D, int Count)
{
    if (Count < 1)
        return;
    const int packet = D[0] & 0x0F;
    // Seven bytes carry all four channels side by side in bytes 2 to 5.
    if (packet == 1 && Count == 7) {
        for (int c = 0; c < 4; ++c)
            Book(Index, c, D[2 + c]);
    } else if (packet == 1 && Count == 8) {
        // Eight bytes carry three channels in bytes 2, 4 and 6. The fourth comes in packet 2, so
        // without that packet Evaluate counts the sensor as having missing data.
        for (int c = 0; c < 3; ++c)
            Book(Index, c, D[2 + 2 * c]);
    } else if (packet == 2 && Count == 5) {
        Book(Index, 3, D[2]);
    }
}

void TCoverDetection::ClearSensor(int Index)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (Index >= 0 && Index < static_cast<int>(FSensors.size()))
        FSensors[static_cast<size_t>(Index)] = TSensor{};
}

// One call is one tick: it judges the values booked since the last call, clears them and derives a
// single state for all sensors. It must therefore be called at a steady pace, as the limits below
// are counted in ticks and not in time.
TCoverDetection::TResult TCoverDetection::Evaluate(const std::vector<std::string> &Serials,
                                                   const std::vector<std::string> &Assigned)
{
    TResult r;
    std::lock_guard<std::mutex> lock(FLock);
    ++FTicks;
    bool restart = false;
    for (size_t i = 0; i < FSensors.size(); ++i) {
        TSensor &s = FSensors[i];
        bool covered = true, missing = false;
        for (size_t c = 0; c < 4; ++c) {
            // A channel without values averages 0 and so counts as not covered. All four averages
            // must lie in 1 to 89 after integer division: a sum of 179 over 2 values gives 89 and
            // passes, 180 over 2 gives 90 and fails.
            const int64_t avg = s.Count[c] ? s.Sum[c] / s.Count[c] : 0;
            covered = covered && avg >= 1 && avg <= 89;
            missing = missing || s.Count[c] == 0;
        }
        // Counts ticks in a row; a single uncovered tick sets the run back to 0.
        s.Covered = covered ? s.Covered + 1 : 0;
        // Missing data is judged from the tenth tick on, which gives sensors time to start
        // answering. A sensor flagged before that now has values on all four channels is reported
        // as returned, so that the caller can initialise it again.
        if (FTicks >= 10) {
            if (s.NoData && !missing) {
                r.Returned.push_back(static_cast<int>(i));
                restart = true;
            }
            s.NoData = missing;
        }
        s.Sum.fill(0);
        s.Count.fill(0);
    }
    // A returned sensor starts the grace period anew for all sensors; until the tenth tick after
    // it the no-data flags keep their present values.
    if (restart)
        FTicks = 0;
    int full = 0, partial = 0, candidate = -1;
    bool noData = false;
    for (size_t i = 0; i < FSensors.size(); ++i) {
        noData = noData || FSensors[i].NoData;
        // Eight covered ticks in a row are needed, about two seconds at the window's 250 ms timer.
        // Runs of 1 to 7 count as partial and lead to the hold-on states.
        if (FSensors[i].Covered >= 8) {
            ++full;
            candidate = static_cast<int>(i);
        } else if (FSensors[i].Covered >= 1) {
            ++partial;
        }
    }
    // The order sets the priority: a silent sensor hides every other finding, and a single fully
    // covered sensor wins even while others are partly covered. The candidate index is used when
    // exactly one sensor is full, so it cannot be mixed up between several.
    if (noData) {
        r.State = NoData;
    } else if (full == 1) {
        r.Candidate = candidate;
        const std::string serial = static_cast<size_t>(candidate) < Serials.size() ? Serials[static_cast<size_t>(candidate)] : "";
        r.State = std::find(Assigned.begin(), Assigned.end(), serial) != Assigned.end() ? AlreadyAssigned : Identified;
    } else if (full > 1) {
        r.State = Ambiguous;
    } else {
        r.State = partial == 0 ? Idle : partial == 1 ? HoldOn1 : HoldOn2;
    }
    return r;
}

// ---------------------------------------------------------------- window

TSensorSignalForm::TSensorSignalForm(TSensorEepromAccess *Access, int MainRows, QWidget *Parent)
    : QDialog(Parent), FAccess(Access), FMainRows(MainRows)
{
    setWindowTitle("Identify Sensors and Configure System");
    resize(900, 600);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *doors = new QGroupBox("Doors", this);
    auto *doorLayout = new QGridLayout(doors);
    DoorRadioGroup = new QButtonGroup(this);
    // The button ids run from 0 to 7, so the number of doors is the checked id plus 1 wherever it
    // is read.
    for (int i = 0; i < 8; ++i) {
        auto *b = new QRadioButton(i == 0 ? "1 Door" : QString::number(i + 1) + " Doors", doors);
        DoorRadioGroup->addButton(b, i);
        doorLayout->addWidget(b, i % 4, i / 4);
    }
    top->addWidget(doors);
    auto *types = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        auto *box = new QComboBox(this);
        for (const auto &t : DoorTypeTexts())
            box->addItem(Q(t));
        TypeComboBoxes[static_cast<size_t>(i)] = box;
        types->addWidget(new QLabel("#" + QString::number(i + 1), this), i % 4, (i / 4) * 2);
        types->addWidget(box, i % 4, (i / 4) * 2 + 1);
        // The activated signal comes from a person's choice and not from setCurrentIndex, so the
        // corrections made in the handlers do not call them again.
        connect(box, qOverload<int>(&QComboBox::activated), this, [this, i] { TypeComboBoxClick(i + 1); });
    }
    top->addLayout(types);
    layout->addLayout(top);
    AssignmentList = new QTreeWidget(this);
    AssignmentList->setHeaderLabels({"Door #", "Sensor #", "M/S", "Sensor Addr.", "Sensor Serial"});
    AssignmentList->setRootIsDecorated(false);
    layout->addWidget(AssignmentList, 1);
    StatusPanel = new QLabel(this);
    StatusPanel->setAutoFillBackground(true);
    StatusPanel->setMinimumHeight(32);
    StatusPanel->setAlignment(Qt::AlignCenter);
    ActionLabel = new QLabel(this);
    QFont f = ActionLabel->font();
    f.setPointSize(16);
    f.setBold(true);
    ActionLabel->setFont(f);
    layout->addWidget(ActionLabel);
    layout->addWidget(StatusPanel);
    auto *buttons = new QHBoxLayout;
    StartButton = new QPushButton("Start\nDetection", this);
    StopButton = new QPushButton("Stop\nDetection", this);
    ApplyButton = new QPushButton("Apply This Configuration !", this);
    CancelButton = new QPushButton("Leave Configuration Untouched", this);
    for (QPushButton *b : {StartButton, StopButton, ApplyButton, CancelButton})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    StopButton->setEnabled(false);
    ApplyButton->setEnabled(false);
    CycleRequestTimer = new QTimer(this);
    CycleRequestTimer->setInterval(250);
    BlinkTimer = new QTimer(this);
    BlinkTimer->setInterval(500);
    connect(DoorRadioGroup, &QButtonGroup::idClicked, this, [this] { DoorRadioGroupClick(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(CycleRequestTimer, &QTimer::timeout, this, [this] { CycleRequestTimerTimer(); });
    // Blinking toggles the label's visibility, so stopping the timer may leave it hidden. Code
    // that stops it and still needs the text must show the label again.
    connect(BlinkTimer, &QTimer::timeout, this, [this] { ActionLabel->setVisible(!ActionLabel->isVisible()); });
    // setChecked does not emit idClicked, hence the direct call that fills the door types and the
    // list for one door.
    DoorRadioGroup->button(0)->setChecked(true);
    DoorRadioGroupClick();
}

TSensorSignalForm::~TSensorSignalForm()
{
    FStop = true;
    CycleRequestTimer->stop();
}

// Brings the type boxes in line with the number of doors. Doors beyond it go to index 0, "Not In
// Use", and are disabled; doors within it get at least index 1 and keep a wider type already
// chosen.
void TSensorSignalForm::DoorRadioGroupClick()
{
    const int count = DoorRadioGroup->checkedId() + 1;
    for (int d = 0; d < 8; ++d) {
        QComboBox *box = TypeComboBoxes[static_cast<size_t>(d)];
        if (d >= count) {
            box->setCurrentIndex(0);
            box->setEnabled(false);
            box->setStyleSheet({});
        } else {
            box->setEnabled(true);
            if (box->currentIndex() == 0)
                box->setCurrentIndex(1);
            // Black text: the door types of a read configuration are shown disabled, and
            // disabled grey would vanish on the door colours.
            box->setStyleSheet("background: " + Colour(TQ60ConfigurationForm::DoorColours[static_cast<size_t>(d)]).name() +
                               "; color: black;");
        }
    }
    RebuildAssignmentList();
}

// Door counts from 1. A door in use may not have index 0, since that index is also its width and
// the door would get no rows.
void TSensorSignalForm::TypeComboBoxClick(int Door)
{
    QComboBox *box = TypeComboBoxes[static_cast<size_t>(Door - 1)];
    if (box->currentIndex() == 0 && Door <= DoorRadioGroup->checkedId() + 1) {
        box->setCurrentIndex(1);
        MessageDlg("\"Not In Use\" is not a valid selection for a configured door. Value has been adjusted to \"Narrow\".",
                   mtError, mbOK);
    }
    RebuildAssignmentList();
}

// Brings the rows in line with the chosen doors, reusing existing items. The serial column is not
// written here. Apply is disabled first, because a changed layout makes an earlier detection no
// longer fit.
void TSensorSignalForm::RebuildAssignmentList()
{
    ApplyButton->setEnabled(false);
    std::array<int, 8> widths{};
    // The index in the type box doubles as the number of sensors at that door.
    for (size_t d = 0; d < 8; ++d)
        widths[d] = TypeComboBoxes[d]->currentIndex();
    const auto rows = AssignmentRows(widths, DoorRadioGroup->checkedId() + 1);
    while (AssignmentList->topLevelItemCount() > static_cast<int>(rows.size()))
        delete AssignmentList->topLevelItem(AssignmentList->topLevelItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem *item = AssignmentList->topLevelItem(static_cast<int>(i));
        if (!item)
            item = new QTreeWidgetItem(AssignmentList);
        const TAssignmentRow &r = rows[i];
        // The door number is shown in the first row of a door only; the user data holds it for
        // every row.
        item->setText(0, r.Position == 1 ? QString::number(r.Door) : QString());
        item->setData(0, Qt::UserRole, r.Door);
        item->setText(1, QString::number(r.Position) + " of " + QString::number(r.Width));
        item->setText(2, r.Master ? "Master" : "Slave");
        item->setText(3, Q(r.AddressText));
        for (int c = 0; c < 5; ++c)
            item->setBackground(c, Colour(TQ60ConfigurationForm::DoorColours[static_cast<size_t>(r.Door - 1)]));
    }
}

std::vector<std::array<std::string, 5>> TSensorSignalForm::Rows() const
{
    std::vector<std::array<std::string, 5>> out;
    for (int i = 0; i < AssignmentList->topLevelItemCount(); ++i) {
        std::array<std::string, 5> r;
        for (int c = 0; c < 5; ++c)
            r[static_cast<size_t>(c)] = AssignmentList->topLevelItem(i)->text(c).toStdString();
        out.push_back(r);
    }
    return out;
}

// Returns 0 when the address is unknown, which the caller treats as no sensor. The two lists run
// in parallel, and the loop ends with the shorter one.
uint32_t TSensorSignalForm::FindNodeByLogicalAddress(uint32_t Address) const
{
    for (size_t i = 0; i < LogicalAddresses.size() && i < NodeIds.size(); ++i)
        if (LogicalAddresses[i] == Address)
            return NodeIds[i];
    return 0;
}

void TSensorSignalForm::SendUnanswered(TCanMessage *Message)
{
    CanNoReplyExpected = true;
    FAccess->Send(Message);
}

// Takes over the message: callers pass a new one and must not use it afterwards. A failure is not
// reported to them.
void TSensorSignalForm::SendToAnalyzer(TKeloMessage *Message)
{
    try {
        CanOverVkx->VkxThread()->SendMessage(&KeloUniversalProtocol, Message, true);
    } catch (const std::exception &) {
        // A failed send leaves the message with us; the stream then shows the gap.
        delete Message;
    }
}

// Asks for the next round of values, through the analyzer behind the service port or else directly
// from all sensors on the bus.
void TSensorSignalForm::SendCycleRequest()
{
    if (ViaServicePort()) {
        SendToAnalyzer(new TKeloInstallationCommand101(254, AnalyzerAddress, 'S', 1, 100));
        return;
    }
    static const uint8_t request[4] = {100, 0, 50, 0};
    FAccess->Send(new TCanCommand(73, 4, request, 0, CanReceiverAllSensors));
}

// Sends the sensor its setup commands one by one, waiting for each answer, then switches to
// physical addressing. A missing answer does not stop the sequence; it shows in the count at the
// end. Both callers ignore the result, so such a sensor still takes part in the detection.
bool TSensorSignalForm::InitSensorForInstallationMode(int Index)
{
    // Behind the service port the analyzer puts its sensors into the installation mode.
    if (ViaServicePort())
        return true;
    const uint32_t node = NodeIds[static_cast<size_t>(Index)];
    const bool rxyo = RxyoFlags[static_cast<size_t>(Index)], atmel = AtmelFlags[static_cast<size_t>(Index)];
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> steps = {
        {21, {1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {21, {2, static_cast<uint8_t>(rxyo ? 0 : 0x7B), static_cast<uint8_t>((node >> 16) & 3), static_cast<uint8_t>(node >> 8),
              static_cast<uint8_t>(node), 0, static_cast<uint8_t>(rxyo ? 0x59 : 0x1F), static_cast<uint8_t>(rxyo ? 0x74 : 0x40)}},
        {21, {3, 5, 0, 0x20, 0x40, 0x60, 0x80, 0xFF}},
        {21, {4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    if (atmel)
        steps.push_back({23, rxyo ? std::vector<uint8_t>{0, 5, 3, 0x20, 0, 0xC8, static_cast<uint8_t>(Index + 1), 0}
                                  : std::vector<uint8_t>{0x41, 1, 0, 0, 0, 0, 0, 0}});
    int acknowledged = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        // Drops old messages first, so that a late answer to an earlier step is not taken for this
        // one.
        FAccess->EmptyQueue();
        const auto &[type, data] = steps[k];
        FAccess->Send(new TCanCommand(type, static_cast<int32_t>(data.size()), data.data(), node, CanReceiverSensor));
        // The answer repeats the first data byte of a type 21 command, but begins with 1 for type
        // 23. It must also come from the addressed node.
        const uint8_t expected = type == 23 ? 1 : data[0];
        bool got = false;
        const auto start = Clock::now();
        while (!got && std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() < InstallReplyMs) {
            std::unique_ptr<TMessage> m = FAccess->Take(50);
            auto *c = dynamic_cast<TCanMessage *>(m.get());
            got = c && c->Address == node && c->DataCount() >= 1 && c->DataBytes()[0] == expected;
        }
        // The fourth step's answer is not waited for by every sensor.
        if (got || k == 3)
            ++acknowledged;
    }
    if (!atmel)
        DelayWithMessages(200);
    CanNoReplyExpected = true;
    FAccess->Send(new TCanSwitchToPhysicalCommand(true));
    DelayWithMessages(200);
    const bool ok = acknowledged == (atmel ? 5 : 4);
    if (!ok) {
        // StartButtonClick calls this under a wait cursor, which would otherwise stay over the
        // message box. Its own later restore then finds nothing to undo, which Qt permits.
        QApplication::restoreOverrideCursor();
        MessageDlg("Sensor " + AddressText(node) + " could not be configured for installation mode properly !?", mtWarning, mbOK);
    }
    return ok;
}

// State indexes both tables, so their order must match the states Evaluate returns. The text for
// state 4 is the candidate's serial number, which StartButtonClick later reads back from the
// panel.
void TSensorSignalForm::ShowState(int State, const std::string &Candidate)
{
    static const char *const texts[7] = {"", "Hold on...", "Hold on...", "Ambiguous Result", "", "Communication Errors",
                                         "Sensor already assigned"};
    static const char *const colours[7] = {"", "yellow", "yellow", "magenta", "lime", "red", "magenta"};
    StatusPanel->setText(State == 4 ? Q(Candidate) : texts[State]);
    StatusPanel->setStyleSheet(State == 0 ? QString() : QString("background: ") + colours[State] + ";");
    if (State == 4) {
        BlinkTimer->stop();
        ActionLabel->setVisible(true);
        ActionLabel->setText(Q("Identified as " + Candidate));
    }
    if (State == 3 || State == 6)
        PlayToolSound("DeviceFail");
}

// Sends the next request before judging, so Evaluate sees the answers to earlier requests. The
// serials already in the list go along, which is how a sensor covered a second time is recognised.
void TSensorSignalForm::CycleRequestTimerTimer()
{
    SendCycleRequest();
    std::vector<std::string> assigned;
    for (const auto &r : Rows())
        if (!r[4].empty())
            assigned.push_back(r[4]);
    const TCoverDetection::TResult r = FDetection.Evaluate(Serials, assigned);
    for (int i : r.Returned)
        InitSensorForInstallationMode(i);
    // Text, colour and sound follow a change of state, not every tick.
    if (r.State == FState)
        return;
    FState = r.State;
    ShowState(FState, r.Candidate >= 0 ? Serials[static_cast<size_t>(r.Candidate)] : "");
    if (FState == 3 || FState == 6)
        DelayWithMessages(1000);
    if (FState != 4) {
        FDetection.RestartTicks();
        SendCycleRequest();
    }
}

// Runs the whole detection and returns when it is finished or stopped. It keeps the window alive
// by processing events itself, so timer ticks and button clicks arrive inside its waiting loop and
// act through FState and FStop.
void TSensorSignalForm::StartButtonClick()
{
    if (FMainRows != AssignmentList->topLevelItemCount()) {
        MessageDlg("The number of attached sensors does not match with the analyzer configuration.\r\nThe current "
                   "configuration requires " + std::to_string(AssignmentList->topLevelItemCount()) + " sensor(s), but " +
                       std::to_string(FMainRows) + " sensor(s) have been detected.\r\nYou need to correct this mismatch "
                       "before the configuration function can be used.",
                   mtError, mbCancel);
        return;
    }
    ApplyButton->setEnabled(false);
    StartButton->setEnabled(false);
    CancelButton->setEnabled(false);
    CancelButton->setDefault(false);
    if (ViaServicePort()) {
        SendUnanswered(new TCanDeviceResetCommand(CanReceiverAllSensors));
        SendUnanswered(AnalyzerNodeId >= 0 ? new TCanShutUpCommand(false, CanReceiverAnalyzer, static_cast<uint32_t>(AnalyzerNodeId))
                                           : new TCanShutUpCommand(false, CanReceiverAllAnalyzers, 0));
        DelayWithMessages(200);
        const TCycleTables tables = BuildCycleTables(static_cast<int>(NodeIds.size()), ElementsPerSensor);
        // The value layout is set before the cycle table goes out and values are requested, so it
        // matches the element numbers in that table.
        CanOverVkx->ValueLayout = static_cast<uint8_t>(ElementsPerSensor);
        SendToAnalyzer(new TKeloRunlevelCommand100(254, AnalyzerAddress, 4));
        SendToAnalyzer(new TKeloCycleTableCommand100(254, AnalyzerAddress, 40000, tables.SensorTable, tables.Elements.data(),
                                                     static_cast<uint8_t>(tables.Elements.size())));
        SendCycleRequest();
    }
    FStop = false;
    FRunning = true;
    FDetection.Resize(static_cast<int>(NodeIds.size()));
    FAccess->EmptyQueue();
    ActionLabel->setText("Initializing sensors...");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < static_cast<int>(NodeIds.size()); ++i) {
        InitSensorForInstallationMode(i);
        FDetection.ClearSensor(i);
        if (QTreeWidgetItem *row = AssignmentList->topLevelItem(i))
            row->setText(4, {});
    }
    QApplication::restoreOverrideCursor();
    // Stop becomes available after the initialisation, which therefore runs through for all
    // sensors.
    StopButton->setEnabled(true);
    for (int i = 0; i < AssignmentList->topLevelItemCount() && !FStop; ++i) {
        QTreeWidgetItem *row = AssignmentList->topLevelItem(i);
        ShowState(0, "");
        int door = 0;
        // Walks up to the nearest row that shows a door number, as empty text converts to 0. With
        // widths 2 and 3, the last row (index 4) finds door 2 at index 2.
        for (int k = i; k >= 0 && door == 0; --k)
            door = AssignmentList->topLevelItem(k)->text(0).toInt();
        ActionLabel->setText("Please cover sensor " + row->text(1) + " at door #" + QString::number(door) + " !");
        ActionLabel->setVisible(true);
        BlinkTimer->start();
        FDetection.RestartTicks();
        FState = 0;
        // The direct call sends the first request without waiting for the timer, and its
        // evaluation clears sums left over from the row before.
        CycleRequestTimerTimer();
        FDetection.RestartTicks();
        CycleRequestTimer->start();
        while (!FStop && FState != 4) {
            ProcessPendingEvents();
            // A program being stopped stops its detection where a person's Stop is taken, so
            // that the analyzer and the sensors leave their installation mode before it ends.
            if (TerminationSignals::Caught() && !FStop) {
                StopButtonClick();
                continue;
            }
            std::unique_ptr<TMessage> m = FAccess->Take(50);
            auto *c = dynamic_cast<TCanMessage *>(m.get());
            if (!c || c->Type != 9)
                continue;
            // Behind the service port the values come under the sensors' logical addresses.
            const uint32_t node = ViaServicePort() ? FindNodeByLogicalAddress(c->Address) : c->Address;
            // A node of 0 is an unknown logical address and matches no sensor.
            for (size_t s = 0; s < NodeIds.size(); ++s)
                if (node != 0 && NodeIds[s] == node)
                    FDetection.BookReply(static_cast<int>(s), c->DataBytes(), c->DataCount());
        }
        if (FState == 4) {
            CycleRequestTimer->stop();
            // The panel holds the serial number set by ShowState, so it must be read before the
            // panel is cleared below. Once in the row, the serial counts as assigned, and a hand
            // left on this sensor cannot fill the next row too.
            row->setText(4, StatusPanel->text());
            PlayToolSound("DeviceConnect");
            if (i == AssignmentList->topLevelItemCount() - 1) {
                ApplyButton->setEnabled(true);
                ActionLabel->clear();
                StatusPanel->clear();
            }
        }
        StatusPanel->clear();
        StatusPanel->setStyleSheet({});
        CycleRequestTimer->stop();
        if (!FStop)
            DelayWithMessages(static_cast<uint32_t>(PauseMs));
        if (!ApplyButton->isEnabled())
            ActionLabel->clear();
        // Values that arrived during the pause are thrown away, so they do not count for the next
        // row.
        FAccess->EmptyQueue();
    }
    BlinkTimer->stop();
    StartButton->setEnabled(true);
    CancelButton->setEnabled(true);
    FRunning = false;
    // Runs after a complete detection as well as a stopped one, since it also takes the analyzer
    // out of the installation mode.
    StopButtonClick();
}

// Ends the waiting loop through FStop and resets the display. Behind the service port it also
// undoes the start sequence: installation mode off, run level 5 in place of 4, then the shut-up
// command with true instead of false.
void TSensorSignalForm::StopButtonClick()
{
    FStop = true;
    BlinkTimer->stop();
    CycleRequestTimer->stop();
    StopButton->setEnabled(false);
    ActionLabel->setVisible(true);
    ActionLabel->clear();
    StatusPanel->clear();
    StatusPanel->setStyleSheet({});
    if (ViaServicePort()) {
        SendToAnalyzer(new TKeloInstallationCommand100(254, AnalyzerAddress, 'E', 1));
        SendToAnalyzer(new TKeloRunlevelCommand100(254, AnalyzerAddress, 5));
        DelayWithMessages(500);
        SendUnanswered(new TCanShutUpCommand(true));
        DelayWithMessages(50);
        SendUnanswered(new TCanSwitchToPhysicalCommand(true));
        DelayWithMessages(50);
        FAccess->EmptyQueue();
    }
    // The Apply button doubles as the success mark: a start disables it, and identifying the last
    // row enables it.
    if (ApplyButton->isEnabled()) {
        ActionLabel->setText("Detection successfully finished.");
        ActionLabel->setStyleSheet("color: darkgreen;");
        ApplyButton->setDefault(true);
    } else {
        CancelButton->setDefault(true);
    }
}

// Cancel, Escape and closing the window all end up here. They are ignored during a detection,
// because StartButtonClick is still running and using the window's widgets.
void TSensorSignalForm::reject()
{
    if (FRunning || CycleRequestTimer->isActive())
        return;
    QDialog::reject();
}
