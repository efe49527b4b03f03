#pragma once
// The serial port wrapper of every program: line settings with the derived character
// time, half-duplex handling for 2-wire buses (RTS as transmitter enable, local-echo
// detection and removal), sending with retry, send-and-receive, the time-stamped traffic
// log, pluggable receivers, the machine's COM names, a list of open ports, baud-rate
// helpers and the rotation of "SerialLog.txt". Everything runs on the GUI thread.

#include "CPort.h"
#include "Classes.h"
#include "UnitNorvStrings.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QComboBox;
class QTimer;
class TNorvComPort;

// Data bits, parity and stop bits as the component's codes, and the baud rate.
struct TComLineSettings {
    uint8_t DataBits = dbEight;    // 0..3 = 5..8 data bits
    uint8_t Parity = prNone;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = sbOneStopBit; // 0 = 1, 1 = 1.5, 2 = 2 stop bits
    int32_t Baud = 9600;           // any positive rate (the port runs in custom-rate mode)
};

// A timer of the port: interval, enabled state and a handler that may be absent
// ("no handler" is how the port tells that it is not open). Fires on the GUI thread.
class TNorvComTimer {
public:
    TNorvComTimer();
    ~TNorvComTimer();
    TNorvComTimer(const TNorvComTimer &) = delete;
    TNorvComTimer &operator=(const TNorvComTimer &) = delete;
    bool Enabled() const;
    void SetEnabled(bool on);          // enabling a running timer does not restart it
    int Interval() const { return interval_; }
    void SetInterval(int ms);          // restarts a running timer with the new interval
    uint64_t FireCount() const { return fired_; } // how often it has fired
    std::function<void()> OnTimer;

private:
    std::unique_ptr<QTimer> timer_;
    int interval_ = 1000;
    uint64_t fired_ = 0;
};

// The base of every receiver attached to a port. Subclasses override the virtual
// constructor (a class reference, below), Start and Stop, and install their
// received-character handler (TRxCharEvent) as the port's OnRxChar in Start.
class TComPortReceiver {
public:
    explicit TComPortReceiver(TNorvComPort *Port);
    virtual ~TComPortReceiver();
    virtual void Start();
    virtual void Stop();
    // Appends up to Count received characters to Buffer; the count read, 0 after a port error.
    int ReadAvailable(int Count);

    bool Buffered = false;
    std::string Buffer;
    TComErrors LineErrors = 0;
    bool BreakSeen = false;
    TNorvComPort *Port;
    bool EchoSeen = false;   // the last completed frame was the own request's echo or came after it
    bool DeviceSeen = false; // the first echo has been reported since Start
    int32_t StatusCode = 0;
    std::string StatusText;
};

// Class references. A receiver class creates a receiver for a port (its virtual
// constructor) and tells whether a receiver is of the class; a port class likewise.
struct TComPortReceiverClass {
    TComPortReceiver *(*Create)(TNorvComPort *Port) = nullptr;
    bool (*IsInstance)(const TComPortReceiver *Receiver) = nullptr;
    explicit operator bool() const { return Create != nullptr; }
};
template <class T> TComPortReceiverClass ComPortReceiverClassOf() {
    return {[](TNorvComPort *Port) -> TComPortReceiver * { return new T(Port); },
            [](const TComPortReceiver *R) { return dynamic_cast<const T *>(R) != nullptr; }};
}

struct TNorvComPortClass {
    TNorvComPort *(*Create)() = nullptr;
    bool (*IsInstance)(const TNorvComPort *Port) = nullptr;
};
template <class T> TNorvComPortClass NorvComPortClassOf() {
    return {[]() -> TNorvComPort * { return new T(); },
            [](const TNorvComPort *P) { return dynamic_cast<const T *>(P) != nullptr; }};
}

using TDataReceivedEvent = std::function<void(int Count, const std::string &Data, bool EchoMismatch)>;

class TNorvComPort : public TCustomComPort {
public:
    // Events: received character, break and line error; custom baud rate; delivery on
    // the GUI thread; normal event-thread priority; logging off.
    TNorvComPort();
    ~TNorvComPort() override;

    virtual void ChangeLineSettings(const TComLineSettings &Settings);
    // Usable as the component's received-character handler (OnRxChar).
    virtual void ReceiveFilteringEcho(TCustomComPort *Sender, int Count);

    // Frees the attached receiver and creates one of ReceiverClass for this port; True.
    bool SetReceiverClass(TComPortReceiverClass ReceiverClass);
    // Opens the port and resets the echo and error state; on failure sets OpenFailed and raises EComPort.
    void Open() override;
    void Close() override; // never raises
    // Buffers 32767/8191, ChangeLineSettings, the time-outs, Open; raises as Open does.
    void Setup(const TComLineSettings &Settings, const TComTimeouts &Timeouts);
    // Setup with reads that return what is buffered at once.
    void OpenNonBlocking(const TComLineSettings &Settings);
    void GetLineSettings(TComLineSettings &Settings) const;
    // Waits Ms while processing events; returns at once when the port is not open.
    void WaitMs(int Ms);
    // True when all of Data was written within one 100 ms retry window; False on time-out
    // or port error (ErrorFlag/ErrorText set, port closed).
    bool SendString(const std::string &Data);
    bool SendFrame(const std::string &Frame);
    void TransmitterOn();
    void BeginTransmit();
    void EndTransmit();
    // Only for an open port without received-character handler; Data at most 255 characters.
    bool SendAndReceive(const std::string &Data, int ReplyCount, int ErrorCode, std::string &Reply, int ExtraMs,
                        bool EchoIncluded);
    // How long SendAndReceive waits for the reply at the present character time.
    int SendAndReceiveWaitMs(int DataLength, int ReplyCount, int ExtraMs) const;
    bool DetectLocalEcho();
    // How long DetectLocalEcho waits for the echo at the present character time.
    int EchoProbeWaitMs() const;
    // These let EComPort pass to the caller.
    void SetDTRLogged(bool On);
    void SetRTSLogged(bool On);
    void ClearBuffers(bool Input, bool Output);
    int WriteStrLogged(const std::string &Data);
    int ReadStrLogged(std::string &Data, int Count);
    // Up to Count characters in 100 ms passes within TimeoutMs; 0 and '' after a port error.
    int ReadStr100ms(int TimeoutMs, std::string &Data, int Count);
    void AbortAllAsync();
    // Raise std::runtime_error with the texts of the traffic log's two misuse cases.
    void SetLogFileName(const std::string &Name);
    void SetLogging(bool On);
    // True while the traffic log is open.
    bool LogActive();
    void Log(const std::string &Text);
    static std::string BytesToHexText(const std::string &Data);

