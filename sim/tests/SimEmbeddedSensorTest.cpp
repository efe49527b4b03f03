// The sensors behind the simulated analyzer answer the CAN address tool as sensors on the
// bus do: the device query names the device kind, block select tells the block-structured
// EEPROM, and the application commands reach them under their device number as well.
#include "SimAnalyzer.h"
#include "SimSensor.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using q60test::B;

sim::Frame EmbeddedCan(uint32_t Id, const std::string &Data, uint8_t Frames)
{
    sim::Frame f;
    f.dst = 1;
    f.src = 254;
    f.type = 'A';
    f.version = 0x50;
    std::string p;
    for (int i = 0; i < 4; ++i)
        p += static_cast<char>((Id >> (8 * i)) & 0xFF);
    p += static_cast<char>(Data.size());
    p += Data;
    // The reply expectation as the CAN tools send it: 255, mask 0, identifier 0, frame count.
    p += B({255, 0, 0, 0, 0, 0, 0, 0, 0, Frames});
    f.payload = p;
    return f;
}

uint32_t IdOf(const sim::Analyzer::Reply &r)
{
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id |= uint32_t(static_cast<uint8_t>(r.payload[static_cast<size_t>(i)])) << (8 * i);
    return id;
}

std::string DataOf(const sim::Analyzer::Reply &r) { return r.payload.substr(5); }

} // namespace

TEST(SimEmbeddedSensor, AnswersLikeASensorOnTheBus)
{
    // A block-structured sensor at logical address 1 and an older one answering physically.
    struct Case {
        uint32_t devNo;
        uint8_t type, sizeCode, address;
        uint8_t blockBit;
    };
    const Case cases[] = {{0x28001, 2, 16, 1, 0x80}, {0x0C003, 1, 4, 0, 0x00}};
    for (const Case &c : cases) {
        const auto dir = q60test::FreshTestFolder("simembedded-" + std::to_string(c.devNo));
        sim::AnalyzerSetting s;
        s.sensors = {{c.devNo, c.type, c.sizeCode, c.address, "2.01", "RNGE7.08", "atm_10"}};
        sim::Analyzer a;
        std::string error;
        ASSERT_TRUE(a.Open(s, dir.string(), error)) << error;

        // The device query (type 0 to all devices): type 64 to the PC with the kind 1, 9.
        auto r = a.HandleAll(EmbeddedCan(sim::CanId(0, 7, 0), "", 8));
        ASSERT_EQ(r.size(), 1u) << c.devNo;
        EXPECT_EQ(IdOf(r[0]), sim::CanId(64, 0, c.address ? c.address : c.devNo));
        EXPECT_EQ(DataOf(r[0]), B({1, 9}));

        // Block select of block 0 without the enable bit: bit 7 tells the 2 KB EEPROM.
        r = a.HandleAll(EmbeddedCan(sim::CanId(104, 1, c.devNo), B({0}), 1));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(IdOf(r[0]), sim::CanId(105, 0, c.devNo));
        EXPECT_EQ(DataOf(r[0]), B({c.blockBit}));

        // Error status: no problems.
        r = a.HandleAll(EmbeddedCan(sim::CanId(38, 1, c.devNo), "", 1));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(DataOf(r[0]), B({0, 0}));

        // A bulk read of 10 bytes from 14 under the device number: two frames from that
        // number, even when the sensor has a logical address.
        r = a.HandleAll(EmbeddedCan(sim::CanId(106, 1, c.devNo), B({14, 0, 10, 0}), 2));
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(IdOf(r[0]), sim::CanId(107, 0, c.devNo));
        EXPECT_EQ(IdOf(r[1]), sim::CanId(107, 0, c.devNo));
        EXPECT_EQ(DataOf(r[0]), B({0}) + "RNGE7.0");
        EXPECT_EQ(DataOf(r[1]), B({1}) + "8  ");
        fs::remove_all(dir);
    }
}
