/*
 * Starts the external service programs behind the main window's actions and takes back what some
 * of them leave. Each command collects the selected port and analyzer in a TToolLineInput, frees
 * the COM port where one is used, lets ToolParameterText build the command line and starts the
 * program. Service tools are waited for, and those that can alter an analyzer may be followed by a
 * new search; the three communication test tools run alongside and report their window by message.
 * The port must be closed before a start, and a hand-over file must be removed or written before
 * the tool that uses it runs. Errors thrown on the way end as a message in Guarded.
 */
#include "UnitKeloDeskTools.h"

#include "SafeFiles.h"
#include "UnitFormKeloBootPort.h"
#include "UnitFormKeloDevList.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloIBIS.h"
#include "UnitKeloIBISCl.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloIni.h"
#include "UnitKeloJ1708.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvComPort.h"
#include "UnitNorvJ1708.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Set by the constructor and null again once that object is destroyed, so users have to check it.
TKeloDeskTools *DeskTools = nullptr;

// Indexed by TDeskTool, so the order has to follow the enum. Every entry needs a four-character
// extension, because ToolProgramPath cuts off the last four characters unseen.
const char *const DeskToolFileNames[DeskToolCount] = {
    "Q60_Boot.exe",      "Q60_Update.exe",         "KeloAssign.exe",    "Q60_Assistant.exe", "KeloSniffer.exe",
    "KeloCanAddressTool.exe", "VkxIbisTest.exe", "VkxJ1708Test.exe", "VkxTest.exe"};
// Indexed by the tool's distance from ToolVkxIbisTest, so the order is that of the three test
// tools.
const char *const TestToolWindowClasses[3] = {"TFormKeloIBISWin", "TFormKeloJ1708Win", "TFormKeloKELOWin"};

// Folder is joined without a separator and must end in one: "/opt/q60/" with ToolQ60Boot gives
// "/opt/q60/Q60_Boot".
std::string ToolProgramPath(const std::string &Folder, TDeskTool Tool)
{
    std::string name = DeskToolFileNames[Tool];
    name.erase(name.size() - 4);
    return Folder + name;
}

// Skips the first three characters without looking at them and reads the rest as a decimal number
// up to 255. "COM12" gives 12; "COM", "COM1a", "COM256" and "/dev/ttyS0" all give 0, which stands
// for no usable number.
int ComPortNumber(const std::string &PortName)
{
    if (PortName.size() <= 3)
        return 0;
    int n = 0;
    for (size_t i = 3; i < PortName.size(); ++i) {
        const char c = PortName[i];
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
        // Tested after each digit, so n never gets beyond 2559 and a long row of digits cannot
        // overflow it.
        if (n >= 256)
            return 0;
    }
    return n;
}

namespace {

std::string Dec(long long V)
{
    return std::to_string(V);
}

// IBIS wins when both startup flags are set.
std::string LinkLetter(const TToolLineInput &In)
{
    return In.StartupIbis ? ",I" : In.StartupJ1708 ? ",J" : ",-";
}

// Port "COM3", address 5 and rate 38400 give " -A 3,5,38400". The values are told apart by
// position only, so their order is fixed.
std::string APiece(const TToolLineInput &In, int Address, int Baud)
{
    return " -A " + Dec(ComPortNumber(In.PortName)) + "," + Dec(Address) + "," + Dec(Baud);
}

std::string Quoted(const std::string &Path)
{
    return "\"" + Path + "\"";
}

// " -L" alone would turn the tool's language off and leave an empty language in its
// settings, which every later start of the tool of its own then asks about.
std::string LanguagePiece(const TToolLineInput &In)
{
    return In.Language.empty() ? std::string() : " -L" + In.Language;
}

} // namespace

