/*
 * Exchanges VKX datagrams with an analyzer over a serial port and, through the analyzer's embedded
 * CAN, with sensors. Received characters gather in RxBuffer, ParseStep turns them into one state
 * change at a time, and a complete reply goes to a decoder that stores its values in members and
 * sets a flag. A query clears that flag, sends its request and keeps messages running until the
 * flag rises or the time is up, then copies the members out. In installation mode the same parser
 * feeds HandleStreamDatagram, which reports a stream of values and events. Start must come first,
 * because it hooks the receiver to the port.
 */
#include "UnitKeloProtCl.h"

#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitFileNaming.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvCAN.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <exception>

namespace {

const char StartText[] = "KELO";

// Only the low byte is shown, so a wider value still gives two digits: 0x1FF becomes "FF".
std::string Hex2(unsigned v)
{
    return IntToHex(v & 0xFF, 2);
}

} // namespace

// ============================================================================
// TVKXComPortReceiver
// ============================================================================

TVKXComPortReceiver::TVKXComPortReceiver(TNorvComPort *Port) : TComPortReceiver(Port) {}

// hooked_ is set only by Start, so a receiver that was never started leaves the port's current
// handler alone.
TVKXComPortReceiver::~TVKXComPortReceiver()
{
    // The port outlives a client that its owner frees; it must not call into a freed receiver.
    if (hooked_ && Port)
        Port->OnRxChar = nullptr;
}

// Restarts reception from nothing. The buffer is emptied before the handler is assigned, so the
// first new characters are never joined to the remains of an earlier session. Assigning OnRxChar
// replaces the handler the port had before.
void TVKXComPortReceiver::Start()
{
    TComPortReceiver::Start();
    ClearReceiveBuffer();
    if (Port) {
        Port->OnRxChar = [this](TCustomComPort *Sender, int Count) { DataReceived(Sender, Count); };
        hooked_ = true;
    }
}

void TVKXComPortReceiver::ResetDatagram()
{
    ResetVkxReceiveState(RxState);
}

// Buffer and parse state are dropped together. If the state alone survived, say in vkxBody, the
// next characters would be taken as the rest of a frame that is gone.
void TVKXComPortReceiver::ClearReceiveBuffer()
{
    RxBuffer.clear();
    ResetDatagram();
}

// Makes at most one state change from what is in RxBuffer. Progress tells the caller's loop
// whether calling again is worthwhile. The result is true for a step along a good frame and false
// for noise, an error or too few characters. Nothing is consumed while a part is incomplete, so a
// frame may arrive split over many reads.
bool TVKXComPortReceiver::ParseStep(bool &Progress)
{
    bool result = false;
    Progress = false;
    size_t consumed = 0;
    switch (RxState.State) {
    case vkxHunt: {
        size_t p = RxBuffer.find(StartText);
        // The start text stays in the buffer, because the header step takes it together with the
        // two addresses and the length.
        if (p == 0) {
            RxState.State = vkxHeader;
            Progress = true;
            result = true;
        } else if (p != std::string::npos) {
            // Noise is cut off up to the start text: for "xxKELO" p is 2, PreText becomes "xx" and
            // the buffer then begins with "KELO".
            consumed = p;
            RxState.PreText = RxBuffer.substr(0, p);
            RxState.State = vkxPreText;
            Progress = true;
        } else if (RxBuffer.size() > VkxMaxPreText) {
            // The last 3 characters may be the beginning of a start text.
            consumed = RxBuffer.size() - 3;
            // Without this limit a line that carries only noise would let RxBuffer grow without
            // end. If the buffer ends in "KEL", those three characters remain and a following "O"
            // still completes the start text.
            RxState.State = vkxOverflow;
            StatusCode = VkxStatusOverflow;
            StatusText = RxBuffer.substr(0, consumed);
            Progress = true;
        }
        break;
    }
    case vkxPreText:
        RxState.State = vkxHeader;
        break;
    case vkxOverflow:
    case vkxHeaderError:
    case vkxCheckError:
        RxState.State = vkxHunt;
        break;
    case vkxHeader:
        // A header that has only partly arrived is left in the buffer and looked at again when
        // more characters come.
        if (RxBuffer.size() >= static_cast<size_t>(VkxHeaderLength)) {
            // Set before the check, so a refused header is removed from the buffer too and the
            // hunt goes on behind it.
            consumed = VkxHeaderLength;
            RxState.Frame = RxBuffer.substr(0, consumed);
            int code = 0;
            if (CheckVkxHeader(RxState.Frame, RxState.Destination, RxState.Source, code, RxState.Datagram.Len)) {
                RxState.State = vkxBody;
                result = true;
            } else {
                RxState.State = vkxHeaderError;
                StatusCode = VkxStatusHeaderError;
                // The header code is written in hexadecimal: 1026, a zero address, gives "402"
                // followed by the seven bytes.
                StatusText = IntToHex(static_cast<uint64_t>(code), 3) + " " + RxState.Frame;
            }
            Progress = true;
        }
        break;
    case vkxBody: {
        // The length counts type, version and payload, and one more byte is the check byte. A
        // payload of 3 bytes has length 5, so 6 bytes are awaited and the whole frame is 7 + 6 =
        // 13 bytes.
        size_t need = RxState.Datagram.Len + 1u;
        if (RxBuffer.size() >= need) {
            consumed = need;
            // Appended to the header bytes kept from the previous step, because the check and the
            // decoding both take the frame as a whole.
            RxState.Frame += RxBuffer.substr(0, need);
            if (CheckVkxFrameCheckByte(RxState.Frame)) {
                DecodeVkxFrame(RxState.Frame, RxState.Datagram);
                RxState.State = vkxComplete;
                result = true;
            } else {
                RxState.State = vkxCheckError;
                StatusCode = VkxStatusCheckError;
                StatusText = RxState.Frame;
            }
            Progress = true;
        }
        break;
    }
    default:
        break;
    }
    // The one place where characters leave the buffer. It comes after the switch because the
    // branches copy their text out of RxBuffer first; consumed stays 0 when a step only changes
    // the state.
    RxBuffer.erase(0, consumed);
    return result;
}

// Port handler for normal operation: takes the characters off the port and hands them to the
// parser. Only the read is inside the try block, so an exception from an event handler further
// down is passed on to the caller.
void TVKXComPortReceiver::DataReceived(TCustomComPort *, int Count)
{
    if (Count <= 0 || !Port)
        return;
    std::string data;
    try {
        Port->ReadStrLogged(data, Count);
    } catch (const std::exception &e) {
        // As every composite port call does: record, close, and see no characters.
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        Port->Close();
        return;
    }
    ProcessCharacters(data);
}

// Entry point for characters that have already been read; DataReceived uses it, and it needs no
// port.
void TVKXComPortReceiver::ProcessCharacters(const std::string &Data)
{
    RxBuffer += Data;
    // A handler below may process events and so receive more characters; those
    // are only appended here and parsed by the loop already running.
    if (parsing_)
        return;
    // Clears the flag even when a handler throws. If it stayed set, later characters would be
    // stored but never parsed again.
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{parsing_};
    parsing_ = true;
    ParseReceived();
}

// Runs ParseStep until it can go no further, so several frames from one read are all handled.
// Complete frames go to the events and to ReplyHandler, failures to OnFrameError.
void TVKXComPortReceiver::ParseReceived()
{
    for (;;) {
        // Remembered before the step, since ParseStep has already moved on to vkxHeader by the
        // time the pre-text case is tested.
        uint8_t before = RxState.State;
        bool progress = false;
        bool result = ParseStep(progress);
        if (!progress) {
            // Leaving the pre-text state makes no progress of its own, but a frame
            // that came in the same read as the noise is already in RxBuffer: go on
            // parsing rather than leave a complete reply waiting for the next read.
            if (before == vkxPreText)
                continue;
            break;
        }
        uint8_t state = RxState.State;
        if (result && state == vkxComplete) {
            // Comes before the addresses are looked at, so an echo or a datagram for another
            // station ends the transmission as well.
            if (Port)
                Port->EndTransmit();
            // A reply runs from the device to this PC. The same pair of addresses the other way
            // round is our own request heard back on the line. A datagram with any other pair is
            // neither and is dropped by the reset below.
            bool reply = RxState.Source == DeviceAddress && RxState.Destination == OwnAddress;
            EchoSeen = RxState.Destination == DeviceAddress && RxState.Source == OwnAddress;
            // EchoSeen is set anew for each complete frame, whereas DeviceSeen stays set, so
            // OnEcho is called for the first echo and not for those that follow while DeviceSeen
            // remains true.
            if (EchoSeen && !DeviceSeen) {
                DeviceSeen = true;
                if (OnEcho)
                    OnEcho(this);
            }
            if (reply) {
                LastReply = RxState.Datagram;
                ReplyReceived = true;
                // OnDatagram runs before ReplyHandler, so inside it the decoded members still hold
                // the values of an earlier reply; a handler should use the datagram it is given.
                if (OnDatagram)
                    OnDatagram(this, LastReply);
                if (ReplyHandler)
                    ReplyHandler(this);
            }
            // The reset has to wait for the handlers, because the decoders quote RxState.Frame in
            // their status texts.
            ResetDatagram();
        } else if (!result && state != vkxHunt) {
            if (OnFrameError)
                OnFrameError(this);
            // Noise is reported through the same event, but its state is kept: the start text is
            // now at the front of the buffer and the next step goes on to the header.
            if (state != vkxPreText)
                ResetDatagram();
        }
    }
}

// Expects a body that already has destination, source and length in front, as AddVkxAddressHeader
// makes it. The result tells whether the frame was sent, not whether it was answered.
bool TVKXComPortReceiver::SendDatagram(const std::string &AddressedBody)
{
    if (!Port)
        return false;
    return Port->SendFrame(BuildVkxFrame(AddressedBody));
}

