// The wizard's page flow, address checks and close rules, and what the quick page's
// controls write into the records: tables of cases over plain configurations.
#include "UnitQuickConfig.h"
#include "UnitWizardFlow.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A configuration of kernel 1.2 with parameters 1.7 (or 1.0 with 1.2).
TQ60Configuration Config(bool Pair12With13 = true)
{
    TQ60Configuration c;
    if (Pair12With13)
        c.SetVersions(Q60Version(1, 2), Q60Version(1, 7));
    else
        c.SetVersions(Q60Version(1, 0), Q60Version(1, 2));
    return c;
}

// The offset of the sensor count depends on the size of the configuration data: byte 61 from 66
// bytes on, byte 57 below. The versions must therefore be set before this is called; the 1.0 and
// 1.2 pair has 62 bytes and uses byte 57.
void SetSensorCount(TQ60Configuration &C, int Count)
{
    C.ConfigurationData().SetU8(C.ConfigurationData().Size() >= 66 ? 61 : 57, static_cast<uint8_t>(Count));
}

TEST(WizardFlow, PagesAndButtonsAfterEachStep)
{
    // Each row gives the page being left, the page reached and the buttons of the page reached.
    // Leaving the read-out page, for instance, must give the "&Program" caption of the quick page.
    struct Row {
        int page, next;
        const char *caption;
        bool nextEnabled, previousEnabled, timer, program, touchLabel;
    } rows[] = {
        {WizardPage::Welcome, WizardPage::ReadOut, "&Next >>", true, false, true, false, false},
        {WizardPage::ReadOut, WizardPage::QuickConf, "&Program", true, false, false, false, true},
        {WizardPage::QuickConf, WizardPage::ProgAndSave, "&Next >>", false, true, false, true, false},
        {WizardPage::ProgAndSave, WizardPage::ProgAndSave, "&Next >>", false, true, false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.page);
        // The programming page is the last one and leads to itself.
        EXPECT_EQ(NextPageAfterStep(r.page), r.next);
        const TFlowButtons b = FinishStepButtons(r.next, false);
        EXPECT_EQ(b.NextCaption, r.caption);
        EXPECT_EQ(b.NextEnabled, r.nextEnabled);
        // The Next button is the default button exactly when it is enabled.
        EXPECT_EQ(b.NextDefault, r.nextEnabled);
        EXPECT_EQ(b.PreviousEnabled, r.previousEnabled);
        EXPECT_EQ(b.StartReadOutTimer, r.timer);
        EXPECT_EQ(b.ClickProgram, r.program);
        EXPECT_EQ(b.TouchTooManyLabel, r.touchLabel);
    }
    // The warning shows on the quick page only with the read-only flag.
    EXPECT_TRUE(FinishStepButtons(WizardPage::QuickConf, true).ShowTooManyLabel);
    EXPECT_FALSE(FinishStepButtons(WizardPage::QuickConf, false).ShowTooManyLabel);
    // On the programming page the label stays as it was.
    EXPECT_FALSE(FinishStepButtons(WizardPage::ProgAndSave, true).TouchTooManyLabel);
}

// The first page is its own predecessor, so going back from there stays put. PreviousButtons also
// takes the read-only flag, which decides whether the warning shows on the quick page.
TEST(WizardFlow, PreviousGoesBackOnePageButFromProgrammingToTheQuickPage)
{
    EXPECT_EQ(PreviousPageOf(WizardPage::ProgAndSave), WizardPage::QuickConf);
    EXPECT_EQ(PreviousPageOf(WizardPage::ReadOut), WizardPage::Welcome);
    EXPECT_EQ(PreviousPageOf(WizardPage::Welcome), WizardPage::Welcome);
    const TFlowButtons quick = PreviousButtons(WizardPage::QuickConf, true);
    EXPECT_EQ(quick.NextCaption, "&Program");
    EXPECT_TRUE(quick.NextEnabled);
    EXPECT_FALSE(quick.PreviousEnabled);
    EXPECT_TRUE(quick.ShowTooManyLabel);
    const TFlowButtons welcome = PreviousButtons(WizardPage::Welcome, true);
    EXPECT_TRUE(welcome.NextCaption.empty());   // the caption is left as it was
    EXPECT_FALSE(welcome.TouchTooManyLabel);
    EXPECT_FALSE(welcome.PreviousEnabled);
}

