#include "UnitFormKeloComTestWin.h"

#include "ScreenFit.h"
#include "ComPortTable.h"
#include "CPort.h"
#include "Dialogs.h"
#include "IniFiles.h"
#include "SafeFiles.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "TerminationSignals.h"
#include "TextCodec.h"
#include "UnattendedRun.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvError.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>

namespace {

std::vector<std::string> TextTable(std::initializer_list<std::pair<int, const char *>> Entries)
{
    std::vector<std::string> t(TestToolTextCount);
    for (const auto &[i, s] : Entries)
        t[static_cast<size_t>(i)] = s;
    return t;
}

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Draws the lines of an answer one below the other; the stored text keeps its CRs for
// the report and the log.
class TTestToolCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &Value, const QLocale &Locale) const override
    {
        if (Value.typeId() == QMetaType::QString)
            return GridCellDisplayText(Value.toString());
        return QStyledItemDelegate::displayText(Value, Locale);
    }
};

} // namespace

std::vector<std::string> KeloTestDefaultTexts()
{
    return TextTable({{0, "Addr."}, {1, "On"}, {2, "Off"}, {6, "Press <"}, {7, "> to start."}, {8, "Press <"},
                      {9, "> to stop."}, {17, "COM port "}, {18, " could not be opened."},
                      {19, "KELO Communication"}, {23, "Access denied."}, {24, " occupied by other KELO task."},
                      {26, "Starting KELO communication at "}, {27, ":"}, {28, "Error "}, {29, "Severe error "},
                      {30, " occured!"}, {31, "Application will be terminated."}});
}

std::vector<std::string> J1708TestDefaultTexts()
{
    return TextTable({{0, "No."}, {1, "On"}, {2, "Off"}, {3, "Time"}, {4, "User Info"}, {5, "Message"},
                      {6, "Press <"}, {7, "> to start."}, {8, "Press <"}, {9, "> to stop."}, {18, "Com port "},
                      {19, "J1708 Communication"}, {23, "Access denied."}, {24, " occupied by other KELO task"},
                      {25, "No transmission echo received from J1708 bus!"},
                      {26, "Starting J1708 communication at "}, {27, ":"}, {28, "Error "}, {29, "Severe error "},
                      {30, " occured!"}, {31, "Application will be terminated."}});
}

std::string AutoCommFileName(const std::string &BaseName)
{
    return (DataFolder.empty() ? GetApplDataDDir() : DataFolder) + BaseName + ".ini";
}

bool AutoCommFilePresent(const std::string &FileName)
{
    struct stat st {};
    return !FileName.empty() && ::lstat(FileName.c_str(), &st) == 0;
}

namespace {

// A handful of keys: a file beyond this is none of ours.
constexpr size_t MaxAutoCommFileBytes = 64 * 1024;

} // namespace

TKeloAutoCommSettings ReadAutoCommFile(const std::string &FileName, const std::string &BaseName,
                                       const TAutoCommKeys &Keys)
{
    TKeloAutoCommSettings s;
    const std::string docs = DocsFolder.empty() ? GetUserDocsDDir() : DocsFolder;
    s.LogFileName = docs + BaseName + ".log";
    if (!AutoCommFilePresent(FileName))
        return s;
    s.Active = true;
    // Read once, as every file from outside: a pipe at the name would block the tool, a
    // device feed it without end. Such a file switches the mode on and fails the run.
    std::string bytes, why;
    if (ReadRegularFile(FileName, MaxAutoCommFileBytes, bytes, why) != TFileReadResult::Ok) {
        s.ReadError = "Cannot read " + why;
        return s;
    }
    // Read as the program's settings files are, so that one saved "in Unicode" by a Windows
    // editor (UTF-16 behind its byte order mark) says what it says.
    const std::string text = IniFileText(bytes);
    if (text.find('\0') != std::string::npos) {
        // UTF-16 without its mark, or no text at all: read so, it would name no key, and the
        // defaults (COM1) would be tested in place of what it holds.
        s.ReadError = "Cannot read " + FileName + ": it holds NUL characters, which are no text (save it as text: "
                      "ANSI, UTF-8 or Unicode with its byte order mark)";
        return s;
    }
    TMemIniFile ini{std::string()};
    TStringList lines;
    lines.SetText(text);
    ini.SetStrings(lines);
    // A key written without a value its tool can take would leave the run testing other devices,
    // another count or another port than the script asked for, and the log would look like
    // success: each such value is named, and its default stands only for a key left out.
    auto refuse = [&s, &FileName](const std::string &Line) {
        s.ValueErrors += (s.ValueErrors.empty() ? "" : "\n") + FileName + " names " + Line + ".";
    };
    auto key = [](const char *Section, const char *Key) { return std::string("[") + Section + "] " + Key; };
    // The value as written, where Taken: the tool reads the key. A key written twice (in one
    // section, or in a section written twice) with two values leaves the run not knowing which
    // one it was meant to test, as a switch given twice does: it is named, and its default
    // stands. The same value twice is one value.
    enum class Given { No, Once, Unclear };
    auto given = [&](const char *Section, const char *Key, std::string &Text, bool Taken) {
        const std::vector<std::string> values = ini.ReadValues(Section, Key);
        if (values.empty())
            return Given::No;
        Text = Trim(values.front());
        for (const std::string &v : values) {
            const std::string other = Trim(v);
            if (!Taken || other == Text)
                continue;
            auto shown = [](const std::string &V) { return V.empty() ? std::string("without a value") : "as \"" + V + "\""; };
            refuse(key(Section, Key) + " twice, " + shown(Text) + " and " + shown(other) +
                   ": which one is meant is unclear (give it once)");
            Text.clear();
            return Given::Unclear;
        }
        return Given::Once;
    };
    // A decimal number in Lo..Hi (the one rule of numbers in switches and in these files), where
    // Taken: the tool reads the key (else its value is unused).
    auto number = [&](const char *Section, const char *Key, const char *What, int Default, int Lo, int Hi,
                      bool Taken) {
        std::string text;
        int v = 0;
        if (given(Section, Key, text, Taken) != Given::Once)
            return Default;
        if (ParseSwitchNumber(text, v) && (!Taken || (v >= Lo && v <= Hi)))
            return v;
        const std::string range = std::to_string(Lo) + ".." + std::to_string(Hi);
        if (Taken && text.empty())
            refuse(std::string("no ") + What + " in " + key(Section, Key) + " (its value is empty): give a decimal number in " +
                   range + " there, or leave the key out for " + std::to_string(Default));
        else if (Taken)
            refuse(std::string("the ") + What + " \"" + text + "\" (" + key(Section, Key) +
                   "), which is no decimal number in " + range);
        return Default;
    };
    auto flag = [&](const char *Section, const char *Key, bool Default) {
        const bool taken = std::find(Keys.AuxFlags.begin(), Keys.AuxFlags.end(), Key) != Keys.AuxFlags.end();
        std::string text;
        int v = 0;
        if (given(Section, Key, text, taken) != Given::Once)
            return Default;
        // Any number is a flag, as the settings files read them (files that said 2 for on stay
        // on), written as every number of these files is: decimal digits.
        if (ParseSwitchNumber(text, v))
            return v != 0;
        if (taken && text.empty())
            refuse(std::string("no value in ") + key(Section, Key) + " (its value is empty): give 1 (on) or 0 (off) there, "
                   "or leave the key out for " + (Default ? "1" : "0"));
        else if (taken)
            refuse("the value \"" + text + "\" (" + key(Section, Key) +
                   "), which is no decimal number (0 is off, any other number on)");
        return Default;
    };
    std::string port;
    const Given portGiven = given("Port", "Name", port, true);
    s.PortNamed = portGiven == Given::Once && !port.empty();
    if (s.PortNamed)
        s.PortName = port;
    else if (portGiven == Given::Once)
        refuse("no port in [Port] Name (its value is empty): give the port to test there, or leave the key out for "
               "the port of -A or COM1");
    if (Keys.Speed)
        s.SpeedNamed = given("Port", "Speed", s.Speed, true) == Given::Once;
    const bool addresses = Keys.AddrMax > 0;
    s.AddressNamed = !ini.ReadValues("Address", "Min").empty() || !ini.ReadValues("Address", "Max").empty();
    s.AddrMin = number("Address", "Min", "first address", 1, Keys.AddrMin, Keys.AddrMax, addresses);
    s.AddrMax = number("Address", "Max", "last address", 1, Keys.AddrMin, Keys.AddrMax, addresses);
    std::string log;
    const Given logGiven = given("Logfile", "Name", log, true);
    if (logGiven == Given::Once && log.empty()) {
        refuse("no log in [Logfile] Name (its value is empty): give the log's file name there, or leave the key out "
               "for " + BaseName + ".log in the documents folder");
    } else if (logGiven == Given::Once) {
        if (ExtractFilePath(log).empty())
            log = docs + log;
        s.LogFileName = log;
    }
    // A count of at most nine digits, and at least 1: the run stops once its count is done, so 0
    // would test one sweep (the IBIS tool: one answer, not logged), neither none nor without end,
    // as whoever writes 0 may mean. The time-out's milliseconds must fit a timer.
    constexpr int IntMax = std::numeric_limits<int>::max();
    s.Count = number("Iterations", "Count", "count", 10, 1, 999999999, true);
    s.TimeoutSec = std::clamp(number("Iterations", "Timeout", "time-out", 0, 0, IntMax / 1000, Keys.Timeout), 0,
                              IntMax / 1000);
    s.Polling = flag("Aux", "Polling", true);
    s.HexNumbers = flag("Aux", "HexNumbers", false);
    s.ClearCounts = flag("Aux", "ClearCounts", false);
    s.EchoTest = flag("Aux", "EchoTest", false);
    s.CountSimu = flag("Aux", "CountSimu", false);
    s.ResetErrors = flag("Aux", "ResetErrors", false);
    return s;
}