// ============================================================================
// TUniversalKeloProtocol
// ============================================================================

TUniversalKeloProtocol::TUniversalKeloProtocol(TNorvComPort *Port) : TVKXComPortReceiver(Port)
{
    CanReplies.SetCapacity(100);
    // Links the receiver to the decoders. Without it complete replies would arrive but no flag
    // would rise, and the queries would run to their timeouts.
    ReplyHandler = [this](TVKXComPortReceiver *Sender) { DispatchReply(Sender); };
}

// The timer belongs to the port and may outlive this object, so its callback is removed if the
// stream is still running. The base destructor then unhooks the character handler.
TUniversalKeloProtocol::~TUniversalKeloProtocol()
{
    if (InstallationMode && Port && Port->TimeoutTimer) {
        Port->TimeoutTimer->SetEnabled(false);
        Port->TimeoutTimer->OnTimer = nullptr;
    }
}

// Replaces all six events at once, so an empty function switches that event off. ReplyHandler is
// not the caller's to choose and is set to the dispatcher again.
void TUniversalKeloProtocol::SetEventHandlers(TVkxNotifyEvent OnEcho_, TVkxDatagramEvent OnDatagram_,
                                              TVkxNotifyEvent OnFrameError_,
                                              TVkxInstallationStatusEvent OnInstallationStatus_,
                                              TVkxInstallationDataEvent OnInstallationData_,
                                              TVkxInstallationCyclesEvent OnInstallationCycles_)
{
    OnEcho = std::move(OnEcho_);
    OnDatagram = std::move(OnDatagram_);
    OnFrameError = std::move(OnFrameError_);
    OnInstallationStatus = std::move(OnInstallationStatus_);
    OnInstallationData = std::move(OnInstallationData_);
    OnInstallationCycles = std::move(OnInstallationCycles_);
    ReplyHandler = [this](TVKXComPortReceiver *Sender) { DispatchReply(Sender); };
}

// Also the way out of installation mode. The stream state is cleared before the base class hooks
// the port, so that the first characters already take the normal path in DataReceived.
void TUniversalKeloProtocol::Start()
{
    InstallationMode = false;
    EventQueue.clear();
    FullDataMode = false;
    PendingValues.clear();
    PendingCycles = 0;
    TVKXComPortReceiver::Start();
}

// ---- senders ----------------------------------------------------------------

bool TUniversalKeloProtocol::SendBody(const std::string &Body, int &Code)
{
    // A builder returns an empty body when it refuses its arguments, as BuildElementTableRequest
    // does for a table index outside 1..16. That ends here with VkxCodeNotSent and nothing goes
    // out on the line.
    bool ok = !Body.empty() && SendDatagram(AddVkxAddressHeader(DeviceAddress, OwnAddress, Body));
    Code = ok ? 0 : VkxCodeNotSent;
    return ok;
}

bool TUniversalKeloProtocol::SendIdentificationRequest(uint8_t Version, int &Code)
{
    return SendBody(BuildIdentificationRequest(Version), Code);
}

bool TUniversalKeloProtocol::SendIdentification17Request(int &Code)
{
    return SendBody(BuildIdentification17Request(), Code);
}

bool TUniversalKeloProtocol::SendProductInfoRequest(uint8_t Index, int &Code)
{
    return SendBody(BuildProductInfoRequest(Index), Code);
}

bool TUniversalKeloProtocol::SendFeatureFlagsQuery(int &Code)
{
    return SendBody(BuildFeatureFlagsQuery(), Code);
}

bool TUniversalKeloProtocol::SendFeatureFlagsSet(uint32_t Flags, int &Code)
{
    return SendBody(BuildFeatureFlagsSet(Flags), Code);
}

bool TUniversalKeloProtocol::SendRunLevelQuery(int &Code)
{
    return SendBody(BuildRunLevelQuery(), Code);
}

bool TUniversalKeloProtocol::SendRunLevelRequest(uint8_t Level, int &Code)
{
    return SendBody(BuildRunLevelRequest(Level), Code);
}

bool TUniversalKeloProtocol::SendSystemStatusRequest(int &Code)
{
    return SendBody(BuildSystemStatusRequest(), Code);
}

bool TUniversalKeloProtocol::SendStatusRequest(uint8_t Version, int &Code)
{
    return SendBody(BuildStatusRequest(Version), Code);
}

bool TUniversalKeloProtocol::SendMemoryReadRequest(uint32_t Address, int Count, int &Code)
{
    return SendBody(BuildMemoryReadRequest(Address, Count), Code);
}

bool TUniversalKeloProtocol::SendMemoryWriteRequest(uint32_t Address, const std::string &Data, int &Code)
{
    // A payload holds 190 bytes, and 185 of data leave 5 for the rest of the request. Longer data
    // gets its own code here, because the frame functions would cut it without a word.
    if (Data.empty() || Data.size() > 185) {
        Code = VkxCodeBadWriteLength;
        return false;
    }
    return SendBody(BuildMemoryWriteRequest(Address, Data), Code);
}

bool TUniversalKeloProtocol::SendEraseSectorRequest(uint32_t Address, int &Code)
{
    return SendBody(BuildEraseSectorRequest(Address), Code);
}

bool TUniversalKeloProtocol::SendRunFromAddressRequest(uint32_t Address, int &Code)
{
    return SendBody(BuildRunFromAddressRequest(Address), Code);
}

bool TUniversalKeloProtocol::SendElementTable(uint8_t Value, int Count, uint16_t Word, int Offset,
                                              const TVkxElementEntry *Entries, int &Code)
{
    return SendBody(BuildElementTableRequest(Value, Count, Entries, Word, Offset), Code);
}

bool TUniversalKeloProtocol::SendClearElementTable(int &Code)
{
    return SendBody(BuildClearElementTableRequest(), Code);
}

bool TUniversalKeloProtocol::SendDoorDataRequest(uint8_t FA, int &Code)
{
    return SendBody(BuildDoorDataRequest(FA), Code);
}

bool TUniversalKeloProtocol::SendAllDoorDataRequest(int &Code)
{
    return SendBody(BuildAllDoorDataRequest(), Code);
}

bool TUniversalKeloProtocol::SendCountingResultsRequest(uint8_t FirstFA, uint8_t LastFA, uint8_t Option, int &Code)
{
    return SendBody(BuildCountingResultsRequest(FirstFA, LastFA, Option), Code);
}

bool TUniversalKeloProtocol::SendCountingResultsRequestAll(uint8_t FirstFA, uint8_t LastFA, int &Code)
{
    return SendBody(BuildCountingResultsRequestAll(FirstFA, LastFA), Code);
}

bool TUniversalKeloProtocol::SendCountingResults5Request(uint8_t FirstFA, uint8_t LastFA, int Count,
                                                         const uint16_t *Values, const uint8_t *States,
                                                         const uint8_t *FAs, int &Code)
{
    return SendBody(BuildCountingResults5Request(FirstFA, LastFA, Count, Values, States, FAs), Code);
}

bool TUniversalKeloProtocol::SendLineSettingsRequest(const std::string &ProtocolName,
                                                     const TComLineSettings &Settings, int &Code)
{
    // Settings the protocol cannot use are refused before the analyzer hears of them; otherwise it
    // could switch to a line the PC cannot follow.
    if (!IsValidLineSettingForProtocol(ProtocolName, Settings)) {
        Code = VkxCodeBadLineSettings;
        return false;
    }
    std::string body = BuildLineSettingsRequest10(ProtocolName, Settings);
    // Keeps the request without its type and version bytes. The acknowledgement must return
    // exactly these bytes, so they have to be stored before the request goes out.
    SentLineSettings = body.substr(2);
    return SendBody(body, Code);
}

// ---- waiting ------------------------------------------------------------------

template <class Send>
bool TUniversalKeloProtocol::Await(bool &Flag, Send &&SendRequest, uint32_t TimeoutMs, int TimeoutCode, int &Code,
                                   uint32_t &Elapsed)
{
    Elapsed = 0;
    // Cleared before the send, so that a reply left over from an earlier request cannot end this
    // wait. A reply that comes in as early as during the send still counts.
    Flag = false;
    // If nothing was sent there is nothing to wait for: Code keeps the reason given by the sender
    // and Elapsed stays 0.
    if (!SendRequest(Code))
        return false;
    bool timedOut = false;
    // Messages are processed during the wait. That is how received characters reach the parser and
    // a decoder sets Flag, so Flag must be the very member the decoder writes and not a copy.
    // Other handlers can run here as well.
    Elapsed = DelayWithMessagesAbortable(Flag, TimeoutMs, timedOut);
    if (timedOut) {
        Code = TimeoutCode;
        return false;
    }
    Code = 0;
    return true;
}

bool TUniversalKeloProtocol::QueryIdentification(uint8_t Version, uint32_t TimeoutMs, TVkxIdentification &Out,
                                                 int &Code, uint32_t &Elapsed)
{
    // Emptied first, so a query that fails does not leave the caller with the values of an earlier
    // one.
    Out = TVkxIdentification{};
    if (!Await(IdReceived, [&](int &c) { return SendIdentificationRequest(Version, c); }, TimeoutMs,
               VkxCodeNoReply, Code, Elapsed))
        return false;
    Out.Name = IdName;
    Out.NameTerminated = IdNameTerminated;
    Out.Year = IdDeviceNumber.Year;
    Out.Serial = IdDeviceNumber.Serial;
    Out.Count = ListCount;
    Out.First = ListFirst;
    Out.Second = IdPairSecond;
    return true;
}

