#pragma once
// The PC side of the VKX protocol on a serial port: TVKXComPortReceiver cuts
// datagrams out of the received characters and tells the echo of an own
// request from a device's reply; TUniversalKeloProtocol sends the requests,
// waits for the replies while processing events, and keeps the last reply of
// each kind. Operations never raise; they return false and a code.

#include "UnitKeloProt.h"
#include "UnitNorvComPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TVKXComPortReceiver;
using TVkxNotifyEvent = std::function<void(TVKXComPortReceiver *Sender)>;
using TVkxDatagramEvent = std::function<void(TVKXComPortReceiver *Sender, const TVkxDatagram &Datagram)>;

// Status codes of framing errors.
constexpr int VkxStatusHeaderError = 256;
constexpr int VkxStatusCheckError = 257;
constexpr int VkxStatusOverflow = 261;
// More characters than this without a start text are dropped (all but the last 3).
constexpr size_t VkxMaxPreText = 202;

class TVKXComPortReceiver : public TComPortReceiver {
public:
    explicit TVKXComPortReceiver(TNorvComPort *Port);
    ~TVKXComPortReceiver() override;

    void Start() override;
    void ResetDatagram();
    void ClearReceiveBuffer();
    // One transition of the frame state machine.
    bool ParseStep(bool &Progress);
    // The port's received-character handler: reads Count characters and parses them.
    virtual void DataReceived(TCustomComPort *Sender, int Count);
    // Parses characters already read (the part of DataReceived after the read).
    void ProcessCharacters(const std::string &Data);
    // "KELO" and check byte around the body, written as one frame; false when not all was written.
    bool SendDatagram(const std::string &AddressedBody);

    uint8_t DeviceAddress = 1;
    uint8_t OwnAddress = VkxPcAddress;
    std::string RxBuffer;
    TVkxReceiveState RxState;
    bool ReplyReceived = false;
    TVkxDatagram LastReply;
    TVkxNotifyEvent OnEcho;
    TVkxDatagramEvent OnDatagram;
    TVkxNotifyEvent OnFrameError;
    TVkxNotifyEvent ReplyHandler;

private:
    void ParseReceived();
    bool hooked_ = false;
    bool parsing_ = false;
};

// Result codes of the protocol client.
constexpr int VkxCodeNotSent = 0x9400;
constexpr int VkxCodeNoAck = 1033;
constexpr int VkxCodeNoReply = 1034;
constexpr int VkxCodeBadWriteLength = 1036;
constexpr int VkxCodeBadLineSettings = 1040;

struct TVkxDeviceNumber {
    uint8_t Year = 0;
    uint16_t Serial = 0;
};

class TUniversalKeloProtocol;
using TVkxInstallationStatusEvent = std::function<void(TUniversalKeloProtocol *Sender, uint8_t Key)>;
using TVkxInstallationDataEvent = std::function<void(TUniversalKeloProtocol *Sender, uint8_t Key, uint8_t Sequence,
                                                     const std::string &Values, int Cycles)>;
using TVkxInstallationCyclesEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Key, int Cycles, const std::string &Values)>;

class TUniversalKeloProtocol : public TVKXComPortReceiver {
public:
    explicit TUniversalKeloProtocol(TNorvComPort *Port);

    void SetEventHandlers(TVkxNotifyEvent OnEcho, TVkxDatagramEvent OnDatagram, TVkxNotifyEvent OnFrameError,
                          TVkxInstallationStatusEvent OnInstallationStatus,
                          TVkxInstallationDataEvent OnInstallationData,
                          TVkxInstallationCyclesEvent OnInstallationCycles);
    void Start() override;

