// The configuration records: version derivation, the record table, field offsets of the
// layout, bit fields that keep their neighbours, texts, firmware names, and the ".Q60" file.
#include "UnitQ60ConfigFile.h"
#include "UnitQ60Configuration.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Holds the configuration records, the views on them and the ".Q60" file to fixed numbers. Most
// layout tests write through a view and read the raw bytes of the record, or the other way round,
// so a shifted field cannot hide behind matching getters and setters. SetVersions comes first
// wherever a variant matters, because the version pair selects the records in use and decides
// whether a file may be read. The file tests then fill the records with a pattern, set the number
// of function areas, which fixes how many names follow, and compare built, parsed and rebuilt
// bytes.
struct DerivationRow {
    uint16_t kernel, parameter, rom;
    bool height, modem, telematics, simulation, supported;
};

TEST(Q60Versions, DerivationTable)
{
    // The high byte is the major and the low byte the minor version. With kernel 1.2 the ROM data
    // version stays at 1.3 for parameters 1.3 to 1.7, while features join step by step: simulation
    // from 1.4, telematics from 1.5, height classes and modem from 1.6. The unsupported pairs give
    // back the parameter version as ROM version and have no feature.
    const DerivationRow rows[] = {
        {0x0102, 0x0107, 0x0103, true, true, true, true, true},
        {0x0102, 0x0106, 0x0103, true, true, true, true, true},
        {0x0102, 0x0105, 0x0103, false, false, true, true, true},
        {0x0102, 0x0104, 0x0103, false, false, false, true, true},
        {0x0102, 0x0103, 0x0103, false, false, false, false, true},
        {0x0102, 0x0102, 0x0102, false, false, false, false, false},
        {0x0100, 0x0102, 0x0102, false, false, false, false, true},
        {0x0100, 0x0105, 0x0105, false, false, false, false, false},
        {0x0101, 0x0103, 0x0103, false, false, false, false, false},
        {0x0102, 0x0108, 0x0108, false, false, false, false, false},
    };
    for (const auto &r : rows) {
        // A fresh configuration for each row keeps flags of the row before from hiding a missing
        // assignment.
        TQ60Configuration c;
        c.SetVersions(r.kernel, r.parameter);
        SCOPED_TRACE(Q60VersionText(r.kernel) + " / " + Q60VersionText(r.parameter));
        EXPECT_EQ(c.ParameterVersion, r.parameter);
        EXPECT_EQ(c.RomDataVersion, r.rom);
        EXPECT_EQ(c.HeightClassesPresent, r.height);
        EXPECT_EQ(c.ModemSettingsPresent, r.modem);
        EXPECT_EQ(c.TelematicsPresent, r.telematics);
        EXPECT_EQ(c.DoorSimulationSupported, r.simulation);
        EXPECT_EQ(c.SupportedPair(), r.supported);
    }
    TQ60Configuration c;
    c.SetVersions(0x0102, 0x0107);
    EXPECT_TRUE(c.HasVersion17Sections());
    // Addresses are compared, not contents: the accessors must give the member itself, so that a
    // write through them reaches the configuration.
    EXPECT_EQ(&c.ConfigurationData(), &c.Configuration_Data_ROM_13);
    EXPECT_EQ(&c.DeviceImmanent(), &c.Device_Immanent_Configuration_Data_12);
    // The same object is switched over, so the choice of records follows the latest versions and
    // is not fixed by the first call.
    c.SetVersions(0x0100, 0x0102);
    EXPECT_FALSE(c.HasVersion17Sections());
    EXPECT_EQ(&c.ConfigurationData(), &c.Configuration_Data_ROM_12);
    EXPECT_EQ(&c.DeviceImmanent(), &c.Device_Immanent_Configuration_Data_10);
}

