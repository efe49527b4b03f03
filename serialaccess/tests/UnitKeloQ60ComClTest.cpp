// The analyzer service port: retries, memory transfer, the found list and the
// argument checks of a read-out; the transfers against q60sim over a pseudo-terminal.
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "Q60TestSupport.h"

#include "Dialogs.h"
#include "SimClient.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Checks the service port in two stages. The first tests use ports that are not open, or an open
// that fails, so retry counts, character times, link texts, the found list and argument checks
// need no device. The Q60ComPortSim fixture then opens a port on the simulator's pseudo-terminal
// and sends real frames. There the simulator's own commands report frame counts, memory and run
// level, so the port's answers are compared with what reached the other end. An application object
// has to exist before a port is made, which is why EnsureApp comes before NewPort wherever a port
// is created.
void EnsureApp()
{
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // and not locals of the first call.
    static int argc = 1;
    static char name[] = "UnitKeloQ60ComClTest";
    static char *argv[] = {name, nullptr};
    // Qt allows one application object per process; later tests in the same run find the first one
    // and reuse it.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Takes ownership of the raw pointer from CreateQ60ComPort, so the port is deleted when the test
// ends or the fixture resets it.
std::unique_ptr<TKeloQ60ComPort> NewPort(const std::string &Name)
{
    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort(Name, {}));
    return port;
}

} // namespace

// The try count and the code start at -1, so the zeros expected from the first call must have been
// written by it. A limit of 0 counts as success with nothing attempted.
TEST(Q60ComPort, RetriesStopAtNotSentAndZeroTriesSendNothing)
{
    EnsureApp();
    auto port = NewPort("COM99");   // never opened: every send fails
    ASSERT_NE(port->Protocol(), nullptr);
    uint8_t level = 0;
    int tries = -1;
    int code = -1;
    EXPECT_TRUE(port->QueryRunLevel(100, level, 0, tries, code));
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(code, 0);
    // Three tries are allowed but one is counted: a frame that could not be sent ends the loop,
    // whereas a missing reply is tried again (see FailedChunkNamesItsAddressAndRetriesAreCounted).
    EXPECT_FALSE(port->QueryRunLevel(100, level, 3, tries, code));
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(code, Q60ComNotSent);
    std::string buffer;
    EXPECT_FALSE(port->ReadMemory(0x4000, 10, buffer, 100, 5, tries, code));
    EXPECT_EQ(tries, 1);
}

// The factor is a global shared by all ports, so it is saved and put back. The checks are EXPECTs,
// which do not leave the test, so a wrong time cannot skip the last line.
TEST(Q60ComPort, CharacterTimeScaledByThePlatformFactor)
{
    EnsureApp();
    auto port = NewPort("COM98");
    const float saved = ComCharTimePlatformFactor;
    ComCharTimePlatformFactor = 2.6f;
    // 11 ms times 2.6 is 28.6 ms, and 29 is expected: cutting off the fraction would give 28 and a
    // time that is too short.
    port->ChangeLineSettings(VkxLineSettings(9600));   // 11 ms a character
    EXPECT_EQ(port->CharTimeMs, 29);
    ComCharTimePlatformFactor = 1.0f;
    // Applying the same settings again must work the time out anew; otherwise it would stay at 29.
    port->ChangeLineSettings(VkxLineSettings(9600));
    EXPECT_EQ(port->CharTimeMs, 11);
    ComCharTimePlatformFactor = saved;
}

// The first flag outranks the second, so true with true gives IBIS. Only the IBIS text carries the
// character format; the other two stop at the rate.
TEST(Q60ComPort, LinkDescriptions)
{
    TComLineSettings ibis = IbisSettings(1200);
    EXPECT_EQ(TKeloQ60ComPort::LinkDescription(true, true, ibis), "IBIS, 1200bps, 7E2");
    EXPECT_EQ(TKeloQ60ComPort::LinkDescription(false, true, J1708Settings()), "J1708, 9600bps");
    EXPECT_EQ(TKeloQ60ComPort::LinkDescription(false, false, VkxLineSettings()), "VKX, 38400bps");
}

