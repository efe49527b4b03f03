#pragma once
// The telematics (GPRS) module behind the analyzer: its settings as the analyzer keeps them
// in the sections "ZORAVE_ROM" and "OBC_Data_ROM" of the configuration block, and the update
// of the module's own software from an Intel HEX file over the analyzer's VKX link (the
// analyzer forwards what is addressed to 253 to the module).
//
// Plain code: the settings dialog (UnitZoraveForm.h) shows the settings and answers what the
// update asks through TZmsUpdateUi. Everything runs on the window thread.

#include "UnitKeloCommunicator.h"
#include "UnitQ60Configuration.h"
#include "UnitZmsHexFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- settings

// Offsets inside "ZORAVE_ROM" (248 bytes).
namespace ZoraveRom {
constexpr uint32_t Operator = 2, OperatorSize = 22;   // mobile country and network code
constexpr uint32_t Dns = 24, DnsSize = 22;
constexpr uint32_t Pin = 46, PinSize = 10;
constexpr uint32_t Server = 56, ServerSize = 64;
constexpr uint32_t Apn = 120, ApnSize = 64;
constexpr uint32_t User = 184, UserSize = 32;
constexpr uint32_t Password = 216, PasswordSize = 16;
constexpr uint32_t NetworkType = 232;
constexpr uint32_t Values = 233;   // connect interval .. range refresh, 12 bytes
constexpr uint32_t Flags = 245;    // three flag bytes
constexpr uint32_t Size = 248;
} // namespace ZoraveRom

// The dialog's values.
struct TZoraveSettings {
    std::string Operator, Dns, Pin, Server, Apn, User, Password;
    uint8_t NetworkType = 0;   // 1 CSD, 2 GPRS, 0 none
    // Bytes 233-244: connect interval, response delay, RF channel, system ID, interface
    // time-out, RF packet size, CTS on, CTS off hysteresis, transmit retries, broadcast
    // attempts, stop bit delay, range refresh.
    std::array<uint8_t, 12> Values{};
    std::array<uint8_t, 3> Flags{};   // flag byte 3 keeps bits 0-3 only
    uint8_t ObcNetwork = 0, ObcDevice = 0;
};

// The settings as the two sections hold them.
TZoraveSettings ZoraveSettingsFromRecords(const TQ60Configuration &C);
// Rebuilds both sections from the settings: "ZORAVE_ROM" all zero, then each text cut so
// that it and its zero fit its field, the network type, the twelve values and the flags;
// "OBC_Data_ROM" the address network x 256 + device.
void StoreZoraveSettings(const TZoraveSettings &S, TQ60Configuration &C);
// "%5.5d" of network x 256 + device.
std::string ObcAddressText(int Network, int Device);

// The configuration addresses of the secret fields (SIM PIN and GPRS password): the bytes a
// log must never show.
struct TSecretRange {
    uint32_t First, Last;   // inclusive
};
const std::vector<TSecretRange> &ZoraveSecretRanges();

// Follows the VKX frames of one direction of the line and blanks the data bytes of memory
// reads and writes ('M' and 'P' 1.0) whose addresses lie in the secret ranges. Frames may be
// cut anywhere between two calls.
class TVkxSecretMask {
public:
    explicit TVkxSecretMask(std::vector<TSecretRange> Ranges) : FRanges(std::move(Ranges)) {}
    // The bytes as the serial log shows them ("4B 45 "), a secret byte as "** ".
    std::string Text(const uint8_t *Data, int32_t Count);

private:
    enum TState { Hunt, Header, Payload, Check };
    bool Secret(uint32_t Address) const;
    std::vector<TSecretRange> FRanges;
    TState FState = Hunt;
    int FMatched = 0;          // characters of "KELO" seen
    uint8_t FHeader[5] = {};   // destination, source, length, type, version
    int FAt = 0;               // bytes of the header or payload seen
    int FPayload = 0;
    uint32_t FAddress = 0;
};

// A serial-log filter (TRS232Port::SetLogFilter) that keeps the SIM PIN and the GPRS password
// out of the log, each direction followed on its own.
std::function<std::string(bool Out, const uint8_t *Data, int32_t Count)> SecretMaskingLogFilter();

// ---------------------------------------------------------------- module update