    uint8_t BitsPerChar = 10;
    uint8_t DataMask = 0xFF;
    int32_t CharTimeMs = 0;
    TDataReceivedEvent OnDataReceived;
    bool EchoFilterActive = false;
    std::string EchoProbeText = "\r\r";
    // The echo of a two-wire line is back within the probe's transfer time and this. A line
    // played by another process (the simulator, a test) on a loaded machine can need longer.
    int EchoProbeExtraMs = 40;
    bool TwoWireBus = false;
    uint32_t PreTransmitDelayMs = 1;
    uint32_t PostTransmitDelayMs = 1;
    std::string SentFrame;
    int32_t SentFrameLength = 0;
    std::string EchoBuffer;
    bool EchoDone = false;
    bool PortInUse = false;
    bool ErrorFlag = false;
    std::string ErrorText;
    std::string LogFileName;
    bool Logging = false;
    std::FILE *LogFile = nullptr;
    std::mutex LogLock;
    std::unique_ptr<TComPortReceiver> Receiver;
    bool OpenFailed = false;
    bool Busy = false;
    std::unique_ptr<TNorvComTimer> TimeoutTimer;
    std::unique_ptr<TNorvComTimer> WaitTimer;

protected:
    void DoRxChar(int Count) override;

private:
    void RecordError(const std::exception &e);
};

// The machine's COM names (from the ports table), sorted as text.
class TNorvComPortNames : public TNorvStringList {
public:
    // Reads the names anew; True when any exists. An unreadable table leaves the
    // names found so far and its message in ErrorText.
    bool Refresh();
    std::string FirstPortName() const;
    bool FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const;
    std::string ErrorText;

private:
    // What the console was last told of the table: a start that refreshes the names again
    // says it once.
    std::string SaidError;
};

// The one global list, created and filled on first use.
TNorvComPortNames &ComPortNames();

// An owning list of ports.
class TNorvComPortList {
public:
    TNorvComPortList() = default;
    // Open ports get RTS off, DTR off and Close; then all are freed.
    ~TNorvComPortList();
    TNorvComPortList(const TNorvComPortList &) = delete;
    TNorvComPortList &operator=(const TNorvComPortList &) = delete;

    // Creates a port of PortClass, attaches a receiver of ReceiverClass when given, adds it
    // and names it; Ok tells whether it was added. The port, or nullptr when not added.
    TNorvComPort *AddPort(const std::string &Name, TNorvComPortClass PortClass, bool &Ok,
                          TComPortReceiverClass ReceiverClass = {});
    // The first port named like Name upper-cased (the stored name compared case-sensitively);
    // the scan ends at the first port not of PortClass. nullptr when none.
    TNorvComPort *FindPort(const std::string &Name, TNorvComPortClass PortClass) const;
    bool FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const;

    int Count() const { return static_cast<int>(items_.size()); }
    TNorvComPort *Items(int i) const { return items_.at(static_cast<size_t>(i)).get(); }
    void SetCapacity(int n) { items_.reserve(static_cast<size_t>(n)); }

private:
    std::vector<std::unique_ptr<TNorvComPort>> items_;
};

// Baud-rate texts with the length of the longest.
class TNorvComBaudRateStrs : public TStringList {
public:
    int32_t MaxTextLength = 0;
    // Copies the strings, and MaxTextLength when Source is a TNorvComBaudRateStrs.
    void Assign(const TStringList &Source);
    void UpdateMaxTextLength();
    std::string PaddedText(int Rate) const;
    bool FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const;
};

// The analyzer port multiplies its character time by this (the unit does not use it).
extern float ComCharTimePlatformFactor;

void NormalizeComPortName(std::string &Name);
std::string LineSettingsToText(const TComLineSettings &Settings);
// BitsPerChar of the settings; DataMask for 5..8 data bits (left unchanged otherwise).
uint8_t CharFrameBits(const TComLineSettings &Settings, uint8_t &DataMask);
bool NearestUartBaudRate(int Rate, int &Actual);
bool IsExactUartBaudRate(int Rate);
int RoundUpToStandardBaudRate(int Rate);
// Rates above 230400 have no divisor; they give 0.
int EffectiveUartBaudRate(int Rate);
std::string UartBaudRateText(int Rate);
int StrToEffectiveBaudRate(const std::string &Text, int Default);
std::string NormalizeBaudRateText(const std::string &Text);
// The log Name becomes generation 1 ("Name.1"), generation n becomes n + 1, and the
// generations from Generations on (up to the 200 an earlier version kept) are deleted;
// failures are skipped.
void RotateLogFiles(const std::string &Name, int Generations);
constexpr int SerialLogGenerations = 20;
constexpr int SerialLogGenerationsOfOld = 200;
// Rotates the data folder's "SerialLog.txt" with SerialLogGenerations; returns its name.
std::string RotateSerialLogFiles();
