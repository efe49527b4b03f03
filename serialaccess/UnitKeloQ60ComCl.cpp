/*
 * Talks to analyzers on serial ports: opens the line in one of three protocols, switches an
 * analyzer to VKX, reads its configuration and identity, and puts run level and protocol back.
 * QueryAnalyzer checks its arguments and builds the switch telegram, then ReadAnalyzerOverCom does
 * the read-out through small request methods that repeat failed tries. The ports share one list,
 * made by InitializeKeloQ60ComCl and deleted by FinalizeKeloQ60ComCl. Each port keeps a list of
 * found analyzers whose link mode tells whether an analyzer was switched to VKX and has to be
 * switched back. Requests need the port's receiver to be a TUniversalKeloProtocol.
 */
#include "UnitKeloQ60ComCl.h"

#include "Dialogs.h"
#include "UnitKeloIBIS.h"
#include "UnitKeloIBISCl.h"
#include "UnitKeloIni.h"
#include "UnitKeloJ1708.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvError.h"
#include "UnitNorvJ1708.h"
#include "UnitNorvLog.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

// Null before InitializeKeloQ60ComCl and after FinalizeKeloQ60ComCl; FindQ60ComPort then finds
// nothing.
TNorvComPortList *Q60ComPortList = nullptr;
int ComPortCountAtStart = 0;
TMsgs KeloQ60ComMsgs;
// Has to be set before InitializeKeloQ60ComCl, which calls it once for each port it makes. If it
// is empty, the port's own InstallationHandlers are used.
std::function<TQ60InstallHandlers(TKeloQ60ComPort *Port)> Q60ComInstallHandlers;