TEST(WizardFlow, AddressUniquenessCountsOnlyTheChosenAreasAndSensors)
{
    // Only the first k addresses are compared: {1, 2, 1} passes with k = 2 and fails with k = 3.
    // An empty list passes even with k = 3, so a list shorter than the count is accepted.
    struct FaRow {
        std::vector<uint16_t> addresses;
        int k;
        bool fails;
    } fa[] = {
        {{5, 5, 7}, 2, true},  {{5, 5, 7}, 1, false}, {{1, 2, 1}, 2, false}, {{1, 2, 1}, 3, true},
        {{1, 2, 3, 4, 5, 6, 7, 7}, 8, true}, {{1, 2, 3, 4, 5, 6, 7, 8}, 8, false}, {{}, 3, false},
    };
    for (const FaRow &r : fa) {
        SCOPED_TRACE(r.k);
        // ErrorOf returns the text of the exception, or "no exception" when the call goes through,
        // so both outcomes fit one comparison.
        const std::string e = q60test::ErrorOf([&] { CheckFunctionAreaAddresses(r.addresses, r.k); });
        EXPECT_EQ(e, r.fails ? std::string(FaAddressesNotUniqueText) : std::string("no exception"));
    }
    // Sensor addresses need 32 bits: 0x1C000 is 7 << 14, with the number 17 in the bits below. The
    // count 0 compares nothing.
    struct SensorRow {
        std::vector<uint32_t> addresses;
        int m;
        bool fails;
    } sensors[] = {
        {{1, 2, 2}, 2, false}, {{1, 1, 3}, 2, true}, {{0x1C000 | 17, 0x1C000 | 17}, 2, true},
        {{3, 4, 5, 3}, 4, true}, {{3, 4, 5, 3}, 3, false}, {{9}, 0, false},
    };
    for (const SensorRow &r : sensors) {
        SCOPED_TRACE(r.m);
        const std::string e = q60test::ErrorOf([&] { CheckSensorAddresses(r.addresses, r.m); });
        EXPECT_EQ(e, r.fails ? std::string(SensorAddressesNotUniqueText) : std::string("no exception"));
    }
}

TEST(WizardFlow, TheQuickPageStepTakesOverChecksAndCopiesCycleTimes)
{
    TQ60Configuration c = Config();
    SetSensorCount(c, 2);
    // Sensors get the addresses 1 to 16 and areas 40 to 55. They all differ at the start, so a
    // duplicate can come only from the input below.
    for (int s = 0; s < 16; ++s)
        TSensorConfigView(c.Sensor_Config_ROM, s).SetAddress(static_cast<uint32_t>(s + 1));
    for (int n = 0; n < 16; ++n)
        TFunctionAreaView(c.Function_Area_ROM, n).SetAddress(static_cast<uint16_t>(n + 40));

    TQuickAddressInput in;
    in.HighestAssignedFunctionArea = 2;
    // The list index is one less than the address, so index 4 means address 5. Only the first two
    // entries count, because the highest assigned area is 2.
    in.FaItemIndex = {4, 4, 9, 9, 9, 9, 9, 9};   // areas 1 and 2 on address 5
    in.CanSensorBus = true;
    in.SensorSelected.fill(true);
    in.SensorAddress = {1, 7, 7, 4, 5, 6, 9, 8};   // sensors 2 and 3 equal: beyond the count 2
    in.ChosenFunctionAreas = 2;
    EXPECT_EQ(q60test::ErrorOf([&] { QuickPageStep(c, in); }), FaAddressesNotUniqueText);
    // The addresses taken stay; areas above the highest assigned one keep theirs.
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 0).Address(), 5);
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 1).Address(), 5);
    // Area 3 still has its starting value 2 + 40 = 42, although the input holds an index for it.
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 2).Address(), 42);
    // Sensor 3 has already taken its new address although the area check failed. The step writes
    // areas and sensors first and checks afterwards, so an error does not undo the input.
    EXPECT_EQ(TSensorConfigView(c.Sensor_Config_ROM, 2).Address(), 7u);

    // With one chosen area the equal addresses of areas 1 and 2 no longer matter. The first two
    // sensors have 1 and 7, so that check passes as well.
    in.ChosenFunctionAreas = 1;
    EXPECT_EQ(q60test::ErrorOf([&] { QuickPageStep(c, in); }), "no exception");
    in.SensorAddress[0] = 7;   // sensors 1 and 2 equal
    EXPECT_EQ(q60test::ErrorOf([&] { QuickPageStep(c, in); }), SensorAddressesNotUniqueText);

    // Without a CAN sensor bus the sensor lists are not taken.
    in.CanSensorBus = false;
    // The record is set to 1 while the input still holds 7, so taking over the list by mistake
    // would show.
    TSensorConfigView(c.Sensor_Config_ROM, 0).SetAddress(1);
    EXPECT_EQ(q60test::ErrorOf([&] { QuickPageStep(c, in); }), "no exception");
    EXPECT_EQ(TSensorConfigView(c.Sensor_Config_ROM, 0).Address(), 1u);

    // The automatic programming takes the cycle times of the table's rows 1..8.
    in.AutoProgram = true;
    in.GridCycleTimes = {6000, 7000, 9000};
    QuickPageStep(c, in);
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 0).CycleTime(), 6000);
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 2).CycleTime(), 9000);
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 3).CycleTime(), 0);
    in.AutoProgram = false;
    // Without automatic programming the new value 1 is ignored and the 6000 from the step before
    // stays.
    in.GridCycleTimes = {1};
    QuickPageStep(c, in);
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 0).CycleTime(), 6000);
}

