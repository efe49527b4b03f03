/*
 * Polls VKX devices on a serial port, address by address, with four requests each (identification,
 * door data, counting data, status), and files the answers in a grid row and a log line per
 * device. ToolStart arms the client and its time-out; SendRequest then sends the request RequestK
 * names, the client's handlers or ReplyTimeout end it, WriteResult files the result and Advance
 * picks the next step. RequestK, CurrentAddress, FAResults and the ResultText group carry the
 * state between these steps, so a result must be written before the step moves on. The free
 * functions only turn decoded fields into cell text, with '\r' between lines. RunManualCommand
 * uses the same port and client class for single commands while no run is active.
 */
#include "UnitFormKeloKELOWin.h"

#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "UnitFormVKXManualControlWindow.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvError.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Cell colours: blue for a step that was skipped, fuchsia for an answer of another kind than the
// one asked for, red for an error answer.
const QColor kBlue(0, 0, 255);
const QColor kFuchsia(255, 0, 255);
const QColor kRed(255, 0, 0);

// The PC's own VKX address.
constexpr uint8_t kOwnAddress = VkxPcAddress;
// A request still being written when a run stops gets this long to finish.
constexpr uint32_t kStopWaitMs = 1000;
// The close is put off a little so that a start right after a stop can keep the port open;
// ToolStart and RunManualCommand cancel it.
constexpr int kPortCloseDelayMs = 50;

// Empty pieces are kept: "a\r\rb" gives "a", "" and "b". An empty text gives one empty line, so
// the result has at least one element and VkxReportText writes at least one line for a row that
// has cells.
std::vector<std::string> SplitCr(const std::string &Text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (;;) {
        size_t p = Text.find('\r', from);
        if (p == std::string::npos) {
            lines.push_back(Text.substr(from));
            return lines;
        }
        lines.push_back(Text.substr(from, p - from));
        from = p + 1;
    }
}

// Writes what KeloIni holds, not what the controls show, so StoreToolSettings has to copy the
// controls over first. The baud rate string has no control in this window and goes back as it was.
void WriteVkxTestKeys(TNorvIniFile &Ini)
{
    if (!KeloIni)
        return;
    // Must stay the same text as SettingsSection in VkxTestIdentity.
    const std::string s = "Com communication test KELO";
    Ini.WriteString(s, "ComPortCommuTestKELO", KeloIni->ComPortCommuTestKELO);
    Ini.WriteInteger(s, "ComMinAddrCommuTestKELO", KeloIni->ComMinAddrCommuTestKELO);
    Ini.WriteInteger(s, "ComMaxAddrCommuTestKELO", KeloIni->ComMaxAddrCommuTestKELO);
    Ini.WriteBool(s, "ComSendingEchoTestStrKELO", KeloIni->ComSendingEchoTestStrKELO);
    Ini.WriteString(s, "ComBaudRateStrCommuTestKELO", KeloIni->ComBaudRateStrCommuTestKELO);
}

} // namespace

// ---- answer texts -----------------------------------------------------------------

std::string VkxStatusFlagsText(uint16_t Value)
{
    // Only the low four bits count, higher ones are ignored. Each name brings its own leading
    // blank, so 0x05 (bits 0 and 2) gives " ierr sabo" and 0x10 still gives " OK".
    if ((Value & 0x0F) == 0)
        return " OK";
    static const char *const names[4] = {" ierr", " dfct", " sabo", " fmmt"};
    std::string s;
    for (int b = 0; b < 4; ++b)
        if (Value & (1u << b))
            s += names[b];
    return s;
}

// The first four words share one line, parted by commas; the fifth starts a second line. This
// makes the cell two lines high in WriteResult.
std::string VkxSystemStatusText(const std::array<uint16_t, 5> &Words)
{
    std::string s;
    for (size_t i = 0; i < Words.size(); ++i) {
        if (i == 4)
            s += "\r";
        else if (i > 0)
            s += ", ";
        s += "S" + std::to_string(i + 1) + ": " + VkxStatusFlagsText(Words[i] & 0xFF);
    }
    return s;
}

std::string VkxCountingAnswerText(uint8_t Count, const std::array<uint8_t, 16> &FAs,
                                  const std::array<uint8_t, 16> &Status)
{
    std::string s;
    // Count is a byte the caller passes on from the answer and may be above 16, while the arrays
    // end at 16.
    for (size_t i = 0; i < std::min<size_t>(Count, 16); ++i) {
        if (i)
            s += "\r";
        s += "D" + std::to_string(FAs[i]) + ": " + VkxStatusFlagsText(Status[i]);
    }
    return s;
}

std::string VkxDoorAnswerText(uint8_t Version, uint8_t Count, const std::array<uint8_t, 16> &FAs,
                              const std::array<uint8_t, 16> &States, const std::array<uint8_t, 16> &Extra)
{
    std::string s;
    for (size_t i = 0; i < std::min<size_t>(Count, 16); ++i) {
        if (i)
            s += "\r";
        // State 2 alone reads as open; any other value is shown as closed.
        s += "D" + std::to_string(FAs[i]) + ": " + (States[i] == 2 ? "open" : "closed");
        // Extra is looked at for version 2.0 alone. The door handler in ConnectClient uses the
        // same test to decide whose counts are shown, so the two must change together.
        if (Version == 0x20 && Extra[i] == 2)
            s += " + result";
    }
    return s;
}

std::string VkxErrorAnswerText(uint8_t Version, const std::string &Payload)
{
    // In version 1.0 the code follows the letter of the rejected datagram, so 'I', 5 gives code 5;
    // in other versions the code comes first. A payload too short to hold it reads as code 0.
    size_t at = Version == 0x10 ? 1 : 0;
    int code = Payload.size() > at ? static_cast<uint8_t>(Payload[at]) : 0;
    return VkxDatagramHeadText('E', Version) + "\r" + VkxErrorText(code);
}

std::string VkxOtherAnswerText(uint8_t Letter, uint8_t Version, const std::string &Payload)
{
    return VkxDatagramHeadText(Letter, Version) + "\r" + VkxPayloadHexText(Payload);
}

