// Baud-rate and line-setting helpers, port names, lists and the log rotation.
#include "UnitNorvComPort.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "UnitNorvSystem.h"

#include <QComboBox>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Settings are given as data bits, parity, stop bits and baud. The frame length is one start bit
// plus data, parity and stop bits, where 1.5 stop bits ("/") count as 2: "80/" gives 1 + 8 + 1 + 2
// = 12. The mask keeps the data bits of a received byte.
TEST(ComLineSettings, TextAndFrameBits)
{
    struct Case {
        TComLineSettings s;
        const char *text;
        int bits;
        int mask;
    };
    const Case cases[] = {
        {{3, 0, 0, 9600}, "8N1", 10, 0xFF},
        {{2, 2, 2, 1200}, "7E2", 11, 0x7F},
        {{3, 3, 0, 9600}, "811", 11, 0xFF},
        {{3, 4, 1, 9600}, "80/", 12, 0xFF},
        {{0, 1, 1, 9600}, "5O/", 9, 0x1F},
        {{1, 0, 0, 9600}, "6N1", 8, 0x3F},
        {{4, 0, 0, 9600}, " N1", 2, 0xAA},  // out of range: 1 + stop bit, mask untouched
        {{3, 5, 3, 9600}, "8  ", 9, 0xFF},
    };
    for (const auto &c : cases) {
        // 0xAA is no valid mask, so the row with data bits out of range can show that the function
        // left it alone.
        uint8_t mask = 0xAA;
        EXPECT_EQ(LineSettingsToText(c.s), c.text);
        EXPECT_EQ(CharFrameBits(c.s, mask), c.bits) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

// The expected rates are 115200 divided by a whole divisor. For 10000 the quotient 11.52 rounds to
// 12, giving 9600, which is too far off to be accepted. For 38200 it is about 3.02, giving 38400,
// which is near enough. A divisor that rounds to 0, as for 250000, yields no rate.
TEST(BaudRates, NearestUartRate)
{
    struct Case {
        int rate;
        bool ok;
        int actual;
    };
    const Case cases[] = {
        {10000, false, 9600}, {9600, true, 9600}, {250000, false, 0}, {14400, true, 14400},
        {0, false, 0},        {-5, false, 0},     {115200, true, 115200}, {56000, false, 57600},
        {38200, true, 38400}, {1, false, 0},      {230400, false, 0},
    };
    for (const auto &c : cases) {
        // Starting at -1 shows that the output is written on failure too, with 0 when no rate
        // exists.
        int actual = -1;
        EXPECT_EQ(NearestUartBaudRate(c.rate, actual), c.ok) << c.rate;
        EXPECT_EQ(actual, c.actual) << c.rate;
    }
    EXPECT_TRUE(IsExactUartBaudRate(14400));
    EXPECT_TRUE(IsExactUartBaudRate(57600));
    EXPECT_FALSE(IsExactUartBaudRate(38200)); // near enough, but not exact
    EXPECT_FALSE(IsExactUartBaudRate(10000));
}

TEST(BaudRates, RoundingAndTexts)
{
    EXPECT_EQ(RoundUpToStandardBaudRate(0), 110);
    EXPECT_EQ(RoundUpToStandardBaudRate(1200), 1200);
    EXPECT_EQ(RoundUpToStandardBaudRate(1201), 2400);
    EXPECT_EQ(RoundUpToStandardBaudRate(115200), 115200);
    // Nothing above the largest standard rate can be rounded up, so the answer is 0.
    EXPECT_EQ(RoundUpToStandardBaudRate(115201), 0);

    EXPECT_EQ(EffectiveUartBaudRate(10000), 9600);
    // 115200 / 153600 is 0.75, which rounds to divisor 1 and so gives 115200.
    EXPECT_EQ(EffectiveUartBaudRate(153600), 115200);
    EXPECT_EQ(EffectiveUartBaudRate(300), 300);
    EXPECT_EQ(EffectiveUartBaudRate(250000), 0); // no divisor: no rate, and no division by zero
    EXPECT_EQ(EffectiveUartBaudRate(0), 0);

    EXPECT_EQ(UartBaudRateText(0), "");
    EXPECT_EQ(UartBaudRateText(-1), "");
    EXPECT_EQ(UartBaudRateText(10000), "9600");
    EXPECT_EQ(UartBaudRateText(38400), "38400");

    EXPECT_EQ(StrToEffectiveBaudRate("10000", 0), 9600);
    EXPECT_EQ(StrToEffectiveBaudRate("  9600", 0), 9600); // padded combo-box text
    EXPECT_EQ(StrToEffectiveBaudRate("abc", 38400), 38400);
    // The second argument is used only when the text is no integer. -5 does parse, so it comes
    // back unchanged and not as the default.
    EXPECT_EQ(StrToEffectiveBaudRate("-5", 0), -5);
    // Too large for an int, which counts as unreadable and gives the default.
    EXPECT_EQ(StrToEffectiveBaudRate("99999999999", 1200), 1200);
    EXPECT_EQ(NormalizeBaudRateText(" 19200"), "19200");
    EXPECT_EQ(NormalizeBaudRateText("10000"), "9600");
    EXPECT_EQ(NormalizeBaudRateText("x"), "");
}

TEST(ComPortNames, Normalizing)
{
    const std::pair<const char *, const char *> cases[] = {
        {"7", "COM7"}, {"255", "COM255"}, {"007", "COM7"}, {"0", "0"},     {"256", "256"},
        {"COM7", "COM7"}, {"", ""},       {"-3", "-3"},     {" 7", " 7"}, {"99999999999", "99999999999"},
    };
    // Only a plain number from 1 to 255 gets the COM prefix, and leading zeros are dropped. Other
    // texts, even one with a leading blank, stay as they are.
    for (const auto &[in, out] : cases) {
        std::string s = in;
        NormalizeComPortName(s);
        EXPECT_EQ(s, out) << in;
    }
    EXPECT_EQ(TNorvComPort::BytesToHexText(""), "");
    // The explicit length is needed because the first byte is zero and would otherwise end the
    // string.
    EXPECT_EQ(TNorvComPort::BytesToHexText(std::string("\x00\xAB\r", 3)), "[00 AB 0D]");
}

// Two classes without additions of their own, needed because FindPort filters by class as well as
// by name.
class TestPortA : public TNorvComPort {};
class TestPortB : public TNorvComPort {};
class TestReceiver : public TComPortReceiver {
public:
    using TComPortReceiver::TComPortReceiver;
};

TEST(NorvComPortList, AddAndFind)
{
    // The order of the adds matters below: the B port at COM5 stands between the A ports, which is
    // what a search for COM6 runs into.
    TNorvComPortList list;
    bool ok = false;
    TNorvComPort *p3 = list.AddPort("COM3", NorvComPortClassOf<TestPortA>(), ok, ComPortReceiverClassOf<TestReceiver>());
    ASSERT_TRUE(ok);
    ASSERT_NE(p3, nullptr);
    ASSERT_NE(p3->Receiver, nullptr);
    EXPECT_EQ(p3->Receiver->Port, p3);
    list.AddPort("com4", NorvComPortClassOf<TestPortA>(), ok);
    list.AddPort("COM5", NorvComPortClassOf<TestPortB>(), ok);
    list.AddPort("COM6", NorvComPortClassOf<TestPortA>(), ok);
    ASSERT_EQ(list.Count(), 4);

    // The name searched for is folded to upper case, so "com3" finds the port stored as "COM3".
    EXPECT_EQ(list.FindPort("com3", NorvComPortClassOf<TestPortA>()), p3);
    EXPECT_EQ(list.FindPort("com4", NorvComPortClassOf<TestPortA>()), nullptr); // stored as "com4"
    // The scan ends at the first port of another class.
    EXPECT_EQ(list.FindPort("COM6", NorvComPortClassOf<TestPortA>()), nullptr);
    // Asking for the base class matches derived ports too, so the scan passes the A ports and
    // reaches COM5.
    EXPECT_EQ(list.FindPort("COM5", NorvComPortClassOf<TNorvComPort>()), list.Items(2));

    QComboBox box;
    EXPECT_TRUE(list.FillComboBox(&box, "COM5"));
    EXPECT_EQ(box.count(), 4);
    EXPECT_EQ(box.currentText(), "COM5");
    // An unknown name still fills the box and selects the first entry; only an empty list returns
    // false.
    EXPECT_TRUE(list.FillComboBox(&box, "COM9"));
    EXPECT_EQ(box.currentIndex(), 0);
    TNorvComPortList empty;
    EXPECT_FALSE(empty.FillComboBox(&box, ""));
}

TEST(NorvComBaudRateStrs, PaddingSortingAndAssign)
{
    TNorvComBaudRateStrs rates;
    for (const char *r : {"38400", "1200", "300", "115200"})
        rates.Add(r);
    // Call this after the last Add: the padding width is the length of the longest entry, here the
    // 6 characters of 115200.
    rates.UpdateMaxTextLength();
    EXPECT_EQ(rates.MaxTextLength, 6);
    EXPECT_EQ(rates.PaddedText(9600), "  9600");

    QComboBox box;
    // The entries are right-aligned so that sorting them as text gives numeric order; unpadded,
    // "115200" would come before "300". The wanted rate is passed without padding and still found.
    EXPECT_TRUE(rates.FillComboBox(&box, "1200"));
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.itemText(0), "   300");
    EXPECT_EQ(box.itemText(1), "  1200");
    EXPECT_EQ(box.itemText(2), " 38400");
    EXPECT_EQ(box.itemText(3), "115200");
    EXPECT_EQ(box.currentText(), "  1200");

    TNorvComBaudRateStrs copy;
    copy.Assign(rates);
    EXPECT_EQ(copy.Count(), 4);
    EXPECT_EQ(copy.MaxTextLength, 6);
    TStringList plain;
    plain.Add("9600");
    copy.Assign(plain);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.MaxTextLength, 6); // kept: a plain list has none
}

