// The simulator's devices on the CAN bus, checked against literal identifiers
// and bytes: the device search, VKX over CAN, EEPROM reads, the poll and the
// faults the control channel injects.
#include "SimBusFixture.h"
#include "SimAnalyzer.h"
#include "SimCanBus.h"
#include "SimLink.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Text(const sim::BusFrame &f)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X:", f.id);
    std::string s = b;
    for (int i = 0; i < f.len; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", f.data[i]);
        s += b;
    }
    return s;
}

sim::BusFrame In(uint32_t id, std::vector<uint8_t> bytes)
{
    sim::BusFrame f;
    f.id = id;
    f.len = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data);
    return f;
}

const char *const kScenario = R"(
[Analyzer]
Address=1
FeatureFlags=0x01020304
[CanBus]
BitRate=250
[CanAnalyzer]
Analyzer=1
Node=0x123
FA=0x21,3,1,1,8000
[CanSensor]
Node=7
Direct=1
Reported=1
Address=7
Slots=5:1,6:2
Flags=0x7B
BusId=0x123456
Config=9
CycleTime=8000
Elements=0x80,1,2,3
Type=RNGE7.08
Firmware=V2.31
IdText=10_09715
Temperature=0x41
)";

class SimCanBus : public ::testing::Test, protected TSimBus {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("SimCanBusTest"); }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenBus(kScenario, "simcanbus", false)); }
    void TearDown() override { CloseBus(); }
    std::vector<std::string> Ask(uint32_t id, std::vector<uint8_t> bytes)
    {
        sent.clear();
        bus.Deliver(In(id, std::move(bytes)));
        std::vector<std::string> out;
        for (const auto &f : sent)
            out.push_back(Text(f));
        return out;
    }
};