// The second argument is the fallback for a version pair that is not supported; otherwise the
// count comes from the configuration data. The fallback 9 differs from the stored 5 and 3, so the
// result tells which source was used.
TEST(WizardFlow, SensorCheckCountByVersionPair)
{
    TQ60Configuration a = Config(true);
    SetSensorCount(a, 5);
    EXPECT_EQ(SensorCheckCount(a, 9), 5);
    TQ60Configuration b = Config(false);
    SetSensorCount(b, 3);
    EXPECT_EQ(b.ConfigurationData().Size(), 62u);
    EXPECT_EQ(SensorCheckCount(b, 9), 3);
    TQ60Configuration c;
    c.SetVersions(Q60Version(1, 2), Q60Version(1, 2));   // not a supported pair
    SetSensorCount(c, 3);
    EXPECT_EQ(SensorCheckCount(c, 9), 9);
}

TEST(WizardFlow, CloseRules)
{
    // The state's fields are, in order, HasPort, Busy, ExitTag, Batch and AutoProgram. A missing
    // port decides first, then Busy, which refuses even with the three others set. After that any
    // one of the three closes without a question, and only with none of them is the user asked.
    struct Row {
        TCloseState s;
        TCloseDecision d;
    } rows[] = {
        {{false, true, 0, false, false}, TCloseDecision::Close},   // no port: close, even busy
        {{true, true, 1, true, true}, TCloseDecision::Refuse},
        {{true, false, 1, false, false}, TCloseDecision::Close},
        {{true, false, 0, true, false}, TCloseDecision::Close},
        {{true, false, 0, false, true}, TCloseDecision::Close},
        {{true, false, 0, false, false}, TCloseDecision::Ask},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CloseDecision(r.s), r.d) << r.s.HasPort << r.s.Busy << r.s.ExitTag << r.s.Batch << r.s.AutoProgram;
}

// ---------------------------------------------------------------- quick page record mapping

TEST(QuickConfig, DoorLogicWordsTable)
{
    // The upper half of the word is kept throughout. Positive sets 0x1100 and negative 0x0100. A
    // low byte of 0 becomes the area index plus one, so area 1 gives 0x1102, unless expert is set;
    // a low byte such as 05 is kept. Not available leaves 0x1000 in the lower half, and simulated
    // changes only the flag.
    struct Row {
        int area;
        uint32_t input1;
        bool flagsSim;
        int code;
        bool expert;
        uint32_t expected;
        bool sim;
    } rows[] = {
        {1, 0x00000000, false, DoorPositive, false, 0x00001102, false},
        {1, 0x00000000, false, DoorPositive, true, 0x00001100, false},
        {0, 0x32321105, false, DoorNegative, false, 0x32320105, false},
        {3, 0x00000000, false, DoorNegative, false, 0x00000104, false},
        {2, 0x32321105, false, DoorNotAvailable, false, 0x32321000, false},
        {2, 0x32321105, false, DoorSimulated, false, 0x32321105, true},
        {2, 0x00000003, true, DoorPositive, false, 0x00001103, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code * 10 + r.area);
        TQ60Configuration c = Config();
        TFunctionAreaView a(c.Function_Area_ROM, r.area);
        a.SetInputWord(0, r.input1);
        // The second input word gets a pattern of its own to prove that the door logic leaves it
        // alone.
        a.SetInputWord(1, 0x5555AAAA);
        // The last row starts with the simulation flag set, so it shows that choosing a real door
        // input clears it.
        a.SetDoorSimulation(r.flagsSim);
        ApplyDoorLogic(c, r.area, r.code, r.expert);
        EXPECT_EQ(a.InputWord(0), r.expected);
        EXPECT_EQ(a.InputWord(1), 0x5555AAAAu);
        EXPECT_EQ(a.DoorSimulation(), r.sim);
        // What the read-out selects for the written area gives the code back.
        EXPECT_EQ(DoorLogicOfArea(c, r.area), r.code);
    }
    // In these cases the first flag enables the button for a simulated door and the second for a
    // positive one. The first flag alone does not help a positive door.
    EXPECT_TRUE(DoorButtonEnabled(DoorSimulated, true, false));
    EXPECT_FALSE(DoorButtonEnabled(DoorSimulated, false, false));
    EXPECT_FALSE(DoorButtonEnabled(DoorPositive, true, false));
    EXPECT_TRUE(DoorButtonEnabled(DoorPositive, false, true));
}