std::string ChooseAutoCommPort(const TKeloAutoCommSettings &File, const std::string &FileName,
                               const TAnalyzerOptionFields *Option, std::string &Said, std::string &Refused)
{
    Said.clear();
    Refused.clear();
    std::string filePort = File.PortNamed ? File.PortName : std::string();
    NormalizeComPortName(filePort);
    filePort = UpperCase(filePort);
    const std::string optionPort = UpperCase(Option ? Option->Port : std::string());
    // "-A ,1" names no port: COM1 by hand, but the run nobody watches was given none.
    if (Option && !AnalyzerOptionPortError(*Option).empty()) {
        Refused = AnalyzerOptionPortError(*Option);
        Refused.pop_back();   // its full stop: the run's own ending follows
        return std::string();
    }
    if (!filePort.empty() && !optionPort.empty() && !SameText(filePort, optionPort)) {
        Refused = FileName + " names " + filePort + " ([Port] Name), -A " + Option->Value + " names " + optionPort +
                  ": which port to test is unclear (name it once, or the same in both)";
        return std::string();
    }
    if (!filePort.empty())
        return filePort;
    if (!optionPort.empty()) {
        Said = FileName + " names no port ([Port] Name): " + optionPort + ", the port of -A, is tested.";
        return optionPort;
    }
    Said = "Neither " + FileName + " ([Port] Name) nor -A names a port: " + File.PortName + " is tested.";
    return File.PortName;
}

TSwitchGrammar TestToolSwitchGrammar(const TKeloTestToolIdentity &Identity)
{
    TSwitchGrammar g(Identity.AppTitle);
    g.Value("A", "port[,addr[,baud[,link]]]").Flag("X");
    if (Identity.AcceptsExpertSwitch)
        AddKeloIniSwitches(g, KeloIniExpert);
    // The language, the character-time factor of the replies' time-outs, the workers' desk.
    AddKeloIniSwitches(g, {"L", "CTF", "WD"});
    AddSystemSwitches(g, true);
    if (Identity.AddToolSwitches)
        Identity.AddToolSwitches(g);
    return g;
}

const TSwitchReading &TestToolSwitches(const TKeloTestToolIdentity &Identity)
{
    if (CurrentSwitchReading() == nullptr || CurrentSwitchReading()->Program() != Identity.AppTitle)
        UseSwitchReading(ReadSwitches(TestToolSwitchGrammar(Identity), CommandLineParams()));
    return *CurrentSwitchReading();
}

int RunTestToolProgram(int argc, char **argv, const TKeloTestToolIdentity &Identity,
                       const std::function<std::unique_ptr<TFormKeloComTestWin>()> &MakeWindow)
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch(Identity.AppTitle);
    QApplication app(argc, argv);
    QApplication::setApplicationName(Q(Identity.AppTitle));
    QApplication::setApplicationDisplayName(Q(Identity.AppTitle));
    // Before the settings take their switches: a refused one is taken nowhere. An unattended
    // run names the refusals as the reason it tests nothing; by hand they are said here and in
    // a box of the window.
    const TSwitchReading &switches = TestToolSwitches(Identity);
    const bool unattended = AutoCommFilePresent(AutoCommFileName(Identity.AutoCommBaseName));
    if (!unattended)
        TellRefusals(switches);
    // Nobody is at the screen from the first box on: the settings and the language choice
    // come before the window finds the file.
    if (unattended)
        UnattendedRun::Begin(Identity.AppTitle);
    InitializeKeloIni();
    InitializeKeloLanguage();
    int result = 0;
    {
        std::unique_ptr<TFormKeloComTestWin> form = MakeWindow();
        form->show();
        result = TerminationSignals::RunEventLoop();
        if (TerminationSignals::Caught()) {
            // Stopped by a signal: the window ends as its close ends it (the test stopped, the
            // log closed, the settings kept), and an automatic run that had not ended failed.
            const bool unfinished = form->AutoComm.Active && !form->AutoCommFinished;
            if (form->isVisible())
                form->close();
            if (unfinished)
                form->AutoCommExitCode = 1;
        }
        if (result == 0)
            result = form->AutoCommExitCode;
        // By hand too: what the line asked for was not done as asked.
        if (result == 0 && !form->SwitchError.empty())
            result = 1;
    }
    FinalizeKeloLanguage();
    // Saves the settings: a box that says it failed still answers itself.
    FinalizeKeloIni();
    if (UnattendedRun::IsOn()) {
        if (result == 0 && UnattendedRun::GaveUp())
            result = 1;
        UnattendedRun::End();
    }
    return result;
}

bool PostToolStarted(HWND Target, HWND OwnHandle)
{
    if (Target == 0 || OwnHandle == 0)
        return true;
    return PostMessage(Target, WM_TOOL_STARTED, 1, static_cast<LPARAM>(OwnHandle));
}

