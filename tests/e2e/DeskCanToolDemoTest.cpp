// CAN Sensor Configuration (Ctrl+E) started from Q60Desk for the CAN bus of its demo
// (canbus.ini, the README's Q60Desk road): the desk halts its CAN access and runs the CAN
// address tool, here the tool's window in this process with the parameter text the desk
// built for it, on the same simulated bus. The tool lists the three sensors the desk found;
// once it has been closed, the desk's CAN area window shows the sensors' values again.
#include "DemoDeskFixture.h"
#include "UnitCanAddressForm.h"
#include "UnitCanPort.h"
#include "UnitSensorList.h"

#include <QPushButton>

using namespace q60test;

namespace {

class DeskCanTool : public DemoDesk {
protected:
    // What the tool showed, row by row: serial, address, type, status, software.
    struct TToolRun {
        bool CanClosedMeanwhile = false;
        std::vector<std::vector<std::string>> Rows;
        std::string QuietAfter;
    };

    // The tool as its program runs it: the window made with the parameters, shown, its
    // "Start CAN Commun." pressed; once its first scan has read every sensor found, the
    // window is closed as the technician closes it.
    void RunTool(TToolProcessScope &Scope, TToolRun &Run)
    {
        Run.CanClosedMeanwhile = !CanRunning && CanThreadsHalt;
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        {
            TCanAddressForm tool(Scope.Params());
            tool.IniFileName = DataFolder + "KeloCanAddressTool.ini";
            tool.ExportFolder = DocsFolder;
            // Reply windows of a loaded test machine (the desk's sanitizer build and the
            // simulator share it).
            const int slow = SlowdownFactor();
            tool.QuietMs = 1500 * slow;
            tool.ControllerWindowMs = 1500 * slow;
            tool.ErrorStatusWaitMs = 1500 * slow;
            tool.EepromReplyWindowMs = 1500 * slow;
            tool.resize(1366, 740);
            tool.show();
            tool.StartButtonClick();
            const bool scanned = PumpUntil([&] { return tool.ScanCount >= 1; }, 60000 * slow);
            EXPECT_TRUE(scanned) << sim.Command("CANFRAMES");
            for (int r = 0; r < tool.RowCount(); ++r)
                Run.Rows.push_back({tool.RowText(r, colSerial), tool.RowText(r, colAddress), tool.RowText(r, colType),
                                    tool.RowText(r, colStatus), tool.RowText(r, colSoftware)});
            tool.close();
            EXPECT_FALSE(tool.isVisible());
        }
        // The program's end closes the adapter's board.
        TCanPort::Finalize();
        Run.QuietAfter = sim.Command("CANQUIET");
    }

    // Ctrl+E with CAN1 selected, the CAN area window open and measuring while the tool runs
    // or stopped; then its values once the desk has its CAN access back.
    void RunFromTheMenuAndCheckTheArea(bool MeasuringMeanwhile)
    {
        ASSERT_NO_FATAL_FAILURE(Start(true));
        EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
        ASSERT_TRUE(IsCanOpen());
        // The CAN area window shows the resting sensors.
        TFormKeloFAWin *w = OpenFAWindow(Areas<TKeloFACan>().at(0), false);
        ASSERT_NE(w, nullptr);
        w->StartPauseMs = 10;
        w->ActionStartStopMeasuringExecute();
        ASSERT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000))
            << std::hex << w->Bars.Value(6);
        if (!MeasuringMeanwhile)
            w->ActionStartStopMeasuringExecute();
        ASSERT_EQ(w->Measuring, MeasuringMeanwhile);

        TToolRun run;
        TToolStart start;
        RunWaitedToolsHere(start, [&](TToolProcessScope &Tool) { RunTool(Tool, run); });
        ASSERT_NO_FATAL_FAILURE(SelectNode("CAN1"));
        ASSERT_TRUE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());
        DialogScript::ClearHistory();
        form->Action(ActionSenRunKeloCanAddressTool)->trigger();

        ASSERT_EQ(start.Starts, 1);
        ExpectProgramBesideTheDesk(start.Program, "KeloCanAddressTool");
        EXPECT_EQ(start.Params, " -S 500 -X -H -SW -PLD -TABLES -VKX -OFF");
        EXPECT_TRUE(run.CanClosedMeanwhile);
        // The three sensors of the desk's CAN bus, under their logical addresses, read whole
        // and without a word of warning.
        EXPECT_EQ(run.Rows,
                  (std::vector<std::vector<std::string>>{{"10_00001", "1 (0x01)", "RNGE7.08", "Valid", "atm_10"},
                                                         {"10_00002", "2 (0x02)", "RNGE7.08", "Valid", "atm_10"},
                                                         {"10_00003", "3 (0x03)", "RNGE7.08", "Valid", "atm_10"}}));
        EXPECT_TRUE(start.Boxes.empty()) << ::testing::PrintToString(start.Boxes);
        // The tool's stop reset the sensors: they are no longer kept quiet.
        EXPECT_EQ(run.QuietAfter, "OK 0");

        // The desk has its CAN access back, and the area window shows the sensors' values.
        EXPECT_TRUE(IsCanOpen());
        EXPECT_FALSE(CanThreadsHalt);
        EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
        if (!MeasuringMeanwhile)
            w->ActionStartStopMeasuringExecute();
        ASSERT_TRUE(w->Measuring);
        // New values, not the ones the window kept: the second sensor covered and uncovered.
        ASSERT_EQ(sim.Command("CANCOVER 2 1"), "OK");
        EXPECT_TRUE(PumpUntil([&] { return w->Bars.Value(6) == 0x7A0; }, 10000)) << std::hex << w->Bars.Value(6);
        ASSERT_EQ(sim.Command("CANCOVER 2 0"), "OK");
        EXPECT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000))
            << std::hex << w->Bars.Value(6);
        ExpectInsideTheScale(w, Shown(w, 6, 8));
        w->ActionStartStopMeasuringExecute();
    }
};

// The area window stopped before the tool and started again after it.
TEST_F(DeskCanTool, CanSensorConfigurationOnCan1ListsTheSensorsAndTheAreaStartedAfterItShowsValues)
{
    RunFromTheMenuAndCheckTheArea(false);
}

// The area window left measuring while the tool runs.
TEST_F(DeskCanTool, CanSensorConfigurationOnCan1ListsTheSensorsAndTheMeasuringAreaShowsValuesAfterIt)
{
    RunFromTheMenuAndCheckTheArea(true);
}

} // namespace