// Where the module's flash lies for the assistant, and its areas.
namespace ZmsFlash {
constexpr uint8_t ModuleAddress = 253;
constexpr uint32_t Base = 0x1000000;
constexpr uint32_t MarkerSector = 0xFE00;
constexpr uint32_t Marker = 0xFFFE;
constexpr uint32_t NameArea = 0x1000, NameAreaEnd = 0x107F;
constexpr uint32_t SecondPassStart = 0x1100, SecondPassEnd = 0x1FFF;
constexpr uint32_t First = 0x1000, Last = 0xFFFF;
} // namespace ZmsFlash

// The base address of the module's flash sector that holds Address: 128-byte sectors below
// 0x1100, 256-byte ones in 0x1100-0x11FF and 512-byte ones from 0x1200 on.
uint32_t ZmsSectorBase(uint32_t Address);

// The update's waits; tests shorten them, the program keeps the defaults.
struct TZmsTimings {
    int AfterSendMs = 100;
    int ReceiveMs = 500;
    int RetryPauseMs = 1000;
    int Attempts = 5;
    int EraseFirstReceiveMs = 8000;
    int AnalyzerWaitMs = 2000;      // after run level 3 and after "DEBUG ON"
    int ResetAnswerMs = 40000;      // the module's first position reply after the reset
    int ResetConfirmMs = 60000;     // the acknowledgement of the final reset
    int ResetPauseMs = 1000;
};

// What the update asks of the windows.
class TZmsUpdateUi {
public:
    virtual ~TZmsUpdateUi() = default;
    // The warning about the module's "GPS" LED; false: cancelled.
    virtual bool ConfirmReady(const std::string &Text) = 0;
    virtual void Information(const std::string &Text) = 0;
    virtual void Error(const std::string &Text) = 0;
    virtual void Warning(const std::string &Text) = 0;
    // Yes/No; false ends the update without a further message.
    virtual bool AskContinue(const std::string &Text) = 0;
    // The HEX file chosen; '' when the dialog was cancelled.
    virtual std::string ChooseFile() = 0;
    // Busy: the wizard cannot be closed, its Exit and the dialog's buttons are disabled,
    // hourglass cursor; and back.
    virtual void SetBusy(bool Busy) = 0;
    // The progress window.
    virtual void ProgressStart(const std::string &Label) = 0;
    virtual void ProgressMaximum(int Maximum) = 0;
    virtual void ProgressStep() = 0;
    virtual void ProgressFinish(bool Complete, const std::string &Label) = 0;
    virtual void ProcessMessages() {}
};

enum class TZmsUpdateResult { Cancelled, Failed, Complete };

class TZmsUpdater {
public:
    TZmsUpdater(TAnalyzerLink &Link, TZmsUpdateUi &Ui) : FLink(Link), FUi(Ui) {}

    TZmsUpdateResult Run();

    TZmsTimings Timings;
    // After a run: the error shown, the names and the flags of the update state.
    const std::string &ErrorText() const { return FError; }
    const std::string &OldName() const { return FOldName; }
    const std::string &NewName() const { return FNewName; }
    bool LoaderStarted() const { return FLoaderStarted; }
    bool AnsweredAfterReset() const { return FAnswered; }
    // Module sector bases erased by the last run, in order.
    const std::vector<uint32_t> &ErasedSectors() const { return FErased; }
    // The 32-byte name buffer of the last run.
    const std::array<uint8_t, 32> &NameBuffer() const { return FName; }

private:
    struct Stop {};   // declined "Continue anyway ?" or a silent end
    TZmsUpdateResult Body();
    void PrepareLink();
    bool ReadModuleVersion();
    void WritePass(const std::vector<TZmsDataRecord> &Records, int Pass);
    void WaitForModuleAfterReset();
    void FinalReset();
    // Sends and waits for the first message Accept takes (500 ms per receive).
    std::unique_ptr<TMessage> Request(TKeloMessage *Command, const std::function<bool(TMessage &)> &Accept,
                                      int FirstReceiveMs = -1);
    void EraseModuleSector(uint32_t Offset);
    void WriteModule(uint32_t Offset, const uint8_t *Data, size_t Count);
    // Runs Step; a failure asks "Continue anyway ?" and No ends the update silently.
    bool OrAsk(const std::function<void()> &Step);
    bool ModuleReply(const TMessage &M, bool ResetAck = false) const;
    void Pause(int Ms);

    TAnalyzerLink &FLink;
    TZmsUpdateUi &FUi;
    std::string FError, FOldName, FNewName, FFileName;
    std::array<uint8_t, 32> FName{};
    std::vector<uint32_t> FErased;
    bool FLoaderStarted = false, FAnswered = false, FComplete = false, FProgressShown = false;
};