TEST(Q60Records, AddressAndSizeTable)
{
    TQ60Configuration c;
    // The variants of a record share an address, for instance three at 0x4000, so the version in
    // the name is what tells them apart.
    const struct {
        const char *name;
        uint32_t address, size;
    } rows[] = {
        {"Device_Immanent_Configuration_Data 1.0", 0x3F00, 136}, {"Device_Immanent_Configuration_Data 1.2", 0x3F00, 148},
        {"Configuration_Data_ROM 1.2", 0x4000, 62},               {"Configuration_Data_ROM 1.3", 0x4000, 66},
        {"Configuration_Data_ROM 1.7", 0x4000, 70},               {"Configuration_KELO_ROM", 0x40C0, 10},
        {"Function_Area_ROM", 0x4100, 384},                       {"Sensor_Config_ROM", 0x4300, 224},
        {"Cycle_Table_ROM", 0x4500, 2048},                        {"Sensor_Type_ROM", 0x5000, 192},
        {"OBC_Data_ROM", 0x5800, 4},                              {"Logger_Config_ROM", 0x5820, 2},
        {"Register_ROM", 0x5F00, 16},                             {"block signature", 0x5FCE, 50},
        {"firmware name 1", 0x20000, 64},                         {"firmware name 2", 0x30000, 64},
        {"ZORAVE_ROM", 0x59FE, 248},                              {"Height_Classes_ROM", 0x4280, 34},
        {"Module_Name_ROM", 0x4084, 60},                          {"PortPin_FA_ROM", 0x42C0, 64},
        {"Ext_Sen_Config_ROM", 0x43E0, 256},                      {"Ext_Funct_Area_ROM", 0x4F00, 256},
    };
    for (const auto &r : rows) {
        TQ60Record *rec = c.Find(r.name);
        // Find gives a pointer that is used at once, so an unknown name must end the test here.
        ASSERT_NE(rec, nullptr) << r.name;
        EXPECT_EQ(rec->Address(), r.address) << r.name;
        EXPECT_EQ(rec->Size(), r.size) << r.name;
    }
}

// Offsets of the layout's examples: writing through the view lands on the byte named.
TEST(Q60Layout, FieldOffsets)
{
    TQ60Configuration c;
    // A function area takes 384 / 16 = 24 bytes, so area 15 starts at 15 * 24 = 360. Its function
    // bits lie 22 bytes further, at 382.
    TFunctionAreaView fa15(c.Function_Area_ROM, 15);
    fa15.SetAddress(0x1234);
    fa15.SetFunctionBits(7);
    EXPECT_EQ(c.Function_Area_ROM.U16(360), 0x1234);
    EXPECT_EQ(c.Function_Area_ROM.U8(382), 7);
    fa15.SetCycleTime(8000);
    EXPECT_EQ(c.Function_Area_ROM.U16(360 + 18), 8000);

    TSensorConfigView s2(c.Sensor_Config_ROM, 2);
    s2.SetArea(2, 5, 6);
    EXPECT_EQ(c.Sensor_Config_ROM.U8(40), 5);
    EXPECT_EQ(c.Sensor_Config_ROM.U8(41), 6);

    // An entry of the cycle table takes 2048 / 256 = 8 bytes. Entry 255 starts at 2040, and its
    // last byte, 2047, is also the last of the record.
    TCycleEntryView e255(c.Cycle_Table_ROM, 255);
    e255.SetOuterElement(true);
    EXPECT_EQ(c.Cycle_Table_ROM.U8(2047), 1);

    // Kernel 1.2 puts the serial number at 36, 1.0 at 20.
    c.Device_Immanent_Configuration_Data_12.SetU16(36, 4321);
    c.Device_Immanent_Configuration_Data_10.SetU16(20, 1234);
    // The view is told the kernel version along with the record, since the same field has a
    // different offset in each layout.
    EXPECT_EQ(TDeviceImmanentView(c.Device_Immanent_Configuration_Data_12, 0x0102).SerialNumber(), 4321);
    EXPECT_EQ(TDeviceImmanentView(c.Device_Immanent_Configuration_Data_10, 0x0100).SerialNumber(), 1234);
    // The baud rate fills the last four bytes of the 136-byte record, 132 to 135.
    c.Device_Immanent_Configuration_Data_10.SetU32(132, 115200);
    EXPECT_EQ(TDeviceImmanentView(c.Device_Immanent_Configuration_Data_10, 0x0100).SscBaudRate(), 115200u);

    // Parameters 1.3 put the PWM array at 36, 1.2 at 32; the counts move by 4 with it.
    c.Configuration_Data_ROM_13.SetU16(36, 500);
    c.Configuration_Data_ROM_12.SetU16(32, 400);
    // The PWM array takes 24 bytes, so the count follows at 36 + 24 = 60 or at 32 + 24 = 56.
    c.Configuration_Data_ROM_13.SetU8(60, 3);
    c.Configuration_Data_ROM_12.SetU8(56, 2);
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_13).PwmPeriod(0), 500);
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_12).PwmPeriod(0), 400);
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_13).FunctionAreaCount(), 3);
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_12).FunctionAreaCount(), 2);
    c.Configuration_Data_ROM_17.SetU16(66, 250);
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_17).CanBitRate(), 250);
    // The 66-byte record ends before offset 66. The view answers 0 for the missing field instead
    // of reading past the end.
    EXPECT_EQ(TConfigDataView(c.Configuration_Data_ROM_13).CanBitRate(), 0);

    // Four bytes from offset 1 would need byte 4, one more than the record has. The range check
    // must cover the whole width of the value, not just its first byte.
    EXPECT_THROW(c.OBC_Data_ROM.U32(1), std::out_of_range);
}

