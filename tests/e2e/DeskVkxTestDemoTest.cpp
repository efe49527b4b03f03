// Communication Test (Shift+C) started from Q60Desk for the analyzer of its demo (canbus.ini,
// the README's Q60Desk road): the analyzer speaks VKX, so the desk starts VkxTest beside
// itself with the analyzer's port and address and its own window handle; here the tool's
// window opens in this process with exactly that command line, on the same simulator. The
// tool announces itself to the desk, has the port and address preset, and a test run is
// answered by the analyzer. While it is open, a second request starts no second tool; the
// desk goes on meanwhile with its list and its CAN access.
#include "DemoDeskFixture.h"
#include "UnitFormKeloKELOWin.h"

#include <QComboBox>
#include <QSpinBox>

using namespace q60test;

namespace {

class DeskVkxTest : public DemoDesk {
protected:
    void TearDown() override
    {
        tool.reset();
        DemoDesk::TearDown();
    }

    // The desk's start of a tool beside it opens the tool's window here, as its program does
    // at its start (its settings, its command line); the window then stays beside the desk.
    void OpenToolsHere(TToolStart &Start)
    {
        DeskTools->RequireActiveForm = false;
        DeskTools->StartTool = [this, &Start](const std::string &Program, const std::string &Params,
                                              int64_t &ProcessId, uint32_t &) {
            ++Start.Starts;
            Start.Program = Program;
            Start.Params = Params;
            TToolProcessScope scope(Program, Params);
            tool = std::make_unique<TFormKeloKELOWin>();
            tool->setAttribute(Qt::WA_DeleteOnClose, false);
            tool->show();
            ProcessId = ::getpid();
            return true;
        };
    }

    // The technician closes the tool; its program ends.
    void CloseTool()
    {
        tool->close();
        EXPECT_FALSE(tool->isVisible());
        tool.reset();
        // Its end (AppTerminating) belongs to its own process, not to the desk's.
        AppTerminating = false;
        RenewDeskCanAfterTool(true);
    }

    std::unique_ptr<TFormKeloKELOWin> tool;
};

TEST_F(DeskVkxTest, CommunicationTestOnTheAnalyzerPresetsItsPortAndAddressAndTheAnalyzerAnswers)
{
    const std::vector<std::string> tree = StartAndSearchTheDemo();
    ASSERT_FALSE(HasFatalFailure());
    // The desk's language, when it has one (an empty one is not passed on).
    const std::string language = KeloIni->LanguageFileName.empty() ? "" : " -L" + KeloIni->LanguageFileName;
    ASSERT_NE(DeskTools->MainHandle(), 0u);

    TToolStart start;
    OpenToolsHere(start);
    ASSERT_NO_FATAL_FAILURE(TriggerForTheAnalyzer(ActionCommuTestAdv));
    ASSERT_EQ(start.Starts, 1);
    ASSERT_NE(tool, nullptr);
    ExpectProgramBesideTheDesk(start.Program, "VkxTest");
    EXPECT_EQ(start.Params, " -HANDLE " + std::to_string(DeskTools->MainHandle()) + " -A " + sim.ComName.substr(3) +
                                ",1" + language + " -X");
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());

    // The tool announces its window to the desk, which keeps it for its close request.
    EXPECT_TRUE(PumpUntil([&] { return form->ToolWindowHandles[0] == tool->Handle(); }, 10000))
        << form->ToolWindowHandles[0] << " " << tool->Handle();
    // The analyzer's port and address preset.
    EXPECT_EQ(tool->ComboBoxComPort->currentText().toStdString(), sim.ComName);
    EXPECT_EQ(tool->ComboBoxMinAddr->value(), 1);
    EXPECT_EQ(tool->ComboBoxMaxAddr->value(), 1);

    // A test run: the analyzer answers its identification and its doors.
    tool->ActionStartStop->trigger();
    ASSERT_TRUE(tool->Running) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(PumpUntil([&] { return tool->CycleCount >= 1; }, 30000 * SlowdownFactor()));
    tool->ActionStartStop->trigger();
    EXPECT_FALSE(tool->Running);
    EXPECT_EQ(tool->Cell(1, 0), "1");
    EXPECT_EQ(tool->Cell(1, 1), "07 1234: KELO-Q60C");
    EXPECT_NE(tool->Cell(1, 2), "");
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());

    // A second request while the tool is open starts none.
    form->Action(ActionCommuTestAdv)->trigger();
    EXPECT_EQ(start.Starts, 1);
    // The desk went on beside the tool: its list and CAN access as before.
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_TRUE(IsCanOpen());

    // Once the tool has ended, the next request starts it again.
    ASSERT_NO_FATAL_FAILURE(CloseTool());
    form->Action(ActionCommuTestAdv)->trigger();
    EXPECT_EQ(start.Starts, 2);
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(CloseTool());
    // A search the user starts finds the same devices on both buses.
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

} // namespace
