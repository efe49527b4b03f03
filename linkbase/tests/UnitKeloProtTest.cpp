// The VKX codec against literal frames and payloads.
#include "UnitKeloProt.h"
#include "UnitNorvComPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The arguments are codes, not the numbers sent: data bits 3 goes out as 8, 2 as 7 and 0 as 5;
// parity 0 as N, 2 as E, 3 as the character 1 and 4 as 0; stop bits 0 as 1 and 2 as 2.
TComLineSettings Line(int baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    TComLineSettings s{};
    s.DataBits = dataBits;
    s.Parity = parity;
    s.StopBits = stopBits;
    s.Baud = baud;
    return s;
}

} // namespace

TEST(VkxFrame, IdentificationRequestIsTenLiteralBytes)
{
    std::string frame = BuildVkxFrame(AddVkxAddressHeader(1, 254, BuildIdentificationRequest(0x10)));
    // The XOR of the first nine bytes is 0xA9, and its complement 0x56 is the check byte. The
    // length byte 2 counts letter and version, not itself or the check byte.
    EXPECT_EQ(frame, Bytes({'K', 'E', 'L', 'O', 0x01, 0xFE, 0x02, 'I', 0x10, 0x56}));
    EXPECT_TRUE(CheckVkxFrameCheckByte(frame));
    // Any flipped bit breaks the check byte.
    for (size_t i = 0; i < frame.size(); ++i) {
        std::string bad = frame;
        bad[i] = static_cast<char>(bad[i] ^ 0x04);
        EXPECT_FALSE(CheckVkxFrameCheckByte(bad)) << i;
    }
}

TEST(VkxFrame, CheckByteIsNotOfXor)
{
    EXPECT_EQ(VkxCheckByte(""), 0xFF);
    EXPECT_EQ(VkxCheckByte(Bytes({0xFF})), 0x00);
    EXPECT_EQ(VkxCheckByte(Bytes({0x12, 0x34})), static_cast<uint8_t>(~(0x12 ^ 0x34)));
}

TEST(VkxFrame, FramesOfNineBytesOrLessNeverPass)
{
    // The check byte is right for these eight bytes, so only the size can refuse the frame. The
    // shortest valid one has 10 bytes: start text 4, header 3, letter, version and check byte.
    std::string nine = Bytes({'K', 'E', 'L', 'O', 1, 254, 2, 'I'});
    nine.push_back(static_cast<char>(VkxCheckByte(nine)));
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_FALSE(CheckVkxFrameCheckByte(nine));
    EXPECT_FALSE(CheckVkxFrameCheckByte(""));
}

TEST(VkxFrame, HeaderChecks)
{
    // The codes tell the refusals apart: 1024 for a header that is too short, 1025 for a wrong
    // start text, 1026 for an address of 0, 1027 for equal addresses, 1028 for a length outside 2
    // to 192.
    struct Case {
        std::string header;
        bool ok;
        int code;
    } cases[] = {
        {Bytes({'K', 'E', 'L', 'O', 1, 254, 2}), true, 0},
        {Bytes({'K', 'E', 'L', 'O', 1, 254, 192}), true, 0},
        {Bytes({'K', 'E', 'L', 'O', 1, 1, 2}), false, 1027},
        {Bytes({'K', 'E', 'L', 'O', 0, 254, 2}), false, 1026},
        {Bytes({'K', 'E', 'L', 'O', 1, 0, 2}), false, 1026},
        {Bytes({'K', 'E', 'L', 'O', 1, 254, 193}), false, 1028},
        {Bytes({'K', 'E', 'L', 'O', 1, 254, 1}), false, 1028},
        {Bytes({'K', 'E', 'L', 'O', 1, 254}), false, 1024},
        {Bytes({'K', 'E', 'L', 'P', 1, 254, 2}), false, 1025},
    };
    for (const auto &c : cases) {
        uint8_t d = 0, s = 0, len = 0;
        int code = -1;
        EXPECT_EQ(CheckVkxHeader(c.header, d, s, code, len), c.ok) << VkxPayloadHexText(c.header);
        EXPECT_EQ(code, c.code) << VkxPayloadHexText(c.header);
        if (c.ok) {
            EXPECT_EQ(d, 1);
            EXPECT_EQ(s, 254);
            EXPECT_EQ(len, static_cast<uint8_t>(c.header[6]));
        }
    }
}