std::string VkxIdentificationAnswerText(uint8_t Year, uint16_t Serial, const std::string &Name)
{
    std::string s = FormatDeviceNumber(Year, Serial) + ": " + Name;
    // The limit of 48 bytes covers the device number and the ": " too, so a long name loses its
    // end.
    return s.substr(0, 48);
}

// A true result makes SendRequest skip the door and counting requests when counting results are
// queried. Either the interface code in the name (6 to 11) or the word itself is enough.
bool VkxIsTelematicsMaster(const std::string &Name)
{
    int code = SystemInterfaceCode(Name);
    return (code >= 6 && code <= 11) || Name.find("ZORAVE") != std::string::npos;
}

std::string VkxInvalidFACountText(char Letter, uint8_t Version, int Count)
{
    return std::string("KELO-") + Letter + " v" + VkxVersionText(Version) + ": Invalid function area count " +
           std::to_string(Count);
}

// Lists one line per function area whose Show is set: Count1 if Boardings is true, else Count2.
// With height classes a line reads like "D1: 0-120cm: 3, 120-200cm: 1", without them "D1: 4". A
// shown area without entries gives just "D1: ", so the text is then not empty.
std::string VkxOnOffText(const std::vector<TVkxFAResults> &Results, bool Boardings)
{
    std::string s;
    bool first = true;
    for (const TVkxFAResults &r : Results) {
        if (!r.Show)
            continue;
        // A flag is used instead of the index, because hidden areas are skipped and the first line
        // shown need not be the first element.
        if (!first)
            s += "\r";
        first = false;
        s += "D" + std::to_string(r.FA) + ": ";
        auto value = [&](const TVkxCountingRecord &e) { return std::to_string(Boardings ? e.Count1 : e.Count2); };
        if (r.HeightClasses) {
            // Entries can come straight from the block count of an answer, but the counting
            // handler fills 16 records at most.
            for (int i = 0; i < std::min(r.Entries, 16); ++i) {
                const TVkxCountingRecord &e = r.Records[static_cast<size_t>(i)];
                if (i)
                    s += ", ";
                s += std::to_string(e.Head1) + "-" + std::to_string(e.Head2) + "cm: " + value(e);
            }
        } else if (r.Entries > 0) {
            s += value(r.Records[0]);
        }
    }
    return s;
}

int VkxNextSweepAddress(int Start, int Stop, int Address)
{
    // An address outside the range starts the sweep again. For 5 to 10: 7 gives 8, 10 gives 5, and
    // 3 or 12 give 5 as well, which matters when the limits change between two devices.
    if (Start <= Stop)
        return Address >= Stop || Address < Start ? Start : Address + 1;
    // start > stop: start..239, then 1..stop.
    if (Address == Stop)
        return Start;
    // The top address wraps to the lowest one. A sweep from 237 to 2 runs 237, 238, 239, 1, 2 and
    // then 237 again.
    if (Address >= VkxTestMaxAddress)
        return VkxTestMinAddress;
    return Address + 1;
}

// Counts lines the way SplitCr splits them: an empty text is one line, "a\rb" two.
int VkxCellLineCount(const std::string &Text)
{
    return static_cast<int>(std::count(Text.begin(), Text.end(), '\r')) + 1;
}

// Turns rows into semicolon-separated lines. A row takes as many lines as its tallest cell, and
// shorter cells leave their field empty so the columns stay in place: "5" and "a\rb" become "5;a"
// and ";b".
std::string VkxReportText(const std::vector<std::vector<std::string>> &Rows)
{
    std::string out;
    for (const auto &row : Rows) {
        std::vector<std::vector<std::string>> cells;
        size_t lines = 1;
        for (const std::string &c : row) {
            cells.push_back(SplitCr(c));
            lines = std::max(lines, cells.back().size());
        }
        for (size_t i = 0; i < lines; ++i) {
            for (size_t c = 0; c < cells.size(); ++c) {
                if (c)
                    out += ';';
                if (i < cells[c].size())
                    out += cells[c][i];
            }
            out += "\r\n";
        }
    }
    return out;
}

// ---- the window -------------------------------------------------------------------

TKeloTestToolIdentity TFormKeloKELOWin::VkxTestIdentity()
{
    // Runs in the constructor's initializer list, before the base class exists, so it must not
    // touch any member of the window.
    TKeloTestToolIdentity id;
    id.AppTitle = "VkxTest";
    id.WindowClassName = "TFormKeloKELOWin";
    id.DesignCaption = "KELO";
    id.SettingsSection = "Com communication test KELO";
    id.AutoCommBaseName = "VKXAutoComm";
    id.ReportFileName = "KELO.CSV";
    id.DefaultTexts = KeloTestDefaultTexts();
    id.AcceptsExpertSwitch = true;
    id.ReplyTimeFactorMs = 200;
    id.MinReplyCharTimes = 15;
    id.WriteToolKeys = &WriteVkxTestKeys;
    id.AutoCommKeys.AddrMin = VkxTestMinAddress;
    id.AutoCommKeys.AddrMax = VkxTestMaxAddress;
    // The baud rate of a Bluetooth link, as Q60Desk passes it; the saved sweep's first and last
    // address.
    id.AddToolSwitches = [](TSwitchGrammar &G) { AddKeloIniSwitches(G, {"BLUETOOTH", "KEMIN", "KEMAX"}); };
    return id;
}