TEST(Q60ComPort, OpenThatFailsIsReportedWithTheChosenSettings)
{
    EnsureApp();
    auto port = NewPort("COM94");   // no such port on this machine
    TComLineSettings s;
    std::string text;
    int code = 0;
    // The settings and the text are filled in even though the open fails, so a caller can say what
    // was tried. The code starts at 0 so that the failure code has to be written.
    EXPECT_FALSE(port->OpenForProtocol(true, true, 2400, s, text, code));
    EXPECT_EQ(code, Q60ComCannotOpen);
    EXPECT_TRUE(port->OpenFailed);
    EXPECT_EQ(s.Baud, 2400);   // both flags: the IBIS settings win
    EXPECT_EQ(s.DataBits, dbSeven);
    EXPECT_EQ(text, "2400bps, 7E2");
    // Without the IBIS flag the requested 2400 is not used: the J1708 settings keep their 9600,
    // and the text has no character format.
    EXPECT_FALSE(port->OpenForProtocol(false, true, 2400, s, text, code));
    EXPECT_EQ(s.Baud, 9600);
    EXPECT_EQ(text, "9600bps");
}

// Both analyzers have serial 1234 and differ only in the year, 7 and 8, so a list keyed by the
// serial alone would merge them and return 0 twice.
TEST(Q60ComPort, FoundListKeyedByYearAndSerial)
{
    EnsureApp();
    auto port = NewPort("COM97");
    const uint32_t a = MakeQ60DeviceNumber(7, 1234);
    const uint32_t b = MakeQ60DeviceNumber(8, 1234);
    EXPECT_EQ(port->AddFoundAnalyzer(a, 5), 0);
    EXPECT_EQ(port->AddFoundAnalyzer(b, 6), 1);
    EXPECT_EQ(port->AddFoundAnalyzer(a, 9), 0);   // the same analyzer answering elsewhere
    EXPECT_EQ(port->FoundAnalyzers.Get(0), "07 1234");
    int index = -1;
    EXPECT_TRUE(port->FindAnalyzerByAddress(9, index));
    EXPECT_EQ(index, 0);
    // Analyzer a moved from address 5 to 9 when it was added again, so 5 now finds nothing. A
    // failed search also overwrites the index, here 0 from the search before, with -1.
    EXPECT_FALSE(port->FindAnalyzerByAddress(5, index));
    EXPECT_EQ(index, -1);

    // The link mode is kept by bus address. An address whose mode was never set reads as 0,
    // whether an analyzer was found there (6) or not (77).
    port->SetAnalyzerLinkMode(9, 1);
    port->SetAnalyzerLinkMode(240, 1);   // outside 1..239: nothing
    EXPECT_EQ(port->AnalyzerLinkMode(9), 1);
    EXPECT_EQ(port->AnalyzerLinkMode(6), 0);
    EXPECT_EQ(port->AnalyzerLinkMode(77), 0);

    // The order of a new search: clear the marks, add each analyzer that answers, then remove the
    // unmarked ones. Only b is added again, so a is dropped. Removing before adding would lose b
    // as well.
    port->ClearFoundMarks();
    EXPECT_FALSE(port->IsAnalyzerFound(a));
    port->AddFoundAnalyzer(b, 6);
    port->RemoveUnmarkedAnalyzers();
    ASSERT_EQ(port->FoundAnalyzers.Count(), 1);
    EXPECT_TRUE(port->IsAnalyzerFound(b));
    EXPECT_FALSE(port->FindAnalyzerByKey(a, index));
}

TEST(Q60ComPort, InvalidQueryArgumentsStopBeforeAnythingIsSent)
{
    EnsureApp();
    auto port = NewPort("COM96");
    // Each row breaks one rule: both link flags at once, address 64 on IBIS, address 4 on J1708,
    // and 240 and 0 with neither flag. OpenForProtocol differs in that it accepts both flags and
    // lets IBIS win.
    struct Case {
        uint8_t address;
        bool ibis;
        bool j1708;
    } cases[] = {{1, true, true}, {64, true, false}, {4, false, true}, {240, false, false}, {0, false, false}};
    for (const Case &c : cases) {
        TQ60ReadOut out;
        // A marker text: if it survives, the call returned before it wrote any result.
        out.ErrorText = "untouched";
        EXPECT_FALSE(port->QueryAnalyzer(c.address, c.ibis, out, nullptr, 0, 0, false, c.j1708))
            << int(c.address);
        EXPECT_EQ(out.ErrorText, "untouched");
    }
    EXPECT_EQ(port->FoundAnalyzers.Count(), 0);
}

