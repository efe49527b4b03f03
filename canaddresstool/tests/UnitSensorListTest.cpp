// The bus scan's rules without a window: row texts, configuration checks, problem reports,
// the rebuilt image, the system check and the automatic result file.
#include "UnitSensorList.h"

#include "IniFiles.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Writes the characters without a terminator or padding, so a shorter text leaves the tail of the
// old field standing: "Rxyo.05" put over "RNGE7.08" keeps the final 8 in byte 21. The checksum is
// not renewed either, and At plus the length must stay inside the image.
void Put(TEepromImage &m, int At, const std::string &Text)
{
    for (size_t i = 0; i < Text.size(); ++i)
        m[static_cast<size_t>(At) + i] = static_cast<uint8_t>(Text[i]);
}

// Builds the faultless sensor that the tests then spoil byte by byte. Byte 40 holds the bus speed
// code, 41 the logical address, 42 the height range and 64 the operation mode. Later changes to
// WorkImage leave both the stored checksum and the ChecksumValid flag as they were set here.
TSensorEntry Atmel(const std::string &Serial, uint8_t Logical)
{
    TSensorEntry e;
    TEepromImage &m = e.WorkImage;
    m[0] = 2;
    m[1] = 16;
    Put(m, 2, "2.01");
    Put(m, 6, "atm_10");
    Put(m, 14, "RNGE7.08");
    m[31] = 1;
    Put(m, 32, Serial);
    m[40] = 1;
    m[41] = Logical;
    m[42] = 'A';
    // Sets bytes 49, 53, 57 and 61, the linear correction values; the configuration check below
    // rejects the image when byte 49 is 26 instead.
    for (int r = 0; r < 4; ++r)
        m[static_cast<size_t>(49 + 4 * r)] = 27;
    m[64] = 1;
    m[65] = 3;
    // Has to follow the last change to the image, otherwise the stored checksum would not match
    // the bytes.
    StoreImageChecksum(m);
    e.Atmel = 1;
    e.ChecksumValid = 1;
    // A logical address of 0 means physical addressing, where the node number comes from the
    // serial: "10_00001" gives 10 * 16384 + 1 = 0x28001.
    e.NodeId = Logical ? Logical : DeviceNumberFromText(Serial);
    return e;
}

} // namespace

TEST(SensorList, RowTexts)
{
    TSensorEntry e = Atmel("10_00001", 0);
    e.HardwareVersion = 3;
    TControllerData c;
    auto t = SensorRowTexts(e, "Valid", c);
    EXPECT_EQ(t[colAddress], "0x28001");   // physical: the device number in five hex digits
    EXPECT_EQ(t[colEeprom], "ATMEL / 16 kBit");
    // The memory column takes the controller's name in place of ATMEL once the controller data is
    // filled in and marked complete.
    c.Name = "ATMEGA";
    c.Complete = true;
    t = SensorRowTexts(e, "Fixed", c);
    EXPECT_EQ(t[colEeprom], "ATMEGA / 16 kBit");
    EXPECT_EQ(t[colStatus], "Fixed");
    // Codes without a known meaning must stay visible as "? (code)" so that the raw byte can be
    // read from the row. An unreadable product name becomes N/A instead, and a serial field
    // starting with a zero byte becomes 00_00000.
    e.WorkImage[40] = 9;
    e.WorkImage[42] = 7;
    e.WorkImage[64] = 9;
    e.WorkImage[14] = 0xFF;
    e.WorkImage[32] = 0;
    t = SensorRowTexts(e, "Valid", c);
    EXPECT_EQ(t[colSpeed], "? (9)");
    EXPECT_EQ(t[colHR], "? (7)");
    EXPECT_EQ(t[colMode], "? (9)");
    EXPECT_EQ(t[colType], "N/A");
    EXPECT_EQ(t[colSerial], "00_00000");
    // For an Rxyo product the height range and hardware version do not apply. Byte 42 still holds
    // 7 and HardwareVersion is still 3, yet both columns must read N/A rather than "? (7)" and 3.
    Put(e.WorkImage, 14, "Rxyo.05");
    e.WorkImage[64] = 5;
    t = SensorRowTexts(e, "Valid", c);
    EXPECT_EQ(t[colMode], "Black Correct");
    EXPECT_EQ(t[colHR], "N/A");
    EXPECT_EQ(t[colHV], "N/A");
    EXPECT_EQ(NewSensorRowTexts(0x28001)[colAddress], "0x28001");
    EXPECT_EQ(NewSensorRowTexts(5)[colSerial], "???");
}

