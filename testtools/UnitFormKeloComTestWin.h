#pragma once
// The common main window of the communication test tools (VkxTest, VkxJ1708Test,
// VkxIbisTest): one COM port, a Start/Stop test run that lists the answers row by
// row, the unattended auto-communication mode with its log, the report file, and
// the window messages exchanged with the main program that started the tool.

#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"
#include "WinMessages.h"

#include <QColor>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class TSwitchGrammar;
class TNorvIniFile;

// The keys a tool's auto-communication file takes besides [Port] Name, [Logfile] Name and
// [Iterations] Count, which every tool's file takes.
struct TAutoCommKeys {
    int AddrMin = 0, AddrMax = 0;       // [Address] Min and Max, each AddrMin..AddrMax (0: no such keys)
    bool Timeout = false;               // [Iterations] Timeout, in seconds
    std::vector<std::string> AuxFlags;  // the keys of [Aux] the tool takes, each 1 (on) or 0 (off)
    bool Speed = false;                 // [Port] Speed, the baud rate: read as text, the tool checks it
};

// What sets one tool apart from the others in the frame.
struct TKeloTestToolIdentity {
    std::string AppTitle;          // "VkxTest"
    std::string WindowClassName;   // "TFormKeloKELOWin": registered for the main program to find
    std::string DesignCaption;     // "KELO": caption "norv-Haus - KELO"
    std::string SettingsSection;   // "Com communication test KELO"
    std::string AutoCommBaseName;  // "VKXAutoComm": file <data folder>VKXAutoComm.ini
    std::string ReportFileName;    // "KELO.CSV", written into the user-documents folder
    std::vector<std::string> DefaultTexts;  // entries 0..31 of the text table, before the language file
    bool AcceptsExpertSwitch = false;       // -EXPERT gives the caption of -X as well
    bool HasManualWindowAction = false;     // Ctrl+M shows or hides the second window
    bool SetRTSOnOpen = false;              // RTS on after opening (J1708 bus transmitter)
    bool AlwaysDetectEcho = false;          // else only when WantEchoTest() says so
    int ReplyTimeFactorMs = 200;            // reply time-out = ComChrTimeFactor x this
    int MinReplyCharTimes = 0;              // when the product is below 10 character times, use
                                            // this many character times instead (0 = never)
    bool PortFailureWithLiteralSuffix = false; // port failure text: entry 18 + port + " could not be opened."
                                               // (else entry 17 + port + entry 18)
    uint32_t NoEchoCode = 0;                   // this start-failure code shows entry 25 instead (0 = none)
    std::string AddressNoun = "address";       // what the console calls a device that missed answers
    std::string SweepNoun = "sweep";           // what it calls one round over the devices
    TAutoCommKeys AutoCommKeys;                // what its auto-communication file takes
    // The tool's own switches beside those every tool takes (TestToolSwitchGrammar).
    void (*AddToolSwitches)(TSwitchGrammar &Grammar) = nullptr;
    // Writes the tool's own keys (from KeloIni) into its section; run by the save handler at
    // program end, when the window no longer exists.
    void (*WriteToolKeys)(TNorvIniFile &Ini) = nullptr;
};

// The text tables' defaults of VkxTest and VkxJ1708Test (32 entries each).
std::vector<std::string> KeloTestDefaultTexts();
std::vector<std::string> J1708TestDefaultTexts();

constexpr int TestToolTextCount = 32;
constexpr uint32_t CodePortCannotBeOpened = 0x10401;
const QColor TestToolRowColor(0xF1, 0xF3, 0xFF);

