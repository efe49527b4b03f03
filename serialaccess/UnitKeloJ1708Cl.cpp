/*
 * Puts J1708 messages together from the characters a serial port delivers, unpacks the datagram
 * tunnelled in them, and on top of that sends requests and waits for their acknowledgement.
 * Received characters pass from DataReceived to ProcessCharacters, which leaves the outcome in
 * Datagram and ReplyFlag. SendDatagram clears ReplyFlag before it sends, and SendAndWait then
 * waits for it to be set. Start has to run before a request, because it installs the port handler
 * that feeds this path.
 */
#include "UnitKeloJ1708Cl.h"

#include "UnitKeloProt.h"
#include "UnitNorvSystem.h"

#include <algorithm>

TJ1708ComPortReceiver::TJ1708ComPortReceiver(TNorvComPort *Port) : TComPortReceiver(Port)
{
    ResetMessageState();
}

TJ1708ComPortReceiver::~TJ1708ComPortReceiver()
{
    // The handlers capture this object, so they must be gone before it is. hooked_ keeps a
    // receiver that was not started, or was stopped, from clearing handlers it does not hold.
    if (Port && hooked_) {
        Port->OnRxChar = nullptr;
        if (Port->TimeoutTimer) {
            Port->TimeoutTimer->SetEnabled(false);
            Port->TimeoutTimer->OnTimer = nullptr;
        }
    }
}

void TJ1708ComPortReceiver::Start()
{
    TComPortReceiver::Start();
    ClearReceiveBuffer();
    if (!Port)
        return;
    Port->OnRxChar = [this](TCustomComPort *Sender, int Count) { DataReceived(Sender, Count); };
    if (Port->TimeoutTimer) {
        Port->TimeoutTimer->SetEnabled(false);
        Port->TimeoutTimer->SetInterval(InterCharacterGapMs);
        // The bus has no end marker: a pause ends what has come so far, and the
        // rest of a broken message must not be taken for the start of the next.
        Port->TimeoutTimer->OnTimer = [this] {
            Port->TimeoutTimer->SetEnabled(false);
            ClearJ1708RxState(Message.Rx);
            ResetAnswerTemplate();
        };
    }
    hooked_ = true;
}

void TJ1708ComPortReceiver::Stop()
{
    TComPortReceiver::Stop();
    if (Port && hooked_) {
        Port->OnRxChar = nullptr;
        if (Port->TimeoutTimer)
            Port->TimeoutTimer->SetEnabled(false);
    }
    hooked_ = false;
}

void TJ1708ComPortReceiver::ClearReceiveBuffer()
{
    Buffer.clear();
    ResetMessageState();
}

void TJ1708ComPortReceiver::ResetAnswerTemplate()
{
    BuildTunnelAnswerTemplate(Message.Template);
}

void TJ1708ComPortReceiver::ResetMessageState()
{
    TJ1708AnswerTemplate t;
    BuildTunnelAnswerTemplate(t);
    // Nothing sent yet: no echo is expected.
    InitJ1708Msg(std::string_view(), 1, t, Message, false);
    MessageCount = 0;
    ReplyFlag = false;
}

void TJ1708ComPortReceiver::DataReceived(TCustomComPort *, int)
{
    std::string data;
    bool lineError = false;
    try {
        Port->ReadStrLogged(data, Port->InputCount());
        lineError = (Port->LastErrors() & (ceFrame | ceRxParity | ceOverrun)) != 0;
    } catch (const std::exception &e) {
        // Runs from the event loop: nothing may escape into it.
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        return;
    }
    // A read with a line error cannot be trusted in any of its characters.
    if (lineError)
        data.assign(data.size(), '!');
    ProcessCharacters(data, lineError);
}

