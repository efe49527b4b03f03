#pragma once
// Program-wide services of every program: facts about the machine and the
// executable, the data and documents folders, command-line switches, starting
// other programs, the close and restore messages to the test tools, file-type
// registration, file times, filter and date texts, and waits that keep the
// event loop running. The globals are filled before main() runs.

#include "Processes.h"
#include "Registry.h"
#include "SysUtils.h"
#include "WinMessages.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class TSwitchGrammar;

// ---- Globals (filled once at program start, in this order) ----
extern bool IsNTPlatform;
extern std::string WindowsVersionNumberText;
extern bool IsXPOrLater;
extern std::string WindowsNameText;
extern std::string ProgramFilesFolder;
extern std::string ExeFullPath;
extern std::string ExeFolder;          // with trailing delimiter
extern std::string ExeBaseName;        // without folder and extension
extern TDateTime ExeFileTime;
extern std::string ExeYearMark;        // "©" + yyyy + " "
extern std::string DataFolder;         // with trailing delimiter
extern std::string DocsFolder;         // with trailing delimiter
extern std::string ExeProductVersion;
extern std::string ExeLegalNotice;
extern TDateTime ProgramStartTime;

// Set by a program's main window when it agrees to close: ends waits and lets
// the log window close. Read by worker threads as well.
extern std::atomic<bool> AppTerminating;

// The maker's folder name, with its trailing delimiter.
extern const char *const MakerFolderName;   // "norv-Haus/"
extern const char *const EnglishShortMonthNames[12];

// Fills the globals from the machine and the current parameter list. Runs at
// program start; tests call it again after SetCommandLine or a change of the
// XDG variables.
void InitializeNorvSystem();
// Clears the string globals (program end).
void FinalizeNorvSystem();

// ---- System version and machine ----
bool GetWindowsVersionNumber(std::string &Text);
bool GetWindowsName(std::string &NumberText, std::string &Name);
std::string GetWindowsVersionText();
std::string GetWindowsUserName();
std::string GetComputerNameText();

// ---- Folders ----
// ErrorNo = errno after the call (-1 and ExceptionText when it raised); Path '' on failure.
void GetSpecialFolderPath(int FolderId, bool Create, int &ErrorNo, std::string &Path,
                          std::string &ExceptionText);
std::string GetWindowsProgDDir();
bool GetMakerSubfolder(std::string &Sub);
std::string GetApplDataDDir();
std::string GetUserDocsDDir();
// The documents folder as GetUserDocsDDir means it, whether or not it exists or could be
// made (where it cannot, GetUserDocsDDir gives the program's folder in its place).
std::string UserDocsDDirMeant();
std::string GetExeProductVersion();
std::string GetExeLegalCopyright();
// A folder named by a setting, with a trailing delimiter: Default when the setting is
// empty, a relative name below the data folder (a demo installation names its own files).
std::string SettingFolder(const std::string &Value, const std::string &Default);

// ---- Command line (a switch starts with "-" or "/"; names ignore case) ----
// The switches every program takes over its folders and errors (-APPDATAINEXEDIR,
// -SHOWDEBUGINFO) and, with Handle, the window of the program that started it (-HANDLE n),
// for its switch table (SwitchGrammar.h).
void AddSystemSwitches(TSwitchGrammar &Grammar, bool Handle);
bool IsAppDataInExeDir();
bool IsShowDebugInfo();
bool IsXSwitch();
bool IsExpertSwitch();
// NAME or NAME+ set Value true, NAME- false (false wins when both are given);
// true when any form was found, Value untouched otherwise.
bool FindSwitchPlusMinus(const std::string &Name, bool &Value);
bool SwitchOn(const std::string &Name);
bool IsSwitchParam(const std::string &Param, const std::string &Name);
// The parameter after the first occurrence of the switch ('' when it is the
// last); false and '' when the switch is absent.
bool GetSwitchNextParam(const std::string &Name, std::string &Value);
// GetSwitchNextParam("HANDLE"); Handle 0 when absent or no number.
bool GetHandleSwitch(HWND &Handle);
// The program's parameters 1..n.
std::vector<std::string> CommandLineParams();

// ---- Processes and the test tools ----
// Params is a Windows-style command-line text, split by the Windows rules
// into the argument vector (never run through a shell). ErrorNo = errno.
bool StartProcess(const std::string &ExeFile, const std::string &Params, TProcessInformation &ProcessInfo,
                  uint32_t &ErrorNo);