TEST(SensorList, PhysicalAddressingBySoftware)
{
    struct Case { const char *name; bool atmel; bool ok; };
    // The answer depends on the firmware name together with the ATMEL flag. Without the flag
    // can_4d28 passes and CAN_4D27 does not; with it can_4d31 is refused although its number is
    // higher than 4d28.
    for (Case c : {Case{"can_4d28", false, true}, Case{"CAN_4D27", false, false}, Case{"atm_01", true, true},
                   Case{"atmel_0", true, false}, Case{"rxyo_00", true, true}, Case{"RNGE_8", true, false},
                   Case{"rnge7_09", true, true}, Case{"can_4d31", true, false}, Case{"xyz", false, false}}) {
        // A fresh zeroed image for each name, so that a short name such as "xyz" is not followed
        // by the rest of the previous one.
        TEepromImage m{};
        Put(m, 6, c.name);
        EXPECT_EQ(SupportsPhysicalAddressing(m, c.atmel), c.ok) << c.name;
    }
}

TEST(SensorList, ConfigurationChecks)
{
    TCheckOptions o;
    std::vector<std::string> p;
    TSensorEntry e = Atmel("10_00001", 0);
    EXPECT_TRUE(CheckSensorConfiguration(e, false, o, p)) << ::testing::PrintToString(p);
    // Five faults at once, to pin both the wording and the order of the messages, which is not the
    // order in which the faults are set. The trailing space in "atm_8 " overwrites the last
    // character of "atm_10" and does not appear in the message.
    Put(e.WorkImage, 6, "atm_8 ");
    Put(e.WorkImage, 14, "RNGE7.06");
    Put(e.WorkImage, 32, "00_00000");
    e.WorkImage[49] = 26;
    e.WorkImage[65] = 1;
    EXPECT_FALSE(CheckSensorConfiguration(e, false, o, p));
    EXPECT_EQ(p, (std::vector<std::string>{"invalid product name RNGE7.06", "invalid device number 00_00000",
                                           "invalid firmware name atm_8", "invalid linear correction parameters ",
                                           "invalid correction table flags 1"}));
    // The product name, the serial 00_00000 and the table flags 1 remain as they were and are
    // accepted under the limited checks. The firmware name and byte 49 are put right before the
    // call.
    o.LimitedProductNameCheck = o.LimitedDeviceNumberCheck = o.LimitedTableCheck = o.AutomaticMode = true;
    Put(e.WorkImage, 6, "atm_08");
    e.WorkImage[49] = 27;
    EXPECT_TRUE(CheckSensorConfiguration(e, false, o, p)) << ::testing::PrintToString(p);
    // What the sensor reports of its own memory: a read or checksum error, or its serial number
    // lost, fails the check however the image looks; other reported problems do not.
    for (bool rxyo : {false, true}) {
        TSensorEntry d = rxyo ? Atmel("10_00001", 0) : e;
        if (rxyo)
            Put(d.WorkImage, 14, "Rxyo.05");
        // The Rxyo entry may already fail for other reasons, so the result is compared with a run
        // without reported problems instead of with an empty list. As p still holds the messages
        // of earlier calls, this also requires the check to start its list anew.
        std::vector<std::string> before;
        CheckSensorConfiguration(d, rxyo, o, before);
        // 0xFDF9 is the complement of 0x0206, that is, bits 1, 2 and 9 are clear. None of the
        // remaining bits may add a message.
        d.ReportedProblems = 0xFDF9;   // every problem but the three
        CheckSensorConfiguration(d, rxyo, o, p);
        EXPECT_EQ(p, before) << rxyo;
        // Bits 2 and 9 together must give one joint message, appended after the configuration
        // messages, hence the look at the last element and the size grown by exactly one.
        d.ReportedProblems = 0x0204;
        CheckSensorConfiguration(d, rxyo, o, p);
        ASSERT_FALSE(p.empty()) << rxyo;
        EXPECT_EQ(p.back(), "sensor reports a damaged memory: Checksum error, Invalid serial number") << rxyo;
        EXPECT_EQ(p.size(), before.size() + 1) << rxyo;
    }
    EXPECT_EQ(DamagedMemoryText(0x0002), "sensor reports a damaged memory: EEPROM read error");
    // Bit 0 is a reported problem but does not mean damaged memory, so the text stays empty.
    EXPECT_EQ(DamagedMemoryText(0x0001), "");
}