// The gap timer is off while characters are worked through and goes on again only if the read ends
// inside a message, so the gap counts from the latest read. If a read holds one whole message and
// two characters of the next, the whole one is counted and the timer runs for those two.
// Characters of the own echo do not start it.
void TJ1708ComPortReceiver::ProcessCharacters(const std::string &Data, bool LineError)
{
    if (Data.empty())
        return;
    if (Port && Port->TimeoutTimer)
        Port->TimeoutTimer->SetEnabled(false);
    static const TJ1708FaCounts noCounts{};
    static const TJ1708DoorToAnalyzer noDoors{};
    bool partial = false;
    for (char c : Data) {
        const bool echoBefore = Message.EchoDone;
        bool overrun = false;
        const bool complete =
            ProcessJ1708RxChar(static_cast<uint8_t>(c), LineError, 0, overrun, Message, noCounts, noDoors);
        // On a 2-wire bus the transmitter is released once the own message has come back.
        if (!echoBefore && Message.EchoDone && Port)
            Port->EndTransmit();
        if (!complete) {
            partial = Message.EchoDone && !Message.Rx.Received.empty();
            continue;
        }
        partial = false;
        ++MessageCount;
        // Extraction has to come before the receive state is cleared, because it reads from that
        // state. A message with an error skips extraction and leaves Datagram as it was, so
        // Datagram is to be used only while ReplyFlag is true.
        ReplyFlag = !Message.Rx.Error && ExtractVkxDatagram(Message.Rx.Received, Datagram);
        ClearJ1708RxState(Message.Rx);
        ResetAnswerTemplate();
    }
    if (partial && Port && Port->TimeoutTimer)
        Port->TimeoutTimer->SetEnabled(true);
}

// Five bytes stand before the part that the length byte counts, which is type, version and
// payload. An acknowledgement with two payload bytes has length 4 and makes a message of 4 + 5 = 9
// bytes. D is emptied first; if only the length is wrong, D still holds the bytes that came
// although the result is false.
bool TJ1708ComPortReceiver::ExtractVkxDatagram(const std::string &M, TJ1708VkxDatagram &D)
{
    D = TJ1708VkxDatagram{};
    if (M.size() <= 7)
        return false;
    const uint8_t mid = static_cast<uint8_t>(M[0]);
    if (AnalyzerNumberOfMid(mid) == 0 || static_cast<uint8_t>(M[1]) != J1587PidProprietary ||
        static_cast<uint8_t>(M[2]) != J1708PcMid || static_cast<uint8_t>(M[3]) != J1587TunnelMark)
        return false;
    D.Length = static_cast<uint8_t>(M[4]);
    D.Type = static_cast<uint8_t>(M[5]);
    D.Version = static_cast<uint8_t>(M[6]);
    D.Payload = M.substr(7, 190);
    return M.size() == size_t(D.Length) + 5;
}

// ---- TJ1708KeloProtocol ----------------------------------------------------------------

TJ1708KeloProtocol::TJ1708KeloProtocol(TNorvComPort *Port) : TJ1708ComPortReceiver(Port) {}

void TJ1708KeloProtocol::Start()
{
    // Must be known before the first request: SendDatagram uses it to expect an echo and to decide
    // who releases the transmitter.
    TwoWire = Port && Port->Connected() && Port->DetectLocalEcho();
    TJ1708ComPortReceiver::Start();
}

bool TJ1708KeloProtocol::SendDatagram(const std::string &Payload)
{
    // A longer request would be cut and no longer match its own count.
    if (Payload.size() < 2 || Payload.size() > size_t(J1587TunnelMaxDatagram) || !Port || !Port->Connected())
        return false;
    std::string body, frame;
    BuildJ1587TunnelMessage(TunnelType, Payload, body);
    AppendJ1708Checksum(body, frame);
    TJ1708AnswerTemplate t;
    BuildTunnelAnswerTemplate(t);
    // The message state and both reply fields are reset before the frame goes out, so the answer
    // to an earlier request cannot end the wait for this one.
    InitJ1708Msg(frame, 1, t, Message, TwoWire);
    MessageCount = 0;
    ReplyFlag = false;
    const bool sent = Port->SendFrame(frame);
    // Without an echo the transmitter is released right here; on a 2-wire line ProcessCharacters
    // does it once the echo is complete.
    if (!TwoWire)
        Port->EndTransmit();
    return sent;
}

bool TJ1708KeloProtocol::SendRunLevelRequest(uint8_t Level)
{
    return SendDatagram(BuildRunLevelRequest(Level));
}

bool TJ1708KeloProtocol::SendMemoryWriteRequest(uint32_t Address, const std::string &Data)
{
    if (Data.empty() || Data.size() > size_t(J1708TunnelMaxPayload - 5))
        return false;
    return SendDatagram(BuildMemoryWriteRequest(Address, Data));
}

bool TJ1708KeloProtocol::SendEraseSectorRequest(uint32_t Address)
{
    return SendDatagram(BuildEraseSectorRequest(Address));
}

