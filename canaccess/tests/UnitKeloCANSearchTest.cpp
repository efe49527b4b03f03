// The device search over CAN against the simulator's devices on the simulated
// bus: the device table, the analyzer's identification and configuration, the
// sensors' EEPROM texts, the function areas, and the cycle data that reaches a
// function-area window afterwards; then the faults a real bus shows.

#include "UnitKeloCANDev.h"
#include "CanAccessTestSupport.h"

#include "Dialogs.h"
#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"
#include "SimClient.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace q60test;

namespace {

// What a main window would show in a function-area window: the values and the
// events of its area, in arrival order.
class WindowStandIn : public TFormKeloFAWinPrototype {
public:
    struct Value {
        int Element;
        int8_t Cycle;
        uint16_t V;
    };
    struct Event {
        int Kind;
        std::string Text;
    };
    void HandleFAEvent(int Kind, std::string &Text) override
    {
        std::lock_guard<std::mutex> g(mu);
        events.push_back({Kind, Text});
    }
    std::vector<Value> Values()
    {
        std::lock_guard<std::mutex> g(mu);
        return values;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    std::mutex mu;
    std::vector<Value> values;   // filled on the GUI thread, through the hand-over
    std::vector<Event> events;   // filled on the dispatch thread
};

std::string Hex(const std::string &Bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
        s += b;
    }
    return s;
}

// What the simulated sensor at Node sends for its element i (0-based) in cycle c.
uint16_t ElementValue(int i, int c, uint32_t Node)
{
    return uint16_t((i + 1) * 1000 + (Node % 10) * 100 + (c & 0x7F) % 100);
}

// q60sim started with posix_spawn rather than by a fork of this threaded
// process (which ThreadSanitizer cannot follow), steered over its control socket.
class SimPeer {
public:
    ~SimPeer() { Stop(); }
    bool Start(const std::string &StateDir, const std::string &Scenario, std::string &Error)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> args{sim::SimProcess::ExecutablePath(), "--state", StateDir, "--scenario", Scenario,
                                      "--parent", std::to_string(::getpid())};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            Error = "cannot start q60sim";
            return false;
        }
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1)
            line += c;
        ::close(fds[0]);
        std::istringstream in(line);
        std::string ready, com, device, control;
        in >> ready >> com >> device >> control;
        if (ready != "READY") {
            Error = "q60sim did not get ready: " + line;
            return false;
        }
        socket_ = std::make_unique<QLocalSocket>();
        socket_->connectToServer(QString::fromStdString(control));
        if (!socket_->waitForConnected(5000)) {
            Error = "cannot reach the control socket " + control;
            return false;
        }
        return true;
    }
    std::string Command(const std::string &Line)
    {
        if (!socket_ || socket_->state() != QLocalSocket::ConnectedState)
            return {};
        const std::string l = Line + "\n";
        socket_->write(l.data(), qint64(l.size()));
        socket_->flush();
        while (!socket_->canReadLine())
            if (!socket_->waitForReadyRead(3000))
                return {};
        return socket_->readLine().trimmed().toStdString();
    }
    bool Ok(const std::string &Line) { return Command(Line).rfind("OK", 0) == 0; }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        // QUIT lets it take its port out of the ports table.
        Command("QUIT");
        socket_.reset();
        for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(pid_, 0) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::unique_ptr<QLocalSocket> socket_;
};

struct SensorSetup {
    uint32_t Node;
    uint8_t FA;          // FA address of its slot
    uint8_t Position;
    std::string Type;    // EEPROM and 'I' 1.8 type name
    uint8_t Flags = 0x7A;
};

class CanSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("UnitKeloCANSearchTest"); }

    void SetUp() override
    {
        dir = FreshTestFolder("cansearch");
        hub = UseFreshSimulatedCanBus("cansearch");
        ClearFARegistry();
        catalogue = new TKeloCycleTabList;
        for (const char *name : {"RNGE7.08", "IRX4"}) {
            auto *t = new TKeloSenCycleTabList;
            t->TypeName = name;
            catalogue->SenTypes->AddObj(t->TypeName, t);
        }
        KeloCycleTabs = catalogue;
    }

    void TearDown() override
    {
        CloseCanInterface();
        // The receiver never frees its devices: the main window would.
        if (CanReceiver)
            for (int r = 0; r < CanReceiver->DeviceTable.RowCount(); ++r)
                delete CanReceiver->DeviceTable[r].Object;
        ClearFARegistry();
        FinalizeKeloCANCl();
        KeloCycleTabs = nullptr;
        delete catalogue;
        sim.Stop();
        DialogScript::Deactivate();
        ::unlink((hub + ".lock").c_str());
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        fs::remove_all(dir);
    }

    // The analyzer's configuration: 2 function areas, 6 sensors.
    void BuildImage()
    {
        fw.Standard();
        *fw.At(CfgFunctionAreaCount) = 2;
        *fw.At(CfgSensorCount) = 6;
        std::memcpy(fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize), fw.At(FunctionAreaEntriesAddress),
                    FunctionAreaEntrySize);
        fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize)[FAAddressOffset] = 0x22;
        for (int a = 0; a < 2; ++a)
            fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize * a)[FASensorCountOffset] = 3;
        for (int s = 0; s < 6; ++s) {
            uint8_t *e = fw.At(SensorEntriesAddress + SensorEntrySize * s);
            e[SenTypeOffset] = 1;
            PutLE32(e + SenAddressOffset, uint32_t(s + 1));
            e[SenAssignmentsOffset] = uint8_t(s / 3 + 1);
            e[SenAssignmentsOffset + 1] = uint8_t(s % 3 + 1);
        }
        fw.FixCrcs();
        std::ofstream((dir / "flash.bin").string(), std::ios::binary)
            .write(reinterpret_cast<const char *>(fw.Bytes.data()), std::streamsize(fw.Bytes.size()));
    }

    static std::string SensorSection(const SensorSetup &s, bool Direct, bool Reported)
    {
        char b[512];
        std::snprintf(b, sizeof b,
                      "[CanSensor]\nNode=0x%X\nDirect=%d\nReported=%d\nAddress=%u\nSlots=%u:%u\nFlags=0x%X\n"
                      "BusId=0x%X\nCycleTime=8000\nElements=0x80,1,2,3\nType=%s\nFirmware=V2.%02u\n"
                      "IdText=10_%05u\nTemperature=0x41\n",
                      s.Node, Direct, Reported, s.Node & 0x1F, s.FA, s.Position, s.Flags, 0x10000 + s.Node,
                      s.Type.c_str(), s.Node, s.Node);
        return b;
    }

    // Puts the scenario's devices on the bus and opens CAN access.
    void Start(const std::string &CanSections, const std::string &AnalyzerKeys = "")
    {
        // The simulator is started before CAN access runs its threads (a process
        // started from a threaded one is what ThreadSanitizer cannot follow); it
        // starts the bus's hub itself.
        BuildImage();
        const std::string scenario = "[Analyzer]\nAddress=1\nName=KELO-Q60CL\nImage=" + (dir / "flash.bin").string() +
                                     "\n" + AnalyzerKeys + "\n" + CanSections;
        std::ofstream(dir / "scenario.ini") << scenario;
        fs::create_directories(dir / "state");
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "scenario.ini").string(), error)) << error;
        ASSERT_EQ(OpenCanInterface(nullptr, false, [] { CanReceiver->DispatchFrames(); }), 0);
    }

    // The dispatch thread sees everything this thread did before: an entry it
    // takes from the ring (and drops) carries it over.
    static void SyncWithDispatch()
    {
        while (!CanDispatchBuffer->TryLock())
            std::this_thread::yield();
        CanDispatchBuffer->Put(CanFrameEntry{});
        CanDispatchBuffer->Unlock();
        CanDispatchEvent();
        PumpUntil([] { return CanDispatchBuffer->IsEmpty(); }, 2000);
    }
    static void CanDispatchEvent()
    {
        if (CanDispEvent)
            CanDispEvent->SetEvent();
    }

    std::vector<TCanDeviceTable::Row> Rows()
    {
        std::vector<TCanDeviceTable::Row> rows;
        for (int r = 0; r < CanReceiver->RegisteredCount; ++r)
            rows.push_back(CanReceiver->DeviceTable[r]);
        return rows;
    }

    template <class T> std::vector<T *> Devices()
    {
        std::vector<T *> out;
        for (const auto &r : Rows())
            if (auto *d = dynamic_cast<T *>(r.Object))
                out.push_back(d);
        return out;
    }

    // The six sensors: three at positions 1..3 of FA 0x21, three of FA 0x22.
    std::vector<SensorSetup> sixSensors{{1, 0x21, 1, "RNGE7.08"}, {2, 0x21, 2, "RNGE7.08"},
                                       {3, 0x21, 3, "RNGE7.08"}, {4, 0x22, 1, "IRX4"},
                                       {5, 0x22, 2, "IRX4"},     {6, 0x22, 3, "IRX4"}};

    std::string AnalyzerOnBus()
    {
        std::string s = "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\nFA=0x21,0,1,3,8000\nFA=0x22,0,1,3,8000\n";
        for (const auto &setup : sixSensors)
            s += SensorSection(setup, true, true);
        return s;
    }
    std::string Products(bool DoorReports = true)
    {
        std::string s = DoorReports ? "FeatureFlags=1\n" : "FeatureFlags=0\n";
        for (size_t i = 0; i < sixSensors.size(); ++i)
            s += "Product" + std::to_string(i + 1) + "=" + sixSensors[i].Type + "|10_0000" + std::to_string(i + 1) +
                 "|V2.3" + std::to_string(i + 1) + "|0,0,0,0,0,0,0," + std::to_string(i + 1) + "\n";
        return s + "Door=33,0,0,0,0,0,0\nDoor=34,100,100,0,0,0,0\n";
    }

    // Three sensors on a bus without analyzer.
    std::string ThreeSensors()
    {
        std::string sections;
        for (uint32_t node : {1u, 2u, 3u})
            sections += SensorSection({node, 1, uint8_t(node), "RNGE7.08"}, true, false);
        return sections;
    }

    // Search, areas, and a window stand-in on every area; the values the main
    // window's handler gets go to the window of their area on the GUI thread.
    void SearchAndOpenWindows(WindowStandIn *Windows, size_t Count)
    {
        uint16_t running = 0;
        bool failed = true;
        std::string text;
        CanReceiver->QueryAnalyzer(running, failed, text);
        ASSERT_FALSE(failed) << text;
        CanReceiver->BuildFunctionAreas(failed, text);
        const auto areas = Devices<TKeloFACan>();
        ASSERT_EQ(areas.size(), Count);
        std::map<TKeloFA *, WindowStandIn *> byArea;
        for (size_t a = 0; a < Count; ++a) {
            areas[a]->Window = &Windows[a];
            Windows[a].ShownFA = areas[a];
            areas[a]->SetElementFilter(true);
            byArea[areas[a]] = &Windows[a];
        }
        CanReceiver->SetEventHandlers(
            [](int) -> uint8_t { return 0; },
            [byArea](TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element) {
                auto it = byArea.find(FA);
                if (it == byArea.end())
                    return;
                WindowStandIn *w = it->second;
                PostToGuiThread([w, Cycle, Value, Element] {
                    std::lock_guard<std::mutex> g(w->mu);
                    w->values.push_back({Element, Cycle, Value});
                });
            },
            nullptr, nullptr, nullptr);
        SyncWithDispatch();
    }

    // Every value a window got is the one its sensor (Nodes, in position
    // order, four elements each) sent for that element.
    static void ExpectSensorValues(WindowStandIn &W, const std::vector<uint32_t> &Nodes)
    {
        for (const auto &v : W.Values()) {
            ASSERT_GE(v.Element, 1);
            ASSERT_LE(v.Element, int(4 * Nodes.size()));
            const int i = (v.Element - 1) % 4;
            if (i != 0) {
                EXPECT_EQ(v.V, ElementValue(i, v.Cycle, Nodes[size_t(v.Element - 1) / 4]))
                    << "element " << v.Element << " cycle " << int(v.Cycle);
            }
        }
    }

    fs::path dir;
    std::string hub;
    FirmwareImage fw;
    SimPeer sim;
    TKeloCycleTabList *catalogue = nullptr;
};

