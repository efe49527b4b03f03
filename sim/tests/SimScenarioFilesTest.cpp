// The scenario format as it is described and as it is shipped: the example in the
// format's description and every ready-made scenario are taken by the reader.
#include "SimCanBus.h"
#include "SimScenario.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kSimDir = Q60_SIM_SOURCE_DIR;

// The example of the description: the comment lines indented by three blanks.
std::string DescriptionExample()
{
    std::istringstream in(q60test::ReadFile(kSimDir / "SimScenario.h"));
    std::string line, example;
    while (std::getline(in, line))
        if (line.rfind("//   ", 0) == 0)
            example += line.substr(5) + "\n";
    return example;
}

sim::Scenario Load(const std::string &name)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(sim::LoadScenario((kSimDir / "scenarios" / name).string(), s, error)) << name << ": " << error;
    return s;
}

} // namespace

TEST(SimScenarioFiles, TheDescribedExampleIsTaken)
{
    const std::string example = DescriptionExample();
    ASSERT_NE(example.find("[Analyzer]"), std::string::npos) << example;
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(example, kSimDir.string(), s, error)) << error << "\n" << example;
    ASSERT_EQ(s.analyzers.size(), 1u);
    const sim::AnalyzerSetting &a = s.analyzers[0];
    EXPECT_EQ(s.portName, "COM40");
    EXPECT_TRUE(s.echo);
    EXPECT_EQ(a.year, 7);
    EXPECT_EQ(a.serial, 1234);
    EXPECT_EQ(a.number, 0x4000u);
    EXPECT_EQ(a.runLevel, 3);
    ASSERT_EQ(a.doors.size(), 1u);
    EXPECT_EQ(a.doors[0].boarding, 12);
    EXPECT_EQ(a.streamKeepAliveMs, 3000);
}

TEST(SimScenarioFiles, SeveralKeysOnOneLineAreRefusedWithTheLine)
{
    sim::Scenario s;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario("[Analyzer]\nAddress=1\nYear=7  Serial=1234\n", ".", s, error));
    EXPECT_EQ(error, "line 3: bad year");
    EXPECT_FALSE(sim::ParseScenario("[Port]\nEcho=2\n[Analyzer]\n", ".", s, error));
    EXPECT_EQ(error, "line 2: echo is 0 or 1");
}

TEST(SimScenarioFiles, ShippedScenariosFitTheirPrograms)
{
    // VkxTest: one analyzer on VKX.
    sim::Scenario vkx = Load("vkx.ini");
    ASSERT_EQ(vkx.analyzers.size(), 1u);
    EXPECT_EQ(vkx.analyzers[0].link, sim::LinkKind::Vkx);
    sim::Scenario five = Load("vkx5.ini");
    ASSERT_EQ(five.analyzers.size(), 5u);
    // VkxIbisTest: an analyzer listening on IBIS at address 1.
    sim::Scenario ibis = Load("ibis.ini");
    ASSERT_EQ(ibis.analyzers.size(), 1u);
    EXPECT_EQ(ibis.analyzers[0].link, sim::LinkKind::Ibis);
    EXPECT_EQ(ibis.analyzers[0].ibisAddress, 1);
    // VkxJ1708Test: analyzers 1 and 2 of one protocol type on a 2-wire J1708 bus.
    sim::Scenario j1708 = Load("j1708.ini");
    EXPECT_TRUE(j1708.echo);
    ASSERT_EQ(j1708.analyzers.size(), 2u);
    for (const auto &a : j1708.analyzers) {
        EXPECT_EQ(a.link, sim::LinkKind::J1708);
        EXPECT_EQ(a.j1708Protocol, "U2");
    }
    EXPECT_NE(j1708.analyzers[0].j1708Number, j1708.analyzers[1].j1708Number);
}

// Each shipped CAN scenario is one installation: an analyzer on the CAN bus is the analyzer
// of its service port (the same device number on both roads), and the sensors of each
// function area have one master, the others synchronised to it as slaves.
TEST(SimScenarioFiles, ShippedCanBusesAreOneInstallation)
{
    int buses = 0;
    for (const auto &file : fs::directory_iterator(kSimDir / "scenarios")) {
        if (file.path().extension() != ".ini")
            continue;
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        const sim::Scenario s = Load(name);
        sim::CanBusSetting bus;
        std::string error;
        ASSERT_TRUE(sim::ParseCanBusSections(s.otherSections, bus, error)) << error;
        if (!bus.present)
            continue;
        ++buses;
        for (const auto &a : bus.analyzers) {
            const auto own = std::find_if(s.analyzers.begin(), s.analyzers.end(),
                                          [&](const sim::AnalyzerSetting &x) { return x.address == a.vkxAddress; });
            ASSERT_NE(own, s.analyzers.end());
            EXPECT_EQ(a.node, static_cast<uint32_t>((own->year & 0x0F) << 14 | (own->serial & 0x3FFF)))
                << "the analyzer's node on the bus is not its device number";
        }
        std::map<int, int> masters, sensors;
        for (const auto &sensor : bus.sensors)
            for (const auto &[area, position] : sensor.areaSlots) {
                ++sensors[area];
                masters[area] += sensor.master ? 1 : 0;
            }
        for (const auto &[area, count] : sensors)
            EXPECT_EQ(masters[area], 1) << "function area " << area << " with " << count << " sensors";
    }
    EXPECT_GE(buses, 3);
}
