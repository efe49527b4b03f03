/*
 * Gathers facts about the system and the executable into globals before main() runs, and builds
 * switches, folders, process starts, file-type registration, date texts and waits on them. The
 * static object g_start calls InitializeNorvSystem, which settles the version and the executable's
 * path first, because the data and documents folders are derived from both. Switch queries go
 * through SwitchParams() again on each call instead of keeping a result. The delays and the
 * process wait block in WaitForEvents, one short pass at a time, and look at their end condition
 * between passes. WaitForEvents and WakeWaits share a wake counter and a list of blocked event
 * loops under one mutex, which is how another thread can cut a pass short.
 */
#include "UnitNorvSystem.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "SpecialFolders.h"
#include "SwitchGrammar.h"
#include "UnitNorvError.h"
#include "VersionInfo.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The globals are constructed before and filled ahead of every other unit's
// start-up code, as the programs' other units read them while starting.
__attribute__((init_priority(1100))) std::string WindowsVersionNumberText;
__attribute__((init_priority(1100))) std::string WindowsNameText;
__attribute__((init_priority(1100))) std::string ProgramFilesFolder;
__attribute__((init_priority(1100))) std::string ExeFullPath;
__attribute__((init_priority(1100))) std::string ExeFolder;
__attribute__((init_priority(1100))) std::string ExeBaseName;
__attribute__((init_priority(1100))) std::string ExeYearMark;
__attribute__((init_priority(1100))) std::string DataFolder;
__attribute__((init_priority(1100))) std::string DocsFolder;
__attribute__((init_priority(1100))) std::string ExeProductVersion;
__attribute__((init_priority(1100))) std::string ExeLegalNotice;
// The flags start from constants, so they hold a value before any constructor runs and no later
// initialisation resets what g_start has put into them.
bool IsNTPlatform = false;
bool IsXPOrLater = false;
TDateTime ExeFileTime = 0;
TDateTime ProgramStartTime = 0;
std::atomic<bool> AppTerminating{false};

const char *const MakerFolderName = "norv-Haus/";
const char *const EnglishShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

const std::string kCrLf = "\r\n";
std::atomic<TTickSource> g_tickSource{nullptr};
std::atomic<TSleepSource> g_sleepSource{nullptr};
std::atomic<TWaitSource> g_waitSource{nullptr};

struct TNorvSystemStart {
    TNorvSystemStart() { InitializeNorvSystem(); }
};
// Lower priorities are constructed first, so 1101 comes right after the strings at 1100. With a
// smaller number InitializeNorvSystem would assign to strings that do not exist yet.
__attribute__((init_priority(1101))) TNorvSystemStart g_start;

// The maker folder (and the part of the executable's path below it) under a folder.
std::string MakerFolderIn(const std::string &path)
{
    // The result of GetMakerSubfolder can be ignored, as sub is empty whenever it returns false.
    // With ExeFolder "/opt/norv-Haus/Tools/" and the path "/home/u/data" the answer is
    // "/home/u/data/norv-Haus/Tools/".
    std::string sub;
    GetMakerSubfolder(sub);
    return IncludeTrailingPathDelimiter(path) + MakerFolderName + sub;
}

// Data and documents folder share one rule: the maker folder under a special folder,
// else the exe folder.
std::string MakerDataDir(int folderId, const char *title, const char *queryText)
{
    // The executable's folder is the answer until a better one is proven to exist, so each failure
    // below simply leaves it in place. ExeFolder and IsXPOrLater must therefore be filled before
    // this runs.
    std::string result = ExeFolder;
    if (!IsXPOrLater || IsAppDataInExeDir()) {
        return result;
    }
    int errorNo = 0;
    std::string path, exceptionText, candidate;
    GetSpecialFolderPath(folderId, true, errorNo, path, exceptionText);
    if (!path.empty()) {
        candidate = MakerFolderIn(path);
        try {
            // Creation is tried only when the folder is missing. An exception while testing or
            // creating it counts like a refusal and keeps the executable's folder.
            if (DirectoryExists(candidate) || ForceDirectories(candidate)) {
                result = candidate;
            }
        } catch (...) {
        }
    }
    // The message names the candidate, not the result: the candidate is empty when no special
    // folder was found, and it is shown even when it could not be created and the executable's
    // folder is returned.
    if (IsShowDebugInfo()) {
        MessageDlg(std::string(title) + kCrLf + kCrLf + queryText + candidate + kCrLf + "Error no.: " +
                       ErrorCodeToHex(static_cast<uint32_t>(errorNo)) + kCrLf + "Exception message: " + exceptionText,
                   mtInformation, mbOK);
    }
    return result;
}

// Parameters 1..n with the switch character removed; '' for non-switches.
std::string SwitchName(const std::string &param)
{
    // A lone "-" or "/" carries no name and counts as a non-switch. A trailing sign stays in the
    // result, so "-LOG+" gives "LOG+" and FindSwitchPlusMinus can judge it.
    if (param.size() < 2 || (param[0] != '-' && param[0] != '/')) {
        return std::string();
    }
    return param.substr(1);
}