TEST(SensorList, ProblemReport)
{
    // 0x0006 has bits 1 and 2 set, and each becomes a line of its own under the heading, in bit
    // order.
    const std::string t = SensorProblemsText(5, 4, 0x0006, true);
    EXPECT_EQ(t, "Sensor 5 (0x05) reports the following problems:\r\nConfiguration error (or EEPROM read error):"
                 "\r\n- EEPROM read error\r\n- Checksum error");
    EXPECT_NE(SensorProblemsText(5, 3, 0, false).find("older than 3.0.x"), std::string::npos);
}

TEST(SensorList, RebuiltImage)
{
    TEepromImage m{};
    // Filling with a value other than zero shows whether the rebuild really writes its fields; in
    // a zeroed image a skipped byte could go unnoticed.
    m.fill(0x3C);
    // With no serial given the rebuild falls back to 12_12345 and logical address 1, and the
    // checksum must already fit on return.
    RebuildImageForAutomaticMode(m, true, "", false);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 16);
    EXPECT_EQ(DeviceNumberField(m), "12_12345");
    EXPECT_EQ(m[41], 1);
    EXPECT_EQ(m[31], 1);
    EXPECT_TRUE(IsImageChecksumValid(m));
    // Works on the image left by the first call, so the default serial has to be replaced. Eight
    // characters of the text are taken and "xyz" is dropped.
    RebuildImageForAutomaticMode(m, false, "09_00077xyz", true);
    EXPECT_EQ(DeviceNumberField(m), "09_00077");
    EXPECT_EQ(m[14], 0);
    EXPECT_TRUE(IsImageChecksumValid(m));
    // A serial below 32 would answer on another sensor's logical address.
    RebuildImageForAutomaticMode(m, false, "00_00005", false);
    EXPECT_EQ(DeviceNumberField(m), "12_12345");
}