bool TUniversalKeloProtocol::QueryIdentification17(uint32_t TimeoutMs, TVkxIdentification17 &Out, int &Code,
                                                   uint32_t &Elapsed)
{
    Out = TVkxIdentification17{};
    if (!Await(Id17Received, [&](int &c) { return SendIdentification17Request(c); }, TimeoutMs, VkxCodeNoReply,
               Code, Elapsed))
        return false;
    Out.Count = Id17Count;
    Out.Flags = Id17Flags;
    return true;
}

bool TUniversalKeloProtocol::QueryProductInfo(uint8_t Index, uint32_t TimeoutMs, TVkxProductInfo &Out, int &Code,
                                              uint32_t &Elapsed)
{
    Out = TVkxProductInfo{};
    if (!Await(ProductInfoReceived, [&](int &c) { return SendProductInfoRequest(Index, c); }, TimeoutMs,
               VkxCodeNoReply, Code, Elapsed))
        return false;
    // A late answer to an earlier request also sets the flag. If index 2 was asked for and index 1
    // arrives, the call fails as if no reply had come, rather than returning the wrong product's
    // texts.
    if (ProductIndex != Index) {
        Code = VkxCodeNoReply;
        return false;
    }
    Out.Index = ProductIndex;
    Out.ProductName = ProductName;
    Out.Firmware1 = Firmware1;
    Out.Firmware2 = Firmware2;
    Out.DeviceNumber = ProductDeviceNumber;
    return true;
}

bool TUniversalKeloProtocol::QueryFeatureFlags(uint32_t TimeoutMs, uint32_t &Flags, int &Code, uint32_t &Elapsed)
{
    Flags = 0;
    if (!Await(FeatureFlagsReceived, [&](int &c) { return SendFeatureFlagsQuery(c); }, TimeoutMs, VkxCodeNoReply,
               Code, Elapsed))
        return false;
    Flags = FeatureFlags;
    return true;
}

// Waits for the same type of reply as the query. Reported is what the analyzer says it has now; it
// is not compared with Flags, so the caller must do that.
bool TUniversalKeloProtocol::SetFeatureFlags(uint32_t Flags, uint32_t TimeoutMs, uint32_t &Reported, int &Code,
                                             uint32_t &Elapsed)
{
    Reported = 0;
    if (!Await(FeatureFlagsReceived, [&](int &c) { return SendFeatureFlagsSet(Flags, c); }, TimeoutMs,
               VkxCodeNoReply, Code, Elapsed))
        return false;
    Reported = FeatureFlags;
    return true;
}

// The level comes back in an acknowledgement with the letter U, not in a reply type of its own, so
// HandleAcknowledgement supplies the value.
bool TUniversalKeloProtocol::QueryRunLevel(uint32_t TimeoutMs, uint8_t &Level, int &Code, uint32_t &Elapsed)
{
    Level = 0;
    if (!Await(AckU, [&](int &c) { return SendRunLevelQuery(c); }, TimeoutMs, VkxCodeNoReply, Code, Elapsed))
        return false;
    Level = AckRunLevelValue;
    return true;
}

bool TUniversalKeloProtocol::SetRunLevel(uint8_t Level, uint32_t TimeoutMs, uint8_t &Reported, int &Code,
                                         uint32_t &Elapsed)
{
    Reported = 0;
    // Run level 0 restarts the analyzer, which then cannot acknowledge.
    uint32_t wait = Level == 0 ? 0 : TimeoutMs;
    if (!Await(AckU, [&](int &c) { return SendRunLevelRequest(Level, c); }, wait, VkxCodeNoReply, Code, Elapsed))
        return false;
    // For level 0 Reported stays 0, since AckRunLevelValue could only be left from an earlier
    // acknowledgement.
    if (Level != 0)
        Reported = AckRunLevelValue;
    return true;
}

bool TUniversalKeloProtocol::QuerySystemStatus(uint32_t TimeoutMs, TVkxSystemStatus &Out, int &Code,
                                               uint32_t &Elapsed)
{
    Out = TVkxSystemStatus{};
    if (!Await(StatusReceived, [&](int &c) { return SendSystemStatusRequest(c); }, TimeoutMs, VkxCodeNoReply, Code,
               Elapsed))
        return false;
    Out.Words = StatusWords;
    Out.Count = StatusCount;
    Out.Values = StatusValues;
    return true;
}

bool TUniversalKeloProtocol::ReadMemory(uint32_t Address, int Count, std::string &Buffer, uint32_t TimeoutMs,
                                        int &Code, uint32_t &Elapsed)
{
    if (!Await(MemReceived, [&](int &c) { return SendMemoryReadRequest(Address, Count, c); }, TimeoutMs,
               VkxCodeNoReply, Code, Elapsed))
        return false;
    // Address and length must both match the request, so a late block from an earlier read is not
    // taken for this one. A Count above 185 cannot succeed, as MemData holds no more than that.
    // Buffer is left as it was on failure.
    if (MemAddress != Address || MemCount != Count || MemData.size() < static_cast<size_t>(MemCount)) {
        Code = VkxCodeNoReply;
        return false;
    }
    Buffer = MemData.substr(0, MemCount);
    return true;
}

// Success means that an acknowledgement with letter P and code 0 came in; the memory is not read
// back. If the analyzer refuses with another code the flag stays down, so the call runs to its
// timeout and returns VkxCodeNoAck, with the analyzer's code in StatusText. The erase, run and
// table calls below behave alike with their own letters.
bool TUniversalKeloProtocol::WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int &Code,
                                         uint32_t &Elapsed)
{
    return Await(AckP, [&](int &c) { return SendMemoryWriteRequest(Address, Data, c); }, TimeoutMs, VkxCodeNoAck,
                 Code, Elapsed);
}

bool TUniversalKeloProtocol::EraseFlashSector(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    return Await(AckN, [&](int &c) { return SendEraseSectorRequest(Address, c); }, TimeoutMs, VkxCodeNoAck, Code,
                 Elapsed);
}

bool TUniversalKeloProtocol::RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    return Await(AckR, [&](int &c) { return SendRunFromAddressRequest(Address, c); }, TimeoutMs, VkxCodeNoAck, Code,
                 Elapsed);
}

bool TUniversalKeloProtocol::WriteElementTable(uint8_t Value, int Count, uint16_t Word, int Offset,
                                               const TVkxElementEntry *Entries, uint32_t TimeoutMs, int &Code,
                                               uint32_t &Elapsed)
{
    return Await(AckZ, [&](int &c) { return SendElementTable(Value, Count, Word, Offset, Entries, c); }, TimeoutMs,
                 VkxCodeNoAck, Code, Elapsed);
}

// Shares the letter Z and its flag with WriteElementTable, so the two must not be under way at the
// same time.
bool TUniversalKeloProtocol::ClearElementTable(uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    return Await(AckZ, [&](int &c) { return SendClearElementTable(c); }, TimeoutMs, VkxCodeNoAck, Code, Elapsed);
}

bool TUniversalKeloProtocol::QueryAllDoorData(uint32_t TimeoutMs, TVkxDoorData &Out, int &Code, uint32_t &Elapsed)
{
    Out = TVkxDoorData{};
    if (!Await(DoorDataReceived, [&](int &c) { return SendAllDoorDataRequest(c); }, TimeoutMs, VkxCodeNoReply, Code,
               Elapsed))
        return false;
    // ListCount and ListFirst are also written by identification and counting replies, so they are
    // copied out before anything else can process messages.
    Out.Count = ListCount;
    Out.FAs = ListFirst;
    Out.States = DoorStates;
    Out.Extra = DoorExtra;
    return true;
}

bool TUniversalKeloProtocol::QueryCountingResults(uint8_t FirstFA, uint8_t LastFA, uint32_t TimeoutMs,
                                                  TVkxCountingResults &Out, int &Code, uint32_t &Elapsed)
{
    Out = TVkxCountingResults{};
    if (!Await(CountingReceived, [&](int &c) { return SendCountingResultsRequestAll(FirstFA, LastFA, c); },
               TimeoutMs, VkxCodeNoReply, Code, Elapsed))
        return false;
    Out.Count = ListCount;
    Out.FAs = ListFirst;
    Out.Status = CountStatus;
    Out.Records = CountRecords;
    return true;
}

bool TUniversalKeloProtocol::QueryCountingResults5(uint8_t FirstFA, uint8_t LastFA, int Count, const uint16_t *Values,
                                                   const uint8_t *States, const uint8_t *FAs, uint32_t TimeoutMs,
                                                   TVkxCountingResults &Out, int &Code, uint32_t &Elapsed)
{
    Out = TVkxCountingResults{};
    if (!Await(CountingReceived,
               [&](int &c) { return SendCountingResults5Request(FirstFA, LastFA, Count, Values, States, FAs, c); },
               TimeoutMs, VkxCodeNoReply, Code, Elapsed))
        return false;
    // The analyzer must list exactly the function areas it was given (the 16-byte lists compared whole).
    std::array<uint8_t, 16> given{};
    // A null list counts as empty, and no more than 16 entries are compared, which keeps the copy
    // inside the array.
    int n = FAs ? std::clamp(Count, 0, 16) : 0;
    std::copy(FAs, FAs + n, given.begin());
    // Order matters as well as content. For the areas 3 and 4 the expected list is 3, 4 and
    // fourteen zeros; a reply listing 4, 3 or only 3 is refused. Count itself is not limited to 16
    // here, so a larger one does not match a list of 16.
    if (ListCount != Count || ListFirst != given) {
        Code = VkxCodeNoReply;
        return false;
    }
    Out.Count = ListCount;
    Out.FAs = ListFirst;
    Out.Status = CountStatus;
    Out.Records = CountRecords;
    return true;
}