    // ---- senders: true when the request was written; Code 0, 0x9400, or an argument code
    bool SendIdentificationRequest(uint8_t Version, int &Code);
    bool SendIdentification17Request(int &Code);
    bool SendProductInfoRequest(uint8_t Index, int &Code);
    bool SendFeatureFlagsQuery(int &Code);
    bool SendFeatureFlagsSet(uint32_t Flags, int &Code);
    bool SendRunLevelQuery(int &Code);
    bool SendRunLevelRequest(uint8_t Level, int &Code);
    bool SendSystemStatusRequest(int &Code);
    bool SendStatusRequest(uint8_t Version, int &Code);
    bool SendMemoryReadRequest(uint32_t Address, int Count, int &Code);
    // Data must be 1..185 bytes, else Code 1036 and nothing is sent.
    bool SendMemoryWriteRequest(uint32_t Address, const std::string &Data, int &Code);
    bool SendEraseSectorRequest(uint32_t Address, int &Code);
    bool SendRunFromAddressRequest(uint32_t Address, int &Code);
    // An entry whose table index falls outside 1..16 makes a table that cannot be
    // built: nothing is sent and Code is 0x9400.
    bool SendElementTable(uint8_t Value, int Count, uint16_t Word, int Offset, const TVkxElementEntry *Entries,
                          int &Code);
    bool SendClearElementTable(int &Code);
    bool SendDoorDataRequest(uint8_t FA, int &Code);
    bool SendAllDoorDataRequest(int &Code);
    bool SendCountingResultsRequest(uint8_t FirstFA, uint8_t LastFA, uint8_t Option, int &Code);
    bool SendCountingResultsRequestAll(uint8_t FirstFA, uint8_t LastFA, int &Code);
    bool SendCountingResults5Request(uint8_t FirstFA, uint8_t LastFA, int Count, const uint16_t *Values,
                                     const uint8_t *States, const uint8_t *FAs, int &Code);
    // Settings not allowed for the protocol: Code 1040 and nothing is sent.
    bool SendLineSettingsRequest(const std::string &ProtocolName, const TComLineSettings &Settings, int &Code);

    // ---- queries and commands: true on success; Code and Elapsed (ms waited) always set
    bool QueryIdentification(uint8_t Version, uint32_t TimeoutMs, TVkxIdentification &Out, int &Code,
                             uint32_t &Elapsed);
    bool QueryIdentification17(uint32_t TimeoutMs, TVkxIdentification17 &Out, int &Code, uint32_t &Elapsed);
    bool QueryProductInfo(uint8_t Index, uint32_t TimeoutMs, TVkxProductInfo &Out, int &Code, uint32_t &Elapsed);
    bool QueryFeatureFlags(uint32_t TimeoutMs, uint32_t &Flags, int &Code, uint32_t &Elapsed);
    bool SetFeatureFlags(uint32_t Flags, uint32_t TimeoutMs, uint32_t &Reported, int &Code, uint32_t &Elapsed);
    bool QueryRunLevel(uint32_t TimeoutMs, uint8_t &Level, int &Code, uint32_t &Elapsed);
    // Level 0 returns right after sending (the analyzer restarts and does not answer).
    bool SetRunLevel(uint8_t Level, uint32_t TimeoutMs, uint8_t &Reported, int &Code, uint32_t &Elapsed);
    bool QuerySystemStatus(uint32_t TimeoutMs, TVkxSystemStatus &Out, int &Code, uint32_t &Elapsed);
    // Buffer gets Count bytes on success and is left untouched otherwise.
    bool ReadMemory(uint32_t Address, int Count, std::string &Buffer, uint32_t TimeoutMs, int &Code,
                    uint32_t &Elapsed);
    bool WriteMemory(uint32_t Address, const std::string &Data, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool EraseFlashSector(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool RunFromAddress(uint32_t Address, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool WriteElementTable(uint8_t Value, int Count, uint16_t Word, int Offset, const TVkxElementEntry *Entries,
                           uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool ClearElementTable(uint32_t TimeoutMs, int &Code, uint32_t &Elapsed);
    bool QueryAllDoorData(uint32_t TimeoutMs, TVkxDoorData &Out, int &Code, uint32_t &Elapsed);
    bool QueryCountingResults(uint8_t FirstFA, uint8_t LastFA, uint32_t TimeoutMs, TVkxCountingResults &Out,
                              int &Code, uint32_t &Elapsed);
    bool QueryCountingResults5(uint8_t FirstFA, uint8_t LastFA, int Count, const uint16_t *Values,
                               const uint8_t *States, const uint8_t *FAs, uint32_t TimeoutMs,
                               TVkxCountingResults &Out, int &Code, uint32_t &Elapsed);
    bool ChangeLineSettings(const std::string &ProtocolName, const TComLineSettings &Settings, uint32_t TimeoutMs,
                            int &Code, uint32_t &Elapsed);

    // The reply handler: decodes LastReply into the cache and sets its flag.
    void DispatchReply(TVKXComPortReceiver *Sender);
    void HandleAcknowledgement(uint8_t Letter, uint8_t Code, const std::string &Data);

    // ---- reply cache
    std::string AckTestPattern = std::string(10, '\0');
    std::string SentLineSettings;
    std::string IdName;
    bool IdNameTerminated = false;
    TVkxDeviceNumber IdDeviceNumber;
    uint8_t ListCount = 0;
    std::array<uint8_t, 16> ListFirst{};
    std::array<uint8_t, 16> IdPairSecond{};
    bool IdReceived = false;
    uint8_t Id17Count = 0;
    std::array<uint8_t, 11> Id17Flags{};
    bool Id17Received = false;
    uint8_t ProductIndex = 0;
    std::string ProductName;
    std::string Firmware1;
    std::string Firmware2;
    std::array<uint8_t, 8> ProductDeviceNumber{};
    bool ProductInfoReceived = false;
    std::array<uint16_t, 5> StatusWords{};
    uint8_t StatusCount = 0;
    std::array<uint16_t, 16> StatusValues{};
    bool StatusReceived = false;
    uint32_t FeatureFlags = 0;
    bool FeatureFlagsReceived = false;
    std::array<uint8_t, 16> DoorStates{};
    std::array<uint8_t, 16> DoorExtra{};
    bool DoorDataReceived = false;
    std::array<uint8_t, 16> CountStatus{};
    std::array<TVkxCountingRecord, 16> CountRecords{};
    bool CountingReceived = false;
    uint32_t MemAddress = 0;
    std::string MemData;
    uint8_t MemCount = 0;
    bool MemReceived = false;
    TStringList CanReplies;
    bool AckE = false;
    uint8_t AckRunLevelValue = 0;
    bool AckU = false;
    bool AckB = false;
    bool AckP = false;
    bool AckN = false;
    bool AckR = false;
    bool AckZ = false;

    // Installation-mode events (the installation receive path raises them).
    TVkxInstallationStatusEvent OnInstallationStatus;
    TVkxInstallationDataEvent OnInstallationData;
    TVkxInstallationCyclesEvent OnInstallationCycles;

private:
    bool SendBody(const std::string &Body, int &Code);
    // Clears Flag, sends, waits for Flag; false with 0x9400 or TimeoutCode.
    template <class Send>
    bool Await(bool &Flag, Send &&SendRequest, uint32_t TimeoutMs, int TimeoutCode, int &Code, uint32_t &Elapsed);
    void DecodeIdentificationReply(const TVkxDatagram &D);
    void DecodeIdentification17Reply(const TVkxDatagram &D);
    void DecodeProductInfoReply(const TVkxDatagram &D);
    void DecodeFeatureFlagsReply(const TVkxDatagram &D);
    void DecodeMemoryDataReply(const TVkxDatagram &D);
    void DecodeStatusReply(const TVkxDatagram &D);
    void DecodeDoorDataReply(const TVkxDatagram &D);
    void DecodeCountingResultsReply(const TVkxDatagram &D);
    void DecodeErrorReply(const TVkxDatagram &D);
    void DecodeEmbeddedCanReply(const TVkxDatagram &D);
    void SetStatus(bool Good, int GoodCode, int BadCode, const std::string &GoodText, const TVkxDatagram &D);
};
