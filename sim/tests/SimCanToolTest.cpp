// Sensors in application mode, frame by frame, against the bytes the CAN address tool's
// descriptions give: block select, byte and bulk reads, pair writes, controller data,
// error status, installation messages and live values, and the faults.
#include "SimBusFixture.h"
#include "SimCan29.h"
#include "SimCanBus.h"
#include "SimCanTool.h"
#include "SimLink.h"
#include "SimScenario.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const char *kScenario = R"([Analyzer]
Address=1
[CanSensor]
Node=0x28001
SubKind=9
Image=ATMEL
IdText=10_00001
Logical=3
[CanSensor]
Node=0x28002
SubKind=9
Image=M950
IdText=10_00002
[CanSensor]
Node=0x28003
SubKind=9
IdText=10_00003
)";

constexpr uint32_t A = 0x28001, M = 0x28002;

uint32_t ToSensor(uint8_t type, uint32_t node) { return uint32_t(type) << 22 | 1u << 19 | node; }
uint32_t ToPc(uint8_t type, uint32_t node) { return uint32_t(type) << 22 | node; }

class SimCanTool : public ::testing::Test, protected TSimBus {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("SimCanToolTest"); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenBus(ScenarioText(), "simcantool", true));
        tool = std::make_unique<sim::CanToolSensors>(bus, *devices, 500000);
    }
    void TearDown() override
    {
        tool.reset();
        CloseBus();
    }
    std::vector<sim::BusFrame> Ask(uint32_t id, Bytes bytes)
    {
        sent.clear();
        sim::BusFrame f;
        f.id = id;
        f.len = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), f.data);
        bus.Deliver(f);
        return sent;
    }
    virtual std::string ScenarioText() const { return kScenario; }
    static Bytes Data(const sim::BusFrame &f) { return Bytes(f.data, f.data + f.len); }
    std::string Control(const std::string &line) { return tool->Control(line).value_or("(none)"); }

    std::unique_ptr<sim::CanToolSensors> tool;
};

// The bus of Q60Desk's demo (canbus.ini): sensors at the CAN addresses 1 to 3 whose device
// numbers are 10_00001 to 10_00003.
class SimCanToolOnTheDemoBus : public SimCanTool {
protected:
    std::string ScenarioText() const override
    {
        return q60test::ReadFile(std::string(Q60_SIM_DIR) + "/scenarios/canbus.ini");
    }
};

} // namespace

TEST_F(SimCanTool, ImagesCarryTheirLayoutAndChecksum)
{
    const Bytes &a = devices->FindSensor(A)->eeprom;
    ASSERT_EQ(a.size(), 2048u);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 16);
    EXPECT_EQ(std::string(a.begin() + 2, a.begin() + 6), "2.01");
    EXPECT_EQ(std::string(a.begin() + 14, a.begin() + 22), "RNGE7.08");
    EXPECT_EQ(std::string(a.begin() + 32, a.begin() + 40), "10_00001");
    EXPECT_EQ(a[40], 1);   // 500 kbit/s
    EXPECT_EQ(a[41], 3);
    uint16_t sum = 0;
    for (size_t i = 0; i < 2046; ++i)
        sum = static_cast<uint16_t>(sum + a[i]);
    EXPECT_EQ(a[2046] | a[2047] << 8, static_cast<uint16_t>(~sum));
    const Bytes &m = devices->FindSensor(M)->eeprom;
    ASSERT_EQ(m.size(), 512u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 4);
    // The plain sensor keeps its 256-byte image.
    EXPECT_EQ(devices->FindSensor(0x28003)->eeprom.size(), 256u);
}

TEST_F(SimCanTool, BlocksReadsAndWrites)
{
    auto out = Ask(ToSensor(104, A), {0x01});
    ASSERT_EQ(out.size(), 1u);   // only this handler answers
    EXPECT_EQ(out[0].id, ToPc(105, A));
    EXPECT_EQ(Data(out[0]), (Bytes{0x81}));   // block 1, block-structured EEPROM
    out = Ask(ToSensor(100, A), {0x00, 0x01});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Data(out[0]), (Bytes{0, 0}));   // bytes 256 and 257
    out = Ask(ToSensor(98, A), {0x10, 0xAB, 0x11, 0xCD});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, ToPc(99, A));
    EXPECT_EQ(Data(out[0]), (Bytes{0x10, 0xAB, 0x11, 0xCD}));
    EXPECT_EQ(devices->FindSensor(A)->eeprom[0x110], 0xAB);
    // The configuration reset is not answered.
    EXPECT_TRUE(Ask(ToSensor(98, A), {}).empty());
    EXPECT_EQ(Control("CANAPP 0x28001 STATE"), "OK block=1 writes=1 resets=1 bulk=0 installs=0");

    out = Ask(ToSensor(104, M), {0x00});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Data(out[0]), (Bytes{0x00}));   // the older EEPROM has no blocks
    out = Ask(ToSensor(100, M), {1, 0, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Data(out[0]), (Bytes{4, 1, 'c', 'a', 'n', '_', '4', 'd'}));
}