namespace {

// The position in this table is the index given to Q60ComText, so entries must not be moved.
// Several are pieces put together around a value: text 3, address 5 and text 4 give "Querying Q60
// device address 5...".
const char *const DefaultTexts[] = {
    "Creating TKeloAnaCom object:",
    "Creating TKeloFACom object:",
    "Creating TKeloSenCom object:",
    "Querying Q60 device address ",
    "...",
    "Q60 ",
    " found. Reading Q60 configuration...",
    " found. Reading Q60 additional data...",
    "Query of Q60 ",
    " finished.",
    "Query finished.",
    " aborted.",
    "Query aborted.",
    "KELO Sensor device number ",
    " found twice.",
    "KELO Analyzer object not assigned.",
};
constexpr int TextCount = int(sizeof(DefaultTexts) / sizeof(DefaultTexts[0]));

void FillDefaultTexts()
{
    KeloQ60ComMsgs.Clear();
    for (int i = 0; i < TextCount; ++i)
        SetMsg(KeloQ60ComMsgs, i, DefaultTexts[i]);
}

// The configuration sections of a read-out: analyzer address, length, record offset.
struct TReadSection {
    uint32_t Address;
    int Length;
    int Offset;
};
// Read in this order, which is not the order of the record: the tenth entry ends at 3082 + 16 =
// 3098, and the part that begins there comes from the thirteenth. Taken by offset, the sections
// join without gap or overlap. The number of entries also fixes the progress steps of the
// read-out, where 23 sections are followed by steps 24 to 27.
constexpr TReadSection ReadSections[23] = {
    {0x3F00, 148, 0},     {0x4000, 70, 148},    {0x40C0, 10, 218},    {0x4100, 384, 228},
    {0x4300, 224, 612},   {0x4500, 2048, 836},  {0x5000, 192, 2884},  {0x5800, 4, 3076},
    {0x5820, 2, 3080},    {0x5F00, 16, 3082},   {0x59FE, 248, 3276},  {0x4280, 34, 3524},
    {0x5FCE, 50, 3098},   {0x20000, 64, 3148},  {0x30000, 64, 3212},  {0x4084, 60, 3558},
    {0x42C0, 64, 3618},   {0x43E0, 256, 3682},  {0x4F00, 256, 3938},  {0x3FCE, 50, 4194},
    {0x1FFCE, 50, 4244},  {0x2FFCE, 50, 4294},  {0x3EC4, 60, 4344},
};
static_assert(4344 + 60 == Q60ConfigRecordSize, "the sections fill the configuration record");

// Both offsets lie in the second section, which begins at 148: 174 is its byte 26, analyzer
// address 0x401A, and 166 is its byte 18, address 0x4012. If that section moves in the record,
// these two have to move with it.
constexpr int StartupProtocolOffset = 174;
constexpr int ServiceBaudOffset = 166;


// WithQ60ComRetries on the port's VKX client; without one nothing can be sent.
template <class Call> bool RetryOn(TUniversalKeloProtocol *P, int MaxTries, int &Tries, int &Code, Call &&F)
{
    return WithQ60ComRetries(MaxTries, Tries, Code, [&](int &C) {
        uint32_t elapsed = 0;
        if (!P) {
            C = Q60ComNotSent;
            return false;
        }
        return F(*P, C, elapsed);
    });
}

int VkxBaudOfIni()
{
    return KeloIni ? KeloIni->BluetoothBaudRate : 38400;
}

// A Bluetooth serial link's time to connect before the port can be used.
constexpr int BluetoothConnectMs = 1000;

bool BluetoothMode()
{
    return KeloIni && KeloIni->BluetoothSwitchGiven;
}

void Label(const TQ60QueryProgress *P, const std::string &Text)
{
    if (P && P->SetLabel && !AppTerminating)
        P->SetLabel(Text);
}

void Progress(const TQ60QueryProgress *P, int Position, int Max)
{
    if (P && P->SetProgress && !AppTerminating)
        P->SetProgress(Position, Max);
}

std::string Hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The platform factor of the character time: the Windows NT family's serial driver
// delivered characters late; this system is not of that family.
float PlatformCharTimeFactor()
{
    return ComCharTimePlatformFactor > 0 ? ComCharTimePlatformFactor : 1.0f;
}

void QCoreApplicationProcessEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

// Fills in the default texts if none are there yet, so texts can be asked for before
// InitializeKeloQ60ComCl has run or after the texts were cleared.
std::string Q60ComText(int Index)
{
    if (MsgCount(KeloQ60ComMsgs) == 0)
        FillDefaultTexts();
    return GetMsg(KeloQ60ComMsgs, Index);
}

TComLineSettings VkxLineSettings(int Baud)
{
    TComLineSettings s;
    s.DataBits = dbEight;
    s.Parity = prNone;
    s.StopBits = sbOneStopBit;
    s.Baud = Baud;
    return s;
}

TComLineSettings J1708Settings()
{
    return J1708LineSettings;
}

// A baud rate of 0 or less keeps the rate that GetIbisLineSettings supplies.
TComLineSettings IbisSettings(int Baud)
{
    TComLineSettings s;
    GetIbisLineSettings(s);
    if (Baud > 0)
        s.Baud = Baud;
    return s;
}

// The year goes into the lowest byte and the serial number into the upper 16 bits; bits 8 to 15
// stay 0. Year 24 (0x18) with serial 4711 (0x1267) gives 0x12670018. AddFoundAnalyzer takes the
// number apart again in the same way.
uint32_t MakeQ60DeviceNumber(uint8_t Year, uint16_t Serial)
{
    return uint32_t(Year) | (uint32_t(Serial) << 16);
}

void AppendErrorText(std::string &Text, const std::string &Message)
{
    if (Text.empty())
        Text = Message;
    else
        Text += "\r\n\r\n" + Message;
}

std::string RunLevelTooLowText(uint8_t Level)
{
    return "Runlevel " + std::to_string(Level) + " is lower than required minimum runlevel 4.\r\n"
           "Switch off Q60 power, wait 1 second and switch on again.";
}

std::string RunLevelBelowTwoText(uint8_t Level)
{
    // The technician reads this at the query: what the run level means for the analyzer, and
    // the way on, first the one that needs no tool.
    return "Runlevel lower than 2 !?\r\n"
           "The KELO Analyzer answers at runlevel " +
           std::to_string(Level) +
           ": it has not begun its work (it is starting up, or its firmware stopped before it began), and "
           "nothing is read from it or written into it at this runlevel.\r\n"
           "Switch off Q60 power, wait 1 second and switch on again, then query it again. If it answers below "
           "runlevel 2 once more, its firmware does not start: program it anew with Q60_Boot, which reaches it "
           "through the processor's bootstrap loader.";
}

// ---- TKeloQ60ComPort ---------------------------------------------------------------------

TKeloQ60ComPort::TKeloQ60ComPort()
{
    FoundAnalyzers.SetCapacity(100);
}

// The port owns the list items: AddFoundAnalyzer creates them, and they are deleted here or in
// RemoveUnmarkedAnalyzers.
TKeloQ60ComPort::~TKeloQ60ComPort()
{
    for (int i = 0; i < FoundAnalyzers.Count(); ++i)
        delete FoundAnalyzers.Obj(i);
    FoundAnalyzers.Clear();
}

// Null if there is no receiver or it is of another class. RetryOn turns that into Q60ComNotSent;
// code that uses the pointer directly has to make sure of it first.
TUniversalKeloProtocol *TKeloQ60ComPort::Protocol() const
{
    return dynamic_cast<TUniversalKeloProtocol *>(Receiver.get());
}

uint8_t TKeloQ60ComPort::Destination() const
{
    const TUniversalKeloProtocol *p = Protocol();
    return p ? p->DeviceAddress : 0;
}

// Scales the character time that the base class leaves, so the base call must come first. The
// result is rounded to whole milliseconds: 2 ms with a factor of 1.5 becomes 3 ms. Line changes
// have to go through this method to keep the factor in effect.
void TKeloQ60ComPort::ChangeLineSettings(const TComLineSettings &Settings)
{
    TNorvComPort::ChangeLineSettings(Settings);
    const double factor = KeloIni ? KeloIni->ComChrTimeFactor : 1.0;
    CharTimeMs = int32_t(std::lround(double(CharTimeMs) * factor * double(PlatformCharTimeFactor())));
}

// Puts the analyzer on the old link back and closes the port before anything is changed, as the
// restore still needs the old line settings. The result is true only if that closing went without
// an exception and the new opening did too; otherwise OpenFailed is set and Code is
// Q60ComCannotOpen.
bool TKeloQ60ComPort::OpenWithSettings(const TComLineSettings &Settings, int &Code)
{
    int closeCode = 0;
    const bool result = CloseLink(closeCode);
    try {
        TComTimeouts t = Timeouts();
        // On a Windows serial port this works only in combination: the interval at MAXDWORD and
        // both read totals at 0. With another total a read would wait for characters.
        t.ReadInterval = MAXDWORD;   // reads return what is buffered at once
        t.ReadTotalConstant = 0;
        t.ReadTotalMultiplier = 0;
        SetBufferSizes(32767, 8191);
        SetTimeouts(t);
        ChangeLineSettings(Settings);
        // A Bluetooth serial link needs time to connect before the port can be used.
        if (BluetoothMode())
            DelayWithMessages(BluetoothConnectMs);
        Open();
        // The adapter and the analyzer settle after the lines change.
        WaitMs(int(OpenSettleMs));
    } catch (const std::exception &) {
        OpenFailed = true;
        Code = Q60ComCannotOpen;
        return false;
    }
    OpenFailed = !result;
    Code = result ? 0 : Q60ComCannotOpen;
    return result;
}

// Ibis wins if both flags are set, and with neither flag the line is VKX at the configured baud
// rate. Settings and Description are filled in before the port is opened, so the caller can show
// them after a failure as well.
bool TKeloQ60ComPort::OpenForProtocol(bool Ibis, bool J1708, int IbisBaud, TComLineSettings &Settings,
                                      std::string &Description, int &Code)
{
    if (Ibis)
        Settings = IbisSettings(IbisBaud);
    else if (J1708)
        Settings = J1708Settings();
    else
        Settings = VkxLineSettings(VkxBaudOfIni());
    Description = LineSettingsDescription(Ibis, J1708, Settings);
    return OpenWithSettings(Settings, Code);
}

// The port is closed whether or not the restore works. A restore that merely fails is not
// reported, because restoreCode is dropped; only an exception gives false with
// Q60ComRestoreException. Busy is saved and put back rather than cleared, as callers and
// RestoreAnalyzerLink set it too.
bool TKeloQ60ComPort::CloseLink(int &Code)
{
    const bool wasBusy = Busy;
    Busy = true;
    bool ok = true;
    try {
        uint8_t level = 0;
        int restoreCode = 0;
        RestoreAnalyzerLink(level, restoreCode);
        Close();
        Code = 0;
    } catch (const std::exception &) {
        Close();
        Code = Q60ComRestoreException;
        ok = false;
    }
    Busy = wasBusy;
    return ok;
}

// The telegram leaves in the line settings now in force, and only after the wait does the own side
// change to VKX; the other way round the analyzer could not read the telegram. An empty telegram
// means the analyzer is taken to be on VKX already: the line stays as it is and only the
// destination address is set and the receiver started.
bool TKeloQ60ComPort::SwitchAnalyzerToVkx(const std::string &Telegram, int Baud, uint8_t Address, int &Code)
{
    Code = 0;
    bool ok = true;
    try {
        BeginTransmit();
        if (!Telegram.empty()) {
            ok = SendString(Telegram);
            // The analyzer answers nothing; it needs this long to change its port.
            WaitMs(200);
            ChangeLineSettings(VkxLineSettings(Baud));
            SetAnalyzerLinkMode(Address, 1);
        }
    } catch (const std::exception &) {
        ok = false;
    }
    TUniversalKeloProtocol *p = Protocol();
    if (ok && p) {
        p->DeviceAddress = Address;
        p->Start();
        return true;
    }
    Code = Q60ComNotSent;
    return false;
}

// Tries VKX without a switch telegram and with a single identification request, so a silent
// address costs one timeout. With an answer the line stays on VKX settings for the requests that
// follow; without one the former settings come back. The protocol's destination address is not put
// back in either case.
bool TKeloQ60ComPort::AnswersOnVkx(uint8_t Address)
{
    TComLineSettings link;
    GetLineSettings(link);
    ChangeLineSettings(VkxLineSettings(VkxBaudOfIni()));
    int code = 0, tries = 0;
    TVkxIdentification id;
    const bool answered = SwitchAnalyzerToVkx(std::string(), VkxBaudOfIni(), Address, code) &&
                          QueryIdentification(0x10, IdentifyTimeoutMs, id, 1, tries, code);
    if (!answered)
        ChangeLineSettings(link);
    return answered;
}

std::string TKeloQ60ComPort::LineSettingsDescription(bool Ibis, bool, const TComLineSettings &Settings)
{
    std::string text = UartBaudRateText(Settings.Baud) + "bps";
    if (Ibis)
        text += ", " + LineSettingsToText(Settings);
    return text;
}

std::string TKeloQ60ComPort::LinkDescription(bool Ibis, bool J1708, const TComLineSettings &Settings)
{
    const char *name = Ibis ? "IBIS" : J1708 ? "J1708" : "VKX";
    return std::string(name) + ", " + LineSettingsDescription(Ibis, J1708, Settings);
}

std::string TKeloQ60ComPort::CurrentLinkDescription(bool Ibis, bool J1708) const
{
    TComLineSettings s;
    GetLineSettings(s);
    return LinkDescription(Ibis, J1708, s);
}

// A pointer alone is not enough: the configuration date must parse as well, so an analyzer object
// without a usable date counts as none. An exception while parsing counts as no analyzer too.
bool TKeloQ60ComPort::HasCurrentAnalyzer() const
{
    try {
        return CurrentAnalyzer != nullptr && ParseMonthNameDate(CurrentAnalyzer->ConfigDate);
    } catch (const std::exception &) {
        return false;
    }
}

TKeloAnaCom *TKeloQ60ComPort::GetCurrentAnalyzer() const
{
    return HasCurrentAnalyzer() ? CurrentAnalyzer : nullptr;
}

// The startup values are handed over as copies, and they have to be: closing a connected link sets
// CurrentAnalyzer to null before the port is opened again. After this call the caller has to set
// the current analyzer anew.
bool TKeloQ60ComPort::ReopenLinkOfCurrent(std::string &Text, int &Code)
{
    Text.clear();
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TComLineSettings s;
    return OpenForProtocol(CurrentAnalyzer->StartupIsIbis, CurrentAnalyzer->StartupIsJ1708,
                           int(CurrentAnalyzer->Asc0BaudRate), s, Text, Code);
}

bool TKeloQ60ComPort::ReopenLinkOfCurrentText(std::string &Text, std::string &ErrorText)
{
    int code = 0;
    const bool ok = ReopenLinkOfCurrent(Text, code);
    ErrorText = ok ? std::string() : ErrorCodeToHex(uint32_t(code));
    return ok;
}

// Brings the current analyzer to VKX from its startup protocol and asks for its status as proof.
// The line is first set to the analyzer's own protocol and rate, since the switch telegram must
// arrive in them. For an analyzer that starts in VKX the telegram stays empty and nothing is
// switched. The link mode ends at 1 if the status came and at 0 if not.
bool TKeloQ60ComPort::SwitchCurrentAndQueryStatus(TVkxSystemStatus &Status, int &Code)
{
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TKeloAnaCom *a = CurrentAnalyzer;
    TComLineSettings s = a->StartupIsJ1708 ? J1708Settings()
                         : a->StartupIsIbis ? IbisSettings(0)
                                            : VkxLineSettings();
    s.Baud = EffectiveUartBaudRate(int(a->Asc0BaudRate));
    // The telegram goes out in the analyzer's own link settings.
    if (s.Baud > 0)
        ChangeLineSettings(s);
    std::string telegram;
    if (a->StartupIsJ1708) {
        std::string message;
        BuildJ1708VkxSwitchMessage(a->DeviceAddress, 38400, message);
        AppendJ1708Checksum(message, telegram);
    } else if (a->StartupIsIbis) {
        BuildIbisKeloRequest(a->DeviceAddress, telegram);
    }
    if (!SwitchAnalyzerToVkx(telegram, 38400, a->DeviceAddress, Code))
        return false;
    uint32_t elapsed = 0;
    // Protocol() cannot be null here, because SwitchAnalyzerToVkx returns true only when there is
    // a protocol object.
    const bool ok = Protocol()->QuerySystemStatus(1000, Status, Code, elapsed);
    SetAnalyzerLinkMode(a->DeviceAddress, ok ? 1 : 0);
    return ok;
}

// Asks the analyzer itself to go back to its startup settings. An IBIS or J1708 analyzer with link
// mode 0 is taken to be there already and gets no request. One that starts in VKX needs a request
// only when the line's rate differs from its configured rate; a configured rate of 0 counts as
// unknown and changes nothing.
bool TKeloQ60ComPort::RestoreDefaultProtocol(int &Code)
{
    Code = 0;
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TKeloAnaCom *a = CurrentAnalyzer;
    TUniversalKeloProtocol *p = Protocol();
    uint32_t elapsed = 0;
    if (a->StartupIsIbis || a->StartupIsJ1708) {
        if (AnalyzerLinkMode(a->DeviceAddress) == 0)
            return true;
        const bool ok = a->StartupIsJ1708
                            ? p->ChangeLineSettings("1708", J1708Settings(), 1000, Code, elapsed)
                            : p->ChangeLineSettings("IBIS", IbisSettings(int(a->Asc0BaudRate)), 1000, Code, elapsed);
        if (ok)
            SetAnalyzerLinkMode(Destination(), 0);
        return ok;
    }
    TComLineSettings now;
    GetLineSettings(now);
    if (now.Baud != int(a->Asc0BaudRate) && a->Asc0BaudRate != 0)
        return p->ChangeLineSettings("KELO", VkxLineSettings(int(a->Asc0BaudRate)), 1000, Code, elapsed);
    return true;
}

// Unlike RestoreDefaultProtocol this sends no line-settings request: the restart brings the
// analyzer back to its startup protocol, and only the own side of the line has to follow. The wait
// lies between the two so that the analyzer has restarted before the line is used again. The
// result speaks for the run-level request only, and the line is changed even if that failed.
bool TKeloQ60ComPort::RestartAnalyzerAndRestoreLine(int &Code)
{
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TKeloAnaCom *a = CurrentAnalyzer;
    const bool ok = Protocol()->SendRunLevelRequest(0, Code);
    // The analyzer restarts and comes back in its configured protocol.
    WaitMs(int(RestartWaitMs));
    if ((a->StartupIsIbis || a->StartupIsJ1708) && AnalyzerLinkMode(a->DeviceAddress) == 1) {
        ChangeLineSettings(a->StartupIsJ1708 ? J1708Settings() : IbisSettings(int(a->Asc0BaudRate)));
        SetAnalyzerLinkMode(Destination(), 0);
    } else if (!a->StartupIsIbis && !a->StartupIsJ1708) {
        TComLineSettings now;
        GetLineSettings(now);
        if (a->Asc0BaudRate != 0 && now.Baud != int(a->Asc0BaudRate))
            ChangeLineSettings(VkxLineSettings(int(a->Asc0BaudRate)));
    }
    return ok;
}

// Reads the flags, merges the wanted ones in under the mask and writes them only if
// MergeMaskedRegisterValue returns true. FeatureFlagsRead ends up with what the analyzer reports
// after the write, not with the value sent.
bool TKeloQ60ComPort::AdjustFeatureFlags(int &Code)
{
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TKeloAnaCom *a = CurrentAnalyzer;
    uint32_t flags = 0;
    uint32_t elapsed = 0;
    TUniversalKeloProtocol *p = Protocol();
    if (!p->QueryFeatureFlags(1000, flags, Code, elapsed))
        return false;
    a->FeatureFlagsRead = flags;
    uint32_t merged = flags;
    if (MergeMaskedRegisterValue(IsAnalyzerClassCOrCL(a->ProductName), flags, a->WantedFeatureFlags,
                                 a->FeatureMask, merged)) {
        uint32_t now = 0;
        if (!p->SetFeatureFlags(merged, 1000, now, Code, elapsed))
            return false;
        a->FeatureFlagsRead = now;
    }
    return true;
}

bool TKeloQ60ComPort::ChangeAnalyzerBaud(int Baud, int &Code)
{
    uint32_t elapsed = 0;
    TUniversalKeloProtocol *p = Protocol();
    if (!p) {
        Code = Q60ComNotSent;
        return false;
    }
    return p->ChangeLineSettings("KELO", VkxLineSettings(Baud), 1000, Code, elapsed);
}

// Sends something only if the analyzer is in installation mode; otherwise it just forgets the
// saved run level and returns true. The order counts: the stream is stopped first, then the run
// level is set, and the protocol comes last, because after it the analyzer no longer listens on
// VKX. SavedRunLevel is 0 after every normal return, so a second call does not set the level
// again.
bool TKeloQ60ComPort::RestoreAnalyzer(uint8_t &RunLevel, int &Code)
{
    Code = 0;
    RunLevel = 0;
    if (!IsConnected()) {
        SavedRunLevel = 0;
        Code = Q60ComNotConnected;
        return false;
    }
    bool ok = true;
    TUniversalKeloProtocol *p = Protocol();
    if (p && p->InstallationMode) {
        ok = StopInstallationMode(Code);
        // The analyzer finishes its stream before it takes requests again.
        WaitMs(int(InstallStopWaitMs));
        if (ok && SavedRunLevel != 0) {
            uint32_t elapsed = 0;
            ok = p->SetRunLevel(SavedRunLevel, 1000, RunLevel, Code, elapsed);
        }
        int protocolCode = 0;
        if (HasCurrentAnalyzer() && !RestoreDefaultProtocol(protocolCode)) {
            ok = false;
            Code = protocolCode;
        }
        // This check comes last and replaces an earlier code. With a saved level of 5 and a
        // reported level of 4, or 0 because the level was not set at all, the caller gets
        // Q60ComRunLevelNotRestored even if the protocol change failed too.
        if (SavedRunLevel != 0 && RunLevel != SavedRunLevel) {
            Code = Q60ComRunLevelNotRestored;
            ok = false;
        }
    }
    SavedRunLevel = 0;
    return ok;
}

// Turns an exception into Q60ComRestoreException and forgets the current analyzer after success
// and failure alike. On a port that is not connected nothing is forgotten, and RunLevel keeps the
// value the caller gave it.
bool TKeloQ60ComPort::RestoreAnalyzerLink(uint8_t &RunLevel, int &Code)
{
    const bool wasBusy = Busy;
    Busy = true;
    bool ok = false;
    if (!IsConnected()) {
        Code = Q60ComNotConnected;
    } else {
        try {
            ok = RestoreAnalyzer(RunLevel, Code);
        } catch (const std::exception &) {
            Code = Q60ComRestoreException;
            ok = false;
        }
        CurrentAnalyzer = nullptr;
        AnalyzerEngaged = false;
    }
    Busy = wasBusy;
    return ok;
}

// Closes the port even if the restore failed; the result and Code speak for the restore alone.
bool TKeloQ60ComPort::RestoreAnalyzerAndClose(uint8_t &RunLevel, int &Code)
{
    const bool wasBusy = Busy;
    Busy = true;
    const bool ok = RestoreAnalyzerLink(RunLevel, Code);
    Close();
    Busy = wasBusy;
    return ok;
}

// ---- requests with retries ------------------------------------------------------------------

bool TKeloQ60ComPort::QueryIdentification(uint8_t Version, uint32_t TimeoutMs, TVkxIdentification &Out, int MaxTries,
                                          int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QueryIdentification(Version, TimeoutMs, Out, C, E);
    });
}

