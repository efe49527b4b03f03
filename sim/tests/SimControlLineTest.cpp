// The control channel takes each line whole: a long line is one command, a line
// beyond the limit is refused as one, and nothing of it runs as a further command.
#include "SimClient.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const auto *const qtEnv = q60test::AddQtCoreApplication("sim-control-line");

std::string HexBytes(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += i ? " 41" : "41";
    return s;
}

} // namespace

TEST(SimControlLine, LongLinesAreTakenWholeOrRefusedWhole)
{
    const auto root = q60test::FreshTestFolder("simcontrolline");
    sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(root.string(), "", error)) << error;
    // 600 bytes on the line: 1,804 characters, one command.
    EXPECT_EQ(sim.Command("SEND " + HexBytes(600)), "OK");
    EXPECT_EQ(sim.Command("PING"), "OK");
    // Beyond the limit: one refusal, and the next command gets its own answer.
    EXPECT_EQ(sim.Command("SEND " + HexBytes(2000)), "ERR line too long");
    EXPECT_EQ(sim.Command("PING"), "OK");
    sim.Stop();
    std::filesystem::remove_all(root);
}