TEST(Q60Layout, BitFieldsKeepTheirNeighbours)
{
    TQ60Configuration c;
    // 0xA5 mixes ones and zeros, so a setter that clears or sets bits outside its field is
    // noticed.
    c.Function_Area_ROM.Fill(0xA5);
    TFunctionAreaView fa(c.Function_Area_ROM, 0);
    fa.SetDoorSimulation(false);   // bit 3 of byte 4
    EXPECT_EQ(c.Function_Area_ROM.U8(4), 0xA5 & ~0x08);
    fa.SetFunctionBits(2);          // bits 0-2 of byte 22; 3-7 and byte 23 are fill
    // 0xA5 without its three low bits is 0xA0, and with the 2 it becomes 0xA2.
    EXPECT_EQ(c.Function_Area_ROM.U8(22), (0xA5 & ~0x07) | 2);
    EXPECT_EQ(c.Function_Area_ROM.U8(23), 0xA5);
    fa.SetOutputWord(0x00640013);   // channel 3, positive logic, 100 ms
    // The setter owns the five low bits: 0xA0 of the fill is kept and 0x13 put in, giving 0xB3.
    // The fill bits stay in the record, yet the output word read below does not show them.
    EXPECT_EQ(c.Function_Area_ROM.U8(14), (0xA5 & 0xE0) | 0x13);
    EXPECT_EQ(c.Function_Area_ROM.U8(15), 0xA5);
    EXPECT_EQ(fa.OutputWord(), 0x00640013u);
    // The word splits into channel 7, the flags 0x8100 for door delay and door switch, and the
    // chatter times 5 and 10.
    fa.SetInputWord(1, 0x0A058107);
    EXPECT_EQ(fa.InputChannel(1), 7);
    EXPECT_TRUE(fa.InputFlag(1, TFunctionAreaView::DoorSwitch));
    EXPECT_TRUE(fa.InputFlag(1, TFunctionAreaView::DoorDelay));
    EXPECT_EQ(fa.ChatterTime01(1), 5);
    EXPECT_EQ(fa.ChatterTime10(1), 10);
}