TEST_F(SimCanBus, ScenarioSections)
{
    EXPECT_TRUE(setting.present);
    EXPECT_EQ(setting.bitRate, 250000u);
    ASSERT_EQ(setting.analyzers.size(), 1u);
    EXPECT_EQ(setting.analyzers[0].node, 0x123u);
    ASSERT_EQ(setting.sensors.size(), 1u);
    EXPECT_EQ(setting.sensors[0].areaSlots.size(), 2u);
    std::string error;
    sim::Scenario bad;
    for (const char *text : {"[Analyzer]\n[CanSensor]\nElements=1,2,3,4,5,6,7,8,9,10,11,12\n",
                             "[Analyzer]\n[CanSensor]\nSlots=1:1,2:2,3:3,4:4\n",
                             "[Analyzer]\n[CanAnalyzer]\nFA=1,2,3\n", "[Analyzer]\n[CanBus]\nColour=red\n"}) {
        ASSERT_TRUE(sim::ParseScenario(text, ".", bad, error)) << text;
        sim::CanBusSetting s;
        EXPECT_FALSE(sim::ParseCanBusSections(bad.otherSections, s, error)) << text;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

TEST(SimCanBusScenario, TheDescribedSectionsAreTaken)
{
    std::ifstream in(std::string(Q60_SIM_DIR) + "/SimScenario.h");
    std::string line, example;
    while (std::getline(in, line))
        if (line.rfind("//   ", 0) == 0)
            example += line.substr(5) + "\n";
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(example, ".", s, error)) << error;
    sim::CanBusSetting c;
    ASSERT_TRUE(sim::ParseCanBusSections(s.otherSections, c, error)) << error;
    EXPECT_EQ(c.hub, "/tmp/q60canbus-demo.sock");
    ASSERT_EQ(c.analyzers.size(), 1u);
    ASSERT_EQ(c.analyzers[0].fas.size(), 1u);
    EXPECT_EQ(c.analyzers[0].fas[0].cycleTime, 8000);
    ASSERT_EQ(c.sensors.size(), 1u);
    EXPECT_EQ(c.sensors[0].busId, 0x123456u);
    EXPECT_EQ(c.sensors[0].idText, "10_09715");
    EXPECT_EQ(c.sensors[0].temperature, 0x40);

    // The shipped bus of sensors.
    ASSERT_TRUE(sim::LoadScenario(std::string(Q60_SIM_DIR) + "/scenarios/canbus.ini", s, error)) << error;
    ASSERT_TRUE(sim::ParseCanBusSections(s.otherSections, c, error)) << error;
    EXPECT_TRUE(c.analyzers.empty());
    ASSERT_EQ(c.sensors.size(), 3u);
    EXPECT_EQ(c.sensors[2].areaSlots.at(0), std::make_pair(uint8_t(1), uint8_t(3)));
}

TEST_F(SimCanBus, DeviceSearchAnswers)
{
    // Device query: function 0 to class 7. The analyzer (kind 2) and the sensor (kind 1) answer.
    EXPECT_EQ(Ask(0x00380000, {}), (std::vector<std::string>{"10000123:02 01", "10000007:01 01"}));
    // Analyzer query: function 1, class 2, its node: 1 FA, 1 sensor; the FA; the sensor's four packets.
    EXPECT_EQ(Ask(0x00500123, {}),
              (std::vector<std::string>{"10400123:01 01", "10800123:21 03 01 01 1F 40",
                                        "10C00007:01 87 05 01 06 02 FF FF", "10C00007:02 7B 12 34 56 09 1F 40",
                                        "10C00007:03 04 80 01 02 03 00 00", "10C00007:04 00 00 00 00 00 00 00"}));
    // Sensor query: function 2, class 1, its node: the same packets as code 82.
    const auto direct = Ask(0x00880007, {});
    ASSERT_EQ(direct.size(), 4u);
    EXPECT_EQ(direct[0], "14800007:01 87 05 01 06 02 FF FF");
    // Another node, another class: nothing.
    EXPECT_TRUE(Ask(0x00880008, {}).empty());
    EXPECT_TRUE(Ask(0x00580123, {}).empty());
}

TEST_F(SimCanBus, VkxOverCan)
{
    // 'F' 1.0 query: 11 02 46 10 -> one frame, the flags least significant byte first.
    EXPECT_EQ(Ask(0x1C100123, {0x11, 0x02, 0x46, 0x10}),
              (std::vector<std::string>{"1C400123:11 06 46 10 04 03 02 01"}));
    // 'I' 1.7: a 12-byte payload in 3 frames.
    const auto id17 = Ask(0x1C100123, {0x11, 0x02, 0x49, 0x17});
    ASSERT_EQ(id17.size(), 3u);
    EXPECT_EQ(id17[0].substr(9, 8), "31 0E 49");
    EXPECT_EQ(id17[1].substr(9, 2), "32");
    EXPECT_EQ(id17[2].substr(9, 2), "33");
    // 'M' 1.1 of 98 bytes from 0x4500: 15 frames of the memory image.
    const auto mem = Ask(0x1C100123, {0x11, 0x06, 0x4D, 0x11, 0x00, 0x45, 0x00, 98});
    ASSERT_EQ(mem.size(), 15u);
    EXPECT_EQ(mem[0].substr(9), "F1 68 4D 11 00 45 00 62");
    EXPECT_EQ(mem[14].substr(9, 2), "FF");
    // A read left unanswered once, and only the one from that address.
    ASSERT_TRUE(devices->Control("CANFAULT NOREAD 4500") == std::optional<std::string>("OK"));
    EXPECT_EQ(Ask(0x1C100123, {0x11, 0x06, 0x4D, 0x11, 0x62, 0x45, 0x00, 98}).size(), 15u);
    EXPECT_TRUE(Ask(0x1C100123, {0x11, 0x06, 0x4D, 0x11, 0x00, 0x45, 0x00, 98}).empty());
    EXPECT_EQ(Ask(0x1C100123, {0x11, 0x06, 0x4D, 0x11, 0x00, 0x45, 0x00, 98}).size(), 15u);
    EXPECT_EQ(devices->Control("CANMEMREADS 4500 2048"), std::optional<std::string>("OK 3 294"));
    // A request frame that is not frame 1 of 1, or whose L overruns it: no answer.
    EXPECT_TRUE(Ask(0x1C100123, {0x12, 0x02, 0x46, 0x10}).empty());
    EXPECT_TRUE(Ask(0x1C100123, {0x11, 0x07, 0x46, 0x10}).empty());
}

TEST_F(SimCanBus, EepromBlockAndReads)
{
    // Reads before the block is enabled are not answered.
    EXPECT_TRUE(Ask(0x19080007, {0, 1, 2, 3, 4, 5, 6, 7}).empty());
    EXPECT_EQ(Ask(0x1A080007, {0x00}), (std::vector<std::string>{"1A400007:00"}));
    // Bytes 6..13 hold the firmware text.
    EXPECT_EQ(Ask(0x19080007, {6, 7, 8, 9, 10, 11, 12, 13}),
              (std::vector<std::string>{"19400007:56 32 2E 33 31 20 20 20"}));
    ASSERT_TRUE(devices->Control("CANFAULT EXTRAEEPROM 7 2") == std::optional<std::string>("OK"));
    EXPECT_EQ(Ask(0x19080007, {248, 249, 250, 251, 252, 253, 254, 255}).size(), 3u);
    EXPECT_EQ(Ask(0x19080007, {248, 249, 250, 251, 252, 253, 254, 255}).size(), 1u);
    // A block answer inside the image, after the answer to the second read, once.
    ASSERT_TRUE(devices->Control("CANFAULT STRAYEEPROM 7 2") == std::optional<std::string>("OK"));
    EXPECT_EQ(Ask(0x19080007, {0, 1, 2, 3, 4, 5, 6, 7}).size(), 1u);
    const auto answers = Ask(0x19080007, {8, 9, 10, 11, 12, 13, 14, 15});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].substr(0, 9), "19400007:");
    EXPECT_EQ(answers[1], "1A400007:00");
    EXPECT_EQ(Ask(0x19080007, {8, 9, 10, 11, 12, 13, 14, 15}).size(), 1u);
    EXPECT_FALSE(devices->Control("CANFAULT STRAYEEPROM 7 33").value_or("").rfind("OK", 0) == 0);
}

