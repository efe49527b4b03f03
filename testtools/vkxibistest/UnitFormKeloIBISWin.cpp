// The main window of VkxIbisTest and the rules of its sweep.
#include "UnitFormKeloIBISWin.h"

#include "IniFiles.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitFormKeloIBISErrorControlWin.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvError.h"
#include "UnitNorvIBIS.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QValidator>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The factors are decimal settings held in single precision: 1.1 x 100 x 2.6 comes
// out a hair below 286, and a plain trunc would lose a whole millisecond.
int TruncMs(double Value)
{
    // The added 0.0001 lifts 285.99999 to 286, while 285.9 still becomes 285.
    return static_cast<int>(std::trunc(Value + 1e-4));
}

std::string Digits(int n)
{
    return std::string(static_cast<size_t>(n), static_cast<char>(IbisClassDigit));
}

const std::string PrintableUpTo98 = std::string("\xCF\xD6") + "98" + static_cast<char>(IbisClassTextLower);

} // namespace

// The index of an item is also its grid column and its place in the sweep, which counts from 1. An
// item holds the telegram kind, the pattern its answer must match and the column width in
// characters. Items 6 and 8 depend on the bus and are filled by SetBus.
TIbisTestTelegrams::TIbisTestTelegrams()
{
    const std::string text4or8 =
        std::string("b?\xCF") + "4" + static_cast<char>(IbisClassText) + ",8" + static_cast<char>(IbisClassText);
    Items[1] = {"bV", "bV" + PrintableUpTo98, 20};
    Items[2] = {"bP", "bP" + PrintableUpTo98, 16};
    Items[3] = {"bX", "b" + Digits(4), 5};
    Items[4] = {"bT", "bF", 2};
    Items[5] = {"bM", "bF", 2};
    Items[7] = {"bF", "bF", 2};
    Items[9] = {"b?", text4or8, 8};
    Items[10] = {"bE", "b" + Digits(4), 5};
    Items[11] = {"bW", "b" + Digits(1), 2};
    SetBus(true);
}

// A two-wire bus is asked with bR and answers with two digits, the other bus with bS and one
// digit. The constructor assumes two wires; IbisStart calls this again once the port is open, then
// renews the headers.
void TIbisTestTelegrams::SetBus(bool TwoWireBus)
{
    const TIbisTestTelegram t = TwoWireBus ? TIbisTestTelegram{"bR", "bR" + Digits(2), 4}
                                           : TIbisTestTelegram{"bS", "bS" + Digits(1), 4};
    Items[6] = t;
    Items[8] = t;
}

// Codes without a case here, success among them, get the plain window text colour.
TIbisResultColour IbisResultColour(uint8_t ErrorCode)
{
    switch (ErrorCode) {
    case IbisErrLine:
    case IbisErrTooLongAfterError:
        return ircRed;
    case IbisErrTooLong:
    case IbisErrCheck:
        return ircOlive;
    case IbisErrPattern:
        return ircFuchsia;
    default:
        return ircWindowText;
    }
}

// The values carry red in the lowest byte, and -1 means the palette's text colour. Callers must
// test for a negative value before splitting it into bytes.
int32_t IbisResultRGB(TIbisResultColour Colour)
{
    switch (Colour) {
    case ircRed:
        return 0x0000FF;
    case ircOlive:
        return 0x008080;
    case ircFuchsia:
        return 0xFF00FF;
    default:
        return -1;
    }
}

// A start above the stop is a valid sweep that runs over the top address. From 60 to 3 the order
// is 60, 61, 62, 63, 1, 2, 3; then 4 lies between stop and start and becomes 60 again. With 5 to
// 7, address 7 is followed by 5.
int NextIbisTestAddress(int Address, int Start, int Stop)
{
    int a = Address + 1;
    if (Stop >= Start) {
        if (a > Stop)
            a = Start;
    } else if (a >= IbisMaxTestAddress + 1) {
        a = 1;
    } else if (a > Stop && a < Start) {
        a = Start;
    }
    return a;
}

int IbisReplyTimeoutMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs)
{
    // Nine characters: the longest pattern prefix of the sweep (seven) and the end
    // and check characters; an answer can never be quicker than that.
    const int minimum = CharTimeMs * 9;
    // A time that is too short is not raised to the minimum but to one and a half times it. With
    // 10 ms per character the minimum is 90 ms: factors of 0.5 and 1 give 50 ms, which becomes 135
    // ms, while 1 and 1 give 100 ms, which stays.
    int ms = TruncMs(static_cast<double>(ChrTimeFactor) * 100.0 * PlatformFactor);
    if (ms < minimum)
        ms = static_cast<int>(std::lround(1.5 * minimum));
    return ms;
}

int IbisPauseMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs)
{
    // One character time scaled by both factors and cut to whole milliseconds: 10 ms with 1.1 and
    // 2.6 gives 28.6, so 28.
    return TruncMs(static_cast<double>(CharTimeMs) * ChrTimeFactor * PlatformFactor);
}

// Does not fail: a part that is no number or lies outside 1 to 255 becomes 1, and so does a
// missing second part. "5" gives 5 and 1, "0,300" gives 1 and 1.
void ParseIbisAddressRange(const std::string &Text, int &Start, int &Stop)
{
    const size_t comma = Text.find(',');
    auto number = [](const std::string &s) {
        const int64_t v = StrToIntDef(Trim(s), 0);
        return (v >= 1 && v <= 255) ? static_cast<int>(v) : 1;
    };
    Start = number(Text.substr(0, comma));
    Stop = comma == std::string::npos ? 1 : number(Text.substr(comma + 1));
}

bool IbisAddressTextAcceptable(const std::string &Text)
{
    // The limit of two characters, with the digit check below, means std::stoi can neither throw
    // nor overflow. "07" passes as 7; "0" and "64" are refused by the range.
    if (Text.empty() || Text.size() > 2)
        return false;
    for (char c : Text)
        if (c < '0' || c > '9')
            return false;
    const int v = std::stoi(Text);
    return v >= IbisMinTestAddress && v <= IbisMaxTestAddress;
}

// An expert sees the times as well: "FA 5 [135ms]: text (42ms)", where the first is the reply
// timeout and the second the time waited. Without the expert word this is "FA 5: text", and after
// a timeout just "FA 5:".
std::string IbisManualReplyLine(int FunctionArea, bool Expert, int IntervalMs, bool TimedOut,
                                const std::string &AnswerText, uint32_t WaitedMs)
{
    std::string line = "FA " + std::to_string(FunctionArea);
    if (Expert)
        line += " [" + std::to_string(IntervalMs) + "ms]";
    line += ":";
    if (!TimedOut)
        line += " " + AnswerText;
    if (Expert)
        line += " (" + std::to_string(WaitedMs) + "ms)";
    return line;
}

// ============================================================================
// The window
// ============================================================================

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

const char *const IbisSection = "Com communication test IBIS";