int TestToolReplyTimeMs(const TKeloTestToolIdentity &Identity, float ComChrTimeFactor, int CharTimeMs)
{
    // The port unit's own character-time factor is 1.0 in the test tools.
    constexpr double PortCharTimeFactor = 1.0;
    double ms = static_cast<double>(ComChrTimeFactor) * Identity.ReplyTimeFactorMs * PortCharTimeFactor;
    if (Identity.MinReplyCharTimes > 0 && ms < 10.0 * CharTimeMs)
        ms = static_cast<double>(Identity.MinReplyCharTimes) * CharTimeMs * PortCharTimeFactor;
    return std::max(1, static_cast<int>(std::lround(ms)));
}

int ListRowsThatFit(int ClientHeight, int RowHeight)
{
    if (RowHeight <= 0)
        return 2;
    return ClampListRowCount(ClientHeight / RowHeight);
}

QString GridCellDisplayText(const QString &Text)
{
    QString t = Text;
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

QPoint PlaceBesideMainWindow(const QRect &Main, const QSize &Size, const QRect &Available)
{
    int x = Main.right() + 10;
    int y = Main.top();
    if (!Available.isEmpty()) {
        if (x + Size.width() > Available.right() + 1)
            x = Available.right() + 1 - Size.width();
        if (y + Size.height() > Available.bottom() + 1)
            y = Available.bottom() + 1 - Size.height();
        x = std::max(x, Available.left());
        y = std::max(y, Available.top());
    }
    return {x, y};
}

std::string PortOpenFailureReason(const std::string &Reason, int OsError, const std::string &Device)
{
    std::string text = Reason;
    if (OsError == EACCES || OsError == EPERM) {
        std::string group;
        struct stat st {};
        if (!Device.empty() && ::stat(Device.c_str(), &st) == 0) {
            if (const struct group *g = ::getgrgid(st.st_gid))
                group = g->gr_name;
        }
        text += "\r\nYou must be a member of the group that owns " + (Device.empty() ? std::string("the device") : Device) +
                (group.empty() ? std::string() : " (\"" + group + "\")") +
                " (on Debian: dialout). Add yourself with \"sudo adduser $USER " +
                (group.empty() ? std::string("dialout") : group) + "\", then log in again.";
    }
    return text;
}

int WorkersDeskRowHeight(int GridHeight, int Rows)
{
    return std::max(1, GridHeight / (std::max(Rows, 1) + 1));
}

int WorkersDeskFontHeight(int GridHeight, int Rows)
{
    const int h = static_cast<int>(std::lround(0.57 * GridHeight / (std::max(Rows, 1) + 1))) + 2;
    return std::max(4, h);
}

int ClampListRowCount(int Value)
{
    return std::clamp(Value, 2, 999);
}

bool IsSevereStartCode(uint32_t Code)
{
    return IsErrorCode(Code);
}

// ---------------------------------------------------------------------------

TFormKeloComTestWin::TFormKeloComTestWin(const TKeloTestToolIdentity &Identity_, QWidget *Parent)
    : QMainWindow(Parent), Identity(Identity_)
{
    std::string name = Identity.WindowClassName;
    if (!name.empty() && name[0] == 'T')
        name.erase(0, 1);
    setObjectName(Q(name));
    KeepFrameOnScreen(this);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    auto *top = new QHBoxLayout();
    ComboBoxComPort = new QComboBox(central);
    ComboBoxComPort->setObjectName("ComboBoxComPort");
    ButtonStartStop = new QPushButton("Start/Stop", central);
    ButtonStartStop->setObjectName("ButtonStartStop");
    ButtonStartStop->setCheckable(true);
    LabelStartStopKey = new QLabel(central);
    LabelStartStopKey->setObjectName("LabelStartStopKey");
    SpinEditListRowCount = new QSpinBox(central);
    SpinEditListRowCount->setObjectName("SpinEditListRowCount");
    SpinEditListRowCount->setRange(2, 999);
    SpinEditListRowCount->setSingleStep(1);
    CheckBoxEchoRcv = new QCheckBox("EchoRcv", central);
    CheckBoxEchoRcv->setObjectName("CheckBoxEchoRcv");
    CheckBoxEchoRcv->setEnabled(false);
    top->addWidget(ComboBoxComPort);
    top->addWidget(ButtonStartStop);
    top->addWidget(LabelStartStopKey);
    top->addWidget(SpinEditListRowCount);
    top->addWidget(CheckBoxEchoRcv);
    PanelOptions = new QHBoxLayout();
    top->addLayout(PanelOptions);
    top->addStretch(1);
    column->addLayout(top);

    StringGridResponse = new QTableWidget(2, 1, central);
    StringGridResponse->setObjectName("StringGridResponse");
    StringGridResponse->verticalHeader()->hide();
    StringGridResponse->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridResponse->verticalHeader()->setDefaultSectionSize(17);
    StringGridResponse->setItemDelegate(new TTestToolCellDelegate(StringGridResponse));
    StringGridResponse->setWordWrap(false);
    // Row 0 holds the column titles (the report writes it); the header above the rows shows
    // them, so that a column can be widened by dragging its edge.
    {
        QHeaderView *h = StringGridResponse->horizontalHeader();
        h->setSectionResizeMode(QHeaderView::Interactive);
        h->setSectionsClickable(false);
        h->setHighlightSections(false);
        h->setStretchLastSection(false);
        h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    StringGridResponse->setRowHidden(0, true);
    StringGridResponse->viewport()->installEventFilter(this);
    connect(StringGridResponse->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &From, const QModelIndex &To) {
                GridDataChanged(From.row(), To.row(), From.column(), To.column());
            });
    connect(StringGridResponse->model(), &QAbstractItemModel::columnsInserted, this, [this] { SyncHeaderLabels(); });
    connect(StringGridResponse->model(), &QAbstractItemModel::rowsInserted, this, [this] {
        StringGridResponse->setRowHidden(0, !WorkersDeskLayout);
    });
    column->addWidget(StringGridResponse, 1);
    setCentralWidget(central);

    StatusPanel0 = new QLabel(this);
    StatusPanel1 = new QLabel(this);
    // The texts come from the language file and the settings: never markup.
    StatusPanel0->setTextFormat(Qt::PlainText);
    StatusPanel1->setTextFormat(Qt::PlainText);
    LabelStartStopKey->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

    TimerAutoStart = new QTimer(this);
    TimerAutoStop = new QTimer(this);
    TimerAutoClose = new QTimer(this);
    for (QTimer *t : {TimerAutoStart, TimerAutoStop, TimerAutoClose}) {
        t->setInterval(10);
        t->setSingleShot(true);
    }
    connect(TimerAutoStart, &QTimer::timeout, this, [this] {
        // The log is made once the run can begin, when its port is open (StartTest): a run that
        // cannot begin leaves whatever is at the log's name as it was.
        if (!autoPortMissing_.empty()) {
            // Another port would test other devices than those asked for.
            // Said on the console and by the exit code: the log holds result rows only.
            const std::string text = "Port " + autoPortMissing_ + " is not present: the automatic test did not run.";
            AutoCommFailed(text);
            FinishAutoCommRun();
            return;
        }
        StartStop();
        if (!Running) {
            // A run that could not start would leave the unattended tool waiting for ever.
            ReportAutoStartFailure();
            FinishAutoCommRun();
        }
    });
    connect(TimerAutoStop, &QTimer::timeout, this, [this] { AutoStopRun(); });
    connect(TimerAutoClose, &QTimer::timeout, this, [this] { close(); });

    CreateActions();
    connect(ButtonStartStop, &QPushButton::clicked, this, [this] { StartStop(); });
    connect(SpinEditListRowCount, &QSpinBox::valueChanged, this, [this](int v) { ListRowCountChanged(v); });
    Msgs.Clear();
    for (const std::string &t : Identity.DefaultTexts)
        Msgs.Add(t);
    while (MsgCount(Msgs) < TestToolTextCount)
        Msgs.Add("");
}

TFormKeloComTestWin::~TFormKeloComTestWin()
{
    CloseAutoCommLog();
    registration_.reset();
    ActivePort = nullptr;
    ComPortList.reset();
    if (ownsUnattendedRun_)
        UnattendedRun::End();
}

void TFormKeloComTestWin::CreateActions()
{
    auto make = [this](const char *name, const char *text, std::initializer_list<QKeySequence> keys) {
        auto *a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(name);
        a->setShortcuts(QList<QKeySequence>(keys));
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    ActionStartStop = make("ActionStartStop", "Start/Stop", {QKeySequence(Qt::Key_B)});
    ActionEsc = make("ActionEsc", "Esc", {QKeySequence(Qt::Key_Escape)});
    ActionClearList = make("ActionClearList", "Clear response list",
                           {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)});
    ActionSaveList = make("ActionSaveList", "Save response list", {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)});
    ActionSelectComPort = make("ActionSelectComPort", "Select Com Port", {QKeySequence(Qt::CTRL | Qt::Key_C)});
    ActionHelp = make("ActionHelp", "Help", {QKeySequence(Qt::Key_F1)});
    ActionShowMainWindow = make("ActionShowMainWindow", "show main window",
                                {QKeySequence(Qt::ALT | Qt::Key_W), QKeySequence(Qt::Key_F9)});
    connect(ActionStartStop, &QAction::triggered, this, [this] { StartStop(); });
    connect(ActionEsc, &QAction::triggered, this, [this] {
        if (Running && !ManualCommandRunning)
            StopTest();
    });
    connect(ActionClearList, &QAction::triggered, this, [this] { ClearResponseList(); });
    connect(ActionSaveList, &QAction::triggered, this, [this] { SaveResponseList(); });
    connect(ActionSelectComPort, &QAction::triggered, this, [this] {
        ComboBoxComPort->setFocus();
        ComboBoxComPort->showPopup();
    });
    connect(ActionShowMainWindow, &QAction::triggered, this, [this] { RestoreFromMinimized(); });
    if (Identity.HasManualWindowAction) {
        ActionManualWindow = make("ActionManualWindow", "Manual window", {QKeySequence(Qt::CTRL | Qt::Key_M)});
        connect(ActionManualWindow, &QAction::triggered, this, [this] { ShowHideSecondWindow(); });
    }
}

