#include "UnitKeloProtCl.h"

#include "SysUtils.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <exception>

namespace {

const char StartText[] = "KELO";

std::string Hex2(unsigned v)
{
    return IntToHex(v & 0xFF, 2);
}

} // namespace

// ============================================================================
// TVKXComPortReceiver
// ============================================================================

TVKXComPortReceiver::TVKXComPortReceiver(TNorvComPort *Port) : TComPortReceiver(Port) {}

TVKXComPortReceiver::~TVKXComPortReceiver()
{
    // The port outlives a client that its owner frees; it must not call into a freed receiver.
    if (hooked_ && Port)
        Port->OnRxChar = nullptr;
}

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

void TVKXComPortReceiver::ClearReceiveBuffer()
{
    RxBuffer.clear();
    ResetDatagram();
}

bool TVKXComPortReceiver::ParseStep(bool &Progress)
{
    bool result = false;
    Progress = false;
    size_t consumed = 0;
    switch (RxState.State) {
    case vkxHunt: {
        size_t p = RxBuffer.find(StartText);
        if (p == 0) {
            RxState.State = vkxHeader;
            Progress = true;
            result = true;
        } else if (p != std::string::npos) {
            consumed = p;
            RxState.PreText = RxBuffer.substr(0, p);
            RxState.State = vkxPreText;
            Progress = true;
        } else if (RxBuffer.size() > VkxMaxPreText) {
            // The last 3 characters may be the beginning of a start text.
            consumed = RxBuffer.size() - 3;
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
        if (RxBuffer.size() >= static_cast<size_t>(VkxHeaderLength)) {
            consumed = VkxHeaderLength;
            RxState.Frame = RxBuffer.substr(0, consumed);
            int code = 0;
            if (CheckVkxHeader(RxState.Frame, RxState.Destination, RxState.Source, code, RxState.Datagram.Len)) {
                RxState.State = vkxBody;
                result = true;
            } else {
                RxState.State = vkxHeaderError;
                StatusCode = VkxStatusHeaderError;
                StatusText = IntToHex(static_cast<uint64_t>(code), 3) + " " + RxState.Frame;
            }
            Progress = true;
        }
        break;
    case vkxBody: {
        size_t need = RxState.Datagram.Len + 1u;
        if (RxBuffer.size() >= need) {
            consumed = need;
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
    RxBuffer.erase(0, consumed);
    return result;
}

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

void TVKXComPortReceiver::ProcessCharacters(const std::string &Data)
{
    RxBuffer += Data;
    // A handler below may process events and so receive more characters; those
    // are only appended here and parsed by the loop already running.
    if (parsing_)
        return;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{parsing_};
    parsing_ = true;
    ParseReceived();
}

void TVKXComPortReceiver::ParseReceived()
{
    for (;;) {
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
            if (Port)
                Port->EndTransmit();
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
                if (OnDatagram)
                    OnDatagram(this, LastReply);
                if (ReplyHandler)
                    ReplyHandler(this);
            }
            ResetDatagram();
        } else if (!result && state != vkxHunt) {
            if (OnFrameError)
                OnFrameError(this);
            if (state != vkxPreText)
                ResetDatagram();
        }
    }
}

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
    ReplyHandler = [this](TVKXComPortReceiver *Sender) { DispatchReply(Sender); };
}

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

void TUniversalKeloProtocol::Start()
{
    TVKXComPortReceiver::Start();
}

// ---- senders ----------------------------------------------------------------

bool TUniversalKeloProtocol::SendBody(const std::string &Body, int &Code)
{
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
    if (!IsValidLineSettingForProtocol(ProtocolName, Settings)) {
        Code = VkxCodeBadLineSettings;
        return false;
    }
    std::string body = BuildLineSettingsRequest10(ProtocolName, Settings);
    SentLineSettings = body.substr(2);
    return SendBody(body, Code);
}

// ---- waiting ------------------------------------------------------------------

template <class Send>
bool TUniversalKeloProtocol::Await(bool &Flag, Send &&SendRequest, uint32_t TimeoutMs, int TimeoutCode, int &Code,
                                   uint32_t &Elapsed)
{
    Elapsed = 0;
    Flag = false;
    if (!SendRequest(Code))
        return false;
    bool timedOut = false;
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
    if (MemAddress != Address || MemCount != Count || MemData.size() < static_cast<size_t>(MemCount)) {
        Code = VkxCodeNoReply;
        return false;
    }
    Buffer = MemData.substr(0, MemCount);
    return true;
}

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
    int n = FAs ? std::clamp(Count, 0, 16) : 0;
    std::copy(FAs, FAs + n, given.begin());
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

bool TUniversalKeloProtocol::ChangeLineSettings(const std::string &ProtocolName, const TComLineSettings &Settings,
                                                uint32_t TimeoutMs, int &Code, uint32_t &Elapsed)
{
    if (!Await(AckB, [&](int &c) { return SendLineSettingsRequest(ProtocolName, Settings, c); }, TimeoutMs,
               VkxCodeNoAck, Code, Elapsed))
        return false;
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
    if (Good) {
        StatusCode = GoodCode;
        StatusText = GoodText;
    } else {
        StatusCode = BadCode;
        StatusText = D.Payload + " " + RxState.Frame;
    }
}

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
    for (size_t i = 0; i < std::min<size_t>(id.Count, 16); ++i)
        text += " " + std::to_string(id.First[i]) + " " + std::string(1, static_cast<char>(id.Second[i]));
    SetStatus(ok, -4, 278, text, D);
    IdReceived = ok;
}

void TUniversalKeloProtocol::DecodeIdentification17Reply(const TVkxDatagram &D)
{
    TVkxIdentification17 r;
    bool ok = ParseIdentification17Reply(D.Payload, r);
    Id17Count = r.Count;
    Id17Flags = r.Flags;
    std::string text = "I " + std::to_string(r.Count);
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
    std::string text = "C " + Hex2(D.Version) + " " + Hex2(r.Count);
    for (size_t i = 0; i < r.Count; ++i)
        text += " " + Hex2(r.FAs[i]) + " " + Hex2(r.Status[i]) + " " + Hex2(r.Records[i].Head1) + " " +
                Hex2(r.Records[i].Head2) + " " + IntToHex(r.Records[i].Count1, 4) + " " +
                IntToHex(r.Records[i].Count2, 4);
    SetStatus(ok, -2, 275, text, D);
    CountingReceived = ok;
}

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
    if (ok)
        CanReplies.Add(D.Payload);
    SetStatus(ok, -10, 290, "A " + D.Payload, D);
}

void TUniversalKeloProtocol::HandleAcknowledgement(uint8_t Letter, uint8_t Code, const std::string &Data)
{
    if (Code != 0)
        return;
    switch (Letter) {
    case 'E':
        if (Data == AckTestPattern)
            AckE = true;
        break;
    case 'U':
        if (Data.size() == 1) {
            AckRunLevelValue = static_cast<uint8_t>(Data[0]);
            AckU = true;
        }
        break;
    case 'B':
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

void TUniversalKeloProtocol::DispatchReply(TVKXComPortReceiver *)
{
    const TVkxDatagram &d = LastReply;
    const uint8_t v = d.Version;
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