bool TKeloQ60ComPort::QueryFeatureFlags(uint32_t TimeoutMs, uint32_t &Flags, int MaxTries, int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QueryFeatureFlags(TimeoutMs, Flags, C, E);
    });
}

bool TKeloQ60ComPort::SetFeatureFlags(uint32_t Flags, uint32_t TimeoutMs, uint32_t &Reported, int MaxTries,
                                      int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.SetFeatureFlags(Flags, TimeoutMs, Reported, C, E);
    });
}

bool TKeloQ60ComPort::QueryRunLevel(uint32_t TimeoutMs, uint8_t &Level, int MaxTries, int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QueryRunLevel(TimeoutMs, Level, C, E);
    });
}

bool TKeloQ60ComPort::SetRunLevel(uint8_t Level, uint32_t TimeoutMs, uint8_t &Reported, int MaxTries, int &Tries,
                                  int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.SetRunLevel(Level, TimeoutMs, Reported, C, E);
    });
}

bool TKeloQ60ComPort::QueryIdentification17(uint32_t TimeoutMs, TVkxIdentification17 &Out, int MaxTries, int &Tries,
                                            int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QueryIdentification17(TimeoutMs, Out, C, E);
    });
}

bool TKeloQ60ComPort::QuerySystemStatus(uint32_t TimeoutMs, TVkxSystemStatus &Out, int MaxTries, int &Tries,
                                        int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QuerySystemStatus(TimeoutMs, Out, C, E);
    });
}