// Writes what KeloIni holds, not what the widgets show, so StoreToolSettings has to run first for
// changes made in the window to reach the file.
void WriteIbisToolKeys(TNorvIniFile &Ini)
{
    if (!KeloIni)
        return;
    Ini.WriteString(IbisSection, "ComPortCommuTestIBIS", KeloIni->ComPortCommuTestIBIS);
    Ini.WriteString(IbisSection, "ComBaudRateStrCommuTestIBIS", KeloIni->ComBaudRateStrCommuTestIBIS);
    Ini.WriteInteger(IbisSection, "ComMinAddrCommuTestIBIS", KeloIni->ComMinAddrCommuTestIBIS);
    Ini.WriteInteger(IbisSection, "ComMaxAddrCommuTestIBIS", KeloIni->ComMaxAddrCommuTestIBIS);
    Ini.WriteBool(IbisSection, "ComSendingEchoTestStrIBIS", KeloIni->ComSendingEchoTestStrIBIS);
    Ini.WriteBool(IbisSection, "ComActivateKeloCntSimuIBIS", KeloIni->ComActivateKeloCntSimuIBIS);
    Ini.WriteBool(IbisSection, "ComUseTavoFormatIBIS", KeloIni->ComUseTavoFormatIBIS);
}

// A box of the addresses 1..63 that takes only a typed text which is such a number.
class TIbisAddressValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &Input, int &) const override
    {
        // An empty box counts as unfinished rather than wrong, so the user can clear it before
        // typing another number.
        if (Input.isEmpty())
            return Intermediate;
        return IbisAddressTextAcceptable(Input.toStdString()) ? Acceptable : Invalid;
    }
};

QComboBox *AddressBox(QWidget *Parent, const char *Name)
{
    auto *box = new QComboBox(Parent);
    box->setObjectName(Name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The validator is a child of the box and is deleted with it. NoInsert keeps typed numbers
    // from being added to the list.
    box->setValidator(new TIbisAddressValidator(box));
    for (int n = IbisMinTestAddress; n <= IbisMaxTestAddress; ++n)
        box->addItem(QString::number(n));
    return box;
}

int BoxNumber(const QComboBox *Box, int Default)
{
    bool ok = false;
    const int v = Box->currentText().trimmed().toInt(&ok);
    return ok ? v : Default;
}

// A number that is not in the list is shown as typed text instead of being dropped.
void SetBoxNumber(QComboBox *Box, int Value)
{
    const int i = Box->findText(QString::number(Value));
    if (i >= 0)
        Box->setCurrentIndex(i);
    else
        Box->setEditText(QString::number(Value));
}

// How long a stop waits for the answer of the telegram in flight.
constexpr int StopWaitMs = 1000;
// How long a manual telegram waits for its answer at most.
constexpr int ManualWaitMs = 1000;
// The port is closed this long after a stop, when the last answer's handling is through.
constexpr int PortCloseDelayMs = 50;
// The counting-simulation requests wait this long for their answers.
constexpr uint32_t CountSimuWaitMs = 200;

} // namespace

std::vector<std::string> IbisTestDefaultTexts()
{
    std::vector<std::string> t = KeloTestDefaultTexts();
    // The list is brought to its full size before single entries are replaced, so the indexes
    // below exist however many shared texts there are.
    t.resize(TestToolTextCount);
    t[19] = "IBIS Communication";
    t[26] = "Starting IBIS communication at ";
    return t;
}

namespace {
// The range of function-area addresses Q60Desk gives for the analyzer it selected, which the
// sweep's boxes take; the display format IBIS8N1+/-; the saved sweep's first and last address;
// the expert word.
void AddIbisTestSwitches(TSwitchGrammar &G)
{
    G.Value("D", "low,high", [](const std::string &Value) {
        // Without its second number the sweep would end at address 1.
        const size_t comma = Value.find(',');
        int low = 0, high = 0;
        const bool ok = comma != std::string::npos && ParseSwitchNumber(Value.substr(0, comma), low) &&
                        ParseSwitchNumber(Value.substr(comma + 1), high);
        const auto inside = [](int n) { return n >= IbisMinTestAddress && n <= IbisMaxTestAddress; };
        // An empty result means the value is accepted; other text is the message for the user. The
        // order of the two numbers is not checked, because NextIbisTestAddress also handles a
        // start above the stop.
        if (ok && inside(low) && inside(high))
            return std::string();
        return "-D " + Value + ": the addresses to sweep are decimal numbers from " + std::to_string(IbisMinTestAddress) +
               " to " + std::to_string(IbisMaxTestAddress) + ", written low,high.";
    });
    G.PlusMinus("IBIS8N1");
    // The expert word shows the details of the manual replies and the error-control window.
    AddKeloIniSwitches(G, {"IMIN", "IMAX", "KORVAN"});
}
} // namespace

// Hands the shared test window what is particular to IBIS: names, default texts, the permitted
// auto-run keys and two functions, one writing the settings and one adding the command-line
// switches.
TKeloTestToolIdentity IbisTestIdentity()
{
    TKeloTestToolIdentity id;
    id.AppTitle = "VkxIbisTest";
    id.WindowClassName = "TFormKeloIBISWin";
    id.DesignCaption = "IBIS";
    id.SettingsSection = IbisSection;
    id.AutoCommBaseName = "IBISAutoComm";
    id.ReportFileName = "IBIS.TXT";
    id.DefaultTexts = IbisTestDefaultTexts();
    id.ReplyTimeFactorMs = 100;
    id.WriteToolKeys = WriteIbisToolKeys;
    id.AutoCommKeys.AddrMin = IbisMinTestAddress;
    id.AutoCommKeys.AddrMax = IbisMaxTestAddress;
    id.AutoCommKeys.AuxFlags = {"EchoTest", "CountSimu", "ResetErrors"};
    id.AutoCommKeys.Speed = true;
    id.AddToolSwitches = AddIbisTestSwitches;
    return id;
}

