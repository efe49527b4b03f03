#include "UnitFormKeloJ1708Win.h"

#include "Dialogs.h"
#include "IniFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloProt.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace {

uint8_t At(std::string_view s, size_t pos1) // 1-based; the caller checks the length
{
    return static_cast<uint8_t>(s[pos1 - 1]);
}

// Offset of the datagram content (type letter) in a tunnel message.
constexpr size_t TunnelTypePos = 6;

bool IsTunnelAnswer(std::string_view r, uint8_t TypeLetter)
{
    return r.size() >= 7 && AnalyzerNumberOfMid(At(r, 1)) != 0 && At(r, 2) == J1587PidProprietary &&
           At(r, 3) == J1708PcMid && At(r, 4) == J1587TunnelMark && At(r, TunnelTypePos) == TypeLetter;
}

} // namespace

void TJ1708ScanResult::Clear()
{
    *this = TJ1708ScanResult();
}

TJ1708FaCounts TJ1708ScanResult::FaCounts() const
{
    TJ1708FaCounts c{};
    for (size_t i = 0; i < 3; ++i)
        c[i] = Analyzers[i].Present ? Analyzers[i].FaCount : 0;
    return c;
}

bool TJ1708ScanResult::AnyPresent() const
{
    return std::any_of(Analyzers.begin(), Analyzers.end(), [](const TJ1708AnalyzerInfo &a) { return a.Present; });
}

uint8_t J1708ProtocolTypeOfText(std::string_view Text)
{
    if (Text.size() >= 2 && Text[0] == 'U')
        return static_cast<uint8_t>((static_cast<uint8_t>(Text[1]) & 0x7F) - 48);
    if (Text.substr(0, 2) == "X_")
        return 9;
    if (Text.substr(0, 2) == "K_")
        return 0;
    return J1708ProtocolTypeUnknown;
}

bool J1708ProtocolTypeUsable(uint8_t Type)
{
    return Type <= 4 || Type == 9;
}

std::string J1708ProtocolTypeStatusText(uint8_t Type)
{
    if (Type == 0)
        return "\"Morvane\".";
    if (Type >= 1 && Type <= 4)
        return "\"U" + std::to_string(Type) + "\".";
    if (Type == 9)
        return "\"Pexil\".";
    return "unknown.";
}

std::string J1708CaptionSuffix(uint8_t Type)
{
    if (Type == 0)
        return " O";
    if (Type >= 1 && Type <= 4)
        return " U";
    if (Type == 9)
        return " X";
    return "";
}

std::string J1708CaptionWithoutSuffix(std::string_view Caption)
{
    for (const char *s : {" O", " U", " X"}) {
        if (Caption.size() >= 2 && Caption.substr(Caption.size() - 2) == s)
            return std::string(Caption.substr(0, Caption.size() - 2));
    }
    return std::string(Caption);
}

bool DecodeJ1708IdentAnswer(std::string_view r, TJ1708ScanResult &Scan, uint8_t &Number, uint8_t &Type)
{
    Number = 0;
    Type = J1708ProtocolTypeUnknown;
    if (!IsTunnelAnswer(r, 'I') || r.size() < 14)
        return false;
    // Payload byte p sits at message position 7 + p.
    auto payload = [&](size_t p) { return At(r, 7 + p); };
    const size_t payloadLength = r.size() - 7;
    Number = AnalyzerNumberOfMid(At(r, 1));
    TJ1708AnalyzerInfo &a = Scan.Analyzers[Number - 1];
    a.ClassText.assign(r.substr(7, 3));
    a.ProtocolText.assign(r.substr(10, 2));
    a.SensorCount = payload(6) & 0x7F;
    a.FaCount = payload(7) & 0x7F;
    a.Fas = {};
    // A message holds at most three door pairs; a count above that is shown as sent.
    for (size_t i = 1; i <= 3 && i <= a.FaCount && 7 + 2 * i <= payloadLength; ++i) {
        a.Fas[i - 1].DoorNumber = payload(6 + 2 * i);
        a.Fas[i - 1].DoorLetter = payload(7 + 2 * i);
        const uint8_t door = a.Fas[i - 1].DoorNumber;
        if (door >= 1 && door <= 8)
            Scan.DoorToAnalyzer[door - 1] = Number;
    }
    Scan.ReferenceMid = At(r, 1);
    Type = J1708ProtocolTypeOfText(a.ProtocolText);
    return true;
}

bool DecodeJ1708MemoryAnswer(std::string_view r, std::string &Data)
{
    Data.clear();
    if (!IsTunnelAnswer(r, 'M') || r.size() <= 7)
        return false;
    // Payload: four address bytes, the count n, then n data bytes.
    const size_t countPos = 7 + 5;
    if (r.size() < countPos)
        return true;
    const size_t n = At(r, countPos);
    Data.assign(r.substr(countPos, std::min(n, r.size() - countPos)));
    return true;
}

std::string J1708StatusText(const TJ1708ScanResult &Scan)
{
    std::string t = Scan.Success ? "The last device scan was successful." : "The last device scan was NOT SUCCESSFUL.";
    t += " It detected the following analyzers:\r\n";
    bool any = false;
    for (uint8_t n = 1; n <= 3; ++n) {
        const TJ1708AnalyzerInfo &a = Scan.Analyzers[n - 1];
        if (!a.Present)
            continue;
        any = true;
        t += "MID " + std::to_string(AnalyzerMidOfNumber(n)) + " (#" + std::to_string(n) + "): ";
        t += "Class \"" + TextCodec::Win1252ToUtf8(a.ClassText) + "\", ";
        t += "Firmware \"" + TextCodec::Win1252ToUtf8(a.FirmwareName) + "\", ";
        t += "Protocol \"" + TextCodec::Win1252ToUtf8(a.ProtocolText) + "\", ";
        t += std::to_string(a.SensorCount) + " Sensors, " + std::to_string(a.FaCount) + " FAs (";
        for (size_t i = 0; i < 3 && i < a.FaCount; ++i) {
            if (i > 0)
                t += ",";
            t += std::to_string(a.Fas[i].DoorNumber) + "-" + TextCodec::Win1252ToUtf8(std::string(1, static_cast<char>(a.Fas[i].DoorLetter)));
        }
        t += ")\r\n";
    }
    if (!any)
        t += "NONE\r\n";
    if (Scan.Success)
        t += "The J1708 protocol type used for communication tests is " + J1708ProtocolTypeStatusText(Scan.ProtocolType);
    else
        t += "A common J1708 protocol type for communication tests has NOT BEEN FOUND.";
    return t;
}

