// The correction tables through the simulated sensor's flash block 1 and its EEPROM, and
// their text files.
#include "UnitCorrectionTables.h"

#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitNorvCAN.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the correction table access against a simulated sensor, from the CAN port up to the
// exported text files. The fixture starts the simulator, opens the port, and stacks the
// communication thread, the EEPROM access and the table access on one another. An entry keeps what
// was read in ReadImage and ReadTables, while the tests edit WorkImage and WorkTables and write
// those back. Results are checked on the far side in the simulator's flash file, or by reading a
// second entry. The address must fit the IdText of the bus file: 10 * 16384 + 33 is 0x28021.
constexpr uint32_t Sensor = 0x28021;

class CorrectionTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitCorrectionTablesTest"); }
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("canaddrtables");
        q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                            "[CanSensor]\nNode=0x28021\nSubKind=9\nImage=ATMEL\nIdText=10_00033\n");
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        // The port and its library settings are static, so whatever an earlier test left open is
        // closed before they are set again.
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
        thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
        thread->Active = true;
        access = std::make_unique<TSensorEepromAccess>(thread.get());
        // Declines the retry question, so a failed transfer ends as a failure instead of waiting
        // for an answer.
        access->Host.AskRetry = [](const std::string &) { return false; };
        tables = std::make_unique<TCorrectionTableAccess>(*access);
        tables->ShowError = [this](const std::string &t) { errors.push_back(t); };
        ReadEntry(entry);
    }
    void TearDown() override
    {
        // Taken down in reverse order of construction: the table access was built on the EEPROM
        // access, and that on the thread, which in turn needs the port.
        tables.reset();
        access.reset();
        thread.reset();
        TCanPort::Finalize();
        q60test::fs::remove_all(dir);
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the entry may then
    // be half filled.
    void ReadEntry(TSensorEntry &e)
    {
        e.NodeId = Sensor;
        e.Atmel = 1;
        bool bulk = false;
        ASSERT_TRUE(access->ReadSensorConfig(Sensor, e.WorkImage, bulk, e.ReadImage));
        e.Bulk = bulk ? 1 : 0;
        ASSERT_TRUE(tables->ReadCorrectionTables(Sensor, e));
        e.TablesRead = 1;
        // From here on the two copies differ only by what a test edits.
        e.ReadTables = e.WorkTables;
    }
    std::string Flash()
    {
        // Looks at the simulator's state file directly, so a fault in the tool's own reading
        // cannot hide one in its writing.
        return q60test::ReadFile(dir / "state" / "cansensor-28021-flash.bin");
    }

    q60test::fs::path dir;
    TCanToolSim sim;
    std::unique_ptr<TCanCommunicationThread> thread;
    std::unique_ptr<TSensorEepromAccess> access;
    std::unique_ptr<TCorrectionTableAccess> tables;
    TSensorEntry entry;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(CorrectionTablesTest, AnEditedTableRoundTripsThroughFlashBlockOne)
{
    // A blank block reads as 0xFF.
    EXPECT_EQ(entry.WorkTables[0], 0xFF);
    EXPECT_EQ(entry.WorkTables[4095], 0xFF);
    for (int i = 0; i < CorrectionTableSize; ++i) {
        // The cast wraps at 256: index 1023 gives 3069, stored as 0xFD.
        entry.WorkTables[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3);            // gray A
        entry.WorkTables[static_cast<size_t>(2 * CorrectionTableSize + i)] = static_cast<uint8_t>(i ^ 0x5A); // color A
    }
    // One bit for each table in their order in WorkTables, so bits 0 and 2 are set.
    entry.WorkImage[65] = 0x05;   // gray A and color A valid
    ASSERT_TRUE(tables->WriteCorrectionTables(Sensor, entry));
    EXPECT_TRUE(errors.empty());

    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(uint8_t(flash[0x2000 + 1023]), uint8_t(1023 * 3));
    // In WorkTables the tables follow each other every 0x400 bytes, in flash every 0x800. The
    // third one therefore starts at 0x2000 + 2 * 0x800.
    EXPECT_EQ(uint8_t(flash[0x3000 + 7]), uint8_t(7 ^ 0x5A));
    EXPECT_EQ(uint8_t(flash[0x2800]), 0xFF);   // gray B was not wanted
    // The EEPROM holds the flags, with a checksum that fits.
    TSensorEntry again;
    ReadEntry(again);
    EXPECT_EQ(again.ReadImage[65], 0x05);
    EXPECT_TRUE(IsImageChecksumValid(again.ReadImage));
    EXPECT_EQ(again.WorkTables, entry.WorkTables);

    // Export and import give the same tables and flags.
    ASSERT_TRUE(ExportCorrectionTables(again, (dir / "tables.txt").string()));
    const std::string text = q60test::ReadFile(dir / "tables.txt");
    // The four columns of a row lie 256 bytes apart in the table. Row 1 holds bytes 1, 257, 513
    // and 769, and three times each of these is 3 modulo 256.
    EXPECT_EQ(text.substr(0, 25), "VALID\r\n0;0;0;0\r\n3;3;3;3\r\n");
    EXPECT_NE(text.find("\r\nINVALID\r\n255;255;255;255\r\n"), std::string::npos);
    // Four tables, each with one flag line and 256 rows: 4 * 257.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1028);
    TFileTables file;
    ASSERT_TRUE(ReadCorrectionTableFile((dir / "tables.txt").string(), file));
    EXPECT_EQ(TablesOfFile(file), again.WorkTables);
    EXPECT_EQ(TableFlagsOfFile(file), 0x05);
}

TEST_F(CorrectionTablesTest, ChangedFlagsAloneAreWrittenWithoutAnErase)
{
    entry.WorkImage[65] = 0x01;
    ASSERT_TRUE(tables->WriteCorrectionTables(Sensor, entry));
    // A byte in block 1 written behind the tool's back survives: nothing was erased.
    const uint8_t mark[1] = {0x42};
    // 0x3F00 lies behind the last table, so rewriting the tables after an erase would not bring
    // this byte back.
    ASSERT_TRUE(tables->WriteFlashBytes(Sensor, 0x3F00, mark, 1));
    TSensorEntry e;
    ReadEntry(e);
    e.WorkImage[65] = 0x03;
    ASSERT_TRUE(tables->WriteCorrectionTables(Sensor, e));
    EXPECT_EQ(uint8_t(Flash()[0x3F00]), 0x42);
    TSensorEntry after;
    ReadEntry(after);
    EXPECT_EQ(after.ReadImage[65], 0x03);
}

TEST_F(CorrectionTablesTest, OverTheServicePortATableIsReadInTwoPieces)
{
    tables->ViaServicePort = true;
    TSensorEntry e = entry;
    const int before = access->RequestsSent();
    // The difference is taken because SetUp has already sent requests of its own.
    ASSERT_TRUE(tables->ReadFlash(Sensor, e.WorkTables.data(), true, CorrectionTableSize, 0x2000));
    EXPECT_EQ(access->RequestsSent() - before, 2);
}

TEST_F(CorrectionTablesTest, TheEmulationOffsetsFileHasOneRowPerLine)
{
    for (int r = 0; r < 4; ++r) {
        SetImageSmallInt(entry.WorkImage, 48 + 4 * r, 0);
        SetImageSmallInt(entry.WorkImage, 50 + 4 * r, 0);
    }
    SetImageSmallInt(entry.WorkImage, 48, 27);
    SetImageSmallInt(entry.WorkImage, 50, -3);
    // Offset 60 is 48 + 4 * 3, the first value of the last row, and gets the lowest 16-bit number.
    SetImageSmallInt(entry.WorkImage, 60, -32768);
    ASSERT_TRUE(ExportEmulationOffsets(entry, (dir / "off.txt").string()));
    EXPECT_EQ(q60test::ReadFile(dir / "off.txt"), "27;-3\r\n0;0\r\n0;0\r\n-32768;0\r\n");
    // Without bulk reads the sensor has no tables to export.
    entry.Bulk = 0;
    EXPECT_FALSE(ExportCorrectionTables(entry, (dir / "none.txt").string()));
}

TEST_F(CorrectionTablesTest, AnExportThatCannotBeCompletedKeepsTheOlderFile)
{
    // These paths hide the fixture's member of the same name within this test.
    const std::string tables = (dir / "tables.txt").string(), offsets = (dir / "off.txt").string();
    q60test::WriteFile(tables, "older tables");
    q60test::WriteFile(offsets, "older offsets");
    std::string error;
    {
        // The disk fills up a few bytes into the new file.
        q60test::FileSizeLimit full(8);
        EXPECT_FALSE(ExportCorrectionTables(entry, tables, &error));
        EXPECT_EQ(error, "Cannot write " + tables + ": File too large");
        EXPECT_FALSE(ExportEmulationOffsets(entry, offsets, &error));
        EXPECT_EQ(error, "Cannot write " + offsets + ": File too large");
    }
    EXPECT_EQ(q60test::ReadFile(tables), "older tables");
    EXPECT_EQ(q60test::ReadFile(offsets), "older offsets");
    // The new content goes to a temporary name first; a failed export must not leave that file
    // behind.
    for (const auto &e : q60test::fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}