TEST(SensorList, SystemCheck)
{
    TSensorEntry a = Atmel("10_00001", 1), b = Atmel("10_00002", 2), c = Atmel("10_00003", 4);
    TSystemCheckInput in;
    // The input keeps pointers, so the changes made to b and c further down are seen without
    // filling the list again. The entries must outlive the check.
    in.Sensors = {&a, &b, &c};
    in.ActiveBitRate = 500000;
    EXPECT_EQ(SystemCheckMessages(in),
              std::vector<std::string>{"The logical sensor addresses do not begin at 1 and/or are not strictly sequential."});
    // Now c shares address 2 with b and has speed code 0, 1000 kbit/s, against 500 for the others.
    // Its NodeId is still 4, which is why the checksum message names sensor 4 while the speed
    // message names sensor 2.
    c.WorkImage[41] = 2;
    c.WorkImage[40] = 0;
    c.ChecksumValid = 0;
    b.Atmel = 0;   // an older sensor counts as mode 1, range A
    const auto m = SystemCheckMessages(in);
    EXPECT_EQ(m, (std::vector<std::string>{
                     "Configuration of sensor 4 (0x04) has invalid checksum", "Sensor address 2 (0x02) is not unique",
                     "The CAN bus speed is not consistent across all sensors.",
                     "The configured CAN bus speed for sensor 2 (0x02) differs from the currently active bus speed.",
                     "The logical sensor addresses do not begin at 1 and/or are not strictly sequential."}));
    // Both serials give 10 * 16384 + 9 = 0x28009. With physical addressing byte 41 is 0, so both
    // speed messages speak of sensor 0 (0x00).
    TSensorEntry p1 = Atmel("10_00009", 0), p2 = Atmel("10_00009", 0);
    in.Sensors = {&p1, &p2};
    in.AnalyzerSeen = in.AnalyzerConfigRead = true;
    in.AnalyzerCanBitRate = 1000000;
    // Three assignments against two sensors cause the count message, and address 5 is found on
    // neither of them. The repeated 0x28009 brings no message of its own.
    in.AssignmentAddresses = {"0x28009", "5 (0x05)", "0x28009"};
    EXPECT_EQ(SystemCheckMessages(in),
              (std::vector<std::string>{
                  "Sensor address '10_00009' (0x28009) is not unique",
                  "The configured CAN bus speed for sensor 0 (0x00) differs from the analyzer setting.",
                  "The configured CAN bus speed for sensor 0 (0x00) differs from the analyzer setting.",
                  "The total number of detected sensors (2) does not match with the total number in the Q60C(L) "
                  "configuration (3).",
                  "The Q60C(L) configuration refers to sensor 5 (0x05), but none of the connected sensors has that address."}));
    // Through the service port the analyzer's speed is not compared: AnalyzerCanBitRate is still
    // 1000000, yet both speed messages must be gone. Two assignments now match two sensors,
    // leaving the duplicate serial.
    in.ViaServicePort = true;
    in.AssignmentAddresses = {"0x28009", "0x28009"};
    EXPECT_EQ(SystemCheckMessages(in), std::vector<std::string>{"Sensor address '10_00009' (0x28009) is not unique"});
}

TEST(SensorList, ResultFile)
{
    const auto dir = q60test::FreshTestFolder("canaddrresult");
    TAutomaticResult r;
    r.Version = "3.2.2.70";
    r.DateTime = "17.12.2026 12:00:00";
    std::string error;
    const std::string file = (dir / "KeloCanAddressToolAutomaticMode.ini").string();
    // Nothing has been configured yet, but the keys are written all the same. The default "?"
    // tells an empty value from a key that is absent.
    ASSERT_TRUE(WriteAutomaticModeResultFile(file, r, error)) << error;
    {
        TMemIniFile ini(file);
        EXPECT_EQ(ini.ReadString("KeloCanAddressTool", "ConfigutationDone", "?"), "no");
        EXPECT_EQ(ini.ReadString("OldParameters", "HeightRange", "?"), "");
        EXPECT_TRUE(ini.ValueExists("NewParameters", "SyncMode"));
    }
    r.ConfigurationDone = true;
    r.ConfigurationSuccessful = false;
    r.OldImage = Atmel("10_00001", 0).WorkImage;
    // The new image starts as a copy, and the speed code 7 is put into the old one only
    // afterwards, so that it does not carry over. Name, serial and firmware stay equal in both
    // images.
    r.NewImage = r.OldImage;
    r.NewImage[40] = 0;
    r.NewImage[41] = 3;
    r.NewImage[42] = 'B';
    r.NewImage[31] = 2;
    r.OldImage[40] = 7;
    ASSERT_TRUE(WriteAutomaticModeResultFile(file, r, error)) << error;
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("KeloCanAddressTool", "ConfigutationDone", "?"), "yes");
    EXPECT_EQ(ini.ReadString("KeloCanAddressTool", "ConfigutationSuccessful", "?"), "no");
    EXPECT_EQ(ini.ReadString("Immanent", "ShortProductName", "?"), "RNGE7.08");
    EXPECT_EQ(ini.ReadString("Immanent", "DeviceNumber", "?"), "10_00001");
    EXPECT_EQ(ini.ReadString("Immanent", "FirmwareName", "?"), "atm_10");
    EXPECT_EQ(ini.ReadString("OldParameters", "BaudRate", "?"), "?");
    // Speed code 0 is written in kbit/s as 1000, whereas the address, mode and sync bytes appear
    // as plain numbers and the range as its letter.
    EXPECT_EQ(ini.ReadString("NewParameters", "BaudRate", "?"), "1000");
    EXPECT_EQ(ini.ReadString("NewParameters", "DeviceAddress", "?"), "3");
    EXPECT_EQ(ini.ReadString("NewParameters", "HeightRange", "?"), "B");
    EXPECT_EQ(ini.ReadString("NewParameters", "OperationMode", "?"), "1");
    EXPECT_EQ(ini.ReadString("NewParameters", "SyncMode", "?"), "2");
    EXPECT_EQ(ini.ReadString("OldParameters", "HeightRange", "?"), "A");
    q60test::fs::remove_all(dir);
}