// ------------------------------------------------------------------ search

TEST_F(CanSearch, AnalyzerWithTwoAreasAndSixSensorsAlsoAnsweringDirectly)
{
    ASSERT_NO_FATAL_FAILURE(Start(AnalyzerOnBus(), Products()));
    uint16_t running = 0;
    bool failed = true;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_FALSE(failed) << text;
    EXPECT_TRUE(text.empty()) << text;
    EXPECT_EQ(running, 15);
    ASSERT_EQ(CanReceiver->RegisteredCount, 15);
    EXPECT_EQ(CanReceiver->DeviceTable.RowCount(), 16);
    EXPECT_TRUE(CanReceiver->ConfigReadOk);
    EXPECT_TRUE(CanReceiver->AnalyzerPresent);
    // Feature flag bit 0: the analyzer reports its doors.
    EXPECT_TRUE(CanReceiver->DoorStateReports);

    // Rows in the order of registration: device answers by node, then the
    // analyzer's sensors, then its areas.
    struct Expect {
        const char *Name, *Kind, *Yes, *V, *Node, *Key;
    } expect[] = {
        {"Sensor 10_00001 [01]", "01", "yes", "", "00 00 01", "00 00 00 01"},
        {"Sensor 10_00002 [02]", "01", "yes", "", "00 00 02", "00 00 00 02"},
        {"Sensor 10_00003 [03]", "01", "yes", "", "00 00 03", "00 00 00 03"},
        {"Sensor 10_00004 [04]", "01", "yes", "", "00 00 04", "00 00 00 04"},
        {"Sensor 10_00005 [05]", "01", "yes", "", "00 00 05", "00 00 00 05"},
        {"Sensor 10_00006 [06]", "01", "yes", "", "00 00 06", "00 00 00 06"},
        {"Analyzer 08 1234", "02", "yes", "", "00 01 23", "00 00 01 23"},
        {"Sensor 1 [01]", "01", "yes", "v", "00 00 01", "00 00 01 23 00 00 00 01"},
        {"Sensor 2 [02]", "01", "yes", "v", "00 00 02", "00 00 01 23 00 00 00 02"},
        {"Sensor 3 [03]", "01", "yes", "v", "00 00 03", "00 00 01 23 00 00 00 03"},
        {"Sensor 4 [04]", "01", "yes", "v", "00 00 04", "00 00 01 23 00 00 00 04"},
        {"Sensor 5 [05]", "01", "yes", "v", "00 00 05", "00 00 01 23 00 00 00 05"},
        {"Sensor 6 [06]", "01", "yes", "v", "00 00 06", "00 00 01 23 00 00 00 06"},
        {"Function Area", "03", "yes", "", "00 21", "00 00 01 23 21"},
        {"Function Area", "03", "yes", "", "00 22", "00 00 01 23 22"},
    };
    const auto rows = Rows();
    for (size_t i = 0; i < std::size(expect); ++i) {
        SCOPED_TRACE(i);
        char number[4];
        std::snprintf(number, sizeof number, "%02zX", i + 1);
        EXPECT_EQ(rows[i].Cells[0], number);
        EXPECT_EQ(rows[i].Cells[1], expect[i].Name);
        EXPECT_EQ(rows[i].Cells[3], "CAN1");
        EXPECT_EQ(rows[i].Cells[4], expect[i].Kind);
        EXPECT_EQ(rows[i].Cells[6], expect[i].Yes);
        EXPECT_EQ(rows[i].Cells[7], expect[i].V);
        EXPECT_EQ(rows[i].Cells[8], expect[i].Node);
        EXPECT_EQ(rows[i].Cells[9], expect[i].Key);
    }
    // The type text: first the node as a device number, then, from the
    // configuration, the analyzer's own device number.
    EXPECT_EQ(rows[6].Cells[2], "08 1234");

    // Partners and the analyzer's lists.
    auto *ana = dynamic_cast<TKeloAnaCan *>(CanReceiver->FoundAnalyzer);
    ASSERT_NE(ana, nullptr);
    for (int i = 0; i < 6; ++i) {
        auto *direct = dynamic_cast<TKeloSenCan *>(rows[size_t(i)].Object);
        auto *reported = dynamic_cast<TKeloSenCan *>(rows[size_t(7 + i)].Object);
        ASSERT_TRUE(direct && reported);
        EXPECT_EQ(reported->Partner, direct);
        EXPECT_EQ(direct->Partner, reported);
        EXPECT_EQ(reported->AnalyzerSensorIndex, i + 1);
        EXPECT_EQ(direct->AnalyzerSensorIndex, i + 1);
        EXPECT_EQ(ana->Sensors[size_t(i + 1)], reported);
        // From the 'I' 1.8 answer of its index.
        EXPECT_EQ(direct->TypeName.str(), sixSensors[size_t(i)].Type);
        EXPECT_EQ(direct->GetIdText(), "10_0000" + std::to_string(i + 1));
        EXPECT_EQ(direct->FirmwareText.str(), "V2.3" + std::to_string(i + 1));
        EXPECT_EQ(reported->SensorId, 0x10000u + uint32_t(i + 1));
        EXPECT_EQ(reported->ElementCount(), 4);
        EXPECT_EQ(reported->FramesPerCycle, 2);
    }

    // The configuration read over CAN equals the simulator's image.
    for (const TConfigSection &s : ConfigSections) {
        if (s.Address + uint32_t(s.Length) > fw.Bytes.size())
            continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(ana->Config.Bytes + s.RecordOffset), size_t(s.Length)),
                  std::string(reinterpret_cast<const char *>(fw.At(s.Address)), size_t(s.Length)))
            << std::hex << s.Address;
    }
    EXPECT_EQ(ana->ConfigState, 2);
    // 'I' 1.7 and one 'I' 1.8 per sensor: 3 + 6 x 7 answer frames.
    EXPECT_EQ(sim.Command("CANVKX I"), "OK 7 45");
    // The cycle table section: 2048 bytes in 21 reads; all 23 sections in 56.
    EXPECT_EQ(sim.Command("CANMEMREADS 4500 2048"), "OK 21 2048");
    EXPECT_EQ(sim.Command("CANMEMREADS 0 1048576"), "OK 56 4404");
    EXPECT_EQ(ana->FACount, 2);
    EXPECT_EQ(ana->SensorCount, 6);

    // Function areas with their cycle tables in position order.
    CanReceiver->BuildFunctionAreas(failed, text);
    EXPECT_FALSE(failed);
    const auto areas = Devices<TKeloFACan>();
    ASSERT_EQ(areas.size(), 2u);
    for (size_t a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        TKeloFACan *fa = areas[a];
        EXPECT_TRUE(fa->Valid);
        EXPECT_EQ(fa->FANo, a + 1);
        EXPECT_EQ(fa->FAAddr, 0x21 + a);
        EXPECT_EQ(FARegistry[a + 1], fa);
        EXPECT_EQ(ana->FunctionAreas[a + 1], fa);
        ASSERT_EQ(fa->CycleTab->ElemCount, 12);
        EXPECT_EQ(fa->CycleTab->SensorCount, 3);
        for (int e = 0; e < 12; ++e) {
            const TKeloCycleTabElem *el = fa->CycleTab->GetElem(e);
            const int pos = e / 4 + 1;
            EXPECT_EQ(el->Group, uint32_t(e + 1));
            EXPECT_EQ(el->ElemNo, (e % 4) == 0 ? 0x80 : e % 4);
            EXPECT_EQ(el->Sensor, rows[7 + 3 * a + size_t(pos - 1)].Object);
            EXPECT_EQ(el->GetAddress(), SensorSlotToAddressBits(pos));
        }
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(fa->GroupFirstElement(g), 1 + 4 * g);
            // The sensors that send the values: the directly found ones.
            EXPECT_EQ(fa->CanSensorRecords[size_t(g)], rows[3 * a + size_t(g)].Object);
            TKeloSensorRecord rec;
            fa->GetSensorRecord(g, rec);
            EXPECT_EQ(rec.TypeName.str(), sixSensors[3 * a + size_t(g)].Type);
        }
        EXPECT_FALSE(fa->GroupUsed(3));
        EXPECT_EQ(fa->AnalyzerInfo.Text1, ana->ProductName + " @ CAN1");
        EXPECT_EQ(fa->AnalyzerInfo.Text2, "08 1234");
        EXPECT_EQ(Rows()[13 + a].Cells[1], "Function Area " + std::to_string(0x21 + a) + "  " +
                                             fa->CycleTab->Description);
    }
    EXPECT_FALSE(ana->ProductName.empty());

    // The bus was released afterwards.
    EXPECT_TRUE(PumpUntil([&] { return sim.Command("CANQUIET") == "OK 0"; }, 2000));
}