TEST_F(SimCanTool, BulkReadAndItsFaults)
{
    auto out = Ask(ToSensor(106, A), {0, 0, 0, 8});   // 2048 bytes from 0
    ASSERT_EQ(out.size(), 293u);                      // 292 frames of 7, one of 4
    EXPECT_EQ(out[0].id, ToPc(107, A));
    EXPECT_EQ(Data(out[0]), (Bytes{0, 2, 16, '2', '.', '0', '1', 'a'}));
    EXPECT_EQ(out[256].data[0], 0);   // the sequence byte wraps
    EXPECT_EQ(out[292].len, 5);

    EXPECT_EQ(Control("CANAPP 0x28001 STALL 300"), "OK");
    out = Ask(ToSensor(106, A), {0, 0, 0, 8});
    ASSERT_EQ(out.size(), 43u);
    EXPECT_EQ(out[42].len, 1 + 300 - 42 * 7);
    // Once: the next request is served in full.
    out = Ask(ToSensor(106, A), {0x2C, 0x01, 0xD4, 0x06});   // 1748 bytes from 300
    EXPECT_EQ(out.size(), 250u);

    EXPECT_EQ(Control("CANAPP 0x28001 NOBULK 1"), "OK");
    EXPECT_TRUE(Ask(ToSensor(106, A), {0, 0, 0, 8}).empty());
}

TEST_F(SimCanTool, FaultsAndOtherAnswers)
{
    EXPECT_EQ(Control("CANAPP 0x28001 ECHO 1"), "OK");
    auto out = Ask(ToSensor(98, A), {0x29, 0x05});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Data(out[0]), (Bytes{0x29, 0xFA}));   // the value comes back wrong
    EXPECT_EQ(Data(Ask(ToSensor(98, A), {0x29, 0x05})[0]), (Bytes{0x29, 0x05}));
    // Confirmations that repeat only part of the pairs, or more than them, until the count
    // is used up; the pairs are written all the same.
    const uint8_t next = Data(Ask(ToSensor(100, A), {0x2A})[0]).at(0);
    const struct {
        const char *control;
        Bytes confirmed;
    } echoes[] = {{"CANAPP 0x28001 ECHO 1 FEWER", {0x28, 0x01}},
                  {"CANAPP 0x28001 ECHO 1 MORE", {0x28, 0x01, 0x29, 0x07, 0x2A, next}}};
    for (const auto &e : echoes) {
        SCOPED_TRACE(e.control);
        EXPECT_EQ(Control(e.control), "OK");
        out = Ask(ToSensor(98, A), {0x28, 0x01, 0x29, 0x07});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Data(out[0]), e.confirmed);
        EXPECT_EQ(Data(Ask(ToSensor(100, A), {0x28, 0x29})[0]), (Bytes{0x01, 0x07}));
        EXPECT_EQ(Data(Ask(ToSensor(98, A), {0x29, 0x05})[0]), (Bytes{0x29, 0x05}));
    }
    EXPECT_EQ(Control("CANAPP 0x28001 ECHO 1 LOUDER"),
              "ERR unknown CANAPP command or bad argument: CANAPP 0x28001 ECHO 1 LOUDER");

    out = Ask(ToSensor(34, A), {});
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(Data(out[0]), (Bytes{0x61, 'A', 'T', 'M', 'E', 'G', 'A', 0}));
    EXPECT_EQ(Data(out[5]), (Bytes{0x66, 3}));
    out = Ask(ToSensor(38, A), {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Data(out[0]), (Bytes{0, 0}));
    EXPECT_EQ(Control("CANAPP 0x28001 PROBLEMS 0x8085"), "OK");
    EXPECT_EQ(Data(Ask(ToSensor(38, A), {})[0]), (Bytes{6, 0, 1, 1, 0x05}));

    EXPECT_EQ(Data(Ask(ToSensor(21, A), {3, 5, 0, 0x20})[0]), (Bytes{3}));
    EXPECT_EQ(Ask(ToSensor(23, A), {0x41, 1})[0].id, ToPc(24, A));

    devices->FindSensor(A)->covered = true;
    out = Ask(73u << 22 | 5u << 19, {100, 0, 50, 0});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, ToPc(9, A));
    EXPECT_EQ(Data(out[0]), (Bytes{1, 0, 40, 40, 40, 40, 0}));
    EXPECT_EQ(out[1].data[2], 150 + 0x28002 % 10);

    EXPECT_EQ(Control("CANAPP 0x28001 OLDSW can_4d20"), "OK");
    const Bytes &a = devices->FindSensor(A)->eeprom;
    EXPECT_EQ(std::string(a.begin() + 6, a.begin() + 14), "can_4d20");
    EXPECT_EQ(Control("CANAPP 0x28001 BADSUM"), "OK");
    EXPECT_EQ(Control("CANAPP 0x28001 SUM"), "OK");
    EXPECT_EQ(Control("CANAPP 0x28001 POKE 41 07"), "OK");
    EXPECT_EQ(a[41], 7);

    EXPECT_EQ(Control("CANAPP 0x28001 SILENT 1"), "OK");
    EXPECT_TRUE(Ask(ToSensor(104, A), {0}).empty());
    out = Ask(7u << 19, {});   // the device query: the silent sensor does not answer
    EXPECT_EQ(out.size(), 2u);
    for (const auto &f : out)
        EXPECT_NE(f.id & 0x7FFFF, A);

    sent.clear();
    EXPECT_EQ(Control("CANAPP OTHERTOOL"), "OK");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 6u << 19);
    EXPECT_EQ(Control("CANAPP 0x28003 STATE").rfind("ERR", 0), 0u);
    EXPECT_FALSE(tool->Control("CANFRAMES").has_value());
}

