#pragma once
// The VKX datagram as it travels between the PC and an analyzer: frame and
// check byte, the request builders, the reply parsers, the error texts and
// short description texts. Stateless functions over short byte strings; no
// function here raises.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TComLineSettings;

// Payloads are limited by the analyzer's receive buffer: a whole frame is at
// most 200 bytes, of which 10 are framing.
constexpr int VkxMaxPayload = 190;
constexpr int VkxMaxFrame = 200;
constexpr int VkxMaxBody = 192;       // type + version + payload
constexpr int VkxHeaderLength = 7;    // "KELO", destination, source, L
constexpr uint8_t VkxPcAddress = 254;

// Header codes of CheckVkxHeader.
constexpr int VkxHeaderTooShort = 1024;
constexpr int VkxHeaderNoStartText = 1025;
constexpr int VkxHeaderZeroAddress = 1026;
constexpr int VkxHeaderSameAddress = 1027;
constexpr int VkxHeaderBadLength = 1028;

// One decoded datagram. Payload holds the raw bytes (at most 190).
struct TVkxDatagram {
    uint8_t Len = 0;
    uint8_t TypeId = 0;
    uint8_t Version = 0;
    std::string Payload;
};

// Receive states of TVKXComPortReceiver.
enum : uint8_t {
    vkxHunt = 0,
    vkxPreText = 1,
    vkxOverflow = 2,
    vkxHeader = 3,
    vkxHeaderError = 4,
    vkxBody = 5,
    vkxCheckError = 6,
    vkxComplete = 7,
};

struct TVkxReceiveState {
    uint8_t State = vkxHunt;
    std::string PreText;
    std::string Frame;
    uint8_t Destination = 0;
    uint8_t Source = 0;
    TVkxDatagram Datagram;
};

// ---- frame functions ------------------------------------------------------
void ClearVkxDatagram(TVkxDatagram &Datagram);
void ResetVkxReceiveState(TVkxReceiveState &State);
// NOT of the XOR of the bytes (only the first 200 are taken).
uint8_t VkxCheckByte(std::string_view Data);
// Destination, Source, length of Body, Body; Body is cut to 192 bytes.
std::string AddVkxAddressHeader(uint8_t Destination, uint8_t Source, std::string_view Body);
// "KELO" + addressed body (cut to 195 bytes) + check byte.
std::string BuildVkxFrame(std::string_view AddressedBody);
// False with Code 1024..1028 when the first 7 bytes are no acceptable header.
bool CheckVkxHeader(std::string_view Header, uint8_t &Destination, uint8_t &Source, int &Code, uint8_t &Len);
bool CheckVkxFrameCheckByte(std::string_view Frame);
// Fills TypeId, Version and Payload from a frame whose Len is already in Datagram.
// Bytes missing from a short frame are left out of the payload.
void DecodeVkxFrame(std::string_view Frame, TVkxDatagram &Datagram);
// Type, version and payload in one string, as the J1708 tunnel carries them.
void ParseDatagramContent(std::string_view Content, TVkxDatagram &Datagram);

// ---- request builders: each returns type + version + payload ----------------
std::string BuildIdentificationRequest(uint8_t Version);
std::string BuildIdentification17Request();
std::string BuildProductInfoRequest(uint8_t Index);
std::string BuildSystemStatusRequest();
std::string BuildStatusRequest(uint8_t Version);
std::string BuildFeatureFlagsQuery();
std::string BuildFeatureFlagsSet(uint32_t Flags);
std::string BuildRunLevelQuery();
std::string BuildRunLevelRequest(uint8_t Level);
std::string BuildLineSettingsRequest(std::string_view ProtocolName, bool Flag, const TComLineSettings &Settings);
std::string BuildLineSettingsRequest10(std::string_view ProtocolName, const TComLineSettings &Settings);
std::string BuildMemoryReadRequest(uint32_t Address, int Count);
std::string BuildMemoryReadRequest24(uint32_t Address, int Count);
std::string BuildMemoryWriteRequest(uint32_t Address, std::string_view Data);
std::string BuildEraseSectorRequest(uint32_t Address);
std::string BuildRunFromAddressRequest(uint32_t Address);
// Entries: Count pairs {x, y}, two bytes each. Returns '' when Entries holds
// fewer than Count pairs or an entry's table index falls outside 1..16.
struct TVkxElementEntry {
    uint8_t X = 0;
    uint8_t Y = 0;
};
std::string BuildElementTableRequest(uint8_t Value, int Count, const TVkxElementEntry *Entries, uint16_t Word,
                                     int Offset);