TFormKeloIBISWin::TFormKeloIBISWin(QWidget *Parent) : TFormKeloComTestWin(IbisTestIdentity(), Parent)
{
    QWidget *panel = centralWidget();
    ComboBoxBaudRate = new QComboBox(panel);
    ComboBoxBaudRate->setObjectName("ComboBoxBaudRate");
    auto *labelMin = new QLabel("min. A.", panel);
    labelMin->setObjectName("LabelMinAddr");
    ComboBoxMinAddr = AddressBox(panel, "ComboBoxMinAddr");
    auto *labelMax = new QLabel("max. A.", panel);
    labelMax->setObjectName("LabelMaxAddr");
    ComboBoxMaxAddr = AddressBox(panel, "ComboBoxMaxAddr");
    CheckBoxEchoTest = new QCheckBox("EchoTest", panel);
    CheckBoxEchoTest->setObjectName("CheckBoxEchoTest");
    CheckBoxKeloCntSimu = new QCheckBox("KELOCntSimu", panel);
    CheckBoxKeloCntSimu->setObjectName("CheckBoxKeloCntSimu");
    ButtonManualControl = new QPushButton("Manual Control", panel);
    ButtonManualControl->setObjectName("ButtonManualControl");
    for (QWidget *w : std::initializer_list<QWidget *>{ComboBoxBaudRate, labelMin, ComboBoxMinAddr, labelMax,
                                                       ComboBoxMaxAddr, CheckBoxEchoTest, CheckBoxKeloCntSimu})
        PanelOptions->addWidget(w);
    // In a layout of its own, so the frame's enabling of the option boxes leaves it alone:
    // it follows its own rule (idle, with a port).
    auto *manual = new QHBoxLayout();
    manual->addWidget(ButtonManualControl);
    PanelOptions->addLayout(manual);

    ActionManualControl = new QAction("Manual Control", this);
    ActionManualControl->setObjectName("ActionManualControl");
    connect(ActionManualControl, &QAction::triggered, this, [this] { ShowManualControl(); });
    connect(ButtonManualControl, &QPushButton::clicked, ActionManualControl, &QAction::trigger);
    // Makes an action without a visible control. It has to be added to the window, otherwise its
    // shortcut would not be active.
    auto shortcut = [this](const char *Name, QKeySequence Key, std::function<void()> Fn) {
        auto *a = new QAction(this);
        a->setObjectName(Name);
        a->setShortcut(Key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, std::move(Fn));
        addAction(a);
        return a;
    };
    shortcut("ActionFocusBaudRate", QKeySequence(Qt::CTRL | Qt::Key_B), [this] { ComboBoxBaudRate->setFocus(); });
    shortcut("ActionFocusMinAddr", QKeySequence(Qt::CTRL | Qt::Key_N), [this] { ComboBoxMinAddr->setFocus(); });
    shortcut("ActionFocusMaxAddr", QKeySequence(Qt::CTRL | Qt::Key_H), [this] { ComboBoxMaxAddr->setFocus(); });
    // toggle() also works on a disabled box, so the shortcut has to check for itself that the
    // option may be changed now.
    shortcut("ActionEchoTest", QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        if (CheckBoxEchoTest->isEnabled())
            CheckBoxEchoTest->toggle();
    });
    shortcut("ActionKeloCntSimu", QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (CheckBoxKeloCntSimu->isEnabled())
            CheckBoxKeloCntSimu->toggle();
    });
    connect(CheckBoxEchoTest, &QCheckBox::toggled, this, [this](bool On) { CheckBoxEchoRcv->setVisible(On); });

    delayTimer_ = new QTimer(this);
    delayTimer_->setSingleShot(true);
    connect(delayTimer_, &QTimer::timeout, this, [this] { PauseEnded = true; });
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    closeTimer_->setInterval(PortCloseDelayMs);

    SetupGrid();
    // The first window shows every column, "On" and "Off" included, without scrolling.
    {
        const QFontMetrics fm(StringGridResponse->font());
        int total = 0;
        for (int c = 0; c <= IbisTestTelegramCount; ++c)
            total += StringGridResponse->columnWidth(c);
        // Room for the two number columns to the right of the telegram columns. The window becomes
        // at least 900 wide, or 120 more than the columns need.
        total += 2 * (fm.horizontalAdvance("99,999") + 40);
        resize(std::max(total + 120, 900), 450);
    }
    LoadIbisTavoFormatFromIni();
    FormCreate();
    // The three texts go to columns 0, 12 and 13; the columns between belong to the telegrams.
    for (int i = 0; i <= 2; ++i)
        StringGridResponse->setItem(0, i == 0 ? 0 : 11 + i, new QTableWidgetItem(Q(GetMsg(Msgs, i))));
    SetTelegramHeaders();
    if (IbisTavoFormat)
        setWindowTitle(windowTitle() + " - 8N1");
    // Done after the window is set up, so the addresses given with -D replace the ones already in
    // the boxes.
    ApplySwitches();
    // toggled fires only on a change, so the echo box's first visibility has to be set by hand.
    CheckBoxEchoRcv->setVisible(CheckBoxEchoTest->isChecked());
    UpdateManualControlEnabled();
}

// A running test is stopped first, while the widgets and the port pointer are still valid. The
// manual window was created without a Qt parent, so it must be deleted here.
TFormKeloIBISWin::~TFormKeloIBISWin()
{
    if (Running)
        StopTest();
    StoreToolSettings();
    if (FormKeloIBISErrorControlWin)
        FormKeloIBISErrorControlWin->close();
    delete FormKeloIBISErrorControlWin;
    FormKeloIBISErrorControlWin = nullptr;
}

void TFormKeloIBISWin::SetupGrid()
{
    QTableWidget *g = StringGridResponse;
    // One column for the address, one for each telegram, and two for the "On" and "Off" numbers.
    g->setColumnCount(IbisTestTelegramCount + 3);
    if (g->rowCount() < 2)
        g->setRowCount(2);
    const QFontMetrics fm(g->font());
    g->setColumnWidth(0, fm.horizontalAdvance("Addr.") + 20);
    for (int n = 1; n <= IbisTestTelegramCount; ++n)
        g->setColumnWidth(n, fm.horizontalAdvance(QString(Telegrams[n].WidthChars, 'X')) + 20);
}

