// The program frame of the test tools (RunTestToolProgram, what each tool's main runs) in its
// unattended mode, with a small tool whose run shows one box, each case in a process of its own
// without the test mode: a question that the run answered by itself fails it, a notice does not.
#include "UnitFormKeloComTestWin.h"
#include "UnitFormKeloKELOWin.h"

#include "CommandLine.h"
#include "ComPortTable.h"
#include "UnitKeloMessages.h"
#include "UnitNorvSystem.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using namespace q60test;

// A tool on the frame whose start shows Box, then runs one cycle.
class TBoxTool : public TFormKeloComTestWin {
public:
    TBoxTool(const TKeloTestToolIdentity &Id, std::function<void()> Box) : TFormKeloComTestWin(Id), box_(std::move(Box))
    {
        FormCreate();
    }
    TComLineSettings ToolLineSettings() const override { return {}; }
    uint32_t ToolStart(TNorvComPort *) override
    {
        box_();
        QTimer::singleShot(10, this, [this] {
            AddResultRow(true);
            WriteLogLine("cycle");
            CycleFinished();
        });
        return 0;
    }
    std::string SavedPortName() const override { return "COM7"; }

private:
    std::function<void()> box_;
};

// The tool's program on a pseudo-terminal under COM7 of the ports table, its auto-communication
// file in the data folder of the test's own (the test's environment): what RunTestToolProgram
// returns.
int RunBoxTool(const std::function<void()> &Box)
{
    ::unsetenv("Q60_TESTING");
    static PtyPair pty;
    std::string assigned, error;
    if (!pty.Ok() || !RegisterSimulatorPort(pty.SlavePath(), std::string(), assigned, error, "COM7"))
        return 90;
    const std::string data = DataFolder.empty() ? GetApplDataDDir() : DataFolder;
    WriteFile(data + "VKXAutoComm.ini",
              "[Port]\r\nName=COM7\r\n[Logfile]\r\nName=box.log\r\n[Iterations]\r\nCount=1\r\n");
    // VkxTest's frame under a name of its own, which its console lines carry.
    TKeloTestToolIdentity id = TFormKeloKELOWin::VkxTestIdentity();
    id.AppTitle = "BoxTool";
    // The frame reads the process's parameter list: the test program's own are not the tool's.
    SetCommandLine({"BoxTool"});
    static int argc = 1;
    static char arg0[] = "BoxTool";
    static char *argv[] = {arg0, nullptr};
    return RunTestToolProgram(argc, argv, id, [&] { return std::make_unique<TBoxTool>(id, Box); });
}

} // namespace

TEST(TestToolProgramBoxes, AQuestionAnsweredByItselfFailsTheRunANoticeDoesNot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RunBoxTool([] { AskYesNo("Test the next analyzer as well?"); })),
                ::testing::ExitedWithCode(1), "BoxTool: Confirm: Test the next analyzer as well\\?");
    EXPECT_EXIT(std::exit(RunBoxTool([] { ShowWarningMsg("The line is slow."); })), ::testing::ExitedWithCode(0),
                "BoxTool: Warning: The line is slow\\.");
    EXPECT_EXIT(std::exit(RunBoxTool([] {})), ::testing::ExitedWithCode(0), "");
}
