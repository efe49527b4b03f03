/*
 * Extends the global VKX client of the same name with its own receive loop, counted status and
 * door requests, and typed events. Received characters pass from DataReceived to
 * ProcessCharacters, are cut into datagrams by ParseVariantReceived, and reach DispatchReply
 * through ReplyHandler. DispatchReply fills the shared result fields, sets a received flag and
 * raises the matching event. The blocking requests rely on this: they clear the flag, send, and
 * process messages until the dispatch sets it or time runs out. The device address must be set
 * before a request is sent.
 */
#include "UnitKeloVkxTestCl.h"

#include "SysUtils.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <exception>

namespace vkxtest {

namespace {

// Restores the reply timer's enabled state of the moment parsing began.
class TimerHold {
public:
    // Stops the timer at once and remembers whether it was running. A null port makes both this
    // and Restore do nothing.
    explicit TimerHold(TNorvComPort *Port) : timer_(Port ? Port->TimeoutTimer.get() : nullptr)
    {
        if (timer_) {
            was_ = timer_->Enabled();
            timer_->SetEnabled(false);
        }
    }
    // Called explicitly and not from a destructor, because after a delivered reply the timer must
    // stay as the handlers left it.
    void Restore()
    {
        if (timer_)
            timer_->SetEnabled(was_);
    }

private:
    TNorvComTimer *timer_;
    bool was_ = false;
};

} // namespace

// The base class has the same name in the global namespace, hence the leading colons here and in
// the calls below.
TUniversalKeloProtocol::TUniversalKeloProtocol(TNorvComPort *Port) : ::TUniversalKeloProtocol(Port)
{
    ReplyHandler = [this](::TVKXComPortReceiver *Sender) { DispatchReply(Sender); };
}

// Leftover characters from the previous device would otherwise be parsed against the new address.
void TUniversalKeloProtocol::SetDeviceAddress(uint8_t Value)
{
    DeviceAddress = Value;
    ClearReceiveBuffer();
}

// Replaces the whole set of events at once; an empty function switches its event off, as the calls
// below test for it. The reply handler is installed again as well, so replies keep going to
// DispatchReply.
void TUniversalKeloProtocol::SetEventHandlers(
    TVkxNotifyEvent OnEcho_, TVkxDatagramEvent OnDatagram_, TVkxNotifyEvent OnFrameError_,
    TVkxIdentificationEvent OnIdentification_, TVkxIdentification17Event OnIdentification17_,
    TVkxProductInfoEvent OnProductInfo_, TVkxSystemStatusEvent OnSystemStatus_, TVkxFeatureFlagsEvent OnFeatureFlags_,
    TVkxDoorDataEvent OnDoorData_, TVkxCountingResultsEvent OnCountingResults_, TVkxMemoryDataEvent OnMemoryData_,
    TVkxAcknowledgementEvent OnAcknowledgement_, TVkxErrorReplyEvent OnErrorReply_,
    TVkxOtherDatagramEvent OnOtherDatagram_, TVkxReplyNotifyEvent OnReplyDone_, TVkxReplyNotifyEvent OnAfterReply_,
    TVkxInstallationStatusEvent OnInstallationStatus_, TVkxInstallationDataEvent OnInstallationData_,
    TVkxInstallationCyclesEvent OnInstallationCycles_)
{
    OnEcho = std::move(OnEcho_);
    OnDatagram = std::move(OnDatagram_);
    OnFrameError = std::move(OnFrameError_);
    OnIdentification = std::move(OnIdentification_);
    OnIdentification17 = std::move(OnIdentification17_);
    OnProductInfo = std::move(OnProductInfo_);
    OnSystemStatus = std::move(OnSystemStatus_);
    OnFeatureFlags = std::move(OnFeatureFlags_);
    OnDoorData = std::move(OnDoorData_);
    OnCountingResults = std::move(OnCountingResults_);
    OnMemoryData = std::move(OnMemoryData_);
    OnAcknowledgement = std::move(OnAcknowledgement_);
    OnErrorReply = std::move(OnErrorReply_);
    OnOtherDatagram = std::move(OnOtherDatagram_);
    OnReplyDone = std::move(OnReplyDone_);
    OnAfterReply = std::move(OnAfterReply_);
    OnInstallationStatus = std::move(OnInstallationStatus_);
    OnInstallationData = std::move(OnInstallationData_);
    OnInstallationCycles = std::move(OnInstallationCycles_);
    ReplyHandler = [this](::TVKXComPortReceiver *Sender) { DispatchReply(Sender); };
}

void TUniversalKeloProtocol::ReceivedCharacters(TCustomComPort *Sender, int Count)
{
    DataReceived(Sender, Count);
}

void TUniversalKeloProtocol::DataReceived(TCustomComPort *Sender, int Count)
{
    // In installation mode the base class reads the port itself, so nothing may be taken from it
    // here first.
    if (InstallationMode) {
        ::TUniversalKeloProtocol::DataReceived(Sender, Count);
        return;
    }
    if (Count <= 0 || !Port)
        return;
    std::string data;
    // A read failure ends as an error text and flag on a closed port; the exception does not
    // travel on into the caller, and no data from the failed read is parsed.
    try {
        Port->ReadStrLogged(data, Count);
    } catch (const std::exception &e) {
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        Port->Close();
        return;
    }
    ProcessCharacters(data);
}

// Data may hold part of a datagram or several of them; the rest stays in RxBuffer until more
// arrives.
void TUniversalKeloProtocol::ProcessCharacters(const std::string &Data)
{
    RxBuffer += Data;
    // Handlers below process events and may receive more characters; those are
    // only appended and parsed by the loop already running.
    if (parsing_)
        return;
    // Clears the flag even when a handler throws. If it stayed set, later characters would only
    // pile up in the buffer.
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{parsing_};
    parsing_ = true;
    ParseVariantReceived();
}

void TUniversalKeloProtocol::ParseVariantReceived()
{
    // A reply that is still arriving must not be cut off by the reply time-out; once a
    // complete reply went to the handlers, they own the timer.
    TimerHold hold(Port);
    bool delivered = false;
    for (;;) {
        // Taken before the step because ParseStep may change the state, and the test below needs
        // the old one.
        uint8_t before = RxState.State;
        bool progress = false;
        bool result = ParseStep(progress);
        if (!progress) {
            // A step without progress that began in vkxPreText is tried again; from another state
            // it means that the loop is finished for now.
            if (before == vkxPreText)
                continue;
            // After a delivered reply a handler may already have sent the next request and set the
            // timer for it, so the old state must not be put back.
            if (!delivered)
                hold.Restore();
            break;
        }
        uint8_t state = RxState.State;
        if (result && state == vkxComplete) {
            if (Port)
                Port->EndTransmit();
            // With DeviceAddress 7, a datagram from 7 to OwnAddress is a reply, one from
            // OwnAddress to 7 is the echo of our own request, and one from 8 is dropped. With
            // VkxAnyDevice, a valid station address is enough as the sender.
            bool fromDevice = DeviceAddress == VkxAnyDevice ? IsValidVkxStationAddress(RxState.Source)
                                                             : RxState.Source == DeviceAddress;
            bool reply = fromDevice && RxState.Destination == OwnAddress;
            EchoSeen = RxState.Destination == DeviceAddress && RxState.Source == OwnAddress;
            // DeviceSeen limits OnEcho to the first echo until the flag is cleared elsewhere,
            // while EchoSeen is set anew for every complete datagram.
            if (EchoSeen && !DeviceSeen) {
                DeviceSeen = true;
                if (OnEcho)
                    OnEcho(this);
            }
            if (reply) {
                // Stored before the handlers run, since DispatchReply takes its datagram from
                // LastReply.
                LastReply = RxState.Datagram;
                ReplyReceived = true;
                delivered = true;
                if (OnDatagram)
                    OnDatagram(this, LastReply);
                if (ReplyHandler)
                    ReplyHandler(this);
            }
            // Comes after the handlers because DispatchReply still reads RxState.Frame for its
            // status texts.
            ResetDatagram();
        } else if (!result && state != vkxHunt) {
            // Reached for a failed step in a state other than vkxHunt. The loop goes on
            // afterwards, so a good datagram behind a damaged one is still found.
            if (OnFrameError)
                OnFrameError(this);
            if (state != vkxPreText) {
                ResetDatagram();
                // A damaged frame is no answer, so the reply time-out gets back its former state
                // unless a reply was already delivered.
                if (!delivered)
                    hold.Restore();
            }
        }
    }
}

// ---- requests -------------------------------------------------------------------

bool TUniversalKeloProtocol::SendVariantBody(const std::string &Body, int &Code)
{
    // An empty body is never sent and gives the same VkxCodeNotSent as a failed transmission.
    bool ok = !Body.empty() && SendDatagram(AddVkxAddressHeader(DeviceAddress, OwnAddress, Body));
    Code = ok ? 0 : VkxCodeNotSent;
    return ok;
}

bool TUniversalKeloProtocol::SendSystemStatusRequestWithCount(uint8_t Count, int &Code)
{
    return SendVariantBody(BuildSystemStatusRequestWithCount(Count), Code);
}

// Returns true only for an answer with exactly the requested count. If 2 values were asked for and
// the answer carries 3, the result is VkxCodeNoReply and both arrays stay zero, just as after a
// time-out.
bool TUniversalKeloProtocol::QuerySystemStatusWithCount(uint8_t Count, uint32_t TimeoutMs, int &Code,
                                                        uint32_t &Elapsed, std::array<uint16_t, 5> &StatusWords_,
                                                        std::array<uint16_t, 16> &StatusValues_)
{
    Elapsed = 0;
    StatusWords_ = {};
    StatusValues_ = {};
    // Cleared before sending; otherwise an earlier answer would end the wait at once.
    StatusReceived = false;
    if (!SendSystemStatusRequestWithCount(Count, Code))
        return false;
    bool timedOut = false;
    // The wait processes messages, and the reply is received and dispatched inside it.
    // OnSystemStatus therefore runs before this method returns.
    Elapsed = DelayWithMessagesAbortable(StatusReceived, TimeoutMs, timedOut);
    if (timedOut || StatusCount != Count) {
        Code = VkxCodeNoReply;
        return false;
    }
    StatusWords_ = StatusWords;
    StatusValues_ = StatusValues;
    Code = 0;
    return true;
}

bool TUniversalKeloProtocol::SendDoorStates(int Count, const uint8_t *FAs, const uint8_t *States, int &Code)
{
    return SendVariantBody(BuildDoorStatesRequest(Count, FAs, States), Code);
}

// Succeeds when the paired answer names the same function areas in the same order. The states in
// it are handed to the caller and not compared with those sent.
bool TUniversalKeloProtocol::SetDoorStates(int Count, const uint8_t *FAs, const uint8_t *States, uint32_t TimeoutMs,
                                           int &Code, uint32_t &Elapsed, std::array<uint8_t, 16> &FirstStates,
                                           std::array<uint8_t, 16> &SecondStates)
{
    Elapsed = 0;
    FirstStates = {};
    SecondStates = {};
    PairedDoorReceived = false;
    if (!SendDoorStates(Count, FAs, States, Code))
        return false;
    bool timedOut = false;
    Elapsed = DelayWithMessagesAbortable(PairedDoorReceived, TimeoutMs, timedOut);
    std::array<uint8_t, 16> sent{};
    // A count of 20 is treated as 16 and a null list as 0, which keeps the copy inside the array.
    int n = FAs ? std::clamp(Count, 0, 16) : 0;
    std::copy(FAs, FAs + n, sent.begin());
    // The whole array is compared, unused places included: for areas 1 and 2 the answer must hold
    // 1, 2 and then fourteen zeros.
    if (timedOut || PairedDoorData.Count != n || PairedDoorData.FAs != sent) {
        Code = VkxCodeNoReply;
        return false;
    }
    FirstStates = PairedDoorData.FirstStates;
    SecondStates = PairedDoorData.SecondStates;
    Code = 0;
    return true;
}

// ---- reply dispatch ---------------------------------------------------------------

void TUniversalKeloProtocol::DecodeCountingBlocks(const TVkxDatagram &D)
{
    TVkxCountingBlocks r;
    bool ok = ParseCountingBlocksReply(D.Version, D.Payload, r);
    // The fields are overwritten even when parsing fails, so they are valid only while
    // CountingReceived is true.
    CountingBlockCount = r.BlockCount;
    CountingFlag = r.Ordered;
    CountingBlocks = r.Blocks;
    CountingEntryCount = r.EntryCount;
    // The count and the function areas also go into the general list fields, as DispatchReply
    // passes ListFirst to the counting event.
    ListCount = r.EntryCount;
    ListFirst = r.FAs;
    CountStatus = r.Status;
    if (ok) {
        StatusCode = VkxStatusCountingBlocks;
        StatusText = "C " + IntToHex(D.Version, 2) + " " + IntToHex(r.BlockCount, 2) + " " +
                     IntToHex(r.EntryCount, 2);
    } else {
        StatusCode = 275;
        StatusText = D.Payload + " " + RxState.Frame;
    }
    CountingReceived = ok;
}

// Sorts a reply by type letter and version. For most types the received flag is cleared, the base
// class decodes, and the typed event follows only if the flag was set again, so a reply that
// failed to decode never reports old values.
void TUniversalKeloProtocol::DispatchReply(::TVKXComPortReceiver *Sender)
{
    // A copy: the events may wait and so let the next reply overwrite LastReply.
    const TVkxDatagram d = LastReply;
    const uint8_t v = d.Version;
    bool other = false;
    switch (d.TypeId) {
    case 'C':
        if (v == 0x20 || v == 0x21 || v == 0x30 || v == 0x31) {
            CountingReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            // These versions carry one block, which is presented in the form of the multi-block
            // answers so that listeners need only one event. The flag is true for 0x21 and 0x31
            // and false for 0x20 and 0x30.
            CountingBlockCount = 1;
            CountingFlag = v == 0x21 || v == 0x31;
            CountingBlocks = {};
            CountingBlocks[0] = CountRecords;
            CountingEntryCount = ListCount;
        } else if (v == 0x22 || v == 0x32) {
            DecodeCountingBlocks(d);
        } else {
            other = true;
        }
        if (!other && CountingReceived && OnCountingResults)
            OnCountingResults(this, v, CountingBlockCount, CountingFlag, CountingBlocks, CountStatus, ListFirst,
                              CountingEntryCount);
        break;
    case 'D':
        if (v == 0x10 || v == 0x20) {
            TVkxPairedDoorData paired;
            // Version 0x10 is tried as a paired answer first. If it fits, only the data and flag
            // that SetDoorStates waits for are set, and OnDoorData is not raised; otherwise it is
            // decoded as ordinary door data, like 0x20.
            if (v == 0x10 && ParsePairedDoorDataReply(d.Payload, paired)) {
                PairedDoorData = paired;
                PairedDoorReceived = true;
            } else {
                DoorDataReceived = false;
                ::TUniversalKeloProtocol::DispatchReply(Sender);
                if (DoorDataReceived && OnDoorData)
                    OnDoorData(this, v, ListCount, DoorExtra, DoorStates, ListFirst);
            }
        } else {
            other = true;
        }
        break;
    case 'E':
        if (v == 0x10) {
            // Raised before the base class decodes the payload, so listeners get the raw bytes
            // while the acknowledgement fields still hold older values.
            if (OnErrorReply)
                OnErrorReply(this, v, d.Payload);
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            uint8_t letter = 0, code = 0;
            std::string data;
            // Parsed again only to learn whether the payload is well formed; the values passed on
            // come from the acknowledgement fields.
            if (ParseErrorReply(d.Payload, letter, code, data) && OnAcknowledgement)
                OnAcknowledgement(this, TVkxAckFlags{AckE, AckU, AckB, AckP, AckN, AckR, AckZ}, AckRunLevelValue);
        } else {
            other = true;
        }
        break;
    case 'F':
        if (v == 0x10) {
            FeatureFlagsReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (FeatureFlagsReceived && OnFeatureFlags)
                OnFeatureFlags(this, FeatureFlags);
        } else {
            other = true;
        }
        break;
    case 'I':
        if (v == 0x10 || v == 0x11) {
            IdReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (IdReceived && OnIdentification)
                OnIdentification(this, IdName, IdNameTerminated, ListFirst, IdPairSecond, ListCount, IdDeviceNumber);
        } else if (v == 0x17) {
            Id17Received = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (Id17Received && OnIdentification17)
                OnIdentification17(this, Id17Count, Id17Flags);
        } else if (v == 0x18) {
            ProductInfoReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (ProductInfoReceived && OnProductInfo)
                OnProductInfo(this, ProductIndex, ProductName, Firmware1, Firmware2);
        } else {
            other = true;
        }
        break;
    case 'M':
        if (v == 0x10) {
            MemReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (MemReceived && OnMemoryData)
                OnMemoryData(this, MemAddress, MemCount, MemData);
        } else {
            other = true;
        }
        break;
    case 'S':
        if (v == 0x20) {
            // The same flag ends the wait in QuerySystemStatusWithCount, so clearing it here keeps
            // a reply that fails to decode from counting as an answer.
            StatusReceived = false;
            ::TUniversalKeloProtocol::DispatchReply(Sender);
            if (StatusReceived && OnSystemStatus)
                OnSystemStatus(this, StatusWords, StatusValues, StatusCount);
        } else {
            other = true;
        }
        break;
    default:
        // Embedded CAN replies included: this client does not reach sensors.
        StatusCode = 258;
        StatusText = std::string(1, static_cast<char>(d.TypeId)) + " " + RxState.Frame;
        if (OnOtherDatagram)
            OnOtherDatagram(this, d.TypeId, v, d.Payload);
        break;
    }
    // A known letter with an unsupported version ends here. A 'D' reply of version 0x30, for
    // example, gives a status text that starts with "30", and its payload goes out unparsed
    // through the event that unknown letters also use.
    if (other) {
        StatusCode = 259;
        StatusText = IntToHex(v, 2) + " " + RxState.Frame;
        if (OnOtherDatagram)
            OnOtherDatagram(this, d.TypeId, v, d.Payload);
    }
    // Both run for every dispatched reply, whichever branch was taken and even if decoding failed,
    // and OnReplyDone always comes first.
    if (OnReplyDone)
        OnReplyDone(this);
    if (OnAfterReply)
        OnAfterReply(this);
}

} // namespace vkxtest