// Looks for the bare name only: "-X" and "/X" count as the switch X, while "-X+" and "-X-" do not.
bool SwitchPresent(const std::string &name)
{
    for (const std::string &p : SwitchParams()) {
        if (IsSwitchParam(p, name)) {
            return true;
        }
    }
    return false;
}

// Does nothing while no application object exists, so the waits also work in code that runs before
// or without one.
void ProcessMessagesOnce()
{
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Wakes of threads that wait without an event loop.
std::mutex g_wakeLock;
std::condition_variable g_wakeSignal;
// Guarded by g_wakeLock. A counter serves many waiting threads where a flag would not: each thread
// compares it with the number it saw last, and nobody has to decide when to reset it.
uint64_t g_wakeGeneration = 0;
std::atomic<uint32_t> g_recheckMs{DefaultWaitRecheckMs};
// Event loops of the threads blocked in WaitForEvents (one entry per pass, so
// nested waits of one thread appear more than once).
std::vector<QAbstractEventDispatcher *> g_blockedLoops;

// One pass of a pumping wait that has `remaining` ms left: it blocks until
// something may have changed, and at the latest when the time is up (one
// millisecond past it, as the wait ends only when more than its time passed).
void WaitPass(uint32_t elapsed, uint32_t ms)
{
    // With ms 100 and elapsed 30 this gives 71, which WaitForEvents may still cut down to its
    // recheck interval. With elapsed 100 it gives 1, the last pass before the loop's test fails.
    const uint32_t remaining = ms >= elapsed ? ms - elapsed + 1 : 1;
    WaitForEvents(remaining);
}

// The flag is held by reference, so each look reads its present value. The template lets a plain
// bool and an atomic one share the same loop.
template <typename Flag>
uint32_t AbortableWait(const Flag &stop, uint32_t ms, bool &timedOut)
{
    timedOut = false;
    // A wait of zero runs no handlers and does not look at the flag. It reports no timeout.
    if (ms == 0) {
        return 0;
    }
    // The handlers run at least once; when the flag is not set yet, the first
    // pass below runs them without a look of its own before it blocks.
    if (stop) {
        ProcessMessagesOnce();
    }
    timedOut = true;
    const uint32_t start = CurrentTick();
    uint32_t elapsed = 0;
    // A flag already set needs no blocking pass: it is looked at first.
    while (!stop && (elapsed = ElapsedMs(start)) <= ms) {
        WaitPass(elapsed, ms);
    }
    // The flag has the last word: when it was set during the final pass, the wait counts as
    // stopped even if the time ran out as well.
    if (stop) {
        timedOut = false;
    }
    // Read anew, so the time spent in the last pass is included. A wait of 100 ms that timed out
    // therefore reports more than 100.
    return ElapsedMs(start);
}

// Takes off one leading dot, so ".abc" and "abc" name the same type "abc".
std::string TypeNameOf(const std::string &ext)
{
    return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
}

std::string Quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// One registry entry: a key below HKEY_CLASSES_ROOT and the text of its unnamed default value.
struct TRegValue {
    std::string key;
    std::string value;
};

// RegisterFileType writes this list and FileTypeRegistrationMatches compares against it, so both
// agree to the character. For "/opt/prog" and icon 2 on the NT platform the icon text is
// "/opt/prog" in quotes followed by ,2. The command keeps its last blank even when extraParams is
// empty. The extension needs its dot: without it the first two entries would share one key.
std::vector<TRegValue> FileTypeValues(const std::string &ext, int iconIndex, const std::string &extraParams)
{
    const std::string type = TypeNameOf(ext);
    const std::string icon = IsNTPlatform ? Quoted(ExeFullPath) + "," + std::to_string(iconIndex)
                                          : ExeFullPath + "," + std::to_string(iconIndex);
    const std::string command = IsNTPlatform ? Quoted(ExeFullPath) + " " + Quoted("%1") + " " + extraParams
                                             : ExeFullPath + " %1 " + extraParams;
    return {{ext, type},
            {type, ExeBaseName},
            {type + "\\DefaultIcon", icon},
            {type + "\\Shell", "Open"},
            {type + "\\Shell\\Open\\Command", command}};
}

// Quoting of one argument in a desktop entry's Exec line.
std::string DesktopExecArg(const std::string &arg)
{
    // An empty argument is not plain: it must appear as a pair of quotes, or it would vanish from
    // the line.
    bool plain = !arg.empty();
    for (char c : arg) {
        if (std::string(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string::npos) {
            plain = false;
        }
    }
    if (plain) {
        return arg;
    }
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    // Inside a desktop entry's string value a backslash is escaped once more,
    // and a literal percent sign is doubled.
    std::string esc;
    // Works on the quoted text, so the two escapes add up. The argument a$b first becomes "a\$b"
    // and then "a\\$b", and a single backslash ends up as four. An argument 50% comes out as
    // "50%%".
    for (char c : out) {
        if (c == '\\') {
            esc += "\\\\";
        } else if (c == '%') {
            esc += "%%";
        } else {
            esc += c;
        }
    }
    return esc;
}

// Goes through the input once, character by character, so the ampersands it inserts are not
// escaped again. The apostrophe is left alone, which XML allows in element text.
std::string XmlEscape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only letters, digits, '-', '_' and '.' reach file names and MIME names.
std::string SafeName(const std::string &s)
{
    std::string out;
    // Works on bytes: a letter that takes two bytes in UTF-8 and is kept as such by LowerCase
    // turns into two underscores.
    for (char c : LowerCase(s)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            out += '_';
        }
    }
    return out;
}

bool WriteWholeFile(const std::string &fileName, const std::string &text)
{
    ForceDirectories(ExtractFilePath(fileName));
    const std::string tmp = fileName + ".tmp";
    {
        // The text goes to a neighbouring temporary file first, and the rename then replaces the
        // target in one step, so a reader finds the old or the new file and not a half-written
        // one. The inner block matters: leaving it closes the stream and flushes its buffer before
        // the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << text;
        if (!out) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), fileName.c_str()) == 0;
}