TFormKeloKELOWin::TFormKeloKELOWin(QWidget *Parent) : TFormKeloComTestWin(VkxTestIdentity(), Parent)
{
    resize(1000, 400);
    auto *minLabel = new QLabel("min. A.", this);
    ComboBoxMinAddr = new QSpinBox(this);
    ComboBoxMinAddr->setObjectName("ComboBoxMinAddr");
    ComboBoxMinAddr->setRange(VkxTestMinAddress, VkxTestMaxAddress);
    auto *maxLabel = new QLabel("max. A.", this);
    ComboBoxMaxAddr = new QSpinBox(this);
    ComboBoxMaxAddr->setObjectName("ComboBoxMaxAddr");
    ComboBoxMaxAddr->setRange(VkxTestMinAddress, VkxTestMaxAddress);
    CheckBoxEchoTest = new QCheckBox("EchoTest", this);
    CheckBoxEchoTest->setObjectName("CheckBoxEchoTest");
    RadioButtonCounting = new QRadioButton("Query Counting Results", this);
    RadioButtonCounting->setObjectName("RadioButtonCounting");
    // Checking this button does not reach SetQueryMode, which hangs on the other button and is
    // connected further down; the grid needed for the headers is set up later still.
    RadioButtonCounting->setChecked(true);
    RadioButtonStatus = new QRadioButton("Query System Status", this);
    RadioButtonStatus->setObjectName("RadioButtonStatus");
    for (QWidget *w : std::initializer_list<QWidget *>{minLabel, ComboBoxMinAddr, maxLabel, ComboBoxMaxAddr,
                                                       CheckBoxEchoTest, RadioButtonCounting, RadioButtonStatus})
        PanelOptions->addWidget(w);
    connect(CheckBoxEchoTest, &QCheckBox::toggled, this, [this](bool on) { CheckBoxEchoRcv->setVisible(on); });
    // One connection covers both directions: the two radio buttons exclude each other, so choosing
    // the counting one switches this one off and calls SetQueryMode(false).
    connect(RadioButtonStatus, &QRadioButton::toggled, this, [this](bool on) { SetQueryMode(on); });

    auto make = [this](const char *name, const char *text, const QKeySequence &key) {
        auto *a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(name);
        if (!key.isEmpty())
            a->setShortcut(key);
        // The action belongs to no menu, so its shortcut works only because it is added to the
        // window itself.
        addAction(a);
        return a;
    };
    ActionFocusMinAddr = make("ActionFocusMinAddr", "min. A.", QKeySequence("Ctrl+N"));
    connect(ActionFocusMinAddr, &QAction::triggered, this, [this] { ComboBoxMinAddr->setFocus(); });
    ActionFocusMaxAddr = make("ActionFocusMaxAddr", "max. A.", QKeySequence("Ctrl+H"));
    connect(ActionFocusMaxAddr, &QAction::triggered, this, [this] { ComboBoxMaxAddr->setFocus(); });
    ActionEchoTest = make("ActionEchoTest", "EchoTest", QKeySequence("Ctrl+T"));
    connect(ActionEchoTest, &QAction::triggered, this, [this] {
        // The action stays enabled when the check box is greyed out, so its shortcut has to
        // respect the box's state here.
        if (CheckBoxEchoTest->isEnabled())
            CheckBoxEchoTest->toggle();
    });
    ActionSwitchQueryMode = make("ActionSwitchQueryMode", "Switch Query Mode", QKeySequence());
    connect(ActionSwitchQueryMode, &QAction::triggered, this, [this] {
        (SystemStatusMode ? RadioButtonCounting : RadioButtonStatus)->setChecked(true);
    });
    // Offered in no menu, bar or button (an invisible QAction would also be disabled).
    ActionManualControl = make("ActionManualControl", "Manual Control", QKeySequence());
    ActionManualControl->setEnabled(false);
    // Acts as a switch: a visible window is hidden, a hidden one is placed, prepared and shown.
    connect(ActionManualControl, &QAction::triggered, this, [this] {
        if (!ManualWindow)
            return;
        if (ManualWindow->isVisible()) {
            ManualWindow->hide();
            return;
        }
        const QPoint at = SecondWindowPosition(ManualWindow);
        // Mind the argument order: the maximum address comes before the minimum and y before x.
        ManualWindow->PrepareWindowShow(ComboBoxMaxAddr->value(), ComboBoxMinAddr->value(), true, at.y(), at.x());
        ManualWindow->show();
    });
    ActionBaud = make("ActionBaud", "Baud", QKeySequence("Ctrl+B"));

    // Puts the pause between a reply and the next request without blocking the event loop. It is
    // single-shot, so AfterReply has to start it for each request.
    delayTimer_ = new QTimer(this);
    delayTimer_->setSingleShot(true);
    connect(delayTimer_, &QTimer::timeout, this, [this] { SendRequest(); });
    portCloseTimer_ = new QTimer(this);
    portCloseTimer_->setSingleShot(true);
    portCloseTimer_->setInterval(kPortCloseDelayMs);
    connect(portCloseTimer_, &QTimer::timeout, this, [this] {
        // A start in the meantime has taken the port again: it stays open.
        if (closingPort_ && !closingPort_->PortInUse)
            TFormKeloComTestWin::ToolClosePort(closingPort_);
        closingPort_ = nullptr;
    });

    // Column 0 holds the address, columns 1 to 4 the answers to requests 1 to 4, and columns 5 and
    // 6 the counts. WriteResult uses RequestK directly as the column number, so the order of
    // requests and columns must stay the same.
    StringGridResponse->setColumnCount(7);
    StringGridResponse->setColumnWidth(1, 200);
    StringGridResponse->setColumnWidth(2, 150);
    StringGridResponse->setColumnWidth(3, 150);
    StringGridResponse->setColumnWidth(4, 300);
    UpdateHeaders();
    FormCreate();
    // The toggled signal comes only on a change, so the first visibility must be set by hand in
    // case the check box kept its initial state.
    CheckBoxEchoRcv->setVisible(CheckBoxEchoTest->isChecked());
}

TFormKeloKELOWin::~TFormKeloKELOWin()
{
    // The time-out handler holds a pointer to this window, so it is unhooked before the window
    // goes; a later tick would otherwise call into a destroyed object.
    if (TNorvComPort *p = ActivePort) {
        p->OnRxChar = nullptr;
        if (p->TimeoutTimer)
            p->TimeoutTimer->OnTimer = nullptr;
    }
    // The window is a Qt child of this one. Deleting it here takes it off the child list, so Qt
    // does not delete it a second time.
    delete ManualWindow;
    ManualWindow = nullptr;
}

QColor TFormKeloKELOWin::WindowTextColor() const
{
    return palette().color(QPalette::WindowText);
}