std::string BuildClearElementTableRequest();
std::string BuildInstallationModeStart(bool Flag, uint8_t Param, uint8_t Param2);
std::string BuildInstallationModeStop(uint8_t Key);
std::string BuildDoorDataRequest10(uint8_t FA);
std::string BuildAllDoorDataRequest10();
std::string BuildDoorDataRequest(uint8_t FA);
std::string BuildAllDoorDataRequest();
std::string BuildCountingResultsRequest(uint8_t FirstFA, uint8_t LastFA, uint8_t Option);
std::string BuildCountingResultsRequestAll(uint8_t FirstFA, uint8_t LastFA);
// Values: two u16 per function area; States and FAs: one byte per function area.
std::string BuildCountingResults5Request(uint8_t FirstFA, uint8_t LastFA, int Count, const uint16_t *Values,
                                         const uint8_t *States, const uint8_t *FAs);
std::string BuildSystemStatusRequestWithCount(uint8_t Count);
std::string BuildDoorStatesRequest(int Count, const uint8_t *FAs, const uint8_t *States);
std::string BuildCountingResultsRequest2(uint8_t FirstFA, uint8_t LastFA, uint8_t Option);
std::string BuildCountingResultsRequest2All(uint8_t FirstFA, uint8_t LastFA);
std::string BuildCountingBlocksRequest22();
std::string BuildCountingBlocksRequest32();
std::string BuildEmbeddedCanRequest(uint32_t Id, uint8_t Len, const uint8_t *Data, uint8_t Count, uint32_t ReplyId,
                                    uint32_t ReplyMask, uint8_t TimeoutMs);

// ---- reply parsers: True only for a well-formed payload; outputs cleared first --
struct TVkxIdentification {
    std::string Name;            // trimmed and normalised, at most 39 characters
    bool NameTerminated = false; // the last byte of the name field was 0
    uint8_t Year = 0;
    uint16_t Serial = 0;
    uint32_t Number = 0;
    uint8_t Count = 0;
    std::array<uint8_t, 16> First{};
    std::array<uint8_t, 16> Second{};
};
bool ParseIdentificationReply(uint8_t Version, std::string_view Payload, TVkxIdentification &Out);
// "%2.2d_%4.4d" of year and serial.
std::string VkxDeviceNumberText(uint8_t Year, uint16_t Serial);

struct TVkxIdentification17 {
    uint8_t Count = 0;
    std::array<uint8_t, 11> Flags{};
};
bool ParseIdentification17Reply(std::string_view Payload, TVkxIdentification17 &Out);

struct TVkxProductInfo {
    uint8_t Index = 0;
    std::string ProductName;
    std::string Firmware1;
    std::string Firmware2;
    std::array<uint8_t, 8> DeviceNumber{};
};
bool ParseProductInfoReply(std::string_view Payload, TVkxProductInfo &Out);

bool ParseFeatureFlagsReply(std::string_view Payload, uint32_t &Flags);

struct TVkxMemoryData {
    uint32_t Address = 0;
    uint8_t Count = 0;
    std::string Data;
};
bool ParseMemoryDataReply(uint8_t Version, std::string_view Payload, TVkxMemoryData &Out);