// Gives each test its own temporary folder as the global DataFolder. Tests that change the scan
// roots must reset them themselves, since TearDown does not.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = DataFolder;
        // The slash is needed because file names are appended to DataFolder directly.
        DataFolder = dir.path().toStdString() + "/";
    }
    void TearDown() override
    {
        DataFolder = saved;
        SetComPortTableFileName("");
    }
    QTemporaryDir dir;
    std::string saved;
};

TEST_F(DataFolderTest, RotationKeepsTwentyGenerationsAndDropsOlderOnes)
{
    const std::string name = DataFolder + "SerialLog.txt";
    EXPECT_EQ(RotateSerialLogFiles(), name); // nothing there yet: silently fine
    EXPECT_FALSE(fs::exists(name + ".1"));

    auto write = [](const std::string &f, const std::string &text) { std::ofstream(f, std::ios::binary) << text; };
    auto read = [](const std::string &f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Counts the current log as well as the numbered ones, since it matches on the start of the
    // name. After a rotation the current one is gone, so 20 means the generations alone.
    auto count = [&] {
        int files = 0;
        for (auto &e : fs::directory_iterator(DataFolder))
            files += e.path().filename().string().rfind("SerialLog.txt", 0) == 0;
        return files;
    };
    // The 200 generations an earlier version kept: those beyond the twentieth go.
    write(name, "current");
    for (int i = 1; i <= 200; ++i)
        write(name + "." + std::to_string(i), "gen" + std::to_string(i));
    EXPECT_EQ(RotateSerialLogFiles(), name);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(read(name + ".1"), "current");
    EXPECT_EQ(read(name + ".2"), "gen1");
    // Every file moves up by one: the current log becomes .1 and gen19 becomes .20, so gen20 and
    // older have no place left.
    EXPECT_EQ(read(name + ".20"), "gen19");
    EXPECT_FALSE(fs::exists(name + ".21"));
    EXPECT_FALSE(fs::exists(name + ".200"));
    EXPECT_EQ(count(), 20);
    // Run after run, the number stays.
    for (int run = 0; run < 25; ++run) {
        write(name, "run" + std::to_string(run));
        RotateSerialLogFiles();
    }
    EXPECT_EQ(count(), 20);
    EXPECT_EQ(read(name + ".1"), "run24");
    // Generation n holds run 25 - n after runs 0 to 24, so .20 holds run5.
    EXPECT_EQ(read(name + ".20"), "run5");
}

TEST_F(DataFolderTest, PortNamesComeFromTheTableSortedAsText)
{
    SetComPortTableFileName(DataFolder + "ComPorts.ini");
    TComPortTable table(DataFolder + "ComPorts.ini");
    std::string assigned, err;
    ASSERT_TRUE(table.Register("COM2", "/dev/null", "", assigned, err)) << err;
    ASSERT_TRUE(table.Register("COM10", "/dev/null", "", assigned, err));
    // Registering succeeds although this device file does not exist; the absence matters only when
    // the names are listed.
    ASSERT_TRUE(table.Register("COM3", DataFolder + "unplugged", "", assigned, err));

    TComPortScanRoots nothing;
    // Neither folder exists, so serial devices of the machine running the test cannot enter the
    // list.
    nothing.DevFolder = DataFolder + "nodev";
    nothing.SysTtyFolder = DataFolder + "nosys";
    SetComPortScanRoots(nothing);
    TNorvComPortNames names;
    EXPECT_TRUE(names.Refresh());
    EXPECT_EQ(names.ErrorText, "");
    ASSERT_EQ(names.Count(), 2); // an absent device is not listed
    // Text order, not numeric: '1' sorts before '2', which puts COM10 ahead of COM2.
    EXPECT_EQ(names[0], "COM10");
    EXPECT_EQ(names[1], "COM2");
    EXPECT_EQ(names.FirstPortName(), "COM10");
    QComboBox box;
    EXPECT_TRUE(names.FillComboBox(&box, "COM2"));
    EXPECT_EQ(box.currentText(), "COM2");

    // A table that cannot be read: empty list, the reason in ErrorText.
    fs::remove(DataFolder + "ComPorts.ini");
    // A folder under the table's name makes the path exist but unreadable as a file, whereas a
    // merely missing table would be a different case.
    fs::create_directory(DataFolder + "ComPorts.ini");
    EXPECT_FALSE(names.Refresh());
    EXPECT_EQ(names.Count(), 0);
    EXPECT_NE(names.ErrorText.find("ComPorts.ini"), std::string::npos);
    EXPECT_EQ(names.FirstPortName(), "");
    SetComPortScanRoots(TComPortScanRoots());
}

} // namespace