// The freedesktop side of a file association: a MIME type for the extension
// and a desktop entry that opens such files with this program.
void WriteDesktopAssociation(const std::string &ext, const std::string &extraParams)
{
    const std::string type = SafeName(TypeNameOf(ext));
    // An extension of "" or "." leaves no type name, and nothing is written for it.
    if (type.empty()) {
        return;
    }
    const std::string prog = SafeName(ExeBaseName);
    const std::string mime = "application/x-norv-" + type;
    const std::string dataHome = XdgDataHome();
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                            "  <mime-type type=\"" + mime + "\">\n"
                            "    <comment>" + XmlEscape(ExeBaseName + " " + TypeNameOf(ext) + " file") + "</comment>\n"
                            "    <glob pattern=\"*." + type + "\" case-sensitive=\"false\"/>\n"
                            "  </mime-type>\n"
                            "</mime-info>\n";
    // The package is named after the type alone, while the desktop entry below also carries the
    // program's name. Programs that register the same extension thus share one MIME type and keep
    // an entry each.
    WriteWholeFile(dataHome + "/mime/packages/norv-" + type + ".xml", xml);
    // The field code %f is added after the quoting, because DesktopExecArg would double its
    // percent sign and the desktop would no longer put the file name there.
    std::string exec = DesktopExecArg(ExeFullPath) + " %f";
    for (const auto &a : SplitCommandLine(extraParams)) {
        exec += " " + DesktopExecArg(a);
    }
    const std::string desktop = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" + ExeBaseName + "\n"
                                "Exec=" + exec + "\n"
                                "MimeType=" + mime + ";\n"
                                "NoDisplay=true\n"
                                "Terminal=false\n";
    WriteWholeFile(dataHome + "/applications/norv-" + prog + "-" + type + ".desktop", desktop);
    // The MIME package takes effect once the user's MIME database is rebuilt.
    const std::string updater = "/usr/bin/update-mime-database";
    if (FileExists(updater)) {
        TProcessInformation pi;
        uint32_t err = 0, code = 0;
        // The rebuild gets at most ten seconds. If it has not ended by then, the process is
        // released and registration goes on without its result.
        if (SpawnProcess(updater, {dataHome + "/mime"}, pi, err) && !WaitProcessMs(pi, 10000, code)) {
            ReleaseProcess(pi);
        }
    }
}

} // namespace

// The order carries dependencies: ExeFullPath feeds ExeFolder, ExeBaseName and ExeFileTime, and
// the two folder calls need IsXPOrLater and ExeFolder. Moving DataFolder or DocsFolder further up
// would make them work with empty or outdated values.
void InitializeNorvSystem()
{
    std::string dummy;
    IsNTPlatform = GetWindowsVersionNumber(WindowsVersionNumberText);
    // This call overwrites the number text set one line above, so the global ends up without the
    // service pack, which is then part of the name text.
    IsXPOrLater = GetWindowsName(WindowsVersionNumberText, WindowsNameText);
    ProgramFilesFolder = GetWindowsProgDDir();
    ExeFullPath = ParamStr(0);
    ExeFolder = ExtractFilePath(ExeFullPath);
    ExeBaseName = ChangeFileExt(ExtractFileName(ExeFullPath), "");
    ExeFileTime = GetFileDateTime(ExeFullPath);
    ExeYearMark = "\u00A9" + FormatDateTime("yyyy", ExeFileTime) + " ";
    DataFolder = GetApplDataDDir();
    DocsFolder = GetUserDocsDDir();
    ExeProductVersion = GetExeProductVersion();
    ExeLegalNotice = GetExeLegalCopyright();
    ProgramStartTime = Now();
}

// Flags and times keep their values. Functions that read the strings return shortened or empty
// paths afterwards until InitializeNorvSystem runs again.
void FinalizeNorvSystem()
{
    for (std::string *s : {&WindowsVersionNumberText, &WindowsNameText, &ProgramFilesFolder, &ExeFullPath,
                           &ExeFolder, &ExeBaseName, &ExeYearMark, &DataFolder, &DocsFolder, &ExeProductVersion,
                           &ExeLegalNotice}) {
        s->clear();
    }
}

bool GetWindowsVersionNumber(std::string &Text)
{
    const TSystemVersion v = GetSystemVersion();
    Text = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) + " " +
           Trim(v.ServicePack);
    // The answer does not depend on the system, so IsNTPlatform is true after start-up and the
    // quoted forms in FileTypeValues apply.
    return true;
}

