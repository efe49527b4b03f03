// The checked calls into the signal-file libraries, against the real
// libraries and real files: a function area's recording written through the
// wrappers and read back the way the signal graph reads it.

#include "UnitKeloDxr.h"

#include "SignalHeaders.h"
#include "UnitKeloClLib.h"
#include "UnitKeloSignalHeader.h"
#include "dxr_kq60w.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test its own folder, one builder handle and the header bytes of the described
// recording. OpenDescribed has to come before any cycle, door or temperature write, because it
// opens the file and stores the metadata. Header is filled on the way, so a test can compare it
// with what the decoder returns.
class UnitKeloDxrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = q60test::FreshTestFolder("kelodxr");
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave the builder open. It is closed before
        // its folder is deleted.
        if (Builder)
            CloseSignalFileBuilderHandle(Builder);
        // With an error code, remove_all reports a failed deletion there instead of throwing out
        // of TearDown.
        std::error_code Ec;
        std::filesystem::remove_all(Dir, Ec);
    }
    std::string File(const char *Name) const { return (Dir / Name).string(); }

    // Opens a builder on Name and describes a recording of 2 sensors with 3
    // elements each, taken from a function area's version-5 header.
    bool OpenDescribed(const std::string &Name)
    {
        if (!OpenSignalFileBuilderHandle(Name.c_str(), "Q60Desk", "1.0.0", nullptr, "", Builder))
            return false;
        // The temporary metadata lives until the end of this full expression, so the pointer is
        // valid for the whole call and is freed afterwards.
        return writeSignalFileMetadata(Builder, Metadata().get()) != 0;
    }

    // The metadata of the recording, from the area's version-5 header.
    std::unique_ptr<RECORDING_METADATA> Metadata()
    {
        TKeloDevInfo Info;
        Info.Kind = KeloKindFA;
        TKeloFA FA(Info);
        FA.CycleTime = 6000;
        TKeloCycleTab &T = *FA.CycleTab;
        T.ShortName = "F";
        T.SensorCount = 2;
        T.BaseAddress = 0x40;
        for (int p = 0; p < 6; ++p) {
            // p / 3 picks the sensor and p % 3 the element within it. For p = 4 that gives address
            // 0x60, flags 0x91 and element number 16.
            T.Elems[p].SetAddress(static_cast<uint8_t>(0x40 + 32 * (p / 3)));
            T.Elems[p].SetFlags(static_cast<uint8_t>(0x90 + p / 3));
            T.Elems[p].ElemNo = static_cast<uint8_t>(16 * (p % 3));
        }
        T.ElemCount = 6;
        auto H = CreateSignalHeader(5, &FA, true);
        // Kept in the fixture as the reference for the byte comparison after reading back.
        std::memcpy(Header.bytes, H->HeaderBytes, sizeof Header.bytes);

        const char *SensorNames[] = {"RNGE7", "RNGE7.180"};
        const char *ElementNames[] = {"EA", "EI", "EM", "EA", "EI", "EM"};
        int32_t Colours[6] = {0xFF0000, 0xFF00FF, 0x008080, 0xFF0000, 0xFF00FF, 0x008080};
        int32_t Kinds[6] = {1, 2, 3, 1, 2, 3};
        unsigned char Groups[6] = {1, 1, 1, 2, 2, 2};
        const char *Products[] = {"RNGE7", "RNGE7"};
        const char *Ids[] = {"0x000101", "0x000102"};
        const char *Firmware[] = {"V1.20", "V1.21"};
        auto M = std::make_unique<RECORDING_METADATA>();
        createRecordingMetadataFromSig5Header(&Header, M.get(), "Front door", SensorNames, ElementNames, Colours,
                                              Kinds, Groups, 3, 1, Products, Ids, Firmware);
        return M;
    }

    std::filesystem::path Dir;
    void *Builder = nullptr;
    Sig5Header Header{};
};

using q60test::FileSizeLimit;

// Six values, one per element, that name their own cycle and position: cycle 3 gives 300 to 305. A
// swapped cycle or element therefore shows up in the comparison.
std::vector<short> CycleValues(int Cycle)
{
    std::vector<short> V(6);
    for (int j = 0; j < 6; ++j)
        V[j] = static_cast<short>(Cycle * 100 + j);
    return V;
}

} // namespace