// Row 0 of the grid serves as the header. The texts depend on IdVersion, SystemStatusMode and
// AllFAsOfTypeH, so this has to be called after a change to any of them, and the versions must
// match the requests SendRequest builds.
void TFormKeloKELOWin::UpdateHeaders()
{
    QTableWidget *g = StringGridResponse;
    auto header = [g](int col, const std::string &text) {
        QTableWidgetItem *item = g->item(0, col);
        if (!item) {
            item = new QTableWidgetItem();
            g->setItem(0, col, item);
        }
        item->setText(Q(text));
    };
    header(0, GetMsg(Msgs, 0));
    header(1, IdVersion == 0x10 ? "I 1.0" : "I 1.1");
    header(2, SystemStatusMode ? "D 1.0" : "D 2.0");
    if (SystemStatusMode)
        header(3, AllFAsOfTypeH ? "C 2.2" : "C 2.0");
    else
        header(3, AllFAsOfTypeH ? "C 3.2" : "C 3.0");
    header(4, "S 2.0");
    header(5, GetMsg(Msgs, 1));
    header(6, GetMsg(Msgs, 2));
}

void TFormKeloKELOWin::SetQueryMode(bool SystemStatus)
{
    // Checking a radio button below fires its toggled signal, which calls this method again; the
    // flag ends that inner call at once.
    if (switchingMode_)
        return;
    switchingMode_ = true;
    try {
        SystemStatusMode = SystemStatus;
        // When the call comes from the button itself it is already right; only a call from
        // elsewhere has to move it.
        if (RadioButtonStatus->isChecked() != SystemStatus)
            (SystemStatus ? RadioButtonStatus : RadioButtonCounting)->setChecked(true);
        UpdateHeaders();
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
    }
    switchingMode_ = false;
}

// Gives null both when no port is active and when the port's receiver is of another class, so
// callers have to test the result.
vkxtest::TUniversalKeloProtocol *TFormKeloKELOWin::Client() const
{
    TNorvComPort *p = ActivePort;
    return p ? dynamic_cast<vkxtest::TUniversalKeloProtocol *>(p->Receiver.get()) : nullptr;
}

TComLineSettings TFormKeloKELOWin::ToolLineSettings() const
{
    TComLineSettings s;
    s.DataBits = dbEight;
    s.Parity = prNone;
    s.StopBits = sbOneStopBit;
    // 38400 baud is used unless the Bluetooth switch was given, since such a link runs at a rate
    // of its own.
    s.Baud = KeloIni && KeloIni->BluetoothSwitchGiven ? KeloIni->BluetoothBaudRate : 38400;
    return s;
}

TComPortReceiverClass TFormKeloKELOWin::ToolReceiverClass() const
{
    return ComPortReceiverClassOf<vkxtest::TUniversalKeloProtocol>();
}

std::string TFormKeloKELOWin::SavedPortName() const
{
    return KeloIni ? KeloIni->ComPortCommuTestKELO : std::string();
}

void TFormKeloKELOWin::LoadToolSettings()
{
    if (!KeloIni)
        return;
    // Saved values may lie outside the address range, so they are pulled in: 0 becomes 1 and 300
    // becomes 239.
    ComboBoxMinAddr->setValue(std::clamp<int>(KeloIni->ComMinAddrCommuTestKELO, 1, 239));
    ComboBoxMaxAddr->setValue(std::clamp<int>(KeloIni->ComMaxAddrCommuTestKELO, 1, 239));
    CheckBoxEchoTest->setChecked(KeloIni->ComSendingEchoTestStrKELO);
}

// Copies the controls into KeloIni in memory only; WriteVkxTestKeys later puts the values into the
// ini file.
void TFormKeloKELOWin::StoreToolSettings()
{
    if (!KeloIni)
        return;
    KeloIni->ComPortCommuTestKELO = ComboBoxComPort->currentText().toStdString();
    KeloIni->ComMinAddrCommuTestKELO = ComboBoxMinAddr->value();
    KeloIni->ComMaxAddrCommuTestKELO = ComboBoxMaxAddr->value();
    KeloIni->ComSendingEchoTestStrKELO = CheckBoxEchoTest->isChecked();
}

bool TFormKeloKELOWin::WantEchoTest() const
{
    return CheckBoxEchoTest->isChecked();
}

void TFormKeloKELOWin::ApplyAnalyzerOption(const std::string &Port, int Address, int Baud, int Protocol)
{
    TFormKeloComTestWin::ApplyAnalyzerOption(Port, Address, Baud, Protocol);
    // A valid address narrows the sweep to that one device, with both limits equal. Any other
    // value leaves the sweep as it was.
    if (Address >= VkxTestMinAddress && Address <= VkxTestMaxAddress) {
        ComboBoxMinAddr->setValue(Address);
        ComboBoxMaxAddr->setValue(Address);
    }
}

void TFormKeloKELOWin::ApplyAutoCommSettings()
{
    // Each limit is clamped alone and they are not sorted: a minimum above the maximum is a valid
    // sweep that wraps past the top address.
    ComboBoxMinAddr->setValue(std::clamp(AutoComm.AddrMin, VkxTestMinAddress, VkxTestMaxAddress));
    ComboBoxMaxAddr->setValue(std::clamp(AutoComm.AddrMax, VkxTestMinAddress, VkxTestMaxAddress));
}

