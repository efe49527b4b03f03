// The data set against a fixture file: order, conditions, the secrets written as "***" and
// the file readable by its owner only; a written data set read back as the auto-program
// parameter list; the sensor type and subtype texts; the read-out file's lines.
#include "UnitDataSet.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace {

std::string FileText(const q60test::fs::path &File)
{
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TDataSetValues TelematicsValues()
{
    TDataSetValues v;
    v.KeloAddress = "1";
    v.ComBaudRate = "19200";
    v.ComMode = "2-Wire";
    v.ComDelay = 20;
    v.StartupProtocol = "IBIS";
    v.FunctionAreaNumber = 2;
    v.Doors = {{"1", "Neg.", 100}, {"2", "Sim.", 250}};
    v.SensorsNumber = 2;
    v.Sensors = {{"DIST500", "A", "1"}, {"DIST500", "", "2"}};
    v.ElementsNumber = 16;
    v.LoggerPresent = true;
    v.LoggerInterval = "15 min";
    v.TelematicsPresent = true;
    v.ObcNetwork = "3";
    v.ObcDevice = "7";
    v.GprsPin = "4711";
    v.GprsOperator = "26201";
    v.GprsDns = "10.0.0.1";
    v.GprsApn = "internet.example";
    v.GprsUser = "bus";
    v.GprsPassword = "s3cret";
    v.ZoraveServer = "counts.example:4000";
    return v;
}

// The file a "Q" run leaves for an analyzer with a telematics module but no modem settings.
const char *const FixtureIni =
    "[kelo]\r\naddress=1\r\n"
    "[com]\r\nbaudrate=19200\r\nmode=2-Wire\r\ndelay=20\r\n"
    "[startup]\r\nprotocol=IBIS\r\n"
    "[functionareas]\r\nnumber=2\r\n"
    "[door-1]\r\naddress=1\r\ncontact=Neg.\r\ncycletime=100\r\n"
    "[door-2]\r\naddress=2\r\ncontact=Sim.\r\ncycletime=250\r\n"
    "[sensors]\r\nnumber=2\r\n"
    "[sensor-1]\r\ntype=DIST500\r\nsubtype=A\r\naddress=1\r\n"
    "[sensor-2]\r\ntype=DIST500\r\nsubtype=\r\naddress=2\r\n"
    "[elements]\r\nnumber=16\r\n"
    "[logger]\r\ninterval=15 min\r\n"
    "[obc]\r\nnetwork=3\r\ndevice=7\r\n"
    "[gprs]\r\npin=***\r\noperator=26201\r\ndns=10.0.0.1\r\napn=internet.example\r\nuser=bus\r\npassword=***\r\n"
    "[zorave]\r\nserver=counts.example:4000\r\n";

class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override { dir = q60test::FreshTestFolder("assistantdataset"); }
    void TearDown() override { q60test::fs::remove_all(dir); }
    q60test::fs::path dir;
};

TEST_F(DataSetTest, WritesTheFixtureWithSecretsMaskedReadableByOwnerOnly)
{
    const q60test::fs::path file = dir / "Q60SoftwParams.ini";
    // An existing target is replaced, not merged, and its loose mode is not kept.
    q60test::WriteFile(file, "[old]\r\nkey=1\r\n");
    ::chmod(file.c_str(), 0644);
    WriteDataSet(file.string(), DataSetSettings(TelematicsValues()));
    EXPECT_EQ(FileText(file), FixtureIni);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Asked for, the secrets go in clear.
    WriteDataSet(file.string(), DataSetSettings(TelematicsValues(), true));
    const std::string clear = FileText(file);
    EXPECT_NE(clear.find("pin=4711\r\n"), std::string::npos);
    EXPECT_NE(clear.find("password=s3cret\r\n"), std::string::npos);
}