TEST(QuickConfig, FunctionAreaCountFillsSensorAndElementCounts)
{
    for (bool pair13 : {true, false}) {
        SCOPED_TRACE(pair13);
        TQ60Configuration c = Config(pair13);
        // Sensor 1 in areas 1, 2 and 3; sensor 2 in area 2; sensor 3 in area 4; sensor 4 has a
        // slot of 255 (none).
        TSensorConfigView(c.Sensor_Config_ROM, 0).SetArea(0, 1, 1);
        TSensorConfigView(c.Sensor_Config_ROM, 0).SetArea(1, 2, 1);
        TSensorConfigView(c.Sensor_Config_ROM, 0).SetArea(2, 3, 1);
        TSensorConfigView(c.Sensor_Config_ROM, 1).SetArea(0, 2, 2);
        TSensorConfigView(c.Sensor_Config_ROM, 2).SetArea(0, 4, 1);
        TSensorConfigView(c.Sensor_Config_ROM, 3).SetArea(0, 255, 1);
        // Cycle entries: 5 of sensor 1, 2 of sensor 2, 4 of sensor 3, 3 of sensor 4.
        int e = 0;
        // The entry index e runs on across the sensors, giving 14 entries in a row. An entry is 8
        // bytes long with the sensor number in byte 1, so the sixth, the first of sensor 2, has it
        // at 41.
        for (auto [sensor, n] : {std::pair{1, 5}, {2, 2}, {3, 4}, {4, 3}})
            for (int i = 0; i < n; ++i, ++e)
                c.Cycle_Table_ROM.SetU8(static_cast<uint32_t>(8 * e + 1), static_cast<uint8_t>(sensor));
        // A sensor's cycle entries count once for each area it serves: sensor 1 gives 5 * 3,
        // sensor 2 gives 2 and sensor 3 gives 4. Sensor 4 has only the slot 255 and adds nothing,
        // so the sum is 21.
        EXPECT_EQ(TotalElementCount(c), 3 * 5 + 2 + 4);

        // Byte 20 of each 24-byte area record is its sensor count. The 99 shows afterwards which
        // areas were written.
        for (int n = 0; n < 8; ++n)
            c.Function_Area_ROM.SetU8(static_cast<uint32_t>(24 * n + 20), 99);
        ApplyFunctionAreaCount(c, 3);
        TConfigDataView p(c.ConfigurationData());
        EXPECT_EQ(p.FunctionAreaCount(), 3);
        EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 0).SensorCount(), 1);
        EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 1).SensorCount(), 2);
        EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 2).SensorCount(), 1);
        EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 3).SensorCount(), 99);   // beyond K: untouched
        EXPECT_EQ(p.SensorCount(), 4);
        // The total is still 21 with three areas chosen, so it includes the 4 elements of sensor
        // 3, which serves only area 4.
        EXPECT_EQ(p.TotalElementCount(), 21);
    }
}

