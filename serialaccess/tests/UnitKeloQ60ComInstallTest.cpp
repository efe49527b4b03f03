// Installation mode over the service port: the rate it needs, the element table,
// the cutting of a whole-analyzer stream, and the mode itself against q60sim over a
// pseudo-terminal, with a function-area window receiving values and events.
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60ComInstall.h"
#include "UnitKeloQ60ComSensors.h"

#include "Dialogs.h"
#include "Q60TestSupport.h"
#include "SimClient.h"
#include "UnitKeloCAN.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

void EnsureApp()
{
    static int argc = 1;
    static char name[] = "UnitKeloQ60ComInstallTest";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A function-area window that keeps what reaches it.
class TestWindow : public TFormKeloFAWinPrototype {
public:
    void ShowCycleValues(int Count, std::string &Data) override
    {
        Cycles += Count;
        Bytes += Data.size();
        LastData = Data;
    }
    void HandleFAEvent(int Kind, std::string &Text) override { Events.push_back({Kind, Text}); }
    int Count(int Kind) const
    {
        int n = 0;
        for (const auto &e : Events)
            n += e.first == Kind ? 1 : 0;
        return n;
    }
    int Cycles = 0;
    size_t Bytes = 0;
    std::string LastData;
    std::vector<std::pair<int, std::string>> Events;
};

// Pumps messages until Done or the time is up.
bool WaitFor(const std::function<bool()> &Done, int Ms = 30000)
{
    for (int waited = 0; waited < Ms; waited += 10) {
        if (Done())
            return true;
        DelayWithMessages(10);
    }
    return Done();
}

TKeloDevInfo InfoOf(uint8_t Kind, const std::string &PortName)
{
    TKeloDevInfo info;
    info.Kind = Kind;
    info.PortName = PortName;
    return info;
}

// An analyzer with two areas (addresses 1 and 2) of ElemsPerArea elements each.
struct Objects {
    Objects(const std::string &PortName, int ElemsPerArea)
    {
        ana = std::make_unique<TKeloAnaCom>(InfoOf(2, PortName));
        ana->ConfigDate = "Mar 14 2019";
        ana->DeviceAddress = 1;
        ana->Asc0BaudRate = 38400;
        ana->CycleTime = 40000;
        ana->FACount = 2;
        ana->FAAddr[0] = 1;
        ana->FAAddr[1] = 2;
        ana->FASensorCount[0] = 3;
        ana->FASensorCount[1] = 1;
        ana->TotalElementCount = uint8_t(2 * ElemsPerArea);
        for (int k = 0; k < 2; ++k) {
            auto fa = std::make_unique<TKeloFACom>(InfoOf(3, PortName));
            fa->SetAnalyzerCom(ana.get());
            fa->FAAddr = uint8_t(k + 1);
            fa->CycleTime = 40000;
            fa->CycleTab->ElemCount = uint16_t(ElemsPerArea);
            for (int i = 0; i < ElemsPerArea; ++i) {
                fa->CycleTab->GetElem(i)->ElemNo = uint8_t(0x10 * (i + 1));
                fa->CycleTab->GetElem(i)->SetAddress(uint8_t(0x20 * (k + 1) + i));
            }
            ana->FunctionAreas[size_t(k + 1)] = fa.get();
            // Elements alternate between the two areas in the analyzer's element list.
            areas.push_back(std::move(fa));
        }
        for (int i = 0; i < 2 * ElemsPerArea; ++i)
            ana->DoorString += char(1 + i % 2);
        for (int k = 0; k < 2; ++k) {
            FARegistry[k] = areas[size_t(k)].get();
            areas[size_t(k)]->RegistrySlot = uint32_t(k);
            areas[size_t(k)]->Window = &windows[k];
            windows[k].ShownFA = areas[size_t(k)].get();
        }
    }
    ~Objects()
    {
        areas.clear();   // each area leaves the registry and its window
        ClearFARegistry();
    }
    std::unique_ptr<TKeloAnaCom> ana;
    std::vector<std::unique_ptr<TKeloFACom>> areas;
    TestWindow windows[2];
};

} // namespace