// Works on its input alone and touches no port, file or setting. Each piece brings its own leading
// blank, so an optional piece can be left empty without a gap. The sniffer and an unknown tool get
// an empty text.
std::string ToolParameterText(TDeskTool Tool, const TToolLineInput &In)
{
    std::string p;
    const std::string dataSwitch = In.AppDataInExeDir ? " -APPDATAINEXEDIR" : "";
    const std::string bluetooth = In.BluetoothText.empty() ? "" : " " + In.BluetoothText;
    switch (Tool) {
    case ToolQ60Boot: {
        // The boot tool can run without a selected analyzer: COM3 then gives " -A 3,0,38400,-", or
        // 115200 as the rate with KeloQ60SOnly. With an analyzer it gets MaxBaud, not the
        // configured rate the other tools get.
        int address = 0, baud = In.KeloQ60SOnly ? 115200 : 38400;
        if (In.HaveAnalyzer) {
            address = In.Address;
            baud = In.MaxBaud;
        }
        p = APiece(In, address, baud) + ",-";
        p += " -C " + Quoted(In.ResultFile) + " -X" + dataSwitch;
        break;
    }
    case ToolQ60Update:
    case ToolKeloAssign:
        p = APiece(In, In.Address, In.ConfiguredBaud) + LinkLetter(In);
        if (In.TavoIbis)
            p += " -IBIS8N1";
        p += bluetooth + LanguagePiece(In) + " -X" + dataSwitch;
        break;
    case ToolQ60Assistant:
        p = APiece(In, In.Address, In.ConfiguredBaud) + LinkLetter(In);
        if (In.TavoIbis)
            p += " -IBIS8N1";
        p += bluetooth + " -C " + Quoted(In.ResultFile) + " -F -U -P -D -W -X";
        break;
    case ToolKeloSniffer:
        break;
    case ToolKeloCanAddressTool:
        // No port or analyzer goes into this line, which is why RunKeloCanAddressTool can pass an
        // empty name and a null analyzer.
        p = " -S " + Dec(In.CanBaudRate) + " -X -H -SW -PLD -TABLES -VKX -OFF" + dataSwitch;
        break;
    case ToolVkxIbisTest:
        p = " -HANDLE " + Dec((long long)In.MainHandle);
        if (!In.PortName.empty()) {
            p += " -A " + Dec(ComPortNumber(In.PortName));
            // The rate is the third value, so it can only be written together with the second:
            // COM3 at 9600 gives " -A 3,1,9600". Without a usable rate the port number stands
            // alone.
            if (In.HaveAnalyzer && In.ConfiguredBaud > 0)
                p += ",1," + Dec(In.ConfiguredBaud);
        }
        // Both states are written out here, whereas the update, assign and assistant lines carry a
        // switch only when the format is on.
        p += In.TavoIbis ? " -IBIS8N1+" : " -IBIS8N1-";
        // The range is written only when both bounds are above 0, so half a range never reaches
        // the tool.
        if (In.HaveAnalyzer && In.FAMin > 0 && In.FAMax > 0)
            p += " -D " + Dec(In.FAMin) + "," + Dec(In.FAMax);
        p += LanguagePiece(In) + " -X" + dataSwitch;
        break;
    case ToolVkxJ1708Test:
        p = " -HANDLE " + Dec((long long)In.MainHandle);
        if (!In.PortName.empty())
            p += " -A " + Dec(ComPortNumber(In.PortName));
        p += LanguagePiece(In) + " -X" + dataSwitch;
        break;
    case ToolVkxTest:
        p = " -HANDLE " + Dec((long long)In.MainHandle);
        if (!In.PortName.empty()) {
            p += " -A " + Dec(ComPortNumber(In.PortName));
            // Address 0 is left off, and the tool then gets the port number alone.
            if (In.HaveAnalyzer && In.Address > 0)
                p += "," + Dec(In.Address);
        }
        p += bluetooth + LanguagePiece(In) + " -X" + dataSwitch;
        break;
    default:
        break;
    }
    return p;
}