// Switches both ends of the line to new settings. AckB rises only if the analyzer returns the
// requested settings byte for byte; on any failure the port keeps its old settings.
bool TUniversalKeloProtocol::ChangeLineSettings(const std::string &ProtocolName, const TComLineSettings &Settings,
                                                uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    if (!Await(AckB, [&](int &c) { return SendLineSettingsRequest(ProtocolName, Settings, c); }, TimeoutMs,
               VkxCodeNoAck, Code, Elapsed))
        return false;
    // Only after the acknowledgement, which still travels at the old settings and would be
    // unreadable if the port had switched earlier.
    if (Port)
        Port->ChangeLineSettings(Settings);
    // The analyzer switches its line after acknowledging; give it time before the next request.
    DelayWithMessages(100);
    return true;
}

// ---- reply dispatch -------------------------------------------------------------

void TUniversalKeloProtocol::SetStatus(bool Good, int GoodCode, int BadCode, const std::string &GoodText,
                                       const TVkxDatagram &D)
{
    // The decoders pass a negative code for a good reply and a positive one for a bad reply.
    // DecodeErrorReply is the exception, with 10 or 277 for a well-formed reply. The sign matters
    // in installation mode, where codes above 0 are reported as events.
    if (Good) {
        StatusCode = GoodCode;
        StatusText = GoodText;
    } else {
        StatusCode = BadCode;
        StatusText = D.Payload + " " + RxState.Frame;
    }
}

// Stores what the parser gives even if the reply is malformed. The parser clears its outputs
// first, so values from an earlier reply do not survive a bad one.
void TUniversalKeloProtocol::DecodeIdentificationReply(const TVkxDatagram &D)
{
    TVkxIdentification id;
    bool ok = ParseIdentificationReply(D.Version, D.Payload, id);
    IdName = id.Name;
    IdNameTerminated = id.NameTerminated;
    IdDeviceNumber = {id.Year, id.Serial};
    ListCount = id.Count;
    ListFirst = id.First;
    IdPairSecond = id.Second;
    std::string text = "I " + IdName + " " + (IdNameTerminated ? "1" : "0") + " " +
                       VkxDeviceNumberText(id.Year, id.Serial) + " " + IntToHex(id.Number, 8) + " " +
                       std::to_string(id.Count);
    // The count comes from the reply, while the arrays hold 16 entries, so the loop is limited to
    // what they hold.
    for (size_t i = 0; i < std::min<size_t>(id.Count, 16); ++i)
        text += " " + std::to_string(id.First[i]) + " " + std::string(1, static_cast<char>(id.Second[i]));
    SetStatus(ok, -4, 278, text, D);
    // Written last, when the members are complete, because it releases the waiting query. A
    // malformed reply leaves it false, so the query goes on waiting for a good one until its
    // timeout.
    IdReceived = ok;
}

void TUniversalKeloProtocol::DecodeIdentification17Reply(const TVkxDatagram &D)
{
    TVkxIdentification17 r;
    bool ok = ParseIdentification17Reply(D.Payload, r);
    Id17Count = r.Count;
    Id17Flags = r.Flags;
    std::string text = "I " + std::to_string(r.Count);
    // The same limit as for the other lists, but this one has room for 11 entries.
    for (size_t i = 0; i < std::min<size_t>(r.Count, 11); ++i)
        text += " " + std::to_string(r.Flags[i]);
    SetStatus(ok, -7, 281, text, D);
    Id17Received = ok;
}

void TUniversalKeloProtocol::DecodeProductInfoReply(const TVkxDatagram &D)
{
    TVkxProductInfo r;
    bool ok = ParseProductInfoReply(D.Payload, r);
    ProductIndex = r.Index;
    ProductName = r.ProductName;
    Firmware1 = r.Firmware1;
    Firmware2 = r.Firmware2;
    ProductDeviceNumber = r.DeviceNumber;
    std::string text = "I " + std::to_string(r.Index) + " " + r.ProductName + " " + r.Firmware1 + " " + r.Firmware2;
    for (uint8_t b : r.DeviceNumber)
        text += " " + std::to_string(b);
    SetStatus(ok, -8, 288, text, D);
    ProductInfoReceived = ok;
}

void TUniversalKeloProtocol::DecodeFeatureFlagsReply(const TVkxDatagram &D)
{
    uint32_t flags = 0;
    bool ok = ParseFeatureFlagsReply(D.Payload, flags);
    FeatureFlags = flags;
    SetStatus(ok, -9, 289, "F " + IntToHex(flags, 8), D);
    FeatureFlagsReceived = ok;
}

void TUniversalKeloProtocol::DecodeMemoryDataReply(const TVkxDatagram &D)
{
    TVkxMemoryData m;
    bool ok = ParseMemoryDataReply(D.Version, D.Payload, m);
    MemAddress = m.Address;
    MemCount = m.Count;
    // Stores no more than 185 bytes, the same limit as for writing. The status text below still
    // gets the data in full.
    MemData = m.Data.substr(0, 185);
    SetStatus(ok, -5, 279, "M " + Hex2(m.Count) + " " + IntToHex(m.Address, 8) + " " + m.Data, D);
    MemReceived = ok;
}

void TUniversalKeloProtocol::DecodeStatusReply(const TVkxDatagram &D)
{
    TVkxSystemStatus s;
    bool ok = ParseSystemStatusReply(D.Payload, s);
    StatusWords = s.Words;
    StatusCount = s.Count;
    StatusValues = s.Values;
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(s.Count, 16); ++i) {
        // Each value goes into the text as two raw bytes, low byte first: 0x1234 becomes 0x34,
        // 0x12. The text may therefore contain zero bytes and is not meant for display.
        text += static_cast<char>(s.Values[i] & 0xFF);
        text += static_cast<char>(s.Values[i] >> 8);
    }
    SetStatus(ok, -6, 280, text, D);
    StatusReceived = ok;
}

void TUniversalKeloProtocol::DecodeDoorDataReply(const TVkxDatagram &D)
{
    TVkxDoorData r;
    bool ok = ParseDoorDataReply(D.Version, D.Payload, r);
    ListCount = r.Count;
    ListFirst = r.FAs;
    DoorStates = r.States;
    DoorExtra = r.Extra;
    std::string text = "D " + Hex2(D.Version) + " " + Hex2(r.Count);
    // Relies on ParseDoorDataReply to drop entries past the 16th; there is no second limit here.
    for (size_t i = 0; i < r.Count; ++i)
        text += " " + Hex2(r.FAs[i]) + " " + Hex2(r.States[i]) + " " + Hex2(r.Extra[i]);
    SetStatus(ok, -1, 274, text, D);
    DoorDataReceived = ok;
}

void TUniversalKeloProtocol::DecodeCountingResultsReply(const TVkxDatagram &D)
{
    TVkxCountingResults r;
    bool ok = ParseCountingResultsReply(D.Version, D.Payload, r);
    ListCount = r.Count;
    ListFirst = r.FAs;
    CountStatus = r.Status;
    CountRecords = r.Records;
    // One record in the text of version 0x30 with area 5, status 0 and counts 10 and 3 reads "C 30
    // 01 05 00 00 00 000A 0003".
    std::string text = "C " + Hex2(D.Version) + " " + Hex2(r.Count);
    for (size_t i = 0; i < r.Count; ++i)
        text += " " + Hex2(r.FAs[i]) + " " + Hex2(r.Status[i]) + " " + Hex2(r.Records[i].Head1) + " " +
                Hex2(r.Records[i].Head2) + " " + IntToHex(r.Records[i].Count1, 4) + " " +
                IntToHex(r.Records[i].Count2, 4);
    SetStatus(ok, -2, 275, text, D);
    CountingReceived = ok;
}

// This type carries acknowledgements as well as errors: the letter names the request that is
// answered and code 0 means that it was accepted. Only a well-formed reply goes on to set an
// acknowledgement flag.
void TUniversalKeloProtocol::DecodeErrorReply(const TVkxDatagram &D)
{
    uint8_t letter = 0, code = 0;
    std::string data;
    bool ok = ParseErrorReply(D.Payload, letter, code, data);
    SetStatus(ok, letter == 'Y' ? 10 : 277, 276, "E " + Hex2(code) + " " + data, D);
    if (ok)
        HandleAcknowledgement(letter, code, data);
}

void TUniversalKeloProtocol::DecodeEmbeddedCanReply(const TVkxDatagram &D)
{
    bool ok = IsValidEmbeddedCanReply(D.Payload);
    TVkxCanReply reply;
    // During an exchange the id must agree with the wanted one in the bits set in the mask, which
    // keeps out late answers to an earlier exchange. With mask 0xFF0 and wanted id 0x120, 0x125 is
    // taken and 0x135 is not. Outside an exchange a valid reply is accepted whatever its id.
    const bool asked = !canExchanging_ || (ParseEmbeddedCanReply(D.Payload, reply) &&
                                           (reply.Id & canReplyMask_) == (canReplyId_ & canReplyMask_));
    if (ok && asked) {
        CanReplies.Add(D.Payload);
        // Ends the wait in CanExchange as soon as the wanted number has been collected, instead of
        // using up the whole time.
        if (static_cast<size_t>(CanReplies.Count()) >= canWanted_)
            canEnough_ = true;
    }
    SetStatus(ok, -10, 290, "A " + D.Payload, D);
}