TEST(Q60Install, RequiredBaudRate)
{
    struct Case {
        int elements, cycleTime, extra, baud;
    } cases[] = {
        {16, 20000, 130, 38400},   // 36-byte datagrams, 50 a second: about 21230 bits
        {8, 40000, 130, 9600},     // 24 bytes 25 times a second
        {88, 4000, 0, 0},          // 144 bytes 250 times a second: above every standard rate
        {88, 20000, 130, 115200},
        {16, 0, 130, 0},           // no cycle time, no stream
    };
    for (const Case &c : cases)
        EXPECT_EQ(TKeloQ60ComPort::RequiredBaudRate(c.elements, c.cycleTime, c.extra), c.baud)
            << c.elements << " elements, " << c.cycleTime << " us";
}

TEST(Q60Install, ElementTableOffsetAndAreaValues)
{
    Objects o("COM77", 3);
    const std::string table = BuildFAElementTable(o.areas[1].get());
    ASSERT_EQ(table.size(), 255u);
    EXPECT_EQ(table.substr(0, 6), std::string("\x1C\x40\x2C\x41\x3C\x42", 6));
    EXPECT_EQ(table.find_first_not_of('\xFF', 6), std::string::npos);
    EXPECT_EQ(FAElementOffset(o.areas[0].get()), 0);
    EXPECT_EQ(FAElementOffset(o.areas[1].get()), 3);

    // Two cycles of six elements; area 2 owns elements 2, 4 and 6.
    std::string data;
    for (int i = 0; i < 12; ++i)
        data += {char(i), char(0x80 + i)};
    EXPECT_EQ(ElementCodesOfFA(o.ana.get(), 2, 6, data),
              std::string("\x01\x81\x03\x83\x05\x85\x07\x87\x09\x89\x0B\x8B", 12));
    EXPECT_EQ(ElementCodesOfFA(o.ana.get(), 2, 6, data.substr(0, 13)).size(), 6u);   // a torn cycle is left out
    EXPECT_EQ(ElementCodesOfFA(o.ana.get(), 9, 6, data), "");
}