// Takes the address from byte 2 and the rate from bytes 3 and 4, low byte first: 0x80, 0x25 is
// 0x2580, or 9600. Two bytes can carry no rate above 65535. The first two bytes are not looked at,
// and a result of another length changes nothing.
void ApplyToolResult(const std::string &Bytes, TKeloIni &Ini)
{
    if (Bytes.size() != 5)
        return;
    // The cast to uint8_t comes first because char may be signed: an address of 200 would
    // otherwise turn into -56.
    const int address = uint8_t(Bytes[2]);
    const int baud = int(uint8_t(Bytes[3])) | int(uint8_t(Bytes[4])) << 8;
    // A rate of 0 would make every later IBIS probe fail to open the port,
    // and an address outside the analyzers' range would widen the search
    // to addresses no analyzer can have: such values are left out.
    if (baud > 0) {
        const std::string text = Dec(baud);
        TStringList &list = *Ini.ComBaudRatesInterrogationIBIS;
        // A rate already listed leaves the list alone, so repeated runs add no duplicates.
        if (list.IndexOf(text) < 0) {
            list.Add(text);
            list.Sort();
        }
    }
    if (address >= 1 && address <= 239) {
        // The search range only ever grows: 10 to 20 with a result of 25 becomes 10 to 25, and a
        // result of 15 leaves it as it is.
        if (address < Ini.ComMinDevAddrInterrogation)
            Ini.ComMinDevAddrInterrogation = address;
        if (address > Ini.ComMaxDevAddrInterrogation)
            Ini.ComMaxDevAddrInterrogation = address;
    }
}

// True means that a regular file was found, not that its contents were applied: a file of another
// size is deleted unread and still gives true. The callers start their search on that answer. An
// empty name, a missing file or something other than a regular file gives false.
bool TakeToolResultFile(const std::string &FileName, TKeloIni &Ini)
{
    // lstat looks at the name itself, so a symbolic link is reported as such and its target is
    // neither read nor judged.
    struct stat st {};
    if (FileName.empty() || ::lstat(FileName.c_str(), &st) != 0)
        return false;
    // The name is the tools' hand-over file: a pipe there would hold the program up, and a
    // device or a folder is not the program's to delete.
    if (!S_ISREG(st.st_mode)) {
        ShowErrorMsg("The result file " + FileName + " is " + FileKindText(st.st_mode) + "; it is left as it is.");
        return false;
    }
    std::string bytes, error;
    // Only a result of five bytes is read: the image handed over, or anything else left
    // there, is not.
    if (st.st_size == 5 && ReadRegularFile(FileName, 5, bytes, error, false) == TFileReadResult::Ok)
        ApplyToolResult(bytes, Ini);
    ::unlink(FileName.c_str());
    return true;
}