std::string J1708SensorStatesText(uint8_t Status, uint8_t Type)
{
    std::string t;
    const bool pairs = Type >= 1 && Type <= 8;
    for (int i = 0; i < 4; ++i) {
        if (pairs)
            t += ((Status >> (2 * i)) & 3) == 0 ? '1' : '0';
        else
            t += ((Status >> i) & 1) ? '1' : '0';
    }
    return t;
}

std::string J1708CountingCellText(uint8_t Type, uint8_t FaNumber, uint8_t DoorNumber, uint8_t Value)
{
    const bool fromAnalyzer = Type >= 1 && Type <= 8;
    return std::to_string(fromAnalyzer ? FaNumber : DoorNumber) + ": " + std::to_string(Value);
}

std::string J1708UserInfoText(std::string_view r, uint16_t Pid, uint8_t Type, uint8_t PolledMid, int GroupIndex)
{
    if (r.empty())
        return "";
    std::string t = std::to_string(At(r, 1)) + ":";
    const size_t n = r.size();
    auto text = [&](size_t from, size_t to) { // positions from..to, 1-based, inclusive
        return from <= to && from <= n ? TextCodec::Win1252ToUtf8(r.substr(from - 1, std::min(to, n) - from + 1)) : std::string();
    };
    const bool analyzerTypes = Type >= 1 && Type <= 8;
    switch (Pid) {
    case J1587PidDiagCode:
        if (n >= 5)
            t += At(r, 5) == 2 ? "Fail" : At(r, 5) == 66 ? "Ok" : "";
        break;
    case J1587PidDiagData:
        if (n >= 11) {
            t += text(6, 10) + ":" + J1708SensorStatesText(At(r, 11), Type);
            if (n >= 12)
                t += J1708SensorStatesText(At(r, 12), Type);
        }
        break;
    case J1587PidSoftwareId:
        if (n >= 4)
            t += text(4, n);
        break;
    case J1587PidComponentId:
        if (analyzerTypes) {
            if (n >= 4)
                t += text(4, 9);
            if (n >= 10)
                t += At(r, 10) > 16 ? text(10, 10) : std::to_string(At(r, 10));
            if (n >= 11)
                t += text(11, n);
        } else if (n >= 5) {
            t += text(5, n);
        }
        break;
    case J1587PidRestartResult:
        if (n >= 4) {
            const uint8_t v = At(r, 4);
            t += (v == 209 || v == 253) ? "Cold Restart" : (v == 212 || v == 247) ? "Warm Restart" : "";
        }
        break;
    case J1587PidDoorStatus:
        if (n >= 4) {
            const uint8_t s = At(r, 4);
            if ((Type == 0 || Type == 9) && At(r, 1) == PolledMid)
                t += std::to_string(s >> 2) + ":";
            t += (s & 3) == 0 ? "Closed" : (s & 3) == 1 ? "Opened" : "";
        }
        break;
    case J1587PidCountingData: {
        // Group g holds 191, index, value at positions 3g + 3 .. 3g + 5.
        const size_t pos = 3 * static_cast<size_t>(std::max(GroupIndex, 0)) + 4;
        if (pos + 1 <= n)
            t += IntToHex(At(r, pos), 2) + " " + IntToHex(At(r, pos + 1), 2);
        break;
    }
    default:
        break;
    }
    return t;
}

std::string J1708HexText(std::string_view Received, bool WithCheckByte, uint8_t CheckByte)
{
    std::string t;
    for (char c : Received)
        t += "#" + IntToHex(static_cast<uint8_t>(c), 2);
    if (WithCheckByte)
        t += "#" + IntToHex(CheckByte, 2);
    return t;
}

bool J1708AnswerReachedCheckByte(const TJ1708Message &Msg)
{
    const uint8_t code = Msg.Rx.ErrorCode;
    if (code == J1708RxOverlength || code == J1708RxOverlengthAfterError)
        return false;
    return Msg.Rx.Complete && !Msg.Rx.Received.empty() && Msg.Rx.Received.size() == Msg.Template.Count;
}