TEST(Q60Install, StartersRefuseWhatTheyCannotStart)
{
    EnsureApp();
    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort("COM93", {}));
    int code = 0;
    uint8_t level = 9;
    int baud = 9;
    EXPECT_FALSE(port->ReopenForAnalyzer(nullptr, 0, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComNoAnalyzerObject);
    EXPECT_EQ(level, 0);
    TKeloAnaCom ana(InfoOf(2, "COM93"));
    EXPECT_FALSE(port->StartInstallationForFA(&ana, 0, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComNoAnalyzerObject);
    TKeloFACom lone(InfoOf(3, "COM93"));   // no analyzer
    EXPECT_FALSE(port->StartInstallationForFA(&lone, 0, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComNoAnalyzerObject);
    // An analyzer whose configuration was never read is no current analyzer.
    port->CurrentAnalyzer = &ana;
    EXPECT_FALSE(port->ReconnectAnalyzer(false, 255, code, level, baud, false, 115200, 0, 40000, 0, "", 8));
    EXPECT_EQ(code, Q60ComNoCurrentAnalyzer);
    EXPECT_FALSE(port->AnalyzerEngaged);
    // A port that cannot be opened says so.
    Objects o("COM93", 2);
    EXPECT_FALSE(port->ReopenForAnalyzer(o.ana.get(), 130, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComCannotOpen);
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_FALSE(port->Busy);
}

TEST(Q60Install, WholeAnalyzerEventsAreCutPerArea)
{
    EnsureApp();
    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort("COM92", {}));
    Objects o("COM92", 2);
    port->CurrentAnalyzer = o.ana.get();
    TUniversalKeloProtocol *p = port->Protocol();
    p->StatusCode = 1;
    p->StatusText = "AB";
    port->HandleInstallationEvent(255);
    p->StatusCode = 3;
    p->StatusText = "1234567abcdefg";
    port->HandleInstallationEvent(255);
    p->StatusCode = 2;
    p->StatusText = "Z";   // runs out after the first area
    port->HandleInstallationEvent(255);
    using E = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(o.windows[0].Events, (E{{1, "A"}, {3, "1234567"}, {2, "Z"}}));
    EXPECT_EQ(o.windows[1].Events, (E{{1, "B"}, {3, "abcdefg"}}));

    // Values of all areas are picked apart by the door string.
    p->ValueCount = 4;
    port->HandleElementData(255, 1, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(o.windows[0].LastData, std::string("\x01\x02\x05\x06", 4));
    EXPECT_EQ(o.windows[1].LastData, std::string("\x03\x04\x07\x08", 4));
    EXPECT_EQ(o.windows[1].Cycles, 1);
    // Three elements travel as four values a cycle; the fourth belongs to no area.
    o.ana->DoorString = std::string("\x01\x02\x01", 3);
    p->ValueCount = 3;
    port->HandleElementData(255, 2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08" "abcdefgh", 16));
    EXPECT_EQ(o.windows[0].LastData, std::string("\x01\x02\x05\x06" "abef", 8));
    EXPECT_EQ(o.windows[1].LastData, std::string("\x03\x04" "cd", 4));

    // Without a current analyzer nothing is routed.
    port->CurrentAnalyzer = nullptr;
    port->HandleInstallationEvent(1);
    EXPECT_EQ(o.windows[0].Events.size(), 3u);
}

TEST(Q60Install, TemperaturesOfAClassCAnalyzer)
{
    EnsureApp();
    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort("COM91", {}));
    Objects o("COM91", 4);
    o.ana->ClassCOrCL = true;
    port->CurrentAnalyzer = o.ana.get();
    TKeloFACom *fa = o.areas[0].get();
    TKeloSenCom s1(InfoOf(1, "COM91")), s2(InfoOf(1, "COM91"));
    fa->SensorCount = 2;
    fa->Sensors[1] = &s1;
    fa->Sensors[2] = &s2;
    fa->MarkedValues = 1;
    // Elements 1, 3 and 4 carry temperatures (element number 0x80); 2 is a plain value.
    const uint8_t numbers[4] = {0x80, 0x10, 0x80, 0x80};
    TKeloSen *owners[4] = {&s1, &s1, &s2, &s2};
    for (int i = 0; i < 4; ++i) {
        fa->CycleTab->GetElem(i)->ElemNo = numbers[i];
        fa->CycleTab->GetElem(i)->Sensor = owners[i];
    }
    // 0x0923: the 0x0800 form, bit 8 set, 0x23; 0x0FFF: plain value; 0x0045: bit 7 clear,
    // no temperature; 0x00C5: bit 7 set, 0x45.
    const std::string values("\x23\x09\xFF\x0F\x45\x00\xC5\x00", 8);
    port->HandleElementData(1, 1, values);
    using E = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(o.windows[0].Events, (E{{4, "00 23"}, {4, "01 45"}}));
    EXPECT_EQ(o.windows[0].LastData, values);
    // Another class sends no temperatures.
    o.ana->ClassCOrCL = false;
    port->HandleElementData(1, 1, values);
    EXPECT_EQ(o.windows[0].Events.size(), 2u);
    EXPECT_EQ(o.windows[0].Cycles, 2);
    for (int i = 0; i < 4; ++i)
        fa->CycleTab->GetElem(i)->Sensor = nullptr;
    fa->Sensors = {};
}

TEST(Q60Install, TickReportsFailedRequestsAndLostData)
{
    EnsureApp();
    std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort("COM90", {}));   // never opened: sends fail
    Objects o("COM90", 2);
    port->CurrentAnalyzer = o.ana.get();
    TUniversalKeloProtocol *p = port->Protocol();
    p->InstallationMode = true;
    p->Key = 1;
    p->SubCommand = 'D';
    using E = std::vector<std::pair<int, std::string>>;
    port->InstallationModeTick();   // nothing seen yet: the repeated start fails
    EXPECT_EQ(o.windows[0].Events, (E{{4098, "9400"}}));
    port->HandleInstallationReply();
    port->InstallationModeTick();   // data in this period: keep-alive again
    EXPECT_EQ(o.windows[0].Count(4098), 2);
    port->InstallationModeTick();   // a period without data: the loss, with 'D' as "00"
    port->InstallationModeTick();
    EXPECT_EQ(o.windows[0].Count(4096), 2);
    EXPECT_EQ(o.windows[0].Events.back(), (std::pair<int, std::string>{4096, "00"}));
    EXPECT_EQ(o.windows[0].Count(4098), 2);
    p->InstallationMode = false;
    port->InstallationModeTick();   // out of the mode: nothing
    EXPECT_EQ(o.windows[0].Events.size(), 4u);
    EXPECT_TRUE(o.windows[1].Events.empty());
}

// ---- against the simulator -------------------------------------------------------------------

class InstallSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        DialogScript::Activate();
        DialogScript::ClearHistory();
        ClearFARegistry();
        dir = q60test::FreshTestFolder("q60install");
        fs::create_directories(dir / "state");
    }
    void Start(const std::string &Block)
    {
        const std::string file = (dir / "scenario.ini").string();
        std::ofstream(file) << "[Analyzer]\nAddress=1\nStreamValues=8\nStreamIntervalMs=20\n" + Block + "\n";
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), file, error)) << error;
        port.reset(CreateQ60ComPort(sim.ComName, {}));   // with the port's own handlers
        port->InstallTickMs = 100;
        port->InstallStopWaitMs = 50;
        port->RestartWaitMs = 50;
        port->SensorRestartPauseMs = 10;
        objects = std::make_unique<Objects>(sim.ComName, 4);
    }
    void TearDown() override
    {
        objects.reset();
        port.reset();
        sim.Stop();
        DialogScript::Deactivate();
        fs::remove_all(dir);
    }
    std::string Stream() { return sim.Command("STREAM 1"); }

    fs::path dir;
    sim::SimProcess sim;
    std::unique_ptr<TKeloQ60ComPort> port;
    std::unique_ptr<Objects> objects;
};

