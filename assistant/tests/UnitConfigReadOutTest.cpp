// The read-out against the simulator for every supported version, with its byte counts and
// a progress bar that ends full; the version checks; the memory image, which reads the same
// records without a frame; a ".Q60" file written from a read-out and read back; the values
// the pages take; and the wizard's hexadecimal conversion.
#include "UnitConfigReadOut.h"
#include "UnitQ60ConfigFile.h"

#include "AssistantSim.h"

#include <gtest/gtest.h>

namespace {

// Reads the configuration out of a simulated analyzer, out of a memory image and out of a file,
// and checks the records and the values derived from them. With the simulator, a test first sets
// the versions of the block by command, then lets a read-out fill a configuration over the link,
// and then asks for the values. The link and the simulator are shared within a test, so a command
// changes what the next read-out finds. The last test fills the records by hand and needs no
// analyzer.
const auto *const qtEnv = q60test::AddQtCoreApplication("UnitConfigReadOutTest");

// Records what the read-out reports, so that a test can compare the final position with the
// expected byte count.
class TBar : public TLinkProgress {
public:
    int Position() const override { return pos; }
    void SetPosition(int p) override { pos = p; }
    void SetMaximum(int m) override { max = m; }
    int pos = 0, max = 0;
};

class ReadOutTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        link.reset();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    // Leaves the choice of versions to the test, which sends CONFIGBLOCK itself, in some tests
    // several times over one link.
    void Start()
    {
        dir = q60test::FreshTestFolder("assistantreadout");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        Connect();
    }
    void Connect()
    {
        link = sim.ConnectLink();
    }
    // Drops the leading "OK " of the reply and converts the rest, so "OK 12" gives 12. A reply
    // without a number throws and ends the test.
    int Frames() { return std::stoi(sim.Command("FRAMES").substr(3)); }
    q60test::fs::path dir;
    TAssistantSim sim;
    std::unique_ptr<TAnalyzerLink> link;
};

TEST_F(ReadOutTest, EveryVersionReadsItsByteCountAndTheBarEndsFull)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The totals grow with the records a version adds: 248 bytes from 1.4 to 1.5, where telematics
    // appears, 34 more in 1.6 with the height classes, and 640 more in 1.7.
    const struct {
        const char *kernel, *parameter;
        uint32_t bytes;
        bool telematics, height;
    } rows[] = {
        {"1.0", "1.2", 3260, false, false}, {"1.2", "1.3", 3276, false, false}, {"1.2", "1.4", 3276, false, false},
        {"1.2", "1.5", 3524, true, false},  {"1.2", "1.6", 3558, true, true},   {"1.2", "1.7", 4198, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.kernel) + " / " + r.parameter);
        ASSERT_EQ(sim.Command(std::string("CONFIGBLOCK 1 ") + r.kernel + " " + r.parameter).substr(0, 2), "OK");
        // A new configuration for each row, so no record of the version before can make a later
        // row pass.
        TQ60Configuration c;
        TConfigReadOut readOut(*link, c);
        TBar bar;
        readOut.ReadFromAnalyzer(&bar);
        EXPECT_EQ(static_cast<uint32_t>(bar.max), r.bytes);
        EXPECT_EQ(static_cast<uint32_t>(bar.pos), r.bytes);
        EXPECT_EQ(c.TelematicsPresent, r.telematics);
        EXPECT_EQ(c.HeightClassesPresent, r.height);
        const TReadOutValues v = readOut.Values(false);
        EXPECT_EQ(v.ProductLabel, "KELO-Q60C [dev. no. 07 1234]:");
        EXPECT_EQ(v.FirmwareName1, "Q60C_FW0512_DEMO");
        EXPECT_EQ(v.FirmwareName2, "S1_AQ60CO_P5_I2_C512");
        EXPECT_EQ(v.FunctionAreaCount, 2);
        ASSERT_EQ(v.FunctionAreas.size(), 2u);
        // Without names from a file an area is called "FB" and its number, counted from 1, so
        // index 1 is "FB 2".
        EXPECT_EQ(v.FunctionAreas[1].Name, "FB 2");
        EXPECT_EQ(v.FunctionAreas[1].Address, 2);
        EXPECT_EQ(v.FunctionAreas[1].CycleTime, 8000);
        EXPECT_EQ(v.FunctionAreas[1].DoorType, 'I');
        EXPECT_EQ(v.FunctionAreas[1].Functions, 1);
        EXPECT_EQ(v.FunctionAreas[1].Output, 0x00640011u);
        EXPECT_EQ(v.HighestAssignedFunctionArea, 2);
        EXPECT_EQ(v.KeloAddress, 1);
        EXPECT_TRUE(v.Logger.Off);
        // The CAN sensor bus depends on the kernel version, the module name below on the parameter
        // version.
        EXPECT_EQ(v.CanSensorBus, std::string(r.kernel) == "1.2");
        EXPECT_EQ(v.ModuleName, std::string(r.parameter) == "1.7" ? "Q60 demo module" : "");
        EXPECT_EQ(TConfigDataView(c.ConfigurationData()).Asc0BaudRate(), 38400u);
        if (std::string(r.parameter) == "1.7") {
            // The first 66 bytes of the 1.7 record are copied into the 1.3 record.
            EXPECT_EQ(std::vector<uint8_t>(c.Configuration_Data_ROM_17.Bytes().begin(),
                                           c.Configuration_Data_ROM_17.Bytes().begin() + 66),
                      c.Configuration_Data_ROM_13.Bytes());
            EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_17).CanBitRate(), 500);
        }
    }
}