// The auto-communication file of a tool, read at the first activation.
struct TKeloAutoCommSettings {
    bool Active = false;           // something is at the file's name
    std::string ReadError;         // why the file could not be read ('' when it was): the run fails
    std::string PortName = "COM1";
    bool PortNamed = false;        // [Port] Name holds a port (else PortName is the default)
    std::string Speed;             // [Port] Speed as written, where the tool takes it
    bool SpeedNamed = false;       // the file gives it once (or with one value)
    int AddrMin = 1;
    int AddrMax = 1;
    bool AddressNamed = false;     // [Address] Min or Max is in the file
    std::string LogFileName;       // full path
    int Count = 10;                // 1 or more as read (the tools set 0 for a run of one cycle)
    int TimeoutSec = 0;
    bool Polling = true;
    bool HexNumbers = false;
    bool ClearCounts = false;
    bool EchoTest = false;
    bool CountSimu = false;
    bool ResetErrors = false;
    // A value of a key the tool takes that is none of that key's (a word, a sign, a number out of
    // its range or not in decimal digits, nothing after the "="), or a key written twice with two
    // values, one a line naming the file, the key, what it holds and what it takes; '' when none.
    // The key's default stands in its place, and the run tests nothing.
    std::string ValueErrors;
};

// <data folder> + BaseName + ".ini".
std::string AutoCommFileName(const std::string &BaseName);
// Whether anything is at FileName (a file, but also a pipe, a folder or a link): the tool is
// then in its unattended mode. Looks, never opens.
bool AutoCommFilePresent(const std::string &FileName);
// Reads the file; Active false (and defaults) when nothing is at its name. Anything but a
// regular file of a bounded size is not read (never waiting on a pipe): Active stays true
// and ReadError says why; so does a file that holds NUL characters. The text is read as the
// settings files are (UTF-16 behind its byte order mark, UTF-8, Windows-1252). A log name
// without a folder is placed in the user-documents folder; no name gives BaseName + ".log"
// there. A key that is left out takes its default; one that Keys (or every tool) takes and that
// holds none of its values, or two (also in a section written twice), is said in ValueErrors.
TKeloAutoCommSettings ReadAutoCommFile(const std::string &FileName, const std::string &BaseName,
                                       const TAutoCommKeys &Keys = TAutoCommKeys());
// The port of an unattended run, which the auto-communication file (File, read from FileName)
// and "-A" (Option; nullptr when the switch is absent) may both name: the file's, -A's where the
// file names none, COM1 where neither does. Said tells the console which one counts ('' when the
// file alone named it). Where both name a port and they differ, nobody can tell which one the run
// was meant for: '' is returned and Refused says why.
std::string ChooseAutoCommPort(const TKeloAutoCommSettings &File, const std::string &FileName,
                               const TAnalyzerOptionFields *Option, std::string &Said, std::string &Refused);

// Posts WM_APP + 1 (wParam 1, lParam OwnHandle) to Target. True without posting
// when either handle is 0; otherwise whether the post was delivered.
bool PostToolStarted(HWND Target, HWND OwnHandle);
constexpr UINT WM_TOOL_STARTED = WM_APP + 1;   // 0x8001

// The reply time-out of a tool's port in ms (ComChrTimeFactor and the character time).
int TestToolReplyTimeMs(const TKeloTestToolIdentity &Identity, float ComChrTimeFactor, int CharTimeMs);

// The rows of the list that fit a grid of ClientHeight with the row height (header included).
int ListRowsThatFit(int ClientHeight, int RowHeight);
// The text a grid cell shows: the lines of an answer (separated by CR, CR LF or LF) each on
// a line of its own.
QString GridCellDisplayText(const QString &Text);
// Where a tool window of Size goes beside the main window's frame Main: 10 pixels to its
// right, moved left (and up) to stay inside Available, the screen area of the main window.
QPoint PlaceBesideMainWindow(const QRect &Main, const QSize &Size, const QRect &Available);
// The message of a port that cannot be opened: the start failure head, the code, the port
// and the system's reason (Reason, the port's error text; with a missing permission the
// group that owns Device), and the closing line.
std::string PortOpenFailureReason(const std::string &Reason, int OsError, const std::string &Device);
// Workers'-desk sizing: row height = GridHeight div (Rows + 1); font height =
// round(0.57 x GridHeight / (Rows + 1)) + 2, at least 4.
int WorkersDeskRowHeight(int GridHeight, int Rows);
int WorkersDeskFontHeight(int GridHeight, int Rows);
// 2..999.
int ClampListRowCount(int Value);
// True for the error codes that end the program after a failed start.
bool IsSevereStartCode(uint32_t Code);

