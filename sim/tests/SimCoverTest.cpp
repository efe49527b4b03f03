// Covering sensors in the installation stream over all areas, the product
// records of the sensors on the bus, the run level after a restart and the
// search bracket under which sensors answer by device number.
#include "SimControl.h"
#include "SimCover.h"
#include "SimLink.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using q60test::B;
namespace fs = std::filesystem;

sim::Frame Rq(char type, uint8_t version, const std::string &payload)
{
    sim::Frame f;
    f.dst = 1;
    f.src = 254;
    f.type = type;
    f.version = version;
    f.payload = payload;
    return f;
}

void Le32(std::vector<uint8_t> &m, uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

// Values of a 'Y' datagram: two 12-bit values in three bytes after key and sequence.
std::vector<int> Values(const std::string &Payload)
{
    std::vector<int> v;
    for (size_t i = 2; i + 2 < Payload.size(); i += 3) {
        const uint8_t b1 = uint8_t(Payload[i]), b2 = uint8_t(Payload[i + 1]), b3 = uint8_t(Payload[i + 2]);
        v.push_back((b3 >> 4) * 256 + b1);
        v.push_back((b3 & 0x0F) * 256 + b2);
    }
    return v;
}

class SimCover : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simcover");
        // Sensor 1 (type 1, "IRS4.08") with two elements, sensor 2 (type 2, "RNGE7.08") with
        // three, listed 1, 2, 1, 2, 2 in the element list; sensor 1 at 0x2A5F3, 2 at 7.
        std::vector<uint8_t> m(0x80000, 0xFF);
        std::fill(m.begin() + 0x4000, m.begin() + 0x5100, 0);
        m[0x403D] = 2;
        m[0x4300] = 1;
        Le32(m, 0x4302, 0x2A5F3);
        m[0x4300 + 14] = 2;
        Le32(m, 0x4300 + 14 + 2, 7);
        // Area 1 (address 1) holds sensor 1, area 2 (address 2) sensor 2.
        m[0x403C] = 2;
        m[0x4100] = 1;
        m[0x4100 + 24] = 2;
        m[0x4300 + 8] = 1;
        m[0x4300 + 14 + 8] = 2;
        const int order[5] = {1, 2, 1, 2, 2};
        for (int c = 0; c < 5; ++c)
            m[0x4500 + 8 * c + 1] = uint8_t(order[c]);
        const char *names[2] = {"IRS4.08", "RNGE7.08"};
        for (int t = 0; t < 2; ++t)
            std::copy(names[t], names[t] + 8, m.begin() + 0x5000 + 32 * t);
        const std::string image = (dir / "image.bin").string();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char *>(m.data()), std::streamsize(m.size()));
        sim::AnalyzerSetting s;
        s.imageFile = image;
        s.streamValues = 5;
        s.streamIntervalMs = 5;
        s.productsFromBus = true;
        s.restartRunLevel = 4;
        s.runLevel = 4;
        s.restingFromStart = RestingFromStart();
        s.sensors = {{0x2A5F3, 2, 16, 0, "E16", "IRS4.08", "V2.31"}, {0x10123, 1, 4, 7, "E8", "RNGE7.08", "V1.07"}};
        auto a = std::make_unique<sim::Analyzer>();
        std::string error;
        ASSERT_TRUE(a->Open(s, dir.string(), error)) << error;
        analyzer = a.get();
        link.AddAnalyzer(std::move(a));
        sim::AddCoverCommands(control, link);
    }
    void TearDown() override { fs::remove_all(dir); }
    virtual bool RestingFromStart() const { return false; }
    std::vector<int> NextValues()
    {
        std::optional<sim::Analyzer::Reply> r;
        for (int i = 0; i < 200 && !r; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            r = analyzer->StreamTick();
        }
        return r ? Values(r->payload) : std::vector<int>{};
    }
    fs::path dir;
    sim::Link link;
    sim::Control control{link, "COM1"};
    sim::Analyzer *analyzer = nullptr;
};