// A closed port is reported through the error text, which includes the port's name, so the user
// can tell which port is meant.
TEST(Q60ComPort, ReadOutOnAClosedPortSaysSo)
{
    EnsureApp();
    auto port = NewPort("COM95");
    TQ60ReadOut out;
    EXPECT_FALSE(port->ReadAnalyzerOverCom(false, "", out, nullptr, 0, 0, 1, 38400));
    EXPECT_EQ(out.ErrorText, "COM PortCOM95 not open !");
}

// ---- against the simulator -------------------------------------------------------------------

class Q60ComPortSim : public ::testing::Test {
protected:
    // The simulator must be running before the port is made, because the port is opened under the
    // name in sim.ComName. A failed ASSERT here keeps the test body from running on a port that is
    // not open.
    void SetUp() override
    {
        EnsureApp();
        dir = q60test::FreshTestFolder("q60com");
        std::string error;
        ASSERT_TRUE(sim.Start(dir.string(), "", error)) << error;
        port = NewPort(sim.ComName);
        TComLineSettings s;
        std::string text;
        int code = -1;
        ASSERT_TRUE(port->OpenForProtocol(false, false, 0, s, text, code)) << code;
        EXPECT_EQ(text, "38400bps");
        // Address 1 is also the analyzer number used in the simulator commands of these tests,
        // such as "READMEM 1".
        port->Protocol()->DeviceAddress = 1;
        port->Protocol()->Start();
    }
    void TearDown() override
    {
        // The port goes first, while the other end of its line still exists; the folder goes last,
        // because the simulator was started on it.
        port.reset();
        sim.Stop();
        fs::remove_all(dir);
    }
    // The reply is "OK " and a number, so the number starts at position 3. Tests compare two
    // readings, since earlier traffic is included in the count.
    int Frames() { return std::stoi(sim.Command("FRAMES").substr(3)); }

    fs::path dir;
    sim::SimProcess sim;
    std::unique_ptr<TKeloQ60ComPort> port;
};

TEST_F(Q60ComPortSim, SegmentWrittenInChunksAndReadBackInBlocks)
{
    std::string data;
    // Steps of 7 repeat only after 256 bytes, so all 185 values differ and a swapped or repeated
    // chunk shows up in the comparison.
    for (int i = 0; i < 185; ++i)
        data += char(i * 7);
    TNorvMemSegment seg;
    seg.StartAddress = 0x70000;
    // The end address belongs to the segment: 0x70000 to 0x70000 + 184 is 185 bytes.
    seg.EndAddress = 0x70000 + 184;
    int code = -1;
    const int before = Frames();
    ASSERT_TRUE(port->WriteMemorySegment(seg, data, 3, 2000, 64, code)) << code;
    EXPECT_EQ(Frames() - before, 3);   // 64 + 64 + 57
    std::string hex;
    for (unsigned char c : data) {
        // Room for a space, two hex digits and the terminating zero.
        char b[4];
        std::snprintf(b, sizeof b, " %02X", c);
        hex += b;
    }
    const std::string mem = sim.Command("READMEM 1 70000 185");
    EXPECT_EQ(mem, "OK" + hex);

    // The segment now covers 128 bytes while data still holds 185: the addresses, not the length
    // of the data, decide how much is sent.
    seg.EndAddress = 0x70000 + 127;   // an exact multiple: no short chunk
    const int before2 = Frames();
    ASSERT_TRUE(port->WriteMemorySegment(seg, data, 3, 2000, 64, code)) << code;
    EXPECT_EQ(Frames() - before2, 2);

    std::string back;
    uint32_t lastAddress = 0;
    int lastLength = 0;
    std::string twice = data + data;
    seg.StartAddress = 0x71000;
    seg.EndAddress = 0x71000 + 369;
    ASSERT_TRUE(port->WriteMemorySegment(seg, twice, 3, 2000, 185, code));
    const int before3 = Frames();
    ASSERT_TRUE(port->ReadMemoryBlock(0x71000, 370, back, 3, 2000, lastAddress, lastLength, code)) << code;
    EXPECT_EQ(Frames() - before3, 2);   // 185 + 185
    EXPECT_EQ(back, twice);
    // The last address is the start of the last block, 0x710B9, and not the end of the data.
    EXPECT_EQ(lastAddress, 0x71000u + 185);
    EXPECT_EQ(lastLength, 185);
}