HWND TFormKeloComTestWin::Handle() const
{
    return registration_ ? registration_->Handle() : 0;
}

std::string TFormKeloComTestWin::StartStopKeyText() const
{
    return ActionStartStop->shortcut().toString().toStdString();
}

void TFormKeloComTestWin::InstallSaveHandler()
{
    if (!KeloIni)
        return;
    void (*writeToolKeys)(TNorvIniFile &) = Identity.WriteToolKeys;
    KeloIni->OnSave = [writeToolKeys] {
        if (!KeloIni)
            return;
        try {
            TNorvIniFile ini(GetIniFileName());
            // Written only in the place of a file: a link someone put at the name is named and left.
            ini.LeaveLinks();
            if (KeloIni->LanguageConfirmed)
                ini.WriteString("Language", "LanguageFileName", KeloIni->LanguageFileName);
            if (writeToolKeys)
                writeToolKeys(ini);
            ini.WriteBool("GUI", "UseingWorkersDesk", KeloIni->UseingWorkersDesk);
            KeloIni->Saved = true;
        } catch (const std::exception &e) {
            ShowMessage(e.what());
        }
    };
}

void TFormKeloComTestWin::FormCreate()
{
    if (createDone_)
        return;
    createDone_ = true;
    // 1. Texts.
    if (KeloIni)
        LoadFormTexts(KeloIni->ProgLanguageFile, this, nullptr, &Msgs);
    // 2. Save handler.
    InstallSaveHandler();
    // 3. Ports.
    ComPortList = std::make_unique<TNorvComPortList>();
    const TNorvComPortNames &names = ComPortNames();
    const TComPortReceiverClass receiver = ToolReceiverClass();
    for (int i = 0; i < names.Count(); ++i) {
        bool ok = false;
        ComPortList->AddPort(names.Get(i), NorvComPortClassOf<TNorvComPort>(), ok, receiver);
        if (!ok)
            break;
    }
    ComPortList->FillComboBox(ComboBoxComPort, SavedPortName());
    if (ComboBoxComPort->currentIndex() < 0 && ComboBoxComPort->count() > 0)
        ComboBoxComPort->setCurrentIndex(0);
    ComPortExists = ComPortList->Count() > 0;
    // 4. Switches, caption, sizes, settings, key text, "-A", second window. A refused switch
    // is taken nowhere: the readers see only what the reading took.
    SwitchError = TestToolSwitches(Identity).RefusalText();
    GetHandleSwitch(MainProgHandle);
    SetCaptionFromSwitches();
    DesignWidth = width();
    DesignHeight = height();
    DesignRatio = DesignHeight > 0 ? static_cast<double>(DesignWidth) / DesignHeight : 1.0;
    // Before the first layout the grid has no height of its own: the count follows the
    // laid-out grid at the first show and at every resize after (GridResized).
    lastFitRows_ = RowsThatFitGrid();
    SpinEditListRowCount->setValue(lastFitRows_);
    LoadToolSettings();
    LabelStartStopKey->setText(Q(StartStopKeyText()));
    ApplyAnalyzerSwitch();
    secondWindow_ = CreateSecondWindow();
    // The registration makes the window reachable by handle and by class name.
    registration_ = std::make_unique<TWindowRegistration>(Identity.WindowClassName, windowTitle().toStdString());
    registration_->TrackWidget(this);
    registration_->OnMessage = [this](const TWindowMessage &m) { HandleWindowMessage(m); };
    // 5. Tell the main program.
    if (MainProgHandle != 0)
        PostToolStarted(MainProgHandle, Handle());
}

void TFormKeloComTestWin::SetCaptionFromSwitches()
{
    if (IsXSwitch() || (Identity.AcceptsExpertSwitch && IsExpertSwitch())) {
        const std::string caption = ExeBaseName + " " + ExeProductVersion;
        setWindowTitle(Q(caption));
        QGuiApplication::setApplicationDisplayName(Q(caption));
    } else {
        setWindowTitle(Q("norv-Haus - " + Identity.DesignCaption));
    }
}

void TFormKeloComTestWin::ApplyAnalyzerSwitch()
{
    // The fields as given, for an unattended run that must know whether -A named its port.
    AnalyzerOptionGiven = ReadAnalyzerOption(AnalyzerOption);
    std::string port;
    int address = 0, baud = 0, protocol = 0;
    if (GetAnalyzerOption(port, address, baud, protocol))
        ApplyAnalyzerOption(port, address, baud, protocol);
}

void TFormKeloComTestWin::ApplyAnalyzerOption(const std::string &Port, int, int, int)
{
    std::string name = Port;
    NormalizeComPortName(name);
    const int i = ComboBoxComPort->findText(Q(name), Qt::MatchFixedString);
    ComboBoxComPort->setCurrentIndex(i >= 0 ? i : (ComboBoxComPort->count() > 0 ? 0 : -1));
}

void TFormKeloComTestWin::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    if (FirstActivation)
        FirstActivate();
}