TEST(VkxFrame, DecodeTakesLenMinusTwoPayloadBytes)
{
    std::string frame = BuildVkxFrame(AddVkxAddressHeader(254, 1, Bytes({'E', 0x10, 'P', 0})));
    TVkxDatagram d;
    uint8_t dst, src;
    int code;
    // DecodeVkxFrame relies on d.Len, so CheckVkxHeader has to fill it first. Len 4 counts letter
    // and version, which leaves 4 - 2 = 2 payload bytes from offset 9.
    ASSERT_TRUE(CheckVkxHeader(frame, dst, src, code, d.Len));
    DecodeVkxFrame(frame, d);
    EXPECT_EQ(d.Len, 4);
    EXPECT_EQ(d.TypeId, 'E');
    EXPECT_EQ(d.Version, 0x10);
    EXPECT_EQ(d.Payload, Bytes({'P', 0}));
    EXPECT_EQ(VkxDatagramText(d), "[E 1.0] 50 00");
    // A length byte larger than the frame never reads past it.
    d.Len = 190;
    DecodeVkxFrame(frame, d);
    EXPECT_EQ(d.Payload.size(), frame.size() - 9);
}

TEST(VkxFrame, LongBodiesAreCut)
{
    // The address header cuts the body at 192 and writes the cut size as length, so the frame
    // stays consistent: 3 + 192 = 195, and start text and check byte make 200.
    std::string body(300, 'x');
    std::string addressed = AddVkxAddressHeader(1, 254, body);
    EXPECT_EQ(addressed.size(), 195u);
    EXPECT_EQ(static_cast<uint8_t>(addressed[2]), 192);
    std::string frame = BuildVkxFrame(addressed);
    EXPECT_EQ(frame.size(), 200u);
    EXPECT_TRUE(CheckVkxFrameCheckByte(frame));
}

TEST(VkxFrame, DatagramContentOfTheTunnel)
{
    TVkxDatagram d;
    ParseDatagramContent(Bytes({'M', 0x10, 1, 2, 3}), d);
    EXPECT_EQ(d.Len, 5);
    EXPECT_EQ(d.TypeId, 'M');
    EXPECT_EQ(d.Version, 0x10);
    EXPECT_EQ(d.Payload, Bytes({1, 2, 3}));
    ParseDatagramContent("", d);
    EXPECT_EQ(d.Len, 0);
    EXPECT_EQ(VkxDatagramText(d), "");
}