TEST_F(SimCanTool, AnEepromAnswerSentTwice)
{
    // The second answer from now goes out twice, once.
    EXPECT_EQ(Control("CANAPP 0x28002 DUPLICATE 2"), "OK");
    EXPECT_EQ(Ask(ToSensor(104, M), {0}).size(), 1u);
    auto out = Ask(ToSensor(100, M), {32, 33});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Data(out[0]), (Bytes{'1', '0'}));
    EXPECT_EQ(Data(out[1]), Data(out[0]));
    EXPECT_EQ(Ask(ToSensor(100, M), {32, 33}).size(), 1u);
    // Every third answer from the first on, across the kinds, until it is ended.
    EXPECT_EQ(Control("CANAPP 0x28001 DUPLICATE 1 3"), "OK");
    const size_t counts[] = {2, 1, 1};
    for (size_t n : counts)
        EXPECT_EQ(Ask(ToSensor(104, A), {0}).size(), n);
    out = Ask(ToSensor(106, A), {0, 0, 14, 0});   // two bulk frames: the first repeats
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data[0], 0);
    EXPECT_EQ(out[1].data[0], 0);
    EXPECT_EQ(out[2].data[0], 1);
    EXPECT_EQ(Control("CANAPP 0x28001 DUPLICATE 0"), "OK");
    EXPECT_EQ(Ask(ToSensor(104, A), {0}).size(), 1u);
    EXPECT_EQ(Control("CANAPP 0x28001 DUPLICATE 1 0").rfind("ERR", 0), 0u);
}

TEST(SimCanToolScenario, TheShippedScenarioOfTheCanAddressTool)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(std::string(Q60_SIM_DIR) + "/scenarios/cantool.ini", s, error)) << error;
    sim::CanBusSetting bus;
    ASSERT_TRUE(sim::ParseCanBusSections(s.otherSections, bus, error)) << error;
    ASSERT_EQ(bus.sensors.size(), 3u);
    ASSERT_EQ(bus.analyzers.size(), 1u);
    EXPECT_EQ(bus.analyzers[0].subKind, 33);
    for (const auto &sensor : bus.sensors) {
        EXPECT_EQ(sensor.subKind, 9);
        EXPECT_FALSE(sensor.image.empty());
        EXPECT_EQ(sensor.node, 10u * 16384 + sensor.logical);
    }
    EXPECT_EQ(bus.sensors[2].image, "M950");
}