bool TKeloQ60ComPort::QueryProductInfo(uint8_t Index, uint32_t TimeoutMs, TVkxProductInfo &Out, int MaxTries,
                                       int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.QueryProductInfo(Index, TimeoutMs, Out, C, E);
    });
}

bool TKeloQ60ComPort::ReadMemory(uint32_t Address, int Count, std::string &Buffer, uint32_t TimeoutMs, int MaxTries,
                                 int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.ReadMemory(Address, Count, Buffer, TimeoutMs, C, E);
    });
}

bool TKeloQ60ComPort::WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int MaxTries,
                                  int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.WriteMemory(Address, Data, TimeoutMs, C, E);
    });
}

bool TKeloQ60ComPort::RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int MaxTries, int &Tries, int &Code)
{
    return RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.RunFromAddress(Address, TimeoutMs, C, E);
    });
}

bool TKeloQ60ComPort::ChangeAnalyzerLineSettings(const std::string &ProtocolName, const TComLineSettings &Settings,
                                                 uint32_t TimeoutMs, int MaxTries, int &Tries, int &Code)
{
    const bool ok = RetryOn(Protocol(), MaxTries, Tries, Code, [&](TUniversalKeloProtocol &p, int &C, uint32_t &E) {
        return p.ChangeLineSettings(ProtocolName, Settings, TimeoutMs, C, E);
    });
    // A successful change means the analyzer has left the switched state, so its link mode goes
    // back to 0 and RestoreDefaultProtocol sends no second request. The address is the one the
    // protocol last talked to.
    if (ok && MaxTries > 0)
        SetAnalyzerLinkMode(Destination(), 0);
    return ok;
}