void TUniversalKeloProtocol::HandleAcknowledgement(uint8_t Letter, uint8_t Code, const std::string &Data)
{
    // A refusal sets no flag. The waiting call learns of it only through its timeout; the code
    // itself is in StatusText.
    if (Code != 0)
        return;
    switch (Letter) {
    case 'E':
        // The analyzer has to return the test pattern unchanged, otherwise the acknowledgement
        // does not count.
        if (Data == AckTestPattern)
            AckE = true;
        break;
    case 'U':
        if (Data.size() == 1) {
            // Stored before the flag rises, as the waiting call reads the value once it is
            // released.
            AckRunLevelValue = static_cast<uint8_t>(Data[0]);
            AckU = true;
        }
        break;
    case 'B':
        // Accepted only if the analyzer names the very settings that were sent, because the port
        // is about to switch to them.
        if (Data == SentLineSettings)
            AckB = true;
        break;
    case 'P':
        AckP = true;
        break;
    case 'N':
        AckN = true;
        break;
    case 'R':
        AckR = true;
        break;
    case 'Z':
        AckZ = true;
        break;
    default:
        break;
    }
}

// Chooses the decoder by type and version. It works on LastReply, which the parser fills just
// before the call. An unknown type or version sets only a status, so a query waiting for that
// reply ends by timeout.
void TUniversalKeloProtocol::DispatchReply(TVKXComPortReceiver *)
{
    const TVkxDatagram &d = LastReply;
    const uint8_t v = d.Version;
    // A known type in a version that cannot be decoded gets code 259, with the version and the
    // frame as text. An unknown type gets 258 further down.
    auto otherVersion = [&] {
        StatusCode = 259;
        StatusText = Hex2(v) + " " + RxState.Frame;
    };
    switch (d.TypeId) {
    case 'A':
        v == 0x50 ? DecodeEmbeddedCanReply(d) : otherVersion();
        break;
    case 'C':
        (v == 0x20 || v == 0x21 || v == 0x30 || v == 0x31) ? DecodeCountingResultsReply(d) : otherVersion();
        break;
    case 'D':
        (v == 0x10 || v == 0x20) ? DecodeDoorDataReply(d) : otherVersion();
        break;
    case 'E':
        v == 0x10 ? DecodeErrorReply(d) : otherVersion();
        break;
    case 'F':
        v == 0x10 ? DecodeFeatureFlagsReply(d) : otherVersion();
        break;
    case 'I':
        if (v == 0x10 || v == 0x11)
            DecodeIdentificationReply(d);
        else if (v == 0x17)
            DecodeIdentification17Reply(d);
        else if (v == 0x18)
            DecodeProductInfoReply(d);
        else
            otherVersion();
        break;
    case 'M':
        v == 0x10 ? DecodeMemoryDataReply(d) : otherVersion();
        break;
    case 'S':
        v == 0x20 ? DecodeStatusReply(d) : otherVersion();
        break;
    default:
        StatusCode = 258;
        StatusText = std::string(1, static_cast<char>(d.TypeId)) + " " + RxState.Frame;
        break;
    }
}

// ============================================================================
// Installation mode
// ============================================================================

bool TUniversalKeloProtocol::StartInstallationMode(bool Flag, uint8_t AKey, uint8_t AValueCount, uint8_t AParam2,
                                                   int IntervalMs, std::function<void()> OnTimer, int &Code)
{
    // Kept for the whole session: RepeatInstallationModeStart builds its request from these
    // members, and the stream decoders check key and value count against them. They change even if
    // the send below fails.
    SubCommand = Flag ? 'D' : 'S';
    Key = AKey;
    ValueCount = AValueCount;
    Param2 = AParam2;
    if (!SendBody(BuildInstallationModeStart(Flag, Key, Param2), Code))
        return false;
    // Entered only after a successful send. From here on DataReceived takes the stream path, and
    // ordinary replies no longer reach DispatchReply.
    EnterInstallationModeState();
    if (Port && Port->TimeoutTimer) {
        TNorvComTimer &timer = *Port->TimeoutTimer;
        // Stopped while interval and callback change, so it cannot fire with one new and one old
        // setting. It runs again only if a callback was given.
        timer.SetEnabled(false);
        timer.SetInterval(IntervalMs);
        bool run = static_cast<bool>(OnTimer);
        timer.OnTimer = std::move(OnTimer);
        timer.SetEnabled(run);
    }
    Code = 0;
    return true;
}

// Starts the count of cycles afresh. With FirstBlockSeen false the first block counts as one cycle
// whatever its sequence number, as there is none before it to compare with.
void TUniversalKeloProtocol::EnterInstallationModeState()
{
    FirstBlockSeen = false;
    TotalCycles = 0;
    LastSequence = 0;
    InstallationMode = true;
}

// Sends the same start request again and leaves the cycle count alone, so blocks missed in between
// still show up as lost cycles.
bool TUniversalKeloProtocol::RepeatInstallationModeStart(int &Code)
{
    return SendBody(BuildInstallationModeStart(SubCommand == 'D', Key, Param2), Code);
}

bool TUniversalKeloProtocol::StopInstallationMode(int &Code)
{
    // The timer is silenced first, because its callback could otherwise run during the wait below
    // and send into a stream that is being stopped.
    if (Port && Port->TimeoutTimer) {
        Port->TimeoutTimer->SetEnabled(false);
        Port->TimeoutTimer->OnTimer = nullptr;
    }
    // If the stop cannot be sent the mode stays on, and the stream continues to be decoded as
    // before, but without the timer.
    if (!SendBody(BuildInstallationModeStop(Key), Code))
        return false;
    // The analyzer may still send a few stream datagrams before it takes the stop:
    // they are handled as stream datagrams during this wait, and what is left of
    // a datagram is dropped with the receive buffer on the restart.
    DelayWithMessages(100);
    Start();
    Code = 0;
    return true;
}

void TUniversalKeloProtocol::DataReceived(TCustomComPort *Sender, int Count)
{
    if (InstallationMode)
        InstallationModeDataReceived(Sender, Count);
    else
        TVKXComPortReceiver::DataReceived(Sender, Count);
}

// Reads until the port has nothing waiting and parses after each read, as the stream may bring new
// characters while earlier ones are handled. The Count of the event is ignored in favour of what
// is really waiting.
void TUniversalKeloProtocol::InstallationModeDataReceived(TCustomComPort *, int)
{
    if (!Port)
        return;
    try {
        for (;;) {
            int waiting = Port->InputCount();
            if (waiting <= 0)
                break;
            // A full input buffer means that characters may have been lost. That is reported with
            // key 0, and what is there is still read and parsed.
            if (waiting >= Port->InputBufferSize()) {
                StatusCode = VkxStreamInputFull;
                StatusText = IntToHex(static_cast<uint32_t>(waiting), 8);
                if (OnInstallationStatus)
                    OnInstallationStatus(this, 0);
            }
            std::string data;
            // A read that yields nothing ends the loop; otherwise it would spin for as long as the
            // port goes on reporting waiting characters.
            if (Port->ReadStrLogged(data, waiting) <= 0 || data.empty())
                break;
            RxBuffer += data;
            if (!installParsing_)
                ParseInstallationReceived();
        }
    } catch (const std::exception &e) {
        // The parser runs inside this try block, so an exception from an event handler in the
        // stream closes the port too, unlike in normal operation.
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        Port->Close();
        return;
    }
    // When called from inside a handler, delivery is left to the outer call, which is still
    // parsing.
    if (!installParsing_)
        DeliverPendingValues();
}

void TUniversalKeloProtocol::ProcessInstallationCharacters(const std::string &Data)
{
    RxBuffer += Data;
    if (installParsing_)
        return;
    ParseInstallationReceived();
    DeliverPendingValues();
}

// The stream's counterpart of ParseReceived. It uses the same steps and address tests, but does
// not end a transmission or call ReplyHandler and OnDatagram; replies go to HandleStreamDatagram
// and results are reported through the installation events.
void TUniversalKeloProtocol::ParseInstallationReceived()
{
    // A handler below may process events and so read more characters; those are
    // appended to RxBuffer and parsed by the loop already running.
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{installParsing_};
    installParsing_ = true;
    for (;;) {
        // The stop leaves the mode from inside a handler; the rest belongs to the normal path.
        if (!InstallationMode)
            break;
        uint8_t before = RxState.State;
        bool progress = false;
        bool result = ParseStep(progress);
        if (!progress) {
            if (before == vkxPreText)
                continue;
            break;
        }
        uint8_t state = RxState.State;
        if (result && state == vkxComplete) {
            bool reply = RxState.Source == DeviceAddress && RxState.Destination == OwnAddress;
            EchoSeen = RxState.Destination == DeviceAddress && RxState.Source == OwnAddress;
            if (EchoSeen && !DeviceSeen) {
                DeviceSeen = true;
                if (OnEcho)
                    OnEcho(this);
            }
            if (reply) {
                LastReply = RxState.Datagram;
                ReplyReceived = true;
                bool statusStream = LastReply.TypeId == 'S' && LastReply.Version == 0xE0;
                // The returned key is the function area the event belongs to, 255 for a list of
                // all areas, or 0 if it belongs to none.
                uint8_t key = HandleStreamDatagram(LastReply);
                // A status-stream datagram carries no event of its own: it must not
                // report the previous datagram's event a second time.
                if (!statusStream && StatusCode > 0) {
                    // Values that came earlier on the line are delivered before the event, so that
                    // the receiver of both sees them in the order of their arrival.
                    DeliverPendingValues();
                    if (OnInstallationStatus)
                        OnInstallationStatus(this, key);
                }
            }
            ResetDatagram();
        } else if (!result && state != vkxHunt) {
            if (StatusCode > 0) {
                DeliverPendingValues();
                if (OnInstallationStatus)
                    OnInstallationStatus(this, 0);
            }
            if (state != vkxPreText)
                ResetDatagram();
        }
    }
}

void TUniversalKeloProtocol::DeliverPendingValues()
{
    if (PendingCycles == 0 && PendingValues.empty())
        return;
    std::string values;
    // Both members are emptied before the callback. If it processes messages and delivery is
    // reached again, the same values are not handed out twice.
    values.swap(PendingValues);
    int cycles = PendingCycles;
    PendingCycles = 0;
    if (OnInstallationCycles)
        OnInstallationCycles(this, Key, cycles, values);
}

