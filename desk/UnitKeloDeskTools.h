#pragma once
// Q60Desk as the launcher of the suite: the command line of every tool for the
// selected device, the waits and what follows each tool (a new search, the
// result file "q60config.bin", CAN access halted around KeloCanAddressTool),
// and the window messages 0x8001..0x8003 exchanged with the test tools.
// The command-line texts and the result-file rule are plain functions, so they
// are tested without a window; TKeloDeskTools runs them for the main window.

#include "WinMessages.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class TFormKeloDevList;
class TKeloAnaCom;
class TKeloIni;
class TKeloQ60ComPort;

enum TDeskTool : int {
    ToolQ60Boot,
    ToolQ60Update,
    ToolKeloAssign,
    ToolQ60Assistant,
    ToolKeloSniffer,
    ToolKeloCanAddressTool,
    ToolVkxIbisTest,
    ToolVkxJ1708Test,
    ToolVkxTest,
    DeskToolCount
};
// The file names the suite knows the tools by ("Q60_Boot.exe", ...).
extern const char *const DeskToolFileNames[DeskToolCount];
// Window classes of the three test tools (index ToolVkxIbisTest.. minus ToolVkxIbisTest).
extern const char *const TestToolWindowClasses[3];

// The program file of a tool in Folder: the file name without the Windows ".exe",
// as the programs are built here.
std::string ToolProgramPath(const std::string &Folder, TDeskTool Tool);

// The number after "COM" (COM12 gives 12); 0 for shorter names, texts that are
// no number and numbers of 256 or more.
int ComPortNumber(const std::string &PortName);

// Everything a command line is made of.
struct TToolLineInput {
    std::string PortName;          // "COM3", '' when none is known
    bool HaveAnalyzer = false;     // a serial analyzer is selected
    int Address = 0;               // its device address
    int ConfiguredBaud = 0;        // its configured service baud rate
    int MaxBaud = 0;               // its maximum service baud rate
    bool StartupIbis = false;
    bool StartupJ1708 = false;
    int FAMin = 0, FAMax = 0;      // lowest and highest FA address
    std::string ResultFile;        // full path of "q60config.bin"
    std::string Language;
    bool TavoIbis = false;         // ComUseTavoFormatIBIS
    std::string BluetoothText;     // "-BLUETOOTH38400" or ''
    bool AppDataInExeDir = false;
    bool KeloQ60SOnly = false;
    int CanBaudRate = 500;
    uint64_t MainHandle = 0;
};
// The parameter text of a tool; every piece begins with a blank.
std::string ToolParameterText(TDeskTool Tool, const TToolLineInput &In);

// Takes a tool's result file: a file of exactly 5 bytes gives the analyzer's
// address (byte 2) and IBIS baud rate (bytes 3..4, little-endian); the address
// widens the search range and the rate joins the IBIS list (sorted as text).
// An address outside 1..239 and a rate of 0 are ignored. A regular file is deleted
// whatever its size (and read only at 5 bytes). False when there was no file (then no
// search follows), and, with an error box naming it, for anything but a regular file
// in its place, which is left as it is.
bool TakeToolResultFile(const std::string &FileName, TKeloIni &Ini);
// The part of it that reads the bytes: a 5-byte result widens the settings as said above;
// any other content changes nothing.
void ApplyToolResult(const std::string &Bytes, TKeloIni &Ini);
// Removes the result file of an earlier run before a tool starts (a file or a link only).
void RemoveToolResultFile(const std::string &FileName);

// The launcher of the main window. One instance, owned by the window.
class TKeloDeskTools : public QObject {
    Q_OBJECT
public:
    explicit TKeloDeskTools(TFormKeloDevList *Form);
    ~TKeloDeskTools() override;

    // Connects the tool actions of the window to the commands below.
    void ConnectActions();

    void RunQ60Boot();
    void RunQ60Update();
    void RunKeloAssign();
    void RunQ60Assistant();
    void RunKeloSniffer();
    void RunKeloCanAddressTool();
    void RunCommunicationTest(TDeskTool Tool);
    void RunCommuTestAdv();

    // The main window's handle that the test tools get with "-HANDLE" (0 when
    // the window could not be registered).
    HWND MainHandle() const;
    // WM_APP + 1 with wParam 1..3 stores lParam, but only when lParam is a
    // window of a process this program started.
    void HandleWindowMessage(const TWindowMessage &Message);

    // Boot-port choice: the only port at once, else the dialog.
    bool AskBootPort(std::string &Port);
    // Raises when a port of that name is engaged; closes its idle ports.
    void EnsureComPortFree(const std::string &PortName);

    std::string ResultFileName() const;
    TToolLineInput LineInput(const std::string &PortName, const TKeloAnaCom *Analyzer) const;

    // Where the tools are started from: the program folder (tests point it elsewhere).
    std::string ToolFolder;
    // The pause after a waited-for tool has ended.
    uint32_t DelayAfterMs = 2000;
    // The commands run only while the main window is the active window.
    bool RequireActiveForm = true;
    // Replaces the boot-port dialog in tests: returns the modal result and the port chosen.
    std::function<int(std::string &Port)> BootPortDialog;
    // The search that follows a tool; the window's device search by default.
    std::function<void()> Search;
    // Runs a waited-for tool (its program path and parameter text) to its end; true when it
    // started. StartProcessAndWait by default; a test runs the tool's window in its own
    // process instead, with the parameter text as the desk built it.
    std::function<bool(const std::string &Program, const std::string &Params, uint32_t &ErrorNo)> RunWaitedTool;
    // Starts a tool that runs beside the desk (the test tools) and gives its process id; true
    // when it started. StartProcess by default; a test opens the tool's window in its own
    // process instead, with the parameter text as the desk built it.
    std::function<bool(const std::string &Program, const std::string &Params, int64_t &ProcessId, uint32_t &ErrorNo)>
        StartTool;
    // Process ids of the tools started, whose windows may announce themselves.
    std::set<int64_t> StartedProcesses;
    // What the last start reported (0 = started).
    uint32_t LastErrorNo = 0;

private:
    bool MainFormActive() const;
    // StartProcessAndWait from the tool folder; the error box on failure.
    bool StartAndWait(TDeskTool Tool, const std::string &Params);
    bool StartNoWait(TDeskTool Tool, const std::string &Params);
    void ShowStartError(uint32_t ErrorNo);
    void RunSearch();
    // Runs Body; an exception's text goes to the error box.
    void Guarded(const std::function<void()> &Body);
    std::string SelectedPortName() const;

    TFormKeloDevList *form_;
    std::unique_ptr<TWindowRegistration> registration_;
};

extern TKeloDeskTools *DeskTools;