TEST(VkxBuilders, LiteralBodies)
{
    // The top three bits of the second byte give the slot: 0x40, 0x20 and 0x65 are slots 2, 1 and
    // 3. The high half of the first byte is sent together with the table index, so 0x35 at index 2
    // becomes 0x32.
    TVkxElementEntry entries[] = {{0x35, 0x40}, {0x70, 0x20}, {0x81, 0x65}};
    uint16_t values[] = {0x1234, 0x0005, 7, 8};
    // State 2 becomes 100, 100 in the door states request and 1 in C 5.1; state 1 becomes 0, 0
    // there and 0 in C 5.1.
    uint8_t states[] = {2, 1};
    uint8_t fas[] = {3, 4};
    uint8_t canData[] = {0xAA, 0xBB};
    // Numbers of several bytes go out low byte first. Counts over the limit are clipped, 200 to
    // 185 and 120 to 98. The reply part of a CAN request needs a mask: with mask 0 the reply id
    // and the 3 are dropped and just the time-out 50 stays. For the Z table, offset 14 moves index
    // 3 to 17, past the 16 table bytes, and the builder returns an empty body.
    struct Case {
        const char *what;
        std::string got;
        std::string want;
    } cases[] = {
        {"I 1.1", BuildIdentificationRequest(0x11), Bytes({'I', 0x11})},
        {"I 1.7", BuildIdentification17Request(), Bytes({'I', 0x17})},
        {"I 1.8", BuildProductInfoRequest(3), Bytes({'I', 0x18, 3})},
        {"S", BuildSystemStatusRequest(), Bytes({'S', 0x20})},
        {"F set", BuildFeatureFlagsSet(0x01020304), Bytes({'F', 0x10, 4, 3, 2, 1})},
        {"U", BuildRunLevelRequest(5), Bytes({'U', 0x10, 5})},
        {"M count clipped", BuildMemoryReadRequest(0x00012345, 200), Bytes({'M', 0x10, 0x45, 0x23, 0x01, 0, 185})},
        {"M 1.1 clipped", BuildMemoryReadRequest24(0x00ABCDEF, 120), Bytes({'M', 0x11, 0xEF, 0xCD, 0xAB, 98})},
        {"P", BuildMemoryWriteRequest(0x10, "ab"), Bytes({'P', 0x10, 0x10, 0, 0, 0, 2, 'a', 'b'})},
        {"N", BuildEraseSectorRequest(0x20000), Bytes({'N', 0x10, 0, 0, 2, 0})},
        {"R", BuildRunFromAddressRequest(0x100), Bytes({'R', 0x10, 'S', 0, 1, 0, 0})},
        {"Z clear", BuildClearElementTableRequest(), Bytes({'Z', 0x10, 0})},
        {"Y start", BuildInstallationModeStart(true, 7, 0), Bytes({'Y', 0x10, 'D', 7})},
        {"Y start 1.1", BuildInstallationModeStart(false, 7, 9), Bytes({'Y', 0x11, 'S', 7, 9})},
        {"Y stop", BuildInstallationModeStop(0x42), Bytes({'Y', 0x10, 'E', 0x42})},
        {"D 1.0 all", BuildAllDoorDataRequest10(), Bytes({'D', 0x10, 255})},
        {"D 2.0", BuildDoorDataRequest(2), Bytes({'D', 0x20, 2})},
        {"C 3.1", BuildCountingResultsRequestAll(1, 4), Bytes({'C', 0x31, 1, 4, 255})},
        {"C 3.0", BuildCountingResultsRequest(4, 4, 7), Bytes({'C', 0x30, 7})},
        {"C 2.1", BuildCountingResultsRequest2All(1, 2), Bytes({'C', 0x21, 1, 2, 255})},
        {"C 2.0", BuildCountingResultsRequest2(2, 1, 0), Bytes({'C', 0x20, 0})},
        {"C 2.2", BuildCountingBlocksRequest22(), Bytes({'C', 0x22})},
        {"C 5.1", BuildCountingResults5Request(1, 2, 2, values, states, fas),
         Bytes({'C', 0x51, 1, 2, 3, 1, 0x34, 0x12, 5, 0, 4, 0, 7, 0, 8, 0})},
        {"S count", BuildSystemStatusRequestWithCount(2), Bytes({'S', 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0})},
        {"D states", BuildDoorStatesRequest(2, fas, states), Bytes({'D', 0x10, 3, 100, 100, 4, 0, 0})},
        {"A short", BuildEmbeddedCanRequest(0x01020304, 2, canData, 0, 0, 0, 0),
         Bytes({'A', 0x50, 4, 3, 2, 1, 2, 0xAA, 0xBB})},
        {"A with reply", BuildEmbeddedCanRequest(0x10, 0, nullptr, 3, 0x20, 0xFF, 50),
         Bytes({'A', 0x50, 0x10, 0, 0, 0, 0, 50, 0xFF, 0, 0, 0, 0x20, 0, 0, 0, 3})},
        {"A time-out without mask", BuildEmbeddedCanRequest(0x10, 0, nullptr, 3, 0x20, 0, 50),
         Bytes({'A', 0x50, 0x10, 0, 0, 0, 0, 50})},
        // slots 2, 1, 3 with the smallest 1 and offset 0 give table indexes 2, 1, 3
        {"Z table", BuildElementTableRequest(9, 3, entries, 0x0102, 0),
         Bytes({'Z', 0x10, 0x02, 0x01, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 3, 0x32, 0x71, 0x83})},
        {"Z index out of range", BuildElementTableRequest(9, 3, entries, 0, 14), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VkxPayloadHexText(c.got), VkxPayloadHexText(c.want)) << c.what;
}

TEST(VkxBuilders, MemoryWriteKeeps185Bytes)
{
    // Byte 6 is the count, behind letter, version and four address bytes. Count and data are cut
    // together; 7 + 185 = 192 fills the largest body a frame can carry, so a longer write would
    // lose its end in the address header step.
    std::string body = BuildMemoryWriteRequest(0, std::string(250, 'q'));
    EXPECT_EQ(static_cast<uint8_t>(body[6]), 185);
    EXPECT_EQ(body.size(), 7u + 185u);
}

TEST(VkxBuilders, LineSettings)
{
    // 19200 is 0x4B00, sent low byte first in four bytes. Version 1.0 does not carry the protocol
    // name; version 1.1 adds it at the end, as the next case shows.
    EXPECT_EQ(BuildLineSettingsRequest10("KELO", Line(19200, 3, 0, 0)),
              Bytes({'B', 0x10, 0x00, 0x4B, 0x00, 0x00, 8, 'N', 1, 0}));
    EXPECT_EQ(BuildLineSettingsRequest("IBIS", false, Line(19200, 3, 0, 0)),
              Bytes({'B', 0x11, 0x00, 0x4B, 0x00, 0x00, 8, 'N', 1, 0, 'I', 'B', 'I', 'S'}));
    EXPECT_EQ(BuildLineSettingsRequest("KELO", true, Line(1200, 2, 2, 1)),
              Bytes({'B', 0x11, 0xB0, 0x04, 0, 0, 7, 'E', 0xFF, 0, 'K', 'E', 'L', 'O'}));
    EXPECT_EQ(BuildLineSettingsRequest10("KELO", Line(9600, 0, 3, 2)).substr(6, 3), Bytes({5, '1', 2}));
    EXPECT_EQ(BuildLineSettingsRequest10("KELO", Line(9600, 0, 4, 2)).substr(7, 1), "0");
}

TEST(VkxHelpers, LineSettingsForProtocol)
{
    // KELO refuses 7 data bits with even parity and the rates 600 and 10000. IBIS at 1200 baud
    // takes 7 bits with even parity as well as 8 without, but not parity code 1. CAN gets false
    // even for the line that 1708 accepts.
    struct Case {
        const char *protocol;
        TComLineSettings line;
        bool ok;
    } cases[] = {
        {"KELO", Line(38400, 3, 0, 0), true},
        {"KELO", Line(9600, 2, 2, 2), false},
        {"KELO", Line(10000, 3, 0, 0), false},
        {"KELO", Line(600, 3, 0, 0), false},
        {"1708", Line(9600, 3, 0, 0), true},
        {"IBIS", Line(1200, 2, 2, 2), true},
        {"IBIS", Line(1200, 3, 0, 0), true},
        {"IBIS", Line(1200, 2, 1, 2), false},
        {"CAN", Line(9600, 3, 0, 0), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidLineSettingForProtocol(c.protocol, c.line), c.ok) << c.protocol << " " << c.line.Baud;
}

TEST(VkxHelpers, SmallHelpers)
{
    EXPECT_EQ(ZDatagramLength(5), 21);
    EXPECT_EQ(ZDatagramLength(6), 21);
    EXPECT_EQ(ZDatagramLength(0), 12);
    EXPECT_FALSE(IsValidVkxStationAddress(0));
    EXPECT_TRUE(IsValidVkxStationAddress(1));
    EXPECT_TRUE(IsValidVkxStationAddress(253));
    EXPECT_FALSE(IsValidVkxStationAddress(254));
    uint8_t a = 9, b = 9;
    EXPECT_TRUE(DoorStateToOpeningValues(2, a, b));
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 100);
    EXPECT_FALSE(DoorStateToOpeningValues(3, a, b));
    EXPECT_EQ(a, 0);
    bool b0, b1, b2, b3;
    EXPECT_TRUE(SplitFeatureFlags(0xF0, b0, b1, b2, b3));
    // The outputs are the four low bits and are filled even when the result is false: 0x0A has
    // bits 1 and 3 set.
    EXPECT_FALSE(SplitFeatureFlags(0x0A, b0, b1, b2, b3));
    EXPECT_FALSE(b0);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    EXPECT_TRUE(b3);
    EXPECT_EQ(VkxVersionText(0x51), "5.1");
    EXPECT_EQ(VkxDatagramHeadText('I', 0x10), "[I 1.0]");
    EXPECT_EQ(VkxPayloadHexText(Bytes({0x0A, 0xFF})), "0A FF");
}

TEST(VkxHelpers, ErrorTexts)
{
    EXPECT_EQ(VkxErrorText(0), "Error $00: OK / No error");
    EXPECT_EQ(VkxErrorText(0x19), "Error $19: Inst mode timeout");
    EXPECT_EQ(VkxErrorText(9), "Error $09: Unknown error");
    EXPECT_EQ(VkxErrorText(15), "Error $0F: Setting not allowed");
    EXPECT_EQ(VkxErrorText(32), "Error $20: Data record not found");
}

namespace {
// Builds name, year 7, serial 0x3039 = 12345, number 0x12345678, count and n pairs (1, A), (2, B)
// and so on. The name is not padded here: with the 16 bytes of version 1.0 the size is 24 + 2 * n.
std::string IdPayload(const std::string &name16, int n)
{
    std::string p = name16;
    p += Bytes({7, 0x39, 0x30, 0x78, 0x56, 0x34, 0x12, n});
    for (int i = 0; i < n; ++i)
        p += Bytes({i + 1, 'A' + i});
    return p;
}
} // namespace

TEST(VkxParsers, Identification)
{
    TVkxIdentification id;
    // Blank and tab are trimmed, and C-2 gets KELO-Q60 in front; a full name such as the KELO-Q60S
    // one below stays as sent.
    std::string name = std::string(" C-2\t") + std::string(11, '\0');
    ASSERT_TRUE(ParseIdentificationReply(0x10, IdPayload(name, 2), id));
    EXPECT_EQ(id.Name, "KELO-Q60C-2");
    EXPECT_TRUE(id.NameTerminated);
    EXPECT_EQ(id.Year, 7);
    EXPECT_EQ(id.Serial, 12345);
    EXPECT_EQ(VkxDeviceNumberText(id.Year, id.Serial), "07_12345");
    EXPECT_EQ(VkxDeviceNumberText(7, 42), "07_0042");
    EXPECT_EQ(id.Number, 0x12345678u);
    EXPECT_EQ(id.Count, 2);
    EXPECT_EQ(id.First[1], 2);
    EXPECT_EQ(id.Second[1], 'B');

    ASSERT_TRUE(ParseIdentificationReply(0x10, IdPayload("KELO-Q60S-1 abcd", 0), id));
    EXPECT_EQ(id.Name, "KELO-Q60S-1 abcd");
    EXPECT_FALSE(id.NameTerminated);

    std::string p24 = IdPayload(std::string(16, 'x'), 0);
    EXPECT_FALSE(ParseIdentificationReply(0x10, p24.substr(0, 23), id));
    // 26 bytes announcing two pairs (one pair present)
    std::string p26 = IdPayload(std::string(16, 'x'), 1);
    // Offset 23 is the count, behind 16 name, 1 year, 2 serial and 4 number bytes. Two pairs would
    // need 24 + 4 = 28 bytes.
    p26[23] = 2;
    EXPECT_FALSE(ParseIdentificationReply(0x10, p26, id));
    EXPECT_FALSE(ParseIdentificationReply(0x12, p24, id));
    // Version 1.1 has a 32 byte name field, 40 bytes in all without pairs. The stored name can be
    // longer than the field it came from.
    std::string p40 = std::string(32, 'n') + p24.substr(16);
    EXPECT_TRUE(ParseIdentificationReply(0x11, p40, id));
    EXPECT_EQ(id.Name.size(), 39u);
}

TEST(VkxParsers, Identification17AndProductInfo)
{
    TVkxIdentification17 i17;
    // Flags start at byte 1, so Flags[6] is byte 7. The next case sets byte 8, one of the four
    // closing bytes that are zero here, and is refused.
    EXPECT_TRUE(ParseIdentification17Reply(Bytes({7, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}), i17));
    EXPECT_EQ(i17.Flags[6], 1);
    EXPECT_FALSE(ParseIdentification17Reply(Bytes({7, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0}), i17));
    EXPECT_FALSE(ParseIdentification17Reply(Bytes({8, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}), i17));
    EXPECT_FALSE(ParseIdentification17Reply(Bytes({11, 1, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0}), i17));

    // The reply has 44 bytes: index, then texts of 16, 8 and 8 characters padded with blanks and
    // each closed by a zero, then 8 device number bytes. The zeros are added as single characters
    // because a literal would end at them.
    auto info = [](int index) {
        std::string p = Bytes({index});
        p += std::string("Q60C product    ") + '\0' + "FW100   " + '\0' + "BOOT12  " + '\0';
        p += Bytes({1, 2, 3, 4, 5, 6, 7, 8});
        return p;
    };
    TVkxProductInfo pi;
    ASSERT_TRUE(ParseProductInfoReply(info(4), pi));
    EXPECT_EQ(pi.Index, 4);
    EXPECT_EQ(pi.ProductName, "Q60C product");
    EXPECT_EQ(pi.Firmware1, "FW100");
    EXPECT_EQ(pi.Firmware2, "BOOT12");
    EXPECT_EQ(pi.DeviceNumber[7], 8);
    EXPECT_FALSE(ParseProductInfoReply(info(0), pi));
    EXPECT_FALSE(ParseProductInfoReply(info(17), pi));
    std::string noZero = info(1);
    noZero[26] = ' ';
    EXPECT_FALSE(ParseProductInfoReply(noZero, pi));
}

TEST(VkxParsers, MemoryStatusFlagsError)
{
    TVkxMemoryData m;
    ASSERT_TRUE(ParseMemoryDataReply(0x10, Bytes({0x00, 0x10, 0, 0, 3, 'a', 'b', 'c'}), m));
    EXPECT_EQ(m.Address, 0x1000u);
    EXPECT_EQ(m.Data, "abc");
    EXPECT_FALSE(ParseMemoryDataReply(0x10, Bytes({0x00, 0x10, 0, 0, 4, 'a', 'b', 'c'}), m));
    EXPECT_FALSE(ParseMemoryDataReply(0x10, Bytes({0x00, 0x10, 0, 0, 0}), m));
    ASSERT_TRUE(ParseMemoryDataReply(0x11, Bytes({0x01, 0x02, 0x03, 1, 'z'}), m));
    EXPECT_EQ(m.Address, 0x030201u);
    // Count and size agree here, so only the limit can refuse the reply: 99 is one more than the
    // 98 bytes a version 1.1 request is clipped to.
    std::string tooMany = Bytes({0, 0, 0, 99}) + std::string(99, 'x');
    EXPECT_FALSE(ParseMemoryDataReply(0x11, tooMany, m));

    TVkxSystemStatus st;
    ASSERT_TRUE(ParseSystemStatusReply(Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 1, 0x34, 0x12}), st));
    EXPECT_EQ(st.Words[4], 5);
    EXPECT_EQ(st.Values[0], 0x1234);
    EXPECT_FALSE(ParseSystemStatusReply(Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 2, 0x34, 0x12}), st));

    uint32_t flags = 1;
    EXPECT_TRUE(ParseFeatureFlagsReply(Bytes({1, 0, 0, 0x80}), flags));
    EXPECT_EQ(flags, 0x80000001u);
    EXPECT_FALSE(ParseFeatureFlagsReply(Bytes({1, 0, 0}), flags));

    uint8_t letter, code;
    std::string data;
    EXPECT_TRUE(ParseErrorReply(Bytes({'P', 0x15, 9}), letter, code, data));
    EXPECT_EQ(letter, 'P');
    EXPECT_EQ(code, 0x15);
    EXPECT_EQ(data, Bytes({9}));
    EXPECT_FALSE(ParseErrorReply("P", letter, code, data));
}