bool StartProcessNoWait(const std::string &ExeFile, const std::string &Params, uint32_t &ErrorNo);
// Processes events while waiting, gives up (false) when AppTerminating is set;
// ExitCode 259 unless the process ended. Sleeps DelayAfterMs after the end.
bool WaitForProcessEnd(TProcessInformation &ProcessInfo, uint32_t DelayAfterMs, uint32_t &ExitCode);
bool StartProcessAndWait(const std::string &ExeFile, const std::string &Params, bool DisableOwner,
                         uint32_t &ExitCode, uint32_t &ErrorNo, uint32_t DelayAfterMs, QWidget *OwnerForm);
constexpr UINT WM_CLOSE_REQUEST = WM_APP + 2;     // 0x8002
constexpr UINT WM_RESTORE_REQUEST = WM_APP + 3;   // 0x8003
// True for handle 0 (nothing posted); else whether the post succeeded.
bool PostCloseRequest(HWND Handle);
bool PostRestoreRequest(HWND Handle);

// ---- Files and texts ----
TDateTime GetFileDateTime(const std::string &FileName);   // 0 when missing
bool SecondFileIsNewer(const std::string &A, const std::string &B);
std::string MakeFilterPattern(const std::string &Ext);
void AddFileFilter(const std::string &Description, const std::string &Ext, std::string &Filter);
// Writes the association of Ext with this program into the registry stand-in
// (root HKEY_CLASSES_ROOT) and the freedesktop MIME type and .desktop entry
// into the XDG data home.
void RegisterFileType(TRegistry &Registry, const std::string &Ext, int IconIndex, const std::string &ExtraParams);
bool FileTypeRegistrationMatches(TRegistry &Registry, const std::string &Ext, int IconIndex,
                                 const std::string &ExtraParams);
std::string DateTimeText(TDateTime Time);
std::string NowText();
void NowTimeAndDateText(std::string &TimeText, std::string &DateText);
void NowDateTimeStamps(std::string &DateText, std::string &TimeText);
bool MonthFromShortName(const std::string &Text, int &Month);
bool ParseMonthNameDate(const std::string &Text);
bool IsTimeText(const std::string &Text);
std::string IfThenStr(bool Cond, const std::string &A, const std::string &B);
int64_t IfThenInt(bool Cond, int64_t A, int64_t B);
double IfThenFloat(bool Cond, double A, double B);
std::string BoolToTrueFalse(bool B);

// ---- Waits ----
uint32_t ElapsedMs(uint32_t StartTick);
// Tests replace the tick counter to show a wrap, or to run the clock themselves; nullptr
// restores GetTickCount.
using TTickSource = uint32_t (*)();
void SetTickSource(TTickSource Source);
uint32_t CurrentTick();
// Sleeps Ms without processing events. A test that runs the clock itself takes the sleeps on
// its clock (SetSleepSource; nullptr restores the thread's own sleep).
void SleepWithoutMessages(uint32_t Ms);
using TSleepSource = void (*)(uint32_t Ms);
void SetSleepSource(TSleepSource Source);
// The waits block in the event loop between passes: data handed over by the
// serial event thread, timers and posted messages wake them at once. A flag
// set on another thread wakes them through WakeWaits; without it a wait still
// looks at its flags every DefaultWaitRecheckMs (unless a test changes it).
void DelayWithMessages(uint32_t Ms);
// Returns the elapsed ms; TimedOut is false when StopFlag ended the wait.
uint32_t DelayWithMessagesAbortable(const bool &StopFlag, uint32_t Ms, bool &TimedOut);
uint32_t DelayWithMessagesAbortable(const std::atomic<bool> &StopFlag, uint32_t Ms, bool &TimedOut);
// One blocking pass of a wait: processes the thread's pending events; when
// there were none, blocks until an event arrives for the thread, WakeWaits is
// called, or MaxMs (at most the recheck interval) pass. On a thread without an event
// loop only WakeWaits or the time end it. A WakeWaits since the thread's previous
// pass ended (one between a caller's look at its flag and this call) ends the pass
// at once.
void WaitForEvents(uint32_t MaxMs);
// A test that runs the clock itself takes the blocking passes of the waits on it too: a pass
// then handles what is pending, hands the time it would have blocked for to the source (which
// may play a far side that answers, or move its clock), and handles what that brought.
// nullptr restores the blocking passes.
using TWaitSource = void (*)(uint32_t Ms);
void SetWaitSource(TWaitSource Source);
// Wakes every wait blocked in WaitForEvents, on any thread, so that it looks at
// its flags again. Safe to call from any thread; whoever sets a flag that a wait
// on another thread watches (abort, terminate, reply complete) calls it.
void WakeWaits();
constexpr uint32_t DefaultWaitRecheckMs = 50;
// Tests lengthen it to show that the wakes do not rest on it; 0 restores the default.
void SetWaitRecheckMs(uint32_t Ms);