// The switches of a test tool: those every tool takes as Q60Desk starts it (-HANDLE, -A, -L,
// -X, -APPDATAINEXEDIR, ...) and the tool's own (Identity.AddToolSwitches).
TSwitchGrammar TestToolSwitchGrammar(const TKeloTestToolIdentity &Identity);
class TSwitchReading;
// The tool's reading of its command line: made once, at the program's start (or, for a window
// made without its program, at the window's creation), and in use from then on.
const TSwitchReading &TestToolSwitches(const TKeloTestToolIdentity &Identity);

class TFormKeloComTestWin;

// The program of a test tool: the application, the settings and the language, its window
// until it closes. When the tool's auto-communication file is there at the start, the whole
// run is unattended (platform/UnattendedRun.h), the settings and the language choice
// included: boxes go to the console and answer themselves, and the program ends with a
// non-zero code when one did.
int RunTestToolProgram(int argc, char **argv, const TKeloTestToolIdentity &Identity,
                       const std::function<std::unique_ptr<TFormKeloComTestWin>()> &MakeWindow);

class TFormKeloComTestWin : public QMainWindow {
    Q_OBJECT
public:
    // Builds the controls; the window creation proper runs in FormCreate, which the
    // tool's constructor calls once its own controls exist.
    TFormKeloComTestWin(const TKeloTestToolIdentity &Identity, QWidget *Parent = nullptr);
    ~TFormKeloComTestWin() override;

    // ---- Controls (names as the language file addresses them) ----
    QComboBox *ComboBoxComPort = nullptr;
    QPushButton *ButtonStartStop = nullptr;     // checkable: down while a run is on
    QLabel *LabelStartStopKey = nullptr;        // "B"
    QSpinBox *SpinEditListRowCount = nullptr;   // 2..999
    QCheckBox *CheckBoxEchoRcv = nullptr;       // "EchoRcv": result of the echo detection
    QHBoxLayout *PanelOptions = nullptr;        // the tool's own boxes go here
    QTableWidget *StringGridResponse = nullptr; // fixed header row 0
    QLabel *StatusPanel0 = nullptr;             // "Auto Communication"
    QLabel *StatusPanel1 = nullptr;             // "Press <B> to start."

    QAction *ActionStartStop = nullptr;         // B
    QAction *ActionEsc = nullptr;               // Esc
    QAction *ActionClearList = nullptr;         // Ctrl+Alt+C
    QAction *ActionSaveList = nullptr;          // Ctrl+Alt+S
    QAction *ActionSelectComPort = nullptr;     // Ctrl+C
    QAction *ActionHelp = nullptr;              // F1
    QAction *ActionShowMainWindow = nullptr;    // Alt+W, F9
    QAction *ActionManualWindow = nullptr;      // Ctrl+M, only with HasManualWindowAction

    // ---- State ----
    const TKeloTestToolIdentity Identity;
    TMsgs Msgs;                       // the window's text table
    std::unique_ptr<TNorvComPortList> ComPortList;
    bool ComPortExists = false;
    HWND MainProgHandle = 0;          // from -HANDLE
    bool FirstActivation = true;
    bool Running = false;             // a test run is on
    bool Stopping = false;
    bool ManualCommandRunning = false; // blocks Start/Stop and closing
    TNorvComPort *ActivePort = nullptr; // the port of the run (or of a manual command)
    int CycleCount = 0;               // finished cycles of the run
    int RequestNo = 0;                // the request column's counter, 1 after clearing
    bool RowColorToggle = false;      // false: window colour, true: light blue
    bool WorkersDeskLayout = false;   // the layout in effect
    int DesignWidth = 0;
    int DesignHeight = 0;
    double DesignRatio = 1.0;
    std::vector<int> DesignColWidths;

    // "-A" as given at window creation (AnalyzerOptionGiven false when absent).
    TAnalyzerOptionFields AnalyzerOption;
    bool AnalyzerOptionGiven = false;
    // What the command line holds that the tool refused (a switch it does not know, a value
    // given twice or after "=", one that is none of its switch's), one a line ('' when none):
    // the value is not taken; by hand a box says so and the program ends with 1, an unattended
    // run tests nothing.
    std::string SwitchError;

