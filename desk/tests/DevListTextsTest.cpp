// The texts of the main window that need no screen: the message table, the
// device-list cells of each kind of row and the property rows.
#include "UnitKeloDevListTexts.h"

#include "TextCodec.h"
#include "UnitKeloQ60ComDev.h"

#include <gtest/gtest.h>

namespace {

// SubKind, PortName and TypeText are fixed because they come back in the expected cells as "04",
// "COM3" and "08 1234".
TKeloDevInfo Info(uint8_t Kind, uint32_t Id, uint32_t Running)
{
    TKeloDevInfo i;
    i.Kind = Kind;
    i.SubKind = 4;
    i.Id = Id;
    i.RunningNumber = Running;
    i.PortName = "COM3";
    i.TypeText = "08 1234";
    return i;
}

} // namespace

TEST(DevListTexts, MessageTableDefaults)
{
    TMsgs t;
    InitDevListTexts(t);
    EXPECT_EQ(MsgCount(t), DevListMsgCount);
    // Leading and trailing spaces belong to the texts, as in "  Cancel?  ", and entries 24 and 98
    // are present but empty. The numbers are positions in the table, so inserting a message would
    // shift the ones after it.
    const std::pair<int, const char *> samples[] = {
        {0, "Baud"},          {3, " #"},          {17, "Com"},   {24, ""},
        {25, "  Cancel?  "},  {49, "Sensor objs. in FA (SenQ60CanList):"},
        {66, "FA´s will be closed . . ."}, {77, "Application will be terminated."},
        {98, ""},             {112, "Severe error "}, {113, "No response of analyzer!"},
        {137, "Registry query failed."}};
    for (const auto &[n, text] : samples)
        EXPECT_EQ(GetMsg(t, n), text) << n;
}

TEST(DevListTexts, RowCellsOfEachKind)
{
    TKeloAnaCom ana(Info(2, 0x000005, 1));
    ana.Valid = true;
    const TDeviceRowTexts a = AnalyzerRowTexts(&ana);
    EXPECT_EQ(a, (TDeviceRowTexts{"01", "Analyzer 08 1234", "08 1234", "COM3", "02", "04", "yes", "", "00 00 05",
                                  "00 00 05"}));

    // The low byte of the id, 0x21, is printed in decimal as 33. Valid is not set here, hence
    // "no", and the id shows as two bytes in cell 8 but padded to three in cell 9.
    TKeloFACom fa(Info(3, 0x1F21, 0x12A));
    const TDeviceRowTexts f = FARowTexts(&fa);
    EXPECT_EQ(f[0], "2A");   // the low byte of the running number
    EXPECT_EQ(f[1], "Function Area 33  ");
    EXPECT_EQ(f[6], "no");
    EXPECT_EQ(f[8], "1F 21");
    EXPECT_EQ(f[9], "00 1F 21");

    // Again the low byte of the id, 0x02, gives the number, while the address 0x20 is shown in hex
    // within the brackets.
    TKeloSenCom sen(Info(1, 0x1F2102, 3));
    sen.Address = 0x20;
    const TDeviceRowTexts s = SensorRowTexts(&sen);
    EXPECT_EQ(s[1], "Sensor 2  [20]");
    EXPECT_EQ(s[8], "1F 21 02");
    EXPECT_EQ(RunningNumberPrefix(&sen), "#03  ");

    // A row without its object: no running number and no "Init." text.
    EXPECT_EQ(SensorRowTexts(nullptr), TDeviceRowTexts{});
}

TEST(DevListTexts, PropertyRowsOfASensorAndAnUnreadAnalyzer)
{
    TKeloSenCom sen(Info(1, 0x1F2102, 3));
    sen.Address = 0x20;
    sen.SetElementCount(2);
    sen.SetElementAddress(0, 0x21);
    sen.SetElementAddress(1, 0x22);
    const TPropertyRows rows = DevicePropertyRows(&sen, SensorRowTexts(&sen));
    // Returns "<missing>" when no row has the key, so the checks can tell an absent row from one
    // whose value is empty.
    auto value = [&](const TPropertyRows &R, const std::string &Key) {
        for (const auto &[k, v] : R)
            if (k == Key)
                return v;
        return std::string("<missing>");
    };
    EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"Description", "Sensor 2  [20]"}));
    EXPECT_EQ(value(rows, "DevClass"), "01");
    EXPECT_EQ(value(rows, "DevType"), "04");
    EXPECT_EQ(value(rows, "SenAddrAna"), "20");
    EXPECT_EQ(value(rows, "SenElemCount"), "02");
    EXPECT_EQ(value(rows, "SenCycleTab"), "21 22");
    EXPECT_EQ(value(rows, "Q60ProductName"), "<missing>");

    TKeloAnaCom ana(Info(2, 5, 1));
    ana.ProductName = "KELO-Q60C";
    const TPropertyRows a = DevicePropertyRows(&ana, AnalyzerRowTexts(&ana));
    EXPECT_EQ(value(a, "Q60ProductName"), "KELO-Q60C");
    // Values that come from the configuration stay empty until it was read.
    EXPECT_EQ(value(a, "Q60IBIS"), "");
    EXPECT_EQ(value(a, "Q60ConfBaudRate"), "");
    EXPECT_EQ(value(a, "Q60FirmwParamVerNo"), "");
    EXPECT_EQ(value(a, "SenAddrAna"), "<missing>");
    EXPECT_TRUE(DevicePropertyRows(nullptr, {}).empty());

    // Erased name fields (all bytes 0xFF) show empty, not as "ÿÿÿ…".
    ana.AdaptedFirmwareName = TextCodec::Win1252ToUtf8(std::string(59, '\xFF'));
    ana.InherentFirmwareName = "S1_AQ60C_P5";
    // In UTF-8 each 0xFF byte of Windows-1252 becomes the two bytes C3 BF, so the 15 erased bytes
    // arrive as 30. Recognising an erased field therefore has to work on the converted text.
    ana.ConfigSignatureName = TextCodec::Win1252ToUtf8(std::string(15, '\xFF'));
    // The rows are a snapshot, so they are built again after each change to the device.
    const TPropertyRows erased = DevicePropertyRows(&ana, AnalyzerRowTexts(&ana));
    EXPECT_EQ(value(erased, "Q60AdaptableFirmwName"), "");
    EXPECT_EQ(value(erased, "Q60InherentFirmwName"), "S1_AQ60C_P5");
    EXPECT_EQ(value(erased, "Q60FirmwParamName"), "");
    ana.ConfigSignatureName = "Q60Param";
    EXPECT_EQ(value(DevicePropertyRows(&ana, AnalyzerRowTexts(&ana)), "Q60FirmwParamName"), "Q60Param");
    sen.SetFirmwareText(TextCodec::Win1252ToUtf8(std::string(8, '\xFF')));
    EXPECT_EQ(value(DevicePropertyRows(&sen, SensorRowTexts(&sen)), "SenFirmwName"), "");
    sen.SetFirmwareText("V2.31");
    EXPECT_EQ(value(DevicePropertyRows(&sen, SensorRowTexts(&sen)), "SenFirmwName"), "V2.31");
    TFAAnaData data;
    ana.ConfigDate = "2026-01-02";
    // The text is a space and the bracketed date. The erased name adds nothing to it, and
    // InherentFirmwareName, though set, does not stand in.
    ana.GetFAAnaData(data);
    EXPECT_EQ(data.FirmwareText, " [2026-01-02]");
}
