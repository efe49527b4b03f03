// CAN identifier fields, frame texts, device-number texts and node-id texts.
#include "UnitNorvCAN.h"

#include <gtest/gtest.h>

// Checks the frame type and the free functions that pack, classify, print and parse CAN
// identifiers, using literal values and no shared state. An identifier has 29 bits: function code
// in bits 22 to 28, message class in 19 to 21, node id in 0 to 18. Node ids then pass through the
// range checks, the device-number texts and the hex texts. The parser cases start from a non-zero
// result, which shows that a failed parse clears it.
TEST(CanKeloFrame, FieldsAreSetWithoutTouchingTheOthers)
{
    TCanKeloFrame f;
    f.Id = 0x1FFFFFFF;
    f.SetFunctionCode(0);
    EXPECT_EQ(f.Id, 0x003FFFFFu);
    f.SetFunctionCode(130);   // only 7 bits are kept
    EXPECT_EQ(f.FunctionCode(), 2);
    EXPECT_EQ(f.MessageClass(), 7);
    EXPECT_EQ(f.NodeId(), 0x7FFFFu);

    f.SetMessageClass(0x0D);  // 3 bits
    EXPECT_EQ(f.MessageClass(), 5);
    EXPECT_EQ(f.FunctionCode(), 2);

    // 0x80001 has bit 19 set, which belongs to the message class. The setter has to cut the value
    // to 19 bits, leaving 1, or it would spill into the class.
    f.SetNodeId(0x80001);
    EXPECT_EQ(f.NodeId(), 1u);
    EXPECT_EQ(f.MessageClass(), 5);
    EXPECT_EQ(f.FunctionCode(), 2);
    EXPECT_EQ(f.Id & ~CanIdMask, 0u);

    // 17 << 22 is 0x04400000 and 7 << 19 is 0x00380000, together 0x04780000.
    EXPECT_EQ(MakeCanId(17, 7, 0), 0x04780000u);
    EXPECT_EQ(MakeCanId(64, 0, 0x2A5F3), 0x1002A5F3u);
}

TEST(CanKeloFrame, TextAndData)
{
    TCanKeloFrame f;
    f.Id = 0x04800000;
    const uint8_t one[] = {0x01};
    ASSERT_TRUE(f.SetData(1, one));
    EXPECT_EQ(f.ToText(), "04800000:01[01]");
    // A null pointer is accepted when the length is 0.
    ASSERT_TRUE(f.SetData(0, nullptr));
    EXPECT_EQ(f.ToText(), "04800000:00[]");

    const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 0xAB, 9};
    ASSERT_TRUE(f.SetData(8, nine));
    EXPECT_EQ(f.ToText(), "04800000:08[01,02,03,04,05,06,07,AB]");
    // A refused length must leave the earlier frame as it was, so Length stays 8 here and after
    // -1.
    EXPECT_FALSE(f.SetData(9, nine));
    EXPECT_EQ(f.Length, 8);
    EXPECT_FALSE(f.SetData(-1, nine));
    EXPECT_EQ(f.Length, 8);

    // A length byte out of range (as a damaged buffer entry may hold) shows 8 bytes at most.
    f.Length = 200;
    EXPECT_EQ(f.ToText(), "04800000:C8[01,02,03,04,05,06,07,AB]");
}

TEST(CanKeloFrame, NodeKinds)
{
    struct Case {
        uint32_t node;
        bool address, devNo;
    } cases[] = {{0, false, false},       {1, true, false},        {31, true, false},
                 {32, false, true},       {0x3FFFF, false, true},  {0x40000, false, false},
                 {0x7FFFF, false, false}};
    // Addresses run from 1 to 31 and device numbers from 32 to 0x3FFFF. Node 0 and nodes with bit
    // 18 set are neither, hence not valid.
    for (const auto &c : cases) {
        TCanKeloFrame f;
        f.SetNodeId(c.node);
        EXPECT_EQ(f.HasCanAddress(), c.address) << c.node;
        EXPECT_EQ(f.HasCanDevNo(), c.devNo) << c.node;
        EXPECT_EQ(f.HasValidNode(), c.address || c.devNo) << c.node;
        EXPECT_EQ(IsCanAddress(c.node), c.address);
        EXPECT_EQ(IsCanDevNo(c.node), c.devNo);
    }
}