bool GetWindowsName(std::string &NumberText, std::string &Name)
{
    const TSystemVersion v = GetSystemVersion();
    NumberText = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build);
    // Without a service pack the blank stays at the end of the name.
    Name = v.Name + " " + Trim(v.ServicePack);
    return true;
}

std::string GetWindowsVersionText()
{
    return WindowsVersionNumberText + " " + WindowsNameText;
}

std::string GetWindowsUserName()
{
    std::string n = SystemUserName();
    // A name of 250 bytes or more is given up altogether instead of being cut.
    return n.size() < 250 ? n : std::string();
}

std::string GetComputerNameText()
{
    return SystemComputerName();
}

void GetSpecialFolderPath(int FolderId, bool Create, int &ErrorNo, std::string &Path, std::string &ExceptionText)
{
    // The outputs are cleared first, so a variable the caller reuses cannot carry an earlier
    // answer. Only exceptions derived from std::exception are turned into text; others reach the
    // caller.
    ErrorNo = 0;
    Path.clear();
    ExceptionText.clear();
    try {
        Path = SpecialFolderPath(FolderId, Create, ErrorNo);
    } catch (const std::exception &e) {
        ErrorNo = -1;
        ExceptionText = e.what();
        Path.clear();
    }
}

std::string GetWindowsProgDDir()
{
    int errorNo = 0;
    std::string path, exceptionText;
    GetSpecialFolderPath(CSIDL_PROGRAM_FILES, true, errorNo, path, exceptionText);
    // An empty path is left empty, so that a failed query stays recognisable and does not turn
    // into a bare delimiter.
    if (!path.empty()) {
        path = IncludeTrailingPathDelimiter(path);
    }
    if (IsShowDebugInfo()) {
        MessageDlg("GetWindowsProgDDir:" + kCrLf + kCrLf + "SHGetSpecialFolderPath(CSIDL_PROGRAM_FILES) = " + path +
                       kCrLf + "Error no.: " + ErrorCodeToHex(static_cast<uint32_t>(errorNo)) + kCrLf +
                       "Exception message: " + exceptionText,
                   mtInformation, mbOK);
    }
    return path;
}

bool GetMakerSubfolder(std::string &Sub)
{
    Sub.clear();
    // The first occurrence counts. "/opt/norv-Haus/Tools/" gives "Tools/" and true, while
    // "/opt/norv-Haus/" itself gives an empty text and false, just like a folder outside the maker
    // folder.
    const size_t p = ExeFolder.find(MakerFolderName);
    if (p == std::string::npos) {
        return false;
    }
    Sub = ExeFolder.substr(p + std::string(MakerFolderName).size());
    return !Sub.empty();
}

std::string GetApplDataDDir()
{
    return MakerDataDir(CSIDL_APPDATA, "GetApplDataDDir:", "SHGetSpecialFolderPath(CSIDL_APPDATA) = ");
}

std::string GetUserDocsDDir()
{
    return MakerDataDir(CSIDL_PERSONAL, "GetUserDocsDDir:", "SHGetSpecialFolderPath(CSIDL_PERSONAL) = ");
}

std::string UserDocsDDirMeant()
{
    // These conditions must stay the same as those in MakerDataDir, or the two functions would
    // disagree on when the executable's folder is intended. Nothing is created here.
    if (!IsXPOrLater || IsAppDataInExeDir()) {
        return ExeFolder;
    }
    return MakerFolderIn(XdgDocumentsDir());
}

std::string GetExeProductVersion()
{
    TVersionInfo vi(nullptr);
    return vi.ProductVersion();
}

// With DataFolder "/home/u/d/" the value "demo" gives "/home/u/d/demo/" and "/srv/a" gives
// "/srv/a/". The joining relies on DataFolder ending in a delimiter. When value and default are
// both empty the result stays empty and does not become the root folder.
std::string SettingFolder(const std::string &Value, const std::string &Default)
{
    if (Value.empty())
        return Default.empty() ? Default : IncludeTrailingPathDelimiter(Default);
    return IncludeTrailingPathDelimiter(Value[0] == '/' ? Value : DataFolder + Value);
}

std::string GetExeLegalCopyright()
{
    TVersionInfo vi(nullptr);
    return vi.LegalCopyright();
}

void AddSystemSwitches(TSwitchGrammar &G, bool Handle)
{
    G.Flag("APPDATAINEXEDIR").Flag("SHOWDEBUGINFO");
    if (Handle)
        G.Value("HANDLE", "window", [](const std::string &Value) {
            // 0 names no window: nothing is posted.
            const bool digits = !Value.empty() && Value.size() <= 18 &&
                                std::all_of(Value.begin(), Value.end(), [](char c) { return c >= '0' && c <= '9'; });
            // An empty text means the value is accepted. The limit of 18 digits keeps each
            // accepted number within a signed 64-bit integer, which GetHandleSwitch reads it into.
            return digits ? std::string() : "-HANDLE " + Value + ": a window handle is a decimal number.";
        });
}