TEST_F(UnitKeloDxrTest, RecordingWrittenThroughTheWrappersReadsBack)
{
    std::string const Name = File("rec.dxr");
    ASSERT_TRUE(OpenDescribed(Name));
    ASSERT_NE(Builder, nullptr);
    char const Config[] = {1, 2, 3};
    ASSERT_TRUE(writeDebugMessage(Builder, 0, 7, "config section", 3, Config));
    ASSERT_TRUE(WriteDoorStatusChangeChecked(Builder, 1, 100, 0, 0));
    // The door goes from left 100 and right 0 to the opposite at time 12000, which is where cycle
    // 3 starts: (3 - 1) * 6000.
    ASSERT_TRUE(WriteDoorStatusChangeChecked(Builder, 3, 0, 12000, 100));
    ASSERT_TRUE(WriteTemperatureValueChecked(Builder, 1, 1, 0, 21));
    // 0xF6 is 246, which reads as 246 - 256 = -10 in a signed byte.
    ASSERT_TRUE(WriteTemperatureValueChecked(Builder, 2, 2, 6000, 0xF6)); // -10 degrees
    for (int c = 1; c <= 4; ++c) {
        auto V = CycleValues(c);
        // The four cycles start at 0, 6000, 12000 and 18000.
        ASSERT_TRUE(WriteElementCycleValuesChecked(Builder, c, V.data(), int64_t(c - 1) * 6000)) << c;
    }
    ASSERT_TRUE(CloseSignalFileBuilderHandle(Builder));
    // A successful close clears the handle, so TearDown does not close it a second time.
    EXPECT_EQ(Builder, nullptr);

    void *D = openSignalFileDecoder(Name.c_str());
    ASSERT_NE(D, nullptr);
    RECORDING_METADATA M;
    int Cycles = 0;
    ASSERT_TRUE(readSignalFileMetadata(D, &M, &Cycles));
    EXPECT_EQ(Cycles, 4);
    EXPECT_STREQ(M.elementGroupName, "Front door");
    EXPECT_STREQ(M.sensorNames[1], "RNGE7.180");
    Sig5Header Back;
    ASSERT_TRUE(createSig5HeaderFromRecordingMetadata(&M, &Back));
    EXPECT_EQ(std::memcmp(Back.bytes, Header.bytes, sizeof Back.bytes), 0)
        << "the area's header comes back from the file";
    auto H = CreateSignalHeader(5, nullptr, false);
    std::memcpy(H->HeaderBytes, Back.bytes, sizeof Back.bytes);
    // The cycle time of 6000 spread over 6 elements gives 1000 for each.
    EXPECT_EQ(H->GetSamplePeriod(), 1000);
    // Element 4 belongs to the second sensor, whose address 0x60 lies 32 above the base address
    // 0x40.
    EXPECT_EQ(H->GetElemSensorOffset(4), 32);

    // Place starts as "x", so the empty text expected below must have been written by the decoder.
    std::string Name1, Version, Text, Login, Full, WinName, WinVersion, Computer, Locale, Place = "x";
    ASSERT_TRUE(DecodeSoftwareInfo(D, Name1, Version));
    EXPECT_EQ(Name1, "Q60Desk");
    EXPECT_EQ(Version, "1.0.0");
    ASSERT_TRUE(DecodeContentInfo(D, Text));
    EXPECT_EQ(Text, SIGNAL_FILE_CONTENT_TEXT);
    ASSERT_TRUE(DecodeCopyright(D, Text));
    EXPECT_FALSE(Text.empty());
    ASSERT_TRUE(DecodeUserInfo(D, Login, Full));
    EXPECT_EQ(Full, Login) << "no full name given: the login stands for it";
    ASSERT_TRUE(DecodeSystemInfo(D, WinName, WinVersion, Computer, Locale));
    EXPECT_FALSE(WinName.empty());
    EXPECT_LE(Locale.size(), 4u);
    TDateTime When = -1;
    ASSERT_TRUE(DecodeTimeAndPlaceInfo(D, When, Place));
    EXPECT_EQ(Place, "");
    // TDateTime counts in days, so the tolerance of 1.0 is one whole day.
    EXPECT_LT(std::fabs(When - Now()), 1.0) << "opened today";

    EXPECT_EQ(getDoorStatusChangeCount(D), 2);
    int Number = 0;
    long long Stamp = 0;
    signed char Temp = 0;
    // Sensor 2 has a single reading, fetched as its number 1. The 2 and 6000 that come back are
    // the cycle number and time it was written with.
    ASSERT_TRUE(getTemperature(D, 2, 1, &Number, &Stamp, &Temp));
    EXPECT_EQ(Number, 2);
    EXPECT_EQ(Stamp, 6000);
    EXPECT_EQ(Temp, -10);

    short Values[6];
    unsigned char Left = 0, Right = 0;
    int Read = 0;
    while (readNextCycle(D, Values, &Number, &Stamp, &Left, &Right)) {
        ++Read;
        EXPECT_EQ(Number, Read);
        EXPECT_EQ(std::vector<short>(Values, Values + 6), CycleValues(Read));
        if (Stamp != 12000) { // the change itself may count to either side
            // The stamps 0 and 6000 lie before the change and expect 100, while 18000 lies after
            // it and expects 0.
            EXPECT_EQ(Left, Stamp < 12000 ? 100 : 0) << Stamp;
        }
        // Ends the loop if the decoder keeps delivering cycles beyond the four written.
        ASSERT_LE(Read, 4);
    }
    EXPECT_EQ(Read, 4);
    closeSignalFileDecoder(D);
}