struct TVkxSystemStatus {
    std::array<uint16_t, 5> Words{};
    uint8_t Count = 0;
    std::array<uint16_t, 16> Values{};
};
bool ParseSystemStatusReply(std::string_view Payload, TVkxSystemStatus &Out);

struct TVkxDoorData {
    uint8_t Count = 0;
    std::array<uint8_t, 16> FAs{};
    std::array<uint8_t, 16> States{};
    std::array<uint8_t, 16> Extra{};   // fourth byte + 1 for version 0x20, else 0
};
// Entries past the 16th are dropped.
bool ParseDoorDataReply(uint8_t Version, std::string_view Payload, TVkxDoorData &Out);

struct TVkxCountingRecord {
    uint8_t Head1 = 0;   // the reply's two leading bytes (0 for versions 0x20 and 0x30)
    uint8_t Head2 = 0;
    uint16_t Count1 = 0;
    uint16_t Count2 = 0;
};
struct TVkxCountingResults {
    uint8_t Count = 0;
    std::array<uint8_t, 16> FAs{};
    std::array<uint8_t, 16> Status{};
    std::array<TVkxCountingRecord, 16> Records{};
};
// Entries past the 16th are dropped.
bool ParseCountingResultsReply(uint8_t Version, std::string_view Payload, TVkxCountingResults &Out);
bool ParseCountingEntry(uint8_t Version, std::string_view Payload, uint8_t &FA, uint8_t &Status,
                        TVkxCountingRecord &Record);

bool IsValidEmbeddedCanReply(std::string_view Payload);
struct TVkxCanReply {
    uint32_t Id = 0;
    uint8_t Len = 0;
    std::array<uint8_t, 8> Data{};
};
bool ParseEmbeddedCanReply(std::string_view Payload, TVkxCanReply &Out);

bool ParseErrorReply(std::string_view Payload, uint8_t &Letter, uint8_t &Code, std::string &Data);

struct TVkxInstallationValues {
    uint8_t Key = 0;
    uint8_t Sequence = 0;
    int ValueCount = 0;
    std::string Values;   // each value as two bytes, least significant first
};
bool ParseInstallationValues(std::string_view Payload, TVkxInstallationValues &Out);

bool ParseTextReply(std::string_view Payload, std::string &Text);

bool ParseThreeByteReply(std::string_view Entry, uint8_t &First, uint8_t &Value1, uint8_t &Value2);

struct TVkxPairedDoorData {
    uint8_t Count = 0;
    std::array<uint8_t, 16> FAs{};
    std::array<uint8_t, 16> FirstStates{};
    std::array<uint8_t, 16> SecondStates{};
};
bool ParsePairedDoorDataReply(std::string_view Payload, TVkxPairedDoorData &Out);

struct TVkxCountingBlocks {
    uint8_t BlockCount = 0;
    uint8_t EntryCount = 0;
    std::array<uint8_t, 16> FAs{};
    std::array<uint8_t, 16> Status{};   // ORed over all blocks
    std::array<std::array<TVkxCountingRecord, 16>, 16> Blocks{};
    bool Ordered = false;
};
bool ParseCountingBlocksReply(uint8_t Version, std::string_view Payload, TVkxCountingBlocks &Out);

// ---- helpers ---------------------------------------------------------------
bool IsValidVkxStationAddress(int Address);
bool DoorStateToOpeningValues(uint8_t State, uint8_t &Value1, uint8_t &Value2);
bool SplitFeatureFlags(uint32_t Flags, bool &Bit0, bool &Bit1, bool &Bit2, bool &Bit3);
bool IsValidLineSettingForProtocol(std::string_view ProtocolName, const TComLineSettings &Settings);
int ZDatagramLength(int N);

std::string VkxErrorText(int Code);
std::string VkxVersionText(uint8_t Version);
std::string VkxDatagramHeadText(uint8_t TypeId, uint8_t Version);
std::string VkxPayloadHexText(std::string_view Payload);
std::string VkxDatagramText(const TVkxDatagram &Datagram);