// Returns an error text when the addresses to test are not clear, or an empty string when the run
// may go on. Said is set only when the address of -A is taken over, to tell the user so.
std::string TFormKeloKELOWin::ChooseAutoCommTargets(std::string &Said)
{
    // The sweep is the file's; -A's address is taken where the file names none, and where it
    // names a sweep, -A's address must be one of it: else the analyzer meant goes untested.
    if (!AnalyzerOptionGiven || AnalyzerOption.AddressText.empty())
        return std::string();
    const std::string file = AutoCommFileName(Identity.AutoCommBaseName);
    const std::string given = "-A " + AnalyzerOption.Value;
    const int address = AnalyzerOption.Address;
    // The message quotes the address text as given, because what was typed need not be a number.
    if (address < VkxTestMinAddress || address > VkxTestMaxAddress)
        return given + " names the address " + AnalyzerOption.AddressText + ", which is no VKX address (a decimal number in " +
               std::to_string(VkxTestMinAddress) + ".." + std::to_string(VkxTestMaxAddress) + ")";
    if (!AutoComm.AddressNamed) {
        ComboBoxMinAddr->setValue(address);
        ComboBoxMaxAddr->setValue(address);
        Said = file + " names no addresses ([Address] Min, Max): " + std::to_string(address) +
               ", the address of -A, is tested.";
        return std::string();
    }
    // The limits are read from the controls, so these must already hold the sweep of the file.
    const int start = ComboBoxMinAddr->value(), stop = ComboBoxMaxAddr->value();
    // A sweep that wraps is the union of two ranges. For 230 to 5, the addresses 235 and 3 are in
    // it and 100 is not.
    const bool swept = start <= stop ? address >= start && address <= stop : address >= start || address <= stop;
    if (swept)
        return std::string();
    return given + " names the address " + std::to_string(address) + ", which the sweep of " + file + " (" +
           std::to_string(start) + " to " + std::to_string(stop) +
           ", [Address] Min and Max) leaves out: which analyzers to test is unclear (name them once, or an address "
           "of the sweep)";
}

std::string TFormKeloKELOWin::ReportText() const
{
    std::vector<std::vector<std::string>> rows;
    // Starts at row 0, so the header texts become the first line of the report.
    for (int r = 0; r < StringGridResponse->rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < StringGridResponse->columnCount(); ++c)
            row.push_back(Cell(r, c));
        rows.push_back(std::move(row));
    }
    return VkxReportText(rows);
}

QWidget *TFormKeloKELOWin::CreateSecondWindow()
{
    ManualWindow = new TFormVKXManualControlWindow(this);
    return ManualWindow;
}

QWidget *TFormKeloKELOWin::SecondWindow() const
{
    return ManualWindow;
}

void TFormKeloKELOWin::UpdateManualControlEnabled()
{
    // The action also needs one earlier start of a run, while the commands inside the manual
    // window depend only on nothing else being under way.
    ActionManualControl->setEnabled(!Running && StartedOnce && !ManualCommandRunning);
    if (ManualWindow)
        ManualWindow->SetManualCommandsEnabled(!Running && !ManualCommandRunning);
}

// ---- the run ----------------------------------------------------------------------

uint32_t TFormKeloKELOWin::ToolStart(TNorvComPort *Port)
{
    vkxtest::TUniversalKeloProtocol *c = dynamic_cast<vkxtest::TUniversalKeloProtocol *>(Port->Receiver.get());
    if (!c)
        throw std::runtime_error("no VKX client on the port");
    // A start within the closing delay takes over the port that is still open, so the pending
    // close must not happen.
    if (portCloseTimer_->isActive() && closingPort_ == Port)
        portCloseTimer_->stop();
    closingPort_ = nullptr;
    // Clears everything the last run learned. This comes before UpdateHeaders, which reads some of
    // these values.
    FACount = 0;
    FACountKnown = false;
    TelematicsMaster = false;
    AllFAsOfTypeH = false;
    FAResults.clear();
    FatalErrorText.clear();
    ResultText.clear();
    AnswerReceived = false;
    // Every run tries identification 1.1 first. The error handler drops to 1.0 when a device
    // rejects it, and that holds for all later devices of the run.
    IdVersion = 0x11;
    UpdateHeaders();
    CurrentAddress = ComboBoxMinAddr->value();
    RequestK = 1;
    c->OwnAddress = kOwnAddress;
    c->Start();
    ConnectClient(c);
    Port->TimeoutTimer->OnTimer = [this] { ReplyTimeout(); };
    StartedOnce = true;
    // The first request goes out once the frame has marked the run as started.
    QTimer::singleShot(0, this, [this] {
        if (Running)
            SendRequest();
    });
    // Queued for the same reason as the first request: the method reads Running, which is not yet
    // set here.
    QTimer::singleShot(0, this, [this] { UpdateManualControlEnabled(); });
    return 0;
}