// Decides whether an event belongs to this session. With key 7 only area 7 is accepted. With key
// 255 area 8 is accepted only if QueueAllowed is set, no full data is expected and
// NextInstallationEvent has already handed out 8.
bool TUniversalKeloProtocol::AcceptsEventFA(uint8_t FA, bool QueueAllowed) const
{
    if (FA == Key)
        return true;
    return QueueAllowed && Key == 255 && !FullDataMode && IsInstallationEventHandled(FA);
}

// Checks version, form, key and value count in that order and changes the cycle state only when
// all are right. A refused block therefore counts as lost, and the next good one fills its place.
bool TUniversalKeloProtocol::DecodeInstallationValues(const TVkxDatagram &D, uint8_t &Sequence, int &Cycles,
                                                      std::string &Values)
{
    Sequence = 0;
    Cycles = 0;
    Values.clear();
    if (D.Version != 0x10) {
        StatusCode = 259;
        StatusText = Hex2(D.Version) + " " + RxState.Frame;
        return false;
    }
    TVkxInstallationValues v;
    if (!ParseInstallationValues(D.Payload, v)) {
        StatusCode = VkxStreamBadValues;
        StatusText = D.Payload + " " + RxState.Frame;
        return false;
    }
    if (v.Key != Key) {
        StatusCode = VkxStreamBadKey;
        StatusText = Hex2(v.Key) + " " + RxState.Frame;
        return false;
    }
    // Blocks carry an even number of values, so an odd request is rounded up: 3 values are
    // expected as 4.
    int expected = (ValueCount % 2 == 0) ? ValueCount : ValueCount + 1;
    if (v.ValueCount != expected) {
        StatusCode = VkxStreamBadValueCount;
        StatusText = Hex2(static_cast<unsigned>(v.ValueCount)) + " " + RxState.Frame;
        return false;
    }
    Sequence = v.Sequence;
    if (!FirstBlockSeen) {
        Cycles = 1;
        Values = v.Values;
        FirstBlockSeen = true;
    } else {
        // The sequence number is one byte and wraps. After 254, number 1 gives 1 - 254 + 256 = 3
        // cycles, of which two were lost. With 4 values per cycle, 2 * 2 * 4 = 16 zero bytes then
        // go in front of the 8 received. A repeated number counts as a full turn of 256 cycles.
        Cycles = Sequence > LastSequence ? Sequence - LastSequence : Sequence - LastSequence + 256;
        // Cycles lost on the line are filled with zero values, so that the time axis stays right.
        Values.assign(static_cast<size_t>(Cycles - 1) * 2u * ValueCount, '\0');
        Values += v.Values;
    }
    LastSequence = Sequence;
    // Lost cycles are included, so the total follows the analyzer's time and not the number of
    // blocks received.
    TotalCycles += static_cast<uint32_t>(Cycles);
    return true;
}

bool TUniversalKeloProtocol::DecodeDoorEvent(const TVkxDatagram &D, uint8_t &FA, uint8_t &State, uint8_t &Extra)
{
    FA = State = Extra = 0;
    if (D.Version != 0x10 && D.Version != 0x20) {
        StatusCode = 259;
        StatusText = Hex2(D.Version) + " " + RxState.Frame;
        return false;
    }
    TVkxDoorData r;
    // A door event holds exactly one entry, which makes 3 bytes in version 0x10 and 4 in version
    // 0x20. A longer list is refused here, even if the parser would accept it.
    size_t size = D.Version == 0x10 ? 3 : 4;
    if (D.Payload.size() != size || !ParseDoorDataReply(D.Version, D.Payload, r) || r.Count != 1) {
        StatusCode = 274;
        StatusText = D.Payload + " " + RxState.Frame;
        return false;
    }
    // Only version 0x20 may answer for an area from the queue; a version 0x10 event must carry the
    // session's own key.
    if (!AcceptsEventFA(r.FAs[0], D.Version == 0x20)) {
        StatusCode = VkxStreamBadKey;
        StatusText = Hex2(r.FAs[0]) + " " + RxState.Frame;
        return false;
    }
    FA = r.FAs[0];
    State = r.States[0];
    Extra = r.Extra[0];
    return true;
}

bool TUniversalKeloProtocol::DecodeCountingEvent(const TVkxDatagram &D, uint8_t &FA, uint8_t &Status,
                                                 TVkxCountingRecord &Record)
{
    // The outputs are zeroed first and filled only after all checks, so a refused datagram hands
    // no partial record to the caller.
    FA = Status = 0;
    Record = TVkxCountingRecord{};
    const uint8_t v = D.Version;
    if (v != 0x20 && v != 0x21 && v != 0x30 && v != 0x31) {
        StatusCode = 259;
        StatusText = Hex2(v) + " " + RxState.Frame;
        return false;
    }
    uint8_t fa = 0, status = 0;
    TVkxCountingRecord rec;
    if (!ParseCountingEntry(v, D.Payload, fa, status, rec)) {
        StatusCode = 275;
        StatusText = D.Payload + " " + RxState.Frame;
        return false;
    }
    if (!AcceptsEventFA(fa, true)) {
        StatusCode = VkxStreamBadKey;
        StatusText = Hex2(fa) + " " + RxState.Frame;
        return false;
    }
    FA = fa;
    Status = status;
    Record = rec;
    return true;
}

// Turns one stream datagram into an event, left in StatusCode and StatusText for
// ParseInstallationReceived to report. Lists of all areas and events of single areas are told
// apart by version, key and FullDataMode, so these tests have to come before the single-entry
// decoders.
uint8_t TUniversalKeloProtocol::HandleStreamDatagram(const TVkxDatagram &D)
{
    const uint8_t v = D.Version;
    int kind = 0;
    std::string text;
    switch (D.TypeId) {
    case 'Y': {
        uint8_t sequence = 0;
        int cycles = 0;
        std::string values;
        if (!DecodeInstallationValues(D, sequence, cycles, values))
            return 0;
        StatusCode = VkxStreamValues;
        StatusText = "Y " + Hex2(Key) + " " + Hex2(sequence) + " " + Hex2(ValueCount % 2 == 0 ? ValueCount : ValueCount + 1u) + " " +
                     values;
        // Stored before OnInstallationData runs; the delivery below then passes the same values on
        // with their cycle count. If the handler stops the mode, Start clears them and nothing
        // more is delivered.
        PendingValues = values;
        PendingCycles = cycles;
        if (OnInstallationData)
            OnInstallationData(this, Key, sequence, values, cycles);
        DeliverPendingValues();
        return Key;
    }
    case 'D': {
        if (v == 0x10 && Key == 255) {
            DecodeDoorDataReply(D);
            // The decoder writes this flag for good and bad replies alike, so right after the call
            // it serves as its result.
            if (!DoorDataReceived)
                return 0;
            PackReplyItemsKind1(ListCount, std::string(DoorStates.begin(), DoorStates.end()), kind, text);
            StatusCode = kind;
            StatusText = text;
            return 255;
        }
        if (v == 0x20 && FullDataMode) {
            DecodeDoorDataReply(D);
            if (!DoorDataReceived)
                return 0;
            // Version 0x20 takes its event from the extra byte and version 0x10 from the state,
            // here as well as for single areas below.
            PackReplyItemsKind2(ListCount, std::string(DoorExtra.begin(), DoorExtra.end()), kind, text);
            StatusCode = kind;
            StatusText = text;
            return 255;
        }
        uint8_t fa = 0, state = 0, extra = 0;
        if (!DecodeDoorEvent(D, fa, state, extra))
            return 0;
        if (v == 0x10)
            MakeFAEventDoorState(state, kind, text);
        else
            MakeFAEventKind2(extra, kind, text);
        StatusCode = kind;
        StatusText = text;
        return fa;
    }
    case 'C': {
        if ((v == 0x30 || v == 0x31) && FullDataMode) {
            DecodeCountingResultsReply(D);
            if (!CountingReceived) {
                // Key 0 empties the whole queue. A counting datagram ends the request it answers
                // whether or not it could be read.
                RemoveInstallationEvent(0);
                return 0;
            }
            std::array<TReplyRecordKind3, 16> records{};
            for (size_t i = 0; i < records.size(); ++i)
                records[i] = {CountRecords[i].Head1, CountRecords[i].Head2, CountRecords[i].Count1,
                              CountRecords[i].Count2};
            PackReplyRecordsKind3(ListCount, CountStatus.data(), records.data(), kind, text);
            StatusCode = kind;
            StatusText = text;
            RemoveInstallationEvent(0);
            return 255;
        }
        uint8_t fa = 0, status = 0;
        TVkxCountingRecord rec;
        // Only the 3.x forms belong to the stream; older ones are refused like a wrong version.
        bool ok = (v == 0x30 || v == 0x31) ? DecodeCountingEvent(D, fa, status, rec) : false;
        if (!ok && v != 0x30 && v != 0x31) {
            StatusCode = 259;
            StatusText = Hex2(v) + " " + RxState.Frame;
        }
        if (!ok) {
            // A refused datagram cannot be assigned to an area, so the whole queue goes; a good
            // one below removes only its own area.
            RemoveInstallationEvent(0);
            return 0;
        }
        MakeFAEventRecord(status, TFAEventRecord{rec.Head1, rec.Head2, rec.Count1, rec.Count2}, kind, text);
        StatusCode = kind;
        StatusText = text;
        // Must follow the decoding, because AcceptsEventFA looks for the area in the queue and
        // would refuse a result whose entry had already gone.
        RemoveInstallationEvent(fa);
        return fa;
    }
    case 'E':
        if (v != 0x10) {
            StatusCode = 259;
            StatusText = Hex2(v) + " " + RxState.Frame;
            return 0;
        }
        // Sets a positive status, so the error is reported with key 0. An acknowledgement in it
        // still sets its flag, as in normal operation.
        DecodeErrorReply(D);
        return 0;
    case 'S':
        if (v == 0xE0) {
            if (StatusStreamEnabled && OnStatusStream)
                OnStatusStream(this, v, D.Payload, static_cast<int>(D.Payload.size()));
            return 0;
        }
        [[fallthrough]];
    default:
        StatusCode = 258;
        StatusText = std::string(1, static_cast<char>(D.TypeId)) + " " + RxState.Frame;
        return 0;
    }
}