TEST(Q60Layout, TextsAndLogger)
{
    TQ60Record r("t", 0, 20);
    r.SetText(2, 6, "ABCDEFGH");   // cut to the field
    EXPECT_EQ(r.Text(2, 6), "ABCDEF");
    // The field covers bytes 2 to 7, so byte 8 is the first one behind it and must not receive the
    // cut-off G.
    EXPECT_EQ(r.U8(8), 0);
    // Texts are UTF-8 in the program and one byte per character on the record, so the conversion
    // runs both ways. The x also ends the hex escape; a letter from a to f in its place would be
    // read as part of it.
    r.SetText(10, 4, "\xC3\xA4x");   // ä is one byte on the record
    EXPECT_EQ(r.U8(10), 0xE4);
    EXPECT_EQ(r.Text(10, 4), "\xC3\xA4x");

    TQ60Record logger("Logger_Config_ROM", 0x5820, 2);
    const struct {
        uint8_t minutes, seconds;
        bool off, inMinutes;
        // 0xFF in the seconds means that they are not used. Then the minutes count, unless they
        // are 0 or 0xFF, which is off. Seconds of 30 or 10 apply when the minutes are 0 or 0xFF.
        int value;
    } rows[] = {{0, 0xFF, true, false, 0}, {0xFF, 0xFF, true, false, 0}, {5, 0xFF, false, true, 5},
                {0, 30, false, false, 30}, {0xFF, 10, false, false, 10}};
    for (const auto &row : rows) {
        logger.SetU8(0, row.minutes);
        logger.SetU8(1, row.seconds);
        TLoggerInterval l = LoggerInterval(logger);
        EXPECT_EQ(l.Off, row.off);
        // An interval that is off has no meaningful unit or value, so neither is compared.
        if (!row.off) {
            EXPECT_EQ(l.InMinutes, row.inMinutes);
            EXPECT_EQ(l.Value, row.value);
        }
    }
}