void TFormKeloKELOWin::ConnectClient(vkxtest::TUniversalKeloProtocol *C)
{
    using vkxtest::TCountingBlocks;
    using Proto = vkxtest::TUniversalKeloProtocol;
    // The handlers are told apart by position alone, and nullptr leaves an event unused. Those for
    // answers only store a text through SetResult and note facts for later steps. The two near the
    // end close the step: one stops the time-out and files the result, the other sets up the next
    // request.
    C->SetEventHandlers(
        [this](TVKXComPortReceiver *) {
            ResultText.clear();
            ResultColor = WindowTextColor();
            AnswerReceived = false;
        },
        nullptr, nullptr,
        [this](Proto *, const std::string &Name, bool, const std::array<uint8_t, 16> &,
               const std::array<uint8_t, 16> &Second, uint8_t Count, TVkxDeviceNumber Number) {
            // Kept unclipped, because the door and counting answers are compared with this number
            // later.
            FACount = Count;
            FACountKnown = true;
            TelematicsMaster = VkxIsTelematicsMaster(Name);
            // Starts as false for a device without function areas, so "all of type H" needs at
            // least one. The result selects counting requests 2.2 or 3.2 instead of 2.0 or 3.0.
            AllFAsOfTypeH = Count > 0;
            for (size_t i = 0; i < std::min<size_t>(Count, 16); ++i)
                if (Second[i] != 'H')
                    AllFAsOfTypeH = false;
            UpdateHeaders();
            SetResult(VkxIdentificationAnswerText(Number.Year, Number.Serial, Name), WindowTextColor());
        },
        nullptr, nullptr,
        [this](Proto *, const std::array<uint16_t, 5> &Words, const std::array<uint16_t, 16> &,
               uint8_t) { SetResult(VkxSystemStatusText(Words), WindowTextColor()); },
        nullptr,
        [this](Proto *, uint8_t Version, uint8_t Count, const std::array<uint8_t, 16> &Extra,
               const std::array<uint8_t, 16> &States, const std::array<uint8_t, 16> &FAs) {
            // Without an identification answer (none, or 'I' 1.1 rejected) there is no count to compare.
            if (FACountKnown && Count != FACount)
                FatalErrorText = VkxInvalidFACountText('D', Version, Count);
            // Starts a new list for this device with one element per area; the counting answer
            // that follows fills in the numbers.
            FAResults.assign(std::min<size_t>(Count, 16), TVkxFAResults{});
            for (size_t i = 0; i < FAResults.size(); ++i) {
                FAResults[i].FA = FAs[i];
                // With version 2.0 only areas that report a result are shown. With version 1.0 all
                // are shown when the system status is queried and none otherwise.
                FAResults[i].Show = Version == 0x20 ? Extra[i] == 2 : SystemStatusMode;
            }
            std::string text = VkxDoorAnswerText(Version, Count, FAs, States, Extra);
            // Version 1.0 is the expected answer only in status mode. In counting mode 2.0 was
            // asked for, so the answer gets a heading and its own colour.
            if (Version == 0x10 && !SystemStatusMode)
                SetResult(VkxDatagramHeadText('D', Version) + "\r" + text, kFuchsia);
            else
                SetResult(text, WindowTextColor());
        },
        [this](Proto *, uint8_t Version, uint8_t BlockCount, bool Flag, const TCountingBlocks &Blocks,
               const std::array<uint8_t, 16> &Status, const std::array<uint8_t, 16> &FAs, uint8_t EntryCount) {
            // The mismatch is only noted here. This answer is still filed, and SendRequest stops
            // the run when the next request is due.
            if (FACountKnown && EntryCount != FACount)
                FatalErrorText = VkxInvalidFACountText('C', Version, EntryCount);
            const bool multi = Version == 0x22 || Version == 0x32;
            for (size_t i = 0; i < std::min<size_t>(EntryCount, 16); ++i) {
                // Areas are matched by number, not by position, since the two answers may list
                // them in a different order.
                auto it = std::find_if(FAResults.begin(), FAResults.end(),
                                       [&](const TVkxFAResults &r) { return r.FA == FAs[i]; });
                // An area the door step did not report is added, for instance when that request
                // got no answer. The iterator is fetched again because push_back may move the
                // elements.
                if (it == FAResults.end()) {
                    FAResults.push_back(TVkxFAResults{});
                    it = FAResults.end() - 1;
                    it->FA = FAs[i];
                }
                it->HeightClasses = multi || Flag;
                // Versions 2.2 and 3.2 carry one block per height class; the others have a single
                // block, and Flag says whether it has a height range.
                it->Entries = multi ? BlockCount : 1;
                // Turns the layout round: the answer is sorted by block and then area, the stored
                // records by area and then block. All 16 are copied and Entries tells how many
                // count.
                for (size_t b = 0; b < 16; ++b)
                    it->Records[b] = Blocks[b][i];
            }
            SetResult(VkxCountingAnswerText(EntryCount, FAs, Status), WindowTextColor());
        },
        nullptr, nullptr,
        [this](Proto *, uint8_t Version, const std::string &Payload) {
            // An 'I' 1.1 rejected as unknown (code 5): ask with 'I' 1.0 from now on.
            if (RequestK == 1 && IdVersion == 0x11 && Version == 0x10 && Payload.size() >= 2 && Payload[0] == 'I' &&
                static_cast<uint8_t>(Payload[1]) == 5) {
                // The device is not asked again in this sweep. Its remaining requests still go
                // out, and as its area count stays unknown, their counts are not compared.
                IdVersion = 0x10;
                UpdateHeaders();
                SetResult("Datagram I 1.1 not supported", kRed);
                return;
            }
            SetResult(VkxErrorAnswerText(Version, Payload), kRed);
        },
        [this](Proto *, uint8_t Letter, uint8_t Version, const std::string &Payload) {
            SetResult(VkxOtherAnswerText(Letter, Version, Payload), kFuchsia);
        },
        [this](Proto *) {
            if (!Running || !ActivePort)
                return;
            // The time-out is switched off before the result is filed; if it fired afterwards, it
            // would file and skip the next step as well.
            ActivePort->TimeoutTimer->SetEnabled(false);
            RequestInFlight = false;
            WriteResult();
        },
        [this](Proto *) { AfterReply(); }, nullptr, nullptr, nullptr);
}

void TFormKeloKELOWin::SetResult(const std::string &Text, const QColor &Color)
{
    ResultText = Text;
    ResultColor = Color;
    // This flag, not the text, tells WriteResult that something came back, as an answer may have
    // an empty text.
    AnswerReceived = true;
}