// The CAN address tool's scan on the demo bus: shut up, switch to physical addressing, device
// query. The sensors answer as the tool's sensors (kind 1, 9) under their device numbers and
// serve their configuration there; Q60Desk's search still reaches them at their CAN
// addresses. The tool's reset at its stop brings them back to normal operation: answering
// under their addresses and sending their cycles on the poll again.
TEST_F(SimCanToolOnTheDemoBus, TheToolsScanFindsTheSensorsUnderTheirDeviceNumbers)
{
    constexpr uint32_t Shutup = 17u << 22 | 5u << 19, Physical = 15u << 22 | 5u << 19, Query = 7u << 19;
    constexpr uint32_t Reset = 16u << 22 | 5u << 19, Poll = 74u << 22 | 5u << 19;
    const uint32_t first = 10u * 16384 + 1;
    auto nodes = [](const std::vector<sim::BusFrame> &Frames, uint8_t Type) {
        std::vector<std::pair<uint32_t, Bytes>> out;
        for (const auto &f : Frames)
            if ((f.id >> 22) == Type)
                out.emplace_back(f.id & 0x7FFFF, Data(f));
        return out;
    };
    using Answers = std::vector<std::pair<uint32_t, Bytes>>;
    EXPECT_EQ(nodes(Ask(Query, {}), 64), (Answers{{1, {1, 9}}, {2, {1, 9}}, {3, {1, 9}}}));

    EXPECT_TRUE(Ask(Shutup, {1}).empty());
    EXPECT_TRUE(Ask(Physical, {0}).empty());
    EXPECT_EQ(nodes(Ask(Query, {}), 64), (Answers{{first, {1, 9}}, {first + 1, {1, 9}}, {first + 2, {1, 9}}}));
    // The tool reads the configuration under the device number: block, bytes, controller data.
    EXPECT_EQ(nodes(Ask(ToSensor(104, first), {0x80}), 105), (Answers{{first, {0x80}}}));
    EXPECT_EQ(nodes(Ask(ToSensor(100, first), {14, 15, 16, 17, 18, 19, 20, 21}), 101),
              (Answers{{first, {'R', 'N', 'G', 'E', '7', '.', '0', '8'}}}));
    EXPECT_EQ(nodes(Ask(ToSensor(100, first), {32, 33, 34, 35, 36, 37, 38, 41}), 101).at(0).second,
              (Bytes{'1', '0', '_', '0', '0', '0', '0', 1}));
    EXPECT_EQ(nodes(Ask(ToSensor(34, first + 2), {}), 35).size(), 6u);
    EXPECT_EQ(nodes(Ask(ToSensor(38, first + 1), {}), 39), (Answers{{first + 1, {0, 0}}}));
    // The software update's commands too (NNB and CRIS here).
    EXPECT_EQ(nodes(Ask(ToSensor(44, first + 1), {4, 5}), 45), (Answers{{first + 1, {4, 5}}}));
    EXPECT_EQ(can29->Find(2)->CRIS(), 5);
    // Kept quiet: a poll brings no cycles.
    Ask(Poll, {});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(nodes(sent, 10).empty());

    // The reset of all sensors: normal operation again.
    EXPECT_TRUE(Ask(Reset, {}).empty());
    EXPECT_EQ(devices->Control("CANQUIET"), std::optional<std::string>("OK 0"));
    EXPECT_EQ(nodes(Ask(Query, {}), 64), (Answers{{1, {1, 9}}, {2, {1, 9}}, {3, {1, 9}}}));
    sent.clear();
    bus.Deliver([&] {
        sim::BusFrame f;
        f.id = Poll;
        return f;
    }());
    EXPECT_TRUE(q60test::PumpUntil([&] { return !nodes(sent, 10).empty(); }, 2000));
    EXPECT_EQ(nodes(sent, 10).at(0).first, 1u);

    // Q60Desk's EEPROM read at the CAN address: block 0, then the type text.
    EXPECT_EQ(nodes(Ask(ToSensor(104, 2), {0}), 105), (Answers{{2, {0x80}}}));
    EXPECT_EQ(nodes(Ask(ToSensor(100, 2), {32, 33, 34, 35, 36, 37, 38, 39}), 101),
              (Answers{{2, {'1', '0', '_', '0', '0', '0', '0', '2'}}}));
    // The release after a search ends physical addressing as well.
    Ask(Physical, {0});
    Ask(Shutup | 2u << 19, {0});
    EXPECT_EQ(nodes(Ask(Query, {}), 64).at(0).first, 1u);
}
