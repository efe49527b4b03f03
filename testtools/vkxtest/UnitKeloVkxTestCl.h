#pragma once
// VkxTest's own VKX client: the receiver and protocol client of the link base,
// made event driven so that the test window can show whatever a device sends.
// Every decoded reply kind raises its own event; the device address 255 takes
// replies from any station. Requests are built with the codec and sent with
// SendDatagram; only the status and door-state exchanges wait here.

#include "UnitKeloProtCl.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vkxtest {

class TUniversalKeloProtocol;

// The device address that accepts a reply from every station 1..253.
constexpr uint8_t VkxAnyDevice = 255;
// Status code of a well-formed multi-block counting reply.
constexpr int VkxStatusCountingBlocks = -11;

using TCountingBlocks = std::array<std::array<TVkxCountingRecord, 16>, 16>;

struct TVkxAckFlags {
    bool E = false;
    bool U = false;
    bool B = false;
    bool P = false;
    bool N = false;
    bool R = false;
    bool Z = false;
};

using TVkxReplyNotifyEvent = std::function<void(TUniversalKeloProtocol *Sender)>;
using TVkxIdentificationEvent =
    std::function<void(TUniversalKeloProtocol *Sender, const std::string &Name, bool NameTerminated,
                       const std::array<uint8_t, 16> &First, const std::array<uint8_t, 16> &Second, uint8_t Count,
                       TVkxDeviceNumber DeviceNumber)>;
using TVkxIdentification17Event =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Count, const std::array<uint8_t, 11> &Flags)>;
using TVkxProductInfoEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Index, const std::string &ProductName,
                       const std::string &Firmware1, const std::string &Firmware2)>;
using TVkxSystemStatusEvent =
    std::function<void(TUniversalKeloProtocol *Sender, const std::array<uint16_t, 5> &Words,
                       const std::array<uint16_t, 16> &Values, uint8_t Count)>;
using TVkxFeatureFlagsEvent = std::function<void(TUniversalKeloProtocol *Sender, uint32_t Flags)>;
using TVkxDoorDataEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Version, uint8_t Count,
                       const std::array<uint8_t, 16> &Extra, const std::array<uint8_t, 16> &States,
                       const std::array<uint8_t, 16> &FAs)>;
using TVkxCountingResultsEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Version, uint8_t BlockCount, bool Flag,
                       const TCountingBlocks &Blocks, const std::array<uint8_t, 16> &Status,
                       const std::array<uint8_t, 16> &FAs, uint8_t EntryCount)>;
using TVkxMemoryDataEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint32_t Address, uint8_t Count, const std::string &Data)>;
using TVkxAcknowledgementEvent =
    std::function<void(TUniversalKeloProtocol *Sender, const TVkxAckFlags &Flags, uint8_t RunLevel)>;
using TVkxErrorReplyEvent =
    std::function<void(TUniversalKeloProtocol *Sender, uint8_t Version, const std::string &Payload)>;
using TVkxOtherDatagramEvent = std::function<void(TUniversalKeloProtocol *Sender, uint8_t Letter,
                                                  uint8_t Version, const std::string &Payload)>;

class TUniversalKeloProtocol : public ::TUniversalKeloProtocol {
public:
    explicit TUniversalKeloProtocol(TNorvComPort *Port);

    // DeviceAddress = Value, then the receive buffer is emptied.
    void SetDeviceAddress(uint8_t Value);

    // Sets all nineteen events in this order; the reply handler becomes DispatchReply.
    void SetEventHandlers(TVkxNotifyEvent OnEcho, TVkxDatagramEvent OnDatagram, TVkxNotifyEvent OnFrameError,
                          TVkxIdentificationEvent OnIdentification, TVkxIdentification17Event OnIdentification17,
                          TVkxProductInfoEvent OnProductInfo, TVkxSystemStatusEvent OnSystemStatus,
                          TVkxFeatureFlagsEvent OnFeatureFlags, TVkxDoorDataEvent OnDoorData,
                          TVkxCountingResultsEvent OnCountingResults, TVkxMemoryDataEvent OnMemoryData,
                          TVkxAcknowledgementEvent OnAcknowledgement, TVkxErrorReplyEvent OnErrorReply,
                          TVkxOtherDatagramEvent OnOtherDatagram, TVkxReplyNotifyEvent OnReplyDone,
                          TVkxReplyNotifyEvent OnAfterReply, TVkxInstallationStatusEvent OnInstallationStatus,
                          TVkxInstallationDataEvent OnInstallationData,
                          TVkxInstallationCyclesEvent OnInstallationCycles);

    // For use as a received-character handler.
    void ReceivedCharacters(TCustomComPort *Sender, int Count);
    // Outside installation mode: the "any device" rule, and the port's reply timer held
    // while a frame is being parsed.
    void DataReceived(TCustomComPort *Sender, int Count) override;
    // Parses characters already read (the part of DataReceived after the read).
    void ProcessCharacters(const std::string &Data);

    // Code 0 or 0x9400.
    bool SendSystemStatusRequestWithCount(uint8_t Count, int &Code);
    // True only when the status reply carries Count values; else Code 1034 (also at once
    // when a reply with another count arrives).
    bool QuerySystemStatusWithCount(uint8_t Count, uint32_t TimeoutMs, int &Code, uint32_t &Elapsed,
                                    std::array<uint16_t, 5> &StatusWords_, std::array<uint16_t, 16> &StatusValues_);
    // Count is cut to 0..16; Code 0 or 0x9400.
    bool SendDoorStates(int Count, const uint8_t *FAs, const uint8_t *States, int &Code);
    // True only when the paired door reply lists exactly the Count FAs sent; else Code 1034.
    bool SetDoorStates(int Count, const uint8_t *FAs, const uint8_t *States, uint32_t TimeoutMs, int &Code,
                       uint32_t &Elapsed, std::array<uint8_t, 16> &FirstStates, std::array<uint8_t, 16> &SecondStates);

    // The reply handler of this variant: decodes LastReply, sets its flag, raises its event.
    void DispatchReply(::TVKXComPortReceiver *Sender);

    uint8_t CountingBlockCount = 0;
    bool CountingFlag = false;
    TCountingBlocks CountingBlocks{};
    uint8_t CountingEntryCount = 0;
    bool PairedDoorReceived = false;
    TVkxPairedDoorData PairedDoorData;

    TVkxIdentificationEvent OnIdentification;
    TVkxIdentification17Event OnIdentification17;
    TVkxProductInfoEvent OnProductInfo;
    TVkxSystemStatusEvent OnSystemStatus;
    TVkxFeatureFlagsEvent OnFeatureFlags;
    TVkxDoorDataEvent OnDoorData;
    TVkxCountingResultsEvent OnCountingResults;
    TVkxMemoryDataEvent OnMemoryData;
    TVkxAcknowledgementEvent OnAcknowledgement;
    TVkxErrorReplyEvent OnErrorReply;
    TVkxOtherDatagramEvent OnOtherDatagram;
    TVkxReplyNotifyEvent OnReplyDone;
    TVkxReplyNotifyEvent OnAfterReply;

private:
    bool SendVariantBody(const std::string &Body, int &Code);
    void ParseVariantReceived();
    void DecodeCountingBlocks(const TVkxDatagram &D);
    bool parsing_ = false;
};

} // namespace vkxtest