void TFormKeloKELOWin::SendRequest()
{
    // Timers and queued calls can arrive after the run has ended, or while the automatic stop is
    // pending; nothing may be sent then.
    if (!Running || !ActivePort || TimerAutoStop->isActive())
        return;
    if (!FatalErrorText.empty()) {
        // Copied and cleared before the run is stopped, so the message appears once and does not
        // carry over. The run stops first, so nothing is sent while the message is open.
        const std::string text = FatalErrorText;
        FatalErrorText.clear();
        StartStop();
        ShowErrorMsg(text);
        // Unattended, the stopped run must still end the program.
        if (AutoComm.Active)
            StartAutoStop();
        return;
    }
    if (RequestK == 1) {
        // A new device: what the previous one reported no longer applies.
        FAResults.clear();
        FACount = 0;
        FACountKnown = false;
        TelematicsMaster = false;
        if (AllFAsOfTypeH) {
            AllFAsOfTypeH = false;
            UpdateHeaders();
        }
    }
    std::string body;
    // The query mode picks the door request, and the mode together with the area type picks the
    // counting request. Example: status mode with all areas of type H asks for counting blocks
    // 2.2, counting mode with mixed areas for counting results 3.0.
    switch (RequestK) {
    case 1:
        body = BuildIdentificationRequest(IdVersion);
        break;
    case 2:
        body = SystemStatusMode ? BuildDoorDataRequest10(255) : BuildAllDoorDataRequest();
        break;
    case 3:
        if (SystemStatusMode)
            body = AllFAsOfTypeH ? BuildCountingBlocksRequest22() : BuildCountingResultsRequest2All(0, 0);
        else
            body = AllFAsOfTypeH ? BuildCountingBlocksRequest32() : BuildCountingResultsRequestAll(0, 0);
        break;
    default:
        body = BuildStatusRequest(0x20);
        break;
    }
    TNorvComPort *port = ActivePort;
    // Nothing is sent for these two steps. The time-out is started all the same, and ReplyTimeout
    // then files the blue text and moves on. Identification and status are still asked.
    if (!SystemStatusMode && TelematicsMaster && (RequestK == 2 || RequestK == 3)) {
        SetResult("not applicable to ZORAVE masters", kBlue);
        port->TimeoutTimer->SetEnabled(true);
        return;
    }
    // The old result must go before sending: if no reply comes, ReplyTimeout files whatever is
    // stored here.
    ResultText.clear();
    ResultColor = WindowTextColor();
    AnswerReceived = false;
    vkxtest::TUniversalKeloProtocol *c = Client();
    if (!c)
        return;
    c->SetDeviceAddress(static_cast<uint8_t>(CurrentAddress));
    // Set just for the duration of the write; ToolClosePort looks at it before it lets go of the
    // port.
    RequestInFlight = true;
    const bool sent = c->SendDatagram(AddVkxAddressHeader(static_cast<uint8_t>(CurrentAddress), kOwnAddress, body));
    RequestInFlight = false;
    // The time-out starts only after the write has returned, so writing a request does not use up
    // the time allowed for the reply.
    if (sent && port->Connected()) {
        port->TimeoutTimer->SetEnabled(true);
        return;
    }
    // The port failed and closed itself: no reply or time-out would ever end the wait.
    const std::string text = port->ErrorText.empty() ? GetMsg(Msgs, 17) + port->Port() + GetMsg(Msgs, 18)
                                                     : port->ErrorText;
    StartStop();
    // The unattended run ends short of its count: it did not do its job.
    if (AutoComm.Active) {
        AutoCommExitCode = 1;
        StartAutoStop();
    }
    ShowWarningMsg(text);
}

void TFormKeloKELOWin::ReplyTimeout()
{
    TNorvComPort *port = ActivePort;
    if (!Running || !port)
        return;
    // Bytes still waiting in the port mean that a reply has arrived but was not read yet. They are
    // handed to the client instead of counting the device as silent. A port that fails on the
    // query counts as empty.
    int pending = 0;
    try {
        pending = port->Connected() ? port->InputCount() : 0;
    } catch (const std::exception &) {
        pending = 0;
    }
    if (pending > 0) {
        // The receiver holds the timer while it parses and lets it run again for a
        // frame still incomplete.
        if (vkxtest::TUniversalKeloProtocol *c = Client())
            c->DataReceived(port, pending);
        return;
    }
    // No reply came: an empty text is filed and the next request follows at once, without the
    // pause AfterReply makes. WriteResult has to come first, since it advances the step that
    // SendRequest reads.
    port->TimeoutTimer->SetEnabled(false);
    WriteResult();
    SendRequest();
}

void TFormKeloKELOWin::AfterReply()
{
    if (!Running || !ActivePort || TimerAutoStop->isActive())
        return;
    const float factor = KeloIni ? KeloIni->ComChrTimeFactor : 1.0f;
    // WriteResult has already advanced, so RequestK 1 means that a new device is next, which gets
    // a longer pause. With a factor of 1.5 that is 150 ms, and 1 ms between requests to the same
    // device, as the fraction is cut off.
    const int ms = RequestK == 1 ? static_cast<int>(factor * 100) : static_cast<int>(factor * 1);
    // A negative factor must not reach the timer as a negative interval.
    delayTimer_->start(std::max(0, ms));
}

void TFormKeloKELOWin::WriteResult()
{
    if (!Running)
        return;
    // With the wanted number of sweeps done, this result belongs to an extra sweep and is dropped.
    // The test for CycleCount above 0 keeps a count of 0 from ending the run before one sweep is
    // complete.
    if (AutoComm.Active && CycleCount > 0 && CycleCount >= AutoComm.Count) {
        StartAutoStop();
        return;
    }
    const int start = ComboBoxMinAddr->value();
    const int stop = ComboBoxMaxAddr->value();
    // The first request opens the row and the log line of a device; the other three fill the same
    // row. The argument tells whether a new sweep begins.
    if (RequestK == 1) {
        AddResultRow(CurrentAddress == start);
        SetCell(0, std::to_string(CurrentAddress));
        WriteLog(std::to_string(CurrentAddress));
        DeviceAsked(CurrentAddress);
    }
    // Happens for each answered step, so up to four times for one device.
    if (AnswerReceived)
        DeviceAnswered(CurrentAddress);
    auto setColoured = [this](int col, const std::string &text, const QColor &color) {
        SetCell(col, text);
        if (QTableWidgetItem *item = StringGridResponse->item(CurrentRow(), col))
            item->setForeground(color);
    };
    setColoured(RequestK, ResultText, ResultColor.isValid() ? ResultColor : WindowTextColor());
    // The log has one line per device, its cells separated by tabs and their lines by "|".
    auto logCell = [this](std::string s) {
        std::replace(s.begin(), s.end(), '\r', '|');
        WriteLog("\t" + s);
    };
    logCell(ResultText);
    // The counts wait for the last step because they join two answers: the door data decide which
    // areas are shown, the counting data give the numbers.
    if (RequestK == 4) {
        const std::string on = VkxOnOffText(FAResults, true);
        const std::string off = VkxOnOffText(FAResults, false);
        // With nothing to show, both cells stay untouched and the log line ends after the status.
        if (!on.empty() || !off.empty()) {
            setColoured(5, on, WindowTextColor());
            setColoured(6, off, WindowTextColor());
            logCell(on);
            logCell(off);
        }
    }
    // The row is as high as its tallest cell, including cells filled by earlier steps, so a later
    // short answer does not cut off a longer one.
    int lines = 1;
    for (int c = 0; c < StringGridResponse->columnCount(); ++c)
        lines = std::max(lines, VkxCellLineCount(Cell(CurrentRow(), c)));
    StringGridResponse->setRowHeight(CurrentRow(),
                                     lines * StringGridResponse->verticalHeader()->defaultSectionSize());
    ResultText.clear();
    // Both values are taken before Advance, which changes the step and the address they are tested
    // on.
    const bool endOfDevice = RequestK == 4;
    const bool endOfSweep = endOfDevice && CurrentAddress == stop;
    if (endOfDevice)
        WriteLogLine("");
    // Comes before CycleFinished, so the state already points to the first request of the next
    // sweep when the end of this one is reported.
    Advance();
    if (endOfSweep)
        CycleFinished();
}