bool TJ1708KeloProtocol::SendRunFromAddressRequest(uint32_t Address)
{
    return SendDatagram(BuildRunFromAddressRequest(Address));
}

// The result tells only whether the request went out. A timeout also returns true, with TimedOut
// set and Code still 0, so the caller has to judge the answer itself.
bool TJ1708KeloProtocol::SendAndWait(const std::string &Payload, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed,
                                     bool &TimedOut)
{
    Elapsed = 0;
    TimedOut = false;
    Code = 0;
    if (!SendDatagram(Payload)) {
        Code = J1708CodeNotSent;
        return false;
    }
    Elapsed = DelayWithMessagesAbortable(ReplyFlag, TimeoutMs, TimedOut);
    return true;
}

// ReplyFlag comes first, so a request that timed out fails here too and the callers need not test
// the timeout separately. The good answer to a memory write is type E, version 0x10 and the
// payload P, 0.
bool TJ1708KeloProtocol::IsPositiveAck(char Letter) const
{
    return ReplyFlag && Datagram.Type == 'E' && Datagram.Version == 0x10 && Datagram.Payload.size() >= 2 &&
           Datagram.Payload[0] == Letter && Datagram.Payload[1] == 0;
}

bool TJ1708KeloProtocol::SetRunLevel(uint8_t Level, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed,
                                     uint8_t &NewLevel)
{
    NewLevel = 0;
    bool timedOut = false;
    // Run level 0 restarts the analyzer, which then cannot acknowledge.
    if (!SendAndWait(BuildRunLevelRequest(Level), Level == 0 ? 0 : TimeoutMs, Code, Elapsed, timedOut))
        return false;
    if (Level == 0) {
        Code = 0;
        return true;
    }
    if (timedOut || !ReplyFlag) {
        Code = J1708CodeNoReply;
        return false;
    }
    // The level is the third payload byte. A shorter answer gives 0, so a caller that depends on
    // the level has to compare NewLevel with the one it asked for.
    NewLevel = Datagram.Payload.size() >= 3 ? static_cast<uint8_t>(Datagram.Payload[2]) : 0;
    Code = 0;
    return true;
}

bool TJ1708KeloProtocol::QueryRunLevel(uint32_t TimeoutMs, int &Code, uint32_t &Elapsed, uint8_t &Level)
{
    Level = 0;
    bool timedOut = false;
    if (!SendAndWait(BuildRunLevelQuery(), TimeoutMs, Code, Elapsed, timedOut))
        return false;
    if (timedOut || !ReplyFlag) {
        Code = J1708CodeNoReply;
        return false;
    }
    // An update module that knows no such question answers with an error code.
    if (!IsPositiveAck('U') || Datagram.Payload.size() < 3) {
        Code = J1708CodeNoAck;
        return false;
    }
    Level = static_cast<uint8_t>(Datagram.Payload[2]);
    Code = 0;
    return true;
}

bool TJ1708KeloProtocol::WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int &Code,
                                     uint32_t &Elapsed)
{
    bool timedOut = false;
    Elapsed = 0;
    // Checked before the request is built. The limit lies five bytes under the payload limit,
    // which leaves room for the rest of the request beside the data.
    if (Data.empty() || Data.size() > size_t(J1708TunnelMaxPayload - 5)) {
        Code = J1708CodeNotSent;
        return false;
    }
    if (!SendAndWait(BuildMemoryWriteRequest(Address, Data), TimeoutMs, Code, Elapsed, timedOut))
        return false;
    Code = IsPositiveAck('P') ? 0 : J1708CodeNoAck;
    return Code == 0;
}

bool TJ1708KeloProtocol::EraseFlashSector(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    bool timedOut = false;
    if (!SendAndWait(BuildEraseSectorRequest(Address), TimeoutMs, Code, Elapsed, timedOut))
        return false;
    Code = IsPositiveAck('N') ? 0 : J1708CodeNoAck;
    return Code == 0;
}

bool TJ1708KeloProtocol::RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    bool timedOut = false;
    if (!SendAndWait(BuildRunFromAddressRequest(Address), TimeoutMs, Code, Elapsed, timedOut))
        return false;
    Code = IsPositiveAck('R') ? 0 : J1708CodeNoAck;
    return Code == 0;
}