TEST(Q60FirmwareNames, CrcCheckAndEmptySecondName)
{
    TQ60Record r("firmware name 1", 0x20000, 64);
    SetFirmwareName(r, "Q60C_FW0512");
    EXPECT_EQ(CheckedFirmwareName(r, false), "Q60C_FW0512");
    // The standard CRC-32 of "123456789" is 0xCBF43926.
    EXPECT_EQ(Q60Crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
    // Up to 60 bytes of name and a four-byte checksum fill the 64-byte record. Turning over one
    // bit of the last byte damages the checksum alone, and the name must no longer be accepted.
    r.SetU8(63, r.U8(63) ^ 1);
    EXPECT_EQ(CheckedFirmwareName(r, false), InvalidFirmwareNameText);
    TQ60Record two("firmware name 2", 0x30000, 64);
    two.Fill(0xFF);
    // The flag allows an empty name: a record full of 0xFF then counts as having none. Without the
    // flag the same bytes are an invalid name.
    EXPECT_EQ(CheckedFirmwareName(two, true), "");
    EXPECT_EQ(CheckedFirmwareName(two, false), InvalidFirmwareNameText);
    // A name of full length without a zero byte is read whole.
    std::string sixty(60, 'N');
    // The record was damaged above. Setting a name writes the checksum anew, so it is valid again
    // afterwards.
    SetFirmwareName(r, sixty);
    EXPECT_EQ(CheckedFirmwareName(r, false), sixty);
}

// ---------------------------------------------------------------- ".Q60" file

void FillPattern(TQ60Configuration &c)
{
    // Steps of 7 run through all 256 byte values before repeating, so a record read from a place a
    // few bytes off does not match. The pattern also lands on the count of function areas, which
    // is why the tests set that count after calling this function.
    int k = 0;
    for (TQ60Record *r : c.AllRecords())
        for (uint32_t i = 0; i < r->Size(); ++i)
            r->Data()[i] = static_cast<uint8_t>(++k * 7);
    // The reserved bytes count up from 0, so their start can be recognised in the built file.
    for (uint32_t i = 0; i < c.ConfigFileReserved.Size(); ++i)
        c.ConfigFileReserved.Data()[i] = static_cast<uint8_t>(i);
}

TEST(Q60ConfigFile, LayoutOfTheExampleAndByteForByteRoundTrip)
{
    TQ60Configuration c;
    FillPattern(c);
    c.SetVersions(0x0102, 0x0103);
    TConfigDataView(c.Configuration_Data_ROM_13).SetFunctionAreaCount(2);
    // Part 1 takes 148 + 66 = 214 bytes here and part 2 takes 4186, together 4400. The names add 4
    // + 4 and 4 + 2 bytes.
    const std::string bytes = BuildQ60ConfigFile(c, {"Tür1", "T2"});
    // 4400 bytes of parts 1 and 2, then 4,0,0,0 and four characters, 2,0,0,0 and two.
    ASSERT_EQ(bytes.size(), 4414u);
    // The length is the number of bytes in the file: ü is the single byte 0xFC there, so "Tür1"
    // counts as 4.
    EXPECT_EQ(bytes.substr(4400, 8), q60test::B({4, 0, 0, 0, 'T', 0xFC, 'r', '1'}));
    EXPECT_EQ(bytes.substr(4408), q60test::B({2, 0, 0, 0, 'T', '2'}));
    EXPECT_EQ(static_cast<uint8_t>(bytes[214]), c.Configuration_KELO_ROM.U8(0));
    EXPECT_EQ(static_cast<uint8_t>(bytes[214 + 2930]), c.FirmwareName1.U8(0));
    EXPECT_EQ(static_cast<uint8_t>(bytes[214 + 3976]), 0);   // the reserved tail
    EXPECT_EQ(static_cast<uint8_t>(bytes[214 + 3977]), 1);

    const auto dir = q60test::FreshTestFolder("q60file");
    const std::string file = (dir / "Konfig.Q60").string();
    q60test::WriteFile(file, bytes);
    TQ60Configuration back;
    // The reader needs the versions beforehand; they decide how the bytes are divided among the
    // records.
    back.SetVersions(0x0102, 0x0103);
    std::vector<std::string> names;
    ReadQ60ConfigFile(file, back, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Tür1", "T2"}));
    EXPECT_EQ(back.Function_Area_ROM.Bytes(), c.Function_Area_ROM.Bytes());
    WriteQ60ConfigFile((dir / "again.Q60").string(), back, names);
    // Comparing the rewritten file as a whole also covers the records that are not compared one by
    // one.
    EXPECT_EQ(q60test::ReadFile(dir / "again.Q60"), bytes);

    // The pair 1.0 / 1.2: 198 bytes of part 1.
    c.SetVersions(0x0100, 0x0102);
    TConfigDataView(c.Configuration_Data_ROM_12).SetFunctionAreaCount(1);
    const std::string old = BuildQ60ConfigFile(c, {"A"});
    // 136 + 62 = 198 bytes for part 1, an unchanged part 2, and a single name of one character
    // with its four-byte length.
    EXPECT_EQ(old.size(), 198u + 4186u + 5u);
    TQ60Configuration back10;
    back10.SetVersions(0x0100, 0x0102);
    ParseQ60ConfigFile(old, back10, names);
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    EXPECT_EQ(BuildQ60ConfigFile(back10, names), old);
    q60test::fs::remove_all(dir);
}

TEST(Q60ConfigFile, DamagedFilesAreRefusedAndLeaveTheRecords)
{
    TQ60Configuration c;
    FillPattern(c);
    c.SetVersions(0x0102, 0x0107);
    // With parameters 1.7 the file still takes its count from the 1.3 record, the one
    // ConfigurationData selects for this pair.
    TConfigDataView(c.Configuration_Data_ROM_13).SetFunctionAreaCount(3);
    const std::string good = BuildQ60ConfigFile(c, {"a", "bb", "ccc"});

    TQ60Configuration target;
    target.SetVersions(0x0102, 0x0107);
    const auto before = target.Function_Area_ROM.Bytes();
    std::vector<std::string> names{"kept"};
    // A refusal must leave both the records and the caller's names as they were. Parsing therefore
    // has to get through the whole file before it stores anything.
    auto refused = [&](const std::string &bytes, const std::string &part) {
        const std::string e = q60test::ErrorOf([&] { ParseQ60ConfigFile(bytes, target, names); });
        EXPECT_NE(e.find(part), std::string::npos) << e;
        EXPECT_EQ(target.Function_Area_ROM.Bytes(), before);
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
    };
    refused(good.substr(0, 4399), "too short");
    // A name that claims gigabytes, or more than is left, or more than 255.
    std::string huge = good.substr(0, 4400) + q60test::B({0xFF, 0xFF, 0xFF, 0x7F}) + "x";
    refused(huge, "claims 2147483647 characters");
    refused(good.substr(0, good.size() - 1), "claims 3 characters, 2 bytes are left");
    // The length 0, 1, 0, 0 is 256, and the 256 characters are really there, so it is the limit of
    // 255 that refuses this file and not a lack of bytes.
    std::string longName = good.substr(0, 4400) + q60test::B({0, 1, 0, 0}) + std::string(256, 'n');
    refused(longName, "claims 256");
    // The first name takes 4 + 1 bytes, which leaves one byte of the next four-byte length.
    refused(good.substr(0, 4400 + 2 + 4), "ends before the name of function area 2");

    // Until a read-out has found a supported pair, no file is read.
    TQ60Configuration fresh;
    const std::string e = q60test::ErrorOf([&] { ParseQ60ConfigFile(good, fresh, names); });
    EXPECT_NE(e.find("current versions are 0.0 / 0.0"), std::string::npos) << e;
    fresh.SetVersions(0x0102, 0x0102);
    // ErrorOf gives "no exception" when nothing was thrown, so this line demands some error
    // without fixing its words.
    EXPECT_NE(q60test::ErrorOf([&] { ParseQ60ConfigFile(good, fresh, names); }), "no exception");

    // More names than function areas: the rest is not read.
    ParseQ60ConfigFile(good + q60test::B({1, 0, 0, 0, 'z'}), target, names);
    // The count of 3 comes from the file just read, and the earlier names are replaced, not added
    // to.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_EQ(q60test::ErrorOf([&] { ReadQ60ConfigFile("/nonexistent/x.Q60", target, names); }).find("Cannot open"), 0u);
}

TEST(Q60ConfigFile, SavingNeverWritesThroughANameOthersCouldPutThere)
{
    TQ60Configuration c;
    FillPattern(c);
    c.SetVersions(0x0102, 0x0107);
    TConfigDataView(c.Configuration_Data_ROM_13).SetFunctionAreaCount(1);
    const auto dir = q60test::FreshTestFolder("q60file");
    const std::string file = (dir / "Shared.Q60").string();
    // In a folder others can write to, a link at the fixed temporary name of earlier
    // versions pointed at a file of the user's own.
    q60test::WriteFile(dir / "victim", "precious");
    q60test::fs::create_symlink(dir / "victim", file + ".tmp");
    WriteQ60ConfigFile(file, c, {"Front"});
    // Saving must neither follow the link nor write into the file it points at.
    EXPECT_EQ(q60test::ReadFile(dir / "victim"), "precious");
    EXPECT_EQ(q60test::ReadFile(file), BuildQ60ConfigFile(c, {"Front"}));
    // A disk that fills up keeps the older file whole, and the message says why.
    TConfigDataView(c.Configuration_Data_ROM_13).SetFunctionAreaCount(2);
    {
        // 100 bytes are far less than the 4400 a file needs before its first name, so writing
        // stops partway through.
        q60test::FileSizeLimit full(100);
        EXPECT_EQ(q60test::ErrorOf([&] { WriteQ60ConfigFile(file, c, {"Front", "Rear"}); }),
                  "Cannot write the configuration file \"" + file + "\": File too large.");
    }
    TQ60Configuration back;
    back.SetVersions(0x0102, 0x0107);
    std::vector<std::string> names;
    ReadQ60ConfigFile(file, back, names);
    // One name shows that the older file was read: the save that failed would have left two.
    EXPECT_EQ(names, std::vector<std::string>{"Front"});
    // A pipe named as the file to open is refused at once, never opened.
    q60test::FifoWatch pipe(dir / "pipe.Q60");
    ASSERT_TRUE(pipe.Made());
    EXPECT_EQ(q60test::ErrorOf([&] { ReadQ60ConfigFile((dir / "pipe.Q60").string(), back, names); }),
              "\"" + (dir / "pipe.Q60").string() + "\" is no configuration file: " + (dir / "pipe.Q60").string() +
                  " is a named pipe, not a file.");
    // Opening a pipe for reading can wait without end for a writer, so the kind of file has to be
    // found out before it is opened.
    EXPECT_FALSE(pipe.ReaderCame());
    q60test::fs::remove_all(dir);
}

} // namespace
