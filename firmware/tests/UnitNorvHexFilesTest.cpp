#include "UnitNorvHexFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class HexFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "hexfilesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

struct ParseCase {
    const char *line;
    int code; // 0 = valid
};

} // namespace

TEST(ParseHexRecord, EveryDamageGivesItsCode)
{
    const std::string longLine = ":" + std::string(522, '0');          // 523 characters
    const std::string tooBig = ":7B" + std::string(2 * (4 + 123) - 2, '0'); // 257 characters, 123 bytes
    const ParseCase cases[] = {
        {":00000001FF", 0},
        {":00000001", 5512},                                // end record without check byte
        {"000000001FF0", 5512},                             // even length comes before the ":" test
        {"", 5512},
        {"X00000001FF", 5513},
        {":G0000001FF", 5515},
        {":10000000000102030405060708090A0B0C0D0E87", 5516}, // says 16 bytes, carries 15
        {":0000000GFF", 5517},                              // type pair
        {":00000001FG", 5517},                              // check byte pair
        {":00000001FE", 5518},
        {":00000003FD", 5514},                              // type 3, correct sum
        {":00000005FB", 5514},
        {":00000003FE", 5518},                              // wrong twice: the sum is reported
        {":04000000deadbeefc4", 0},                         // lower case is accepted
        {longLine.c_str(), 5512},
        {tooBig.c_str(), 5516},                             // beyond the 122 bytes the reader takes
    };
    const THexRecordTypes types = StandardHexRecordTypes();
    for (const auto &c : cases) {
        uint8_t type = 0xAA;
        int code = 0;
        THexRecordBuffer data;
        uint16_t offset = 0x5555;
        const bool ok = ParseHexRecord(c.line, types, type, code, data, offset);
        EXPECT_EQ(ok, c.code == 0) << c.line;
        if (c.code != 0) {
            EXPECT_EQ(code, c.code) << c.line;
            EXPECT_EQ(data[0], 0) << c.line;
        }
    }
}

TEST(ParseHexRecord, DecodesOffsetTypeAndCountedData)
{
    uint8_t type;
    int code = 0;
    THexRecordBuffer data;
    uint16_t offset;
    ASSERT_TRUE(ParseHexRecord(":04ABCD00DEADBEEF4C", StandardHexRecordTypes(), type, code, data, offset));
    EXPECT_EQ(offset, 0xABCD);
    EXPECT_EQ(type, 0);
    ASSERT_EQ(data[0], 4);
    EXPECT_EQ(data[1], 0xDE);
    EXPECT_EQ(data[4], 0xEF);
    // The longest record the reader takes: 122 bytes, a 255-character line.
    std::vector<uint8_t> big(122);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 3);
    const std::string line = FormatHexRecord(0xFF00, 0, big.data(), 122);
    ASSERT_EQ(line.size(), 255u);
    ASSERT_TRUE(ParseHexRecord(line, StandardHexRecordTypes(), type, code, data, offset));
    EXPECT_EQ(data[0], 122);
    EXPECT_EQ(data[122], big[121]);
    // A caller's own set of types decides.
    THexRecordTypes onlyData;
    onlyData.set(0);
    EXPECT_FALSE(ParseHexRecord(":00000001FF", onlyData, type, code, data, offset));
    EXPECT_EQ(code, 5514);
}

TEST(GetHexRecordByte, ReadsPairsAfterTheColonAndRefusesWhatIsNotThere)
{
    uint8_t v = 0;
    EXPECT_TRUE(GetHexRecordByte(":1A2b", 0, v));
    EXPECT_EQ(v, 0x1A);
    EXPECT_TRUE(GetHexRecordByte(":1A2b", 1, v));
    EXPECT_EQ(v, 0x2B);
    EXPECT_FALSE(GetHexRecordByte(":1A2b", 2, v));  // past the end
    EXPECT_FALSE(GetHexRecordByte(":1A2", 1, v));   // half a pair
    EXPECT_FALSE(GetHexRecordByte(": 1", 0, v));
    EXPECT_FALSE(GetHexRecordByte(":-1", 0, v));
}

TEST(FormatHexRecord, BuildsTheLinesItsParserReadsBack)
{
    const uint8_t abc[] = {1, 2, 3};
    EXPECT_EQ(FormatHexRecord(0x2A5C, 0, abc, 3), ":032A5C0001020371");
    EXPECT_EQ(FormatHexRecord(0, 1, nullptr, 0), ":00000001FF");
    const uint8_t seg[] = {0x04, 0x00};
    EXPECT_EQ(FormatHexRecord(0, 2, seg, 2), ":020000020400F8");
    THexRecordBuffer buf{};
    buf[0] = 3;
    buf[1] = 1, buf[2] = 2, buf[3] = 3;
    std::string text;
    BuildHexRecordText(0x2A5C, 0, buf, text);
    uint8_t type;
    int code;
    THexRecordBuffer back;
    uint16_t offset;
    ASSERT_TRUE(ParseHexRecord(text, StandardHexRecordTypes(), type, code, back, offset));
    EXPECT_EQ(offset, 0x2A5C);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[3], 3);
}