// ---- memory transfer ------------------------------------------------------------------------

bool TKeloQ60ComPort::ReadMemoryBlock(uint32_t Address, int Count, std::string &Dest, int MaxTries,
                                      uint32_t TimeoutMs, uint32_t &LastAddress, int &LastLength, int &Code)
{
    Code = 0;
    LastAddress = Address;
    LastLength = 0;
    if (Count < 0)
        Count = 0;
    Dest.assign(size_t(Count), '\0');
    int offset = 0;
    while (offset < Count) {
        const int n = std::min(Q60ComMaxReadChunk, Count - offset);
        LastAddress = Address + uint32_t(offset);
        LastLength = n;
        std::string chunk;
        int tries = 0;
        if (!ReadMemory(LastAddress, n, chunk, TimeoutMs, MaxTries, tries, Code))
            return false;
        // A reply of another length would shift every following byte.
        if (int(chunk.size()) != n) {
            Code = VkxCodeNoReply;
            return false;
        }
        Dest.replace(size_t(offset), size_t(n), chunk);
        offset += n;
    }
    return true;
}

bool TKeloQ60ComPort::WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int MaxTries,
                                         uint32_t TimeoutMs, int ChunkSize, int &Code)
{
    int length = 0;
    uint32_t address = 0;
    return WriteMemorySegment(Segment, Data, MaxTries, TimeoutMs, ChunkSize, Code, length, address);
}

// Writes the segment in pieces of ChunkSize; after a failure Address and ChunkLength name the
// piece that was not acknowledged, and the pieces before it are already written. Data may be
// longer than the segment, and the rest is then ignored. Shorter data is refused before anything
// is sent.
bool TKeloQ60ComPort::WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int MaxTries,
                                         uint32_t TimeoutMs, int ChunkSize, int &Code, int &ChunkLength,
                                         uint32_t &Address)
{
    Code = 0;
    ChunkLength = 0;
    Address = Segment.StartAddress;
    if (Segment.EndAddress < Segment.StartAddress || ChunkSize < 1 || ChunkSize > Q60ComMaxReadChunk) {
        Code = VkxCodeBadWriteLength;
        return false;
    }
    // EndAddress belongs to the segment, so 0x4000 to 0x40FF is 256 bytes. The 64-bit sum keeps a
    // segment over the whole 32-bit range from coming out as length 0.
    const uint64_t length = uint64_t(Segment.EndAddress) - Segment.StartAddress + 1;
    if (Data.size() < length) {
        Code = VkxCodeBadWriteLength;
        return false;
    }
    uint32_t address = Segment.StartAddress;
    uint64_t offset = 0;
    while (offset < length) {
        const uint64_t n = std::min<uint64_t>(uint64_t(ChunkSize), length - offset);
        int tries = 0;
        ChunkLength = int(n);
        Address = address;
        if (!WriteMemory(address, Data.substr(size_t(offset), size_t(n)), TimeoutMs, MaxTries, tries, Code))
            return false;
        address += uint32_t(n);
        offset += n;
    }
    return true;
}

// Writes the image segment by segment and then starts it at Q60UpdateModuleStart. The first
// segment that cannot be written ends the download, so a partly loaded image is not started. The
// scan has to begin before NextSegment is called, and ReadSegmentData takes the segment that
// NextSegment has just found.
bool TKeloQ60ComPort::DownloadImage(TKeloQ60Mem &Image, int ChunkSize, int &Code)
{
    Code = 0;
    Image.BeginSegmentScan(Q60UpdateModuleTag);
    for (int i = 1; i <= Image.Count; ++i) {
        uint32_t start = 0;
        uint32_t end = 0;
        if (!Image.NextSegment(start, end))
            break;
        std::string bytes;
        Image.ReadSegmentData(bytes);
        TNorvMemSegment segment;
        segment.StartAddress = start;
        segment.EndAddress = end;
        if (!WriteMemorySegment(segment, bytes, 3, 1000, ChunkSize, Code))
            return false;
    }
    int tries = 0;
    return RunFromAddress(Q60UpdateModuleStart, 1000, 3, tries, Code);
}

// ---- the found list ------------------------------------------------------------------------

TKeloAnaQ60ComListItem *TKeloQ60ComPort::FoundItem(int Index) const
{
    if (Index < 0 || Index >= FoundAnalyzers.Count())
        return nullptr;
    return FoundAnalyzers.ObjAs<TKeloAnaQ60ComListItem>(Index);
}

// Starts a new search: marks are cleared here, AddFoundAnalyzer sets them again for each analyzer
// that answers, and RemoveUnmarkedAnalyzers drops the rest. Clearing marks instead of the list
// keeps the link modes of analyzers that are found again.
void TKeloQ60ComPort::ClearFoundMarks()
{
    for (int i = 0; i < FoundAnalyzers.Count(); ++i)
        if (TKeloAnaQ60ComListItem *item = FoundItem(i))
            item->Found = false;
}

// With this mask 0x12670018 and 0x1267AB18 are the same analyzer, whereas another year byte or
// serial number makes a different one. Index is -1 if nothing matches.
bool TKeloQ60ComPort::FindAnalyzerByKey(uint32_t DeviceNumber, int &Index) const
{
    for (int i = 0; i < FoundAnalyzers.Count(); ++i) {
        const TKeloAnaQ60ComListItem *item = FoundItem(i);
        // Year byte and serial number; the byte between them is not part of the key.
        if (item && (item->DeviceNumber & 0xFFFF00FF) == (DeviceNumber & 0xFFFF00FF)) {
            Index = i;
            return true;
        }
    }
    Index = -1;
    return false;
}

bool TKeloQ60ComPort::FindAnalyzerByAddress(uint8_t Address, int &Index) const
{
    for (int i = 0; i < FoundAnalyzers.Count(); ++i) {
        const TKeloAnaQ60ComListItem *item = FoundItem(i);
        if (item && item->Address == Address) {
            Index = i;
            return true;
        }
    }
    Index = -1;
    return false;
}