bool IsAppDataInExeDir() { return SwitchPresent("APPDATAINEXEDIR"); }
bool IsShowDebugInfo() { return SwitchPresent("SHOWDEBUGINFO"); }
bool IsXSwitch() { return SwitchPresent("X"); }
bool IsExpertSwitch() { return SwitchPresent("KORVAN"); }

bool FindSwitchPlusMinus(const std::string &Name, bool &Value)
{
    // Both findings are collected over the whole list instead of stopping at the first hit, so
    // "-LOG- -LOG" and "-LOG -LOG-" both give false.
    bool foundOn = false, foundOff = false;
    for (const std::string &p : SwitchParams()) {
        const std::string s = SwitchName(p);
        if (s.empty()) {
            continue;
        }
        if (SameText(s, Name) || SameText(s, Name + "+")) {
            foundOn = true;
        } else if (SameText(s, Name + "-")) {
            foundOff = true;
        }
    }
    if (foundOff) {
        Value = false;
    } else if (foundOn) {
        Value = true;
    }
    return foundOn || foundOff;
}

bool SwitchOn(const std::string &Name)
{
    // The preset false is what an absent switch yields. A caller that needs true as the default
    // presets its own variable and calls FindSwitchPlusMinus directly.
    bool v = false;
    FindSwitchPlusMinus(Name, v);
    return v;
}

bool IsSwitchParam(const std::string &Param, const std::string &Name)
{
    // Without this test an empty name would match a lone "-" or "/".
    if (Param.empty() || Name.empty()) {
        return false;
    }
    return SameText(Param, "/" + Name) || SameText(Param, "-" + Name);
}

bool GetSwitchNextParam(const std::string &Name, std::string &Value)
{
    Value.clear();
    const std::vector<std::string> params = SwitchParams();
    for (size_t i = 0; i < params.size(); ++i) {
        if (IsSwitchParam(params[i], Name)) {
            // The following parameter is taken as it stands, even if it is a switch itself:
            // "-HANDLE -X" gives the value "-X".
            Value = i + 1 < params.size() ? params[i + 1] : std::string();
            return true;
        }
    }
    return false;
}

bool GetHandleSwitch(HWND &Handle)
{
    std::string v;
    const bool found = GetSwitchNextParam("HANDLE", v);
    int64_t n = 0;
    // Zero and negative numbers also become 0. The return value only tells that the switch is
    // there, so "-HANDLE abc" gives true with Handle 0 and the caller has to look at both.
    Handle = found && TryStrToInt(Trim(v), n) && n > 0 ? static_cast<HWND>(n) : 0;
    return found;
}

std::vector<std::string> CommandLineParams() { return SwitchParams(); }

bool StartProcess(const std::string &ExeFile, const std::string &Params, TProcessInformation &ProcessInfo,
                  uint32_t &ErrorNo)
{
    // The Windows command line is the quoted file name, a blank and Params;
    // the program receives Params split by the same rules.
    return SpawnProcess(ExeFile, SplitCommandLine(Params), ProcessInfo, ErrorNo);
}

bool StartProcessNoWait(const std::string &ExeFile, const std::string &Params, uint32_t &ErrorNo)
{
    TProcessInformation pi;
    const bool ok = StartProcess(ExeFile, Params, pi, ErrorNo);
    // The process information is released whether or not the start worked, as the caller receives
    // no handle to wait on.
    ReleaseProcess(pi);
    return ok;
}

bool WaitForProcessEnd(TProcessInformation &ProcessInfo, uint32_t DelayAfterMs, uint32_t &ExitCode)
{
    ExitCode = 259;
    bool result = false;
    // The wait runs the event loop while the program runs. Where the system
    // gives a descriptor of the process, its end wakes the loop at once.
    const bool pumping = QCoreApplication::instance() != nullptr && QThread::currentThread()->eventDispatcher() != nullptr;
    // Stays -1 without an event loop, without the system call or when that call fails. The wait
    // then notices the end of the process at its regular looks.
    int processFd = -1;
#ifdef SYS_pidfd_open
    if (pumping && ProcessInfo.hProcess > 0) {
        processFd = static_cast<int>(syscall(SYS_pidfd_open, ProcessInfo.hProcess, 0));
    }
#endif
    std::unique_ptr<QSocketNotifier> ended;
    if (processFd >= 0) {
        // No handler is connected. The descriptor becomes readable when the process ends, and that
        // event alone is enough to bring WaitForEvents back.
        ended = std::make_unique<QSocketNotifier>(processFd, QSocketNotifier::Read);
    }
    while (ProcessInfo.hProcess > 0) {
        ProcessMessagesOnce();
        // Looked at right after the events ran, as one of their handlers may just have agreed to
        // close the program. The process is then left running, and the result is false with exit
        // code 259.
        if (AppTerminating) {
            break;
        }
        uint32_t code = 0;
        bool done = false;
        if (pumping) {
            // Asked before blocking, so a process that has already ended costs no waiting pass.
            // The handle is tested again afterwards because only a process still held is worth
            // waiting for.
            done = ProcessEnded(ProcessInfo, code);
            if (!done && ProcessInfo.hProcess > 0) {
                // WaitForEvents limits the 100 to its recheck interval, so with the default a pass
                // lasts at most 50 ms.
                WaitForEvents(100);
                done = ProcessEnded(ProcessInfo, code);
            }
        } else {
            done = WaitProcessMs(ProcessInfo, 100, code);
        }
        if (done) {
            ExitCode = code;
            result = true;
            if (DelayAfterMs != 0) {
                // A plain sleep: no events are handled during this delay.
                std::this_thread::sleep_for(std::chrono::milliseconds(DelayAfterMs));
            }
            break;
        }
    }
    // The notifier must go before the descriptor is closed, or the event loop would still be
    // watching a closed number that the system may hand out again.
    ended.reset();
    if (processFd >= 0) {
        ::close(processFd);
    }
    // Whatever happened, we no longer hold the process.
    ReleaseProcess(ProcessInfo);
    return result;
}