TEST_F(UnitKeloDxrTest, RefusedWritesNeverReachTheFile)
{
    short Values[6] = {};
    void *None = nullptr;
    EXPECT_FALSE(WriteElementCycleValuesChecked(None, 1, Values, 0));
    EXPECT_FALSE(WriteDoorStatusChangeChecked(None, 1, 0, 0, 0));
    EXPECT_FALSE(WriteTemperatureValueChecked(None, 1, 1, 0, 20));

    std::string const Name = File("refused.dxr");
    ASSERT_TRUE(OpenDescribed(Name));
    // A zero number or a negative time is refused with false, while the negative numbers further
    // down throw std::out_of_range.
    EXPECT_FALSE(WriteElementCycleValuesChecked(Builder, 0, Values, 0));
    EXPECT_FALSE(WriteElementCycleValuesChecked(Builder, 1, Values, -1));
    EXPECT_FALSE(WriteDoorStatusChangeChecked(Builder, 0, 100, 0, 100));
    EXPECT_FALSE(WriteDoorStatusChangeChecked(Builder, 1, 100, -1, 100));
    EXPECT_FALSE(WriteTemperatureValueChecked(Builder, 0, 1, 0, 20));
    EXPECT_FALSE(WriteTemperatureValueChecked(Builder, 1, 0, 0, 20));
    EXPECT_FALSE(WriteTemperatureValueChecked(Builder, 1, 1, -1, 20));
    // A null value pointer is the library's to refuse.
    EXPECT_FALSE(WriteElementCycleValuesChecked(Builder, 1, nullptr, 0));
    EXPECT_THROW(WriteElementCycleValuesChecked(Builder, -1, Values, 0), std::out_of_range);
    EXPECT_THROW(WriteDoorStatusChangeChecked(Builder, -5, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(WriteTemperatureValueChecked(Builder, 1, -1, 0, 20), std::out_of_range);
    // The library's own refusal passes through: sensor 3 of a 2-sensor recording.
    EXPECT_FALSE(WriteTemperatureValueChecked(Builder, 3, 1, 0, 20));
    // The builder still works after all the refusals, and this one accepted cycle is the only data
    // the decoder may find.
    ASSERT_TRUE(WriteElementCycleValuesChecked(Builder, 1, Values, 0));
    ASSERT_TRUE(CloseSignalFileBuilderHandle(Builder));

    void *D = openSignalFileDecoder(Name.c_str());
    ASSERT_NE(D, nullptr);
    RECORDING_METADATA M;
    int Cycles = -1;
    readSignalFileMetadata(D, &M, &Cycles);
    EXPECT_EQ(Cycles, 1);
    EXPECT_EQ(getDoorStatusChangeCount(D), 0);
    EXPECT_EQ(getTemperatureCount(D, 1), 0);
    closeSignalFileDecoder(D);
}

TEST_F(UnitKeloDxrTest, OpeningAgainClosesTheOpenBuilderFirst)
{
    void *Handle = nullptr;
    EXPECT_TRUE(CloseSignalFileBuilderHandle(Handle)) << "nothing open";

    ASSERT_TRUE(OpenDescribed(File("first.dxr")));
    short Values[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(WriteElementCycleValuesChecked(Builder, 1, Values, 0));
    // Builder still holds the first file here. The wrapper has to close that one before it stores
    // the new handle, or the first recording would stay unfinished.
    ASSERT_TRUE(OpenSignalFileBuilderHandle(File("second.dxr").c_str(), "Q60Desk", "1.0.0", nullptr, "", Builder));
    EXPECT_NE(Builder, nullptr);

    // The first file was closed whole: it opens and holds its cycle.
    void *D = openSignalFileDecoder(File("first.dxr").c_str());
    ASSERT_NE(D, nullptr);
    RECORDING_METADATA M;
    int Cycles = 0;
    readSignalFileMetadata(D, &M, &Cycles);
    EXPECT_EQ(Cycles, 1);
    closeSignalFileDecoder(D);

    // A builder that cannot be created leaves the handle empty.
    ASSERT_TRUE(CloseSignalFileBuilderHandle(Builder));
    // The parent folder does not exist, so the file cannot be created. The second file was closed
    // beforehand, so a failing close cannot be the cause.
    EXPECT_FALSE(OpenSignalFileBuilderHandle(File("no/such/folder/x.dxr").c_str(), "Q60Desk", "1.0.0", nullptr, "",
                                             Builder));
    EXPECT_EQ(Builder, nullptr);
    EXPECT_FALSE(OpenSignalFileBuilderHandle(nullptr, "Q60Desk", "1.0.0", nullptr, "", Builder));
}

TEST_F(UnitKeloDxrTest, FailedCloseKeepsTheHandleAndOpensNothingNew)
{
    std::string const Name = File("full.dxr");
    ASSERT_TRUE(OpenDescribed(Name));
    short Values[6] = {};
    ASSERT_TRUE(WriteElementCycleValuesChecked(Builder, 1, Values, 0));
    // A copy of the handle, to show that the failed calls below leave the very same one in place.
    void *const Open = Builder;
    {
        // The closing chunks no longer fit on the disk.
        FileSizeLimit Full(static_cast<rlim_t>(std::filesystem::file_size(Name)));
        EXPECT_FALSE(CloseSignalFileBuilderHandle(Builder));
        EXPECT_EQ(Builder, Open) << "kept for another try";
        // Opening first has to close the old file. As that fails, it gives up before creating
        // next.dxr.
        EXPECT_FALSE(OpenSignalFileBuilderHandle(File("next.dxr").c_str(), "Q60Desk", "1.0.0", nullptr, "",
                                                 Builder));
        EXPECT_EQ(Builder, Open);
        EXPECT_FALSE(std::filesystem::exists(File("next.dxr")));
    }
    // The library may or may not finish the file on a second try; the handle
    // is cleared exactly when it reports success.
    bool const Closed = CloseSignalFileBuilderHandle(Builder);
    EXPECT_EQ(Builder == nullptr, Closed);
    // Dropped whatever the second try gave, so that TearDown does not try to close it once more.
    Builder = nullptr;
}

TEST_F(UnitKeloDxrTest, DecodersReportFailureWithEmptyTexts)
{
    // The texts start non-empty, so an empty result proves that the failing call cleared them. A
    // joined text is empty only if each part is.
    std::string A = "a", B = "b", C = "c", D = "d";
    EXPECT_FALSE(DecodeSoftwareInfo(nullptr, A, B));
    EXPECT_EQ(A + B, "");
    A = "a";
    EXPECT_FALSE(DecodeCopyright(nullptr, A));
    EXPECT_EQ(A, "");
    A = "a";
    EXPECT_FALSE(DecodeContentInfo(nullptr, A));
    EXPECT_EQ(A, "");
    A = "a", B = "b";
    EXPECT_FALSE(DecodeUserInfo(nullptr, A, B));
    EXPECT_EQ(A + B, "");
    A = "a", B = "b";
    EXPECT_FALSE(DecodeSystemInfo(nullptr, A, B, C, D));
    EXPECT_EQ(A + B + C + D, "");
    TDateTime When = 123.0;
    A = "a";
    EXPECT_FALSE(DecodeTimeAndPlaceInfo(nullptr, When, A));
    // Unlike the texts, the date keeps its old value on failure, so a caller has to check the
    // result before using it.
    EXPECT_EQ(When, 123.0) << "left unchanged";
    EXPECT_EQ(A, "");
}

// Day 25569 is 1970-01-01 in TDateTime, and one second is 1 / 86400 of a day. Part seconds round
// towards the later time: 1 ms gives 1 second, 1001 ms gives 2, and -1 ms gives 0, the epoch
// itself. The last case is 2208988800 / 86400 = 25567 days on, which is day 51136.
TEST(UnixTimeToDateTimeTest, MillisecondsRoundUpToWholeSeconds)
{
    struct Case {
        int64_t Ms;
        double Days;
    } const Cases[] = {
        {0, 25569.0},
        {1, 25569.0 + 1.0 / 86400},
        {999, 25569.0 + 1.0 / 86400},
        {1000, 25569.0 + 1.0 / 86400},
        {1001, 25569.0 + 2.0 / 86400},
        {86400000, 25570.0},
        {-1, 25569.0},
        // 2040-01-01 00:00: beyond a 32-bit count of seconds.
        {int64_t(2208988800) * 1000, 25569.0 + 2208988800.0 / 86400},
    };
    for (auto const &C : Cases)
        EXPECT_DOUBLE_EQ(UnixTimeToDateTime(C.Ms), C.Days) << C.Ms;
}