// A known analyzer keeps its entry and link mode and only gets the new address and the mark, so
// one that was moved to another address is not listed twice. Returns the index, or -1 if no entry
// could be made.
int TKeloQ60ComPort::AddFoundAnalyzer(uint32_t DeviceNumber, uint8_t Address)
{
    int index = -1;
    if (!FindAnalyzerByKey(DeviceNumber, index)) {
        try {
            auto *item = new TKeloAnaQ60ComListItem;
            index = FoundAnalyzers.AddObj(FormatDeviceNumber(DeviceNumber & 0xFF, int(DeviceNumber >> 16)), item);
        } catch (const std::exception &) {
            return -1;
        }
    }
    TKeloAnaQ60ComListItem *item = FoundItem(index);
    if (!item)
        return -1;
    item->DeviceNumber = DeviceNumber;
    item->Address = Address;
    item->Found = true;
    return index;
}

void TKeloQ60ComPort::RemoveUnmarkedAnalyzers()
{
    // Runs from the end, because deleting an entry moves the later ones down and a forward loop
    // would skip one.
    for (int i = FoundAnalyzers.Count() - 1; i >= 0; --i) {
        TKeloAnaQ60ComListItem *item = FoundItem(i);
        if (item && item->Found)
            continue;
        delete FoundAnalyzers.Obj(i);
        FoundAnalyzers.Delete(i);
    }
}

bool TKeloQ60ComPort::IsAnalyzerFound(uint32_t DeviceNumber) const
{
    int index = -1;
    return FindAnalyzerByKey(DeviceNumber, index) && FoundItem(index)->Found;
}

// 1 means the analyzer was switched to VKX, 0 that it is in its startup protocol. An address
// outside 1 to 239 or one not in the list also gives 0, so 0 does not prove that the analyzer is
// known.
uint8_t TKeloQ60ComPort::AnalyzerLinkMode(uint8_t Address) const
{
    int index = -1;
    if (Address < 1 || Address > 239 || !FindAnalyzerByAddress(Address, index))
        return 0;
    return FoundItem(index)->LinkMode;
}

// Has no effect for an address that is not in the list, so callers may use it without checking.
void TKeloQ60ComPort::SetAnalyzerLinkMode(uint8_t Address, uint8_t Mode)
{
    int index = -1;
    if (Address < 1 || Address > 239 || !FindAnalyzerByAddress(Address, index))
        return;
    FoundItem(index)->LinkMode = Mode;
}

// ---- read-out ----------------------------------------------------------------------------------

bool TKeloQ60ComPort::QueryAnalyzer(uint8_t Address, bool Ibis, TQ60ReadOut &Out, const TQ60QueryProgress *Progress,
                                    uint32_t FeatureMask, uint32_t WantedFlags, bool IbisSwitchWithBaud, bool J1708)
{
    if (AppTerminating)
        return false;
    AddLogLine("Query of KELO Analyzer connected to " + Port());
    if (Ibis && J1708) {
        AddLogLine("Aborted because of invalid protocol selection ");
        return false;
    }
    int vkxBaud = VkxBaudOfIni();
    // The short IBIS telegram names no baud rate, and SwitchCurrentAndQueryStatus pairs it with
    // 38400 as well. Any other rate needs the telegram that carries it.
    if (Ibis && !IbisSwitchWithBaud && vkxBaud != 38400) {
        AddLogLine("Aborted because of invalid VKX baud rate " + UartBaudRateText(vkxBaud));
        return false;
    }
    const std::string a = std::to_string(Address);
    if (Ibis && (Address < 1 || Address > 63)) {
        AddLogLine("Aborted because of invalid KELO Analyzer address (IBIS) " + a);
        return false;
    }
    if (J1708 && (Address < 1 || Address > 3)) {
        AddLogLine("Aborted because of invalid KELO Analyzer address (J1708) " + a);
        return false;
    }
    if (Address < 1 || Address > 239) {
        AddLogLine("Aborted because of invalid KELO Analyzer address (VKX) " + a);
        return false;
    }
    const bool echo = DetectLocalEcho();
    AddLogLine(echo ? "Local echo detected" : "No local echo detected");
    // A 2-wire J1708 bus cannot carry VKX faster than the J1708 rate.
    if (J1708 && echo)
        vkxBaud = 9600;
    WaitMs(int(QueryLeadMs));
    AddLogLine("Query " + CurrentLinkDescription(Ibis, J1708) + ", device address " + a);
    // Stays empty for a VKX query, which tells SwitchAnalyzerToVkx to leave the line alone.
    std::string telegram;
    if (J1708) {
        std::string message;
        BuildJ1708VkxSwitchMessage(Address, vkxBaud, message);
        AppendJ1708Checksum(message, telegram);
    } else if (Ibis) {
        if (IbisSwitchWithBaud)
            BuildIbisKeloRequestBaud(Address, vkxBaud, telegram);
        else
            BuildIbisKeloRequest(Address, telegram);
    }
    const bool ok =
        ReadAnalyzerOverCom(J1708, telegram, Out, Progress, FeatureMask, WantedFlags, Address, vkxBaud);
    // An address where nobody answers leaves ErrorText empty, so a search over many addresses goes
    // on without a box for each. A result of true with a text is possible, for instance at run
    // level 3, and is shown as a warning.
    if (!AppTerminating && !Out.ErrorText.empty()) {
        // In the log before the box, which an unattended run writes on the console.
        AddLogLine(Out.ErrorText);
        MessageDlg(Out.ErrorText, ok ? mtWarning : mtError, mbOK);
    }
    return ok;
}

// Adds up the pauses of one VKX query that gets no answer, from opening the port to the pause
// after the failed identification. A wait added to OpenWithSettings, QueryAnalyzer or the
// identification step has to be added here too, or the sum comes out too short. The 200 ms after a
// switch telegram are left out because a plain VKX query sends none.
int TKeloQ60ComPort::SilentVkxQueryWaitMs() const
{
    return (BluetoothMode() ? BluetoothConnectMs : 0) + int(OpenSettleMs) + EchoProbeWaitMs() + int(QueryLeadMs) +
           int(IdentifyTimeoutMs) + int(IdentifyFailPauseMs);
}