// The result tells only whether the program was started. True with exit code 259 can mean that the
// wait was given up because AppTerminating was set. OwnerForm must stay alive for the whole call,
// as events are handled meanwhile and it is used again afterwards.
bool StartProcessAndWait(const std::string &ExeFile, const std::string &Params, bool DisableOwner,
                         uint32_t &ExitCode, uint32_t &ErrorNo, uint32_t DelayAfterMs, QWidget *OwnerForm)
{
    ExitCode = 0;
    ErrorNo = 0;
    TProcessInformation pi;
    const bool created = StartProcess(ExeFile, Params, pi, ErrorNo);
    if (!created) {
        return false;
    }
    // Widget calls need a QApplication. With a mere QCoreApplication, or none, the function only
    // starts and waits.
    const bool gui = qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
    std::vector<QWidget *> minimized;
    if (DisableOwner && gui) {
        if (OwnerForm != nullptr) {
            OwnerForm->setEnabled(false);
            OwnerForm->setCursor(Qt::WaitCursor);
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Windows that are hidden or already minimised are not noted, so they are not opened
            // when the program returns.
            if (w->isVisible() && !w->isMinimized()) {
                w->showMinimized();
                minimized.push_back(w);
            }
        }
    }
    WaitForProcessEnd(pi, DelayAfterMs, ExitCode);
    if (gui) {
        if (DisableOwner) {
            if (OwnerForm != nullptr) {
                OwnerForm->setEnabled(true);
                OwnerForm->unsetCursor();
            }
            QApplication::restoreOverrideCursor();
            // A window may have been destroyed while the wait handled events. The noted pointers
            // are therefore only compared with the windows that exist now and not followed
            // themselves.
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (std::find(minimized.begin(), minimized.end(), w) != minimized.end()) {
                    w->showNormal();
                }
            }
        }
        QWidget *front = OwnerForm != nullptr ? OwnerForm->window() : QApplication::activeWindow();
        if (front != nullptr && front->isVisible()) {
            front->raise();
            front->activateWindow();
        }
    }
    return created;
}

bool PostCloseRequest(HWND Handle)
{
    return Handle == 0 || PostMessage(Handle, WM_CLOSE_REQUEST, 0, 0);
}

bool PostRestoreRequest(HWND Handle)
{
    return Handle == 0 || PostMessage(Handle, WM_RESTORE_REQUEST, 0, 0);
}

TDateTime GetFileDateTime(const std::string &FileName)
{
    return FileDateTime(FileName);
}

// A missing A decides first, so the answer is true even when B is missing too. Equal times give
// false.
bool SecondFileIsNewer(const std::string &A, const std::string &B)
{
    if (!FileExists(A)) {
        return true;
    }
    if (!FileExists(B)) {
        return false;
    }
    return GetFileDateTime(B) > GetFileDateTime(A);
}

std::string MakeFilterPattern(const std::string &Ext)
{
    return "(*" + LowerCase(Ext) + ")";
}

// Entries are joined as description and pattern pairs separated by bars: "Text " with ".TXT" adds
// "Text (*.txt)|*.txt". The description has to bring its own blank before the bracket.
void AddFileFilter(const std::string &Description, const std::string &Ext, std::string &Filter)
{
    const std::string ext = LowerCase(Ext);
    if (!Filter.empty()) {
        Filter += "|";
    }
    Filter += Description + "(*" + ext + ")" + "|*" + ext;
}

void RegisterFileType(TRegistry &Registry, const std::string &Ext, int IconIndex, const std::string &ExtraParams)
{
    Registry.RootKey = HKEY_CLASSES_ROOT;
    for (const auto &v : FileTypeValues(Ext, IconIndex, ExtraParams)) {
        // A key that cannot be opened is passed over and the others are still written.
        // FileTypeRegistrationMatches shows the gap later.
        if (Registry.OpenKey(v.key, true)) {
            Registry.WriteString("", v.value);
            Registry.CloseKey();
        }
    }
    WriteDesktopAssociation(Ext, ExtraParams);
}

