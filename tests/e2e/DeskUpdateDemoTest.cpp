// Firmware Update (U) started from Q60Desk for the analyzer of its demo (canbus.ini, the
// README's Q60Desk road): the desk hands Q60_Update the analyzer it found (its port, address,
// baud rate and link) and waits for it; here the tool's window runs in this process with
// exactly that command line, on the same simulator and the demo's data folder. It queries the
// analyzer at once and shows what it is and which firmware it runs; closed without an update,
// the desk searches again: the same devices, and its CAN access back.
#include "DemoDeskFixture.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"

#include <QLabel>
#include <QPushButton>

using namespace q60test;

namespace {

class DeskUpdate : public DemoDesk {
protected:
    // What the technician sees in the tool once it has queried the analyzer.
    struct TUpdateRun {
        bool Queried = false;
        std::string Product, DevNo, AdaptedFirmware, InheritedFirmware, Status;
        bool SelectEnabled = false, UpdateEnabled = true;
        std::string ModuleFolder;
    };

    // The tool as its program runs it: its window queries the analyzer of its command line;
    // once that is done the window is closed (the question to leave confirmed).
    void RunTool(TUpdateRun &Run)
    {
        InitializeKeloQ60ComCl();
        {
            TFormMain window;
            window.resize(1366, 768);
            window.show();
            Run.Queried = PumpUntil([&] { return window.Queried && !window.InQuery; }, 60000);
            Run.Product = window.LabelQ60ProdName->text().toStdString();
            Run.DevNo = window.LabelQ60DevNoStr->text().toStdString();
            Run.AdaptedFirmware = window.LabelQ60AdaptFirmwName->text().toStdString();
            Run.InheritedFirmware = window.LabelQ60InherFirmwName->text().toStdString();
            Run.Status = window.LabelSystemStatus->text().toStdString();
            Run.SelectEnabled = window.ButtonSelectNewFirmware->isEnabled();
            Run.UpdateEnabled = window.ButtonUpdateFirmware->isEnabled();
            Run.ModuleFolder = window.ModuleFolder;
            window.close();
            EXPECT_FALSE(window.isVisible());
        }
    }
};

TEST_F(DeskUpdate, FirmwareUpdateOnTheAnalyzerShowsItsProductAndFirmwareAndTheDeskSearchesAgain)
{
    const std::vector<std::string> tree = StartAndSearchTheDemo();
    ASSERT_FALSE(HasFatalFailure());
    // The desk's language, when it has one (an empty one is not passed on).
    const std::string language = KeloIni->LanguageFileName.empty() ? "" : " -L" + KeloIni->LanguageFileName;
    int searches = 0;
    CountSearchesAfterTools(searches, true);

    TToolStart start;
    TUpdateRun run;
    RunWaitedToolsHere(start, [&](TToolProcessScope &) { RunTool(run); });
    ASSERT_NO_FATAL_FAILURE(TriggerForTheAnalyzer(ActionAnaRunQ60_Update));

    ASSERT_EQ(start.Starts, 1);
    ExpectProgramBesideTheDesk(start.Program, "Q60_Update");
    EXPECT_EQ(start.Params, " -A " + AnalyzerOption() + language + " -X");
    // The analyzer of the command line queried: product, device number and firmware 5.12.
    EXPECT_TRUE(run.Queried) << ::testing::PrintToString(start.Boxes);
    EXPECT_EQ(run.Product, "KELO-Q60C");
    EXPECT_EQ(run.DevNo, "07 1234");
    EXPECT_EQ(run.InheritedFirmware, "S1_AQ60CO_P5_I2_C512");
    EXPECT_TRUE(run.SelectEnabled);
    EXPECT_FALSE(run.UpdateEnabled);
    // The demo's settings name its update modules.
    EXPECT_EQ(run.ModuleFolder, DataFolder + "Firmware/");
    // Closed by the technician, who confirms the question to leave.
    EXPECT_EQ(start.Boxes, std::vector<std::string>{"Exit Q60_Update ?"});
    // The desk's CAN access ran on beside the tool.
    EXPECT_TRUE(start.CanRanMeanwhile);

    // After the tool: one new search, which finds the same devices; CAN access as before.
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_TRUE(IsCanOpen());
    EXPECT_FALSE(CanThreadsHalt);
    EXPECT_EQ(Boxes(), start.Boxes);
}

} // namespace