TEST_F(CanSearch, SensorsOnlyGiveOneVirtualAreaAndTheirEepromTexts)
{
    std::vector<SensorSetup> three{{0x2A5F3, 1, 1, "RNGE7.08"}, {7, 1, 2, "RNGE7.08", 0xFB}, {9, 1, 1, "IRX4", 0x00}};
    std::string sections;
    for (const auto &s : three)
        sections += SensorSection(s, true, false);
    ASSERT_NO_FATAL_FAILURE(Start(sections));
    uint16_t running = 4;
    bool failed = true;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_FALSE(failed) << text;
    EXPECT_EQ(running, 7);
    EXPECT_EQ(CanReceiver->FoundAnalyzer, nullptr);
    EXPECT_FALSE(CanReceiver->AnalyzerPresent);
    EXPECT_FALSE(CanReceiver->ConfigReadOk);
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(sensors.size(), 3u);
    // Sorted by node: 7, 9, then the device number.
    EXPECT_EQ(sensors[0]->Info.Id, 7u);
    EXPECT_EQ(sensors[1]->Info.Id, 9u);
    EXPECT_EQ(sensors[2]->Info.Id, 0x2A5F3u);
    struct {
        const char *Id, *Type, *Firmware, *Name, *Row;
    } expect[] = {
        {"10_00007", "RNGE7.08", "V2.07", "RNGE7.xx.180", "Sensor 10_00007 [07]"},
        {"10_00009", "IRX4", "V2.09", "", "Sensor 10_00009 [09]"},
        {"10_173555", "RNGE7.08", "V2.173555", "RNGE7.xx", "Sensor 10_17355 [2A5F3]"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sensors[i]->Valid);
        EXPECT_EQ(sensors[i]->GetIdText(), std::string(expect[i].Id).substr(0, 8));
        EXPECT_EQ(sensors[i]->TypeName.str(), expect[i].Type);
        EXPECT_EQ(sensors[i]->FirmwareText.str(), std::string(expect[i].Firmware).substr(0, 8));
        EXPECT_EQ(sensors[i]->Name, expect[i].Name);
        EXPECT_EQ(Rows()[i].Cells[1], expect[i].Row);
        EXPECT_EQ(Rows()[i].Cells[2], sensors[i]->Info.TypeText.str());
    }
    // The last image read is the sensor's EEPROM byte for byte.
    std::string image(CanReceiver->EepromImage.begin(), CanReceiver->EepromImage.end());
    EXPECT_EQ("OK " + Hex(image), sim.Command("CANEEPROM 0x2A5F3"));

    CanReceiver->BuildFunctionAreas(failed, text);
    const auto areas = Devices<TKeloFACan>();
    ASSERT_EQ(areas.size(), 1u);
    TKeloFACan *fa = areas[0];
    EXPECT_TRUE(fa->Valid);
    EXPECT_EQ(fa->FANo, 1);
    EXPECT_EQ(fa->SensorCount, 3);
    // The last sensor decides: an R... type name runs the area at 7000 µs.
    EXPECT_EQ(fa->CycleTime, 7000);
    EXPECT_EQ(FARegistry[1], fa);
    ASSERT_EQ(CanReceiver->RegisteredCount, 4);
    const auto rows = Rows();
    EXPECT_EQ(rows[3].Cells[9], "00 00 00 00 01");
    EXPECT_EQ(rows[3].Cells[4], "03");
    EXPECT_EQ(rows[3].Cells[8], "00 01");
    EXPECT_EQ(rows[3].Cells[6], "yes");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].Cells[9], CanReceiver->DeviceKey(0, 0, 0, sensors[i]->Info.Id));
        EXPECT_EQ(sensors[i]->GetAreaNumber(1), 1);
        EXPECT_EQ(sensors[i]->GetAreaElement(1), i + 1);
        EXPECT_EQ(fa->Sensors[i + 1], sensors[i]);
        EXPECT_EQ(fa->CanSensorRecords[i], sensors[i]);
        EXPECT_EQ(fa->GroupFirstElement(int(i)), int(1 + 4 * i));
    }
    EXPECT_EQ(fa->CycleTab->ElemCount, 12);
    EXPECT_EQ(fa->AnalyzerInfo.Text1, "CAN1");
}