TEST_F(ReadOutTest, VersionChecksAfterEverySectionWasRead)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The number in the reply follows the parameter version: 62 for 1.2, 66 for 1.3 and 70 for
    // 1.8.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.1 1.3"), "OK 66");
    TQ60Configuration c;
    TConfigReadOut readOut(*link, c);
    TBar bar;
    EXPECT_EQ(q60test::ErrorOf([&] { readOut.ReadFromAnalyzer(&bar); }),
              "Device immanent configuration data of Q60 are only supported in versions 1.0 and 1.2.\r\n"
              "The connected Q60 is using version 1.1.");
    // The bar is full although the call threw: the versions are judged after all sections were
    // read. That is why the firmware name can be taken from the configuration below.
    EXPECT_EQ(bar.pos, bar.max);
    EXPECT_EQ(CheckedFirmwareName(c.FirmwareName1, false), "Q60C_FW0512_DEMO");

    // Both versions are supported on their own; it is the pair that is refused, with a message of
    // its own.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.2"), "OK 62");
    EXPECT_EQ(q60test::ErrorOf([&] { readOut.ReadFromAnalyzer(&bar); }),
              "The combination of configuration data structure versions in this analyzer is not supported. "
              "The versions are:\r\n1.2 for CONFIGURATION_DATA_KERNEL\r\n1.2 for CONFIGURATION_DATA_ROM");
    // An unsupported parameter version is reported as such, before the pair is looked at.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.0 1.8"), "OK 70");
    EXPECT_EQ(q60test::ErrorOf([&] { readOut.ReadFromAnalyzer(&bar); }),
              "Q60 firmware parameters are only supported in versions 1.2 ... 1.7.\r\n"
              "The connected Q60 is using version 1.8.");
    // A read that fails after its retries.
    link->Timings.Attempts = 2;
    ASSERT_EQ(sim.Command("DROP M"), "OK");
    // The address named lies below 0x4000, where the configuration block begins, because the
    // read-out also takes in data from outside the block.
    EXPECT_EQ(q60test::ErrorOf([&] { readOut.ReadFromAnalyzer(&bar); }),
              std::string(ReadErrorPrefix) + "Error while reading from address $00003F00");
}