TEST(VkxParsers, DoorData)
{
    TVkxDoorData d;
    // Each door has three bytes: openings 0, 0 give state 1 and 100, 100 give state 2. A pair such
    // as 50, 100 is accepted with state 0, while a value over 100 refuses the whole reply.
    ASSERT_TRUE(ParseDoorDataReply(0x10, Bytes({1, 0, 0, 2, 100, 100, 3, 50, 100}), d));
    EXPECT_EQ(d.Count, 3);
    EXPECT_EQ(d.States[0], 1);
    EXPECT_EQ(d.States[1], 2);
    EXPECT_EQ(d.States[2], 0);
    EXPECT_EQ(d.Extra[0], 0);
    EXPECT_FALSE(ParseDoorDataReply(0x10, Bytes({1, 0, 0, 2, 101, 100}), d));
    EXPECT_FALSE(ParseDoorDataReply(0x10, Bytes({1, 0, 0, 2}), d));
    // Version 2.0 adds a fourth byte of 0 or 1, stored plus one, so that Extra 0 is left for
    // replies of version 1.0.
    ASSERT_TRUE(ParseDoorDataReply(0x20, Bytes({5, 0, 0, 1, 6, 100, 100, 0}), d));
    EXPECT_EQ(d.Extra[0], 2);
    EXPECT_EQ(d.Extra[1], 1);
    EXPECT_FALSE(ParseDoorDataReply(0x20, Bytes({5, 0, 0, 2}), d));
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += Bytes({i, 0, 0});
    ASSERT_TRUE(ParseDoorDataReply(0x10, many, d));
    EXPECT_EQ(d.Count, 16);

    TVkxPairedDoorData p;
    // The second half of the reply repeats the FAs of the first in the same order. Twelve bytes
    // are two doors: door 1 has state 1 in the first half and state 2 in the second.
    ASSERT_TRUE(ParsePairedDoorDataReply(Bytes({1, 0, 0, 2, 100, 100, 1, 100, 100, 2, 0, 0}), p));
    EXPECT_EQ(p.Count, 2);
    EXPECT_EQ(p.FirstStates[0], 1);
    EXPECT_EQ(p.SecondStates[0], 2);
    EXPECT_FALSE(ParsePairedDoorDataReply(Bytes({1, 0, 0, 2, 100, 100, 2, 100, 100, 1, 0, 0}), p));
    EXPECT_FALSE(ParsePairedDoorDataReply(Bytes({1, 0, 0}), p));
}