// ------------------------------------------------------------------ cycle data

TEST_F(CanSearch, CycleDataReachesTheAreaWindowsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start(AnalyzerOnBus(), Products()));
    uint16_t running = 0;
    bool failed = true;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    ASSERT_FALSE(failed) << text;
    CanReceiver->BuildFunctionAreas(failed, text);
    const auto areas = Devices<TKeloFACan>();
    ASSERT_EQ(areas.size(), 2u);

    WindowStandIn windows[2];
    std::map<TKeloFA *, WindowStandIn *> byArea;
    for (int a = 0; a < 2; ++a) {
        areas[size_t(a)]->Window = &windows[a];
        windows[a].ShownFA = areas[size_t(a)];
        areas[size_t(a)]->SetElementFilter(true);
        byArea[areas[size_t(a)]] = &windows[a];
    }
    std::atomic<int> noWindow{0};
    CanReceiver->SetEventHandlers(
        [](int) -> uint8_t { return 0; },
        // As the main window does: the value goes to the window on the GUI thread.
        [byArea](TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element) {
            auto it = byArea.find(FA);
            if (it == byArea.end())
                return;
            WindowStandIn *w = it->second;
            PostToGuiThread([w, Cycle, Value, Element] {
                std::lock_guard<std::mutex> g(w->mu);
                w->values.push_back({Element, Cycle, Value});
            });
        },
        nullptr, nullptr, [&noWindow] { ++noWindow; });
    SyncWithDispatch();

    ASSERT_TRUE(sim.Ok("CANTEMP 4 0x33"));
    ASSERT_TRUE(CanReceiver->SendPollFrame());
    // Eight cycles of 12 elements in each area.
    ASSERT_TRUE(PumpUntil([&] { return windows[0].Values().size() >= 96 && windows[1].Values().size() >= 96; },
                          5000));
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        const auto values = windows[a].Values();
        std::map<int, int> lastCycle;
        for (const auto &v : values) {
            ASSERT_GE(v.Element, 1);
            ASSERT_LE(v.Element, 12);
            const int g = (v.Element - 1) / 4, i = (v.Element - 1) % 4;
            // Each sensor's cycles come in order.
            if (i == 1) {
                if (lastCycle.count(g)) {
                    EXPECT_GT(v.Cycle, lastCycle[g]);
                }
                lastCycle[g] = v.Cycle;
            }
            if (i != 0) {
                EXPECT_EQ(v.V, ElementValue(i, v.Cycle, sixSensors[size_t(3 * a + g)].Node));
            } else if (a == 0) {
                // RNGE7: the temperature went as an event, the door bits stay.
                EXPECT_EQ(v.V, 0x10);
            }
        }
    }
    // RNGE7 sensors: their temperature with every cycle, by sensor position.
    const auto ev0 = windows[0].Events();
    ASSERT_FALSE(ev0.empty());
    EXPECT_EQ(ev0.front().Kind, 4);
    EXPECT_EQ(ev0.front().Text.substr(3), "41");
    // The other sensors: temperature with bit 8 every fourth cycle, door states between.
    const auto ev1 = windows[1].Events();
    bool temperature = false, closed = false;
    for (const auto &e : ev1) {
        temperature = temperature || (e.Kind == 4 && e.Text == "00 33");
        closed = closed || (e.Kind == 1 && e.Text == std::string(1, '\1'));
    }
    EXPECT_TRUE(temperature);
    EXPECT_TRUE(closed);

    // A door opens: the change arrives after the closed states.
    const size_t before = windows[1].Events().size();
    ASSERT_TRUE(sim.Ok("CANDOOR 4 1"));
    ASSERT_TRUE(sim.Ok("CANCYCLES 4 8"));
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto ev = windows[1].Events();
            for (size_t i = before; i < ev.size(); ++i)
                if (ev[i].Kind == 1 && ev[i].Text == std::string(1, '\2'))
                    return true;
            return false;
        },
        3000));
    EXPECT_EQ(noWindow, 0);
    // No hand-over may reach the windows once they are gone.
    CloseCanInterface();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// ------------------------------------------------------------------ doors and port status