bool FileTypeRegistrationMatches(TRegistry &Registry, const std::string &Ext, int IconIndex,
                                 const std::string &ExtraParams)
{
    Registry.RootKey = HKEY_CLASSES_ROOT;
    for (const auto &v : FileTypeValues(Ext, IconIndex, ExtraParams)) {
        // A fresh text for each key, so an entry that cannot be opened compares as empty and not
        // with the value of the key before it. Only the registry is compared; the MIME package and
        // the desktop entry are not looked at.
        std::string stored;
        if (Registry.OpenKeyReadOnly(v.key)) {
            stored = Registry.ReadString("");
            Registry.CloseKey();
        }
        if (stored != v.value) {
            return false;
        }
    }
    return true;
}

std::string DateTimeText(TDateTime Time)
{
    // In these formats nn stands for the minutes, as mm is the month.
    return FormatDateTime("dd.mm.yyyy hh:nn:ss", Time);
}

std::string NowText()
{
    return DateTimeText(Now());
}

void NowTimeAndDateText(std::string &TimeText, std::string &DateText)
{
    // Both texts come from one reading of the clock, so they belong together even when midnight
    // passes between the two formatting calls.
    const TDateTime t = Now();
    int y, m, d, h, n, s, z;
    DecodeDateTime(t, y, m, d, h, n, s, z);
    TimeText = FormatDateTime("hh:nn:ss", t);
    // The month comes from the fixed English table, so ParseMonthNameDate can read the text back.
    // Months count from 1, the table from 0.
    DateText = std::string(EnglishShortMonthNames[m - 1]) + " " + FormatDateTime("dd yyyy", t);
}

void NowDateTimeStamps(std::string &DateText, std::string &TimeText)
{
    const TDateTime t = Now();
    DateText = FormatDateTime("yyyymmdd", t);
    TimeText = FormatDateTime("hhnnss", t);
}

// The comparison is exact, so "Mar" gives 3 while "mar" and "March" give false and Month 0.
bool MonthFromShortName(const std::string &Text, int &Month)
{
    for (int i = 0; i < 12; ++i) {
        if (Text == EnglishShortMonthNames[i]) {
            Month = i + 1;
            return true;
        }
    }
    Month = 0;
    return false;
}

namespace {

bool DecimalInRange(const std::string &s, int lo, int hi)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
    // overflow. Signs and blanks are refused, leading zeros are accepted.
    if (s.empty() || s.size() > 9) {
        return false;
    }
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    return v >= lo && v <= hi;
}

} // namespace

bool ParseMonthNameDate(const std::string &Text)
{
    const size_t b1 = Text.find(' ');
    if (b1 == std::string::npos) {
        return false;
    }
    int month = 0;
    if (!MonthFromShortName(Text.substr(0, b1), month)) {
        return false;
    }
    size_t i = b1;
    // Several blanks may stand before the day, as with a single-digit day padded to two places.
    // Only one may stand before the year, because a second one would become part of the year text
    // and be refused.
    while (i < Text.size() && Text[i] == ' ') {
        ++i;
    }
    const size_t b2 = Text.find(' ', i);
    if (b2 == std::string::npos) {
        return false;
    }
    // The day is checked against 31 for each month alike, so "Feb 31" with a valid year passes.
    return DecimalInRange(Text.substr(i, b2 - i), 1, 31) && DecimalInRange(Text.substr(b2 + 1), 0, 9999);
}

bool IsTimeText(const std::string &Text)
{
    const size_t c1 = Text.find(':');
    if (c1 == std::string::npos) {
        return false;
    }
    const size_t c2 = Text.find(':', c1 + 1);
    if (c2 == std::string::npos) {
        return false;
    }
    // The parts need not have two digits, so "7:5:9" passes. A third colon lands in the seconds
    // part and makes it fail.
    return DecimalInRange(Text.substr(0, c1), 0, 23) && DecimalInRange(Text.substr(c1 + 1, c2 - c1 - 1), 0, 59) &&
           DecimalInRange(Text.substr(c2 + 1), 0, 59);
}

// Unlike the conditional operator, these functions get both A and B already evaluated, so an
// expression that is valid only in one case must not be passed.
std::string IfThenStr(bool Cond, const std::string &A, const std::string &B) { return Cond ? A : B; }
int64_t IfThenInt(bool Cond, int64_t A, int64_t B) { return Cond ? A : B; }
double IfThenFloat(bool Cond, double A, double B) { return Cond ? A : B; }
std::string BoolToTrueFalse(bool B) { return B ? "true" : "false"; }

void SetTickSource(TTickSource Source)
{
    g_tickSource = Source;
}

uint32_t CurrentTick()
{
    // The source is read once into a local variable, so it cannot turn null between the test and
    // the call when another thread resets it.
    const TTickSource src = g_tickSource;
    return src != nullptr ? src() : GetTickCount();
}

void SetSleepSource(TSleepSource Source)
{
    g_sleepSource = Source;
}

