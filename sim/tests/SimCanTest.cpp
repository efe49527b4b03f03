// The simulated analyzer's installation stream and the sensors behind it,
// checked against literal identifiers and bytes.
#include "SimAnalyzer.h"
#include "SimScenario.h"
#include "SimSensor.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

using q60test::B;

// Requests go from address 254 to address 1, and the payload is passed through unchanged, so a
// test can hand in damaged ones too.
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

// SetUp only prepares a fresh folder. Each test calls Open itself with the setting it needs before
// it uses the analyzer, and may read the state files in the folder until TearDown removes it.
class SimCan : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simcan");
    }
    void TearDown() override { fs::remove_all(dir); }
    void Open(const sim::AnalyzerSetting &s)
    {
        std::string error;
        ASSERT_TRUE(a.Open(s, dir.string(), error)) << error;
    }
    fs::path dir;
    sim::Analyzer a;
};

} // namespace

// The literals are function << 22 | class << 19 | node. For example 17 << 22 | 7 << 19 gives
// 0x04780000, and the answer 18 << 22 | 7 gives 0x04800007.
TEST(SimSensor, AnswersByLiteralIdentifiers)
{
    // The fourth value is the sensor's address. With 0 the sensor uses its device number 0x2A5F3
    // as node; with 7, as in the next one, the node is 7.
    sim::CanSensor physical({0x2A5F3, 2, 16, 0, "E16", "RNGE7", "V2.31"});
    sim::CanSensor logical({0x10123, 1, 4, 7, "E8", "RNGE5", "V1.07"});
    EXPECT_EQ(physical.Node(), 0x2A5F3u);
    EXPECT_EQ(logical.Node(), 7u);

    // Search: function 0, class 7 -> function 64, class 0, the sensor's node.
    auto r = physical.Handle({0x00380000, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x1002A5F3u);
    r = logical.Handle({0x00380000, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x10000007u);
    // Broadcast on: function 17, class 7, one byte -> function 18.
    r = logical.Handle({0x04780000, B({1})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x04800007u);
    EXPECT_TRUE(logical.BroadcastMode());
    // Function 16 to all sensors (class 5) -> function 32 with class 7.
    r = logical.Handle({0x04280000, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x08380007u);

    // Page 0 of sensor 7 (function 104, class 1, node 7), then a read of bytes 0, 1, 41.
    EXPECT_FALSE(logical.Handle({0x1A080008, B({0})}));   // another node
    r = logical.Handle({0x1A080007, B({0x80})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x1A400007u);
    EXPECT_EQ(r->data, B({0x80}));
    // The answer holds one byte per requested offset, in the order of the request: 1 and the size
    // code 4 from the start, the address 7 at offset 41, and at 32 the first character of the
    // device number text.
    r = logical.Handle({0x19080007, B({0, 1, 41, 32})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 0x19400007u);
    EXPECT_EQ(r->data, B({1, 4, 7, '0'}));
}

TEST(SimSensor, ChecksumAddressWriteAndApply)
{
    // A 2 KB EEPROM of zeros except the size code 16 sums to 16: stored 0xFFEF.
    std::vector<uint8_t> zeros(2048, 0);
    zeros[1] = 16;
    // The checksum is the 16-bit complement of the byte sum: ~0x0010 is 0xFFEF.
    EXPECT_EQ(sim::EepromChecksum(zeros), 0xFFEF);
    sim::CanSensor s({0x2A5F3, 0, 16, 0, "", "", ""});
    EXPECT_EQ(s.Memory().size(), 2048u);
    uint16_t expected = 0;
    // The last two of the 2048 bytes hold the checksum itself, so the sum stops before them.
    for (size_t i = 0; i < 2046; ++i)
        expected = static_cast<uint16_t>(expected + s.Memory()[i]);
    EXPECT_EQ(s.ComputeChecksum(), static_cast<uint16_t>(~expected));
    EXPECT_TRUE(s.ChecksumValid());
    // The device number splits at 16384: 0x2A5F3 is 173555, which is 10 * 16384 + 9715.
    EXPECT_EQ(sim::DevNoText(0x2A5F3), "10_09715");

    const uint32_t node = 0x2A5F3;
    // The lambda keeps addressing the device number. Once the new address is applied, the requests
    // below build their identifiers with node 5 instead.
    auto id = [&](uint8_t f) { return sim::CanId(f, 1, node); };
    ASSERT_TRUE(s.Handle({id(104), B({0})}));
    // Function 98 takes pairs of offset and value within the page selected before. Offset 41 is
    // the address, but the write alone neither moves the sensor to it nor renews the checksum.
    auto r = s.Handle({id(98), B({41, 5})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, B({41, 5}));
    EXPECT_EQ(s.Memory()[41], 5);
    EXPECT_FALSE(s.ChecksumValid());
    EXPECT_FALSE(s.Handle({id(98), B({41})}));   // odd: no pairs
    // Apply: it answers once more under the old node, then under its address.
    r = s.Handle({id(98), {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id & 0x7FFFF, node);
    EXPECT_EQ(s.Node(), 5u);
    auto search = s.Handle({0x00380000, {}});
    ASSERT_TRUE(search);
    EXPECT_EQ(search->id, 0x10000005u);
    // 135 is 0x80 | 7, so this selects page 7. Offsets 254 and 255 there are bytes 7 * 256 + 254 =
    // 2046 and 2047, the stored checksum.
    EXPECT_TRUE(s.Handle({sim::CanId(104, 1, 5), B({135})}));
    r = s.Handle({sim::CanId(100, 1, 5), B({254, 255})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, std::string(reinterpret_cast<const char *>(&s.Memory()[2046]), 2));
}

TEST_F(SimCan, EmbeddedCanCollectsMatchingReplies)
{
    Open(sim::AnalyzerSetting{});
    // Broadcast on, collect 100 ms, mask of the function bits, function 18, 8 replies.
    std::string p = B({0x00, 0x00, 0x78, 0x04, 1, 1, 100, 0x00, 0x00, 0xC0, 0x1F, 0x00, 0x00, 0x80, 0x04, 8});
    // Identifier, mask and match value are least significant byte first. The mask 0x1FC00000 keeps
    // bits 22 to 28, and 0x04800000 is 18 << 22, so both default sensors' answers pass.
    auto replies = a.HandleAll(Rq('A', 0x50, p));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].type, 'A');
    EXPECT_EQ(replies[0].version, 0x50);
    EXPECT_EQ(replies[0].payload, B({0xF3, 0xA5, 0x82, 0x04, 1, 1}));
    EXPECT_EQ(replies[1].payload, B({0x07, 0x00, 0x80, 0x04, 1, 1}));

    // The count limits the replies; a mask that matches nothing passes none.
    p.back() = 1;
    EXPECT_EQ(a.HandleAll(Rq('A', 0x50, p)).size(), 1u);
    std::string none = B({0x00, 0x00, 0x38, 0x00, 0, 100, 0x00, 0x00, 0xC0, 0x1F, 0x00, 0x00, 0x40, 0x04, 8});
    // The filter wants 0x04400000, function 17, but a search is answered with function 64.
    EXPECT_TRUE(a.HandleAll(Rq('A', 0x50, none)).empty());
    // Without a collection time the frame goes out and nothing comes back.
    EXPECT_TRUE(a.HandleAll(Rq('A', 0x50, B({0x00, 0x00, 0x38, 0x00, 0}))).empty());
    // Damaged requests get an error reply.
    for (const std::string &bad : {B({1, 2, 3}), B({0, 0, 0x38, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                                   B({0, 0, 0x38, 0, 0, 100, 1, 2})}) {
        // The three requests are too short for an identifier and length, claim 9 data bytes where
        // a CAN frame holds at most 8, and break off inside the mask.
        auto r = a.HandleAll(Rq('A', 0x50, bad));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, 'E');
        EXPECT_EQ(r[0].payload, B({'A', 6}));
    }
}

TEST_F(SimCan, InstallationStreamRunsUntilStoppedOrForgotten)
{
    // The low bytes come first; the third byte carries the high nibbles, the first value's in its
    // upper half: 1 and 2 give 0x12.
    EXPECT_EQ(sim::PackTwelveBitPair(0x134, 0x278), B({0x34, 0x78, 0x12}));
    sim::AnalyzerSetting s;
    // Values travel in pairs of three bytes, so five are filled up to six, as the payload below
    // shows.
    s.streamValues = 5;
    s.streamIntervalMs = 5;
    s.streamKeepAliveMs = 200;
    Open(s);
    EXPECT_EQ(a.Handle(Rq('Y', 0x10, B({'S', 9})))->payload, B({'Y', 17}));   // no such area
    auto ack = a.Handle(Rq('Y', 0x10, B({'S', 2})));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 'E');
    EXPECT_EQ(ack->payload, B({'Y', 0}));
    EXPECT_TRUE(a.Streaming());
    std::optional<sim::Analyzer::Reply> r;
    // A tick gives nothing until the 5 ms interval has passed, so the loop polls, with a bound
    // that keeps a dead stream from hanging the test.
    for (int i = 0; i < 100 && !r; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r = a.StreamTick();
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'Y');
    EXPECT_EQ(r->version, 0x10);
    // Key 2, sequence 1, six values 16..21 in three groups.
    EXPECT_EQ(r->payload, B({2, 1, 16, 17, 0, 18, 19, 0, 20, 21, 0}));
    a.SkipSequence(2);
    // The loop runs only while r is empty, so the first reply has to be cleared.
    r.reset();
    for (int i = 0; i < 100 && !r; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r = a.StreamTick();
    }
    ASSERT_TRUE(r);
    // The first reply had sequence 1; skipping 2 and 3 makes the next one 4.
    EXPECT_EQ(static_cast<uint8_t>(r->payload[1]), 4);

    // A last argument of -1 leaves the fourth byte out and gives version 0x10; a value of 0 or
    // more, like the 1 below, is appended under version 0x20.
    auto door = a.SetDoor(2, 100, 100, -1);
    ASSERT_TRUE(door);
    EXPECT_EQ(door->type, 'D');
    EXPECT_EQ(door->version, 0x10);
    EXPECT_EQ(door->payload, B({2, 100, 100}));
    door = a.SetDoor(2, 0, 0, 1);
    EXPECT_EQ(door->version, 0x20);
    EXPECT_EQ(door->payload, B({2, 0, 0, 1}));
    auto count = a.SetCount(1, 3, 0x0102, 0x0304);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->version, 0x30);
    // Both counts go out low byte first: 0x0102 becomes 2, 1.
    EXPECT_EQ(count->payload, B({1, 3, 2, 1, 4, 3}));

    EXPECT_EQ(a.Handle(Rq('Y', 0x10, B({'E', 2})))->payload, B({'Y', 0}));
    EXPECT_FALSE(a.Streaming());
    // Door messages exist only while the stream runs, so after the stop there is none.
    EXPECT_FALSE(a.SetDoor(2, 0, 0, -1));

    // Started and then never repeated: the stream ends by itself.
    a.Handle(Rq('Y', 0x11, B({'D', 1, 3})));
    EXPECT_TRUE(a.Streaming());
    EXPECT_EQ(a.StreamSubCommand(), 'D');
    // The wait must exceed the 200 ms keep-alive set above; change the two together.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    a.StreamTick();
    EXPECT_FALSE(a.Streaming());
}

TEST(SimScenarioCan, SensorsAndStreamSettings)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\nSensor=0x2A5F3,2,16,0\nSensor=40000,1,4,9,E8,RNGE5,V1\n"
                                   "StreamValues=88\nStreamIntervalMs=20\n",
                                   ".", s, error))
        << error;
    ASSERT_EQ(s.analyzers[0].sensors.size(), 2u);
    EXPECT_EQ(s.analyzers[0].sensors[1].address, 9);
    EXPECT_EQ(s.analyzers[0].sensors[1].product, "RNGE5");
    EXPECT_EQ(s.analyzers[0].streamValues, 88);
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\nSensor=none\n", ".", s, error)) << error;
    // s still held two sensors from the parse before, so the empty list also shows that a new
    // parse replaces the old result.
    EXPECT_TRUE(s.analyzers[0].sensors.empty());
    // Each sensor line spoils one value of an accepted line: device number 31, size code 17,
    // address 32. The last asks for zero stream values.
    for (const char *bad : {"[Analyzer]\nSensor=31,2,16,0\n", "[Analyzer]\nSensor=0x2A5F3,2,17,0\n",
                            "[Analyzer]\nSensor=0x2A5F3,2,16,32\n", "[Analyzer]\nStreamValues=0\n"})
        EXPECT_FALSE(sim::ParseScenario(bad, ".", s, error)) << bad;
}

// A sensor with an address hears both nodes and answers under the one it was asked by; a device
// number one higher gets no answer.
TEST(SimSensor, ListensToItsDeviceNumberToo)
{
    sim::CanSensor logical({0x10123, 1, 4, 7, "E8", "RNGE5", "V1.07"});
    auto r = logical.Handle({sim::CanId(104, 1, 0x10123), B({0})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, sim::CanId(105, 0, 0x10123));
    r = logical.Handle({sim::CanId(104, 1, 7), B({0})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, sim::CanId(105, 0, 7));
    EXPECT_FALSE(logical.Handle({sim::CanId(104, 1, 0x10124), B({0})}));
}

TEST_F(SimCan, SensorMemoryIsKeptInTheStateFolder)
{
    Open(sim::AnalyzerSetting{});
    ASSERT_TRUE(fs::exists(dir / "analyzer1-sensor-10_09715.bin"));
    EXPECT_EQ(fs::file_size(dir / "analyzer1-sensor-10_09715.bin"), 2048u);
    const uint32_t node = 0x2A5F3;
    // Page 0, byte 41 := 9 (function 98, class 1, the device number).
    std::string write = B({0xF3, 0xA5, 0x8A, 0x18, 2, 41, 9, 100});
    std::string page = B({0xF3, 0xA5, 0x0A, 0x1A, 1, 0, 100});
    // This ties the literal bytes of the write request to the identifier: 0x188AA5F3 is F3 A5 8A
    // 18 with the low byte first.
    ASSERT_EQ(sim::CanId(98, 1, node), 0x188AA5F3u);
    // The page has to be selected before the write, whose offset 41 counts within it.
    ASSERT_EQ(a.HandleAll(Rq('A', 0x50, page)).size(), 1u);
    ASSERT_EQ(a.HandleAll(Rq('A', 0x50, write)).size(), 1u);

    // A restart in the same folder finds the sensor under its stored address.
    sim::Analyzer again;
    std::string error;
    ASSERT_TRUE(again.Open(sim::AnalyzerSetting{}, dir.string(), error)) << error;
    // No empty function 98 was sent, so the address 9 comes from the stored memory on opening. The
    // first analyzer is still open, so the write was already in the file.
    EXPECT_EQ(again.Sensors()[0].Node(), 9u);
    EXPECT_EQ(again.Sensors()[0].Memory()[41], 9);
    EXPECT_EQ(again.Sensors()[1].Node(), 7u);
}