TEST_F(CanSearch, DoorAnswersAndPortStatusReachTheirArea)
{
    // An analyzer that does not report its doors is asked when an area starts.
    ASSERT_NO_FATAL_FAILURE(Start(AnalyzerOnBus(), Products(false)));
    WindowStandIn windows[2];
    ASSERT_NO_FATAL_FAILURE(SearchAndOpenWindows(windows, 2));
    EXPECT_TRUE(CanReceiver->AnalyzerPresent);
    EXPECT_FALSE(CanReceiver->DoorStateReports);
    const auto areas = Devices<TKeloFACan>();
    areas[0]->Reset();
    areas[1]->Reset();
    auto doorState = [](WindowStandIn &W) -> int {
        for (const auto &e : W.Events())
            if (e.Kind == 1 && e.Text.size() == 1)
                return e.Text[0];
        return -1;
    };
    ASSERT_TRUE(PumpUntil([&] { return doorState(windows[0]) >= 0 && doorState(windows[1]) >= 0; }, 3000));
    EXPECT_EQ(doorState(windows[0]), 1);   // door 33: 0 and 0, closed
    EXPECT_EQ(doorState(windows[1]), 2);   // door 34: 100 and 100, open

    // Port status of the second area (its index 2), counts in BCD.
    const size_t before = windows[1].Events().size();
    char id[16];
    std::snprintf(id, sizeof id, "%X", MakeCanId(127, 0, 0x123));
    ASSERT_TRUE(sim.Ok(std::string("CANSEND ") + id + " 000200120034"));
    ASSERT_TRUE(PumpUntil([&] { return windows[1].Events().size() >= before + 2; }, 3000));
    const auto ev = windows[1].Events();
    EXPECT_EQ(ev[before].Kind, 2);
    EXPECT_EQ(ev[before + 1].Kind, 3);
    EXPECT_EQ(ev[before + 1].Text, std::string("\0\0\0\x0C\0\x22\0", 7));
    EXPECT_EQ(windows[0].Events().size(), 1u);
    CloseCanInterface();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// ------------------------------------------------------------------ faults of a real bus

TEST_F(CanSearch, DuplicateKeyStopsRegistration)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    ASSERT_TRUE(sim.Ok("CANFAULT DUPKEY 2"));
    uint16_t running = 0;
    bool failed = false;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Device address 00 00 02 already registered in KELO device list.");
    // Sensors 1 and 2 were entered before the second answer of node 2.
    EXPECT_EQ(CanReceiver->RegisteredCount, 2);
    EXPECT_EQ(running, 2);
    // No EEPROM was read after the failure.
    for (auto *s : Devices<TKeloSenCan>())
        EXPECT_TRUE(s->TypeName.empty());
    EXPECT_EQ(CanReceiver->FrameCount(), 0);
}