void SleepWithoutMessages(uint32_t Ms)
{
    if (Ms == 0) {
        return;
    }
    if (const TSleepSource src = g_sleepSource) {
        src(Ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// With a start of 0xFFFFFFF0 and a present tick of 0x10 the difference is 0x20, which is 32 ms.
// Spans beyond the counter's full round of about 49 days start again from 0.
uint32_t ElapsedMs(uint32_t StartTick)
{
    // Unsigned difference: correct across the wrap of the 32-bit counter.
    return CurrentTick() - StartTick;
}

void DelayWithMessages(uint32_t Ms)
{
    if (Ms == 0) {
        return;
    }
    // Handlers that are already due run before the clock is read, so their time is not counted in
    // the delay.
    ProcessMessagesOnce();
    const uint32_t start = CurrentTick();
    uint32_t elapsed = 0;
    // A wake or an event ends only the current pass, and the loop then waits for the rest. Neither
    // AppTerminating nor any other flag shortens this delay.
    while ((elapsed = ElapsedMs(start)) <= Ms) {
        WaitPass(elapsed, Ms);
    }
}

void WaitForEvents(uint32_t MaxMs)
{
    // The wakes this thread's waits have taken into account: the pass before
    // returned after reading it, and the caller looked at its flags after that.
    // A wake counted since then (a flag set between the caller's look and this
    // pass) ends the pass at once instead of being lost until the recheck.
    thread_local uint64_t seenGeneration = 0;
    // The pass lasts at least 1 ms and at most the recheck interval: with the default, 0 becomes 1
    // and 200 becomes 50. Callers must therefore expect an early return and loop on their own
    // condition.
    const uint32_t ms = std::max<uint32_t>(1, std::min(MaxMs, g_recheckMs.load()));
    QCoreApplication *app = QCoreApplication::instance();
    QAbstractEventDispatcher *dispatcher = app != nullptr ? QThread::currentThread()->eventDispatcher() : nullptr;
    if (const TWaitSource src = g_waitSource) {
        if (dispatcher != nullptr) {
            dispatcher->processEvents(QEventLoop::AllEvents);
        }
        src(ms);
        if (dispatcher != nullptr) {
            dispatcher->processEvents(QEventLoop::AllEvents);
        }
        return;
    }
    if (dispatcher != nullptr) {
        bool woken = false;
        {
            // Listed before the first look at the events: a wake from here on
            // leaves the loop awake, so the blocking pass below returns at once.
            std::lock_guard<std::mutex> lock(g_wakeLock);
            // The comparison and the entry into the list happen under one lock, so a wake is
            // either already counted here or finds this loop in the list. Split apart, a wake
            // could fall in between and be missed.
            woken = g_wakeGeneration != seenGeneration;
            seenGeneration = g_wakeGeneration;
            if (!woken) {
                g_blockedLoops.push_back(dispatcher);
            }
        }
        if (woken) {
            dispatcher->processEvents(QEventLoop::AllEvents);
            return;
        }
        {
            // One pass that handles what is pending and otherwise sleeps in the
            // event loop until something arrives; the timer's event ends the
            // block when nothing else does.
            QTimer deadline;
            deadline.setSingleShot(true);
            // Qt's default coarse timers may be off by some percent, which would blur the end of
            // short waits.
            deadline.setTimerType(Qt::PreciseTimer);
            deadline.start(static_cast<int>(ms));
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        std::lock_guard<std::mutex> lock(g_wakeLock);
        // Removes a single entry. Nested waits of a thread have put in equal pointers, so it does
        // not matter which one goes, but the outer wait's entry has to remain.
        g_blockedLoops.erase(std::find(g_blockedLoops.begin(), g_blockedLoops.end(), dispatcher));
        // Wakes that came during the pass count as seen, because the caller looks at its flags
        // after this function returns.
        seenGeneration = g_wakeGeneration;
        return;
    }
    std::unique_lock<std::mutex> lock(g_wakeLock);
    const uint64_t seen = seenGeneration;
    // The condition covers both a wake counted before this call, which ends the wait at once, and
    // a spurious return of the condition variable, which does not end it.
    g_wakeSignal.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_wakeGeneration != seen; });
    seenGeneration = g_wakeGeneration;
}

void SetWaitSource(TWaitSource Source)
{
    g_waitSource = Source;
}

void SetWaitRecheckMs(uint32_t Ms)
{
    g_recheckMs = Ms != 0 ? Ms : DefaultWaitRecheckMs;
}

// The flag has to be set before this call. In the reverse order a wait could wake, find the flag
// still unset and block again until its next recheck.
void WakeWaits()
{
    {
        // Waking a loop is safe from any thread; a loop that is about to block
        // when woken returns at once.
        std::lock_guard<std::mutex> lock(g_wakeLock);
        ++g_wakeGeneration;
        for (QAbstractEventDispatcher *dispatcher : g_blockedLoops) {
            dispatcher->wakeUp();
        }
    }
    // Reaches the threads without an event loop. The counter was raised under the lock, so
    // notifying after its release loses no wake and spares the woken threads from running into a
    // held mutex.
    g_wakeSignal.notify_all();
}

// A plain bool suits a flag that handlers set on the waiting thread itself. A flag set by another
// thread needs the atomic version below, since C++ leaves unsynchronised access to a plain one
// undefined.
uint32_t DelayWithMessagesAbortable(const bool &StopFlag, uint32_t Ms, bool &TimedOut)
{
    return AbortableWait(StopFlag, Ms, TimedOut);
}

uint32_t DelayWithMessagesAbortable(const std::atomic<bool> &StopFlag, uint32_t Ms, bool &TimedOut)
{
    return AbortableWait(StopFlag, Ms, TimedOut);
}