TEST_F(InstallSim, OneAreaStreamsKeepsAliveAndIsPutBack)
{
    // A tick without data reports the stream lost: the ticks leave room for a loaded
    // machine, and the analyzer's keep-alive time is longer than one tick.
    Start("RunLevel=5\nStreamKeepAliveMs=" + std::to_string(2 * q60test::LoadedMachineReplyMs));
    port->InstallTickMs = q60test::LoadedMachineReplyMs;
    TKeloFACom *fa = objects->areas[0].get();
    objects->areas[0]->CycleTab->ElemCount = 8;
    for (int i = 4; i < 8; ++i) {
        fa->CycleTab->GetElem(i)->ElemNo = uint8_t(0x10 * (i + 1));
        fa->CycleTab->GetElem(i)->SetAddress(uint8_t(0x20 + i));
    }
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    ASSERT_TRUE(port->StartInstallationForFA(fa, 0, code, level, baud, false, 115200)) << code;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(baud, 9600);
    EXPECT_TRUE(port->AnalyzerEngaged);
    EXPECT_FALSE(port->Busy);
    EXPECT_TRUE(port->InInstallationMode());
    EXPECT_FALSE(port->InstallationFlag());
    EXPECT_EQ(port->InstallationFANumber(), 1);
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 4");
    EXPECT_NE(sim.Command("ELEMENTTABLE 1"), "OK");
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 9600");

    TestWindow &w = objects->windows[0];
    ASSERT_TRUE(WaitFor([&] { return w.Cycles >= 3; })) << Stream();
    EXPECT_EQ(w.Bytes, size_t(w.Cycles) * 16);
    EXPECT_EQ(objects->windows[1].Cycles, 0);

    ASSERT_TRUE(sim.Ok("DOOR 1 1 100 100"));
    ASSERT_TRUE(WaitFor([&] { return w.Count(1) > 0; })) << Stream();

    // The single-area start is repeated each tick, so the stream outlives the analyzer's keep-alive.
    DelayWithMessages(3 * q60test::LoadedMachineReplyMs);
    EXPECT_EQ(Stream().substr(0, 6), "OK 1 1") << Stream();
    EXPECT_EQ(w.Count(4096), 0);
    EXPECT_EQ(w.Count(4098), 0);

    ASSERT_TRUE(port->RestoreAnalyzer(level, code)) << code;
    EXPECT_EQ(level, 5);
    EXPECT_FALSE(port->InInstallationMode());
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
    EXPECT_EQ(sim.Command("ELEMENTTABLE 1"), "OK");   // cleared by the stop
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 38400");
}