TEST_F(ReadOutTest, TheMemoryImageGivesTheSameRecordsWithoutAFrame)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 3"), "OK 70");
    TQ60Configuration fromLink;
    TConfigReadOut(*link, fromLink).ReadFromAnalyzer(nullptr);

    const std::string flash = q60test::ReadFile(dir / "analyzer1.bin");
    // Guards the copy below, which would otherwise run past the end of a shorter file.
    ASSERT_GE(flash.size(), TAnalyzerLink::MemoryImageSize);
    // This link is never connected; with ImageLoaded set, the read-out takes its bytes from
    // MemoryImage.
    TAnalyzerLink imageLink;
    imageLink.MemoryImage.assign(flash.begin(), flash.begin() + TAnalyzerLink::MemoryImageSize);
    imageLink.ImageLoaded = true;
    TQ60Configuration fromImage;
    const int before = Frames();
    TBar bar;
    TConfigReadOut readOut(imageLink, fromImage);
    readOut.ReadFromAnalyzer(&bar);
    // The simulator's frame count must not move, which proves that the image was used and not the
    // line.
    EXPECT_EQ(Frames(), before);
    EXPECT_EQ(bar.pos, 4198);
    // The records are matched by name, since the two configurations hold separate copies.
    for (TReadOutSection s : ReadOutSections(fromImage))
        EXPECT_EQ(s.Record->Bytes(), fromLink.Find(s.Record->Name())->Bytes()) << s.Record->Name();
    EXPECT_EQ(readOut.Values(false).FunctionAreaCount, 3);

    // Written as a ".Q60" file and read back with the same versions: names in the table.
    const std::string file = (dir / "bus.Q60").string();
    WriteQ60ConfigFile(file, fromImage, {"Front", "Middle", "Rear"});
    TQ60Configuration fromFile;
    // The versions are set before the file is read, as nothing was read from an analyzer into this
    // configuration.
    fromFile.SetVersions(fromImage.KernelDataVersion, fromImage.ParameterVersion);
    TConfigReadOut fileReadOut(imageLink, fromFile);
    fileReadOut.ReadFromFile(file);
    // With true the area names come from the file, so the third area is "Rear" and not "FB 3"; the
    // product label stays empty.
    const TReadOutValues v = fileReadOut.Values(true);
    ASSERT_EQ(v.FunctionAreas.size(), 3u);
    EXPECT_EQ(v.FunctionAreas[2].Name, "Rear");
    EXPECT_EQ(v.ProductLabel, "");
    EXPECT_EQ(fromFile.Function_Area_ROM.Bytes(), fromImage.Function_Area_ROM.Bytes());
    EXPECT_EQ(fromFile.Configuration_Data_ROM_13.Bytes(), fromImage.Configuration_Data_ROM_13.Bytes());
}

TEST(ReadOutValues, CountsAboveEightAndTheHexConversion)
{
    TQ60Configuration c;
    c.SetVersions(0x0102, 0x0103);
    // Twelve areas are more than the eight that can be shown: the shown count is capped and a flag
    // is set, while the list still holds all twelve.
    TConfigDataView(c.Configuration_Data_ROM_13).SetFunctionAreaCount(12);
    // Byte 26 holds the start-up protocol, and 7 is none of the known ones.
    c.Configuration_Data_ROM_13.SetU8(26, 7);
    TAnalyzerLink link;
    const TReadOutValues v = TConfigReadOut(link, c).Values(false);
    EXPECT_TRUE(v.TooManyFunctionAreas);
    EXPECT_EQ(v.ShownFunctionAreaCount, 8);
    EXPECT_EQ(v.FunctionAreas.size(), 12u);
    EXPECT_EQ(v.FunctionAreas[11].Name, "FB 12");
    EXPECT_TRUE(v.UnknownStartupProtocol);
    // No firmware name was ever read into this configuration, so the replacement text appears.
    EXPECT_EQ(v.FirmwareName1, InvalidFirmwareNameText);

    EXPECT_EQ(HexTextToInt("2f"), 47);
    EXPECT_EQ(HexTextToInt("2F"), 47);
    // An empty text counts as zero and is not an error.
    EXPECT_EQ(HexTextToInt(""), 0);
    EXPECT_EQ(HexTextToInt("7FFFFFFF"), 0x7FFFFFFF);
    EXPECT_EQ(q60test::ErrorOf([] { HexTextToInt("1x"); }), "'1x' ist keine gültige Hex-Zahl");
    // One more than 7FFFFFFF, the largest value a signed 32-bit integer holds, so it is refused
    // and does not turn negative.
    EXPECT_EQ(q60test::ErrorOf([] { HexTextToInt("80000000"); }), "Integer overflow");
}

} // namespace