TEST(VkxParsers, CountingResultsAndBlocks)
{
    TVkxCountingResults r;
    ASSERT_TRUE(ParseCountingResultsReply(0x31, Bytes({1, 2, 7, 0x80, 0x10, 0, 0x20, 0}), r));
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(r.FAs[0], 7);
    EXPECT_EQ(r.Status[0], 0x80);
    EXPECT_EQ(r.Records[0].Head1, 1);
    EXPECT_EQ(r.Records[0].Head2, 2);
    EXPECT_EQ(r.Records[0].Count1, 0x10);
    EXPECT_EQ(r.Records[0].Count2, 0x20);
    ASSERT_TRUE(ParseCountingResultsReply(0x30, Bytes({7, 0, 1, 0, 2, 0}), r));
    // r still holds the heads of the reply before, so this shows that they are set to 0 when the
    // version carries none.
    EXPECT_EQ(r.Records[0].Head1, 0);
    EXPECT_FALSE(ParseCountingResultsReply(0x30, Bytes({7, 0, 1, 0, 2}), r));
    EXPECT_FALSE(ParseCountingResultsReply(0x40, Bytes({7, 0, 1, 0, 2, 0}), r));

    uint8_t fa, status;
    TVkxCountingRecord rec;
    EXPECT_TRUE(ParseCountingEntry(0x21, Bytes({1, 2, 7, 0, 1, 0, 2, 0}), fa, status, rec));
    EXPECT_FALSE(ParseCountingEntry(0x21, Bytes({1, 2, 7, 0, 1, 0, 2, 0, 8, 0, 1, 0, 2, 0}), fa, status, rec));

    // Two heads and two entries of 6 bytes, for FA 3 and FA 4, make 14 bytes. The reply puts the
    // number of blocks and the entries per block in front.
    auto block = [](int h1, int h2, int status1) {
        return Bytes({h1, h2, 3, status1, 1, 0, 2, 0, 4, 0, 5, 0, 6, 0});
    };
    TVkxCountingBlocks b;
    ASSERT_TRUE(ParseCountingBlocksReply(0x22, Bytes({2, 2}) + block(1, 2, 1) + block(3, 4, 4), b));
    EXPECT_EQ(b.BlockCount, 2);
    EXPECT_EQ(b.EntryCount, 2);
    EXPECT_EQ(b.FAs[1], 4);
    // The status of an FA is combined over the blocks: 1 from the first and 4 from the second give
    // 5.
    EXPECT_EQ(b.Status[0], 5);
    EXPECT_EQ(b.Blocks[1][0].Head1, 3);
    EXPECT_TRUE(b.Ordered);
    ASSERT_TRUE(ParseCountingBlocksReply(0x32, Bytes({2, 2}) + block(1, 2, 1) + block(4, 3, 4), b));
    EXPECT_FALSE(b.Ordered);
    EXPECT_TRUE(ParseCountingBlocksReply(0x22, Bytes({0, 0}), b));
    EXPECT_EQ(b.BlockCount, 0);
    EXPECT_FALSE(ParseCountingBlocksReply(0x22, Bytes({0, 0, 1}), b));
    EXPECT_FALSE(ParseCountingBlocksReply(0x22, Bytes({1, 0}), b));
    std::string otherFA = block(3, 4, 4);
    // Offset 8 is the FA of the second entry, behind two heads and one entry of 6 bytes. The
    // blocks must name the same FAs, and 9 does not match the 4 of the first block.
    otherFA[8] = 9;
    EXPECT_FALSE(ParseCountingBlocksReply(0x22, Bytes({2, 2}) + block(1, 2, 1) + otherFA, b));
    EXPECT_FALSE(ParseCountingBlocksReply(0x22, Bytes({2, 2}) + block(1, 2, 1), b));
}