TEST_F(CanSearch, MissingPacketLeavesItsSensorInvalid)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    ASSERT_TRUE(sim.Ok("CANFAULT DROP 82 3"));
    WindowStandIn window[1];
    ASSERT_NO_FATAL_FAILURE(SearchAndOpenWindows(window, 1));
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_FALSE(sensors[0]->Valid);
    EXPECT_FALSE(sensors[0]->PacketOk[3]);
    EXPECT_EQ(Rows()[0].Cells[6], "no");
    EXPECT_TRUE(sensors[1]->Valid);
    EXPECT_TRUE(sensors[2]->Valid);
    EXPECT_EQ(Rows()[2].Cells[6], "yes");
    // The EEPROM texts still came.
    EXPECT_EQ(sensors[1]->TypeName.str(), "RNGE7.08");
    // Only the valid sensors' elements make the table, and their values land
    // on their own elements; the invalid sensor's values go nowhere.
    const auto areas = Devices<TKeloFACan>();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]->CycleTab->ElemCount, 8);
    EXPECT_EQ(areas[0]->CanSensorRecords[0], sensors[1]);
    EXPECT_EQ(areas[0]->CanSensorRecords[1], sensors[2]);
    EXPECT_EQ(areas[0]->CanSensorRecords[2], nullptr);
    ASSERT_TRUE(CanReceiver->SendPollFrame());
    ASSERT_TRUE(PumpUntil([&] { return window[0].Values().size() >= 64; }, 3000));
    ExpectSensorValues(window[0], {2, 3});
    CloseCanInterface();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST_F(CanSearch, CycleFramesWithBadPacketNumbersAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    WindowStandIn window[1];
    ASSERT_NO_FATAL_FAILURE(SearchAndOpenWindows(window, 1));
    // Sensor 2's next cycle starts with packet number 0, which would place it on
    // sensor 1's elements; sensor 1's with packet 3, which would reach sensor 2's.
    ASSERT_TRUE(sim.Ok("CANFAULT PACKET 2 0"));
    ASSERT_TRUE(sim.Ok("CANFAULT PACKET 1 3"));
    ASSERT_TRUE(sim.Ok("CANCYCLES * 4"));
    // Four cycles of 12 elements, less the two dropped frames of 3 values.
    ASSERT_TRUE(PumpUntil([&] { return window[0].Values().size() >= 42; }, 3000));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_EQ(window[0].Values().size(), 42u);
    ExpectSensorValues(window[0], {1, 2, 3});
    CloseCanInterface();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Frames beyond a sensor's image are not taken and do not fail the search: every sensor is
// read and named, and the area is built over all three. Taken while its read still runs, the
// first surplus frame is reported (a late one is refused by the next sensor's read or not
// seen at all), and nothing lands in any image.
TEST_F(CanSearch, EepromFramesBeyondTheImageAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    ASSERT_TRUE(sim.Ok("CANFAULT EXTRAEEPROM 1 3"));
    uint16_t running = 0;
    bool failed = true;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_FALSE(failed) << text;
    if (!text.empty()) {
        EXPECT_EQ(text.rfind("Unexpected CAN message 19400001:08[", 0), 0u) << text;
    }
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(sensors.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sensors[i]->TypeName.str(), "RNGE7.08") << i;
        EXPECT_EQ(sensors[i]->GetIdText(), "10_0000" + std::to_string(i + 1)) << i;
    }
    CanReceiver->BuildFunctionAreas(failed, text);
    EXPECT_FALSE(failed) << text;
    const auto areas = Devices<TKeloFACan>();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]->CycleTab->SensorCount, 3);
}