void RemoveToolResultFile(const std::string &FileName)
{
    // A leftover of an earlier run goes; whatever else has the name stays, a link too: it
    // is not the program's, and the result read after the tool reports it.
    struct stat st {};
    if (::lstat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(FileName.c_str());
}

// ---------------------------------------------------------------------------

TKeloDeskTools::TKeloDeskTools(TFormKeloDevList *Form) : QObject(Form), form_(Form)
{
    DeskTools = this;
    ToolFolder = ExeFolder;
    registration_ = std::make_unique<TWindowRegistration>("TFormKeloDevList", "");
    // Without an active registration no window message arrives, and MainHandle gives 0, which the
    // test tools then receive after -HANDLE.
    if (registration_->Active()) {
        registration_->TrackWidget(Form);
        registration_->OnMessage = [this](const TWindowMessage &M) { HandleWindowMessage(M); };
    }
    // Search is a replaceable hook; RunSearch calls whatever is set here.
    Search = [this] { form_->ActionInterrogateDeviceListExecute(); };
}

TKeloDeskTools::~TKeloDeskTools()
{
    // Cleared only when it still points here, so the end of an older object does not take away a
    // newer one.
    if (DeskTools == this)
        DeskTools = nullptr;
}

void TKeloDeskTools::ConnectActions()
{
    // Each handler runs inside Guarded, since an exception must not travel through Qt's signal
    // delivery. With this object as the context, Qt drops the connections when it is destroyed.
    auto on = [this](TDevListAction A, std::function<void()> F) {
        connect(form_->Action(A), &QAction::triggered, this, [this, F] { Guarded(F); });
    };
    on(ActionAnaRunQ60_Boot, [this] { RunQ60Boot(); });
    on(ActionAnaRunQ60_Update, [this] { RunQ60Update(); });
    on(ActionAnaRunKeloAssign, [this] { RunKeloAssign(); });
    on(ActionAnaRunQ60_Assistant, [this] { RunQ60Assistant(); });
    on(ActionAnaRunKeloSniffer, [this] { RunKeloSniffer(); });
    on(ActionSenRunKeloCanAddressTool, [this] { RunKeloCanAddressTool(); });
    on(ActionCommunicationTestIBIS, [this] { RunCommunicationTest(ToolVkxIbisTest); });
    on(ActionCommunicationTestJ1708, [this] { RunCommunicationTest(ToolVkxJ1708Test); });
    on(ActionCommunicationTestKELO, [this] { RunCommunicationTest(ToolVkxTest); });
    on(ActionCommuTestAdv, [this] { RunCommuTestAdv(); });
}

HWND TKeloDeskTools::MainHandle() const
{
    return registration_ && registration_->Active() ? registration_->Handle() : 0;
}

// Takes the window handle a test tool reports: WParam 1 to 3 picks the slot, LParam carries the
// handle. StartedProcesses is filled by StartNoWait alone, so windows of the waited tools are not
// accepted.
void TKeloDeskTools::HandleWindowMessage(const TWindowMessage &Message)
{
    if (Message.Msg != WM_APP + 1 || Message.WParam < 1 || Message.WParam > 3)
        return;
    // Any program of this user may post here; only a window of a tool this
    // program started may become a target of the close request.
    TWindowEntry entry;
    const HWND handle = HWND(uint64_t(Message.LParam));
    if (!GetWindowEntry(handle, entry) || StartedProcesses.count(entry.ProcessId) == 0)
        return;
    form_->ToolWindowHandles[size_t(Message.WParam - 1)] = uintptr_t(handle);
}

// With RequireActiveForm off, the commands also run while another window is active.
bool TKeloDeskTools::MainFormActive() const
{
    return !RequireActiveForm || QApplication::activeWindow() == form_;
}

// This is where the exception of EnsureComPortFree ends: the user sees its text and the command is
// given up before a tool starts.
void TKeloDeskTools::Guarded(const std::function<void()> &Body)
{
    try {
        Body();
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
    }
}

std::string TKeloDeskTools::ResultFileName() const
{
    return DataFolder + "q60config.bin";
}

// The port of the selected analyzer takes precedence over the selected COM port. The result is
// empty when neither supplies one.
std::string TKeloDeskTools::SelectedPortName() const
{
    std::string name;
    if (form_->Rules.SelectedComPort)
        name = form_->Rules.SelectedComPort->Port();
    if (TKeloAnaCom *ana = form_->Rules.SelectedAnalyzer)
        if (ana->Port)
            name = ana->Port->Port();
    return name;
}

// Copies everything a command line may need, whichever tool is meant. Without an analyzer, or
// without KeloIni, the fields concerned keep the defaults of TToolLineInput.
TToolLineInput TKeloDeskTools::LineInput(const std::string &PortName, const TKeloAnaCom *Analyzer) const
{
    TToolLineInput in;
    in.PortName = PortName;
    if (Analyzer) {
        in.HaveAnalyzer = true;
        // Only the low byte of the id is the address: an id of 0x1205 gives 5.
        in.Address = int(Analyzer->Info.Id & 0xFF);
        in.ConfiguredBaud = int(Analyzer->Asc0BaudRate);
        in.MaxBaud = int(Analyzer->MaxServiceBaudRate);
        in.StartupIbis = Analyzer->StartupIsIbis;
        in.StartupJ1708 = Analyzer->StartupIsJ1708;
        uint8_t lo = 0, hi = 0;
        Analyzer->GetFAAddressRange(lo, hi);
        in.FAMin = lo;
        in.FAMax = hi;
    }
    in.ResultFile = ResultFileName();
    if (KeloIni) {
        in.Language = KeloIni->LanguageFileName;
        in.TavoIbis = KeloIni->ComUseTavoFormatIBIS;
        in.KeloQ60SOnly = KeloIni->KELOQ60SOnly;
        in.CanBaudRate = KeloIni->CANBaudRate;
    }
    GetBluetoothSwitchText(in.BluetoothText);
    in.AppDataInExeDir = IsAppDataInExeDir();
    in.MainHandle = MainHandle();
    return in;
}

// Closes this program's own use of the port so that the tool can open it. A port with
// AnalyzerEngaged set is in the middle of an exchange, so this throws instead of closing it. An
// empty name is accepted and does nothing.
void TKeloDeskTools::EnsureComPortFree(const std::string &PortName)
{
    if (PortName.empty() || !Q60ComPortList)
        return;
    for (int i = 0; i < Q60ComPortList->Count(); ++i) {
        auto *port = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
        if (!port || port->Port() != PortName)
            continue;
        if (port->AnalyzerEngaged)
            throw std::runtime_error("Selected COM port " + PortName + " is currently occupied by another KELO task");
        port->Close();
    }
}

void TKeloDeskTools::ShowStartError(uint32_t ErrorNo)
{
    ShowErrorMsg("Cannot start application ! Error no. is " + Dec(ErrorNo) + ".");
}

// True only says that the program could be started. The exit code is not evaluated, so a tool that
// ends with an error still counts as run. RunWaitedTool, when set, takes the place of the real
// start.
bool TKeloDeskTools::StartAndWait(TDeskTool Tool, const std::string &Params)
{
    uint32_t exitCode = 0;
    LastErrorNo = 0;
    const std::string program = ToolProgramPath(ToolFolder, Tool);
    const bool started = RunWaitedTool ? RunWaitedTool(program, Params, LastErrorNo)
                                       : StartProcessAndWait(program, Params, true, exitCode, LastErrorNo, DelayAfterMs,
                                                             form_);
    if (!started) {
        ShowStartError(LastErrorNo);
        return false;
    }
    return true;
}

bool TKeloDeskTools::StartNoWait(TDeskTool Tool, const std::string &Params)
{
    LastErrorNo = 0;
    const std::string program = ToolProgramPath(ToolFolder, Tool);
    if (StartTool) {
        int64_t id = 0;
        if (!StartTool(program, Params, id, LastErrorNo)) {
            ShowStartError(LastErrorNo);
            return false;
        }
        StartedProcesses.insert(id);
        return true;
    }
    TProcessInformation pi;
    if (!StartProcess(program, Params, pi, LastErrorNo)) {
        ShowStartError(LastErrorNo);
        return false;
    }
    // The id is noted before the process information is released, since HandleWindowMessage later
    // checks the sender's process against this set. The handle stands in when there is no process
    // id.
    StartedProcesses.insert(pi.dwProcessId ? pi.dwProcessId : pi.hProcess);
    ReleaseProcess(pi);
    return true;
}

// No search begins once the program is ending.
void TKeloDeskTools::RunSearch()
{
    if (Search && !AppTerminating)
        Search();
}

// A single listed port is taken without asking. Otherwise 1 means accepted and 2 cancelled;
// cancelling empties Port, while any other result of the BootPortDialog hook leaves it as it was.
bool TKeloDeskTools::AskBootPort(std::string &Port)
{
    TFormKeloBootPort dialog(form_);
    if (dialog.ComPortListBox->count() == 1) {
        Port = dialog.SelectedPort();
        return true;
    }
    int result = 0;
    std::string chosen;
    if (BootPortDialog) {
        result = BootPortDialog(chosen);
    } else {
        result = dialog.exec() == QDialog::Accepted ? 1 : 2;
        chosen = dialog.SelectedPort();
    }
    if (result == 1) {
        Port = chosen;
        return !Port.empty();
    }
    if (result == 2)
        Port.clear();
    return false;
}

void TKeloDeskTools::RunQ60Boot()
{
    if (!MainFormActive())
        return;
    std::string port = SelectedPortName();
    // The return value is not needed, because an empty port afterwards already means that nothing
    // was chosen.
    if (port.empty())
        AskBootPort(port);
    if (port.empty())
        return;
    EnsureComPortFree(port);
    const TToolLineInput in = LineInput(port, form_->Rules.SelectedAnalyzer);
    // Must come before the start: a result left by an earlier run would otherwise be applied as
    // that of this one.
    RemoveToolResultFile(in.ResultFile);
    if (!StartAndWait(ToolQ60Boot, ToolParameterText(ToolQ60Boot, in)))
        return;
    if (KeloIni && TakeToolResultFile(in.ResultFile, *KeloIni))
        RunSearch();
}

void TKeloDeskTools::RunQ60Update()
{
    if (!MainFormActive() || !form_->Rules.SelectedAnalyzer)
        return;
    TKeloAnaCom *ana = form_->Rules.SelectedAnalyzer;
    const std::string port = SelectedPortName();
    EnsureComPortFree(port);
    // This tool is given no result file, so the search follows every successful start.
    if (StartAndWait(ToolQ60Update, ToolParameterText(ToolQ60Update, LineInput(port, ana))))
        RunSearch();
}

void TKeloDeskTools::RunKeloAssign()
{
    if (!MainFormActive() || !form_->Rules.SelectedAnalyzer)
        return;
    TKeloAnaCom *ana = form_->Rules.SelectedAnalyzer;
    const std::string port = SelectedPortName();
    EnsureComPortFree(port);
    if (StartAndWait(ToolKeloAssign, ToolParameterText(ToolKeloAssign, LineInput(port, ana))))
        RunSearch();
}

void TKeloDeskTools::RunQ60Assistant()
{
    if (!MainFormActive() || !form_->Rules.SelectedAnalyzer)
        return;
    TKeloAnaCom *ana = form_->Rules.SelectedAnalyzer;
    const std::string port = SelectedPortName();
    EnsureComPortFree(port);
    const TToolLineInput in = LineInput(port, ana);
    // The same file serves both directions: the configuration image goes out in it, and the tool
    // may leave its result under that name. If the image is still there afterwards,
    // TakeToolResultFile removes it and the search runs all the same.
    if (!WriteQ60ConfigImage(in.ResultFile, ana->Config)) {
        ShowErrorMsg("Error on writing file " + in.ResultFile + " !");
        return;
    }
    if (!StartAndWait(ToolQ60Assistant, ToolParameterText(ToolQ60Assistant, in)))
        return;
    if (KeloIni && TakeToolResultFile(in.ResultFile, *KeloIni))
        RunSearch();
}

// Switches the analyzer over through this program's own port first, and starts the sniffer only
// after the analyzer has answered a run level query.
void TKeloDeskTools::RunKeloSniffer()
{
    if (!MainFormActive() || !form_->Rules.SelectedAnalyzer)
        return;
    TKeloAnaCom *ana = form_->Rules.SelectedAnalyzer;
    TKeloQ60ComPort *port = ana->Port;
    if (!port)
        return;
    EnsureComPortFree(port->Port());
    // Two rates are in play: switchBaud is the one the analyzer is asked to change to,
    // settings.Baud the one at which the request is sent. They are equal unless the analyzer
    // starts in J1708 or IBIS.
    int switchBaud = KeloIni ? KeloIni->BluetoothBaudRate : 38400;
    TComLineSettings settings;
    settings.Baud = switchBaud;
    if (ana->StartupIsJ1708) {
        settings = J1708LineSettings;
    } else if (ana->StartupIsIbis) {
        GetIbisLineSettings(settings);
        // Set after GetIbisLineSettings, so that the analyzer's own rate is the one that holds.
        settings.Baud = EffectiveUartBaudRate(int(ana->Asc0BaudRate));
    }
    const uint8_t address = uint8_t(ana->Info.Id & 0xFF);
    bool answered = false;
    // Whatever happens on the port, it is closed and released again: an open
    // that raises must not leave it engaged for the rest of the run.
    port->AnalyzerEngaged = true;
    try {
        port->ChangeLineSettings(settings);
        port->Open();
        // The echo test stands first so that it runs for every kind of analyzer, although only
        // J1708 draws a consequence from it. The 9600 must be settled before the switch message is
        // built, as that message carries the rate.
        if (port->DetectLocalEcho() && ana->StartupIsJ1708)
            switchBaud = 9600;
        DelayWithMessages(50);
        std::string telegram;
        if (ana->StartupIsJ1708) {
            std::string message;
            BuildJ1708VkxSwitchMessage(address, switchBaud, message);
            AppendJ1708Checksum(message, telegram);
        } else if (ana->StartupIsIbis) {
            BuildIbisKeloRequest(address, telegram);
        }
        int code = 0;
        // The telegram is still empty here for an analyzer that starts in neither J1708 nor IBIS.
        if (port->SwitchAnalyzerToVkx(telegram, switchBaud, address, code)) {
            uint8_t level = 0;
            int tries = 0;
            answered = port->QueryRunLevel(1000, level, 3, tries, code);
        }
    } catch (...) {
        // An error on the port counts as no answer, so the sniffer is not started.
        answered = false;
    }
    // The port has to be closed before the sniffer starts, as the tool works on the same line.
    port->Close();
    port->AnalyzerEngaged = false;
    if (answered)
        StartAndWait(ToolKeloSniffer, ToolParameterText(ToolKeloSniffer, LineInput(port->Port(), ana)));
}

void TKeloDeskTools::RunKeloCanAddressTool()
{
    if (!MainFormActive())
        return;
    // Remembered so that CAN is reopened afterwards only if it was running before.
    const bool canRan = CanRunning;
    if (canRan) {
        // The halt flag goes up before the interface is closed and comes down before it is opened
        // again.
        CanThreadsHalt = true;
        CloseCanInterface();
    }
    StartAndWait(ToolKeloCanAddressTool, ToolParameterText(ToolKeloCanAddressTool, LineInput("", nullptr)));
    // CAN access comes back also when the tool could not be started: the
    // desk would otherwise stay without CAN until it is restarted.
    if (canRan) {
        CanThreadsHalt = false;
        // A return of 0 counts as opened, and only then are the polls renewed. The callback checks
        // CanReceiver on each call because it outlives this method.
        if (OpenCanInterface(nullptr, false, [] {
                if (CanReceiver)
                    CanReceiver->DispatchFrames();
            }) == 0)
            RenewCanPolls();
    }
}

// Allows one window per kind of test: an open one is asked to come forward instead of starting a
// second. The range check also protects the index into TestToolWindowClasses. The tool is not
// waited for, so no search follows.
void TKeloDeskTools::RunCommunicationTest(TDeskTool Tool)
{
    if (!MainFormActive() || Tool < ToolVkxIbisTest || Tool > ToolVkxTest)
        return;
    const HWND running = FindWindowByClass(TestToolWindowClasses[Tool - ToolVkxIbisTest]);
    if (running != 0) {
        TWindowEntry entry;
        // The registry knows no foreground: a restore request is what raises the
        // tool's window, so a visible one gets it too.
        if (GetWindowEntry(running, entry))
            PostRestoreRequest(running);
        return;
    }
    const std::string port = SelectedPortName();
    EnsureComPortFree(port);
    StartNoWait(Tool, ToolParameterText(Tool, LineInput(port, form_->Rules.SelectedAnalyzer)));
}

// Picks the test by what the serial analyzers have in common: all IBIS, else all J1708, else the
// general test, which also covers a mixture.
void TKeloDeskTools::RunCommuTestAdv()
{
    if (form_->AllSerialAnalyzersUseIBIS())
        RunCommunicationTest(ToolVkxIbisTest);
    else if (form_->AllSerialAnalyzersUseJ1708())
        RunCommunicationTest(ToolVkxJ1708Test);
    else
        RunCommunicationTest(ToolVkxTest);
}
