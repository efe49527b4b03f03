#pragma once
// The Q60 analyzer's RS-232 service port: opening it for the link the analyzer
// listens on (VKX, or IBIS/J1708 and a switch telegram to VKX), VKX requests with
// retries, block-wise memory transfer, the read-out of one analyzer with the list
// of analyzers found on the port, and putting the analyzer back as it was found.
// The serial device classes and their builders live in UnitKeloQ60ComDev.
// Everything runs on the GUI thread; operations never raise, they return false and a code.

#include "UnitKeloLanguage.h"
#include "UnitKeloProtCl.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvComPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TKeloAnaCom;
class TKeloFACom;
class TKeloSenQ60CanDevNoList;

// ---- Codes of the serial access layer (0 = success) ---------------------------------
constexpr int Q60ComNoAnalyzerObject = -1;
constexpr int Q60ComTooManyElements = 131;
constexpr int Q60ComBaudNotAllowed = 1280;
constexpr int Q60ComRunLevelTooLow = 1282;
constexpr int Q60ComRunLevel4Refused = 1283;
constexpr int Q60ComRunLevelNotRestored = 1284;
constexpr int Q60ComNotSent = 0x9400;

// Repeats Call(Code) until it succeeds, did not send (Q60ComNotSent), or MaxTries
// calls were made; Tries says how many were made.
template <class Call> bool WithQ60ComRetries(int MaxTries, int &Tries, int &Code, Call &&F)
{
    Tries = 0;
    Code = 0;
    bool ok = true;
    while (Tries < MaxTries) {
        Code = 0;
        ok = F(Code);
        ++Tries;
        if (ok || Code == Q60ComNotSent)
            break;
    }
    return ok;
}
constexpr int Q60ComNotConnected = 0x10102;
constexpr int Q60ComCreateFailed = 0x10300;
constexpr int Q60ComSetupFailed = 0x10301;
constexpr int Q60ComNoRegistrySlot = 0x10302;
constexpr int Q60ComNoCurrentAnalyzer = 0x10303;
constexpr int Q60ComRestoreException = 0x10305;
constexpr int Q60ComCannotOpen = 0x10401;

// Memory requests carry at most this many data bytes.
constexpr int Q60ComMaxReadChunk = 185;
// The update module is loaded into this RAM window and started here.
constexpr uint8_t Q60UpdateModuleTag = 3;
constexpr uint32_t Q60UpdateModuleStart = 0x8F000;

// Line settings of the two switchable links and the direct VKX link.
TComLineSettings VkxLineSettings(int Baud = 38400);
TComLineSettings J1708Settings();
TComLineSettings IbisSettings(int Baud);

// ---- One analyzer found on a port --------------------------------------------------------
class TKeloAnaQ60ComListItem : public TObject {
public:
    uint32_t DeviceNumber = 0;   // year in the low byte, serial number in the upper 16 bits
    uint8_t Address = 0;
    bool Found = false;
    uint8_t LinkMode = 0;        // 0 speaks its configured link, 1 switched to VKX by us
};
uint32_t MakeQ60DeviceNumber(uint8_t Year, uint16_t Serial);

// ---- What a read-out delivers -----------------------------------------------------------------
struct TQ60SensorIdentity {
    TShortString<16> ProductName;
    TShortString<8> Firmware1;
    TShortString<8> Firmware2;
};

struct TQ60ReadOut {
    bool Identified = false;
    std::string ProductName;                // identification reply
    TVkxDeviceNumber DeviceNumber;          // identification reply
    TKeloQ60ConfigRecord Config;
    uint8_t RunLevel = 0;
    std::array<uint8_t, 11> SectorFlags{};
    int SectorFlagCount = 0;
    std::array<TQ60SensorIdentity, 16> Sensors{};
    int SensorIdentityCount = 0;
    std::array<std::array<uint8_t, 8>, 16> SensorDeviceNumbers{};
    uint32_t FeatureFlags = 0;
    uint8_t FACount = 0;
    std::array<uint8_t, 16> FAListA{};
    std::array<uint8_t, 16> FAListB{};
    std::string ErrorText;
    // The analyzer took the line settings of the link its configuration starts it on, at the
    // end of the read-out.
    bool StartupLinkRestored = false;
};

