// The analyzer's embedded CAN as the simulator carries it onto the simulated bus, checked
// against the gateway itself: what goes on the bus for a request, and which answers of the
// bus come back to the service port.
#include "SimBusFixture.h"
#include "SimCanGateway.h"

#include <algorithm>

namespace {

const char *const kScenario = R"(
[Analyzer]
Address=1
[CanBus]
BitRate=500
[CanAnalyzer]
Analyzer=1
Node=0x123
FA=1,0,0,3,8000
[CanSensor]
Node=7
[CanSensor]
Node=8
[CanSensor]
Node=9
)";

// The identifier of a relayed answer (its first four bytes, least significant first).
uint32_t IdOf(const sim::Analyzer::Reply &r)
{
    uint32_t id = 0;
    for (int i = 0; i < 4 && i < static_cast<int>(r.payload.size()); ++i)
        id |= static_cast<uint32_t>(static_cast<uint8_t>(r.payload[static_cast<size_t>(i)])) << (8 * i);
    return id;
}

class SimCanGateway : public ::testing::Test, protected TSimBus {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("SimCanGatewayTest"); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenBus(kScenario, "simcangateway", true));
        gateway = std::make_unique<sim::CanGateway>(bus, link, *link.FindAnalyzer(1), 0x123);
    }
    void TearDown() override
    {
        gateway.reset();
        CloseBus();
    }
    // A request that collects every answer for a while (as many as Count).
    static sim::EmbeddedCanRequest Collecting(uint32_t Id, std::string Data, bool Standard = false, size_t Count = 100)
    {
        sim::EmbeddedCanRequest q;
        q.frame = sim::CanFrame{Id, std::move(Data)};
        q.standard = Standard;
        q.collect = true;
        q.collectMs = 50;
        q.count = Count;
        return q;
    }
    std::vector<uint32_t> Ids(const std::vector<sim::Analyzer::Reply> &Answers) const
    {
        std::vector<uint32_t> ids;
        for (const auto &r : Answers)
            ids.push_back(IdOf(r));
        return ids;
    }

    std::unique_ptr<sim::CanGateway> gateway;
};

} // namespace

// The device query through the service port: the request goes on the bus as it is, and the
// sensors' answers come back; the analyzer's own node answers on the bus as well, but an
// analyzer does not hear itself, and its answer is not relayed as if a sensor had given it.
TEST_F(SimCanGateway, TheDeviceQueryBringsTheSensorsButNotTheAnalyzersOwnNode)
{
    const auto answers = gateway->Forward(Collecting(0x00380000, ""));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().id, 0x00380000u);
    EXPECT_FALSE(sent.front().standard);
    // The analyzer's node did answer on the bus.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const sim::BusFrame &f) { return f.id == 0x10000123u; }));
    EXPECT_EQ(Ids(answers), (std::vector<uint32_t>{0x10000007, 0x10000008, 0x10000009}));
    for (const auto &r : answers) {
        EXPECT_EQ(r.type, 'A');
        EXPECT_EQ(r.version, 0x50);
    }
}

// A request for fewer answers than the bus gives gets as many as it asked for.
TEST_F(SimCanGateway, ARequestForFewerAnswersGetsNoMore)
{
    for (size_t count : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(count);
        const auto answers = gateway->Forward(Collecting(0x00380000, "", false, count));
        EXPECT_EQ(answers.size(), count);
    }
    // A request that collects nothing gets nothing back.
    sim::EmbeddedCanRequest q = Collecting(0x00380000, "");
    q.collect = false;
    EXPECT_TRUE(gateway->Forward(q).empty());
}

// The sensors' boot loader speaks on 11-bit identifiers: a 5.1 request (its type where a
// 29-bit type stands, then the node) goes on the bus as a standard frame of node << 4 | type,
// and the boot loader's answer comes back as 5.1 in the same form.
TEST_F(SimCanGateway, BootLoaderRequestsGoOnTheBusWithElevenBitIdentifiers)
{
    // Sensor 7 into its boot loader (type 46, answered by 47), through the service port.
    auto answers = gateway->Forward(Collecting(46u << 22 | 1u << 19 | 7, ""));
    ASSERT_EQ(Ids(answers), (std::vector<uint32_t>{47u << 22 | 7}));
    ASSERT_TRUE(can29->Find(7) && can29->Find(7)->BootMode());

    // SELECT_NODE (type 0) with its NNB 0 on the boot loader's segment 7.
    sent.clear();
    answers = gateway->Forward(Collecting(0u << 22 | 7, std::string(1, '\0'), true));
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().standard);
    EXPECT_EQ(sent.front().id, 0x070u);
    EXPECT_EQ(sent.front().len, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].version, 0x51);
    EXPECT_EQ(IdOf(answers[0]), 0u << 22 | 7);
    // Length 2: the boot loader's version and "selected".
    ASSERT_EQ(answers[0].payload.size(), 7u);
    EXPECT_EQ(static_cast<uint8_t>(answers[0].payload[4]), 2);
    EXPECT_EQ(static_cast<uint8_t>(answers[0].payload[5]), sim::Can29Sensor::BootLoaderVersion);
    EXPECT_EQ(static_cast<uint8_t>(answers[0].payload[6]), 1);
    // Another node's segment: its boot loader is not running, nobody answers.
    EXPECT_TRUE(gateway->Forward(Collecting(0u << 22 | 8, std::string(1, '\0'), true)).empty());
}