std::string J1708ElapsedText(int64_t Ms)
{
    if (Ms < 0)
        Ms = 0;
    const int64_t cs = Ms / 10;
    auto two = [](int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(cs / 360000) + ":" + two(cs / 6000 % 60) + ":" + two(cs / 100 % 60) + ":" + two(cs % 100);
}

std::string J1708ConfirmationText(std::string_view Received)
{
    std::string t;
    for (char c : Received)
        t += " " + IntToHex(static_cast<uint8_t>(c), 2);
    return t;
}

TJ1708AnswerColour J1708AnswerColour(uint8_t ErrorCode, uint16_t Pid)
{
    switch (ErrorCode) {
    case J1708RxOverlength:
    case J1708RxChecksumError:
        return jacOlive;
    case J1708RxLineError:
    case J1708RxOverlengthAfterError:
        return jacRed;
    case J1708RxTemplateError:
        return Pid == J1587PidSoftwareId ? jacWindowText : jacFuchsia;
    default:
        return jacWindowText;
    }
}

int32_t J1708AnswerRGB(TJ1708AnswerColour Colour)
{
    switch (Colour) {
    case jacOlive:
        return 0x808000;
    case jacRed:
        return 0xFF0000;
    case jacFuchsia:
        return 0xFF00FF;
    default:
        return -1;
    }
}

int J1708ShownCountingGroups(uint8_t Type, int FaCount)
{
    // An analyzer that reported no function area still gets its answer shown.
    return (Type == 2 || Type == 4) ? 2 * std::max(FaCount, 1) : 1;
}

// ---------------------------------------------------------------------------

namespace {

const char *const J1708Section = "Com communication test J1708";

// The polling requests' PIDs, column by column.
constexpr uint16_t PollPids[6] = {J1587PidComponentId, J1587PidSoftwareId, J1587PidDiagCode,
                                  J1587PidDiagData,    J1587PidDoorStatus, J1587PidCountingData};

void WriteJ1708ToolKeys(TNorvIniFile &Ini)
{
    if (!KeloIni)
        return;
    Ini.WriteString(J1708Section, "ComPortCommuTestJ1708", KeloIni->ComPortCommuTestJ1708);
    Ini.WriteBool(J1708Section, "ComSendJ1708CallUps", KeloIni->ComSendJ1708CallUps);
    Ini.WriteBool(J1708Section, "ComShowRecJ1708MsgAsHexNos", KeloIni->ComShowRecJ1708MsgAsHexNos);
}

QString Q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

TKeloTestToolIdentity TFormKeloJ1708Win::J1708Identity()
{
    TKeloTestToolIdentity id;
    id.AppTitle = "VkxJ1708Test";
    id.WindowClassName = "TFormKeloJ1708Win";
    id.DesignCaption = "J1708";
    id.SettingsSection = J1708Section;
    id.AutoCommBaseName = "J1708AutoComm";
    id.ReportFileName = "J1708.TXT";
    id.DefaultTexts = J1708TestDefaultTexts();
    id.HasManualWindowAction = true;
    id.SetRTSOnOpen = true;
    id.AlwaysDetectEcho = true;
    id.ReplyTimeFactorMs = 100;
    id.MinReplyCharTimes = 0;
    id.PortFailureWithLiteralSuffix = true;
    id.NoEchoCode = J1708ScanNoEcho;
    id.AddressNoun = "MID";
    id.SweepNoun = "poll";
    id.WriteToolKeys = WriteJ1708ToolKeys;
    id.AutoCommKeys.Timeout = true;
    id.AutoCommKeys.AuxFlags = {"Polling", "HexNumbers", "ClearCounts"};
    return id;
}

TFormKeloJ1708Win::TFormKeloJ1708Win(QWidget *Parent) : TFormKeloComTestWin(J1708Identity(), Parent)
{
    CheckBoxPolling = new QCheckBox("Enable Continuous Polling", this);
    CheckBoxPolling->setObjectName("CheckBoxPolling");
    CheckBoxPolling->setChecked(true);
    CheckBoxHex = new QCheckBox("Show as Hex numbers", this);
    CheckBoxHex->setObjectName("CheckBoxHex");
    PanelOptions->addWidget(CheckBoxPolling);
    PanelOptions->addWidget(CheckBoxHex);

    auto make = [this](const char *Name, const char *Text, QKeySequence Key) {
        auto *a = new QAction(QString::fromUtf8(Text), this);
        a->setObjectName(Name);
        if (!Key.isEmpty())
            a->setShortcut(Key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    ActionPolling = make("ActionPolling", "Enable Continuous Polling", QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionHex = make("ActionHex", "Show as Hex numbers", QKeySequence(Qt::CTRL | Qt::Key_D));
    ActionStatusInfo = make("ActionStatusInfo", "Status info", QKeySequence());
    ActionStatusInfo->setEnabled(false);
    ActionManualWindow->setText("Manual control");
    ActionManualWindow->setEnabled(false);
    QMenu *menu = menuBar()->addMenu("&Test");
    menu->addAction(ActionStartStop);
    menu->addAction(ActionPolling);
    menu->addAction(ActionHex);
    menu->addAction(ActionManualWindow);
    menu->addAction(ActionStatusInfo);
    menu->addSeparator();
    menu->addAction(ActionClearList);
    menu->addAction(ActionSaveList);

    listenStopTimer_ = new QTimer(this);
    listenStopTimer_->setSingleShot(true);
    connect(listenStopTimer_, &QTimer::timeout, this, [this] { StartAutoStop(); });

    resize(1000, 450);
    FormCreate();
    BuildGridLayout();
    ClearResponseList();

    auto rebuild = [this] {
        if (isMaximized())
            showNormal();
        if (DesignWidth > 0 && DesignHeight > 0)
            resize(DesignWidth, DesignHeight);
        BuildGridLayout();
        ClearResponseList();
    };
    connect(CheckBoxPolling, &QCheckBox::toggled, this, rebuild);
    connect(CheckBoxHex, &QCheckBox::toggled, this, rebuild);
    connect(ActionPolling, &QAction::triggered, this, [this] {
        if (!runActive_ && !ManualCommandRunning)
            CheckBoxPolling->toggle();
    });
    connect(ActionHex, &QAction::triggered, this, [this] {
        if (!runActive_ && !ManualCommandRunning && !WorkersDeskLayout)
            CheckBoxHex->toggle();
    });
    connect(ActionStatusInfo, &QAction::triggered, this, [this] { ShowStatusInfo(); });
    UpdateToolActions();
}

TFormKeloJ1708Win::~TFormKeloJ1708Win()
{
    if (port_) {
        port_->OnRxChar = nullptr;
        if (port_->TimeoutTimer)
            port_->TimeoutTimer->OnTimer = nullptr;
    }
}

TComLineSettings TFormKeloJ1708Win::ToolLineSettings() const
{
    return J1708LineSettings;
}

std::string TFormKeloJ1708Win::SavedPortName() const
{
    return KeloIni ? KeloIni->ComPortCommuTestJ1708 : std::string();
}

void TFormKeloJ1708Win::LoadToolSettings()
{
    if (!KeloIni)
        return;
    CheckBoxPolling->setChecked(KeloIni->ComSendJ1708CallUps);
    CheckBoxHex->setChecked(KeloIni->ComShowRecJ1708MsgAsHexNos);
}

void TFormKeloJ1708Win::StoreToolSettings()
{
    if (!KeloIni)
        return;
    KeloIni->ComPortCommuTestJ1708 = ComboBoxComPort->currentText().toStdString();
    KeloIni->ComSendJ1708CallUps = CheckBoxPolling->isChecked();
    KeloIni->ComShowRecJ1708MsgAsHexNos = CheckBoxHex->isChecked();
}

void TFormKeloJ1708Win::ApplyAutoCommSettings()
{
    CheckBoxPolling->setChecked(AutoComm.Polling);
    CheckBoxHex->setChecked(AutoComm.HexNumbers);
    // Clearing the counts follows the first cycle.
    if (AutoComm.ClearCounts)
        AutoComm.Count = 0;
}

QWidget *TFormKeloJ1708Win::CreateSecondWindow()
{
    DoorControlWin = new TFormKeloJ1708DoorControlWin(this);
    DoorControlWin->RunCommand = [this](TJ1708ManualCommand Command, uint8_t Mid) {
        return RunManualCommand(Command, Mid);
    };
    return DoorControlWin;
}

void TFormKeloJ1708Win::hideEvent(QHideEvent *Event)
{
    TFormKeloComTestWin::hideEvent(Event);
    if (DoorControlWin)
        DoorControlWin->hide();
}

void TFormKeloJ1708Win::showEvent(QShowEvent *Event)
{
    const bool first = FirstActivation;
    TFormKeloComTestWin::showEvent(Event);
    if (!first || FirstActivation)
        return;
    // The workers' desk always shows user information.
    if (gridShowsUserInfo_ != ShowsUserInfo()) {
        BuildGridLayout();
        ClearResponseList();
    }
    CheckBoxHex->setVisible(!WorkersDeskLayout);
    ActionHex->setVisible(!WorkersDeskLayout);
}

bool TFormKeloJ1708Win::ShowsUserInfo() const
{
    return WorkersDeskLayout || !CheckBoxHex->isChecked();
}

void TFormKeloJ1708Win::BuildGridLayout()
{
    CheckBoxHex->setVisible(!WorkersDeskLayout);
    ActionHex->setVisible(!WorkersDeskLayout);
    struct Column {
        std::string Header;
        int Chars; // 0: shares the rest
    };
    std::vector<Column> cols;
    const bool user = ShowsUserInfo();
    gridShowsUserInfo_ = user;
    if (CheckBoxPolling->isChecked()) {
        cols.push_back({GetMsg(Msgs, 0), 5});
        const int userWidths[6] = {20, 21, 8, 14, 10, 8};
        for (int k = 0; k < 6; ++k)
            cols.push_back({J1708PidText(PollPids[k]), user ? userWidths[k] : 18});
        if (user) {
            cols.push_back({GetMsg(Msgs, 1), 0});
            cols.push_back({GetMsg(Msgs, 2), 0});
        }
    } else if (user) {
        cols = {{GetMsg(Msgs, 0), 5}, {GetMsg(Msgs, 3), 12}, {"PID", 5}, {GetMsg(Msgs, 4), 30},
                {GetMsg(Msgs, 1), 0},  {GetMsg(Msgs, 2), 0}};
    } else {
        cols = {{GetMsg(Msgs, 0), 5}, {GetMsg(Msgs, 3), 12}, {GetMsg(Msgs, 5), 64}};
    }
    QTableWidget *g = StringGridResponse;
    g->setColumnCount(static_cast<int>(cols.size()));
    if (g->rowCount() < 2)
        g->setRowCount(2);
    const int charWidth = std::max(1, QFontMetrics(g->font()).averageCharWidth());
    int used = 0;
    int shared = 0;
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        auto *item = new QTableWidgetItem(Q(cols[static_cast<size_t>(c)].Header));
        g->setItem(0, c, item);
        const int chars = cols[static_cast<size_t>(c)].Chars;
        if (chars > 0) {
            g->setColumnWidth(c, chars * charWidth + 8);
            used += g->columnWidth(c);
        } else {
            ++shared;
        }
    }
    const int rest = std::max(40, (g->viewport()->width() - used) / std::max(shared, 1));
    DesignColWidths.clear();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        if (cols[static_cast<size_t>(c)].Chars == 0)
            g->setColumnWidth(c, rest);
        DesignColWidths.push_back(g->columnWidth(c));
    }
}

void TFormKeloJ1708Win::ListCleared()
{
    setWindowTitle(Q(J1708CaptionWithoutSuffix(windowTitle().toStdString())));
}

void TFormKeloJ1708Win::UpdateToolActions()
{
    const bool idle = !runActive_ && !ManualCommandRunning;
    ActionStatusInfo->setEnabled(Scan.Done);
    const bool manual = idle && Scan.Success && Scan.ProtocolType != 0;
    ActionManualWindow->setEnabled(manual);
    if (!DoorControlWin)
        return;
    if (ManualCommandRunning) {
        DoorControlWin->SetCommandsEnabled(false, false, false);
        return;
    }
    const bool notType0 = Scan.ProtocolType != 0;
    DoorControlWin->SetCommandsEnabled(manual && notType0, manual && notType0, manual);
}

void TFormKeloJ1708Win::ShowStatusInfo()
{
    MessageDlg(J1708StatusText(Scan), mtInformation, mbOK, "Status info");
}

// ---- the port --------------------------------------------------------------

void TFormKeloJ1708Win::OpenJ1708Port(TNorvComPort *Port, int ReplyMs, std::function<void()> OnTimeout)
{
    Port->Close();
    Port->OpenNonBlocking(J1708LineSettings);
    // RTS enables the bus transmitter for the whole run.
    Port->SetRTSLogged(true);
    DelayWithMessages(150);
    Port->TimeoutTimer->SetEnabled(false);
    Port->TimeoutTimer->SetInterval(ReplyMs);
    CheckBoxEchoRcv->setChecked(Port->DetectLocalEcho());
    Port->TimeoutTimer->OnTimer = [Port, OnTimeout = std::move(OnTimeout)] {
        Port->TimeoutTimer->SetEnabled(false);
        OnTimeout();
    };
    Port->OnRxChar = [this](TCustomComPort *, int) { AnswerHandler(); };
}

bool TFormKeloJ1708Win::SendJ1708(const std::string &Text, const TJ1708AnswerTemplate &Template)
{
    std::string frame;
    AppendJ1708Checksum(Text, frame);
    InitJ1708Msg(frame, 0, Template, msg_, port_->TwoWireBus);
    timedOut_ = false;
    port_->TimeoutTimer->SetEnabled(false);
    if (!port_->SendString(msg_.Text))
        return false;
    port_->TimeoutTimer->SetEnabled(true);
    return true;
}

void TFormKeloJ1708Win::WaitForAnswer(const bool &Done)
{
    // Wakes the loop even when nothing arrives, so that every flag is seen in time.
    QTimer tick;
    tick.start(10);
    while (!Done && !timedOut_ && !stopRequested_ && !AppTerminating)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (port_ && port_->TimeoutTimer)
        port_->TimeoutTimer->SetEnabled(false);
}

void TFormKeloJ1708Win::AnswerHandler()
{
    TNorvComPort *p = port_;
    if (!p || mode_ == jmIdle)
        return;
    const bool timerWasOn = p->TimeoutTimer->Enabled();
    p->TimeoutTimer->SetEnabled(false);
    std::string data;
    bool lineError = false;
    try {
        p->ReadStrLogged(data, p->InputCount());
        lineError = (p->LastErrors() & (ceFrame | ceRxParity | ceOverrun)) != 0;
    } catch (const std::exception &) {
        // Runs from the event loop: nothing may escape into it; the time-out ends the request.
        if (timerWasOn)
            p->TimeoutTimer->SetEnabled(true);
        return;
    }
    // Characters of a batch with a line error cannot be trusted one by one.
    if (lineError)
        data.assign(data.size(), '!');
    bool completed = false;
    for (char c : data) {
        bool overrun = false;
        if (!ProcessJ1708RxChar(static_cast<uint8_t>(c), lineError, Scan.ProtocolType, overrun, msg_, Scan.FaCounts(),
                                Scan.DoorToAnalyzer))
            continue;
        completed = true;
        MessageComplete();
        if (mode_ == jmIdle)
            return;
    }
    // The time-out runs from the last characters received. Polling collects every
    // answer until it expires; the scan waits on through messages that are not the
    // answer it asked for.
    bool restart = !completed || mode_ == jmPolling || (mode_ == jmScan && !scanGot_);
    if ((mode_ == jmScan && scanGot_) || (mode_ == jmManual && manualDone_) || mode_ == jmListening)
        restart = false;
    if (restart && timerWasOn)
        p->TimeoutTimer->SetEnabled(true);
}

void TFormKeloJ1708Win::MessageComplete()
{
    switch (mode_) {
    case jmScan: {
        const std::string &rx = msg_.Rx.Received;
        // Only an intact answer of the analyzer asked counts.
        if (!scanGot_ && msg_.Rx.ErrorCode == J1708RxNoError && msg_.Rx.SenderMid == AnalyzerMidOfNumber(scanNumber_)) {
            if (scanExpect_ == 'I') {
                uint8_t number = 0, type = J1708ProtocolTypeUnknown;
                if (DecodeJ1708IdentAnswer(rx, Scan, number, type) && type != J1708ProtocolTypeUnknown) {
                    scanType_ = type;
                    scanGot_ = true;
                }
            } else if (DecodeJ1708MemoryAnswer(rx, scanData_)) {
                scanGot_ = true;
            }
        }
        ClearJ1708RxState(msg_.Rx);
        break;
    }
    case jmPolling:
        PlacePollAnswer();
        ClearJ1708RxState(msg_.Rx);
        break;
    case jmListening:
        PlaceListenedMessage();
        // The next message may carry another PID, so it starts from the listening template.
        InitJ1708MsgAnyAnswer(BuildListeningMidSet(Scan.ProtocolType), msg_);
        break;
    case jmManual:
        if (!manualDone_) {
            manualAnswer_ = msg_.Rx.Received;
            manualDone_ = true;
        }
        ClearJ1708RxState(msg_.Rx);
        break;
    case jmIdle:
        break;
    }
}

// ---- start and stop ----------------------------------------------------------

uint32_t TFormKeloJ1708Win::ToolStart(TNorvComPort *Port)
{
    port_ = Port;
    stopRequested_ = false;
    runActive_ = true;
    UpdateToolActions();
    uint32_t code = 0;
    try {
        Port->TimeoutTimer->OnTimer = [this, Port] {
            Port->TimeoutTimer->SetEnabled(false);
            timedOut_ = true;
        };
        Port->OnRxChar = [this](TCustomComPort *, int) { AnswerHandler(); };
        code = RunScan();
        UpdateToolActions();
        if (code == 0 && (AppTerminating || stopRequested_))
            code = J1708ScanNoAnalyzer;
        if (code == 0) {
            if (CheckBoxPolling->isChecked())
                StartPolling();
            else
                StartListening();
        }
    } catch (...) {
        mode_ = jmIdle;
        runActive_ = false;
        UpdateToolActions();
        throw;
    }
    if (code != 0) {
        mode_ = jmIdle;
        runActive_ = false;
        Port->OnRxChar = nullptr;
        UpdateToolActions();
        return code;
    }
    setWindowTitle(Q(J1708CaptionWithoutSuffix(windowTitle().toStdString()) + J1708CaptionSuffix(Scan.ProtocolType)));
    return 0;
}

void TFormKeloJ1708Win::ToolStop()
{
    mode_ = jmIdle;
    stopRequested_ = true;
    runActive_ = false;
    listenStopTimer_->stop();
    if (port_) {
        port_->OnRxChar = nullptr;
        port_->TimeoutTimer->SetEnabled(false);
    }
    EndLogLine();
    UpdateToolActions();
}

void TFormKeloJ1708Win::StopFromHandler(const std::string &Warning)
{
    // The port's handlers are running: the port may only be closed once they have returned.
    mode_ = jmIdle;
    if (port_)
        port_->TimeoutTimer->SetEnabled(false);
    QTimer::singleShot(0, this, [this, Warning] {
        if (Running)
            StopTest();
        if (!Warning.empty())
            ShowWarningMsg(Warning);
        // Nobody is there to start the next run: the unattended one ends as failed.
        if (AutoComm.Active && !TimerAutoClose->isActive()) {
            AutoCommExitCode = 1;
            FinishAutoCommRun();
        }
    });
}

// ---- scan --------------------------------------------------------------------

bool TFormKeloJ1708Win::ScanRequest(uint8_t Number, const std::string &Datagram, char Expect)
{
    std::string message;
    BuildJ1587TunnelMessage(Number, Datagram, message);
    TJ1708AnswerTemplate t;
    BuildTunnelAnswerTemplate(t);
    scanNumber_ = Number;
    scanExpect_ = Expect;
    scanGot_ = false;
    scanType_ = J1708ProtocolTypeUnknown;
    scanData_.clear();
    if (!SendJ1708(message, t))
        return false;
    WaitForAnswer(scanGot_);
    return true;
}

uint32_t TFormKeloJ1708Win::RunScan()
{
    Scan.Clear();
    mode_ = jmScan;
    uint8_t common = J1708ProtocolTypeUnknown;
    uint32_t code = 0;
    for (uint8_t n = 1; n <= 3 && code == 0; ++n) {
        if (stopRequested_ || AppTerminating)
            break;
        if (ScanRequest(n, BuildIdentificationRequest(0x20), 'I')) {
            if (!msg_.EchoDone) {
                code = J1708ScanNoEcho;
                break;
            }
            if (scanGot_ && J1708ProtocolTypeUsable(scanType_)) {
                Scan.Analyzers[n - 1].Present = true;
                if (common == J1708ProtocolTypeUnknown) {
                    common = scanType_;
                } else if (common != scanType_) {
                    code = J1708ScanMixedTypes;
                    break;
                }
                code = ReadFirmwareName(n);
                if (code != 0)
                    break;
            }
        }
        // The analyzers need a pause between the scan's requests.
        DelayWithMessages(100);
    }
    Scan.Done = true;
    mode_ = jmIdle;
    if (code == 0 && !Scan.AnyPresent())
        code = J1708ScanNoAnalyzer;
    if (code == 0) {
        Scan.Success = true;
        Scan.ProtocolType = common;
    }
    return code;
}

uint32_t TFormKeloJ1708Win::ReadFirmwareName(uint8_t Number)
{
    std::string name;
    for (int j = 1; j <= J1708FirmwareNameReads; ++j) {
        const uint32_t address = J1708FirmwareNameAddress + static_cast<uint32_t>(J1708FirmwareNameReadSize * (j - 1));
        if (!ScanRequest(Number, BuildMemoryReadRequest(address, J1708FirmwareNameReadSize), 'M'))
            break;
        if (!msg_.EchoDone)
            return J1708ScanNoEcho;
        // A missing piece would leave a hole in the name: what came before it is kept.
        if (!scanGot_)
            break;
        name += scanData_;
        if (scanData_.find('\0') != std::string::npos)
            break;
    }
    const size_t end = name.find('\0');
    if (end != std::string::npos)
        name.erase(end);
    Scan.Analyzers[Number - 1].FirmwareName = name;
    return 0;
}

// ---- polling -------------------------------------------------------------------

void TFormKeloJ1708Win::StartPolling()
{
    OpenJ1708Port(port_, port_->TimeoutTimer->Interval(), [this] { PollTimeout(); });
    mode_ = jmPolling;
    pollAnalyzer_ = 3;
    SelectNextAnalyzer();
    pollK_ = 1;
    cycleRow_ = AddResultRow(true);
    SetCell(0, IntToStr(RequestNo++) + ":");
    SendPollRequest();
}

void TFormKeloJ1708Win::SelectNextAnalyzer()
{
    for (int i = 0; i < 3; ++i) {
        pollAnalyzer_ = static_cast<uint8_t>(pollAnalyzer_ % 3 + 1);
        if (Scan.Analyzers[pollAnalyzer_ - 1].Present)
            break;
    }
    const TJ1708AnalyzerInfo &a = Scan.Analyzers[pollAnalyzer_ - 1];
    const uint8_t type = Scan.ProtocolType;
    // With protocol type 0 only analyzer 1 speaks for the analyzers.
    polledMid_ = type == 0 ? J1708AnalyzerMids[0] : AnalyzerMidOfNumber(pollAnalyzer_);
    polledFaCount_ = a.FaCount;
    polledSensorCount_ = a.SensorCount;
    const uint8_t own = J1708PcMid;
    requests_[0].Text = BuildComponentIdRequest(own, polledMid_);
    BuildComponentIdAnswerTemplate(type, requests_[0].Template);
    requests_[1].Text = BuildSoftwareIdRequest(own, polledMid_);
    BuildSoftwareIdAnswerTemplate(type, requests_[1].Template);
    requests_[2].Text = BuildDiagCodeRequest(own, polledMid_);
    BuildDiagCodeAnswerTemplate(type, requests_[2].Template);
    requests_[3].Text = BuildDiagDataRequest(own, polledMid_);
    BuildDiagDataAnswerTemplate(type, polledSensorCount_, requests_[3].Template);
    requests_[4].Text = BuildDoorStatusRequest(own, polledMid_);
    BuildPidAnswerTemplate(type, requests_[4].Template);
    requests_[5].Text = BuildCountingDataRequest(own, polledMid_);
    BuildCountingAnswerTemplate(type, polledFaCount_, requests_[5].Template);
}

void TFormKeloJ1708Win::SendPollRequest()
{
    answers_ = 0;
    rowOffset_ = 0;
    if (pollK_ == 1)
        DeviceAsked(polledMid_);
    const TPollRequest &r = requests_[pollK_ - 1];
    if (!SendJ1708(r.Text, r.Template)) {
        // The port closes itself after a write error; the run cannot go on without it.
        StopFromHandler(GetMsg(Msgs, 18) + ComboBoxComPort->currentText().toStdString() + ": " + port_->ErrorText);
    }
}

void TFormKeloJ1708Win::PollTimeout()
{
    if (mode_ != jmPolling)
        return;
    if (!msg_.EchoDone) {
        StopFromHandler(GetMsg(Msgs, 25));
        return;
    }
    if (++pollK_ > 6) {
        if (AutoCommLog) {
            for (int r = std::max(cycleRow_, 1); r <= CurrentRow(); ++r)
                WriteLogLine(RowText(r, '\t'));
        }
        CycleFinished();
        // The count is reached: the auto stop follows and nothing more is sent.
        if (TimerAutoStop->isActive())
            return;
        SelectNextAnalyzer();
        pollK_ = 1;
        cycleRow_ = AddResultRow(true);
        SetCell(0, IntToStr(RequestNo++) + ":");
    }
    SendPollRequest();
}

int TFormKeloJ1708Win::CycleRow(int Offset)
{
    int row = cycleRow_ + Offset;
    while (row > CurrentRow()) {
        const int before = StringGridResponse->rowCount();
        AddResultRow(false);
        if (StringGridResponse->rowCount() == before) {
            // The oldest row was dropped to make room: everything moved up by one.
            --cycleRow_;
            --row;
        }
    }
    return row >= 1 ? row : -1;
}

void TFormKeloJ1708Win::PutCell(int Row, int Col, const std::string &Text, TJ1708AnswerColour Colour)
{
    QTableWidget *g = StringGridResponse;
    if (Row < 1 || Row >= g->rowCount() || Col < 0 || Col >= g->columnCount())
        return;
    QTableWidgetItem *item = g->item(Row, Col);
    if (!item) {
        item = new QTableWidgetItem();
        g->setItem(Row, Col, item);
    }
    item->setText(Q(Text));
    item->setBackground(RowColorToggle ? QBrush(TestToolRowColor) : g->palette().brush(QPalette::Base));
    const int32_t rgb = J1708AnswerRGB(Colour);
    item->setForeground(rgb < 0 ? g->palette().brush(QPalette::Text) : QBrush(QColor::fromRgb(static_cast<QRgb>(rgb))));
}

std::string TFormKeloJ1708Win::RowText(int Row, char Separator) const
{
    std::string t;
    for (int c = 0; c < StringGridResponse->columnCount(); ++c) {
        if (c > 0)
            t += Separator;
        t += Cell(Row, c);
    }
    return t;
}

void TFormKeloJ1708Win::PlacePollAnswer()
{
    ++answers_;
    if (msg_.Rx.SenderMid == polledMid_)
        DeviceAnswered(polledMid_);
    const std::string &rx = msg_.Rx.Received;
    const uint8_t type = Scan.ProtocolType;
    const uint16_t columnPid = PollPids[pollK_ - 1];
    const uint16_t pid = msg_.Rx.PidKnown ? msg_.Rx.Pid : columnPid;
    const TJ1708AnswerColour colour = J1708AnswerColour(msg_.Rx.ErrorCode, columnPid);
    if (ShowsUserInfo() && pollK_ == 6) {
        const int groups = J1708ShownCountingGroups(type, polledFaCount_);
        for (int g = 0; g < groups; ++g) {
            const int row = CycleRow(rowOffset_ + g);
            if (row < 0)
                continue;
            uint8_t value = 0, door = 0, fa = 0;
            bool isOn = false;
            const bool valid = ParseCountingGroup(rx, polledMid_, g, value, isOn, door, fa);
            PutCell(row, 6, J1708UserInfoText(rx, J1587PidCountingData, type, polledMid_, g), valid ? colour : jacOlive);
            if (valid)
                PutCell(row, isOn ? 7 : 8, J1708CountingCellText(type, fa, door, value), colour);
        }
        rowOffset_ += groups;
        return;
    }
    const int row = CycleRow(rowOffset_);
    ++rowOffset_;
    const std::string text = ShowsUserInfo() ? J1708UserInfoText(rx, pid, type, polledMid_)
                                             : J1708HexText(rx, J1708AnswerReachedCheckByte(msg_), msg_.Rx.ChecksumByte);
    PutCell(row, pollK_, text, colour);
}

// ---- listening -------------------------------------------------------------------

void TFormKeloJ1708Win::StartListening()
{
    OpenJ1708Port(port_, port_->TimeoutTimer->Interval(), [] {});
    mode_ = jmListening;
    InitJ1708MsgAnyAnswer(BuildListeningMidSet(Scan.ProtocolType), msg_);
    runClock_.start();
    if (AutoComm.Active && AutoComm.TimeoutSec > 0)
        listenStopTimer_->start(AutoComm.TimeoutSec * 1000);
}

void TFormKeloJ1708Win::PlaceListenedMessage()
{
    const std::string &rx = msg_.Rx.Received;
    const uint8_t type = Scan.ProtocolType;
    const uint16_t pid = msg_.Rx.PidKnown ? msg_.Rx.Pid : 0;
    const TJ1708AnswerColour colour = J1708AnswerColour(msg_.Rx.ErrorCode, pid);
    const bool user = ShowsUserInfo();
    int groups = 1;
    if (user && pid == J1587PidCountingData && (type == 2 || type == 4))
        groups = std::max<int>(1, (static_cast<int>(rx.size()) - 2) / 3);
    const std::string number = IntToStr(RequestNo++) + ":";
    const std::string time = J1708ElapsedText(runClock_.elapsed());
    for (int g = 0; g < groups; ++g) {
        const int row = AddResultRow(g == 0);
        SetCell(0, number);
        SetCell(1, time);
        if (user) {
            SetCell(2, msg_.Rx.PidKnown ? IntToStr(pid) : std::string());
            bool valid = true;
            if (pid == J1587PidCountingData) {
                uint8_t value = 0, door = 0, fa = 0;
                bool isOn = false;
                valid = ParseCountingGroup(rx, Scan.ReferenceMid, g, value, isOn, door, fa);
                if (valid)
                    PutCell(row, isOn ? 4 : 5, J1708CountingCellText(type, fa, door, value), colour);
            }
            PutCell(row, 3, J1708UserInfoText(rx, pid, type, Scan.ReferenceMid, g), valid ? colour : jacOlive);
        } else {
            PutCell(row, 2, J1708HexText(rx, J1708AnswerReachedCheckByte(msg_), msg_.Rx.ChecksumByte), colour);
        }
        if (AutoCommLog)
            WriteLogLine(RowText(row, '\t'));
    }
    CycleFinished();
}

// ---- auto communication -------------------------------------------------------

void TFormKeloJ1708Win::AutoStopRun()
{
    if (Running)
        StartStop();
    if (AutoComm.ClearCounts && ActionManualWindow->isEnabled() && DoorControlWin) {
        for (int i = 0; i < 3; ++i) {
            DoorControlWin->ComboBoxAnalyzerMid->setCurrentIndex(i);
            DoorControlWin->ButtonClearCount->click();
            WriteLogLine(DoorControlWin->ComboBoxAnalyzerMid->itemText(i).toStdString() + ": " +
                         DoorControlWin->EditAnalyzerConfirmation->text().toStdString());
        }
    }
    FinishAutoCommRun();
}

// ---- manual commands -----------------------------------------------------------

TJ1708CommandResult TFormKeloJ1708Win::RunManualCommand(TJ1708ManualCommand Command, uint8_t Mid)
{
    TJ1708CommandResult result;
    TNorvComPort *p = port_;
    if (!p || runActive_ || ManualCommandRunning)
        return result;
    ManualCommandRunning = true;
    UpdateToolActions();
    std::string text;
    TJ1708AnswerTemplate t;
    int timeoutMs = 1000;
    const char *failure = "";
    switch (Command) {
    case jmcDoorOpen:
    case jmcDoorClose:
        text = BuildDoorStatusMessage(Mid, Command == jmcDoorOpen);
        BuildDoorCommandAnswerTemplate(t);
        timeoutMs = DoorCommandTimeoutMs;
        failure = "Could not send door status command !";
        break;
    case jmcClearCount:
        text = BuildClearCountRequest(J1708PcMid, Mid);
        BuildClearCountAnswerTemplate(t);
        timeoutMs = ClearCountTimeoutMs;
        failure = "Could not send clear count command !";
        break;
    case jmcColdRestart:
        text = BuildColdRestartRequest(J1708PcMid, Mid);
        BuildColdRestartAnswerTemplate(Scan.ProtocolType, t);
        timeoutMs = ColdRestartTimeoutMs;
        failure = "Could not send cold restart command !";
        break;
    case jmcWarmRestart:
        text = BuildWarmRestartRequest(J1708PcMid, Mid);
        BuildWarmRestartAnswerTemplate(Scan.ProtocolType, t);
        timeoutMs = WarmRestartTimeoutMs;
        failure = "Could not send warm restart command !";
        break;
    }
    mode_ = jmManual;
    manualDone_ = false;
    manualAnswer_.clear();
    stopRequested_ = false;
    p->PortInUse = true;
    bool sent = false;
    try {
        OpenJ1708Port(p, timeoutMs, [this] { timedOut_ = true; });
        sent = SendJ1708(text, t);
    } catch (const std::exception &) {
        sent = false;
    }
    if (sent) {
        WaitForAnswer(manualDone_);
        if (msg_.EchoDone)
            result.Text = J1708ConfirmationText(manualAnswer_);
        else
            result = {"No echo received !", true};
    } else {
        result = {failure, true};
    }
    mode_ = jmIdle;
    p->OnRxChar = nullptr;
    if (p->TimeoutTimer)
        p->TimeoutTimer->SetEnabled(false);
    ToolClosePort(p);
    p->PortInUse = false;
    ManualCommandRunning = false;
    UpdateToolActions();
    return result;
}