TEST_F(SimCover, CoveredSensorsReportTheirPatternInTheWholeAnalyzerStream)
{
    ASSERT_EQ(analyzer->Handle(Rq('Y', 0x10, B({'S', 255})))->payload, B({'Y', 0}));
    // Before any cover command the stream carries the test ramp.
    const std::vector<int> ramp = NextValues();
    ASSERT_EQ(ramp.size(), 6u);
    EXPECT_EQ(ramp[1], ramp[0] + 1);
    EXPECT_EQ(control.Execute("COVER 1 2"), "OK");
    // Sensor 1 rests (500), sensor 2 is a covered distance sensor (40); the sixth value
    // lies beyond the element list and keeps the ramp.
    std::vector<int> v = NextValues();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{500, 40, 500, 40, 40}));
    EXPECT_EQ(control.Execute("COVER 1 1 3333"), "OK");
    EXPECT_EQ(control.Execute("COVERED 1"), "OK 1,2");
    v = NextValues();
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{3333, 40, 3333, 40, 40}));
    EXPECT_EQ(control.Execute("UNCOVER 1 *"), "OK");
    EXPECT_EQ(control.Execute("COVERED 1"), "OK -");
    v = NextValues();
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{500, 200, 500, 200, 200}));
    // Wrong commands are refused with a reason.
    EXPECT_EQ(control.Execute("COVER 2 1"), "ERR no analyzer at 2");
    EXPECT_EQ(control.Execute("COVER 1 17"), "ERR sensor is 1..16");
    EXPECT_EQ(control.Execute("COVER 1 1 5000"), "ERR value is 0..4095");
    EXPECT_EQ(control.Execute("COVER x"), "ERR usage: COVER <addr> <sensor>");
    EXPECT_EQ(control.Execute("UNCOVER 1 1 2"), "ERR too many arguments");
}

TEST_F(SimCover, AnAreasStreamCarriesItsOwnSensorsValues)
{
    EXPECT_EQ(control.Execute("COVER 1 2"), "OK");
    // Area 2: the three elements of sensor 2, a covered distance sensor.
    ASSERT_EQ(analyzer->Handle(Rq('Y', 0x10, B({'S', 2})))->payload, B({'Y', 0}));
    std::vector<int> v = NextValues();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 3), (std::vector<int>{40, 40, 40}));
    EXPECT_NE(v[3], 40);   // beyond the area's elements: the ramp
    // Area 1: the two elements of sensor 1, resting.
    ASSERT_EQ(analyzer->Handle(Rq('Y', 0x10, B({'S', 1})))->payload, B({'Y', 0}));
    v = NextValues();
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 2), (std::vector<int>{500, 500}));
    EXPECT_NE(v[2], 40);
}

// A scenario with Resting=1: a demo, whose sensors rest until one is covered.
class SimCoverResting : public SimCover {
protected:
    bool RestingFromStart() const override { return true; }
};

TEST_F(SimCoverResting, TheStreamStartsWithTheRestingValues)
{
    ASSERT_EQ(analyzer->Handle(Rq('Y', 0x10, B({'S', 255})))->payload, B({'Y', 0}));
    std::vector<int> v = NextValues();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{500, 200, 500, 200, 200}));
    EXPECT_EQ(control.Execute("COVERED 1"), "OK -");
    EXPECT_EQ(control.Execute("COVER 1 2"), "OK");
    v = NextValues();
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 5), (std::vector<int>{500, 40, 500, 40, 40}));
}

TEST_F(SimCover, ProductRecordsDescribeTheSensorsAtTheConfiguredAddresses)
{
    auto r = analyzer->Handle(Rq('I', 0x18, B({2})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'I');
    // Index, name (16), NUL, firmware 1 (8): the device-number text of the sensor at 7.
    EXPECT_EQ(r->payload.substr(1, 8), "RNGE7.08");
    EXPECT_EQ(r->payload.substr(18, 8), "04_00291");
    r = analyzer->Handle(Rq('I', 0x18, B({1})));
    EXPECT_EQ(r->payload.substr(18, 8), "10_09715");
    // No configured sensor 3 and no product record of the scenario's own for it.
    r = analyzer->Handle(Rq('I', 0x18, B({3})));
    EXPECT_EQ(r->type, 'E');
}

TEST_F(SimCover, ARestartComesBackAtItsRunLevel)
{
    auto r = analyzer->Handle(Rq('U', 0x10, B({0})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, B({'U', 0, 0}));
    EXPECT_EQ(analyzer->RunLevel(), 4);
}

TEST(SimSensorSearch, BetweenTheSearchBroadcastsSensorsAnswerUnderTheirDeviceNumbers)
{
    sim::CanSensor logical({0x10123, 1, 4, 7, "E8", "RNGE5", "V1.07"});
    const uint32_t search = 0x00380000;   // function 0 to all devices
    EXPECT_EQ(logical.Handle({search, {}})->id & 0x7FFFF, 7u);
    logical.Handle({sim::CanId(17, 7, 0), std::string(1, '\1')});
    EXPECT_EQ(logical.Handle({search, {}})->id & 0x7FFFF, 7u);   // broadcast mode alone
    logical.Handle({sim::CanId(15, 5, 0), std::string(1, '\0')});
    EXPECT_EQ(logical.Handle({search, {}})->id & 0x7FFFF, 0x10123u);
    logical.Handle({sim::CanId(16, 5, 0), {}});
    EXPECT_EQ(logical.Handle({search, {}})->id & 0x7FFFF, 7u);
}

} // namespace