void TFormKeloComTestWin::FirstActivate()
{
    if (!FirstActivation)
        return;
    FirstActivation = false;
    const bool desk = KeloIni && KeloIni->UseingWorkersDesk;
    if (desk != WorkersDeskLayout) {
        if (isMaximized())
            showNormal();
        resize(DesignWidth, DesignHeight);
        SetWorkersDeskLayout(desk);
    }
    DesignColWidths.clear();
    for (int c = 0; c < StringGridResponse->columnCount(); ++c)
        DesignColWidths.push_back(StringGridResponse->columnWidth(c));
    AdjustLastColumns();
    ShowStartKeyText();
    AutoComm = ReadAutoCommFile(AutoCommFileName(Identity.AutoCommBaseName), Identity.AutoCommBaseName,
                                Identity.AutoCommKeys);
    if (AutoComm.Active && !UnattendedRun::IsOn()) {
        // A window made without the tool's program (its tests) begins the unattended run itself.
        UnattendedRun::Begin(Identity.AppTitle);
        ownsUnattendedRun_ = true;
    } else if (!AutoComm.Active && UnattendedRun::IsOn()) {
        // The file went between the program's start and now: the window is a person's.
        UnattendedRun::End();
    }
    if (AutoComm.Active && !AutoComm.ReadError.empty()) {
        // Its values unknown, the run would test another port or other devices than asked for.
        StatusPanel0->setText("Auto Communication");
        AutoCommFailed(AutoComm.ReadError + ": the automatic test did not run.");
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    if (AutoComm.Active) {
        StatusPanel0->setText("Auto Communication");
        // The file and -A may both name what the run tests: only what they agree on is tested,
        // and the console says where the file left it to -A or to the default.
        const std::string file = AutoCommFileName(Identity.AutoCommBaseName);
        std::string said, refused = SwitchError, name;
        // Every refused switch and every value of the file that is none of its key's is named
        // at once, before anything is chosen from them.
        for (const std::string &more : {AutoComm.ValueErrors, ToolAutoCommValueErrors()})
            if (!more.empty())
                refused += (refused.empty() ? "" : "\n") + more;
        if (refused.empty())
            name = ChooseAutoCommPort(AutoComm, file, AnalyzerOptionGiven ? &AnalyzerOption : nullptr, said, refused);
        std::string saidTargets;
        if (refused.empty()) {
            const int i = ComboBoxComPort->findText(Q(name), Qt::MatchFixedString);
            if (i >= 0)
                ComboBoxComPort->setCurrentIndex(i);
            else
                autoPortMissing_ = name.empty() ? AutoComm.PortName : name;
            ApplyAutoCommSettings();
            refused = ChooseAutoCommTargets(saidTargets);
        }
        if (!refused.empty()) {
            // Nothing is sent: a run on another port or device than the one meant could pass.
            if (refused.back() == '.')
                refused.pop_back();
            AutoCommFailed(refused + ": the automatic test did not run.");
            QTimer::singleShot(0, this, [this] { close(); });
            return;
        }
        for (const std::string &line : {said, saidTargets})
            if (!line.empty())
                UnattendedRun::Say(line);
    } else if (!SwitchError.empty()) {
        ShowErrorMsg(SwitchError);
    }
    if (!ComPortExists) {
        // A ports table that cannot be read is said as such: there may well be ports.
        const std::string &tableError = ComPortNames().ErrorText;
        if (AutoComm.Active)
            AutoCommExitCode = 1;
        ShowErrorMsg(tableError.empty() ? GetMsg(KeloLanguageMsgs, 0) : tableError);
        // Closed from the event loop: the window is still being shown here.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    if (AutoComm.Active)
        TimerAutoStart->start();
}

void TFormKeloComTestWin::AdjustLastColumns()
{
    const int n = StringGridResponse->columnCount();
    if (n < 2 || WorkersDeskLayout)
        return;
    int used = 0;
    for (int c = 0; c < n - 2; ++c)
        used += StringGridResponse->columnWidth(c);
    const int thumb = StringGridResponse->verticalScrollBar()->sizeHint().width();
    const int rest = std::max(20, (StringGridResponse->viewport()->width() - used - thumb) / 2);
    StringGridResponse->setColumnWidth(n - 2, std::max(rest, ColumnNeededWidth(n - 2)));
    StringGridResponse->setColumnWidth(n - 1, std::max(rest, ColumnNeededWidth(n - 1)));
}

void TFormKeloComTestWin::SetWorkersDeskLayout(bool On)
{
    WorkersDeskLayout = On;
    // The workers' desk fills the window with rows of one height, the titles among them;
    // the normal layout shows them in a header whose column edges can be dragged.
    StringGridResponse->horizontalHeader()->setVisible(!On);
    StringGridResponse->setRowHidden(0, !On && StringGridResponse->rowCount() > 0);
    QFont f(On ? "Arial" : "MS Sans Serif");
    f.setPointSize(On ? 9 : 8);
    StringGridResponse->setFont(f);
    if (On) {
        StringGridResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StringGridResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StringGridResponse->verticalHeader()->setDefaultSectionSize(18);
        ApplyWorkersDeskSizes();
    } else {
        StringGridResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        StringGridResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        StringGridResponse->verticalHeader()->setDefaultSectionSize(17);
        for (int c = 0; c < static_cast<int>(DesignColWidths.size()) && c < StringGridResponse->columnCount(); ++c)
            StringGridResponse->setColumnWidth(c, DesignColWidths[static_cast<size_t>(c)]);
    }
}

void TFormKeloComTestWin::ApplyWorkersDeskSizes()
{
    const int rows = std::max(1, SpinEditListRowCount->value() - 1);
    const int gridHeight = StringGridResponse->viewport()->height();
    const int rowHeight = WorkersDeskRowHeight(gridHeight, rows);
    StringGridResponse->verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int r = 0; r < StringGridResponse->rowCount(); ++r)
        StringGridResponse->setRowHeight(r, rowHeight);
    QFont f = StringGridResponse->font();
    f.setPixelSize(WorkersDeskFontHeight(gridHeight, rows));
    StringGridResponse->setFont(f);
    int designTotal = 0;
    for (int w : DesignColWidths)
        designTotal += w;
    if (designTotal > 0) {
        const double scale = static_cast<double>(StringGridResponse->viewport()->width()) / designTotal;
        for (int c = 0; c < static_cast<int>(DesignColWidths.size()) && c < StringGridResponse->columnCount(); ++c)
            StringGridResponse->setColumnWidth(
                c, std::max(1, static_cast<int>(std::lround(DesignColWidths[static_cast<size_t>(c)] * scale))));
    }
}

void TFormKeloComTestWin::resizeEvent(QResizeEvent *Event)
{
    QMainWindow::resizeEvent(Event);
    if (!createDone_)
        return;
    if (WorkersDeskLayout) {
        // The desk layout scales with the window, which keeps the proportions of its design.
        if (!keepingRatio_ && DesignRatio > 0 && !isMaximized() && !isFullScreen()) {
            const int h = static_cast<int>(std::lround(width() / DesignRatio));
            if (std::abs(h - height()) > 1) {
                keepingRatio_ = true;
                resize(width(), h);
                keepingRatio_ = false;
            }
        }
        ApplyWorkersDeskSizes();
        return;
    }
}

bool TFormKeloComTestWin::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == StringGridResponse->viewport() && Event->type() == QEvent::Resize)
        GridResized();
    return QMainWindow::eventFilter(Watched, Event);
}

int TFormKeloComTestWin::RowsThatFitGrid() const
{
    // The viewport holds the data rows; the header row stands above it.
    const int rowHeight = StringGridResponse->verticalHeader()->defaultSectionSize();
    return ListRowsThatFit(StringGridResponse->viewport()->height() + rowHeight, rowHeight);
}