// Hands out the oldest entry not yet handled, or 0 if there is none. The entry stays in the queue,
// marked, because its result is accepted only while it can be found there.
uint8_t TUniversalKeloProtocol::NextInstallationEvent()
{
    for (auto &e : EventQueue)
        if (e.Handled == 0) {
            e.Handled = 1;
            return e.Key;
        }
    return 0;
}

bool TUniversalKeloProtocol::IsInstallationEventHandled(uint8_t AKey) const
{
    for (const auto &e : EventQueue)
        if (e.Key == AKey && e.Handled != 0)
            return true;
    return false;
}

// Ends the full data mode in any case, then removes one entry, or all for key 0. If a key is
// queued twice only the first goes, and a key that is not queued changes nothing else.
void TUniversalKeloProtocol::RemoveInstallationEvent(uint8_t AKey)
{
    FullDataMode = false;
    if (AKey == 0) {
        EventQueue.clear();
        return;
    }
    auto it = std::find_if(EventQueue.begin(), EventQueue.end(),
                           [AKey](const TVkxInstallationEvent &e) { return e.Key == AKey; });
    if (it != EventQueue.end())
        EventQueue.erase(it);
}

// ============================================================================
// Embedded CAN
// ============================================================================

bool TUniversalKeloProtocol::CanExchange(uint32_t Id, uint8_t Len, const uint8_t *Data, uint8_t Count,
                                         uint32_t ReplyId, uint32_t ReplyMask, uint32_t TimeoutMs, int &Code,
                                         uint32_t &Elapsed, bool &TimedOut)
{
    Code = 0;
    Elapsed = 0;
    // Preset to true, so a request that could not be sent also reports that its replies are
    // missing.
    TimedOut = true;
    CanReplies.Clear();
    // The request carries the time in one byte, so a longer one is shortened rather than wrapped
    // round to a small value.
    const uint8_t timeout = static_cast<uint8_t>(std::min<uint32_t>(TimeoutMs, VkxMaxCanTimeoutMs));
    uint8_t len = std::min<uint8_t>(Len, 8);
    // Stands in when no data is given, so that the builder has eight readable bytes whatever the
    // length.
    uint8_t none[8] = {};
    canWanted_ = Count;
    // With no replies wanted the exchange is complete once it is sent: there is no wait and
    // TimedOut comes back false.
    canEnough_ = Count == 0;
    canReplyId_ = ReplyId;
    canReplyMask_ = ReplyMask;
    // Set before the send together with the wanted id and mask, so that even a very early reply is
    // filtered.
    canExchanging_ = true;
    if (!SendBody(BuildEmbeddedCanRequest(Id, len, Data ? Data : none, Count, ReplyId, ReplyMask, timeout), Code)) {
        canExchanging_ = false;
        return false;
    }
    // The analyzer collects for TimeoutMs; half as long again covers the line and its turn-around.
    uint32_t limit = timeout + timeout / 2u;
    // A timeout of 100 gives a limit of 150 ms. The wait is left out if enough replies came in
    // during the send.
    if (!canEnough_ && limit > 0) {
        bool timedOut = false;
        Elapsed = DelayWithMessagesAbortable(canEnough_, limit, timedOut);
    }
    // Too few replies are not a failure: the call still returns true, and those that did come are
    // in CanReplies. Callers that need an answer must look at TimedOut or the list.
    TimedOut = !canEnough_;
    canWanted_ = 0;
    canExchanging_ = false;
    return true;
}

// Sends one frame to many devices and collects up to 8 replies. True means only that the frame
// went out, since the timeout is not passed on. There is one data byte, so Len must be 0 or 1.
bool TUniversalKeloProtocol::Broadcast(uint8_t Function, uint8_t Class, int Len, uint8_t Byte,
                                       uint8_t ReplyFunction, uint8_t ReplyClass, uint32_t ReplyMask,
                                       uint32_t TimeoutMs, int &Code)
{
    uint32_t elapsed = 0;
    bool timedOut = true;
    uint8_t data[1] = {Byte};
    return CanExchange(MakeCanId(Function, Class, 0), static_cast<uint8_t>(Len), data, 8,
                       MakeCanId(ReplyFunction, ReplyClass, 0), ReplyMask, TimeoutMs, Code, elapsed, timedOut);
}

bool TUniversalKeloProtocol::SensorBroadcastOn(uint32_t TimeoutMs, int &Code)
{
    return Broadcast(17, CanClassAllDevices, 1, 1, 18, 0, CanFunctionMask, TimeoutMs, Code);
}

// The same frame as for switching on, with 0 as its data byte. Replies are matched by function
// alone, so they may come from any class and node.
bool TUniversalKeloProtocol::SensorBroadcastOff(uint32_t TimeoutMs, int &Code)
{
    return Broadcast(17, CanClassAllDevices, 1, 0, 18, 0, CanFunctionMask, TimeoutMs, Code);
}

bool TUniversalKeloProtocol::SensorBroadcast15(uint32_t TimeoutMs, int &Code)
{
    return Broadcast(15, CanClassAllSensors, 1, 0, 31, 0, CanFunctionMask | CanClassMask, TimeoutMs, Code);
}

bool TUniversalKeloProtocol::SensorBroadcast16(uint32_t TimeoutMs, int &Code)
{
    return Broadcast(16, CanClassAllSensors, 0, 0, 32, CanClassAllDevices, CanFunctionMask | CanClassMask,
                     TimeoutMs, Code);
}

bool TUniversalKeloProtocol::SearchSensors(uint8_t MaxCount, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List,
                                           int &Code)
{
    Code = 0;
    // Sensors that answer without a device number all get the same text, so a list that refused
    // duplicates would lose all but the first. Sorting is refused too, as entries are to stay in
    // order of arrival.
    if (!List || List->Sorted() || List->Duplicates() != dupAccept) {
        Code = SenCodeBadList;
        return false;
    }
    uint32_t elapsed = 0;
    bool timedOut = true;
    // Running out of time is normal here, as it only means that fewer than MaxCount sensors are on
    // the line.
    if (!CanExchange(MakeCanId(0, CanClassAllDevices, 0), 0, nullptr, MaxCount, MakeCanId(64, 0, 0),
                     CanFunctionMask, TimeoutMs, Code, elapsed, timedOut))
        return false;
    bool result = true;
    for (int i = 0; i < CanReplies.Count(); ++i) {
        TVkxCanReply reply;
        // The result need not be tested: the parser clears its output first, so a failure leaves
        // id 0, and node 0 is refused below.
        ParseEmbeddedCanReply(CanReplies[i], reply);
        uint32_t node = reply.Id & CanNodeMask;
        if (node < 1 || node > CanMaxDevNo) {
            Code = SenCodeBadNodeIds;
            result = false;
            // One unusable node does not end the search; the remaining replies are still entered
            // in the list.
            continue;
        }
        auto obj = std::make_unique<TKeloSenQ60AssignObject>();
        obj->FoundId = node;
        // A sensor that answers under its device number has told it: the object
        // can address it at once (by device number) without a further read.
        if (IsCanDevNo(node))
            obj->OriginalId = node;
        std::string text = CanDevNoToText(IsCanDevNo(node) ? node : 0);
        // The object passes to the list with the call and must not be used here afterwards.
        if (List->AddSensor(text, std::move(obj)) < 0) {
            Code = SenCodeBadList;
            result = false;
            continue;
        }
        result = true;
    }
    return result;
}

bool TUniversalKeloProtocol::CheckAssignObject(const TKeloSenQ60AssignObject *Obj, int &Code) const
{
    if (!Obj) {
        Code = SenCodeNoObject;
        return false;
    }
    return Obj->CheckNodeIds(Code);
}

// Sends one frame to the sensor and waits for a single answer from the same node. Obj is used
// without a test for null, so callers run CheckAssignObject first. Unlike CanExchange, a missing
// answer is a failure here.
bool TUniversalKeloProtocol::SensorExchange(const TKeloSenQ60AssignObject *Obj, uint8_t Function, uint8_t Len,
                                            const uint8_t *Data, uint8_t ReplyFunction, uint32_t ReplyMask,
                                            uint32_t TimeoutMs, TVkxCanReply &Reply, int &Code)
{
    Reply = TVkxCanReply{};
    uint32_t elapsed = 0;
    bool timedOut = true;
    const uint32_t replyId = MakeCanId(ReplyFunction, CanClassPC, Obj->FoundId);
    if (!CanExchange(MakeCanId(Function, CanClassSensor, Obj->FoundId), Len, Data, 1, replyId, ReplyMask,
                     TimeoutMs, Code, elapsed, timedOut))
        return false;
    if (timedOut || CanReplies.Count() < 1 || !ParseEmbeddedCanReply(CanReplies[0], Reply) ||
        (Reply.Id & ReplyMask) != (replyId & ReplyMask)) {
        Code = SenCodeNoSensorReply;
        return false;
    }
    Code = 0;
    return true;
}

