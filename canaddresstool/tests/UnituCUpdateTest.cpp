// The firmware file as the sensor update reads it: limits, block 1, the header, and the
// faults of damaged lines.
#include "UnituCUpdate.h"

#include "UnitNorvHexFiles.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The count field is the data size cut to eight bits, so the 65-byte case below still gets its
// true count.
std::string Record(uint16_t at, Bytes data, uint8_t type = HexRecData)
{
    return FormatHexRecord(at, type, data.data(), static_cast<uint8_t>(data.size())) + "\r\n";
}

// Fourteen bytes fill 0xF000..0xF00D exactly, the range that the incomplete-header error names.
const std::string Header = Record(0xF000, {2, 16, '0', '2', '3', '1', 'a', 't', 'm', '_', '1', '2', ' ', ' '});
const std::string End = ":00000001FF\r\n";

class HexFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override { dir = q60test::FreshTestFolder("hexfirmware"); }
    void TearDown() override { q60test::fs::remove_all(dir); }
    // The text of the failure, or "" when the file is taken.
    std::string Load(const std::string &text, bool Sector1 = false)
    {
        // Calls share one file name, so a test can load many texts in turn. When LoadHexFile
        // throws, fw is not assigned and keeps the last good result; look at fw only after an
        // empty return.
        q60test::WriteFile(dir / "f.hex", text);
        try {
            fw = LoadHexFile((dir / "f.hex").string(), Sector1);
            return "";
        } catch (const EUpdateError &e) {
            return e.what();
        }
    }
    q60test::fs::path dir;
    THexFirmware fw;
};

} // namespace

TEST_F(HexFirmwareTest, ProgramDataRunsFromTheLowestToTheHighestAddressBelowTheHeader)
{
    // The gap 0x0102..0x0103 is filled with 0xFF, so 0x0100..0x0104 gives five bytes.
    ASSERT_EQ(Load(Record(0x0100, {1, 2}) + Record(0x0104, {3}) + Header + End), "");
    EXPECT_EQ(fw.StartAddress, 0x0100);
    EXPECT_EQ(fw.ProgramData, (Bytes{1, 2, 0xFF, 0xFF, 3}));
    EXPECT_EQ(fw.ConfigHeader[0], 2);
    EXPECT_EQ(fw.ConfigHeader[13], ' ');
    // An extended linear address of 0 and start records change nothing.
    ASSERT_EQ(Load(Record(0, {0, 0}, HexRecLinear) + Record(0, {0, 0, 1, 0}, 5) + Record(0x0010, {9}) + Header + End), "");
    EXPECT_EQ(fw.StartAddress, 0x0010);
    // Data ending at 0xBFFF is accepted.
    ASSERT_EQ(Load(Record(0xBFFE, {1, 2}) + Header + End), "");
    EXPECT_EQ(fw.ProgramData.size(), 2u);
}

TEST_F(HexFirmwareTest, FaultyFilesAreRefusedWithTheirText)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // Block 1 is 0x2000..0x3FFF and is tried at both ends: three bytes at 0x1FFE reach 0x2000, and
    // 0x3FFF is its last address. Segment 0x1000 counts 16 times, so 0x10000 + 0xFFFF gives
    // 0x1FFFF. The bytes 01 10 00 00 01 add up to 0x12 and need the checksum 0xEE, so the EF is
    // wrong by one.
    const std::vector<Case> cases = {
        {Record(0xBFFF, {1, 2}) + Header + End, "Invalid end address (0x0000C000) in HEX file"},
        {Record(0xF7FF, {1, 2}) + Header + End, "Invalid end address (0x0000F800) in HEX file"},
        {Record(0, {0x10, 0x00}, HexRecSegment) + Record(0xFFFF, {1}) + Header + End,
         "Invalid end address (0x0001FFFF) in HEX file"},
        {Record(0x1FFE, {1, 2, 3}) + Header + End, Sector1Refused},
        {Record(0x3FFF, {1}) + Header + End, Sector1Refused},
        {Record(0x1000, {1}) + Header, "Unexpected EOF"},
        {Record(0x1000, {1}) + "\r\n" + Header + End, "Unexpected EOF"},
        {":0110000001EF\r\n" + Header + End, "Checksum error"},
        {Record(0x1000, {1}, 7) + Header + End, "Unexpected code"},
        {Record(0x1000, Bytes(65, 1)) + Header + End, "Data record with more than 64 bytes in line 1 of HEX file"},
        // No record mark, a short line, a character that is no digit.
        {";0110000001EE\r\n" + Header + End, "Invalid record in line 1 of HEX file"},
        {":011000000\r\n" + Header + End, "Invalid record in line 1 of HEX file"},
        {":01100000G1EE\r\n" + Header + End, "Invalid record in line 1 of HEX file"},
        {Header + End, "HEX file contains no program data below 0xF000"},
        // A missing or partial header would give the sensor type and size 0xFF.
        {Record(0x1000, {1}) + End, "HEX file contains no complete configuration header at 0xF000..0xF00D"},
        {Record(0x1000, {1}) + Record(0xF000, {2, 16, '0', '2'}) + End,
         "HEX file contains no complete configuration header at 0xF000..0xF00D"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Load(c.text), c.error) << c.text;
    // Header and end record are both absent here; the absent end record is the one reported.
    EXPECT_EQ(Load(Record(0x1000, {1})), "Unexpected EOF");
    EXPECT_NE(Load("x").find("Invalid record"), std::string::npos);
}

TEST_F(HexFirmwareTest, BlockOneIsAllowedForRxyoSensorsAndRemembered)
{
    // The second byte lies at 0x2000, so a single byte is enough to touch block 1.
    const std::string file = Record(0x1FFF, {1, 2}) + Header + End;
    EXPECT_EQ(Load(file), Sector1Refused);
    ASSERT_EQ(Load(file, true), "");
    EXPECT_TRUE(fw.TouchesBlock1);
    // Data on both sides of block 1 does not touch it, since the bytes between come from no
    // record.
    ASSERT_EQ(Load(Record(0x1000, {1}) + Record(0x4000, {1}) + Header + End), "");
    EXPECT_FALSE(fw.TouchesBlock1);
}

TEST(FirmwarePagesTest, BlankPagesAreLeftOutAndTheLastPageEndsWithTheData)
{
    // 404 bytes are three full pages of 128 and a rest of 20. Only the first and the last byte
    // differ from 0xFF, so the second and third page are blank. The rest runs from 0x0280 to
    // 0x0293, End included.
    Bytes data(128 * 3 + 20, 0xFF);
    data[0] = 1;
    data[128 * 3 + 19] = 2;
    const auto pages = FirmwarePages(data, 0x0100);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].Start, 0x0100);
    EXPECT_EQ(pages[0].End, 0x017F);
    EXPECT_EQ(pages[1].Start, 0x0100 + 384);
    EXPECT_EQ(pages[1].Size, 20u);
    EXPECT_EQ(pages[1].End, 0x0100 + 384 + 19);
}