TEST_F(HexFiles, LineEndsOfEveryKindAndOverlongLines)
{
    // A CR LF pair split by the reader's 64 KB block still ends one line.
    std::string split = std::string(65535, 'A') + "\r\nB\rC\nD";
    const std::string path = Write("ends.txt", split);
    THexTextFile f;
    int io = 0;
    ASSERT_TRUE(f.Open(path, io));
    std::string line;
    ASSERT_TRUE(f.ReadLine(line, io));
    EXPECT_EQ(line.size(), THexTextFile::MaxKeptLine); // kept in part only
    for (const char *expect : {"B", "C", "D"}) {
        ASSERT_TRUE(f.ReadLine(line, io));
        EXPECT_EQ(line, expect);
    }
    EXPECT_TRUE(f.Eof(io));
    EXPECT_EQ(io, 0);
    ASSERT_TRUE(f.ReadLine(line, io)); // reading at the end gives an empty line
    EXPECT_EQ(line, "");
    EXPECT_TRUE(f.Close(io));
    EXPECT_FALSE(f.Close(io));
}

TEST_F(HexFiles, ReadHexFileDataCollectsDataBytesInFileOrder)
{
    const std::string path =
        Write("mon.hex", ":020000021000EC\r\n:032A5C0001020371\r\n:04000000DEADBEEFC4\r\n:00000001FF\r\n:garbage\r\n");
    uint16_t lines = 0;
    std::string data;
    int io = -1, code = 0;
    ASSERT_TRUE(ReadHexFileData(path, lines, data, io, code));
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(data, std::string("\x01\x02\x03\xDE\xAD\xBE\xEF", 7));
}

TEST_F(HexFiles, ReadHexFileDataFailures)
{
    struct Case {
        const char *text;
        int code;
        uint16_t lines;
        size_t dataKept;
    } cases[] = {
        {":032A5C0001020371\n", 5534, 1, 3},                 // ends after a data record
        {":03000004000102F6\n:00000001FF\n", 5535, 0, 0},    // type 4 with three bytes
        {":032A5C0001020371\n:0100000100FE\n", 5530, 1, 3},  // end record with data
        {":0000000000\n:00000001FF\n", 5531, 0, 0},          // data record without data
        {":032A5C0001020371\n:00000001FE\n", 5518, 1, 3},
        {"", 5512, 0, 0},
    };
    for (const auto &c : cases) {
        const std::string path = Write("bad.hex", c.text);
        uint16_t lines = 99;
        std::string data = "old";
        int io = 0, code = 0;
        EXPECT_FALSE(ReadHexFileData(path, lines, data, io, code)) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(data.size(), c.dataKept) << c.text;
    }
    uint16_t lines;
    std::string data;
    int io = 0, code = 0;
    EXPECT_FALSE(ReadHexFileData(dir_ + "/missing.hex", lines, data, io, code));
    EXPECT_EQ(code, 5520);
    EXPECT_NE(io, 0);
}

// Only a regular file is opened, and a named pipe is not waited on: a firmware file's name
// with a pipe or a folder in its place is refused at once with the file error.
TEST_F(HexFiles, OnlyARegularFileIsOpened)
{
    const std::string fifo = dir_ + "/fifo.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, dir_}) {
        SCOPED_TRACE(name);
        THexTextFile f;
        int io = 0;
        EXPECT_FALSE(f.Open(name, io));
        EXPECT_NE(io, 0);
        EXPECT_FALSE(f.IsOpen());
        uint16_t lines = 0;
        std::string data;
        int code = 0;
        EXPECT_FALSE(ReadHexFileData(name, lines, data, io, code));
        EXPECT_EQ(code, 5520);
    }
}

TEST_F(HexFiles, ReadHexRecordLineReportsReadErrors)
{
    // A file that opens but cannot be read: the reader's file error, with the system's cause.
    THexTextFile f;
    int io = 0;
    ASSERT_TRUE(f.Open("/proc/self/mem", io));
    std::string line;
    uint8_t type;
    int code = 0;
    THexRecordBuffer data;
    uint16_t offset;
    EXPECT_FALSE(ReadHexRecordLine(f, line, type, io, code, data, offset));
    EXPECT_EQ(code, 5520);
    EXPECT_NE(io, 0);
}
