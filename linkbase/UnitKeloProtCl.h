#pragma once
// The PC side of the VKX protocol on a serial port: TVKXComPortReceiver cuts
// datagrams out of the received characters and tells the echo of an own
// request from a device's reply; TUniversalKeloProtocol sends the requests,
// waits for the replies while processing events, and keeps the last reply of
// each kind. Operations never raise; they return false and a code.

#include "UnitKeloCAN.h"
#include "UnitKeloProt.h"
#include "UnitNorvCAN.h"
#include "UnitNorvComPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
using TVkxStatusStreamEvent = std::function<void(TUniversalKeloProtocol *Sender, uint8_t Version,
                                                 const std::string &Payload, int PayloadLength)>;

// Installation-stream status codes (StatusCode after a stream datagram).
constexpr int VkxStreamValues = -3;         // a value datagram was accepted
constexpr int VkxStreamDoorState = 1;       // kind 1: door states
constexpr int VkxStreamDoorExtra = 2;       // kind 2: the second door value
constexpr int VkxStreamCounting = 3;        // kind 3: counting records
constexpr int VkxStreamAck = 10;            // the analyzer acknowledged a start or stop
constexpr int VkxStreamBadKey = 260;
constexpr int VkxStreamBadValues = 272;
constexpr int VkxStreamBadValueCount = 273;
constexpr int VkxStreamInputFull = 4097;

// One function-area key waiting in the installation event queue.
struct TVkxInstallationEvent {
    uint8_t Key = 0;
    uint8_t Handled = 0;
};

// Embedded CAN: the longest time the analyzer can be asked to collect sensor replies.
constexpr uint32_t VkxMaxCanTimeoutMs = 255;

class TUniversalKeloProtocol : public TVKXComPortReceiver {
public:
    explicit TUniversalKeloProtocol(TNorvComPort *Port);
    // Stops the installation-mode timer of the port, whose handler may call into this client.
    ~TUniversalKeloProtocol() override;

    void SetEventHandlers(TVkxNotifyEvent OnEcho, TVkxDatagramEvent OnDatagram, TVkxNotifyEvent OnFrameError,
                          TVkxInstallationStatusEvent OnInstallationStatus,
                          TVkxInstallationDataEvent OnInstallationData,
                          TVkxInstallationCyclesEvent OnInstallationCycles);
    // Leaves installation mode (queue emptied, full-data mode off), then restarts the receiver.
    void Start() override;
    // The installation receive path while InstallationMode is set, else the receiver's.
    void DataReceived(TCustomComPort *Sender, int Count) override;

    // ---- installation mode: true when the request was written; Code 0 or 0x9400
    bool StartInstallationMode(bool Flag, uint8_t Key, uint8_t ValueCount, uint8_t Param2, int IntervalMs,
                               std::function<void()> OnTimer, int &Code);
    void EnterInstallationModeState();
    bool RepeatInstallationModeStart(int &Code);
    // Stops the port's TimeoutTimer first; a failed send leaves the mode on.
    bool StopInstallationMode(int &Code);
    void InstallationModeDataReceived(TCustomComPort *Sender, int Count);
    // The stream handling of characters already read (the part after the reads).
    void ProcessInstallationCharacters(const std::string &Data);
    bool HasInstallationEvents() const { return !EventQueue.empty(); }
    uint8_t NextInstallationEvent();
    bool IsInstallationEventHandled(uint8_t Key) const;
    void RemoveInstallationEvent(uint8_t Key);