// A frame that does not belong inside one sensor's image: that sensor's read ends there and
// the text says why, but the search goes on with the next sensor and builds its area.
TEST_F(CanSearch, AnUnexpectedEepromFrameIsReportedAndTheSearchGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    ASSERT_TRUE(sim.Ok("CANFAULT STRAYEEPROM 1 10"));
    uint16_t running = 0;
    bool failed = true;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_FALSE(failed) << text;
    EXPECT_EQ(text, "Unexpected CAN message 1A400001:01[00] received while reading EEPROM of KELO Sensor.");
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(sensors.size(), 3u);
    // The first sensor's image stopped after 80 bytes: no texts from it.
    EXPECT_EQ(sensors[0]->TypeName.str(), "");
    EXPECT_EQ(sensors[0]->GetIdText(), "");
    for (uint32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(sensors[i]->TypeName.str(), "RNGE7.08") << i;
        EXPECT_EQ(sensors[i]->GetIdText(), "10_0000" + std::to_string(i + 1)) << i;
    }
    CanReceiver->BuildFunctionAreas(failed, text);
    EXPECT_FALSE(failed) << text;
    EXPECT_EQ(Devices<TKeloFACan>().size(), 1u);
}

// A section of the configuration that does not come: the read stops there, nothing after it
// is asked for, and the analyzer keeps no configuration made of the sections around the gap.
TEST_F(CanSearch, AConfigurationSectionWithoutAnswerIsNotTaken)
{
    ASSERT_NO_FATAL_FAILURE(Start(AnalyzerOnBus(), Products()));
    ASSERT_TRUE(sim.Ok("CANFAULT NOREAD 5000"));
    uint16_t running = 0;
    bool failed = false;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    EXPECT_FALSE(CanReceiver->ConfigReadOk);
    auto *ana = dynamic_cast<TKeloAnaCan *>(CanReceiver->FoundAnalyzer);
    ASSERT_NE(ana, nullptr);
    EXPECT_NE(ana->ConfigState, 2);
    // The sections before it were read, none after it.
    EXPECT_EQ(sim.Command("CANMEMREADS 4500 2048"), "OK 21 2048");
    EXPECT_EQ(sim.Command("CANMEMREADS 5800 4"), "OK 0 0");
    EXPECT_EQ(sim.Command("CANMEMREADS 3EC4 60"), "OK 0 0");
    const TKeloQ60ConfigRecord cleared{};
    EXPECT_EQ(std::memcmp(ana->Config.Bytes, cleared.Bytes, sizeof cleared.Bytes), 0);
}

TEST_F(CanSearch, ErrorFramesDoNotDisturbSearchOrCycleData)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors()));
    ASSERT_TRUE(sim.Ok("CANFAULT ERRORFRAMES 1"));
    WindowStandIn window[1];
    ASSERT_NO_FATAL_FAILURE(SearchAndOpenWindows(window, 1));
    for (auto *s : Devices<TKeloSenCan>()) {
        EXPECT_TRUE(s->Valid);
        EXPECT_EQ(s->TypeName.str(), "RNGE7.08");
    }
    ASSERT_TRUE(CanReceiver->SendPollFrame());
    ASSERT_TRUE(PumpUntil([&] { return window[0].Values().size() >= 96; }, 3000));
    ExpectSensorValues(window[0], {1, 2, 3});
    CloseCanInterface();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace
