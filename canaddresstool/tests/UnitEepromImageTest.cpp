// The sensor EEPROM image: names, checksum, device-number and address texts, and the
// checks and repairs of a read image.
#include "UnitEepromImage.h"

#include <gtest/gtest.h>

namespace {

// Checks the functions for the 2048-byte sensor image purely in memory, with no bus or simulator.
// A test starts from a zeroed or uniformly filled image, sets single bytes through ImageWith or
// texts through PutText, and compares results and changed bytes. Byte 1, the size code, decides
// where the checksum lies and how much is summed, so many of the images set it first. The
// remaining tests cover the conversions between device numbers, addresses and texts, the repair of
// a read image and the file name made from it.
TEepromImage ImageWith(std::initializer_list<std::pair<int, uint8_t>> Bytes)
{
    TEepromImage m{};
    for (auto [at, v] : Bytes)
        m[static_cast<size_t>(at)] = v;
    return m;
}

// Writes neither a terminator nor padding, so a shorter text leaves the rest of the field as it
// was. The caller must keep the text inside the image.
void PutText(TEepromImage &m, int At, const std::string &Text)
{
    for (size_t i = 0; i < Text.size(); ++i)
        m[static_cast<size_t>(At) + i] = static_cast<uint8_t>(Text[i]);
}

} // namespace

TEST(EepromImage, FieldNames)
{
    const auto &n = EepromFieldNames();
    EXPECT_EQ(n[0], "EEPROM Type");
    EXPECT_EQ(n[1], "EEPROM Size");
    EXPECT_EQ(n[5], "Config Version [3]");
    EXPECT_EQ(n[13], "Software Name [7]");
    // The bracket counts within the field: element 15 at byte 29 puts the start of the product
    // name at byte 14, where FamilyTests writes it.
    EXPECT_EQ(n[29], "Product Name [15]");
    EXPECT_EQ(n[31], "Master/Slave");
    EXPECT_EQ(n[39], "Serial Number [7]");
    EXPECT_EQ(n[40], "Baud Rate Divisor");
    EXPECT_EQ(n[48], "Correction Params [0]");
    EXPECT_EQ(n[63], "Correction Params [15]");
    EXPECT_EQ(n[243], "Sabotage 2 Upper Value");
    EXPECT_EQ(n[511], "Checksum C505 [1]");
    EXPECT_EQ(n[2046], "Checksum ATMEL [0]");
    for (int unnamed : {30, 43, 47, 66, 239, 244, 509, 512, 2045})
        EXPECT_EQ(n[static_cast<size_t>(unnamed)], "-") << unnamed;
}

TEST(EepromImage, ChecksumOfEverySizeCode)
{
    // 2048 zero bytes with size code 16: sum 16, checksum 0xFFEF, stored low byte first.
    TEepromImage m = ImageWith({{1, 16}});
    EXPECT_EQ(CalcImageChecksum(m), 0xFFEF);
    ASSERT_TRUE(StoreImageChecksum(m));
    EXPECT_EQ(m[2046], 0xEF);
    EXPECT_EQ(m[2047], 0xFF);
    EXPECT_TRUE(IsImageChecksumValid(m));

    struct Case { uint8_t code; int at; };
    // The checksum takes the last two bytes of 128 * code: code 1 gives 126, code 2 gives 254 and
    // code 4 gives 510.
    for (Case c : {Case{1, 126}, Case{2, 254}, Case{4, 510}}) {
        TEepromImage s = ImageWith({{0, 1}, {1, c.code}, {100, 7}});
        s[static_cast<size_t>(c.at - 1)] = 5;    // the last summed byte
        // For code 1 the sum is 1 + 1 + 7 + 5 = 14, and its complement is 0xFFF1.
        const uint16_t expected = static_cast<uint16_t>(~(1 + c.code + 7 + 5));
        EXPECT_EQ(CalcImageChecksum(s), expected) << int(c.code);
        ASSERT_TRUE(StoreImageChecksum(s));
        EXPECT_EQ(s[static_cast<size_t>(c.at)] | s[static_cast<size_t>(c.at) + 1] << 8, expected);
        EXPECT_TRUE(IsImageChecksumValid(s));
        // Bytes beyond the EEPROM do not count.
        s[static_cast<size_t>(c.at) + 2] ^= 0x55;
        EXPECT_TRUE(IsImageChecksumValid(s)) << int(c.code);
        // This byte lies in the summed range, so flipping one bit must break the checksum.
        s[3] ^= 1;
        EXPECT_FALSE(IsImageChecksumValid(s));
    }
}

TEST(EepromImage, SizeCodesWithoutAnEepromHaveNoChecksum)
{
    // A size code from a damaged sensor or the hex editor must not sum past the image.
    for (int code : {0, 3, 5, 15, 17, 32, 200, 255}) {
        TEepromImage m{};
        m.fill(0x11);
        m[1] = static_cast<uint8_t>(code);
        // 0xFFFF is the complement of an empty sum: with 0x11 in the other bytes, it shows that
        // nothing was added up. Code 15 would still fit into the image and is refused all the
        // same.
        EXPECT_EQ(CalcImageChecksum(m), 0xFFFF) << code;
        EXPECT_EQ(ChecksumOffset(m[1]), -1);
        TEepromImage before = m;
        EXPECT_FALSE(StoreImageChecksum(m));
        // A refused store must leave the image as it was.
        EXPECT_EQ(m, before);
        EXPECT_FALSE(IsImageChecksumValid(m));
    }
}

TEST(EepromImage, FamilyTests)
{
    TEepromImage m = ImageWith({{0, 2}, {1, 16}});
    EXPECT_TRUE(IsAtmel2KImage(m));
    EXPECT_FALSE(IsRxyoImage(m));
    PutText(m, 14, "RXYo3");
    EXPECT_TRUE(IsRxyoProductName(m));
    EXPECT_TRUE(IsRxyoImage(m));
    // The name alone does not make the family: with size code 4 the image test fails while the
    // name test still holds.
    m[1] = 4;
    EXPECT_FALSE(IsRxyoImage(m));
    EXPECT_TRUE(IsRxyoProductName(m));
}

TEST(EepromImage, DeviceNumbersAndAddressTexts)
{
    // The year sits above the 14 bits of the sequence number: 15 * 16384 + 16383 fills 18 bits.
    EXPECT_EQ(DeviceNumberFromText("15_16383"), 0x3FFFFu);
    // Year 16 does not fit into the four year bits and comes out as year 0.
    EXPECT_EQ(DeviceNumberFromText("16_00000") >> 14, 0u);
    EXPECT_EQ(DeviceNumberFromText("08_00123"), 8u * 16384 + 123);
    EXPECT_EQ(DeviceNumberText(8u * 16384 + 123), "08_00123");

    struct Case { uint32_t address; const char *text; };
    // Up to 31 the text is a plain number; from 32 on it is the device number in quotes.
    for (Case c : {Case{0, "0 (0x00)"}, Case{5, "5 (0x05)"}, Case{31, "31 (0x1F)"}, Case{32, "'00_00032' (0x00020)"},
                   Case{8u * 16384 + 123, "'08_00123' (0x2007B)"}})
        EXPECT_EQ(AddressText(c.address), c.text);
    EXPECT_EQ(AddressTextHighYears(5), "5 (0x05)");
    // This form adds 16 to the year, so the stored 8 is shown as 24.
    EXPECT_EQ(AddressTextHighYears(8u * 16384 + 123), "'24 0123' (0x2007B)");

    EXPECT_EQ(AddressFromText(AddressText(12)), 12u);
    EXPECT_EQ(AddressFromText(AddressText(5)), 5u);
    // Only addresses up to 31 can be read back from a text. Anything else gives 0, which is also
    // the result for address 0 itself.
    EXPECT_EQ(AddressFromText(AddressText(8u * 16384 + 123)), 0u);
    EXPECT_EQ(AddressFromText("0x1F"), 31u);
    EXPECT_EQ(AddressFromText("$3"), 3u);
    EXPECT_EQ(AddressFromText("0x20"), 0u);
    EXPECT_EQ(AddressFromText(""), 0u);
    EXPECT_EQ(AddressFromText("x "), 0u);
}

TEST(EepromImage, SixteenBitValues)
{
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    // Image bytes 0xFF, 0xFE read little-endian give the word 0xFEFF.
    EXPECT_EQ(BigEndianToSmallInt(0xFEFF), -2);
    EXPECT_EQ(SmallIntToBigEndian(-2), 0xFEFF);
    TEepromImage m{};
    SetImageSmallInt(m, 48, -2);
    // The image keeps the high byte first: -2 is 0xFFFE and lies as 0xFF, 0xFE.
    EXPECT_EQ(m[48], 0xFF);
    EXPECT_EQ(m[49], 0xFE);
    EXPECT_EQ(ImageSmallInt(m, 48), -2);
    SetImageSmallInt(m, 52, 27);
    EXPECT_EQ(m[52], 0);
    EXPECT_EQ(m[53], 27);
}

TEST(EepromImage, DeviceNumberTextValidity)
{
    struct Case { const char *text; bool valid; };
    // Besides the limits of year and sequence number, the form counts: two digits, an underscore
    // and five digits.
    for (Case c : {Case{"08_00123", true}, Case{"15_16383", true}, Case{"15_16384", false}, Case{"16_00001", false},
                   Case{"08-00123", false}, Case{"0a_00123", false}, Case{"08_0012", false},
                   // Below 32 a sensor under physical addressing would take another's logical address.
                   Case{"00_00000", false}, Case{"00_00031", false}, Case{"00_00032", true}, Case{"01_00000", true}})
        EXPECT_EQ(IsDeviceNumberTextValid(std::string(c.text)), c.valid) << c.text;
    TEepromImage m{};
    PutText(m, 32, "10_00001");
    EXPECT_TRUE(IsDeviceNumberTextValid(m));
}