void TFormKeloComTestWin::GridResized()
{
    if (!createDone_ || WorkersDeskLayout)
        return;
    const int fit = RowsThatFitGrid();
    // Only a count that followed the window follows it further; a count the user chose stays.
    if (SpinEditListRowCount->value() == lastFitRows_)
        SpinEditListRowCount->setValue(fit);
    lastFitRows_ = fit;
    AdjustLastColumns();
}

void TFormKeloComTestWin::SyncHeaderLabels()
{
    if (syncingHeader_)
        return;
    syncingHeader_ = true;
    QTableWidget *g = StringGridResponse;
    for (int c = 0; c < g->columnCount(); ++c) {
        const QTableWidgetItem *top = g->item(0, c);
        QTableWidgetItem *h = g->horizontalHeaderItem(c);
        if (!h) {
            h = new QTableWidgetItem();
            g->setHorizontalHeaderItem(c, h);
        }
        h->setText(top ? top->text() : QString());
        h->setTextAlignment(top && top->textAlignment() != 0 ? Qt::Alignment(top->textAlignment())
                                                             : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    g->setRowHidden(0, !WorkersDeskLayout);
    syncingHeader_ = false;
}

int TFormKeloComTestWin::CellNeededWidth(int Row, int Col) const
{
    QTableWidget *g = StringGridResponse;
    if (Row == 0)
        return g->horizontalHeader()->sectionSizeHint(Col);
    const QTableWidgetItem *item = g->item(Row, Col);
    if (!item || item->text().isEmpty())
        return 0;
    QStyleOptionViewItem option;
    option.initFrom(g->viewport());
    option.font = item->font();
    option.widget = g;
    const QModelIndex index = g->model()->index(Row, Col);
    return g->itemDelegateForIndex(index)->sizeHint(option, index).width() + 4;
}

int TFormKeloComTestWin::ColumnNeededWidth(int Col) const
{
    int need = 0;
    for (int r = 0; r < StringGridResponse->rowCount(); ++r)
        need = std::max(need, CellNeededWidth(r, Col));
    return need;
}

void TFormKeloComTestWin::FitColumnsToContent(int First, int Last)
{
    QTableWidget *g = StringGridResponse;
    for (int c = std::max(0, First); c <= Last && c < g->columnCount(); ++c) {
        const int need = ColumnNeededWidth(c);
        if (g->columnWidth(c) < need)
            g->setColumnWidth(c, need);
    }
}

void TFormKeloComTestWin::GridDataChanged(int FirstRow, int LastRow, int FirstCol, int LastCol)
{
    QTableWidget *g = StringGridResponse;
    if (FirstRow <= 0)
        SyncHeaderLabels();
    // The workers' desk scales its columns to the window; the normal layout lets every
    // column grow to what it shows.
    if (WorkersDeskLayout)
        return;
    for (int c = std::max(0, FirstCol); c <= LastCol && c < g->columnCount(); ++c) {
        int need = 0;
        for (int r = std::max(0, FirstRow); r <= LastRow && r < g->rowCount(); ++r)
            need = std::max(need, CellNeededWidth(r, c));
        if (g->columnWidth(c) < need)
            g->setColumnWidth(c, need);
    }
}

void TFormKeloComTestWin::ListRowCountChanged(int)
{
    while (StringGridResponse->rowCount() > MaxListRows() && StringGridResponse->rowCount() > 2)
        StringGridResponse->removeRow(1);
}

void TFormKeloComTestWin::changeEvent(QEvent *Event)
{
    QMainWindow::changeEvent(Event);
}

void TFormKeloComTestWin::RestoreFromMinimized()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TFormKeloComTestWin::ShowHideSecondWindow()
{
    QWidget *w = SecondWindow() ? SecondWindow() : secondWindow_;
    if (!w)
        return;
    if (w->isVisible()) {
        w->hide();
        return;
    }
    w->move(SecondWindowPosition(w));
    w->show();
}

QPoint TFormKeloComTestWin::SecondWindowPosition(QWidget *Window) const
{
    // A window never shown has no size of its own yet: it takes the one it will show with.
    if (!Window->isVisible() && !Window->testAttribute(Qt::WA_Resized))
        Window->adjustSize();
    // Its frame is that of this window (the same decoration).
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize size = Window->isVisible() ? Window->frameGeometry().size() : Window->size() + frame;
    const QScreen *screen = this->screen();
    const QRect avail = screen ? screen->availableGeometry() : QRect();
    return PlaceBesideMainWindow(frameGeometry(), size, avail);
}

void TFormKeloComTestWin::HandleWindowMessage(const TWindowMessage &Message)
{
    if (Message.Msg == WM_CLOSE_REQUEST)
        close();
    else if (Message.Msg == WM_RESTORE_REQUEST)
        RestoreFromMinimized();
}

TNorvComPort *TFormKeloComTestWin::SelectedPort() const
{
    if (!ComPortList)
        return nullptr;
    return ComPortList->FindPort(ComboBoxComPort->currentText().toStdString(),
                                 NorvComPortClassOf<TNorvComPort>());
}

void TFormKeloComTestWin::ShowStartKeyText()
{
    StatusPanel1->setText(Q(GetMsg(Msgs, 6) + StartStopKeyText() + GetMsg(Msgs, 7)));
}

void TFormKeloComTestWin::ShowStopKeyText()
{
    StatusPanel1->setText(Q(GetMsg(Msgs, 8) + "Esc" + GetMsg(Msgs, 9)));
}

void TFormKeloComTestWin::SetControlsEnabled(bool Enabled)
{
    ComboBoxComPort->setEnabled(Enabled);
    ActionSelectComPort->setEnabled(Enabled);
    ActionClearList->setEnabled(Enabled);
    ActionSaveList->setEnabled(Enabled);
    SpinEditListRowCount->setEnabled(Enabled);
    for (int i = 0; i < PanelOptions->count(); ++i)
        if (QWidget *w = PanelOptions->itemAt(i)->widget())
            w->setEnabled(Enabled);
}

void TFormKeloComTestWin::StartStop()
{
    // A click that arrives while a start or stop is still pumping events must not start twice.
    if (inStartStop_ || ManualCommandRunning || !ActionStartStop->isEnabled()) {
        ButtonStartStop->setChecked(Running);
        return;
    }
    inStartStop_ = true;
    if (Running)
        StopTest();
    else
        StartTest();
    inStartStop_ = false;
    ButtonStartStop->setChecked(Running);
}

void TFormKeloComTestWin::StartTest()
{
    if (Running)
        return;
    ActionStartStop->setEnabled(false);
    ButtonStartStop->setEnabled(false);
    TNorvComPort *port = SelectedPort();
    const std::string portName = ComboBoxComPort->currentText().toStdString();
    auto release = [this] {
        ActionStartStop->setEnabled(true);
        ButtonStartStop->setEnabled(true);
        ButtonStartStop->setChecked(Running);
        if (!Running)
            ShowStartKeyText();
    };
    StartFailure.clear();
    if (port && port->PortInUse) {
        StartFailure = "Port " + portName + " is occupied by another KELO task";
        ShowMessageForm(GetMsg(Msgs, 19), GetMsg(Msgs, 23), portName + GetMsg(Msgs, 24));
        release();
        return;
    }
    const std::string failureText = Identity.PortFailureWithLiteralSuffix
                                        ? GetMsg(Msgs, 18) + portName + " could not be opened."
                                        : GetMsg(Msgs, 17) + portName + GetMsg(Msgs, 18);
    if (!port) {
        StartFailure = failureText;
        ShowWarningMsg(failureText);
        release();
        return;
    }
    port->PortInUse = true;
    ActivePort = port;
    CycleCount = 0;
    DeviceTallies.clear();
    LastOpenFailure.clear();
    uint32_t code = 0;
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            port->Close();
            // No read time-outs: reads return what has arrived.
            port->OpenNonBlocking(ToolLineSettings());
            if (Identity.SetRTSOnOpen)
                port->SetRTSLogged(true);
            // The adapters' line drivers need a moment after opening before the first character.
            DelayWithMessages(150);
        } catch (const EComPort &e) {
            code = CodePortCannotBeOpened;
            TComPortMapping m;
            std::string err;
            const std::string device = ResolveComPort(port->Port(), m, err) ? m.Device : std::string();
            LastOpenFailure = PortOpenFailureReason(e.what(), e.OsError(), device);
        } catch (const std::exception &e) {
            code = CodePortCannotBeOpened;
            LastOpenFailure = e.what();
        }
        QApplication::restoreOverrideCursor();
        if (code == 0 && AutoComm.Active && !AutoCommLog && !OpenAutoCommLog()) {
            // Nothing is sent: the run's results would have nowhere to go.
            port->PortInUse = false;
            ToolClosePort(port);
            ActivePort = nullptr;
            StartFailure = "Cannot write the log file " + AutoComm.LogFileName + ": " + logFailure_;
            autoStartReported_ = true;
            AutoCommFailed(StartFailure + ": the automatic test did not run.");
            release();
            return;
        }
        if (code == 0) {
            port->TimeoutTimer->SetEnabled(false);
            port->TimeoutTimer->SetInterval(
                TestToolReplyTimeMs(Identity, KeloIni ? KeloIni->ComChrTimeFactor : 1.0f, port->CharTimeMs));
            if (Identity.AlwaysDetectEcho || WantEchoTest())
                CheckBoxEchoRcv->setChecked(port->DetectLocalEcho());
            code = ToolStart(port);
        }
    } catch (const std::exception &) {
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        port->PortInUse = false;
        ToolClosePort(port);
        ActivePort = nullptr;
        StartFailure = failureText;
        ShowWarningMsg(failureText);
        release();
        return;
    }
    if (code == 0) {
        Running = true;
        SetControlsEnabled(false);
        // Columns wider than the window stay reachable while the run goes on.
        if (WorkersDeskLayout)
            StringGridResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StringGridResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StringGridResponse->setCurrentCell(StringGridResponse->rowCount() - 1, 0);
        ShowStopKeyText();
        release();
        return;
    }
    ReportStartFailure(port, code);
    if (AppTerminating)
        return;
    release();
}