TEST_F(Q60ComPortSim, FailedChunkNamesItsAddressAndRetriesAreCounted)
{
    ASSERT_TRUE(sim.Ok("DROP M"));
    std::string back;
    uint32_t lastAddress = 0;
    int lastLength = 0;
    int code = 0;
    const int before = Frames();
    // The 150 ms timeout is short because it runs out on both tries. The 70 bytes fit into one
    // block, so the reported address and length are those of the whole request, and both frames
    // are the same block sent twice.
    EXPECT_FALSE(port->ReadMemoryBlock(0x4000, 70, back, 2, 150, lastAddress, lastLength, code));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_EQ(lastAddress, 0x4000u);
    EXPECT_EQ(lastLength, 70);
    EXPECT_EQ(Frames() - before, 2);
}

TEST_F(Q60ComPortSim, RunLevelAndLineSettingsThroughTheWrappers)
{
    uint8_t level = 0;
    int tries = 0;
    int code = 0;
    ASSERT_TRUE(port->QueryRunLevel(2000, level, 3, tries, code)) << code;
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(level, 3);
    uint8_t now = 0;
    ASSERT_TRUE(port->SetRunLevel(4, 2000, now, 3, tries, code));
    EXPECT_EQ(now, 4);
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 4");

    // Link mode 1 is planted for address 1 so that the change to VKX settings has something to
    // reset to 0.
    port->AddFoundAnalyzer(MakeQ60DeviceNumber(7, 1234), 1);
    port->SetAnalyzerLinkMode(1, 1);
    ASSERT_TRUE(port->ChangeAnalyzerLineSettings("KELO", VkxLineSettings(38400), 2000, 3, tries, code)) << code;
    EXPECT_EQ(port->AnalyzerLinkMode(1), 0);
}

TEST_F(Q60ComPortSim, RestoreOutsideInstallationModeSendsNothing)
{
    const int before = Frames();
    uint8_t level = 0;
    int code = -1;
    // With no installation mode to leave, there is nothing to put back: the call succeeds and the
    // frame count stays the same.
    EXPECT_TRUE(port->RestoreAnalyzer(level, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Frames(), before);
    EXPECT_TRUE(port->CloseLink(code));
    EXPECT_FALSE(port->Connected());
    // There is still nothing to restore, yet the call now fails: the missing connection counts
    // before the mode does.
    EXPECT_FALSE(port->RestoreAnalyzer(level, code));
    EXPECT_EQ(code, Q60ComNotConnected);
}

TEST_F(Q60ComPortSim, ImageDownloadWritesTheUpdateModuleWindowAndStartsIt)
{
    TKeloQ60Mem image;
    int err = 0;
    // The simulator starts a module only where it finds its mark.
    const std::string module = "KELO-UPDATE-MODULE" + std::string(82, '\x5A');
    const std::string other(10, '\x11');
    ASSERT_TRUE(image.AddBuffer(0x8F000, uint32_t(module.size()), err, module.data(), Q60UpdateModuleTag)) << err;
    ASSERT_TRUE(image.AddBuffer(0x73000, uint32_t(other.size()), err, other.data(), 1)) << err;
    int code = -1;
    ASSERT_TRUE(port->DownloadImage(image, 64, code)) << code;
    std::string expected = "OK";
    for (unsigned char c : module) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", c);
        expected += b;
    }
    EXPECT_EQ(sim.Command("READMEM 1 8F000 100"), expected);
    // The module is started at the address of its first byte. In the request that address stands
    // low byte first, so 8F000 becomes 00 F0 08 00.
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 1 8F000");
    EXPECT_EQ(sim.Command("READMEM 1 73000 1"), "OK FF");   // another tag stays out
    // The last request starts the module: 'R' 1.0 "S" and its address.
    EXPECT_NE(sim.Command("LASTFRAME").find("52 10 53 00 F0 08 00"), std::string::npos) << sim.Command("LASTFRAME");
}

TEST_F(Q60ComPortSim, UnitStartMakesOnePortPerComName)
{
    InitializeKeloQ60ComCl();
    // Only a lower bound, because the number of ports depends on the machine.
    EXPECT_GE(ComPortCountAtStart, 1);
    TKeloQ60ComPort *found = FindQ60ComPort(sim.ComName);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->Protocol(), nullptr);
    EXPECT_EQ(FAClassByBus[0], KeloClassOf<TKeloFACom>());
    EXPECT_EQ(Q60ComText(15), "KELO Analyzer object not assigned.");
    // The port found above belongs to the list that is taken down here, so it must not be used
    // after this call.
    FinalizeKeloQ60ComCl();
    EXPECT_EQ(Q60ComPortList, nullptr);
}
