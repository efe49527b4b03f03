#include "UnitKeloIBISCl.h"

#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <exception>

const TComLineSettings Ibis7E2Settings = {dbSeven, prEven, sbTwoStopBits, 1200};
const TComLineSettings Ibis8N1Settings = {dbEight, prNone, sbOneStopBit, 1200};
bool IbisTavoFormat = false;

namespace {

// Characters that arrive while no exchange is open wait for the next telegram; a
// device that keeps talking must not make them grow without end.
constexpr size_t MaxWaitingRxText = 1024;

constexpr TComErrors CharacterLineErrors = ceFrame | ceRxParity | ceOverrun;

} // namespace

void GetIbisLineSettings(TComLineSettings &Settings)
{
    Settings = IbisTavoFormat ? Ibis8N1Settings : Ibis7E2Settings;
}

void SetIbisTavoFormat(bool Flag)
{
    IbisTavoFormat = Flag;
}

void LoadIbisTavoFormatFromIni()
{
    bool value = KeloIni ? KeloIni->ComUseTavoFormatIBIS : false;
    FindSwitchPlusMinus("IBIS8N1", value);
    if (KeloIni)
        KeloIni->ComUseTavoFormatIBIS = value;
    SetIbisTavoFormat(value);
}

// ============================================================================
// TIBISComPortReceiver
// ============================================================================

TIBISComPortReceiver::TIBISComPortReceiver(TNorvComPort *Port) : TComPortReceiver(Port)
{
    ResetTelegram();
}

TIBISComPortReceiver::~TIBISComPortReceiver()
{
    // The port outlives a receiver that its owner replaces; it must not call into a freed one.
    if (hooked_ && Port)
        Port->OnRxChar = nullptr;
}

void TIBISComPortReceiver::Start()
{
    if (Port)
        TComPortReceiver::Start();
    Reset();
    if (Port) {
        Port->OnRxChar = [this](TCustomComPort *Sender, int Count) { DataReceived(Sender, Count); };
        hooked_ = true;
    }
}

void TIBISComPortReceiver::ResetTelegram()
{
    InitIbisTelegram(std::string(), std::string(), false, Telegram);
}

void TIBISComPortReceiver::Reset()
{
    RxText.clear();
    ResetTelegram();
}

void TIBISComPortReceiver::DataReceived(TCustomComPort *, int Count)
{
    if (Count <= 0 || !Port)
        return;
    std::string data;
    try {
        Port->ReadStrLogged(data, Count);
        RxLineErrors = Port->LastErrors();
    } catch (const std::exception &e) {
        // As every composite port call does: record, close, and see no characters.
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        Port->Close();
        return;
    }
    ProcessReceived(data);
}

void TIBISComPortReceiver::ProcessReceived(const std::string &Data)
{
    RxText += Data;
    // Every pass that reports something has consumed at least one character, so the
    // loop ends; characters that handlers receive inside their waits join RxText and
    // are taken by the next pass.
    for (;;) {
        bool happened = false;
        bool complete = ProcessRxText(happened);
        if (!happened)
            break;
        if (Telegram.Rx.Complete) {
            EchoSeen = Telegram.EchoComplete;
            if (EchoSeen && !DeviceSeen) {
                DeviceSeen = true;
                if (OnEchoDetected)
                    OnEchoDetected(this, Telegram);
            }
        }
        if (complete) {
            if (OnTelegram)
                OnTelegram(this, Telegram);
        } else if (OnAnswerOverflow) {
            OnAnswerOverflow(this);
        }
    }
    if (RxText.size() > MaxWaitingRxText)
        RxText.erase(0, RxText.size() - MaxWaitingRxText);
}

bool TIBISComPortReceiver::ProcessRxText(bool &Happened)
{
    Happened = false;
    // A completed exchange takes no more characters: fed on, each one would count as
    // another check character and report the same answer again.
    if (RxText.empty() || Telegram.Rx.Complete)
        return false;
    const bool lineError = (RxLineErrors & CharacterLineErrors) != 0;
    bool result = false;
    size_t used = 0;
    while (used < RxText.size() && !Happened) {
        bool fatal = false;
        result = IbisTelegramReceiveChar(static_cast<uint8_t>(RxText[used]), lineError, Telegram, fatal);
        ++used;
        Happened = result || fatal;
        if (Telegram.Finished) {
            // The echo or the answer is through: the bus is free for the device or the next request.
            if (Port)
                Port->EndTransmit();
            Telegram.Finished = false;
        }
    }
    RxText.erase(0, used);
    return result;
}

bool TIBISComPortReceiver::SendTelegram(const std::string &Kind, uint8_t Address, const std::string &Pattern,
                                        const std::string &Suffix)
{
    std::string t;
    BuildIbisTelegram(Kind, Address, TwoDigitAddress, t, Suffix);
    InitIbisTelegram(t, Pattern, Port && Port->TwoWireBus, Telegram);
    if (!Port)
        return false;
    return Port->SendFrame(t);
}

bool TIBISComPortReceiver::Request(const std::string &Kind, uint8_t Address, int &Code, std::string &AnswerText,
                                   uint32_t &ElapsedMs, uint32_t WaitMs, const std::string &Pattern,
                                   const std::string &Suffix)
{
    ElapsedMs = 0;
    AnswerText.clear();
    if (!SendTelegram(Kind, Address, Pattern, Suffix)) {
        Code = IbisCodeNotSent;
        return false;
    }
    bool timedOut = false;
    ElapsedMs = DelayWithMessagesAbortable(Telegram.AnswerMatched, WaitMs, timedOut);
    AnswerText = Telegram.Rx.Text;
    // An answer with an error never sets AnswerMatched and so ends here too.
    if (!Telegram.AnswerMatched) {
        Code = IbisCodeNoAnswer;
        return false;
    }
    Code = 0;
    return true;
}

// ============================================================================
// TIBISKeloProtocol
// ============================================================================

TIBISKeloProtocol::TIBISKeloProtocol(TNorvComPort *Port) : TIBISComPortReceiver(Port)
{
    OnTelegram = [](TIBISComPortReceiver *, TIbisTelegram &) {};
}

void TIBISKeloProtocol::SetHandlers(TIbisNotifyEvent OnAnswerOverflow_, TIbisTelegramEvent OnEchoDetected_)
{
    OnAnswerOverflow = std::move(OnAnswerOverflow_);
    OnEchoDetected = std::move(OnEchoDetected_);
    OnTelegram = [](TIBISComPortReceiver *, TIbisTelegram &) {};
}

bool TIBISKeloProtocol::CountSimulationOn(uint8_t Address, uint32_t WaitMs, int &Code, uint32_t &ElapsedMs)
{
    std::string answer;
    return Request("bY", Address, Code, answer, ElapsedMs, WaitMs, "bF");
}

bool TIBISKeloProtocol::CountSimulationOff(uint8_t Address, uint32_t WaitMs, int &Code, uint32_t &ElapsedMs)
{
    std::string answer;
    return Request("bZ", Address, Code, answer, ElapsedMs, WaitMs, "bF");
}