void TFormKeloComTestWin::ReportStartFailure(TNorvComPort *Port, uint32_t Code)
{
    const std::string portName = Port->Port().empty() ? ComboBoxComPort->currentText().toStdString() : Port->Port();
    Port->PortInUse = false;
    // A port left open after a failed start would stay blocked for other programs.
    ToolClosePort(Port);
    ActivePort = nullptr;
    const std::string head = GetMsg(Msgs, 26) + portName + GetMsg(Msgs, 27) + "\n\r";
    StartFailure = Code == CodePortCannotBeOpened && !LastOpenFailure.empty()
                       ? LastOpenFailure
                       : "The test on port " + portName + " could not start (error " + ErrorCodeToHex(Code) + ")";
    // Said before a severe failure closes the window, which ends the log.
    ReportAutoStartFailure();
    if (IsSevereStartCode(Code)) {
        // The reason names the port and what the system said, so that the user can mend it.
        const std::string reason = Code == CodePortCannotBeOpened && !LastOpenFailure.empty()
                                       ? LastOpenFailure + "\r\n"
                                       : std::string();
        ShowErrorMsg(head + GetMsg(Msgs, 29) + ErrorCodeToHex(Code) + GetMsg(Msgs, 30) + "\r\n" + reason +
                     GetMsg(Msgs, 31));
        close();
        return;
    }
    if (Identity.NoEchoCode != 0 && Code == Identity.NoEchoCode)
        ShowWarningMsg(head + GetMsg(Msgs, 25));
    else
        ShowWarningMsg(head + GetMsg(Msgs, 28) + ErrorCodeToHex(Code) + GetMsg(Msgs, 30));
}

void TFormKeloComTestWin::ToolClosePort(TNorvComPort *Port)
{
    if (!Port)
        return;
    if (Port->Connected()) {
        try {
            Port->SetRTSLogged(false);
        } catch (const std::exception &) {
            // The port is closed next anyway.
        }
    }
    Port->Close();
}