    // Auto communication.
    TKeloAutoCommSettings AutoComm;
    QTimer *TimerAutoStart = nullptr;  // 10 ms: opens the log, Start
    QTimer *TimerAutoStop = nullptr;   // 10 ms: Stop, close the log, auto close
    QTimer *TimerAutoClose = nullptr;  // 10 ms: closes the window
    std::FILE *AutoCommLog = nullptr;
    bool LogLineOpen = false;          // something written since the last line end
    // What the program ends with: not 0 when an unattended run could not do its work
    // (its port missing, its log not writable, a device that never answered).
    int AutoCommExitCode = 0;
    // The automatic run went through its count (its last sweep's rows in the log).
    bool AutoCommFinished = false;
    // An unattended run failed: the reason goes, once, to an error box, which the unattended
    // run writes on the console (later reasons, and one whose box has been Shown already, to
    // the console alone); the log is closed and the program ends with a non-zero code.
    void AutoCommFailed(const std::string &Reason, bool Shown = false);
    // The unattended run could not start (StartFailure says why): AutoCommFailed, once; the log
    // stays without rows.
    void ReportAutoStartFailure();
    // The end of an unattended run: the log's last line ended, the log closed, each device
    // that missed answers named on the console with the sweeps it answered of those that asked
    // it (the run then fails), the window closed a moment later.
    void FinishAutoCommRun();
    // Per device (address, MID) of the run: the sweeps that asked it and those of them in which
    // it answered at least once.
    struct TDeviceTally {
        int Asked = 0;
        int Answered = 0;
        bool AnsweredThisSweep = false;
    };
    std::map<int, TDeviceTally> DeviceTallies;
    // A sweep reaches the device (its first request of the sweep).
    void DeviceAsked(int Address);
    // The device answered a request of its current sweep.
    void DeviceAnswered(int Address);
    // A line for each device that missed answers ("address 3 on COM1 answered in 7 of 20
    // sweeps.") and whether it never answered; none when every device answered in each of its
    // sweeps.
    std::vector<std::pair<std::string, bool>> MissedAnswers() const;

    // ---- Operations of the frame ----
    HWND Handle() const;               // 0 when the window could not register
    std::string StartStopKeyText() const;  // "B"
    // Start when idle, stop when running; ignored while a manual command runs or the
    // action is disabled (a second click during a start does nothing).
    void StartStop();
    void StartTest();
    void StopTest();
    // Empties the list to the header and one empty row; the request counter restarts at 1.
    void ClearResponseList();
    // Writes the report into the user-documents folder; false (with a message) on failure.
    bool SaveResponseList();
    // Starts a new data row (not before the first): drops the oldest data row when
    // more rows than allowed exist, and sets the row's colour. ToggleColor switches
    // the colour first (a new cycle).
    int AddResultRow(bool ToggleColor);
    // The current (last) row.
    int CurrentRow() const;
    void SetCell(int Col, const std::string &Text);
    std::string Cell(int Row, int Col) const;
    // The rows the list keeps at most (header included).
    int MaxListRows() const;
    // Counts a finished cycle; in auto communication, reaching Count starts the auto stop.
    void CycleFinished();
    void StartAutoStop();
    // Auto-communication log: text, line end (CR LF), and ending an unfinished line.
    void WriteLog(const std::string &Text);
    void WriteLogLine(const std::string &Text);
    void EndLogLine();
    // Makes the log anew; false (the reason in logFailure_) when it cannot be made.
    bool OpenAutoCommLog();
    void CloseAutoCommLog();
    // The port object of the port box's text; nullptr when none.
    TNorvComPort *SelectedPort() const;
    void ShowStartKeyText();
    void ShowStopKeyText();
    void SetControlsEnabled(bool Enabled);
    void SetWorkersDeskLayout(bool On);
    void ShowHideSecondWindow();
    void RestoreFromMinimized();
    // The number of rows that fit the laid-out grid (header row included).
    int RowsThatFitGrid() const;
    // Widens the columns from First to Last whose header or content needs more room.
    void FitColumnsToContent(int First, int Last);
    // The width column Col needs for its header and every cell.
    int ColumnNeededWidth(int Col) const;
    // Where the second window goes when shown beside this one.
    QPoint SecondWindowPosition(QWidget *Window) const;
    // The system's reason of the last failed port opening ('' when none).
    std::string LastOpenFailure;
    // Why the last start did not happen, naming the port ('' when it started).
    std::string StartFailure;

protected:
    // Window creation: texts, save handler, ports, switches, caption, second window, 0x8001.
    void FormCreate();