TEST(SensorList, AnalyzerConfigSections)
{
    // The three sections as they come from the analyzer: general data, 14-byte sensor records and
    // 24-byte area records.
    std::vector<uint8_t> data(70), sensors(224), areas(384);
    data[0] = 1;
    data[1] = 7;
    data[60] = 3;    // doors of 2, 1 and 3 sensors
    data[61] = 6;
    // The elements are stored as a total, so 54 elements over 6 sensors give the 9 expected below.
    data[62] = 54;   // nine elements per sensor
    // Low byte first: 0x01F4 is 500, which is decoded to 500000 bit/s.
    data[66] = 0xF4;
    data[67] = 0x01; // 500 kbit/s
    const int widths[3] = {2, 1, 3};
    for (int k = 0; k < 3; ++k) {
        areas[static_cast<size_t>(24 * k)] = static_cast<uint8_t>(0x21 + k);
        areas[static_cast<size_t>(24 * k + 20)] = static_cast<uint8_t>(widths[k]);
    }
    // An address lies low byte first in bytes 2 and 3 of the record, here 0x401B. From byte 8 on
    // follow pairs of door and position; the pair 3 and 255 must be left out, so two assignments
    // remain in all.
    sensors[2] = 0x1B;   // 16411
    sensors[3] = 0x40;
    sensors[8] = 1;
    sensors[9] = 2;
    sensors[10] = 3;
    sensors[11] = 255;   // no assignment
    sensors[14 + 2] = 5;
    sensors[14 + 8] = 3;
    sensors[14 + 9] = 3;
    TAnalyzerConfig c;
    ASSERT_TRUE(DecodeAnalyzerConfig(data, sensors, areas, c));
    EXPECT_EQ(c.DoorCount, 3);
    ASSERT_EQ(c.Doors.size(), 3u);
    EXPECT_EQ(c.Doors[2].Sensors, 3);
    EXPECT_EQ(c.Doors[1].AreaAddress, 0x22);
    EXPECT_EQ(c.ElementsPerSensor, 9);
    EXPECT_EQ(c.CanBitRate, 500000);
    ASSERT_EQ(c.Assignments.size(), 2u);
    EXPECT_EQ(c.Assignments[0].Door, 1);
    EXPECT_EQ(c.Assignments[0].Position, 2);
    EXPECT_EQ(AssignmentAddressText(c.Assignments[0].Address), "0x0401B");
    EXPECT_EQ(AssignmentAddressText(c.Assignments[1].Address), "5 (0x05)");

    // Version 1.6 has no speed; no sensors means no elements per sensor (no division).
    data[1] = 6;
    data[61] = 0;
    ASSERT_TRUE(DecodeAnalyzerConfig(data, sensors, areas, c));
    EXPECT_EQ(c.CanBitRate, -1);
    EXPECT_EQ(c.ElementsPerSensor, 0);
    EXPECT_TRUE(c.Assignments.empty());
    EXPECT_FALSE(DecodeAnalyzerConfig(std::vector<uint8_t>(69), sensors, areas, c));
}
