#pragma once
// TCustomComPort: the serial port component under the suite's port wrapper, on
// POSIX termios. A port is named by its COM name ("COM3"), which the ports
// table (ComPortTable.h) maps to a device; an event thread reads the device
// and hands received-character, line-error and break events to the GUI thread.
// Failures raise EComPort with a readable message.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QObject;
class QSocketNotifier;

// Error codes of EComPort.
enum : int {
    CError_OpenFailed = 1,     // the device cannot be opened (missing, no permission, not a tty)
    CError_WriteFailed = 2,
    CError_ReadFailed = 3,
    CError_InvalidAsync = 4,
    CError_PurgeFailed = 5,
    CError_AsyncCheck = 6,
    CError_SetStateFailed = 7, // line settings refused by the device
    CError_TimeoutsFailed = 8,
    CError_SetupComFailed = 9,
    CError_ClearComFailed = 10,
    CError_ModemStatFailed = 11,
    CError_EscapeComFailed = 12,
    CError_TransmitFailed = 13,
    CError_ConnChangeProp = 14,
    CError_EnumPortsFailed = 15,
    CError_StoreFailed = 16,
    CError_LoadFailed = 17,
    CError_RegFailed = 18,
    CError_LedStateFailed = 19,
    CError_ThreadCreated = 20,
    CError_WaitFailed = 21,
    CError_HasLink = 22,
    CError_RegError = 23,      // the ports table cannot be read
    CError_NotConnected = 24,  // a transfer on a port that is not open
    CError_PortUnmapped = 25,  // the COM name is in no entry of the ports table, or its device is absent
    CError_PortOccupied = 26,  // another process holds the device
    CError_DeviceLost = 27,    // the device went away while open (adapter unplugged, far side closed)
};

class EComPort : public std::runtime_error {
public:
    // OsError: errno of the failing call, 0 when none.
    EComPort(int code, int osError, const std::string &message)
        : std::runtime_error(message), code_(code), osError_(osError) {}
    int Code() const { return code_; }
    int OsError() const { return osError_; }

private:
    int code_;
    int osError_;
};

// The enumerations keep the codes the suite stores and sends (data bits 0..3 = 5..8,
// parity 0..4, stop bits 0..2).
enum TDataBits : uint8_t { dbFive = 0, dbSix = 1, dbSeven = 2, dbEight = 3 };
enum TParityBits : uint8_t { prNone = 0, prOdd = 1, prEven = 2, prMark = 3, prSpace = 4 };
enum TStopBits : uint8_t { sbOneStopBit = 0, sbOne5StopBits = 1, sbTwoStopBits = 2 };
enum TBaudRate : uint8_t {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400,
    br56000, br57600, br115200, br128000, br256000
};
int BaudRateToInt(TBaudRate rate); // 0 for brCustom

// Event selection and the line errors of a read, as bit sets.
enum TComEvent : unsigned {
    evRxChar = 1u << 0, evTxEmpty = 1u << 1, evRxFlag = 1u << 2, evRing = 1u << 3,
    evBreak = 1u << 4, evCTS = 1u << 5, evDSR = 1u << 6, evError = 1u << 7, evRLSD = 1u << 8,
    evRx80Full = 1u << 9
};
using TComEvents = unsigned;

enum TComError : unsigned {
    ceFrame = 1u << 0, ceRxParity = 1u << 1, ceOverrun = 1u << 2, ceBreak = 1u << 3,
    ceIO = 1u << 4, ceMode = 1u << 5, ceRxOver = 1u << 6, ceTxFull = 1u << 7
};
using TComErrors = unsigned;

// Both deliver on the GUI thread here; the choice is kept for the callers that make it.
enum TSyncMethod : uint8_t { smThreadSync, smWindowSync, smNone };
enum TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

// Read and write time-outs with the rules of the Windows driver: a read waits at most
// ReadTotalMultiplier x count + ReadTotalConstant ms (0 and 0: no total limit) and ends
// when the gap after a received character exceeds ReadInterval (0: no gap limit);
// ReadInterval = MAXDWORD with both totals 0 returns at once with what is buffered.
// A write takes what the device accepts within WriteTotalMultiplier x count +
// WriteTotalConstant ms and returns that count.
struct TComTimeouts {
    uint32_t ReadInterval = MAXDWORD;
    uint32_t ReadTotalMultiplier = 0;
    uint32_t ReadTotalConstant = 0;
    uint32_t WriteTotalMultiplier = 100;
    uint32_t WriteTotalConstant = 1000;
};

class TCustomComPort;
using TRxCharEvent = std::function<void(TCustomComPort *Sender, int Count)>;
using TComErrorEvent = std::function<void(TCustomComPort *Sender, TComErrors Errors)>;
using TNotifyEvent = std::function<void(TCustomComPort *Sender)>;

class TCustomComPort {
public:
    TCustomComPort();
    virtual ~TCustomComPort();
    TCustomComPort(const TCustomComPort &) = delete;
    TCustomComPort &operator=(const TCustomComPort &) = delete;

    // The COM name; may also be a device path. Changing it closes an open port first.
    const std::string &Port() const { return port_; }
    void SetPort(const std::string &name);
    // The device the COM name mapped to at the last Open ('' before).
    const std::string &DevicePath() const { return devicePath_; }

