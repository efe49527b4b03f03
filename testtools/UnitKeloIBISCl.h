#pragma once
// The IBIS link on a serial port: the two IBIS line settings and the flag that
// chooses between them, the receiver that turns received characters into the
// progress of one request/answer exchange, and the protocol client with the
// family's counting-simulation requests. Everything runs on the GUI thread.

#include "UnitNorvComPort.h"
#include "UnitNorvIBIS.h"

#include <cstdint>
#include <functional>
#include <string>

// 1200 Bd, 7 data bits, even parity, 2 stop bits: the IBIS standard framing.
extern const TComLineSettings Ibis7E2Settings;
// 1200 Bd, 8 data bits, no parity, 1 stop bit: the framing of an outside firm's equipment.
extern const TComLineSettings Ibis8N1Settings;
// True selects the 8N1 framing; False at start.
extern bool IbisTavoFormat;

// Ibis8N1Settings when IbisTavoFormat is set, else Ibis7E2Settings; callers may replace the baud rate.
void GetIbisLineSettings(TComLineSettings &Settings);
void SetIbisTavoFormat(bool Flag);
// The setting ComUseTavoFormatIBIS of KeloIni, overridden by the switch "IBIS8N1"
// (plus or minus form), written back into KeloIni and made the current framing.
void LoadIbisTavoFormatFromIni();

class TIBISComPortReceiver;
using TIbisTelegramEvent = std::function<void(TIBISComPortReceiver *Sender, TIbisTelegram &Telegram)>;
using TIbisNotifyEvent = std::function<void(TIBISComPortReceiver *Sender)>;

// Result codes of a request.
constexpr int IbisCodeNotSent = 0x9800;   // an error code
constexpr int IbisCodeNoAnswer = 0x800;   // no matching answer in time; not an error code

class TIBISComPortReceiver : public TComPortReceiver {
public:
    explicit TIBISComPortReceiver(TNorvComPort *Port);
    ~TIBISComPortReceiver() override;

    // TComPortReceiver.Start, Reset, then DataReceived becomes the port's received-character handler.
    void Start() override;
    void ResetTelegram();
    void Reset();
    // The port's received-character handler: reads Count characters and processes them.
    virtual void DataReceived(TCustomComPort *Sender, int Count);
    // The part of DataReceived after the read: Data joins RxText and the exchange advances,
    // with the events it causes.
    void ProcessReceived(const std::string &Data);
    // Feeds RxText into the exchange until something happens (the answer completed or
    // overflowed); true when the answer completed. The characters behind that one stay.
    bool ProcessRxText(bool &Happened);
    // Builds the telegram, starts a new exchange (echo expected on a 2-wire bus) and
    // sends it; false when the port did not take it.
    bool SendTelegram(const std::string &Kind, uint8_t Address, const std::string &Pattern,
                      const std::string &Suffix = std::string());
    // Sends and waits up to WaitMs, processing events, for an answer that matches Pattern.
    // Code 0 on success, 0x9800 when the send failed, 0x800 when no matching answer came.
    // AnswerText is the answer text received so far, ElapsedMs the time waited.
    bool Request(const std::string &Kind, uint8_t Address, int &Code, std::string &AnswerText, uint32_t &ElapsedMs,
                 uint32_t WaitMs, const std::string &Pattern, const std::string &Suffix = std::string());

    bool TwoDigitAddress = false;
    std::string RxText;
    TComErrors RxLineErrors = 0;
    TIbisTelegram Telegram;
    TIbisTelegramEvent OnEchoDetected;
    TIbisNotifyEvent OnAnswerOverflow;
    TIbisTelegramEvent OnTelegram;

private:
    bool hooked_ = false;
};

class TIBISKeloProtocol : public TIBISComPortReceiver {
public:
    explicit TIBISKeloProtocol(TNorvComPort *Port);

    // Stores both handlers; OnTelegram goes back to the handler that does nothing.
    void SetHandlers(TIbisNotifyEvent OnAnswerOverflow, TIbisTelegramEvent OnEchoDetected);
    // "bY" + address digit, answered by exactly "bF".
    bool CountSimulationOn(uint8_t Address, uint32_t WaitMs, int &Code, uint32_t &ElapsedMs);
    // "bZ" + address digit, answered by exactly "bF".
    bool CountSimulationOff(uint8_t Address, uint32_t WaitMs, int &Code, uint32_t &ElapsedMs);
};