// Works in steps: switch to VKX, identify, raise no objection to the run level, read the
// configuration, read the additional data, then put run level and protocol back. Failures up to
// the identification return at once; later ones only clear good and add to ErrorText, so that the
// restoring steps still run.
bool TKeloQ60ComPort::ReadAnalyzerOverCom(bool J1708, const std::string &Telegram, TQ60ReadOut &Out,
                                          const TQ60QueryProgress *Prog, uint32_t FeatureMask,
                                          uint32_t WantedFlags, uint8_t Address, int VkxBaud)
{
    Out = TQ60ReadOut{};
    if (AppTerminating)
        return false;
    if (!IsConnected()) {
        Out.ErrorText = "COM Port" + Port() + " not open !";
        return false;
    }
    bool good = false;
    bool restore = false;
    bool levelKnown = false;
    std::string deviceText;
    int tries = 0;
    int code = 0;
    try {
        // Has to be read before the switch, which sets the mode to 1. The protocol is put back if
        // this call sends a telegram or the mode was 0. An analyzer that an earlier call left on
        // VKX, queried without a telegram, stays there.
        const uint8_t linkMode = AnalyzerLinkMode(Address);
        restore = !Telegram.empty() || linkMode == 0;
        if (!SwitchAnalyzerToVkx(Telegram, VkxBaud, Address, code)) {
            Out.ErrorText = "Could not send string " + Telegram + " on " + Port() + " !";
            return false;
        }
        if (!AppTerminating) {
            Progress(Prog, 0, 27);
            Label(Prog, Q60ComText(3) + std::to_string(Address) + Q60ComText(4));
            QCoreApplicationProcessEvents();
        }
        TVkxIdentification id;
        // One try only, since this request also serves to find out whether anybody is at the
        // address, and each further try would cost a search another timeout.
        if (!QueryIdentification(0x10, IdentifyTimeoutMs, id, 1, tries, code)) {
            SetAnalyzerLinkMode(Address, 0);
            if (code == Q60ComNotSent)
                Out.ErrorText = "Could not send Q60 device information query command !";
            // The analyzer may still be busy with the telegram; the next address waits.
            WaitMs(int(IdentifyFailPauseMs));
            return false;
        }
        Out.Identified = true;
        Out.ProductName = id.Name;
        Out.DeviceNumber.Year = id.Year;
        Out.DeviceNumber.Serial = id.Serial;
        deviceText = FormatDeviceNumber(id.Year, id.Serial);
        const bool classCOrCL = IsAnalyzerClassCOrCL(id.Name);
        const uint32_t devNo = MakeQ60DeviceNumber(id.Year, id.Serial);
        // Marks left over from an earlier search would end the read here, so they have to be
        // cleared with ClearFoundMarks before an analyzer is read anew.
        if (IsAnalyzerFound(devNo))
            return false;   // already read at another address of this search; restored there
        AddFoundAnalyzer(devNo, Address);

        // Run level.
        good = true;
        // Whatever happens from here on, the run level and the protocol are put back below.
        try {
            uint8_t level = 0;
            if (!QueryRunLevel(1000, level, 3, tries, code)) {
                AppendErrorText(Out.ErrorText, "Runlevel couldn't be determined !?");
                good = false;
            } else {
                levelKnown = true;
                Out.RunLevel = level;
                // Below 2 nothing is read. Level 5 is lowered to 4 for the read-out and raised
                // again at the end. Levels 2 and 3 add a text but leave good set, so the read-out
                // goes on and the text appears as a warning. At other levels nothing is changed.
                if (level < 2) {
                    AppendErrorText(Out.ErrorText, RunLevelBelowTwoText(level));
                    good = false;
                } else if (level == 5) {
                    uint8_t now = 0;
                    if (!SetRunLevel(4, 1000, now, 3, tries, code)) {
                        AppendErrorText(Out.ErrorText, "Runlevel couldn't be set to 4 !?");
                        good = false;
                    }
                } else if (level == 2 || level == 3) {
                    AppendErrorText(Out.ErrorText, RunLevelTooLowText(level));
                }
            }

            // Configuration.
            if (good) {
                Label(Prog, Q60ComText(5) + deviceText + Q60ComText(6));
                std::string sectionErrors;
                int position = 0;
                for (const TReadSection &s : ReadSections) {
                    if (AppTerminating) {
                        good = false;
                        break;
                    }
                    std::string bytes;
                    uint32_t lastAddress = 0;
                    int lastLength = 0;
                    // The first section that fails ends the reading, so the text names just that
                    // one. Sections read before it stay in Out.Config.
                    if (!ReadMemoryBlock(s.Address, s.Length, bytes, 3, 1000, lastAddress, lastLength, code)) {
                        sectionErrors += "\r\nError reading " + std::to_string(s.Length) + " bytes from address $" +
                                         Hex8(s.Address);
                        break;
                    }
                    std::copy(bytes.begin(), bytes.end(), Out.Config.Bytes + s.Offset);
                    Progress(Prog, ++position, 27);
                    QCoreApplicationProcessEvents();
                }
                if (!sectionErrors.empty()) {
                    AppendErrorText(Out.ErrorText, "Configuration data could not be read correctly: " + sectionErrors);
                    good = false;
                } else if (good) {
                    // The first two bytes of the first two sections, at offsets 0 and 148, are
                    // version numbers. Accepted are 1 and 2 in the first section, and 1 followed
                    // by 3 to 7 in the second. The rest of the record is not judged here.
                    const uint8_t *b = Out.Config.Bytes;
                    if (!(b[0] == 1 && b[1] == 2 && b[148] == 1 && b[149] >= 3 && b[149] <= 7)) {
                        AppendErrorText(Out.ErrorText, "Unsupported configuration data versions");
                        good = false;
                    }
                }
            }

            // From here on a request without an answer is no error: good stays true and the fields
            // concerned keep their initial values. The caller has to go by the counts, such as
            // SectorFlagCount and SensorIdentityCount, to see what was read.
            if (good) {
                Label(Prog, Q60ComText(5) + deviceText + Q60ComText(7));
                TVkxIdentification17 id17;
                if (QueryIdentification17(1000, id17, 3, tries, code)) {
                    Out.SectorFlagCount = std::min<int>(id17.Count, 11);
                    Out.SectorFlags = id17.Flags;
                }
                Progress(Prog, 24, 27);

                TVkxSystemStatus status;
                if (QuerySystemStatus(1000, status, 3, tries, code)) {
                    // The identity table holds 16 entries; an analyzer reporting more is read up to 16.
                    const int n = std::min<int>(status.Count, 16);
                    for (int i = 1; i <= n; ++i) {
                        TVkxProductInfo info;
                        // Stops at the first sensor that gives no answer. With five sensors and no
                        // answer for the third, SensorIdentityCount is 2 and the first two entries
                        // are filled in.
                        if (!QueryProductInfo(uint8_t(i), 1000, info, 3, tries, code))
                            break;
                        TQ60SensorIdentity &e = Out.Sensors[size_t(i - 1)];
                        e.ProductName = info.ProductName;
                        e.Firmware1 = info.Firmware1;
                        e.Firmware2 = info.Firmware2;
                        Out.SensorDeviceNumbers[size_t(i - 1)] = info.DeviceNumber;
                        Out.SensorIdentityCount = i;
                    }
                }
                Progress(Prog, 25, 27);

                uint32_t flags = 0;
                if (QueryFeatureFlags(1000, flags, 3, tries, code)) {
                    Out.FeatureFlags = flags;
                    uint32_t merged = flags;
                    // Flags are written only if the merge asks for it, and Out gets the value the
                    // analyzer reports back. If the write fails, Out keeps the flags read before.
                    if (MergeMaskedRegisterValue(classCOrCL, flags, WantedFlags, FeatureMask, merged)) {
                        uint32_t now = 0;
                        if (SetFeatureFlags(merged, 1000, now, 3, tries, code))
                            Out.FeatureFlags = now;
                    }
                }
                Progress(Prog, 26, 27);

                // A configuration with a CAN baud rate but no sensors does not name the function
                // areas, so the analyzer is asked for them with identification version 0x11.
                // Otherwise they are taken from the configuration already read. Both ways limit
                // the count to 16.
                if (HasCanBaudButNoSensors(Out.Config)) {
                    TVkxIdentification id11;
                    if (QueryIdentification(0x11, 1000, id11, 3, tries, code)) {
                        Out.FACount = std::min<uint8_t>(id11.Count, 16);
                        Out.FAListA = id11.First;
                        Out.FAListB = id11.Second;
                    }
                } else {
                    int count = 0;
                    GetFunctionAreaAddresses(Out.Config, count, Out.FAListA);
                    Out.FACount = uint8_t(std::clamp(count, 0, 16));
                }
                Progress(Prog, 27, 27);
            }
        } catch (const std::exception &e) {
            AppendErrorText(Out.ErrorText, e.what());
            good = false;
        }

        // Run level back, after every outcome from the run-level query on. Without a
        // level read there is nothing to put back: sending 0 would restart the analyzer.
        if (levelKnown) {
            const uint8_t level = Out.RunLevel;
            uint8_t now = 0;
            const bool set = SetRunLevel(level, 1000, now, 3, tries, code);
            // Success needs the analyzer to report the very level asked for, so a level of 5
            // lowered to 4 counts as restored only once 5 is reported again. For level 0 the
            // reported value is not compared.
            if (!set || (level != 0 && now != level)) {
                AppendErrorText(Out.ErrorText, "Runlevel couldn't be Reset to " + std::to_string(level) + " !?");
                good = false;
            }
        }
        // The analyzer applies the run level before it takes a line-settings request.
        std::this_thread::sleep_for(std::chrono::milliseconds(RestorePauseMs));

        // The protocol comes after the run level, because the analyzer leaves VKX with it. It is
        // put back only if the configuration just read names it as the startup protocol: 3 for a
        // J1708 query, 2 for the others. A plain VKX query can thus also return an IBIS analyzer
        // to IBIS. StartupLinkRestored stays untouched if no change was needed.
        if (restore) {
            const uint8_t protocol = Out.Config.Bytes[StartupProtocolOffset];
            const int baud = int(GetLE32(Out.Config.Bytes + ServiceBaudOffset));
            bool set = true;
            if (J1708 && protocol == 3)
                Out.StartupLinkRestored = set =
                    ChangeAnalyzerLineSettings("1708", J1708Settings(), 1000, 3, tries, code);
            else if (!J1708 && protocol == 2)
                Out.StartupLinkRestored = set =
                    ChangeAnalyzerLineSettings("IBIS", IbisSettings(baud), 1000, 3, tries, code);
            if (!set) {
                AppendErrorText(Out.ErrorText, "Default protocol couldn't be restored !?");
                good = false;
            }
        }
    } catch (const std::exception &e) {
        AppendErrorText(Out.ErrorText, e.what());
        good = false;
    }
    if (!AppTerminating) {
        if (good) {
            Label(Prog, Out.Identified ? Q60ComText(8) + deviceText + Q60ComText(9) : Q60ComText(10));
            Progress(Prog, 27, 27);
        } else {
            Label(Prog, Out.Identified ? Q60ComText(8) + deviceText + Q60ComText(11) : Q60ComText(12));
        }
        QCoreApplicationProcessEvents();
    }
    return good;
}