TEST(EepromImage, OldSoftware)
{
    // Upper and lower case are treated alike. 26 still counts as old and 27 no longer does; a name
    // that ends after the letter d is old as well.
    EXPECT_TRUE(IsOldSoftware("CAN_4D26"));
    EXPECT_FALSE(IsOldSoftware("can_4d27"));
    EXPECT_FALSE(IsOldSoftware("can_4e20"));
    EXPECT_TRUE(IsOldSoftware("can_4d"));
    EXPECT_FALSE(IsOldSoftware("can_4"));
}

TEST(EepromImage, DefaultImage)
{
    TEepromImage m{};
    // A filler other than zero shows which bytes the call clears and which it leaves alone.
    m.fill(0x33);
    m[0] = 1;
    m[1] = 4;
    PutText(m, 6, "can_4d25");
    // The letter makes the number invalid, so it has to be replaced by zeros; the valid one
    // further down is kept.
    PutText(m, 32, "1x_00001");
    PrepareDefaultImage(m, false);
    EXPECT_EQ(m[41], 0);
    EXPECT_EQ(m[42], 0);
    EXPECT_EQ(DeviceNumberField(m), "00_00000");
    EXPECT_EQ(m[31], 1);
    EXPECT_EQ(m[40], 0);
    // Old software: the unused ranges are cleared.
    for (int i : {30, 43, 47, 66, 125, 128, 253, 256, 509, 512, 2045})
        EXPECT_EQ(m[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(m[2], 0x33);
    // The second argument decides about the correction values: with false they are cleared, with
    // true the offsets from byte 48 stay, though byte 64 is cleared in both cases.
    for (int i = 48; i < 66; ++i)
        EXPECT_EQ(m[static_cast<size_t>(i)], 0) << i;

    TEepromImage k{};
    k.fill(0x44);
    PutText(k, 6, "atm_10  ");
    PutText(k, 32, "10_00001");
    PrepareDefaultImage(k, true);
    EXPECT_EQ(DeviceNumberField(k), "10_00001");
    EXPECT_EQ(k[48], 0x44);   // offsets kept
    EXPECT_EQ(k[66], 0x44);   // not old software
    EXPECT_EQ(k[64], 0);
    // The checksum places of the four sizes are zeroed whatever the size code says; here it is
    // 0x44, which fits none of them. The OR is zero only if both bytes are.
    for (int at : {126, 254, 510, 2046})
        EXPECT_EQ(k[static_cast<size_t>(at)] | k[static_cast<size_t>(at) + 1], 0);
}

TEST(EepromImage, CorrectionValueChecks)
{
    // With true the first value of each pair must be 27, and a single 26 is enough to fail. With
    // false it must be 0, while the second value may differ.
    EXPECT_TRUE(CorrectionValuesPlausible({27, 0, 27, 0, 27, -1, 27, 0}, true));
    EXPECT_FALSE(CorrectionValuesPlausible({27, 0, 26, 0, 27, 0, 27, 0}, true));
    EXPECT_FALSE(CorrectionValuesPlausible({0, 0, 0, 0, 0, 0, 0, 0}, true));
    EXPECT_TRUE(CorrectionValuesPlausible({0, 0, 0, 0, 0, 0, 0, -5}, false));
    EXPECT_FALSE(CorrectionValuesPlausible({1, 0, 0, 0, 0, 0, 0, 0}, false));
    EXPECT_TRUE(CorrectionValuesComplete({1, 2, 3, 4, 5, 6, 7, -8}, true));
    EXPECT_FALSE(CorrectionValuesComplete({1, 2, 3, 0, 5, 6, 7, 8}, true));
    // Without the flag even eight non-zero values do not count as complete.
    EXPECT_FALSE(CorrectionValuesComplete({1, 2, 3, 4, 5, 6, 7, 8}, false));
}

TEST(EepromImage, ExportNameKeepsOnlyDigitsAndUnderscore)
{
    TEepromImage m{};
    PutText(m, 32, "10_00001");
    EXPECT_EQ(ImageFileBaseName(m, "20261217", "120000"), "10_00001 20261217120000");
    // Characters from the sensor cannot climb out of the export folder.
    PutText(m, 32, "../../x/");
    // No usable character is left, so the zero number takes its place.
    EXPECT_EQ(ImageFileBaseName(m, "20261217", "120000"), "00_00000 20261217120000");
    PutText(m, 32, "1/.\\2_34");
    // What remains is kept even if it is shorter than a device number. Date and time are joined
    // without a separator.
    EXPECT_EQ(ImageFileBaseName(m, "d", "t"), "12_34 dt");
}