// Called again after each start, because the kinds in columns 6 and 8 follow the bus. Header items
// that exist are reused.
void TFormKeloIBISWin::SetTelegramHeaders()
{
    for (int n = 1; n <= IbisTestTelegramCount; ++n) {
        QTableWidgetItem *item = StringGridResponse->item(0, n);
        if (!item) {
            item = new QTableWidgetItem();
            StringGridResponse->setItem(0, n, item);
        }
        item->setText(Q(Telegrams[n].Kind));
    }
    for (int c = 11; c <= 13; ++c)
        if (QTableWidgetItem *item = StringGridResponse->item(0, c))
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void TFormKeloIBISWin::ApplySwitches()
{
    std::string range;
    if (GetSwitchNextParam("D", range)) {
        int start = 1, stop = 1;
        ParseIbisAddressRange(range, start, stop);
        SetBoxNumber(ComboBoxMinAddr, start);
        SetBoxNumber(ComboBoxMaxAddr, stop);
    }
}

// Reads the box at each call, so the sweep follows its current content. If the text is no number,
// the address loaded from the settings is used; StopAddress does the same.
int TFormKeloIBISWin::StartAddress() const
{
    return BoxNumber(ComboBoxMinAddr, savedMinAddr_);
}

int TFormKeloIBISWin::StopAddress() const
{
    return BoxNumber(ComboBoxMaxAddr, savedMaxAddr_);
}

int TFormKeloIBISWin::BaudRate() const
{
    return StrToEffectiveBaudRate(Trim(ComboBoxBaudRate->currentText().toStdString()), 1200);
}

TComLineSettings TFormKeloIBISWin::ToolLineSettings() const
{
    TComLineSettings s;
    // The IBIS line settings are taken as they are, and only the baud rate is replaced by the one
    // in the box.
    GetIbisLineSettings(s);
    s.Baud = BaudRate();
    return s;
}

TComPortReceiverClass TFormKeloIBISWin::ToolReceiverClass() const
{
    return ComPortReceiverClassOf<TIBISKeloProtocol>();
}

std::string TFormKeloIBISWin::SavedPortName() const
{
    return KeloIni ? KeloIni->ComPortCommuTestIBIS : std::string();
}

void TFormKeloIBISWin::LoadToolSettings()
{
    // Without a saved rate that matches, the first entry is selected below, so the box does not
    // stay empty. The saved addresses are also remembered as the fallback for StartAddress and
    // StopAddress.
    if (IbisBaudRateTexts)
        IbisBaudRateTexts->FillComboBox(ComboBoxBaudRate, KeloIni ? KeloIni->ComBaudRateStrCommuTestIBIS : "");
    if (ComboBoxBaudRate->currentIndex() < 0 && ComboBoxBaudRate->count() > 0)
        ComboBoxBaudRate->setCurrentIndex(0);
    if (!KeloIni)
        return;
    savedMinAddr_ = KeloIni->ComMinAddrCommuTestIBIS;
    savedMaxAddr_ = KeloIni->ComMaxAddrCommuTestIBIS;
    SetBoxNumber(ComboBoxMinAddr, savedMinAddr_);
    SetBoxNumber(ComboBoxMaxAddr, savedMaxAddr_);
    CheckBoxEchoTest->setChecked(KeloIni->ComSendingEchoTestStrIBIS);
    CheckBoxKeloCntSimu->setChecked(KeloIni->ComActivateKeloCntSimuIBIS);
}

// Copies the widgets into KeloIni and writes no file itself. An address box without a number
// leaves the stored value as it was.
void TFormKeloIBISWin::StoreToolSettings()
{
    if (!KeloIni)
        return;
    KeloIni->ComPortCommuTestIBIS = ComboBoxComPort->currentText().toStdString();
    KeloIni->ComBaudRateStrCommuTestIBIS = TrimLeft(ComboBoxBaudRate->currentText().toStdString());
    KeloIni->ComMinAddrCommuTestIBIS = BoxNumber(ComboBoxMinAddr, KeloIni->ComMinAddrCommuTestIBIS);
    KeloIni->ComMaxAddrCommuTestIBIS = BoxNumber(ComboBoxMaxAddr, KeloIni->ComMaxAddrCommuTestIBIS);
    KeloIni->ComSendingEchoTestStrIBIS = CheckBoxEchoTest->isChecked();
    KeloIni->ComActivateKeloCntSimuIBIS = CheckBoxKeloCntSimu->isChecked();
}

void TFormKeloIBISWin::ApplyAnalyzerOption(const std::string &Port, int, int Baud, int Protocol)
{
    // The third argument is not used by this tool, so 0 is passed on in its place. A baud rate of
    // 0 or less leaves the box unchanged.
    TFormKeloComTestWin::ApplyAnalyzerOption(Port, 0, Baud, Protocol);
    if (IbisBaudRateTexts && Baud > 0) {
        const QString text = Q(IbisBaudRateTexts->PaddedText(Baud));
        const int i = ComboBoxBaudRate->findText(text);
        if (i >= 0)
            ComboBoxBaudRate->setCurrentIndex(i);
        else
            ComboBoxBaudRate->setEditText(text);
    }
}

// Returns the index in the baud box, or -1 when the text is no number or not one of the offered
// rates.
int TFormKeloIBISWin::OfferedRateItem(const std::string &Text) const
{
    // The rate as written, exactly: the nearest rate of the line (4711 runs at 4800) is another
    // rate than the one asked for.
    int rate = 0;
    if (!ParseSwitchNumber(Text, rate))
        return -1;
    for (int i = 0; i < ComboBoxBaudRate->count(); ++i) {
        int item = 0;
        if (ParseSwitchNumber(ComboBoxBaudRate->itemText(i).toStdString(), item) && item == rate)
            return i;
    }
    return -1;
}

std::string TFormKeloIBISWin::OfferedRatesText() const
{
    std::string offered;
    for (int i = 0; i < ComboBoxBaudRate->count(); ++i)
        offered += (i ? ", " : "") + ComboBoxBaudRate->itemText(i).trimmed().toStdString();
    return offered;
}

void TFormKeloIBISWin::ApplyAutoCommSettings()
{
    // A file without a speed means 1200. A rate that is not offered leaves the box alone here;
    // ToolAutoCommValueErrors reports it.
    const int i = OfferedRateItem(AutoComm.SpeedNamed ? AutoComm.Speed : std::string("1200"));
    if (i >= 0)
        ComboBoxBaudRate->setCurrentIndex(i);
    SetBoxNumber(ComboBoxMinAddr, AutoComm.AddrMin);
    SetBoxNumber(ComboBoxMaxAddr, AutoComm.AddrMax);
    CheckBoxEchoTest->setChecked(AutoComm.EchoTest);
    CheckBoxKeloCntSimu->setChecked(AutoComm.CountSimu);
    ResetErrors = AutoComm.ResetErrors;
    // With no cycles to run, the first result that RecordResult receives already meets CycleCount
    // >= Count and starts the auto stop. AutoStopRun then sends the resets.
    if (ResetErrors)
        AutoComm.Count = 0;
}

// Returns an empty string when the speed is usable, otherwise the message. A missing key is fine,
// but a key with an empty value is an error.
std::string TFormKeloIBISWin::ToolAutoCommValueErrors() const
{
    if (!AutoComm.SpeedNamed)
        return std::string();
    const std::string file = AutoCommFileName(Identity.AutoCommBaseName);
    // The file's rate as it is written: one that is no rate of the baud box (a word, a sign, 0,
    // nothing) left the box at the rate it had, and one near a rate of the box (4711) ran at that
    // rate, which the run then tested as if it were given.
    if (AutoComm.Speed.empty())
        return file + " names no baud rate in [Port] Speed (its value is empty): give one of " + OfferedRatesText() +
               " there, or leave the key out for 1200.";
    if (OfferedRateItem(AutoComm.Speed) < 0)
        return file + " names the baud rate \"" + AutoComm.Speed + "\" ([Port] Speed), which is none this tool offers for "
               "IBIS (" + OfferedRatesText() + ").";
    return std::string();
}

// Returns an error text, or an empty string when the run can go on. Said is a separate note for
// the user about which rate is used, and is set only when the choice needs explaining.
std::string TFormKeloIBISWin::ChooseAutoCommTargets(std::string &Said)
{
    const std::string file = AutoCommFileName(Identity.AutoCommBaseName);
    // The baud rate as the port: the file's where it names one, -A's where only -A does; a file
    // and -A that name two rates leave the run not knowing which line it is meant for.
    if (!AnalyzerOptionGiven || AnalyzerOption.BaudText.empty())
        return std::string();
    const std::string given = "-A " + AnalyzerOption.Value;
    if (AnalyzerOption.Protocol != 3) {
        // Q60Desk passes the rate the analyzer was found at: behind another link (VKX, J1708)
        // that is no rate of the IBIS line, which stays the file's, as at a start by hand.
        Said = given + " names the baud rate of another link than IBIS: " +
               TrimLeft(ComboBoxBaudRate->currentText().toStdString()) + " Bd, " +
               (AutoComm.SpeedNamed ? "the rate of " + file : std::string("the default")) + ", is tested.";
        return std::string();
    }
    // Both rates as they are taken, one of the box's each: 1201 is none (its line would run at
    // 1200), and so is no clash with a file's 1200.
    const int optionItem = OfferedRateItem(AnalyzerOption.BaudText);
    if (optionItem < 0)
        return given + " names the baud rate " + AnalyzerOption.BaudText + ", which is none this tool offers for IBIS (" +
               OfferedRatesText() + ")";
    if (AutoComm.SpeedNamed) {
        // List entries are compared, not texts, so two spellings of the same offered number agree.
        if (OfferedRateItem(AutoComm.Speed) != optionItem)
            return file + " names " + AutoComm.Speed + " Bd ([Port] Speed), " + given + " names " +
                   AnalyzerOption.BaudText + " Bd: which baud rate to test is unclear (name it once, or the same in both)";
        return std::string();
    }
    ComboBoxBaudRate->setCurrentIndex(optionItem);
    Said = file + " names no baud rate ([Port] Speed): " + AnalyzerOption.BaudText +
           " Bd, the baud rate of -A, is tested.";
    return std::string();
}

QWidget *TFormKeloIBISWin::CreateSecondWindow()
{
    // Created once and then reused. Only the main window pointer is passed, not a Qt parent, so
    // the destructor has to delete it.
    if (!FormKeloIBISErrorControlWin)
        FormKeloIBISErrorControlWin = new TFormKeloIBISErrorControlWin(this);
    return FormKeloIBISErrorControlWin;
}

QWidget *TFormKeloIBISWin::SecondWindow() const
{
    return FormKeloIBISErrorControlWin;
}

// Opening the manual window needs an idle tool and an existing port. The controls inside that
// window depend only on a running manual command, so they stay usable during a sweep, where
// RunManualCommand refuses a port that is in use.
void TFormKeloIBISWin::UpdateManualControlEnabled()
{
    const bool idle = !Running && !ManualCommandRunning && ComPortExists;
    ActionManualControl->setEnabled(idle);
    ButtonManualControl->setEnabled(idle);
    if (FormKeloIBISErrorControlWin)
        FormKeloIBISErrorControlWin->EnableControls(!ManualCommandRunning);
}

void TFormKeloIBISWin::ShowManualControl()
{
    if (Running || ManualCommandRunning || !ComPortExists || !FormKeloIBISErrorControlWin)
        return;
    TFormKeloIBISErrorControlWin *w = FormKeloIBISErrorControlWin;
    // The same action hides a visible window and shows a hidden one.
    if (w->isVisible()) {
        w->hide();
        return;
    }
    const QPoint at = SecondWindowPosition(w);
    w->PrepareWindowShow(IsXSwitch(), IsExpertSwitch(), StopAddress(), StartAddress(), false, at.y(), at.x());
    w->show();
}

// ---- start and stop --------------------------------------------------------

uint32_t TFormKeloIBISWin::ToolStart(TNorvComPort *Port)
{
    // The frame has just opened the port with the same settings and waited for it.
    return IbisStart(Port, false, false);
}

// Prepares one port for a sweep or a manual command and returns 0 or an error code. The old
// handlers go first, then the preparatory exchanges run, the port is opened afresh, the times are
// computed, and only then are the new handlers attached. The order keeps the answers to the
// preparatory requests out of ReceiveHandler.
uint32_t TFormKeloIBISWin::IbisStart(TNorvComPort *Port, bool Manual, bool OpenPort)
{
    port_ = Port;
    ibisStopping_ = false;
    inAnswer_ = false;
    CurrentAddress = StartAddress();
    CurrentTelegram = 1;
    RowColorToggle = false;
    ResultPending = false;
    const TComLineSettings settings = ToolLineSettings();
    // Turns an exception while opening into false, so both places below can return an error code.
    auto open = [&]() {
        try {
            Port->Close();
            Port->OpenNonBlocking(settings);
            // The line drivers need a moment after opening before the first character.
            Port->WaitMs(150);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    if (OpenPort && !open())
        return CodePortCannotBeOpened;
    // The cast gives null when the port has a different receiver; the protocol start and the
    // counting requests are then skipped.
    auto *protocol = dynamic_cast<TIBISKeloProtocol *>(Port->Receiver.get());
    if (protocol)
        protocol->Start();
    // A timeout left from an earlier run must not call ReplyTimeout during the requests that
    // follow.
    Port->TimeoutTimer->SetEnabled(false);
    Port->TimeoutTimer->OnTimer = nullptr;
    handlerInstalled_ = false;
    if (!Manual) {
        if (CheckBoxEchoTest->isChecked())
            Port->DetectLocalEcho();
        // The analyzers' answers are not judged: a device that missed this still takes the test.
        if (protocol) {
            const bool on = CheckBoxKeloCntSimu->isChecked();
            // One request for each address, with the result ignored. At 200 ms each, 63 silent
            // addresses mean about 12.6 seconds of waiting, so the loop also watches for the
            // program ending.
            for (int a = StartAddress(); a <= StopAddress() && !AppTerminating; ++a) {
                int code = 0;
                uint32_t elapsed = 0;
                if (on)
                    protocol->CountSimulationOn(static_cast<uint8_t>(a), CountSimuWaitMs, code, elapsed);
                else
                    protocol->CountSimulationOff(static_cast<uint8_t>(a), CountSimuWaitMs, code, elapsed);
            }
        }
    }
    if (!open())
        return CodePortCannotBeOpened;
    if (CheckBoxEchoTest->isChecked())
        Port->DetectLocalEcho();
    // Both times depend on the character time of the open port, so they are computed after
    // opening. Without settings the factor is 1.
    ReplyTimeoutMs = IbisReplyTimeoutMs(KeloIni ? KeloIni->ComChrTimeFactor : 1.0f, ComCharTimePlatformFactor,
                                        Port->CharTimeMs);
    PauseMs = IbisPauseMs(KeloIni ? KeloIni->ComChrTimeFactor : 1.0f, ComCharTimePlatformFactor, Port->CharTimeMs);
    Port->TimeoutTimer->SetEnabled(false);
    Port->TimeoutTimer->SetInterval(ReplyTimeoutMs);
    // Characters left from before are dropped before the handler is attached, so they cannot be
    // taken for the first answer.
    RxText.clear();
    Port->OnRxChar = [this](TCustomComPort *, int Count) { ReceiveHandler(Count); };
    Port->TimeoutTimer->OnTimer = [this] { ReplyTimeout(); };
    handlerInstalled_ = true;
    Telegrams.SetBus(Port->TwoWireBus);
    SetTelegramHeaders();
    CheckBoxEchoRcv->setChecked(Port->TwoWireBus);
    // "Manual Control" only while idle (the run itself is marked running only once
    // this start has returned). A manual window left open meets the port in use.
    ButtonManualControl->setEnabled(false);
    ActionManualControl->setEnabled(false);
    // Sends just the first telegram. After that the sweep drives itself: ReceiveHandler or
    // ReplyTimeout leads to RecordResult, which advances the position, and SendCurrentTelegram
    // sends the next one. A manual command sends its own telegrams.
    if (!Manual)
        SendCurrentTelegram();
    return 0;
}

void TFormKeloIBISWin::ToolStop()
{
    IbisStop();
}

void TFormKeloIBISWin::IbisStop()
{
    TNorvComPort *port = port_;
    // Gives the answer in flight up to one second to arrive. RecordResult clears ResultPending and
    // ends the wait. A manual command does not set ResultPending, so it passes straight on.
    if (port && ResultPending && !AppTerminating) {
        QElapsedTimer t;
        t.start();
        // Blocks in the event loop: the answer's characters, the reply timer or
        // the stop's own deadline end each pass.
        while (ResultPending && port_ && t.elapsed() < StopWaitMs && !AppTerminating)
            WaitForEvents(static_cast<uint32_t>(std::max<qint64>(1, StopWaitMs - t.elapsed())));
    }
    // Must come after the wait: once it is set, ProcessRxText takes no more characters and
    // ReplyTimeout returns at once, so the last answer would be lost.
    ibisStopping_ = true;
    inAnswer_ = false;
    if (!port)
        return;
    try {
        port->EndTransmit();
    } catch (const std::exception &) {
        // The port is closed next anyway.
    }
    // Both handlers refer to this window, so they are detached before the port is released for
    // other use.
    port->OnRxChar = nullptr;
    handlerInstalled_ = false;
    port->TimeoutTimer->SetEnabled(false);
    port->TimeoutTimer->OnTimer = nullptr;
    delayTimer_->stop();
    // Stopping the timer means it can no longer end a Pause that is still waiting further up the
    // call stack, so the flag is set by hand.
    PauseEnded = true;
    port->PortInUse = false;
    ResultPending = false;
    ManualCommand = false;
}

void TFormKeloIBISWin::ToolClosePort(TNorvComPort *Port)
{
    if (!Port)
        return;
    // Closed from a timer, so that the handler of an answer that is just being
    // processed finishes on an open port.
    PortClosed = false;
    // Connected anew for each call because the lambda holds this Port. It is disconnected after
    // the wait, otherwise a later timeout would close the earlier port again.
    QMetaObject::Connection c = connect(closeTimer_, &QTimer::timeout, this, [this, Port] {
        TFormKeloComTestWin::ToolClosePort(Port);
        PortClosed = true;
    });
    closeTimer_->start();
    while (!PortClosed && closeTimer_->isActive())
        WaitForEvents(static_cast<uint32_t>(std::max(1, closeTimer_->remainingTime())));
    disconnect(c);
    // Reached when the wait ended without the timer's handler having run; the port is then closed
    // directly.
    if (!PortClosed)
        TFormKeloComTestWin::ToolClosePort(Port);
    PortClosed = true;
    if (port_ == Port)
        port_ = nullptr;
    // Left to the event loop, because RunManualCommand clears ManualCommandRunning only after this
    // method has returned. An immediate update would still see the tool as busy.
    QTimer::singleShot(0, this, [this] { UpdateManualControlEnabled(); });
}

// ---- one exchange -------------------------------------------------------------

void TFormKeloIBISWin::SendCurrentTelegram()
{
    // Stopping covers the wait for the answer in flight: that answer is still taken,
    // but no new telegram goes out.
    if (ManualCommand || ibisStopping_ || Stopping || AppTerminating || !port_)
        return;
    std::string t;
    BuildIbisTelegram(Telegrams[CurrentTelegram].Kind, static_cast<uint8_t>(CurrentAddress), false, t);
    InitIbisTelegram(t, Telegrams[CurrentTelegram].Pattern, port_->TwoWireBus, Telegram);
    port_->TimeoutTimer->SetEnabled(false);
    // Set before sending, since ReceiveHandler holds back characters while no result is pending,
    // and an echo or answer may arrive before SendString returns.
    ResultPending = true;
    bool sent = false;
    try {
        port_->BeginTransmit();
        sent = port_->SendString(t);
    } catch (const std::exception &) {
        sent = false;
    }
    // After a failed send the run waits until it is stopped, by a person; an unattended run
    // has nobody to stop it and fails.
    if (sent && port_) {
        // The reply time starts only after a successful send, so sending does not use it up.
        port_->TimeoutTimer->SetEnabled(true);
    } else if (AutoComm.Active && !TimerAutoStop->isActive()) {
        const std::string why = port_ && !port_->ErrorText.empty() ? ": " + port_->ErrorText : std::string();
        AutoCommFailed("Cannot send on port " + ComboBoxComPort->currentText().toStdString() + why + ".");
        StartAutoStop();
    }
}

// Feeds the collected characters one by one to the telegram and returns true when the answer is
// complete or has failed for good. A line error reported with the last read applies to each
// character handled in this pass.
bool TFormKeloIBISWin::ProcessRxText()
{
    bool lineError = false;
    if (port_)
        lineError = (lineErrors_ & (ceFrame | ceRxParity | ceOverrun)) != 0;
    size_t used = 0;
    bool done = false;
    while (used < RxText.size() && !done && !ibisStopping_) {
        bool fatal = false;
        const bool complete =
            IbisTelegramReceiveChar(static_cast<uint8_t>(RxText[used]), lineError, Telegram, fatal);
        ++used;
        // The port leaves transmit mode once, when the receive step raises Finished. Lowering the
        // flag keeps the next character from doing it again.
        if (Telegram.Finished) {
            if (port_) {
                try {
                    port_->EndTransmit();
                } catch (const std::exception &) {
                }
            }
            Telegram.Finished = false;
        }
        done = complete || fatal;
    }
    // Removes just what was consumed. Characters behind a finished answer stay for the next
    // exchange.
    RxText.erase(0, used);
    return done;
}

void TFormKeloIBISWin::ReceiveHandler(int Count)
{
    if (!port_ || Count <= 0)
        return;
    // The timer rests while characters are read and starts again if the answer is incomplete, so
    // the timeout counts from the latest characters and not from the send.
    port_->TimeoutTimer->SetEnabled(false);
    std::string data;
    try {
        port_->ReadStrLogged(data, Count);
        lineErrors_ = port_->LastErrors();
    } catch (const std::exception &e) {
        port_->ErrorText = e.what();
        port_->ErrorFlag = true;
        return;
    }
    RxText += data;
    // Characters that arrive while no telegram is out, or while the last answer is
    // still being handled (its pause pumps events), wait for the next exchange.
    if ((!ResultPending && !ManualCommand) || inAnswer_)
        return;
    if (!ProcessRxText()) {
        if (!ibisStopping_ && port_)
            port_->TimeoutTimer->SetEnabled(true);
        return;
    }
    AnswerCompleted();
}

void TFormKeloIBISWin::AnswerCompleted()
{
    // Text and colour are copied first because Pause runs the event loop, during which other
    // handlers may run. inAnswer_ makes ReceiveHandler store new characters without processing
    // them meanwhile.
    const std::string text = Telegram.Rx.Text;
    const TIbisResultColour colour = IbisResultColour(Telegram.Rx.ErrorCode);
    inAnswer_ = true;
    if (ManualCommand) {
        // The pause comes before the flags, so SendManualTelegram does not return, and the next
        // telegram does not go out, until the pause is over.
        Pause();
        ManualReplyColour = colour;
        ReplyReceived = true;
        ManualCommand = false;
        inAnswer_ = false;
        return;
    }
    // Recording moves the sweep to its next telegram, so it has to precede the send below. Once an
    // auto stop is due, nothing more is sent.
    RecordResult(text, colour);
    Pause();
    inAnswer_ = false;
    if (!TimerAutoStop->isActive())
        SendCurrentTelegram();
}

void TFormKeloIBISWin::ReplyTimeout()
{
    if (!port_)
        return;
    port_->TimeoutTimer->SetEnabled(false);
    if (ibisStopping_ || AppTerminating || !handlerInstalled_)
        return;
    if ((!ResultPending && !ManualCommand) || inAnswer_)
        return;
    int waiting = 0;
    try {
        // Characters may already lie in the port's buffer although their event has not been
        // handled yet. They are read as an answer instead of being counted as a timeout.
        waiting = port_->InputCount();
    } catch (const std::exception &) {
        waiting = 0;
    }
    if (waiting > 0) {
        ReceiveHandler(waiting);
        return;
    }
    if (ManualCommand) {
        // ReplyReceived ends the wait in SendManualTelegram and is therefore set for a timeout
        // too; ReplyTimedOut tells the two outcomes apart.
        ReplyTimedOut = true;
        ReplyReceived = true;
        ManualCommand = false;
        return;
    }
    // A missing answer is recorded as an empty cell in the plain colour, and the sweep goes on
    // with the next telegram.
    RecordResult(std::string(), ircWindowText);
    if (!TimerAutoStop->isActive())
        SendCurrentTelegram();
}

void TFormKeloIBISWin::Pause()
{
    if (!port_)
        return;
    // Waits in the event loop until the pause timer fires or one character time has passed,
    // whichever comes first. With 10 ms per character and a PauseMs of 28, it ends after about 10
    // ms.
    PauseEnded = false;
    delayTimer_->start(PauseMs);
    QElapsedTimer t;
    t.start();
    const int limit = port_->CharTimeMs;
    while (!PauseEnded && t.elapsed() < limit && !AppTerminating)
        WaitForEvents(static_cast<uint32_t>(std::max<qint64>(1, limit - t.elapsed())));
    delayTimer_->stop();
}

// ---- results -----------------------------------------------------------------

void TFormKeloIBISWin::WriteIbisLog(const std::string &Text)
{
    if (!AutoCommLog || Text.empty())
        return;
    // The log is written in Windows-1252 and flushed after each piece, so a write error shows at
    // the text that caused it. An error fails the auto run.
    const std::string bytes = TextCodec::Utf8ToWin1252(Text);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), AutoCommLog) == bytes.size() &&
                    std::fflush(AutoCommLog) == 0;
    LogLineOpen = true;
    if (!ok)
        AutoCommFailed("Writing of \"" + Text + "\" to log file:\r\n" + std::strerror(errno));
}

void TFormKeloIBISWin::RecordResult(const std::string &Text, TIbisResultColour Colour)
{
    // This one step serves answers and timeouts alike: it ends the pending state, logs, fills the
    // grid and advances the sweep. The position must not change before its end, because the log
    // and the cells use the current address and telegram.
    ResultPending = false;
    if (AutoComm.Active) {
        // The requested cycles are done, so this result is neither logged nor shown, and the
        // position stays where it is.
        if (CycleCount >= AutoComm.Count) {
            if (!TimerAutoStop->isActive())
                StartAutoStop();
            return;
        }
        // A log line starts with the address, followed by a tab and the text for each telegram:
        // "5", tab, first answer, tab, second answer and so on, until the last telegram ends the
        // line.
        if (CurrentTelegram == 1)
            WriteIbisLog(std::to_string(CurrentAddress));
        WriteIbisLog("\t" + Text);
        if (CurrentTelegram == IbisTestTelegramCount) {
            WriteIbisLog("\r\n");
            LogLineOpen = false;
            // A cycle is complete after the last telegram of the stop address, which also holds
            // for a sweep that runs over the top address.
            if (CurrentAddress == StopAddress())
                ++CycleCount;
        }
    }
    if (CurrentTelegram == 1)
        DeviceAsked(CurrentAddress);
    if (!Text.empty())
        DeviceAnswered(CurrentAddress);
    QTableWidget *g = StringGridResponse;
    if (CurrentTelegram == 1) {
        AddResultRow(CurrentAddress == StartAddress());
        ++DataRows;
        SetCell(0, std::to_string(CurrentAddress) + ":");
    }
    const int row = CurrentRow();
    // The "On" and "Off" numbers come from the answer in column 10, which an earlier telegram of
    // this row has already filled. If that cell is empty, both stay blank.
    if (CurrentTelegram == IbisTestTelegramCount) {
        const std::string onOff = Cell(row, 10);
        if (!onOff.empty()) {
            uint8_t on = 0, off = 0;
            ParseIbisTwoHexBytes(onOff, on, off);
            SetCell(12, QLocale().toString(static_cast<qlonglong>(on)).toStdString());
            SetCell(13, QLocale().toString(static_cast<qlonglong>(off)).toStdString());
        }
    }
    g->setCurrentCell(row, CurrentTelegram);
    SetCell(CurrentTelegram, Text);
    if (QTableWidgetItem *item = g->item(row, CurrentTelegram)) {
        const int32_t rgb = IbisResultRGB(Colour);
        item->setForeground(rgb < 0 ? g->palette().color(QPalette::Active, QPalette::WindowText)
                                    : QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    }
    for (int c = 11; c <= 13; ++c)
        if (QTableWidgetItem *item = g->item(row, c))
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The address moves on only after the last telegram, so each device is asked for the whole
    // list before the next one.
    if (CurrentTelegram < IbisTestTelegramCount) {
        ++CurrentTelegram;
    } else {
        CurrentTelegram = 1;
        CurrentAddress = NextIbisTestAddress(CurrentAddress, StartAddress(), StopAddress());
    }
}

// ---- auto communication ---------------------------------------------------------

void TFormKeloIBISWin::AutoStopRun()
{
    // Without a reset request the shared window ends the run. Otherwise the sweep is stopped
    // first, since the resets need the port, and the manual window sends them; its click handler
    // then finishes the run.
    if (!ResetErrors) {
        TFormKeloComTestWin::AutoStopRun();
        return;
    }
    if (Running)
        StartStop();
    // The sweep may have stopped in the middle of a log line, which is closed before the reply
    // lines follow.
    EndLogLine();
    if (!FormKeloIBISErrorControlWin) {
        FinishAutoCommRun();
        return;
    }
    FormKeloIBISErrorControlWin->PrepareWindowShow(IsXSwitch(), IsExpertSwitch(), StopAddress(), StartAddress(),
                                                   false, frameGeometry().top(), frameGeometry().right() + 10);
    // The list may still hold the user's own ticks for the same range, but this run resets each
    // address in it.
    FormKeloIBISErrorControlWin->TickAll();
    FormKeloIBISErrorControlWin->ButtonErrorResetClick();
}

void TFormKeloIBISWin::WriteAutoCommLine(const std::string &Text)
{
    if (!AutoCommLog)
        return;
    WriteIbisLog(Text);
    WriteIbisLog("\r\n");
    // WriteIbisLog marks the line as open even when it writes the line end, so the flag is lowered
    // afterwards.
    LogLineOpen = false;
}

void TFormKeloIBISWin::FinishAutoCommAfterReset()
{
    FinishAutoCommRun();
}

// ---- manual command ---------------------------------------------------------------

void TFormKeloIBISWin::ReportManualStartFailure(TNorvComPort *Port, uint32_t Code)
{
    const std::string head = GetMsg(Msgs, 26) + Port->Port() + GetMsg(Msgs, 27) + "\n\r";
    // A severe code shows an error and closes the window; another nonzero code gives a warning,
    // and the tool stays usable. Code 0 shows nothing.
    if (IsSevereStartCode(Code)) {
        ShowErrorMsg(head + GetMsg(Msgs, 29) + ErrorCodeToHex(Code) + GetMsg(Msgs, 30) + "\r\n" + GetMsg(Msgs, 31));
        ManualCommandRunning = false;
        close();
        return;
    }
    if (Code != 0)
        ShowWarningMsg(head + GetMsg(Msgs, 28) + ErrorCodeToHex(Code) + GetMsg(Msgs, 30));
}

void TFormKeloIBISWin::RunManualCommand(const std::vector<int> &FunctionAreas)
{
    TFormKeloIBISErrorControlWin *w = FormKeloIBISErrorControlWin;
    ActionStartStop->setEnabled(false);
    ButtonStartStop->setEnabled(false);
    // Start and stop are blocked for the whole command because the waits below run the event loop.
    // Each path that leaves the window in use has to call this.
    auto release = [this] {
        ActionStartStop->setEnabled(true);
        ButtonStartStop->setEnabled(true);
    };
    TNorvComPort *port = SelectedPort();
    const std::string portName = ComboBoxComPort->currentText().toStdString();
    if (!port || port->PortInUse) {
        ShowMessageForm(GetMsg(Msgs, 19), GetMsg(Msgs, 23), portName + GetMsg(Msgs, 24));
        release();
        return;
    }
    ManualCommandRunning = true;
    ManualCommand = false;
    port->TimeoutTimer->SetEnabled(false);
    ActionManualControl->setEnabled(false);
    ButtonManualControl->setEnabled(false);
    if (w)
        w->EnableControls(false);
    // Claims the port before opening it, so that another use started from the event loop finds it
    // taken.
    port->PortInUse = true;
    uint32_t code = 0;
    try {
        // Both arguments are true: the port is opened here, since no shared start has done it, and
        // the counting requests and the sweep's first telegram are left out.
        code = IbisStart(port, true, true);
    } catch (const std::exception &) {
        code = 0;
        port->PortInUse = false;
        ToolClosePort(port);
        ShowWarningMsg(GetMsg(Msgs, 17) + portName + GetMsg(Msgs, 18));
        release();
        UpdateManualControlEnabled();
        return;
    }
    if (code != 0) {
        port->PortInUse = false;
        // Detaches the handlers before the port is closed. The same order is used at the normal
        // end below.
        IbisStop();
        ToolClosePort(port);
        ReportManualStartFailure(port, code);
        // The report may have closed the window or the program may be ending, in which case the
        // controls are left as they are.
        if (AppTerminating || !isVisible())
            return;
        release();
        UpdateManualControlEnabled();
        return;
    }
    if (w)
        w->ClearReplies();
    for (int n : FunctionAreas) {
        if (AppTerminating || ibisStopping_)
            break;
        // The reset kind follows the bus, as the sweep's telegrams 6 and 8 do. The address can be
        // 0 when "Broadcast" was selected.
        const std::string kind = port->TwoWireBus ? "br" : "bs";
        std::string answer;
        uint32_t waited = 0;
        if (!SendManualTelegram(kind, n, "bF", answer, waited))
            continue;
        const std::string line = IbisManualReplyLine(n, IsExpertSwitch(), ReplyTimeoutMs, ReplyTimedOut, answer,
                                                     waited);
        if (w)
            w->AddReply(line, ReplyTimedOut ? -1 : IbisResultRGB(ManualReplyColour));
    }
    // Handlers go first, then the claim on the port, then the port itself. The running flag falls
    // before the update, which would otherwise leave "Manual Control" disabled.
    IbisStop();
    port->PortInUse = false;
    ToolClosePort(port);
    ManualCommandRunning = false;
    if (AppTerminating)
        return;
    UpdateManualControlEnabled();
    release();
}

// Sends one telegram and waits for its outcome. True means the exchange was attempted, not that an
// answer came: a timeout also returns true, with an empty text and ReplyTimedOut set. False means
// that nothing was started.
bool TFormKeloIBISWin::SendManualTelegram(const std::string &Kind, int Address, const std::string &Pattern,
                                          std::string &AnswerText, uint32_t &WaitedMs)
{
    AnswerText.clear();
    WaitedMs = 0;
    if (!port_ || ibisStopping_ || AppTerminating)
        return false;
    // Set before sending, because ReceiveHandler and ReplyTimeout use it to route the result here
    // instead of into the grid.
    ManualCommand = true;
    ReplyReceived = false;
    ReplyTimedOut = false;
    ManualReplyColour = ircWindowText;
    std::string t;
    BuildIbisTelegram(Kind, static_cast<uint8_t>(Address), false, t);
    InitIbisTelegram(t, Pattern, port_->TwoWireBus, Telegram);
    port_->TimeoutTimer->SetEnabled(false);
    bool sent = false;
    try {
        port_->BeginTransmit();
        sent = port_->SendString(t);
    } catch (const std::exception &) {
        sent = false;
    }
    if (sent && port_)
        port_->TimeoutTimer->SetEnabled(true);
    QElapsedTimer timer;
    timer.start();
    // The handlers set ReplyReceived from inside the event loop. The limit of one second also ends
    // the wait when sending failed and the reply timer was not started.
    while (!ReplyReceived && !ibisStopping_ && !AppTerminating && timer.elapsed() < ManualWaitMs && port_)
        WaitForEvents(static_cast<uint32_t>(std::max<qint64>(1, ManualWaitMs - timer.elapsed())));
    WaitedMs = static_cast<uint32_t>(timer.elapsed());
    if (port_) {
        try {
            port_->EndTransmit();
        } catch (const std::exception &) {
        }
    }
    // Cleared on each way out of the wait, so characters that come late are no longer treated as
    // this telegram's answer.
    ManualCommand = false;
    if (!ReplyTimedOut)
        AnswerText = Telegram.Rx.Text;
    return true;
}