TEST(CanDevNo, Texts)
{
    // 0x2A5F3 is 173555 = 10 * 16384 + 9715: the bits above the low 14 come first, then the low 14
    // bits as five digits.
    EXPECT_EQ(CanDevNoToText(0x2A5F3), "10_09715");
    // With bit 18 set the form changes: 16 + 5 = 21, a space instead of the underscore, and the
    // low part padded to four digits only.
    EXPECT_EQ(CanDevNoToText(0x40000 + 5 * 16384 + 123), "21 0123");
    EXPECT_EQ(CanDevNoToText(0), "00_00000");
    EXPECT_EQ(CanDevNoToText(0x7FFFF), "31 16383");

    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"00_00032", true, 32},        {"10_09715", true, 0x2A5F3},  {"15_16383", true, 0x3FFFF},
        {"00_00031", false, 0},        {"16_00000", false, 0},       {"00_16384", false, 0},
        {"00-00032", false, 0},        {"0_000032", false, 0},       {"00_0032", false, 0},
        {"00_000032", false, 0},       {"0A_00032", false, 0},       {" 1_00032", false, 0},
        {"", false, 0},
    };
    // The refused texts cover values below 32, a first part above 15, a low part above 16383, and
    // a wrong separator, digit or length.
    for (const auto &c : cases) {
        uint32_t v = 99;
        EXPECT_EQ(TextToCanDevNo(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(IsCanDevNoText(c.text), c.ok) << c.text;
    }
    // Every device number with bit 18 clear survives the round trip.
    for (uint32_t v : {32u, 0x2A5F3u, 0x3FFFFu, 0x4000u}) {
        uint32_t back = 0;
        ASSERT_TRUE(TextToCanDevNo(CanDevNoToText(v), back));
        EXPECT_EQ(back, v);
    }
}

TEST(CanNodeId, Texts)
{
    EXPECT_EQ(CanNodeIdToText(0x2A5F3), "02 A5 F3");
    EXPECT_EQ(CanNodeIdToText(0x7FFFF), "07 FF FF");
    EXPECT_EQ(CanNodeIdToText(5), "00 00 05");
    EXPECT_EQ(CanIdToHex(5), "05");
    EXPECT_EQ(CanIdToHex(31), "1F");
    // The width depends on the value: two digits up to 31, five from 32 on.
    EXPECT_EQ(CanIdToHex(32), "00020");
    EXPECT_EQ(CanNodeIdToHexText(0x2A5F3), "0x2A5F3");
    EXPECT_EQ(CanNodeIdToHexText(1), "0x01");
    EXPECT_EQ(CanNodeIdToHexText(0), "0x00");

    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"$7FFFF", true, 0x7FFFF}, {"0x80000", false, 0}, {"ABCDEF", false, 0}, {"1F", true, 0x1F},
        {"0x2a5f3", true, 0x2A5F3}, {"$", false, 0},       {"0x", false, 0},     {"", false, 0},
        {"12G", false, 0},          {"$$1", false, 0},     {" 12", false, 0},    {"00001", true, 1},
    };
    // ABCDEF is good hex but exceeds 19 bits, so it fails like 0x80000. Blanks are not trimmed,
    // and a prefix needs digits after it.
    for (const auto &c : cases) {
        uint32_t v = 99;
        EXPECT_EQ(HexTextToCanNodeId(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(CanHelpers, FramesBitRatesAndData)
{
    EXPECT_EQ(CanFramesForBytes(14), 2);
    // Each frame takes 7 bytes and a started frame counts as whole, so 15 bytes need 3.
    EXPECT_EQ(CanFramesForBytes(15), 3);
    EXPECT_EQ(CanFramesForBytes(0), 0);
    EXPECT_EQ(CanFramesForBytes(1), 1);
    EXPECT_EQ(CanFramesForBytes(-3), 0);
    for (int r : {125, 250, 500, 1000})
        EXPECT_TRUE(IsValidCanBitRate(r)) << r;
    for (int r : {0, 100, 15, 800, 1000000})
        EXPECT_FALSE(IsValidCanBitRate(r)) << r;

    uint8_t len = 7;
    TCanDataBytes d;
    d.fill(0xEE);
    CanDataWithFlagByte(true, len, d);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(d, (TCanDataBytes{1, 0, 0, 0, 0, 0, 0, 0}));
    d.fill(0xEE);
    CanDataWithFlagByte(false, len, d);
    EXPECT_EQ(d, TCanDataBytes{});
    // The values wrap at a byte, 0xFE, 0xFF, 0x00, and the bytes after the count are zeroed.
    FillCanDataSequence(0xFE, 3, d);
    EXPECT_EQ(d, (TCanDataBytes{0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0}));
    // A count of 12 is cut to the 8 bytes a frame can hold.
    FillCanDataSequence(1, 12, d);
    EXPECT_EQ(d, (TCanDataBytes{1, 2, 3, 4, 5, 6, 7, 8}));
    FillCanDataSequence8(32, d);
    EXPECT_EQ(d, (TCanDataBytes{32, 33, 34, 35, 36, 37, 38, 39}));
    ClearCanData(len, d);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(d, TCanDataBytes{});
    EXPECT_EQ(CanDllName, "CANUSB.DLL");
}