// Where a read-out shows its progress; either part may be absent.
struct TQ60QueryProgress {
    std::function<void(int Position, int Max)> SetProgress;
    std::function<void(const std::string &Text)> SetLabel;
};

// Appends Message to Text, separated by an empty line.
void AppendErrorText(std::string &Text, const std::string &Message);

// What a read-out says of an analyzer at run level 2 or 3, which works below the minimum
// run level 4 until its power is switched off and on again.
std::string RunLevelTooLowText(uint8_t Level);
// What a read-out says of an analyzer at run level 0 or 1, which has not begun its work and is
// not read: the read-out's own words, what the run level means and what a technician does.
std::string RunLevelBelowTwoText(uint8_t Level);

// Installation-mode handlers given to the VKX client of a port.
struct TQ60InstallHandlers {
    TVkxInstallationStatusEvent OnStatus;
    TVkxInstallationDataEvent OnData;
    TVkxInstallationCyclesEvent OnCycles;
};

// ---- The service port -------------------------------------------------------------------
class TKeloQ60ComPort : public TNorvComPort {
public:
    TKeloQ60ComPort();
    ~TKeloQ60ComPort() override;

    // Inherited settings, then the character time scaled by ComChrTimeFactor and the platform factor.
    void ChangeLineSettings(const TComLineSettings &Settings) override;
    // The attached VKX client (nullptr when another receiver is attached).
    TUniversalKeloProtocol *Protocol() const;

    // ---- link management
    bool OpenWithSettings(const TComLineSettings &Settings, int &Code);
    bool OpenForProtocol(bool Ibis, bool J1708, int IbisBaud, TComLineSettings &Settings, std::string &Description,
                         int &Code);
    bool CloseLink(int &Code);
    bool SwitchAnalyzerToVkx(const std::string &Telegram, int Baud, uint8_t Address, int &Code);
    // Whether an analyzer at Address answers VKX on this line as it is, without a switch
    // telegram: one identification request at the VKX rate. The line stays at VKX when one
    // answers; otherwise its settings are put back.
    bool AnswersOnVkx(uint8_t Address);
    static std::string LineSettingsDescription(bool Ibis, bool J1708, const TComLineSettings &Settings);
    static std::string LinkDescription(bool Ibis, bool J1708, const TComLineSettings &Settings);
    std::string CurrentLinkDescription(bool Ibis, bool J1708) const;

    bool HasCurrentAnalyzer() const;
    TKeloAnaCom *GetCurrentAnalyzer() const;
    bool ReopenLinkOfCurrent(std::string &Text, int &Code);
    bool ReopenLinkOfCurrentText(std::string &Text, std::string &ErrorText);
    bool SwitchCurrentAndQueryStatus(TVkxSystemStatus &Status, int &Code);
    bool RestoreDefaultProtocol(int &Code);
    bool RestartAnalyzerAndRestoreLine(int &Code);
    bool AdjustFeatureFlags(int &Code);
    bool ChangeAnalyzerBaud(int Baud, int &Code);
    bool RestoreAnalyzer(uint8_t &RunLevel, int &Code);
    bool RestoreAnalyzerLink(uint8_t &RunLevel, int &Code);
    bool RestoreAnalyzerAndClose(uint8_t &RunLevel, int &Code);