    // ---- What each tool fills in ----
    // The line settings the port is opened with.
    virtual TComLineSettings ToolLineSettings() const = 0;
    // The tool's part of a start, with the port open; 0 on success, else the failure code.
    // An exception is reported as the port failure text.
    virtual uint32_t ToolStart(TNorvComPort *Port) = 0;
    // The tool's part of a stop before the port is closed (receiver hooks, timers).
    virtual void ToolStop() {}
    // Closes the port after a stop; the default clears RTS and closes it at once.
    virtual void ToolClosePort(TNorvComPort *Port);
    // The receiver attached to each port of the list (none by default).
    virtual TComPortReceiverClass ToolReceiverClass() const { return {}; }
    // The saved port name of the tool's section.
    virtual std::string SavedPortName() const = 0;
    // Settings into the tool's controls at creation, and back into KeloIni at destruction.
    virtual void LoadToolSettings() {}
    virtual void StoreToolSettings() {}
    // VkxTest: the "EchoTest" box.
    virtual bool WantEchoTest() const { return false; }
    // The "-A" option; the default selects the port (VkxTest also sets its addresses).
    virtual void ApplyAnalyzerOption(const std::string &Port, int Address, int Baud, int Protocol);
    // The auto-communication settings into the tool's controls, before the auto start.
    virtual void ApplyAutoCommSettings() {}
    // After them, the tool's own things that the file and "-A" may both name (VkxTest's
    // addresses) into its controls: what the console tells of them goes into Said; the result
    // says why the run cannot know which ones it is meant for ('' when it can).
    virtual std::string ChooseAutoCommTargets(std::string &Said)
    {
        (void)Said;
        return std::string();
    }
    // Values of the tool's own keys in the auto-communication file that the frame does not read
    // (VkxIbisTest's baud rate) and that are none of their key's, one a line; '' when none.
    virtual std::string ToolAutoCommValueErrors() const { return std::string(); }
    // The report's text (UTF-8): every grid row, header included, cells separated by ";".
    virtual std::string ReportText() const;
    // The second window (created at window creation, owned by the tool), or nullptr.
    virtual QWidget *CreateSecondWindow() { return nullptr; }
    virtual QWidget *SecondWindow() const { return nullptr; }
    // The auto stop of a run that has reached its count; the default stops, closes the
    // log and starts the auto close (VkxJ1708Test runs its clear-count sequence first).
    virtual void AutoStopRun();
    // Runs after the list was cleared (VkxJ1708Test removes its caption suffix).
    virtual void ListCleared() {}

    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

    // Runs once at the first activation (also callable by tests that never show the window).
    void FirstActivate();
    // A window message from another program.
    virtual void HandleWindowMessage(const TWindowMessage &Message);

private:
    void CreateActions();
    void SetCaptionFromSwitches();
    void ApplyAnalyzerSwitch();
    void InstallSaveHandler();
    void ReportStartFailure(TNorvComPort *Port, uint32_t Code);
    void AdjustLastColumns();
    void ApplyWorkersDeskSizes();
    void ListRowCountChanged(int Value);
    void GridResized();
    void GridDataChanged(int FirstRow, int LastRow, int FirstCol, int LastCol);
    void SyncHeaderLabels();
    int CellNeededWidth(int Row, int Col) const;
    bool syncingHeader_ = false;

    std::unique_ptr<TWindowRegistration> registration_;
    QWidget *secondWindow_ = nullptr;
    int lastFitRows_ = 0;
    bool inStartStop_ = false;
    bool rowUsed_ = false;            // the first data row holds a result
    bool keepingRatio_ = false;
    bool createDone_ = false;
    bool autoCommFailed_ = false;
    bool autoStartReported_ = false;
    bool ownsUnattendedRun_ = false;   // began the unattended run itself (not its program)
    std::string autoPortMissing_;      // the auto-communication port, when it is not present
    std::string logFailure_;           // why the log could not be made
};