// Moves through steps 1 to 4 and then to the next address. In a sweep from 5 to 6, step 4 of
// device 5 leads to step 1 of device 6, and step 4 of device 6 back to step 1 of device 5.
void TFormKeloKELOWin::Advance()
{
    if (RequestK < 4) {
        ++RequestK;
        return;
    }
    RequestK = 1;
    CurrentAddress = VkxNextSweepAddress(ComboBoxMinAddr->value(), ComboBoxMaxAddr->value(), CurrentAddress);
}

void TFormKeloKELOWin::ToolStop()
{
    // A request waiting for its pause would otherwise still go out after the stop.
    delayTimer_->stop();
    if (TNorvComPort *p = ActivePort) {
        if (vkxtest::TUniversalKeloProtocol *c = Client())
            c->Stop();
        // The port object stays in existence after the run, so the hooks into this window are
        // taken off; ToolStart sets the time-out handler anew.
        p->OnRxChar = nullptr;
        p->TimeoutTimer->SetEnabled(false);
        p->TimeoutTimer->OnTimer = nullptr;
    }
    // Delayed until the event loop runs again, so that Running has its new value.
    QTimer::singleShot(0, this, [this] { UpdateManualControlEnabled(); });
}

void TFormKeloKELOWin::ToolClosePort(TNorvComPort *Port)
{
    if (!Port)
        return;
    // A request being written finishes first; the port closes a moment later.
    bool idle = !RequestInFlight;
    if (!idle) {
        bool timedOut = false;
        DelayWithMessagesAbortable(idle, kStopWaitMs, timedOut);
    }
    // When the program ends, the event loop may not live long enough for the delayed close, so the
    // port closes at once.
    if (AppTerminating) {
        TFormKeloComTestWin::ToolClosePort(Port);
        return;
    }
    // The timer closes the port later, unless it has been taken into use again by then.
    closingPort_ = Port;
    portCloseTimer_->start();
}

// ---- manual commands --------------------------------------------------------------

void TFormKeloKELOWin::RunManualCommand(const std::function<void(vkxtest::TUniversalKeloProtocol *)> &Body,
                                        const std::function<void(const TVkxDatagram &)> &OnDatagram)
{
    // Opens the selected port for one command, runs Body with the client and gives the port back.
    // Body is also called when the port is busy, missing or cannot be opened, and then gets a null
    // client, so it has to cope with that.
    if (ManualCommandRunning)
        return;
    // During a run the call only stops the run; neither Body nor any command is executed.
    if (Running) {
        StartStop();
        return;
    }
    ManualCommandRunning = true;
    UpdateManualControlEnabled();
    TNorvComPort *port = SelectedPort();
    const std::string portName = ComboBoxComPort->currentText().toStdString();
    vkxtest::TUniversalKeloProtocol *client = nullptr;
    bool opened = false;
    if (port && port->PortInUse) {
        ShowMessageForm(GetMsg(Msgs, 19), GetMsg(Msgs, 23), portName + GetMsg(Msgs, 24));
    } else if (port) {
        // As in ToolStart, a close still pending from the last run must not hit the port while the
        // command uses it.
        if (portCloseTimer_->isActive() && closingPort_ == port)
            portCloseTimer_->stop();
        closingPort_ = nullptr;
        // Claimed before opening, because the wait below handles messages and a start during that
        // time must find the port taken.
        port->PortInUse = true;
        uint32_t code = 0;
        try {
            port->Close();
            port->OpenNonBlocking(ToolLineSettings());
            DelayWithMessages(150);
        } catch (const std::exception &) {
            code = CodePortCannotBeOpened;
        }
        if (code == 0) {
            opened = true;
            // The time-out of a run has no part in a manual command, whose waiting is left to
            // Body.
            port->TimeoutTimer->SetEnabled(false);
            client = dynamic_cast<vkxtest::TUniversalKeloProtocol *>(port->Receiver.get());
            if (client) {
                client->OwnAddress = kOwnAddress;
                client->Start();
                // Replaces all handlers of a run by a single one for whole datagrams. OnDatagram
                // is captured by value, so the handler holds its own copy. ToolStart connects the
                // run's handlers again at each start.
                client->SetEventHandlers(nullptr,
                                         [OnDatagram](TVKXComPortReceiver *, const TVkxDatagram &D) {
                                             if (OnDatagram)
                                                 OnDatagram(D);
                                         },
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
            }
        } else {
            port->PortInUse = false;
            TFormKeloComTestWin::ToolClosePort(port);
            ShowErrorMsg(GetMsg(Msgs, 26) + portName + GetMsg(Msgs, 27) + "\n\r" + GetMsg(Msgs, 29) +
                         ErrorCodeToHex(code) + GetMsg(Msgs, 30));
        }
    } else {
        ShowWarningMsg(GetMsg(Msgs, 17) + portName + GetMsg(Msgs, 18));
    }
    Body(client);
    if (client) {
        client->Stop();
        // Cleared once Body has returned, as OnDatagram may refer to objects of the caller that do
        // not live longer than this call.
        client->SetEventHandlers(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
    }
    // Depends on opened and not on client: a port that opened but has a receiver of another class
    // must be closed as well.
    if (opened) {
        port->OnRxChar = nullptr;
        port->PortInUse = false;
        TFormKeloComTestWin::ToolClosePort(port);
    }
    ManualCommandRunning = false;
    UpdateManualControlEnabled();
}
