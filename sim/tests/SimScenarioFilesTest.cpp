// The scenario format as it is described and as it is shipped: the example in the
// format's description and every ready-made scenario are taken by the reader.
#include "SimScenario.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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