namespace {

// A new user plugs in a USB adapter: it shows up under a COM name that the next
// start of the program gives it again.
TEST_F(DataFolderTest, PluggedAdapterGetsAStableComName)
{
    // A fresh user's ports table.
    SetComPortTableFileName(DataFolder + "ComPorts.ini");
    const std::string dev = DataFolder + "dev";
    fs::create_directories(dev + "/serial/by-id");
    // An ordinary file plays the device node.
    std::ofstream(dev + "/ttyUSB0").put('\n');
    // The target is relative to the folder of the link, so two levels up lead back to dev.
    fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    TComPortScanRoots roots;
    roots.DevFolder = dev;
    roots.SysTtyFolder = DataFolder + "sys";
    SetComPortScanRoots(roots);

    TNorvComPortNames first;
    EXPECT_TRUE(first.Refresh());
    ASSERT_EQ(first.Count(), 1);
    const std::string name = first[0];
    EXPECT_EQ(name, "COM1");
    TComPortMapping m;
    std::string err;
    ASSERT_TRUE(ResolveComPort(name, m, err)) << err;
    // The table keeps the by-id link and not ttyUSB0, because the link name follows the adapter
    // while the tty number depends on plug order.
    EXPECT_EQ(m.Device, dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    // Restart with a second adapter that now enumerates first as ttyUSB0.
    fs::rename(dev + "/ttyUSB0", dev + "/ttyUSB1");
    // The old link has to go first, as create_symlink fails on an existing path.
    fs::remove(dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink("../../ttyUSB1", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    std::ofstream(dev + "/ttyUSB0").put('\n');
    fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-Prolific_PL2303-if00-port0");
    // A new object plays the restarted program, so the known name has to come from the table file.
    TNorvComPortNames second;
    EXPECT_TRUE(second.Refresh());
    EXPECT_EQ(second.Count(), 2);
    ASSERT_TRUE(ResolveComPort(name, m, err));
    // The first adapter keeps COM1 although its link now leads to ttyUSB1, and the newcomer on
    // ttyUSB0 gets the next number, COM2.
    EXPECT_EQ(m.Device, dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE(ResolveComPort("COM2", m, err));
    EXPECT_EQ(m.Device, dev + "/serial/by-id/usb-Prolific_PL2303-if00-port0");
    SetComPortScanRoots(TComPortScanRoots());
}

} // namespace