// ---- unit state ----------------------------------------------------------------------------

TKeloQ60ComPort *CreateQ60ComPort(const std::string &PortName, const TQ60InstallHandlers &Handlers)
{
    try {
        auto *port = new TKeloQ60ComPort;
        port->SetPort(PortName);
        port->SetReceiverClass(ComPortReceiverClassOf<TUniversalKeloProtocol>());
        const bool none = !Handlers.OnStatus && !Handlers.OnData && !Handlers.OnCycles;
        const TQ60InstallHandlers h = none ? port->InstallationHandlers() : Handlers;
        if (TUniversalKeloProtocol *p = port->Protocol())
            p->SetEventHandlers(nullptr, nullptr, nullptr, h.OnStatus, h.OnData, h.OnCycles);
        return port;
    } catch (const std::exception &) {
        return nullptr;
    }
}

TKeloQ60ComPort *FindQ60ComPort(const std::string &PortName)
{
    if (!Q60ComPortList)
        return nullptr;
    return dynamic_cast<TKeloQ60ComPort *>(
        Q60ComPortList->FindPort(PortName, NorvComPortClassOf<TKeloQ60ComPort>()));
}

// Begins with FinalizeKeloQ60ComCl, so it can be called again and then starts from nothing. The
// defaults are filled in before the language texts are loaded. At most 32 ports are created, while
// ComPortCountAtStart counts all names: with 40 names it is 40 and the last 8 get no port. The
// first port that cannot be added ends the loop.
void InitializeKeloQ60ComCl()
{
    FinalizeKeloQ60ComCl();
    FAClassByBus[0] = KeloClassOf<TKeloFACom>();
    FillDefaultTexts();
    TMsgs consts;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloQ60ComCl", consts, KeloQ60ComMsgs);
    Q60ComPortList = new TNorvComPortList;
    Q60ComPortList->SetCapacity(32);
    TNorvComPortNames &names = ComPortNames();
    names.Refresh();
    ComPortCountAtStart = names.Count();
    for (int i = 0; i < names.Count() && i < 32; ++i) {
        bool ok = false;
        TNorvComPort *port = Q60ComPortList->AddPort(names.Get(i), NorvComPortClassOf<TKeloQ60ComPort>(), ok,
                                                     ComPortReceiverClassOf<TUniversalKeloProtocol>());
        if (!ok || !port)
            break;
        // The plain cast relies on AddPort having been given TKeloQ60ComPort as the class to
        // create.
        auto *q60 = static_cast<TKeloQ60ComPort *>(port);
        const TQ60InstallHandlers h =
            Q60ComInstallHandlers ? Q60ComInstallHandlers(q60) : q60->InstallationHandlers();
        if (TUniversalKeloProtocol *p = q60->Protocol())
            p->SetEventHandlers(nullptr, nullptr, nullptr, h.OnStatus, h.OnData, h.OnCycles);
    }
}

// May be called without a list or twice in a row, since deleting null does nothing and the pointer
// is reset. Q60ComInstallHandlers stays set for the next InitializeKeloQ60ComCl.
void FinalizeKeloQ60ComCl()
{
    delete Q60ComPortList;
    Q60ComPortList = nullptr;
    ComPortCountAtStart = 0;
    KeloQ60ComMsgs.Clear();
}