TEST_F(InstallSim, DoorSignalAndCycleTimeOverride)
{
    Start("RunLevel=4");
    TKeloFACom *fa = objects->areas[1].get();
    fa->CycleTab->ElemCount = 8;
    for (int i = 4; i < 8; ++i) {
        fa->CycleTab->GetElem(i)->ElemNo = 0x10;
        fa->CycleTab->GetElem(i)->SetAddress(uint8_t(0x40 + i));
    }
    fa->ConsiderDoorSignal = true;
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    // 24-byte datagrams 50 times a second need 19200 Bd.
    ASSERT_TRUE(port->StartInstallationForFA(fa, 20000, code, level, baud, false, 115200)) << code;
    EXPECT_EQ(baud, 19200);
    EXPECT_TRUE(port->InstallationFlag());
    EXPECT_EQ(port->InstallationFANumber(), 2);
    EXPECT_EQ(Stream().substr(0, 10), "OK 1 2 D 0");
    // The element table carries the cycle time and the sensors of area 1 before it.
    const std::string table = sim.Command("ELEMENTTABLE 1");
    // Slot 4 (after area 1's three sensors) is this area's.
    EXPECT_EQ(table.substr(0, 20), "OK 20 4E FF FF FF 02") << table;
    TestWindow &w = objects->windows[1];
    ASSERT_TRUE(WaitFor([&] { return w.Cycles >= 2; })) << Stream();
    EXPECT_EQ(objects->windows[0].Cycles, 0);

    // A notification key waiting at the tick: the area's door data and counts are asked for.
    // A tick of a period without data would report the loss instead: the stream's next
    // datagram is waited for, as the timer's tick may just have begun a period.
    ASSERT_TRUE(WaitFor([&] { return port->ReplySeenInPeriod; })) << Stream();
    port->Protocol()->EventQueue.push_back({2, 0});
    port->InstallationModeTick();
    EXPECT_TRUE(port->Protocol()->IsInstallationEventHandled(2));
    const std::string last = sim.Command("LASTFRAME");
    EXPECT_EQ(last.substr(3 + 7 * 3, 8), "43 30 02") << last;   // 'C' 3.0 for key 2

    uint8_t back = 0;
    EXPECT_TRUE(port->RestoreAnalyzerAndClose(back, code)) << code;
    EXPECT_EQ(back, 4);
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 38400");
}

TEST_F(InstallSim, AnalyzerListeningOnIbisIsSwitchedAndPutBack)
{
    Start("RunLevel=4\nLink=IBIS\nLinkBaud=9600\nStreamKeepAliveMs=5000");
    objects->ana->StartupIsIbis = true;
    objects->ana->Asc0BaudRate = 9600;
    port->AddFoundAnalyzer(MakeQ60DeviceNumber(7, 1234), 1);   // as the read-out left it
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    ASSERT_TRUE(port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 115200)) << code;
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(1), 1);
    TestWindow &w = objects->windows[0];
    ASSERT_TRUE(WaitFor([&] { return w.Cycles >= 2; })) << Stream();
    uint8_t back = 0;
    EXPECT_TRUE(port->RestoreAnalyzerAndClose(back, code)) << code;
    EXPECT_EQ(sim.Command("LINK 1"), "OK IBIS 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(1), 0);
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");
}

TEST_F(InstallSim, FixedSpeedKeepsTheAnalyzerAt38400)
{
    Start("RunLevel=4\nStreamKeepAliveMs=5000");
    TKeloIni ini;
    TKeloIni *saved = KeloIni;
    ini.FixedSpeedSwitchGiven = true;
    KeloIni = &ini;
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    const bool started = port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 9600);
    KeloIni = saved;
    ASSERT_TRUE(started) << code;
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(sim.Command("LINESETTINGS 1"), "OK");   // no baud-rate request went out
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 38400");
    uint8_t back = 0;
    EXPECT_TRUE(port->RestoreAnalyzerAndClose(back, code)) << code;
    EXPECT_EQ(sim.Command("LINESETTINGS 1"), "OK");
}