TEST(QuickConfig, LoggerIntervalItemsBothWays)
{
    struct Row {
        const char *item;
        uint8_t minutes, seconds;
    } rows[] = {{"off", 255, 255}, {"1 min", 1, 0}, {"30 s", 0, 30}, {"15 min", 15, 0}, {"5 s", 0, 5}, {"7 min", 7, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.item);
        TQ60Record logger("Logger_Config_ROM", 0x5820, 2);
        ApplyLoggerIntervalItem(logger, r.item);
        EXPECT_EQ(logger.U8(0), r.minutes);
        EXPECT_EQ(logger.U8(1), r.seconds);
        // The text made from the two stored bytes must be the item again, so the list can select
        // it after a read-out.
        EXPECT_EQ(LoggerIntervalItemText(LoggerInterval(logger)), r.item);
    }
    // Items without a number, without a unit or with an unknown unit are ignored, and so is 300,
    // which does not fit into one byte. The 2 set beforehand proves that the record stays as it
    // was.
    for (const char *bad : {"", "min", "5", "x s", "5 h", "300 s"}) {
        TQ60Record logger("Logger_Config_ROM", 0x5820, 2);
        logger.SetU8(0, 2);
        ApplyLoggerIntervalItem(logger, bad);
        EXPECT_EQ(logger.U8(0), 2) << bad;
        EXPECT_EQ(logger.U8(1), 0) << bad;
    }
}

TEST(QuickConfig, ProtocolChoicesTable)
{
    // Items 2 and 4 both store startup 2 and differ in the character format, 7E2 against 8N1. For
    // item 0, expert frees the baud rate, but Bluetooth together with params13 locks baud rate and
    // bus mode. With Bluetooth the fixed rate is the 57600 passed as the last argument.
    struct Row {
        int item;
        bool expert, params13, bluetooth;
        uint8_t startup, bits;
        char parity;
        uint8_t stop;
        bool baud, busMode;
        const char *fixed;
        int top;
    } rows[] = {
        {0, false, true, false, 0, 8, 'N', 1, false, true, "38400", 239},
        {0, true, true, false, 0, 8, 'N', 1, true, true, "38400", 239},
        {0, true, true, true, 0, 8, 'N', 1, false, false, "57600", 239},
        {0, true, false, true, 0, 8, 'N', 1, true, true, "57600", 239},
        {1, true, true, false, 1, 8, 'N', 1, false, false, "38400", 16},
        {2, false, true, false, 2, 7, 'E', 2, true, true, "", 63},
        {3, true, true, false, 3, 8, 'N', 1, false, false, "9600", 3},
        {4, false, true, false, 2, 8, 'N', 1, true, true, "", 63},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.item * 100 + r.expert * 10 + r.bluetooth);
        const TProtocolChoice c = ProtocolChoice(r.item, r.expert, r.params13, r.bluetooth, 57600);
        EXPECT_EQ(c.Startup, r.startup);
        EXPECT_EQ(c.DataBits, r.bits);
        EXPECT_EQ(c.Parity, r.parity);
        EXPECT_EQ(c.StopBits, r.stop);
        EXPECT_EQ(c.BaudEnabled, r.baud);
        EXPECT_EQ(c.BusModeEnabled, r.busMode);
        EXPECT_EQ(c.FixedBaud, r.fixed);
        EXPECT_EQ(c.AddressTop, r.top);
        // A new configuration for each row makes sure that the values read back come from this
        // choice and not from the row before.
        TQ60Configuration cfg = Config();
        ApplyProtocolChoice(cfg.ConfigurationData(), c);
        TConfigDataView p(cfg.ConfigurationData());
        EXPECT_EQ(p.Protocol(), r.startup);
        EXPECT_EQ(p.DataBits(), r.bits);
        // The parity is stored as its character code, 78 for 'N' and 69 for 'E'.
        EXPECT_EQ(p.Parity(), static_cast<uint8_t>(r.parity));
        EXPECT_EQ(p.StopBits(), r.stop);
    }
}

TEST(QuickConfig, AddressRangesAndTexts)
{
    EXPECT_EQ(FunctionAreaAddressTop(3), 8);
    EXPECT_EQ(FunctionAreaAddressTop(2), 63);
    EXPECT_EQ(FunctionAreaAddressTop(0), 254);
    EXPECT_EQ(FunctionAreaAddressTop(1), 254);
    // The item shows the address in decimal and as two hex digits, so 31 appears with $1F.
    EXPECT_EQ(SensorAddressItemText(5), "5 ($05)");
    EXPECT_EQ(SensorAddressItemText(31), "31 ($1F)");
    // The bits from 14 up are shown as two digits and the lower 14 bits as five. 16383 is the
    // largest value that fits into the lower part.
    EXPECT_EQ(PhysicalSensorAddressText(7u << 14 | 1234), "07 01234");
    EXPECT_EQ(PhysicalSensorAddressText(12u << 14 | 16383), "12 16383");
}

} // namespace