// Must come before reads and writes of sensor memory: those name only a one-byte offset and so act
// on the page selected last.
bool TUniversalKeloProtocol::SelectSensorPage(const TKeloSenQ60AssignObject *Obj, uint8_t Page, uint32_t TimeoutMs,
                                              int &Code)
{
    if (!CheckAssignObject(Obj, Code))
        return false;
    TVkxCanReply reply;
    uint8_t data[1] = {Page};
    if (!SensorExchange(Obj, 104, 1, data, 105, CanFunctionMask | CanNodeMask, TimeoutMs, reply, Code))
        return false;
    // The sensor repeats the page, but the top bit is left out of the comparison: for page 135
    // both 135 and 7 are accepted.
    if (reply.Len != 1 || (reply.Data[0] & 0x7F) != (Page & 0x7F)) {
        Code = SenCodeNoSensorReply;
        return false;
    }
    return true;
}

bool TUniversalKeloProtocol::ReadSensorBytes(const TKeloSenQ60AssignObject *Obj, int Count, const uint8_t *Offsets,
                                             uint32_t TimeoutMs, TCanDataBytes &Bytes, int &Code)
{
    Bytes.fill(0);
    if (!CheckAssignObject(Obj, Code))
        return false;
    // The offsets themselves are the frame's data and each is answered by one byte, so 8 is the
    // most a single CAN frame can ask for.
    if (Count < 1 || Count > 8 || !Offsets) {
        // No frame can carry such a read.
        Code = VkxCodeNotSent;
        return false;
    }
    TVkxCanReply reply;
    if (!SensorExchange(Obj, 100, static_cast<uint8_t>(Count), Offsets, 101, CanFunctionMask | CanNodeMask,
                        TimeoutMs, reply, Code))
        return false;
    // A different number of bytes could not be matched to the offsets, so the answer is refused as
    // a whole.
    if (reply.Len != Count) {
        Code = SenCodeNoSensorReply;
        return false;
    }
    Bytes = reply.Data;
    return true;
}

bool TUniversalKeloProtocol::ReadSensorBytes8(const TKeloSenQ60AssignObject *Obj, const uint8_t *Offsets,
                                              uint32_t TimeoutMs, TCanDataBytes &Bytes, int &Code)
{
    return ReadSensorBytes(Obj, 8, Offsets, TimeoutMs, Bytes, Code);
}

// Reads the first 40 bytes of page 0 in five frames of 8 and fills in each text as soon as its
// last byte is there. If a later frame fails, the parts already read remain in the object.
bool TUniversalKeloProtocol::ReadSensorIdentity(TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code)
{
    if (!CheckAssignObject(Obj, Code))
        return false;
    // Done before the first read, so a failed attempt cannot leave the identity of another sensor
    // behind.
    Obj->ClearIdentity();
    if (!SelectSensorPage(Obj, 0, TimeoutMs, Code))
        return false;
    std::string memory;
    for (uint8_t start = 0; start < 40; start += 8) {
        TCanDataBytes offsets, bytes;
        FillCanDataSequence8(start, offsets);
        if (!ReadSensorBytes8(Obj, offsets.data(), TimeoutMs, bytes, Code))
            return false;
        memory.append(bytes.begin(), bytes.end());
        // The sensor keeps its texts in its own 8-bit code page.
        auto text = [&memory](size_t from, size_t count) {
            return TextCodec::Win1252ToUtf8(std::string_view(memory).substr(from, count));
        };
        // A text is taken in the block that completes it. Bytes 6 to 13 are there after the block
        // at 8, bytes 14 to 29 only after the block at 24. The block at 16 completes nothing.
        switch (start) {
        case 0:
            Obj->SetSensorType(static_cast<uint8_t>(memory[0]));
            Obj->SetElementSize(static_cast<uint8_t>(memory[1]));
            Obj->SetElementInfoText(text(2, 4));
            break;
        case 8:
            Obj->SetFirmwareText2(text(6, 8));
            break;
        case 24:
            Obj->SetSerialText(text(14, 16));
            break;
        case 32:
            Obj->SetFirmwareText(text(32, 8));
            break;
        default:
            break;
        }
    }
    Code = 0;
    return true;
}

bool TUniversalKeloProtocol::ReadSensorCanAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs,
                                                  uint8_t &Value, int &Code)
{
    Value = 0;
    if (!SelectSensorPage(Obj, 0, TimeoutMs, Code))
        return false;
    TCanDataBytes bytes;
    // Byte 41 of page 0 holds the address; WriteSensorCanAddress changes the same byte.
    const uint8_t offset[1] = {41};
    if (!ReadSensorBytes(Obj, 1, offset, TimeoutMs, bytes, Code))
        return false;
    Value = bytes[0];
    return true;
}

// Writes the low byte of TargetAddress to offset 41. It selects no page itself, so page 0 must be
// active. The memory checksum is not adjusted here.
bool TUniversalKeloProtocol::WriteSensorCanAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs,
                                                   int &Code)
{
    if (!CheckAssignObject(Obj, Code))
        return false;
    const uint8_t data[2] = {41, static_cast<uint8_t>(Obj->TargetAddress)};
    TVkxCanReply reply;
    if (!SensorExchange(Obj, 98, 2, data, 99, CanFunctionMask | CanNodeMask, TimeoutMs, reply, Code))
        return false;
    // The answer repeats offset and value, which confirms that the intended byte was written.
    if (reply.Len != 2 || reply.Data[0] != data[0] || reply.Data[1] != data[1]) {
        Code = SenCodeNoSensorReply;
        return false;
    }
    return true;
}

bool TUniversalKeloProtocol::UpdateSensorChecksum(const TKeloSenQ60AssignObject *Obj, int Delta, uint32_t TimeoutMs,
                                                  int &Code)
{
    if (!CheckAssignObject(Obj, Code) || !Obj->CheckSensorType(Code))
        return false;
    // The checksum sits in the last two bytes of the memory: page 1 of a 512-byte
    // memory, page 7 (with the block bit) of a 2 KB one.
    const uint8_t page = Obj->ElementSize == 512 ? 1 : 135;
    if (!SelectSensorPage(Obj, page, TimeoutMs, Code))
        return false;
    // With 256 bytes to a page, page 1 puts these at 510 and 511, page 7 at 2046 and 2047.
    const uint8_t offsets[2] = {254, 255};
    TCanDataBytes bytes;
    if (!ReadSensorBytes(Obj, 2, offsets, TimeoutMs, bytes, Code))
        return false;
    // Low byte first. A stored 0xFF00 stands for the sum 0x00FF; a change of 2 makes it 0x0101,
    // which is stored as 0xFEFE. A negative Delta works too, as the arithmetic wraps at 16 bits.
    const uint16_t oldSum = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    // The stored value is the inverted byte sum: undo, add the change, invert again.
    const uint16_t newSum = static_cast<uint16_t>(~static_cast<uint16_t>(static_cast<uint16_t>(~oldSum) + Delta));
    // Offset and value in pairs, so both checksum bytes change with one frame.
    const uint8_t data[4] = {254, static_cast<uint8_t>(newSum & 0xFF), 255, static_cast<uint8_t>(newSum >> 8)};
    TVkxCanReply reply;
    if (!SensorExchange(Obj, 98, 4, data, 99, CanFunctionMask | CanNodeMask, TimeoutMs, reply, Code))
        return false;
    if (reply.Len != 4 || !std::equal(data, data + 4, reply.Data.begin())) {
        Code = SenCodeNoSensorReply;
        return false;
    }
    return true;
}

// Sends the write function without data, after address and checksum are stored. True means the
// request was sent; a missing answer is not treated as an error.
bool TUniversalKeloProtocol::ApplySensorAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code)
{
    if (!CheckAssignObject(Obj, Code))
        return false;
    uint32_t elapsed = 0;
    bool timedOut = true;
    return CanExchange(MakeCanId(98, CanClassSensor, Obj->FoundId), 0, nullptr, 1,
                       MakeCanId(99, CanClassPC, Obj->FoundId), CanFunctionMask | CanNodeMask, TimeoutMs, Code,
                       elapsed, timedOut);
}

// Changes the address in a fixed order: select page 0, read the old byte, write the new one,
// correct the checksum, apply. Each step relies on the one before, and the first failure ends the
// sequence with its code.
bool TUniversalKeloProtocol::ChangeSensorAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code)
{
    if (!Obj) {
        Code = SenCodeNoObject;
        return false;
    }
    // Addressed by its device number, whatever address it answers under now.
    TKeloSenQ60AssignObject copy;
    // A copy is addressed instead of the caller's object, so Obj keeps the FoundId under which the
    // sensor was found.
    copy.CopyFrom(*Obj);
    copy.FoundId = Obj->OriginalId;
    if (!SelectSensorPage(&copy, 0, TimeoutMs, Code))
        return false;
    // The checksum changes by what the address byte changes by; the byte is read
    // rather than taken from the found id, which is a device number for a sensor
    // found under it.
    TCanDataBytes stored;
    const uint8_t offset[1] = {41};
    // Has to come before the write; read afterwards, the byte would equal the target and the
    // checksum would not change.
    if (!ReadSensorBytes(&copy, 1, offset, TimeoutMs, stored, Code))
        return false;
    if (!WriteSensorCanAddress(&copy, TimeoutMs, Code))
        return false;
    // Going from address 5 to 12 gives 7, and back from 12 to 5 gives -7. Only the low byte of
    // TargetAddress counts, as only that is written.
    const int delta = static_cast<int>(Obj->TargetAddress & 0xFF) - static_cast<int>(stored[0]);
    if (!UpdateSensorChecksum(&copy, delta, TimeoutMs, Code))
        return false;
    return ApplySensorAddress(&copy, TimeoutMs, Code);
}