TEST_F(InstallSim, WholeAnalyzerStreamReachesEveryAreaAndLossIsReported)
{
    Start("RunLevel=4\nStreamKeepAliveMs=600");
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    ASSERT_TRUE(port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 115200)) << code;
    EXPECT_EQ(level, 4);
    EXPECT_EQ(port->InstallationFANumber(), 255);
    EXPECT_EQ(sim.Command("ELEMENTTABLE 1"), "OK");   // nothing written for the whole analyzer
    TestWindow &a = objects->windows[0];
    TestWindow &b = objects->windows[1];
    ASSERT_TRUE(WaitFor([&] { return a.Cycles >= 2 && b.Cycles >= 2; })) << Stream();
    EXPECT_EQ(a.Bytes, size_t(a.Cycles) * 8);
    // The loss of the whole analyzer's stream goes to the window registered under 255.
    objects->areas[1]->FAAddr = 255;
    // The whole-analyzer start is never repeated: the analyzer ends the stream after its
    // keep-alive time, and from then on that window hears of the loss once a tick.
    ASSERT_TRUE(WaitFor([&] { return b.Count(4096) >= 2; })) << Stream();
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");
    EXPECT_EQ(b.Events.back(), (std::pair<int, std::string>{4096, "01"}));
    EXPECT_EQ(a.Count(4096), 0);
    const int cycles = a.Cycles;
    DelayWithMessages(250);
    EXPECT_EQ(a.Cycles, cycles);
    EXPECT_TRUE(port->InInstallationMode());

    EXPECT_TRUE(port->RestoreAnalyzerAndClose(level, code)) << code;
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_EQ(port->CurrentAnalyzer, nullptr);
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");
}

TEST_F(InstallSim, StatusCodesPutTheAnalyzerBack)
{
    Start("RunLevel=3");
    int code = -1;
    uint8_t level = 9;
    int baud = 0;
    // Run level 3 is too low for the stream.
    EXPECT_FALSE(port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComRunLevelTooLow);
    EXPECT_EQ(level, 0);
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_FALSE(port->Busy);
    ASSERT_TRUE(sim.Ok("RESET"));
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");

    // A rate above the caller's maximum: nothing is switched.
    const std::string frames = sim.Command("FRAMES");
    EXPECT_FALSE(port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 4800));
    EXPECT_EQ(code, Q60ComBaudNotAllowed);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(sim.Command("FRAMES"), frames);

    // FIXEDSPEED keeps 38400 for a slower stream.
    TKeloIni ini;
    TKeloIni *saved = KeloIni;
    ini.FixedSpeedSwitchGiven = true;
    KeloIni = &ini;
    EXPECT_FALSE(port->ReopenForAnalyzer(objects->ana.get(), 130, code, level, baud, false, 4800));
    KeloIni = saved;
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(code, Q60ComRunLevelTooLow);
}

TEST_F(InstallSim, TooManyElementsStopBeforeTheTable)
{
    Start("RunLevel=4");
    objects->ana->TotalElementCount = 89;
    int code = -1;
    uint8_t level = 0;
    int baud = 0;
    auto frames = [&] { return std::stoi(sim.Command("FRAMES").substr(3)); };
    int before = frames();
    EXPECT_FALSE(port->ReopenForAnalyzer(objects->ana.get(), 0, code, level, baud, false, 115200));
    EXPECT_EQ(code, Q60ComTooManyElements);
    const int plain = frames() - before;
    // Counts queried first: door data, counting results and their 5.x form on top.
    before = frames();
    EXPECT_FALSE(port->ReopenForAnalyzer(objects->ana.get(), 0, code, level, baud, true, 115200));
    EXPECT_EQ(code, Q60ComTooManyElements);
    EXPECT_EQ(frames() - before, plain + 3);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(Stream().substr(0, 4), "OK 0");
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 4");
}

// ---- sensors behind the analyzer ----------------------------------------------------------------

namespace {

std::string LastDialogText()
{
    const auto &h = DialogScript::History();
    return h.empty() ? std::string() : h.back().text;
}

// The CAN window of the exchanges whose answers a test needs. The simulated sensors answer
// at once, but on a loaded machine an answer can come after the program's own window (the
// port waits half as long again as the window): a window that lets it wait about
// LoadedMachineReplyMs, no longer than an exchange can ask for.
const uint32_t AnsweredCanMs = std::min<uint32_t>(
    VkxMaxCanTimeoutMs,
    static_cast<uint32_t>(SensorCanTimeoutMs * q60test::LoadedMachineTimeFactor(SensorCanTimeoutMs * 1.5)));

} // namespace

