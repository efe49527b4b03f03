/*
 * Checks how the next recording file name is derived from the files already in a folder, how date
 * stamps are made and validated, and which kind number and bytes the event encoders produce. The
 * folder cases share a fixture that makes a temporary folder for each test, fills it through Touch
 * and SubFolder and asks Next for the resulting name. The date, extension and encoder cases need
 * no folder.
 */
#include "UnitFileNaming.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "SysUtils.h"

namespace {

// A fresh folder under the test's working folder, removed file by file afterwards.
class RecordingFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array, and dir_ is
        // set only after the call.
        char tmpl[] = "/tmp/q60_filenaming_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // remove deletes empty folders as well as files, so one list serves both helpers. An entry
        // missing from made_ would keep rmdir from removing the folder.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            ::remove(it->c_str());
        ::rmdir(dir_.c_str());
    }
    void Touch(const std::string &name)
    {
        std::ofstream(dir_ + "/" + name) << "x";
        made_.push_back(dir_ + "/" + name);
    }
    void SubFolder(const std::string &name)
    {
        ASSERT_EQ(::mkdir((dir_ + "/" + name).c_str(), 0700), 0);
        made_.push_back(dir_ + "/" + name);
    }
    std::string Next(uint8_t number) { return NextRecordingFileName(dir_, ".*", number); }

    std::string dir_;
    std::vector<std::string> made_;
};

TEST_F(RecordingFolder, EmptyOrMissingFolderStartsAtOne)
{
    // Two digits of device number and five of running number: 5 and 1 give "0500001".
    EXPECT_EQ(Next(5), "0500001");
    EXPECT_EQ(NextRecordingFileName(dir_ + "/missing", ".*", 5), "0500001");
}

TEST_F(RecordingFolder, OneAboveTheHighestSignalFileOfTheDevice)
{
    Touch("0700001.DXR");
    Touch("0700007.SIG");
    Touch("0800050.DXR");    // another device
    Touch("0700012.TXT");    // not a signal file
    EXPECT_EQ(Next(7), "0700008");
    EXPECT_EQ(Next(8), "0800051");
}

TEST_F(RecordingFolder, ExtensionsAndMaskIgnoreCase)
{
    Touch("0700003.dxr");
    Touch("0700004.Sig");
    EXPECT_EQ(Next(7), "0700005");
}

TEST_F(RecordingFolder, RestartsAfterTheLastRunningNumber)
{
    // 99999 is the last number that five digits hold, so the count begins again at 1.
    Touch("0799999.DXR");
    EXPECT_EQ(Next(7), "0700001");
}

TEST_F(RecordingFolder, NamesThatAreNoNumberCountAsZero)
{
    // The first three names count as 0, which leaves 2 as the highest number and 3 as the next.
    Touch("07abc.DXR");
    Touch("07-5.DXR");                     // a negative number does not stop the search
    Touch("0799999999999999999999.DXR");   // too large for a number
    Touch("0700002.DXR");
    EXPECT_EQ(Next(7), "0700003");
}

TEST_F(RecordingFolder, ThreeDigitDeviceReadsFromTheThirdCharacter)
{
    // Reading after all three device digits would give 5 and the name "12300006" instead.
    Touch("12300005.DXR");   // "300005" is beyond the last running number
    EXPECT_EQ(Next(123), "12300001");
}

TEST_F(RecordingFolder, FoldersAndHiddenFilesAreNotCounted)
{
    // Counting the folder or the hidden file would give 41 or 51; only the .SIG file counts.
    SubFolder("0700040.DXR");
    Touch(".0700050.DXR");
    Touch("0700002.SIG");
    EXPECT_EQ(Next(7), "0700003");
    EXPECT_EQ(NextRecordingFileName(dir_ + "/", ".*", 7), "0700003");
}

TEST(FileNaming, DateStampIsTodayAndValid)
{
    // The clock is read on both sides of the stamp, so a run across midnight still matches one of
    // the two.
    std::string before = FormatDateTime("yyyymmdd", Now());
    std::string stamp = GetDateStampYYYYMMDD();
    std::string after = FormatDateTime("yyyymmdd", Now());
    ASSERT_EQ(stamp.size(), 8u);
    EXPECT_TRUE(stamp == before || stamp == after);
    EXPECT_TRUE(IsValidDateStamp(stamp));
}

TEST(FileNaming, IsValidDateStamp)
{
    // The earliest day accepted lies at 31 December 1899, and seven characters can pass where six
    // do not.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"20240229", true},  {"20230229", false}, {"20241301", false}, {"20240001", false},
        {"20240100", false}, {"20240131", true},  {"20240431", false}, {"19000228", true},
        {"18991231", true},  {"18991230", false}, {"18000101", false}, {"2024011", true},
        {"", false},         {"2024", false},     {"202401", false},   {"2024ab01", false},
        {"2024 101", false}, {"20240101x", false}, {"99991231", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidDateStamp(c.text), c.valid) << c.text;
}

TEST(FileNaming, ExtensionConstants)
{
    EXPECT_EQ(KfaFileExt, ".KFA");
    EXPECT_EQ(SigFileExt, ".SIG");
    EXPECT_EQ(DxrFileExt, ".DXR");
}

TEST(FileNaming, EventEncoders)
{
    int kind = 0;
    std::string text;
    MakeFAEventDoorState(2, kind, text);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(text, std::string("\x02", 1));
    MakeFAEventKind2(0, kind, text);
    EXPECT_EQ(kind, 2);
    // The length is given because "\0" read as a C string would be empty.
    EXPECT_EQ(text, std::string("\0", 1));
    MakeFAEventRecord(1, TFAEventRecord{2, 3, 0x0405, 0x0607}, kind, text);
    EXPECT_EQ(kind, 3);
    // Both 16-bit fields are stored low byte first: 0x0405 becomes 05 04.
    EXPECT_EQ(text, std::string("\x01\x02\x03\x05\x04\x07\x06", 7));
    MakeFAEventRecord(0xFF, TFAEventRecord{0x80, 0, 0xFF00, 0x00FF}, kind, text);
    EXPECT_EQ(text, std::string("\xFF\x80\x00\x00\xFF\xFF\x00", 7));
    MakeFAEventTemperature(3, 0x5A, kind, text);
    // This event carries text, not raw bytes: two-digit upper-case hex numbers with a space
    // between them.
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(text, "03 5A");
    MakeFAEventTemperature(0xAB, 0, kind, text);
    EXPECT_EQ(text, "AB 00");
}

} // namespace
