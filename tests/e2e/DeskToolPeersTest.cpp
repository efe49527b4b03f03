// The command lines Q60Desk builds, read by the tools' own parsers: what
// Q60_Assistant and Q60_Boot take from them is what the desk meant.
#include "UnitAssistantStartup.h"
#include "UnitKeloDeskTools.h"
#include "UnitKeloQ60BootOptions.h"

#include "CommandLine.h"
#include "Processes.h"

#include <gtest/gtest.h>

namespace {

// Both tests start from this one input, so any difference in what they expect comes from the tool
// chosen. The two baud rates differ on purpose: the assistant must end up with 9600, Q60_Boot with
// 115200.
TToolLineInput Analyzer()
{
    TToolLineInput in;
    in.PortName = "COM3";
    in.HaveAnalyzer = true;
    in.Address = 2;
    in.ConfiguredBaud = 9600;
    in.MaxBaud = 115200;
    in.StartupIbis = true;
    // The blanks check the quoting: the path must come through building and splitting as one
    // parameter.
    in.ResultFile = "/data/dir with blank/q60config.bin";
    in.BluetoothText = "-BLUETOOTH19200";
    in.TavoIbis = true;
    return in;
}

} // namespace

TEST(DeskToolPeers, AssistantReadsItsCommandLine)
{
    const TToolLineInput in = Analyzer();
    const std::vector<std::string> params = SplitCommandLine(ToolParameterText(ToolQ60Assistant, in));
    const TAssistantRunState s = ParseAssistantCommandLine(params, "/data/");
    // Every switch the desk passes is one of the assistant's.
    EXPECT_EQ(s.SwitchError, "");
    EXPECT_TRUE(s.Analyzer.Accepted);
    // The assistant reduces "COM3" to the number 3, while Q60_Boot keeps the whole name.
    EXPECT_EQ(s.Analyzer.Port, 3);
    EXPECT_EQ(s.Analyzer.Address, 2);
    EXPECT_EQ(s.Analyzer.Baud, 9600);
    EXPECT_EQ(s.Analyzer.Switch, TAnalyzerOption::Ibis);
    EXPECT_TRUE(s.ImageFlag);
    EXPECT_EQ(s.ImageFileName, in.ResultFile);
    EXPECT_TRUE(s.Ibis8N1);
    EXPECT_TRUE(s.Bluetooth);
    EXPECT_EQ(s.BluetoothBaud, 19200);
    EXPECT_TRUE(s.Expert);
}

TEST(DeskToolPeers, BootReadsItsCommandLine)
{
    const TToolLineInput in = Analyzer();
    // The program path takes the place of argv[0]; the assistant's parser above gets the
    // parameters without it.
    std::vector<std::string> args = {"/opt/q60/Q60_Boot"};
    for (const std::string &p : SplitCommandLine(ToolParameterText(ToolQ60Boot, in)))
        args.push_back(p);
    // ReadBootSwitches is handed no parameters, so they are set globally first and reset before
    // the checks, leaving nothing for later tests.
    SetCommandLine(args);
    TBootOptions o;
    ReadBootSwitches(o);
    ResetCommandLine();
    EXPECT_EQ(o.SwitchError, "");
    EXPECT_EQ(o.PortName, "COM3");
    EXPECT_EQ(o.BaudRate, 115200);
    EXPECT_EQ(o.ResultFileName, in.ResultFile);
    EXPECT_TRUE(o.Expert);
}
