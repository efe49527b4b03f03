// Analyzer Configuration (Alt+E) started from Q60Desk for the analyzer of its demo
// (canbus.ini, the README's Q60Desk road): the desk writes the analyzer's memory image into
// the hand-over file, hands Q60_Assistant the analyzer (its port, address, baud rate and
// link) and the file, and waits for it; here the assistant's window runs in this process with
// exactly that command line, on the same simulator. It takes the image, reaches the analyzer
// and fills its quick page with the analyzer's configuration. Closed without programming, it
// leaves no result: the desk keeps its list without a new search, and its CAN access is back.
#include "DemoDeskFixture.h"
#include "AnaQ60Wizard.h"
#include "UnitValueStringGrid.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace q60test;

namespace {

class DeskAssistant : public DemoDesk {
protected:
    // What the technician sees in the assistant.
    struct TAssistantRun {
        bool ImageThere = false, ImageTaken = false;
        std::string Port;
        bool QuickPage = false;
        std::string Product, NextButton;
        int FunctionAreas = -1, GridRows = -1;
    };

    // The assistant as its program runs it: the window made with its parameters and the data
    // folder, shown; once the quick page is filled, the window is closed.
    void RunTool(TToolProcessScope &Tool, TAssistantRun &Run)
    {
        // Its program never writes its settings file.
        KeloIni->OnSave = nullptr;
        KeloIni->Saved = true;
        Run.ImageThere = fs::exists(DeskTools->ResultFileName());
        auto window = std::make_unique<TAnaQ60WizardForm>(Tool.Params(), DataFolder);
        Run.ImageTaken = !fs::exists(DeskTools->ResultFileName());
        Run.Port = window->ComComboBox->currentText().toStdString();
        window->Timings().ReceiveMs = 1500 * SlowdownFactor();
        window->Timings().DebugOffWaitMs = 50;
        window->Timings().RunLevelWaitMs = 50;
        window->resize(900, 640);
        window->show();
        Run.QuickPage =
            PumpUntil([&] { return window->CurrentPage() == TAnaQ60WizardForm::QuickConfPage; }, 60000);
        Run.Product = window->LabelQ60ProdName->text().toStdString();
        Run.NextButton = window->NextButton->text().toStdString();
        Run.FunctionAreas = window->Values().FunctionAreaCount;
        Run.GridRows = window->FunktionenGrid->rowCount();
        window->close();
        EXPECT_FALSE(window->isVisible());
    }
};

TEST_F(DeskAssistant, AnalyzerConfigurationReadsTheAnalyzerAndFillsTheQuickPage)
{
    const std::vector<std::string> tree = StartAndSearchTheDemo();
    ASSERT_FALSE(HasFatalFailure());
    int searches = 0;
    CountSearchesAfterTools(searches, false);

    TToolStart start;
    TAssistantRun run;
    RunWaitedToolsHere(start, [&](TToolProcessScope &Tool) { RunTool(Tool, run); });
    ASSERT_NO_FATAL_FAILURE(TriggerForTheAnalyzer(ActionAnaRunQ60_Assistant));

    ASSERT_EQ(start.Starts, 1);
    ExpectProgramBesideTheDesk(start.Program, "Q60_Assistant");
    const std::string file = DeskTools->ResultFileName();
    EXPECT_EQ(file, DataFolder + "q60config.bin");
    EXPECT_EQ(start.Params, " -A " + AnalyzerOption() + " -C \"" + file + "\" -F -U -P -D -W -X");
    // The image the desk wrote was there and taken; the analyzer of the command line is preset.
    EXPECT_TRUE(run.ImageThere);
    EXPECT_TRUE(run.ImageTaken);
    EXPECT_EQ(run.Port, sim.ComName);
    // The analyzer's configuration on the quick page: its two function areas.
    EXPECT_TRUE(run.QuickPage) << ::testing::PrintToString(start.Boxes);
    EXPECT_EQ(run.Product, "KELO-Q60C [dev. no. 07 1234]:");
    EXPECT_EQ(run.NextButton, "&Program");
    EXPECT_EQ(run.FunctionAreas, 2);
    EXPECT_EQ(run.GridRows, 3);
    // Closed by the technician, who confirms the question to leave.
    EXPECT_EQ(start.Boxes, std::vector<std::string>{"Do you really want to Exit ?"});

    // The desk's CAN access ran on beside the tool.
    EXPECT_TRUE(start.CanRanMeanwhile);

    // Nothing programmed, no result: no new search, the desk's list as before; a search the
    // user starts finds the same devices on both buses.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(searches, 0);
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_TRUE(IsCanOpen());
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_EQ(Boxes(), start.Boxes);
}

} // namespace