    // ---- requests with retries: at most MaxTries calls, none after "not sent";
    // MaxTries 0 sends nothing and succeeds.
    bool QueryIdentification(uint8_t Version, uint32_t TimeoutMs, TVkxIdentification &Out, int MaxTries, int &Tries,
                             int &Code);
    bool QueryFeatureFlags(uint32_t TimeoutMs, uint32_t &Flags, int MaxTries, int &Tries, int &Code);
    bool SetFeatureFlags(uint32_t Flags, uint32_t TimeoutMs, uint32_t &Reported, int MaxTries, int &Tries, int &Code);
    bool QueryRunLevel(uint32_t TimeoutMs, uint8_t &Level, int MaxTries, int &Tries, int &Code);
    bool SetRunLevel(uint8_t Level, uint32_t TimeoutMs, uint8_t &Reported, int MaxTries, int &Tries, int &Code);
    bool QueryIdentification17(uint32_t TimeoutMs, TVkxIdentification17 &Out, int MaxTries, int &Tries, int &Code);
    bool QuerySystemStatus(uint32_t TimeoutMs, TVkxSystemStatus &Out, int MaxTries, int &Tries, int &Code);
    bool QueryProductInfo(uint8_t Index, uint32_t TimeoutMs, TVkxProductInfo &Out, int MaxTries, int &Tries,
                          int &Code);
    bool ReadMemory(uint32_t Address, int Count, std::string &Buffer, uint32_t TimeoutMs, int MaxTries, int &Tries,
                    int &Code);
    bool WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int MaxTries, int &Tries,
                     int &Code);
    bool RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int MaxTries, int &Tries, int &Code);
    // On success the destination's link mode becomes 0.
    bool ChangeAnalyzerLineSettings(const std::string &ProtocolName, const TComLineSettings &Settings,
                                    uint32_t TimeoutMs, int MaxTries, int &Tries, int &Code);

    // ---- memory transfer
    // Count bytes into Dest (resized to Count) in chunks of at most 185; stops at the
    // first failed chunk, whose address and length stay in LastAddress and LastLength.
    bool ReadMemoryBlock(uint32_t Address, int Count, std::string &Dest, int MaxTries, uint32_t TimeoutMs,
                         uint32_t &LastAddress, int &LastLength, int &Code);
    // Data holds the bytes of Segment (start to inclusive end); ChunkSize 1..185.
    bool WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int MaxTries,
                            uint32_t TimeoutMs, int ChunkSize, int &Code);
    // The same, naming the chunk that failed (its length and address) on failure.
    bool WriteMemorySegment(const TNorvMemSegment &Segment, const std::string &Data, int MaxTries,
                            uint32_t TimeoutMs, int ChunkSize, int &Code, int &ChunkLength, uint32_t &Address);
    bool DownloadImage(TKeloQ60Mem &Image, int ChunkSize, int &Code);

    // ---- installation mode (live element values and events for the function-area windows)
    bool ReopenForAnalyzer(TKeloAnaCom *Analyzer, int ExtraBytesPerSecond, int &Code, uint8_t &RunLevel,
                           int &RequiredBaud, bool QueryCountsFirst, int MaxBaud);
    bool StartInstallationForFA(TKeloDevice *Area, int CycleTimeOverride, int &Code, uint8_t &RunLevel,
                                int &RequiredBaud, bool QueryCountsFirst, int MaxBaud);
    bool ReconnectAnalyzer(bool Flag, uint8_t FANumber, int &Code, uint8_t &RunLevel, int &RequiredBaud,
                           bool QueryCountsFirst, int MaxBaud, int ExtraBytesPerSecond, int CycleTime,
                           int ElementOffset, const std::string &ElementTable, int ElementCount);
    bool SwitchAndCheckRunLevel(const std::string &Telegram, int Baud, uint8_t Address, int &Code);
    bool PrepareInstallationMode(bool Flag, uint8_t FANumber, int CycleTime, int ElementOffset,
                                 const std::string &ElementTable, int ElementCount, int &Code);
    bool StartInstallationMode(bool Flag, uint8_t FANumber, int &Code, int ElementCount);
    bool RepeatInstallationModeStart(int &Code);
    bool StopInstallationMode(int &Code);
    bool QueryCountingData(uint8_t FirstFA, uint8_t LastFA, int &Code, bool Version5);
    static int RequiredBaudRate(int ElementCount, int CycleTime, int ExtraBytesPerSecond);
    bool InInstallationMode() const;
    bool InstallationFlag() const;
    uint8_t InstallationFANumber() const;
    void InstallationModeTick();
    void HandleElementData(uint8_t FANumber, int Count, const std::string &Data);
    void HandleInstallationReply();
    void HandleInstallationEvent(uint8_t FANumber);
    // The handlers above, in the form the VKX client raises them.
    TQ60InstallHandlers InstallationHandlers();

    // ---- sensors on the analyzer's CAN bus, reached through the analyzer
    bool SearchSensors(TKeloAnaCom *Analyzer, int MostSensors, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List);
    bool ChangeSensorAddresses(TKeloAnaCom *Analyzer, TKeloSenQ60CanDevNoList *List, uint32_t TimeoutMs);
    bool RunSensorSearch(int MostSensors, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List, std::string &ErrorText);
    bool RunSensorAddressChange(TKeloSenQ60CanDevNoList *List, uint32_t TimeoutMs, std::string &ErrorText);
    bool SensorSearchSequence(int MostSensors, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List, int &Code);
    bool SensorAddressChangeSequence(TKeloSenQ60CanDevNoList *List, uint32_t TimeoutMs, int &Code);

    // ---- the found list
    void ClearFoundMarks();
    int AddFoundAnalyzer(uint32_t DeviceNumber, uint8_t Address);
    void RemoveUnmarkedAnalyzers();
    bool FindAnalyzerByKey(uint32_t DeviceNumber, int &Index) const;
    bool FindAnalyzerByAddress(uint8_t Address, int &Index) const;
    bool IsAnalyzerFound(uint32_t DeviceNumber) const;
    uint8_t AnalyzerLinkMode(uint8_t Address) const;
    void SetAnalyzerLinkMode(uint8_t Address, uint8_t Mode);
    TKeloAnaQ60ComListItem *FoundItem(int Index) const;

    // ---- read-out of one analyzer (the port open for the same link)
    bool QueryAnalyzer(uint8_t Address, bool Ibis, TQ60ReadOut &Out, const TQ60QueryProgress *Progress,
                       uint32_t FeatureMask, uint32_t WantedFlags, bool IbisSwitchWithBaud, bool J1708);
    bool ReadAnalyzerOverCom(bool J1708, const std::string &Telegram, TQ60ReadOut &Out,
                             const TQ60QueryProgress *Progress, uint32_t FeatureMask, uint32_t WantedFlags,
                             uint8_t Address, int VkxBaud);
    // What opening the port for VKX and a read-out that no analyzer answers wait in all, at
    // the present character time: the line settling after the open, the echo probe, the
    // pause before the query, the identification's time-out and the pause after it.
    int SilentVkxQueryWaitMs() const;

    TKeloStringList FoundAnalyzers;        // owns its TKeloAnaQ60ComListItem objects
    TKeloAnaCom *CurrentAnalyzer = nullptr; // not owned
    uint8_t SavedRunLevel = 0;
    bool ReplySeen = false;
    bool ReplySeenInPeriod = false;
    // A running task (installation mode, sensor search, a started tool) engages the analyzer.
    bool AnalyzerEngaged = false;

    // Waits of the open, the read-out and the restore, shortened by tests.
    uint32_t OpenSettleMs = 150;
    uint32_t QueryLeadMs = 50;
    uint32_t IdentifyTimeoutMs = 1000;
    uint32_t IdentifyFailPauseMs = 800;
    uint32_t RestorePauseMs = 500;
    uint32_t RestartWaitMs = 2000;
    uint32_t InstallStopWaitMs = 1000;
    // The keep-alive period of installation mode; the analyzer drops the mode after a few missed ones.
    int InstallTickMs = 1000;
    // After a restart through the sensor search the analyzer needs this long to take requests.
    uint32_t SensorRestartPauseMs = 1000;

private:
    bool IsConnected() const { return Connected(); }
    uint8_t Destination() const;
};

// ---- Unit state ----------------------------------------------------------------------------
// One port per serial port name of the machine, each with a VKX client.
extern TNorvComPortList *Q60ComPortList;
extern int ComPortCountAtStart;
// Texts 0..15 of the read-out and the builders (English unless the language file replaces them).
extern TMsgs KeloQ60ComMsgs;
std::string Q60ComText(int Index);

// The handlers that the ports of Q60ComPortList get; when empty, each port's own
// (TKeloQ60ComPort::InstallationHandlers), which route the stream to the function-area windows.
extern std::function<TQ60InstallHandlers(TKeloQ60ComPort *Port)> Q60ComInstallHandlers;

// Unit start after InitializeKeloIni: texts, the serial function-area class, the port list.
void InitializeKeloQ60ComCl();
void FinalizeKeloQ60ComCl();
// nullptr when the port cannot be made. Without any handler given the port gets its own.
TKeloQ60ComPort *CreateQ60ComPort(const std::string &PortName, const TQ60InstallHandlers &Handlers);
// The port of Q60ComPortList with that name, or nullptr.
TKeloQ60ComPort *FindQ60ComPort(const std::string &PortName);