TEST(VkxParsers, InstallationCanTextAndThreeByte)
{
    TVkxInstallationValues iv;
    ASSERT_TRUE(ParseInstallationValues(Bytes({9, 1, 0x34, 0x78, 0x12}), iv));
    EXPECT_EQ(iv.Key, 9);
    EXPECT_EQ(iv.Sequence, 1);
    EXPECT_EQ(iv.ValueCount, 2);
    // The third byte of a group holds the high parts: 0x12 adds 1 to 0x34 and 2 to 0x78, giving
    // 0x0134 and 0x0278, stored low byte first. An incomplete group is refused.
    EXPECT_EQ(iv.Values, Bytes({0x34, 0x01, 0x78, 0x02}));
    EXPECT_FALSE(ParseInstallationValues(Bytes({9, 1, 0x34, 0x78}), iv));

    TVkxCanReply can;
    EXPECT_TRUE(IsValidEmbeddedCanReply(Bytes({1, 0, 0, 0, 2, 0xA, 0xB})));
    EXPECT_FALSE(IsValidEmbeddedCanReply(Bytes({1, 0, 0, 0, 3, 0xA, 0xB})));
    EXPECT_FALSE(IsValidEmbeddedCanReply(Bytes({1, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(ParseEmbeddedCanReply(Bytes({1, 2, 0, 0, 2, 0xA, 0xB}), can));
    EXPECT_EQ(can.Id, 0x201u);
    EXPECT_EQ(can.Data[1], 0xB);
    EXPECT_EQ(can.Data[2], 0);

    std::string text;
    // 13 characters and 47 zeros fill the 60 bytes. A character behind the zeros, here at offset
    // 58, makes the parser refuse the reply.
    std::string t60 = "  sensor text" + std::string(47, '\0');
    EXPECT_TRUE(ParseTextReply(t60, text));
    EXPECT_EQ(text, "sensor text");
    t60[58] = 'x';
    EXPECT_FALSE(ParseTextReply(t60, text));

    uint8_t first, v1, v2;
    EXPECT_TRUE(ParseThreeByteReply(Bytes({4, 100, 0}), first, v1, v2));
    EXPECT_FALSE(ParseThreeByteReply(Bytes({4, 101, 0}), first, v1, v2));
}