TEST_F(SimCanBus, PollGivesEightCyclesUnlessQuiet)
{
    EXPECT_TRUE(Ask(0x12A80000, {}).empty());   // the cycles follow on the timer
    q60test::PumpUntil([&] { return sent.size() >= 16; }, 2000);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    ASSERT_EQ(sent.size(), 16u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].id, 0x02800007u);
        EXPECT_EQ(sent[i].data[0], i % 2 + 1);   // packets 1 and 2 of each cycle
        EXPECT_EQ(sent[i].data[1], i / 2);       // the cycle counter
    }
    // Packet 1: the status element (temperature, door closed), elements 1 and 2.
    EXPECT_EQ(Text(sent[2]), "02800007:01 01 41 10 0A 8D 0E 75");
    // Shut up: a poll gives nothing.
    Ask(0x04780000, {0x01});
    EXPECT_EQ(devices->Control("CANQUIET"), std::optional<std::string>("OK 1"));
    sent.clear();
    bus.Deliver(In(0x12A80000, {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(sent.empty());
}

TEST_F(SimCanBus, RestingAndCoveredValuesOfTheScenario)
{
    sim::Scenario s;
    sim::CanBusSetting c;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\n[CanSensor]\nNode=7\nResting=0x800\nCovered=0x790\n", ".", s, error));
    ASSERT_TRUE(sim::ParseCanBusSections(s.otherSections, c, error)) << error;
    ASSERT_EQ(c.sensors.size(), 1u);
    EXPECT_EQ(c.sensors[0].resting, std::optional<uint16_t>(0x800));
    EXPECT_EQ(c.sensors[0].covered, 0x790);
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\n[CanSensor]\nResting=0x1000\n", ".", s, error));
    EXPECT_FALSE(sim::ParseCanBusSections(s.otherSections, c, error));
    EXPECT_NE(error.find("Resting 0..0xFFF"), std::string::npos) << error;

    // The sensor rests at 0x800 with a ripple of the cycle counter; covered, every
    // measuring element reports the covered value. The status element stays.
    devices->FindSensor(7)->s.resting = 0x800;
    devices->FindSensor(7)->s.covered = 0x790;
    const auto poll = [&] {
        sent.clear();
        bus.Deliver(In(0x12A80000, {}));
        q60test::PumpUntil([&] { return sent.size() >= 16; }, 2000);
    };
    poll();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Text(sent[0]), "02800007:01 00 41 10 08 00 08 00");
    EXPECT_EQ(Text(sent[2]), "02800007:01 01 41 10 08 01 08 01");
    EXPECT_EQ(Text(sent[3]), "02800007:02 01 08 01");
    ASSERT_EQ(devices->Control("CANCOVER 7 1"), std::optional<std::string>("OK"));
    poll();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Text(sent[0]), "02800007:01 08 41 10 07 90 07 90");
    EXPECT_EQ(Text(sent[1]), "02800007:02 08 07 90");
}

TEST_F(SimCanBus, InjectedFaults)
{
    ASSERT_EQ(devices->Control("CANFAULT DUPKEY 9"), std::optional<std::string>("OK"));
    EXPECT_EQ(Ask(0x00380000, {}).back(), "10000009:01 01");
    EXPECT_EQ(Ask(0x00380000, {}).size(), 2u);   // once only
    ASSERT_EQ(devices->Control("CANFAULT DROP 82 3"), std::optional<std::string>("OK"));
    const auto packets = Ask(0x00880007, {});
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2].substr(9, 2), "04");
    ASSERT_EQ(devices->Control("CANFAULT ERRORFRAMES 1"), std::optional<std::string>("OK"));
    Ask(0x00880007, {});
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_TRUE(sent[0].error);
    EXPECT_FALSE(sent[1].error);
    ASSERT_EQ(devices->Control("CANFAULT OFF"), std::optional<std::string>("OK"));
    EXPECT_EQ(Ask(0x00880007, {}).size(), 4u);
    EXPECT_EQ(devices->Control("CANFAULT PACKET 99 0")->rfind("ERR", 0), 0u);
    EXPECT_EQ(devices->Control("PING"), std::nullopt);
}

} // namespace