    // ---- embedded CAN: sensors behind the analyzer. TimeoutMs is cut to 255.
    // True when the 'A' request was written; TimedOut false when Count replies came in time.
    bool CanExchange(uint32_t Id, uint8_t Len, const uint8_t *Data, uint8_t Count, uint32_t ReplyId,
                     uint32_t ReplyMask, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed, bool &TimedOut);
    bool SensorBroadcastOn(uint32_t TimeoutMs, int &Code);
    bool SensorBroadcastOff(uint32_t TimeoutMs, int &Code);
    bool SensorBroadcast15(uint32_t TimeoutMs, int &Code);
    bool SensorBroadcast16(uint32_t TimeoutMs, int &Code);
    // Adds one object per answering sensor; List must be unsorted and accept duplicates (else 1038).
    bool SearchSensors(uint8_t MaxCount, uint32_t TimeoutMs, TKeloSenQ60CanDevNoList *List, int &Code);
    // The sensor operations below return true only when the sensor's reply passed its check.
    bool SelectSensorPage(const TKeloSenQ60AssignObject *Obj, uint8_t Page, uint32_t TimeoutMs, int &Code);
    bool ReadSensorBytes(const TKeloSenQ60AssignObject *Obj, int Count, const uint8_t *Offsets,
                         uint32_t TimeoutMs, TCanDataBytes &Bytes, int &Code);
    bool ReadSensorBytes8(const TKeloSenQ60AssignObject *Obj, const uint8_t *Offsets, uint32_t TimeoutMs,
                          TCanDataBytes &Bytes, int &Code);
    bool ReadSensorIdentity(TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code);
    bool ReadSensorCanAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, uint8_t &Value, int &Code);
    bool WriteSensorCanAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code);
    bool UpdateSensorChecksum(const TKeloSenQ60AssignObject *Obj, int Delta, uint32_t TimeoutMs, int &Code);
    // True when the request was written; the sensor's reply is not examined.
    bool ApplySensorAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code);
    bool ChangeSensorAddress(const TKeloSenQ60AssignObject *Obj, uint32_t TimeoutMs, int &Code);
    bool CheckAssignObject(const TKeloSenQ60AssignObject *Obj, int &Code) const;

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

    // Installation mode (the installation receive path raises the events).
    TVkxStatusStreamEvent OnStatusStream;
    TVkxInstallationStatusEvent OnInstallationStatus;
    TVkxInstallationDataEvent OnInstallationData;
    TVkxInstallationCyclesEvent OnInstallationCycles;
    bool InstallationMode = false;
    char SubCommand = 'S';
    uint8_t Key = 0;            // 255: all function areas
    uint8_t ValueCount = 0;
    uint8_t Param2 = 0;
    bool FirstBlockSeen = false;
    uint32_t TotalCycles = 0;
    uint8_t LastSequence = 0;
    bool StatusStreamEnabled = false;
    std::vector<TVkxInstallationEvent> EventQueue;
    bool FullDataMode = false;
    // What the last value datagram produced and has not been delivered yet.
    std::string PendingValues;
    int PendingCycles = 0;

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
    // Installation stream: each returns the key the status event is raised with.
    uint8_t HandleStreamDatagram(const TVkxDatagram &D);
    bool DecodeInstallationValues(const TVkxDatagram &D, uint8_t &Sequence, int &Cycles, std::string &Values);
    bool DecodeDoorEvent(const TVkxDatagram &D, uint8_t &FA, uint8_t &State, uint8_t &Extra);
    bool DecodeCountingEvent(const TVkxDatagram &D, uint8_t &FA, uint8_t &Status, TVkxCountingRecord &Record);
    bool AcceptsEventFA(uint8_t FA, bool QueueAllowed) const;
    void DeliverPendingValues();
    void ParseInstallationReceived();
    // One exchange with a single sensor whose reply must match Function and the sensor's node.
    bool SensorExchange(const TKeloSenQ60AssignObject *Obj, uint8_t Function, uint8_t Len, const uint8_t *Data,
                        uint8_t ReplyFunction, uint32_t ReplyMask, uint32_t TimeoutMs, TVkxCanReply &Reply,
                        int &Code);
    bool Broadcast(uint8_t Function, uint8_t Class, int Len, uint8_t Byte, uint8_t ReplyFunction,
                   uint8_t ReplyClass, uint32_t ReplyMask, uint32_t TimeoutMs, int &Code);
    bool installParsing_ = false;
    size_t canWanted_ = 0;
    bool canEnough_ = false;
    // While an exchange waits, only replies it asked for count: a reply of an earlier
    // exchange that came after its wait ended is none of this one's.
    bool canExchanging_ = false;
    uint32_t canReplyId_ = 0;
    uint32_t canReplyMask_ = 0;
    void SetStatus(bool Good, int GoodCode, int BadCode, const std::string &GoodText, const TVkxDatagram &D);
};