void TFormKeloComTestWin::StopTest()
{
    if (!Running || Stopping)
        return;
    Stopping = true;
    ToolStop();
    TNorvComPort *port = ActivePort;
    if (port) {
        port->TimeoutTimer->SetEnabled(false);
        port->WaitTimer->SetEnabled(false);
        port->PortInUse = false;
        ToolClosePort(port);
    }
    ActivePort = nullptr;
    Running = false;
    Stopping = false;
    if (AppTerminating)
        return;
    SetControlsEnabled(true);
    if (!WorkersDeskLayout) {
        StringGridResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        StringGridResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    ButtonStartStop->setChecked(false);
    ShowStartKeyText();
}

void TFormKeloComTestWin::closeEvent(QCloseEvent *Event)
{
    if (ManualCommandRunning) {
        Event->ignore();
        return;
    }
    if (Running)
        StopTest();
    AppTerminating = true;
    if (AutoCommLog) {
        EndLogLine();
        CloseAutoCommLog();
    }
    TimerAutoStart->stop();
    TimerAutoStop->stop();
    TimerAutoClose->stop();
    StoreToolSettings();
    if (QWidget *w = SecondWindow() ? SecondWindow() : secondWindow_)
        w->close();
    Event->accept();
    QMainWindow::closeEvent(Event);
}

// ---- The list -------------------------------------------------------------

int TFormKeloComTestWin::MaxListRows() const
{
    if (WorkersDeskLayout) {
        const int h = std::max(1, StringGridResponse->verticalHeader()->defaultSectionSize());
        return std::max(2, StringGridResponse->viewport()->height() / h);
    }
    return SpinEditListRowCount->value();
}

int TFormKeloComTestWin::CurrentRow() const
{
    return StringGridResponse->rowCount() - 1;
}

int TFormKeloComTestWin::AddResultRow(bool ToggleColor)
{
    QTableWidget *g = StringGridResponse;
    if (rowUsed_ || g->rowCount() < 2)
        g->insertRow(g->rowCount());
    rowUsed_ = true;
    while (g->rowCount() > MaxListRows() && g->rowCount() > 2)
        g->removeRow(1);
    if (ToggleColor)
        RowColorToggle = !RowColorToggle;
    const int row = CurrentRow();
    for (int c = 0; c < g->columnCount(); ++c)
        SetCell(c, Cell(row, c));
    g->setCurrentCell(row, 0);
    return row;
}

void TFormKeloComTestWin::SetCell(int Col, const std::string &Text)
{
    QTableWidget *g = StringGridResponse;
    const int row = CurrentRow();
    if (row < 1 || Col < 0 || Col >= g->columnCount())
        return;
    QTableWidgetItem *item = g->item(row, Col);
    if (!item) {
        item = new QTableWidgetItem();
        g->setItem(row, Col, item);
    }
    item->setText(Q(Text));
    item->setBackground(RowColorToggle ? QBrush(TestToolRowColor) : g->palette().brush(QPalette::Base));
}

std::string TFormKeloComTestWin::Cell(int Row, int Col) const
{
    const QTableWidgetItem *item = StringGridResponse->item(Row, Col);
    return item ? item->text().toStdString() : std::string();
}

void TFormKeloComTestWin::ClearResponseList()
{
    QTableWidget *g = StringGridResponse;
    while (g->rowCount() > 2)
        g->removeRow(g->rowCount() - 1);
    if (g->rowCount() < 2)
        g->setRowCount(2);
    for (int c = 0; c < g->columnCount(); ++c)
        delete g->takeItem(1, c);
    RequestNo = 1;
    rowUsed_ = false;
    ListCleared();
}

bool TFormKeloComTestWin::SaveResponseList()
{
    const std::string file = (DocsFolder.empty() ? GetUserDocsDDir() : DocsFolder) + Identity.ReportFileName;
    // Whole or not at all, and never through a link someone put at the report's name.
    std::string reason;
    if (ReplaceOwnFile(file, TextCodec::Utf8ToWin1252(ReportText()), reason))
        return true;
    // The reason (a missing folder, no permission, a full disk, a link in the way) tells what to mend.
    ShowErrorMsg("Cannot write " + file + ": " + reason + ".");
    return false;
}

std::string TFormKeloComTestWin::ReportText() const
{
    std::string text;
    for (int r = 0; r < StringGridResponse->rowCount(); ++r) {
        for (int c = 0; c < StringGridResponse->columnCount(); ++c) {
            if (c > 0)
                text += ';';
            text += Cell(r, c);
        }
        text += "\r\n";
    }
    return text;
}

// ---- Auto communication --------------------------------------------------

void TFormKeloComTestWin::CycleFinished()
{
    ++CycleCount;
    if (AutoComm.Active && Running && CycleCount >= AutoComm.Count && !TimerAutoStop->isActive())
        StartAutoStop();
}

void TFormKeloComTestWin::StartAutoStop()
{
    TimerAutoStop->start();
}

void TFormKeloComTestWin::AutoStopRun()
{
    if (Running)
        StartStop();
    FinishAutoCommRun();
}

void TFormKeloComTestWin::FinishAutoCommRun()
{
    AutoCommFinished = true;
    EndLogLine();
    CloseAutoCommLog();
    // The log keeps its rows, a silent device's row with empty cells; whoever started the
    // unattended run reads on the console each device that missed answers, also one that
    // stopped answering part-way. Only a device that never answered fails the run: the link to
    // one that answered was there, and the log holds the sweeps it missed.
    for (const auto &[line, never] : MissedAnswers()) {
        if (never)
            AutoCommExitCode = 1;
        UnattendedRun::Say(line);
    }
    TimerAutoClose->start();
}

void TFormKeloComTestWin::DeviceAsked(int Address)
{
    TDeviceTally &t = DeviceTallies[Address];
    ++t.Asked;
    t.AnsweredThisSweep = false;
}

void TFormKeloComTestWin::DeviceAnswered(int Address)
{
    auto it = DeviceTallies.find(Address);
    if (it == DeviceTallies.end() || it->second.AnsweredThisSweep)
        return;
    it->second.AnsweredThisSweep = true;
    ++it->second.Answered;
}

std::vector<std::pair<std::string, bool>> TFormKeloComTestWin::MissedAnswers() const
{
    const std::string port = ComboBoxComPort->currentText().toStdString();
    std::vector<std::pair<std::string, bool>> lines;
    for (const auto &[address, t] : DeviceTallies)
        if (t.Answered < t.Asked)
            lines.emplace_back(Identity.AddressNoun + " " + std::to_string(address) + " on " + port + " answered in " +
                                   std::to_string(t.Answered) + " of " + std::to_string(t.Asked) + " " +
                                   Identity.SweepNoun + (t.Asked == 1 ? "" : "s") + ".",
                               t.Answered == 0);
    return lines;
}

bool TFormKeloComTestWin::OpenAutoCommLog()
{
    CloseAutoCommLog();
    logFailure_.clear();
    if (AutoComm.LogFileName.empty()) {
        logFailure_ = "no file name";
        return false;
    }
    ForceDirectories(ExtractFilePath(AutoComm.LogFileName));
    // A new file in the old one's place, never written through what someone else put at the name.
    const int fd = CreateFreshFile(AutoComm.LogFileName, logFailure_);
    if (fd >= 0) {
        AutoCommLog = ::fdopen(fd, "wb");
        if (!AutoCommLog) {
            logFailure_ = std::strerror(errno);
            ::close(fd);
        }
    }
    LogLineOpen = false;
    return AutoCommLog != nullptr;
}

void TFormKeloComTestWin::CloseAutoCommLog()
{
    if (AutoCommLog) {
        std::FILE *f = AutoCommLog;
        AutoCommLog = nullptr;
        if (std::fclose(f) != 0)
            AutoCommFailed("Writing to the log file " + AutoComm.LogFileName + " failed: " + std::strerror(errno) + ".");
    }
    LogLineOpen = false;
}

void TFormKeloComTestWin::WriteLog(const std::string &Text)
{
    if (!AutoCommLog || Text.empty())
        return;
    const std::string bytes = TextCodec::Utf8ToWin1252(Text);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), AutoCommLog) == bytes.size() &&
                    std::fflush(AutoCommLog) == 0;
    LogLineOpen = true;
    if (!ok)
        AutoCommFailed("Writing to the log file " + AutoComm.LogFileName + " failed: " + std::strerror(errno) + ".");
}

void TFormKeloComTestWin::WriteLogLine(const std::string &Text)
{
    if (!AutoCommLog)
        return;
    WriteLog(Text);
    if (!AutoCommLog)
        return;
    const bool ok = std::fwrite("\r\n", 1, 2, AutoCommLog) == 2 && std::fflush(AutoCommLog) == 0;
    LogLineOpen = false;
    if (!ok)
        AutoCommFailed("Writing to the log file " + AutoComm.LogFileName + " failed: " + std::strerror(errno) + ".");
}

void TFormKeloComTestWin::ReportAutoStartFailure()
{
    if (!AutoComm.Active || autoStartReported_)
        return;
    autoStartReported_ = true;
    // The run ends with a non-zero code and the console says why; the log holds result rows only,
    // which the programs that read it take line by line. The start failure has a box of its own.
    std::string why = StartFailure.empty() ? "The test could not start" : StartFailure;
    std::replace(why.begin(), why.end(), '\r', ' ');
    std::replace(why.begin(), why.end(), '\n', ' ');
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    AutoCommFailed(why + ": the automatic test did not run.", true);
}

void TFormKeloComTestWin::AutoCommFailed(const std::string &Reason, bool Shown)
{
    AutoCommExitCode = 1;
    const bool first = !autoCommFailed_;
    autoCommFailed_ = true;
    // A log that cannot be written takes no more lines; the run goes on to its count.
    if (first && AutoCommLog) {
        std::fclose(AutoCommLog);
        AutoCommLog = nullptr;
        LogLineOpen = false;
    }
    // The unattended run writes the box on the console and answers it itself.
    if (first && !Shown)
        ShowErrorMsg(Reason);
    else
        UnattendedRun::Say(Reason);
}

void TFormKeloComTestWin::EndLogLine()
{
    if (AutoCommLog && LogLineOpen)
        WriteLogLine("");
}