// Sensors in broadcast mode answer the search under their device numbers.
const char *const TwoSensors = "Sensor=0x2A5F3,2,16,0,E16,RNGE7-DISTANCE,V2.31\nSensor=0x10123,1,4,0,E8,RNGE5,V1.07";

TEST_F(InstallSim, SensorSearchReadsIdentitiesAndRestartsTheAnalyzer)
{
    Start(std::string("RunLevel=4\n") + TwoSensors);
    TKeloSenQ60CanDevNoList list;
    ASSERT_TRUE(port->SearchSensors(objects->ana.get(), 16, AnsweredCanMs, &list)) << LastDialogText();
    EXPECT_TRUE(DialogScript::History().empty());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(list[0], "04_00291");
    EXPECT_EQ(list[1], "10_09715");
    const TKeloSenQ60AssignObject *small = list.Sensor(0);
    const TKeloSenQ60AssignObject *large = list.Sensor(1);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->FoundId, 0x10123u);
    EXPECT_EQ(small->FirstId, 0x10123u);
    EXPECT_EQ(small->ElementSize, 512);
    EXPECT_EQ(large->FoundId, 0x2A5F3u);
    EXPECT_EQ(large->Serial, "RNGE7-DISTANCE");
    // Restarted (run level 0) and let go.
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 0");
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(port->Busy);
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_EQ(port->CurrentAnalyzer, nullptr);

    // Nothing to change: the status query, the four broadcasts and the restart.
    list.Sensor(0)->TargetAddress = 0x10123;
    list.Sensor(1)->TargetAddress = 0x2A5F3;
    int before = std::stoi(sim.Command("FRAMES").substr(3));
    ASSERT_TRUE(port->ChangeSensorAddresses(objects->ana.get(), &list, AnsweredCanMs)) << LastDialogText();
    EXPECT_EQ(std::stoi(sim.Command("FRAMES").substr(3)) - before, 6);
    EXPECT_EQ(sim.Command("SENSORS 1"), "OK 2A5F3 10123");

    // Only the sensor whose target differs is readdressed.
    list.Sensor(1)->TargetAddress = 5;
    ASSERT_TRUE(port->ChangeSensorAddresses(objects->ana.get(), &list, AnsweredCanMs)) << LastDialogText();
    EXPECT_EQ(sim.Command("SENSORS 1"), "OK 5 10123");
    EXPECT_EQ(sim.Command("SENSORCHECK 1 0"), "OK 1");
    EXPECT_TRUE(DialogScript::History().empty());
    EXPECT_FALSE(port->Connected());
}

TEST_F(InstallSim, SensorsWithOneDeviceNumberAreReported)
{
    Start("RunLevel=4\nSensor=0x2A5F3,2,16,0\nSensor=0x2A5F3,2,16,0");
    TKeloSenQ60CanDevNoList list;
    EXPECT_FALSE(port->SearchSensors(objects->ana.get(), 16, AnsweredCanMs, &list));
    EXPECT_EQ(LastDialogText(), "KELO Sensor device number 10_09715 found twice.");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_FALSE(list.Sorted());
    EXPECT_FALSE(port->Connected());
}

TEST_F(InstallSim, EmptyBusMissingAnalyzerAndSilentAnalyzer)
{
    Start("RunLevel=4\nSensor=none");
    TKeloSenQ60CanDevNoList list;
    EXPECT_TRUE(port->SearchSensors(objects->ana.get(), 16, SensorCanTimeoutMs, &list));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(DialogScript::History().empty());

    EXPECT_FALSE(port->SearchSensors(nullptr, 16, 100, &list));
    EXPECT_EQ(LastDialogText(), "KELO Analyzer object not assigned.");
    EXPECT_FALSE(port->ChangeSensorAddresses(nullptr, &list, 100));
    EXPECT_EQ(DialogScript::History().size(), 2u);

    // No answer to the status query: the error code as the text, and the port closed.
    ASSERT_TRUE(sim.Ok("SILENT 1"));
    EXPECT_FALSE(port->SearchSensors(objects->ana.get(), 16, SensorCanTimeoutMs, &list));
    EXPECT_FALSE(LastDialogText().empty());
    EXPECT_NE(LastDialogText(), "KELO Analyzer object not assigned.");
    EXPECT_EQ(DialogScript::History().back().text.find("0x"), std::string::npos) << LastDialogText();
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_FALSE(port->Busy);
}