TEST_F(DataSetTest, ConditionalSectionsFollowTheirFlags)
{
    TDataSetValues v = TelematicsValues();
    auto names = [](const TDataSetValues &Values) {
        std::string all;
        for (const TDataSetting &s : DataSetSettings(Values))
            all += s.Name + " ";
        return all;
    };
    v.ModemSettingsPresent = true;
    v.Modem = {"5", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    std::string all = names(v);
    EXPECT_NE(all.find("zorave.server ism.response-delay modem.channel"), std::string::npos);
    EXPECT_NE(all.find("modem.stop-bit-delay modem.range-refresh "), std::string::npos);

    v.TelematicsPresent = false;
    v.LoggerPresent = false;
    v.CanBaudRatePresent = true;
    v.CanBaudRate = "250";
    all = names(v);
    for (const char *absent : {"obc.", "gprs.", "zorave.", "ism.", "modem.", "logger."})
        EXPECT_EQ(all.find(absent), std::string::npos) << absent;
    EXPECT_NE(all.find("elements.number can.baudrate "), std::string::npos);

    // More areas than the page shows: only doors 1..8.
    v.Doors.assign(12, TDataSetDoor{"1", "Pos.", 1});
    all = names(v);
    EXPECT_NE(all.find("door-8.cycletime"), std::string::npos);
    EXPECT_EQ(all.find("door-9."), std::string::npos);
}

TEST_F(DataSetTest, WrittenDataSetServesAsAutoProgramParameters)
{
    const q60test::fs::path file = dir / "AutoProgramParams.ini";
    WriteDataSet(file.string(), DataSetSettings(TelematicsValues()));
    TAutoProgramParams p;
    p.Load(file.string());
    ASSERT_FALSE(p.Lines().empty());
    EXPECT_EQ(p.Lines().front(), "kelo.address=1");
    std::string value;
    ASSERT_TRUE(p.Find("COM.Mode", value));
    EXPECT_EQ(value, "2-Wire");
    ASSERT_TRUE(p.Find("gprs.pin", value));
    EXPECT_FALSE(TAutoProgramParams::Applies(value));   // "***": leave the PIN as it is
    EXPECT_FALSE(p.Find("modem.channel", value));

    // Upper-case names in a hand-made file, and the first of two equal names counts.
    q60test::WriteFile(file, "[DOOR-1]\r\nCycleTime=0\r\ncycletime=5\r\n[Com]\r\nDelay=\r\n");
    p.Load(file.string());
    ASSERT_TRUE(p.Find("door-1.cycletime", value));
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(p.Find("com.delay", value));
    EXPECT_FALSE(TAutoProgramParams::Applies(value));

    p.Load((dir / "missing.ini").string());
    EXPECT_TRUE(p.Lines().empty());
}

TEST(DataSetRecords, SensorTypeAndSubtypeTexts)
{
    TQ60Configuration c;
    c.SetVersions(Q60Version(1, 2), Q60Version(1, 7));
    c.Sensor_Type_ROM.SetText(32, 16, "DIST500-EXTENDED");   // all 16 bytes, no zero
    c.Sensor_Type_ROM.SetU8(48, 0x41);                        // element types follow directly
    EXPECT_EQ(SensorTypeName(c, 2), "DIST500-EXTENDED");
    EXPECT_THROW(SensorTypeName(c, 0), std::out_of_range);
    EXPECT_THROW(SensorTypeName(c, 7), std::out_of_range);
    c.Ext_Sen_Config_ROM.SetU8(16, 'B');
    EXPECT_EQ(SensorSubtype(c, 1), "B");
    EXPECT_EQ(SensorSubtype(c, 0), "");
    // Bytes that are no subtype: erased flash, control bytes (a line end would split the
    // data set's line).
    for (const uint8_t none : {0xFF, 0x0A, 0x0D, 0x01, 0x7F}) {
        c.Ext_Sen_Config_ROM.SetU8(32, none);
        EXPECT_EQ(SensorSubtype(c, 2), "") << int(none);
    }
    c.Ext_Sen_Config_ROM.SetU8(32, 0xE4);
    EXPECT_EQ(SensorSubtype(c, 2), "\u00E4");   // a Windows-1252 letter
    c.SetVersions(Q60Version(1, 2), Q60Version(1, 6));
    EXPECT_EQ(SensorSubtype(c, 1), "");
}

TEST_F(DataSetTest, ReadOutFileLines)
{
    // Two areas: CAN sensors 1 and 2 in area 1, sensor 3 in area 2, area addresses 1 and 2.
    EXPECT_EQ(ReadOutFileLines({{{1, 2}, 1}, {{3}, 2}}), (std::vector<int64_t>{2, 2, 1, 2, 1, 3, 1, 2}));
    // One area holding connectors 1 and 3 at address 5.
    const std::vector<int64_t> lines = ReadOutFileLines({{{1, 3}, 5}});
    EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 1, 3, 5}));
    const q60test::fs::path file = dir / "readoutconfig.q60";
    WriteReadOutFile(file.string(), lines);
    EXPECT_EQ(FileText(file), "1\r\n2\r\n1\r\n3\r\n5\r\n");
    EXPECT_THROW(WriteReadOutFile((dir / "no" / "such.q60").string(), lines), std::runtime_error);
}

} // namespace
