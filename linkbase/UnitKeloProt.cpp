/*
 * Builds and parses the datagrams of a serial protocol, with no state kept between calls. Request
 * builders return a body that starts with a type letter and a version byte; AddVkxAddressHeader
 * puts addresses and length before it, and BuildVkxFrame adds start text and check byte. For a
 * received frame, CheckVkxHeader yields the length that DecodeVkxFrame needs in Datagram.Len, and
 * the payload it cuts out goes to the parser for that type. Parsers reset their output first and
 * return false when sizes or values do not fit, possibly with part of the output filled.
 * Multi-byte numbers travel low byte first.
 */
#include "UnitKeloProt.h"

#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"

#include <algorithm>
#include <cstdio>

namespace {

const char StartText[] = "KELO";

uint8_t ByteAt(std::string_view s, size_t i)
{
    // The cast keeps bytes above 0x7F from turning negative where char is signed. There is no
    // range check here, so callers test the size first.
    return static_cast<uint8_t>(s[i]);
}

uint16_t U16At(std::string_view s, size_t i)
{
    // Bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(ByteAt(s, i) | (ByteAt(s, i + 1) << 8));
}

uint32_t U32At(std::string_view s, size_t i)
{
    // Widened before shifting, because the top byte shifted by 24 as a plain int could reach the
    // sign bit.
    return static_cast<uint32_t>(ByteAt(s, i)) | (static_cast<uint32_t>(ByteAt(s, i + 1)) << 8) |
           (static_cast<uint32_t>(ByteAt(s, i + 2)) << 16) | (static_cast<uint32_t>(ByteAt(s, i + 3)) << 24);
}

void PutU8(std::string &s, unsigned v)
{
    // Higher bits are dropped, which lets PutU16 and the 24-bit address code pass shifted values
    // as they are.
    s.push_back(static_cast<char>(v & 0xFF));
}

void PutU16(std::string &s, unsigned v)
{
    PutU8(s, v);
    PutU8(s, v >> 8);
}

void PutU32(std::string &s, uint32_t v)
{
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

std::string Head(char type, uint8_t version)
{
    std::string s;
    s.push_back(type);
    PutU8(s, version);
    return s;
}

std::string CutBody(std::string s)
{
    // The cut is silent, so a caller who must not lose data has to keep within the limit itself.
    if (s.size() > static_cast<size_t>(VkxMaxBody))
        s.resize(VkxMaxBody);
    return s;
}

// Texts from the device are Windows-1252 in fixed fields padded with blanks or zeros.
std::string DeviceText(std::string_view field, size_t maxChars)
{
    // Trimmed before the cut so that padding does not use up maxChars, and cut before the
    // conversion because one character can become several bytes in UTF-8.
    std::string t = Trim(field);
    if (t.size() > maxChars)
        t.resize(maxChars);
    return TextCodec::Win1252ToUtf8(t);
}

uint8_t DoorState(uint8_t v1, uint8_t v2)
{
    // Both values must agree: 0 and 0 give 1, 100 and 100 give 2, and a mix such as 0 and 100
    // gives 0.
    if (v1 == 0 && v2 == 0)
        return 1;
    if (v1 == 100 && v2 == 100)
        return 2;
    return 0;
}

bool HasLeadingPair(uint8_t version)
{
    // These versions carry two extra bytes ahead of the entries, so entries start at offset 2
    // instead of 0.
    return version == 0x21 || version == 0x31;
}

} // namespace

// ---- frame functions ------------------------------------------------------

void ClearVkxDatagram(TVkxDatagram &Datagram)
{
    Datagram.Len = 0;
    Datagram.TypeId = 0;
    Datagram.Version = 0;
    Datagram.Payload.clear();
}

void ResetVkxReceiveState(TVkxReceiveState &State)
{
    // PreText and the partly received frame are dropped as well, so anything still wanted from
    // them must be taken before the call.
    State.State = vkxHunt;
    State.PreText.clear();
    State.Frame.clear();
    State.Destination = 0;
    State.Source = 0;
    ClearVkxDatagram(State.Datagram);
}

uint8_t VkxCheckByte(std::string_view Data)
{
    // XOR over the bytes, then inverted: 01 02 gives 03 and so FC, and empty data gives FF. Bytes
    // beyond VkxMaxFrame do not count.
    uint8_t c = 0;
    size_t n = std::min(Data.size(), static_cast<size_t>(VkxMaxFrame));
    for (size_t i = 0; i < n; ++i)
        c ^= ByteAt(Data, i);
    return static_cast<uint8_t>(~c);
}

std::string AddVkxAddressHeader(uint8_t Destination, uint8_t Source, std::string_view Body)
{
    // Cut before the length is written, so that the length byte and the data agree. Body 49 17
    // from station 1 to 5 becomes 05 01 02 49 17.
    std::string_view body = Body.substr(0, VkxMaxBody);
    std::string s;
    PutU8(s, Destination);
    PutU8(s, Source);
    PutU8(s, static_cast<unsigned>(body.size()));
    s.append(body);
    return s;
}

std::string BuildVkxFrame(std::string_view AddressedBody)
{
    std::string f = StartText;
    // The 5 leaves room for the four start characters and the check byte, which keeps the whole
    // frame within VkxMaxFrame.
    f.append(AddressedBody.substr(0, VkxMaxFrame - 5));
    // The check byte covers the start text too, matching what CheckVkxFrameCheckByte recomputes.
    PutU8(f, VkxCheckByte(f));
    return f;
}

bool CheckVkxHeader(std::string_view Header, uint8_t &Destination, uint8_t &Source, int &Code, uint8_t &Len)
{
    Code = 0;
    // The size comes first because the tests below read bytes up to offset 6. Code names the first
    // test that failed.
    if (Header.size() < static_cast<size_t>(VkxHeaderLength)) {
        Code = VkxHeaderTooShort;
        return false;
    }
    if (Header.substr(0, 4) != StartText) {
        Code = VkxHeaderNoStartText;
        return false;
    }
    uint8_t d = ByteAt(Header, 4), s = ByteAt(Header, 5), l = ByteAt(Header, 6);
    if (d == 0 || s == 0) {
        Code = VkxHeaderZeroAddress;
        return false;
    }
    if (d == s) {
        Code = VkxHeaderSameAddress;
        return false;
    }
    // A body holds at least the type letter and the version byte, hence the minimum of 2.
    if (l < 2 || l > VkxMaxBody) {
        Code = VkxHeaderBadLength;
        return false;
    }
    // The addresses and the length are written after the last test, so a refused header leaves the
    // caller's values unchanged.
    Destination = d;
    Source = s;
    Len = l;
    return true;
}

bool CheckVkxFrameCheckByte(std::string_view Frame)
{
    // The shortest frame has 10 bytes: 4 start characters, 2 addresses, the length, 2 body bytes
    // and the check byte.
    if (Frame.size() <= 9)
        return false;
    return ByteAt(Frame, Frame.size() - 1) == VkxCheckByte(Frame.substr(0, Frame.size() - 1));
}

void DecodeVkxFrame(std::string_view Frame, TVkxDatagram &Datagram)
{
    Datagram.TypeId = Frame.size() > 7 ? ByteAt(Frame, 7) : 0;
    Datagram.Version = Frame.size() > 8 ? ByteAt(Frame, 8) : 0;
    // Datagram.Len must already hold the length from the header. It excludes the type and version
    // bytes, and taking just Len - 2 bytes from offset 9 keeps the check byte out of the payload:
    // Len 2 gives an empty one.
    size_t want = Datagram.Len >= 2 ? Datagram.Len - 2u : 0u;
    want = std::min(want, static_cast<size_t>(VkxMaxPayload));
    Datagram.Payload = Frame.size() > 9 ? std::string(Frame.substr(9, want)) : std::string();
}

void ParseDatagramContent(std::string_view Content, TVkxDatagram &Datagram)
{
    // Content is a bare body without header or check byte, and Len comes from its size. It must
    // not point into Datagram.Payload, which is cleared here before Content is read.
    ClearVkxDatagram(Datagram);
    Content = Content.substr(0, VkxMaxBody);
    Datagram.Len = static_cast<uint8_t>(Content.size());
    if (Content.size() > 0)
        Datagram.TypeId = ByteAt(Content, 0);
    if (Content.size() > 1)
        Datagram.Version = ByteAt(Content, 1);
    if (Content.size() > 2)
        Datagram.Payload = std::string(Content.substr(2));
}

// ---- request builders -------------------------------------------------------

std::string BuildIdentificationRequest(uint8_t Version) { return Head('I', Version); }
std::string BuildIdentification17Request() { return Head('I', 0x17); }

std::string BuildProductInfoRequest(uint8_t Index)
{
    std::string s = Head('I', 0x18);
    PutU8(s, Index);
    return s;
}

std::string BuildSystemStatusRequest() { return Head('S', 0x20); }
std::string BuildStatusRequest(uint8_t Version) { return Head('S', Version); }
std::string BuildFeatureFlagsQuery() { return Head('F', 0x10); }

std::string BuildFeatureFlagsSet(uint32_t Flags)
{
    // The head is the same as in BuildFeatureFlagsQuery; the four flag bytes are what makes the
    // difference.
    std::string s = Head('F', 0x10);
    PutU32(s, Flags);
    return s;
}

std::string BuildRunLevelQuery() { return Head('U', 0x10); }

std::string BuildRunLevelRequest(uint8_t Level)
{
    std::string s = Head('U', 0x10);
    PutU8(s, Level);
    return s;
}

std::string BuildLineSettingsRequest(std::string_view ProtocolName, bool Flag, const TComLineSettings &Settings)
{
    // Version 1.0 has no field for the protocol name, so it is used just for "KELO" without Flag;
    // other cases take 1.1 and append the name.
    bool v10 = ProtocolName == "KELO" && !Flag;
    std::string s = Head('B', v10 ? 0x10 : 0x11);
    PutU32(s, static_cast<uint32_t>(Settings.Baud));
    // DataBits, Parity and StopBits are indexes, not the values sent. At 19200 baud, indexes 3, 0
    // and 0 give the bytes 00 4B 00 00 08 4E 01 00, the last being the fixed zero.
    PutU8(s, Settings.DataBits + 5u);
    static const char parity[] = "NOE10";
    // An index outside the table is sent as a blank here, and as 0 for the stop bits below.
    PutU8(s, Settings.Parity < 5 ? static_cast<uint8_t>(parity[Settings.Parity]) : ' ');
    static const uint8_t stop[] = {1, 0xFF, 2};
    PutU8(s, Settings.StopBits < 3 ? stop[Settings.StopBits] : 0);
    PutU8(s, 0);
    if (!v10)
        s.append(ProtocolName);
    return CutBody(std::move(s));
}

std::string BuildLineSettingsRequest10(std::string_view ProtocolName, const TComLineSettings &Settings)
{
    // The fixed Flag gives version 1.0 for "KELO"; other protocol names still produce 1.1.
    return BuildLineSettingsRequest(ProtocolName, false, Settings);
}

std::string BuildMemoryReadRequest(uint32_t Address, int Count)
{
    std::string s = Head('M', 0x10);
    PutU32(s, Address);
    // Same limit as in ParseMemoryDataReply, where 5 head bytes and 185 data bytes make the
    // largest payload of 190. A negative Count becomes 0.
    PutU8(s, static_cast<unsigned>(std::clamp(Count, 0, 185)));
    return s;
}

std::string BuildMemoryReadRequest24(uint32_t Address, int Count)
{
    std::string s = Head('M', 0x11);
    // Three address bytes, low first: 0x123456 goes out as 56 34 12. Bits above 23 are lost.
    PutU16(s, Address & 0xFFFF);
    PutU8(s, Address >> 16);
    PutU8(s, static_cast<unsigned>(std::clamp(Count, 0, 98)));
    return s;
}

std::string BuildMemoryWriteRequest(uint32_t Address, std::string_view Data)
{
    std::string s = Head('P', 0x10);
    PutU32(s, Address);
    // The count and the data are cut alike so that they agree. Longer data has to be split by the
    // caller, who gets no notice of the cut.
    PutU8(s, static_cast<unsigned>(std::min<size_t>(Data.size(), 185)));
    s.append(Data.substr(0, 185));
    return CutBody(std::move(s));
}

std::string BuildEraseSectorRequest(uint32_t Address)
{
    std::string s = Head('N', 0x10);
    PutU32(s, Address);
    return s;
}

std::string BuildRunFromAddressRequest(uint32_t Address)
{
    std::string s = Head('R', 0x10);
    s.push_back('S');
    PutU32(s, Address);
    return s;
}

std::string BuildElementTableRequest(uint8_t Value, int Count, const TVkxElementEntry *Entries, uint16_t Word,
                                     int Offset)
{
    // An empty string means failure, so callers must test for it before framing. Count 0 is
    // allowed, even with null Entries, and gives a table of unused slots.
    if (Count < 0 || (Count > 0 && !Entries))
        return {};
    // First pass: the lowest Y group becomes the base, so that the entry holding it lands on slot
    // Offset + 1.
    int m = 8;
    for (int i = 0; i < Count; ++i)
        m = std::min(m, Entries[i].Y >> 5);
    std::string slots(16, '\xFF');
    std::string entries;
    for (int i = 0; i < Count; ++i) {
        // With Offset 0 and Y values 0x40 and 0x80 the groups are 2 and 4, the base is 2, and the
        // slots are 1 and 3. An X of 0x3A in slot 3 is then listed as 0x33.
        int index = (Entries[i].Y >> 5) - m + Offset + 1;
        // One entry outside the 16 slots refuses the whole request; no partial table is sent.
        if (index < 1 || index > 16)
            return {};
        slots[index - 1] = static_cast<char>(Value);
        PutU8(entries, (Entries[i].X & 0xF0u) + static_cast<unsigned>(index));
    }
    std::string s = Head('Z', 0x10);
    PutU16(s, Word);
    s += slots;
    PutU8(s, static_cast<unsigned>(Count));
    s += entries;
    return CutBody(std::move(s));
}

std::string BuildClearElementTableRequest()
{
    std::string s = Head('Z', 0x10);
    PutU8(s, 0);
    // The single zero byte makes a body of 3 bytes, while BuildElementTableRequest yields at least
    // 21.
    return s;
}

std::string BuildInstallationModeStart(bool Flag, uint8_t Param, uint8_t Param2)
{
    // Param2 decides the version and is left out when 0, so a zero cannot be sent as a second
    // parameter.
    std::string s = Head('Y', Param2 != 0 ? 0x11 : 0x10);
    s.push_back(Flag ? 'D' : 'S');
    PutU8(s, Param);
    if (Param2 != 0)
        PutU8(s, Param2);
    return s;
}

std::string BuildInstallationModeStop(uint8_t Key)
{
    // Version 1.0 here, also when the start went out as 1.1.
    std::string s = Head('Y', 0x10);
    s.push_back('E');
    PutU8(s, Key);
    return s;
}

std::string BuildDoorDataRequest10(uint8_t FA)
{
    std::string s = Head('D', 0x10);
    PutU8(s, FA);
    return s;
}

std::string BuildAllDoorDataRequest10() { return BuildDoorDataRequest10(255); }

std::string BuildDoorDataRequest(uint8_t FA)
{
    std::string s = Head('D', 0x20);
    PutU8(s, FA);
    return s;
}

std::string BuildAllDoorDataRequest() { return BuildDoorDataRequest(255); }

namespace {
std::string CountingRequest(uint8_t ranged, uint8_t single, uint8_t FirstFA, uint8_t LastFA, uint8_t Option)
{
    // Equal or reversed numbers do not count as a range: the other version is used and both FA
    // bytes are left out. With 0x31 and 0x30, FAs 1 to 4 and option 255 give C 31 01 04 FF, while
    // 3 and 3 give C 30 FF.
    bool range = FirstFA < LastFA;
    std::string s = Head('C', range ? ranged : single);
    if (range) {
        PutU8(s, FirstFA);
        PutU8(s, LastFA);
    }
    PutU8(s, Option);
    return s;
}
} // namespace

std::string BuildCountingResultsRequest(uint8_t FirstFA, uint8_t LastFA, uint8_t Option)
{
    return CountingRequest(0x31, 0x30, FirstFA, LastFA, Option);
}

std::string BuildCountingResultsRequestAll(uint8_t FirstFA, uint8_t LastFA)
{
    return BuildCountingResultsRequest(FirstFA, LastFA, 255);
}

std::string BuildCountingResults5Request(uint8_t FirstFA, uint8_t LastFA, int Count, const uint16_t *Values,
                                         const uint8_t *States, const uint8_t *FAs)
{
    bool range = FirstFA < LastFA;
    std::string s = Head('C', range ? 0x51 : 0x50);
    if (range) {
        PutU8(s, FirstFA);
        PutU8(s, LastFA);
    }
    // At most 16 entries are sent and the rest are dropped. If one of the arrays is missing, the
    // head still goes out, without entries.
    int n = std::clamp(Count, 0, 16);
    if (!Values || !States || !FAs)
        n = 0;
    for (int i = 0; i < n; ++i) {
        PutU8(s, FAs[i]);
        PutU8(s, States[i] == 2 ? 1 : 0);
        // Values holds two numbers per entry, so it needs twice as many elements as FAs and
        // States.
        PutU16(s, Values[2 * i]);
        PutU16(s, Values[2 * i + 1]);
    }
    return s;
}

std::string BuildSystemStatusRequestWithCount(uint8_t Count)
{
    std::string s = Head('S', 0x20);
    // Same layout as ParseSystemStatusReply reads, filled with zeros: five words, the count, then
    // one word per counted value.
    s.append(10, '\0');
    PutU8(s, Count);
    s.append(2u * Count, '\0');
    return CutBody(std::move(s));
}

std::string BuildDoorStatesRequest(int Count, const uint8_t *FAs, const uint8_t *States)
{
    std::string s = Head('D', 0x10);
    // A missing array gives a body without entries. Otherwise an entry takes three bytes: FA 3
    // with state 2 goes out as 03 64 64.
    int n = (FAs && States) ? std::clamp(Count, 0, 16) : 0;
    for (int i = 0; i < n; ++i) {
        uint8_t v1, v2;
        DoorStateToOpeningValues(States[i], v1, v2);
        PutU8(s, FAs[i]);
        PutU8(s, v1);
        PutU8(s, v2);
    }
    return s;
}

std::string BuildCountingResultsRequest2(uint8_t FirstFA, uint8_t LastFA, uint8_t Option)
{
    return CountingRequest(0x21, 0x20, FirstFA, LastFA, Option);
}

std::string BuildCountingResultsRequest2All(uint8_t FirstFA, uint8_t LastFA)
{
    return BuildCountingResultsRequest2(FirstFA, LastFA, 255);
}

std::string BuildCountingBlocksRequest22() { return Head('C', 0x22); }
std::string BuildCountingBlocksRequest32() { return Head('C', 0x32); }

std::string BuildEmbeddedCanRequest(uint32_t Id, uint8_t Len, const uint8_t *Data, uint8_t Count, uint32_t ReplyId,
                                    uint32_t ReplyMask, uint8_t TimeoutMs)
{
    std::string s = Head('A', 0x50);
    PutU32(s, Id);
    // A classic CAN frame carries up to 8 data bytes. Null Data is sent as length 0, whatever Len
    // says.
    uint8_t len = Data ? std::min<uint8_t>(Len, 8) : 0;
    PutU8(s, len);
    for (int i = 0; i < len; ++i)
        PutU8(s, Data[i]);
    // The tail is optional in steps: without a timeout nothing follows the data, and mask, reply
    // id and count follow the timeout just when mask and count are both nonzero.
    if (TimeoutMs != 0) {
        PutU8(s, TimeoutMs);
        if (ReplyMask != 0 && Count != 0) {
            PutU32(s, ReplyMask);
            PutU32(s, ReplyId);
            PutU8(s, Count);
        }
    }
    return s;
}

// ---- reply parsers ----------------------------------------------------------

std::string VkxDeviceNumberText(uint8_t Year, uint16_t Serial)
{
    char buf[16];
    // Year 7 and serial 123 give "07_0123". The longest result, "255_65535", fits the buffer.
    std::snprintf(buf, sizeof buf, "%2.2d_%4.4d", Year, Serial);
    return buf;
}

bool ParseIdentificationReply(uint8_t Version, std::string_view Payload, TVkxIdentification &Out)
{
    Out = TVkxIdentification{};
    size_t nameLen;
    if (Version == 0x10)
        nameLen = 16;
    else if (Version == 0x11)
        nameLen = 32;
    else
        return false;
    // Eight fixed bytes follow the name: year (1), serial (2), number (4) and count (1). Up to 16
    // pairs of two bytes come after them.
    size_t base = nameLen + 8;
    if (Payload.size() < base || Payload.size() > base + 32)
        return false;
    std::string_view name = Payload.substr(0, nameLen);
    // The length limit applies to the device's 8-bit text, before conversion.
    std::string normalized = NormalizeProductName(Trim(name));
    if (normalized.size() > 39)
        normalized.resize(39);
    Out.Name = TextCodec::Win1252ToUtf8(normalized);
    Out.NameTerminated = ByteAt(name, nameLen - 1) == 0;
    Out.Year = ByteAt(Payload, nameLen);
    Out.Serial = U16At(Payload, nameLen + 1);
    Out.Number = U32At(Payload, nameLen + 3);
    Out.Count = ByteAt(Payload, nameLen + 7);
    // Tested before the loop because Count comes from the device. Together with the size limit
    // above, it keeps the index below 16.
    if (Payload.size() != base + 2u * Out.Count)
        return false;
    for (size_t i = 0; i < Out.Count; ++i) {
        Out.First[i] = ByteAt(Payload, base + 2 * i);
        Out.Second[i] = ByteAt(Payload, base + 2 * i + 1);
    }
    return true;
}

bool ParseIdentification17Reply(std::string_view Payload, TVkxIdentification17 &Out)
{
    Out = TVkxIdentification17{};
    if (Payload.size() != 12)
        return false;
    Out.Count = ByteAt(Payload, 0);
    for (size_t i = 0; i < 11; ++i)
        Out.Flags[i] = ByteAt(Payload, i + 1);
    // The reply has 11 flag bytes in either case; Count tells how many of them are in use.
    if (Out.Count != 7 && Out.Count != 11)
        return false;
    for (size_t i = 0; i < 11; ++i) {
        uint8_t f = Out.Flags[i];
        // A flag in use must be 0 or 1, and an unused one must be 0. With Count 7, the flags at
        // index 7 to 10 have to be zero.
        if (i < Out.Count ? f > 1 : f != 0)
            return false;
    }
    return true;
}

bool ParseProductInfoReply(std::string_view Payload, TVkxProductInfo &Out)
{
    Out = TVkxProductInfo{};
    // The 44 bytes are the index, a 16-character name, two 8-character firmware texts, a zero
    // after each of these three texts, and 8 bytes of device number.
    if (Payload.size() != 44)
        return false;
    Out.Index = ByteAt(Payload, 0);
    if (Out.Index < 1 || Out.Index > 16)
        return false;
    if (Payload[17] != 0 || Payload[26] != 0 || Payload[35] != 0)
        return false;
    Out.ProductName = DeviceText(Payload.substr(1, 16), 16);
    Out.Firmware1 = DeviceText(Payload.substr(18, 8), 8);
    Out.Firmware2 = DeviceText(Payload.substr(27, 8), 8);
    for (size_t i = 0; i < 8; ++i)
        Out.DeviceNumber[i] = ByteAt(Payload, 36 + i);
    return true;
}

bool ParseFeatureFlagsReply(std::string_view Payload, uint32_t &Flags)
{
    Flags = 0;
    if (Payload.size() != 4)
        return false;
    Flags = U32At(Payload, 0);
    return true;
}

bool ParseMemoryDataReply(uint8_t Version, std::string_view Payload, TVkxMemoryData &Out)
{
    Out = TVkxMemoryData{};
    size_t head;
    unsigned maxCount;
    if (Version == 0x10) {
        // The minimum is the 5 head bytes and one data byte, so a reply without data is refused.
        // Version 1.1 below does the same with a head of 4.
        if (Payload.size() < 6 || Payload.size() > 190)
            return false;
        Out.Address = U32At(Payload, 0);
        head = 5;
        maxCount = 185;
    } else if (Version == 0x11) {
        if (Payload.size() < 5 || Payload.size() > 102)
            return false;
        Out.Address = U16At(Payload, 0) | (static_cast<uint32_t>(ByteAt(Payload, 2)) << 16);
        head = 4;
        maxCount = 98;
    } else {
        return false;
    }
    Out.Count = ByteAt(Payload, head - 1);
    // The stated count must match the bytes present exactly; neither a short nor an overlong reply
    // passes.
    if (Out.Count > maxCount || Payload.size() - head != Out.Count)
        return false;
    Out.Data = std::string(Payload.substr(head));
    return true;
}

bool ParseSystemStatusReply(std::string_view Payload, TVkxSystemStatus &Out)
{
    Out = TVkxSystemStatus{};
    // 11 fixed bytes and up to 16 words make 43, so the exact size test below also keeps the
    // Values index below 16.
    if (Payload.size() < 11 || Payload.size() > 43)
        return false;
    for (size_t i = 0; i < 5; ++i)
        Out.Words[i] = U16At(Payload, 2 * i);
    Out.Count = ByteAt(Payload, 10);
    if (Payload.size() != 11u + 2u * Out.Count)
        return false;
    for (size_t i = 0; i < Out.Count; ++i)
        Out.Values[i] = U16At(Payload, 11 + 2 * i);
    return true;
}

bool ParseThreeByteReply(std::string_view Entry, uint8_t &First, uint8_t &Value1, uint8_t &Value2)
{
    First = Value1 = Value2 = 0;
    if (Entry.size() < 3)
        return false;
    First = ByteAt(Entry, 0);
    Value1 = ByteAt(Entry, 1);
    Value2 = ByteAt(Entry, 2);
    // A value above 100 fails the entry, but the three outputs keep what was read. When the entry
    // is too short they are zero.
    return Value1 <= 100 && Value2 <= 100;
}

bool ParseDoorDataReply(uint8_t Version, std::string_view Payload, TVkxDoorData &Out)
{
    Out = TVkxDoorData{};
    size_t size;
    if (Version == 0x10)
        size = 3;
    else if (Version == 0x20)
        size = 4;
    else
        return false;
    // An empty payload succeeds with Count 0. After 16 entries the loop ends and further bytes are
    // not looked at.
    for (size_t pos = 0; pos < Payload.size() && Out.Count < 16; pos += size) {
        if (Payload.size() - pos < size)
            return false;
        uint8_t fa, v1, v2;
        if (!ParseThreeByteReply(Payload.substr(pos, 3), fa, v1, v2))
            return false;
        uint8_t extra = 0;
        if (size == 4) {
            uint8_t b = ByteAt(Payload, pos + 3);
            if (b > 1)
                return false;
            // Shifted by one so that 0 can mean that the version has no such byte: 0 on the line
            // becomes 1, and 1 becomes 2.
            extra = static_cast<uint8_t>(b + 1);
        }
        Out.FAs[Out.Count] = fa;
        Out.States[Out.Count] = DoorState(v1, v2);
        Out.Extra[Out.Count] = extra;
        ++Out.Count;
    }
    return true;
}

bool ParseCountingResultsReply(uint8_t Version, std::string_view Payload, TVkxCountingResults &Out)
{
    Out = TVkxCountingResults{};
    if (Version != 0x20 && Version != 0x21 && Version != 0x30 && Version != 0x31)
        return false;
    uint8_t h1 = 0, h2 = 0;
    size_t pos = 0;
    if (HasLeadingPair(Version)) {
        if (Payload.size() < 2)
            return false;
        h1 = ByteAt(Payload, 0);
        h2 = ByteAt(Payload, 1);
        pos = 2;
    }
    for (; pos < Payload.size() && Out.Count < 16; pos += 6) {
        if (Payload.size() - pos < 6)
            return false;
        size_t i = Out.Count;
        Out.FAs[i] = ByteAt(Payload, pos);
        Out.Status[i] = ByteAt(Payload, pos + 1);
        // The leading pair is copied into each record so that a record stands on its own; in
        // versions 2.0 and 3.0 both stay 0.
        Out.Records[i] = {h1, h2, U16At(Payload, pos + 2), U16At(Payload, pos + 4)};
        ++Out.Count;
    }
    return true;
}

bool ParseCountingEntry(uint8_t Version, std::string_view Payload, uint8_t &FA, uint8_t &Status,
                        TVkxCountingRecord &Record)
{
    FA = Status = 0;
    Record = TVkxCountingRecord{};
    TVkxCountingResults r;
    size_t expected = HasLeadingPair(Version) ? 8 : 6;
    // The exact size admits just one entry. Unknown versions are refused by
    // ParseCountingResultsReply, and the outputs stay zero on failure.
    if (Payload.size() != expected || !ParseCountingResultsReply(Version, Payload, r) || r.Count != 1)
        return false;
    FA = r.FAs[0];
    Status = r.Status[0];
    Record = r.Records[0];
    return true;
}

bool IsValidEmbeddedCanReply(std::string_view Payload)
{
    if (Payload.size() < 5 || Payload.size() > 13)
        return false;
    uint8_t len = ByteAt(Payload, 4);
    // Four id bytes and the length byte precede the data, so a length of 3 needs a payload of 8
    // bytes.
    return len <= 8 && Payload.size() == 5u + len;
}

bool ParseEmbeddedCanReply(std::string_view Payload, TVkxCanReply &Out)
{
    Out = TVkxCanReply{};
    if (Payload.size() < 5)
        return false;
    Out.Id = U32At(Payload, 0);
    Out.Len = ByteAt(Payload, 4);
    // Copied before the validity test, so a caller can still see what arrived when the result is
    // false.
    for (size_t i = 0; i < 8 && 5 + i < Payload.size(); ++i)
        Out.Data[i] = ByteAt(Payload, 5 + i);
    return IsValidEmbeddedCanReply(Payload);
}

bool ParseErrorReply(std::string_view Payload, uint8_t &Letter, uint8_t &Code, std::string &Data)
{
    Letter = Code = 0;
    Data.clear();
    if (Payload.size() < 2)
        return false;
    Letter = ByteAt(Payload, 0);
    Code = ByteAt(Payload, 1);
    Data = std::string(Payload.substr(2));
    return true;
}

bool ParseInstallationValues(std::string_view Payload, TVkxInstallationValues &Out)
{
    Out = TVkxInstallationValues{};
    // Key and sequence byte are followed by groups of three bytes, two values in each. No group at
    // all is accepted.
    if (Payload.size() < 2 || (Payload.size() - 2) % 3 != 0)
        return false;
    Out.Key = ByteAt(Payload, 0);
    Out.Sequence = ByteAt(Payload, 1);
    for (size_t pos = 2; pos < Payload.size(); pos += 3) {
        // Bytes 34 56 12 give 0x134 and 0x256. Values stores the numbers as byte pairs, low byte
        // first, while ValueCount counts numbers and not bytes.
        uint8_t b1 = ByteAt(Payload, pos), b2 = ByteAt(Payload, pos + 1), b3 = ByteAt(Payload, pos + 2);
        // Two 12-bit values share the third byte: its high nibble extends the first.
        PutU16(Out.Values, (b3 & 0xF0u) * 16u + b1);
        PutU16(Out.Values, (b3 & 0x0Fu) * 256u + b2);
        Out.ValueCount += 2;
    }
    return true;
}

bool ParseTextReply(std::string_view Payload, std::string &Text)
{
    Text.clear();
    if (Payload.size() != 60 || Payload[58] != 0)
        return false;
    Text = DeviceText(Payload, 59);
    return true;
}

bool ParsePairedDoorDataReply(std::string_view Payload, TVkxPairedDoorData &Out)
{
    Out = TVkxPairedDoorData{};
    if (Payload.size() % 3 != 0)
        return false;
    size_t entries = Payload.size() / 3;
    // The payload holds the same FAs twice, first half and second half, so the number of entries
    // must be even and at most 16 remain after pairing.
    if (entries > 32 || entries % 2 != 0)
        return false;
    size_t half = entries / 2;
    for (size_t i = 0; i < half; ++i) {
        uint8_t fa1, a1, b1, fa2, a2, b2;
        // Entry i belongs to entry half + i: of four entries, 0 pairs with 2 and 1 with 3.
        // Differing FAs mean that the halves do not match, and the reply is refused.
        if (!ParseThreeByteReply(Payload.substr(3 * i, 3), fa1, a1, b1) ||
            !ParseThreeByteReply(Payload.substr(3 * (half + i), 3), fa2, a2, b2) || fa1 != fa2)
            return false;
        Out.FAs[i] = fa1;
        Out.FirstStates[i] = DoorState(a1, b1);
        Out.SecondStates[i] = DoorState(a2, b2);
    }
    // Set at the end, so Count stays 0 when an entry fails.
    Out.Count = static_cast<uint8_t>(half);
    return true;
}

bool ParseCountingBlocksReply(uint8_t Version, std::string_view Payload, TVkxCountingBlocks &Out)
{
    Out = TVkxCountingBlocks{};
    if ((Version != 0x22 && Version != 0x32) || Payload.size() < 2)
        return false;
    uint8_t m = ByteAt(Payload, 0), n = ByteAt(Payload, 1);
    // Zero blocks with zero entries is a valid empty reply, but nothing may follow the two bytes.
    if (m == 0 && n == 0) {
        Out.Ordered = true;   // no block breaks the order
        return Payload.size() == 2;
    }
    if (m < 1 || m > 16 || n < 1 || n > 16)
        return false;
    // A block is a leading pair and n entries of 6 bytes. With n = 2 it takes 14 bytes, so three
    // blocks need a payload of 2 + 42 = 44.
    size_t blockSize = 2u + 6u * n;
    if (Payload.size() != 2 + m * blockSize)
        return false;
    // A block has the layout of a 2.1 or 3.1 counting reply, so the parser for those can read it.
    uint8_t listVersion = Version == 0x22 ? 0x21 : 0x31;
    Out.BlockCount = m;
    Out.EntryCount = n;
    Out.Ordered = true;
    for (size_t b = 0; b < m; ++b) {
        TVkxCountingResults r;
        if (!ParseCountingResultsReply(listVersion, Payload.substr(2 + b * blockSize, blockSize), r) || r.Count != n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            // The first block sets the FA order and later blocks must repeat it, because FAs is
            // stored once for the whole table.
            if (b == 0)
                Out.FAs[i] = r.FAs[i];
            else if (Out.FAs[i] != r.FAs[i])
                return false;
            // Status bits are gathered over the blocks: a bit set in one of them is set in the
            // result.
            Out.Status[i] |= r.Status[i];
            Out.Blocks[b][i] = r.Records[i];
        }
        // The first record is enough, since the records of a block share its leading pair. A wrong
        // order clears the flag without refusing the reply.
        if (!(r.Records[0].Head1 < r.Records[0].Head2))
            Out.Ordered = false;
    }
    return true;
}

// ---- helpers ----------------------------------------------------------------

bool IsValidVkxStationAddress(int Address)
{
    // Narrower than CheckVkxHeader, which bars zero and equal addresses but lets 254 and 255
    // through.
    return Address >= 1 && Address <= 253;
}

bool DoorStateToOpeningValues(uint8_t State, uint8_t &Value1, uint8_t &Value2)
{
    // The reverse of DoorState. For a state other than 1 or 2 both values stay 0, so the result
    // must be tested to tell it from state 1.
    Value1 = Value2 = 0;
    if (State == 1)
        return true;
    if (State == 2) {
        Value1 = Value2 = 100;
        return true;
    }
    return false;
}

bool SplitFeatureFlags(uint32_t Flags, bool &Bit0, bool &Bit1, bool &Bit2, bool &Bit3)
{
    Bit0 = Flags & 1;
    Bit1 = Flags & 2;
    Bit2 = Flags & 4;
    Bit3 = Flags & 8;
    // True means that none of the four bits is set. Higher bits are ignored: 0x10 gives four false
    // values and true.
    return (Flags & 0x0F) == 0;
}

bool IsValidLineSettingForProtocol(std::string_view ProtocolName, const TComLineSettings &Settings)
{
    if (Settings.Baud < 1200 || !IsExactUartBaudRate(Settings.Baud))
        return false;
    std::string format = LineSettingsToText(Settings);
    // The texts are compared exactly, and a protocol name not listed here is refused whatever the
    // settings.
    if (ProtocolName == "KELO" || ProtocolName == "1708")
        return format == "8N1";
    if (ProtocolName == "IBIS")
        return format == "7E2" || format == "8N1";
    return false;
}

int ZDatagramLength(int N)
{
    // N is rounded up to even, so the halving leaves no remainder: 5 becomes 6, which gives 9 + 12
    // = 21.
    return ((N + 1) & ~1) * 3 / 2 + 12;
}

std::string VkxErrorText(int Code)
{
    static const struct {
        int code;
        const char *text;
    } texts[] = {
        {0, "OK / No error"},
        {4, "Unknown type identifier"},
        {5, "Unknown datagram version"},
        {6, "Invalid message length"},
        {7, "Unknown subcommand"},
        {8, "Invalid embedded message"},
        {13, "Unknown protocol"},
        {15, "Setting not allowed"},
        {16, "Execution error"},
        {17, "Invalid FA address"},
        {18, "Command not allowed"},
        {19, "Invalid comm parameter"},
        {20, "Invalid memory address"},
        {21, "Memory write error"},
        {22, "Invalid runlevel"},
        {23, "Invalid no. of mem bytes"},
        {24, "Invalid sensor no."},
        {25, "Inst mode timeout"},
        {26, "Inst mode overflow"},
        {27, "Invalid height class"},
        {28, "Invalid level 7 param"},
        {29, "Invalid cfg param no."},
        {30, "Invalid cfg param version"},
        {31, "Invalid cfg param syntax"},
        {32, "Data record not found"},
    };
    std::string text = "Unknown error";
    for (const auto &t : texts)
        if (t.code == Code)
            text = t.text;
    // Cast to 32 bits before widening, so that -1 prints as FFFFFFFF and not as 16 digits. Code 16
    // gives "Error $10: Execution error".
    return "Error $" + IntToHex(static_cast<uint64_t>(static_cast<uint32_t>(Code)), 2) + ": " + text;
}

std::string VkxVersionText(uint8_t Version)
{
    // The high nibble is the major and the low nibble the minor number, both in decimal: 0x17
    // gives "1.7" and 0x1A gives "1.10".
    return std::to_string(Version >> 4) + "." + std::to_string(Version & 0x0F);
}

std::string VkxDatagramHeadText(uint8_t TypeId, uint8_t Version)
{
    return "[" + std::string(1, static_cast<char>(TypeId)) + " " + VkxVersionText(Version) + "]";
}

std::string VkxPayloadHexText(std::string_view Payload)
{
    std::string s;
    for (size_t i = 0; i < Payload.size(); ++i) {
        if (i)
            s += ' ';
        s += IntToHex(ByteAt(Payload, i), 2);
    }
    return s;
}

std::string VkxDatagramText(const TVkxDatagram &Datagram)
{
    // Below 2 there is no complete type and version to print, so the text is empty.
    if (Datagram.Len < 2)
        return {};
    return VkxDatagramHeadText(Datagram.TypeId, Datagram.Version) + " " + VkxPayloadHexText(Datagram.Payload);
}