    // Raises EComPort: CError_PortUnmapped (unknown COM name), CError_PortOccupied (held by
    // another process), CError_OpenFailed, CError_SetStateFailed. Nothing stays open then.
    virtual void Open();
    virtual void Close();   // never raises
    bool Connected() const { return fd_ >= 0; }

    // Settings made inside the bracket are applied when it closes (on an open port).
    void BeginUpdate();
    void EndUpdate();

    TDataBits DataBits() const { return dataBits_; }
    void SetDataBits(TDataBits v);
    TParityBits Parity() const { return parity_; }
    void SetParity(TParityBits v);
    // 1.5 stop bits are sent as 2 (termios has no 1.5) and read back as 1.5.
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits v);
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate v);
    int CustomBaudRate() const { return customBaudRate_; }
    void SetCustomBaudRate(int v);
    // The rate in effect: CustomBaudRate in custom mode, else that of BaudRate.
    int EffectiveBaudRate() const;

    int InputBufferSize() const { return inputSize_; }
    int OutputBufferSize() const { return outputSize_; }
    void SetBufferSizes(int input, int output);
    const TComTimeouts &Timeouts() const { return timeouts_; }
    void SetTimeouts(const TComTimeouts &t) { timeouts_ = t; }
    TComEvents Events() const { return events_; }
    void SetEvents(TComEvents e) { events_ = e; }
    TSyncMethod SyncMethod() const { return syncMethod_; }
    void SetSyncMethod(TSyncMethod m) { syncMethod_ = m; }
    TThreadPriority EventThreadPriority() const { return threadPriority_; }
    void SetEventThreadPriority(TThreadPriority p) { threadPriority_ = p; }

    // Transfers; each raises EComPort (CError_NotConnected on a closed port,
    // CError_DeviceLost once the device has gone).
    int WriteStr(const std::string &data);       // count taken within the write time-outs
    int ReadStr(std::string &data, int count);   // count read within the read time-outs
    int InputCount();                            // characters waiting
    // Line errors seen since the last call (framing, parity, overrun, break, buffer overflow).
    TComErrors LastErrors();
    void ClearBuffer(bool input, bool output);
    void AbortAllAsync();

    // Modem lines. A pseudo-terminal has none: the state is recorded all the same, and for a
    // port the simulator registered it is reported on the simulator's control socket.
    void SetRTS(bool on);
    void SetDTR(bool on);
    bool RTS() const { return rts_; }
    bool DTR() const { return dtr_; }

    // Events, run on the GUI thread; each may be set or removed at any time.
    TRxCharEvent OnRxChar;
    TComErrorEvent OnError;
    TNotifyEvent OnBreak;
    TNotifyEvent OnAfterOpen;
    TNotifyEvent OnBeforeClose;

protected:
    virtual void DoRxChar(int count);
    virtual void DoError(TComErrors errors);
    virtual void DoBreak();

private:
    struct Shared;
    void ApplySettings();
    void CheckOpen() const;
    void CheckDevice(int err, int code, const char *what);
    void ReportModemLines();
    void StartEventThread();
    void StopEventThread();
    void Deliver(uint64_t generation);
    void CloseDevice();

    std::string port_;
    std::string devicePath_;
    std::string controlSocket_;
    int fd_ = -1;
    bool isPty_ = false;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
    TDataBits dataBits_ = dbEight;
    TParityBits parity_ = prNone;
    TStopBits stopBits_ = sbOneStopBit;
    TBaudRate baudRate_ = br9600;
    int customBaudRate_ = 9600;
    int inputSize_ = 1024;
    int outputSize_ = 1024;
    TComTimeouts timeouts_;
    TComEvents events_ = evRxChar | evTxEmpty | evRxFlag | evRing | evBreak | evCTS | evDSR | evError | evRLSD | evRx80Full;
    TSyncMethod syncMethod_ = smThreadSync;
    TThreadPriority threadPriority_ = tpNormal;
    bool rts_ = false;
    bool dtr_ = false;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QObject> context_; // receives the event thread's queued calls
    std::unique_ptr<QSocketNotifier> notifier_; // the opening thread's own watch of the device
    struct ModemReporter;
    std::unique_ptr<ModemReporter> modemReporter_;
};

// The far side of a line that a test plays in this process (the fuzz targets' peer on a
// pseudo-terminal) can answer in step with the program rather than race its time-outs. While
// one is set, every port tells it what passes through its device and lets it take its turn
// before a read would wait for characters; the port's event thread then reads the device
// without first leaving it to the opening thread's event loop, which waits in that turn.
// No port calls it unless a test has set one.
class TComPortFarSide {
public:
    virtual ~TComPortFarSide() = default;
    // Count characters were written to Port's device (on the writing thread).
    virtual void Written(TCustomComPort &Port, size_t Count) = 0;
    // Count characters came from Port's device and are in the port, or (Lost) the device has
    // gone (on the thread that read them).
    virtual void Received(TCustomComPort &Port, size_t Count, bool Lost) = 0;
    // A read of Port is about to wait for characters that have not come (on the reading
    // thread, no lock held). What the far side sends in its turn is in the port when it
    // returns: a read that then finds none ends as at its time-out.
    virtual void ReadWaits(TCustomComPort &Port) = 0;
    // Port has opened its device, or closes it.
    virtual void Opened(TCustomComPort &Port) = 0;
    virtual void Closed(TCustomComPort &Port) = 0;
};
// Sets the far side of every port, or none (nullptr).
void SetComPortFarSide(TComPortFarSide *FarSide);
