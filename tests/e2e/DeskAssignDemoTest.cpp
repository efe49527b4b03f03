// Sensor Assignment (A) started from Q60Desk for the analyzer of its demo (canbus.ini, the
// README's Q60Desk road): the desk hands KeloAssign the analyzer it found (its port, address,
// baud rate and link) and waits for it; here the tool's window runs in this process with
// exactly that command line, on the same simulator. The analyzer's sensors answer where its
// configuration has them, so the query finds its assignment valid and matching at once, and
// its parameters can be written (the write that applying an assignment runs). Once the tool
// has ended, the desk searches again: the same devices, and its CAN access back.
#include "DemoDeskFixture.h"
#include "KeloAssignQuickWindow.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitKeloAssignGrid.h"
#include "UnitKeloQ60Map.h"

#include <QLabel>

#include <cstring>

using namespace q60test;

namespace {

class DeskAssign : public DemoDesk {
protected:
    // What the technician sees in the tool, and what its parameter write did.
    struct TAssignRun {
        bool Queried = false;
        std::string Product, Status;
        std::vector<std::string> Assigned;
        bool ApplyEnabled = true;
        bool Written = false;
        std::string WriteError;
        std::vector<uint32_t> FlashSensors;
    };

    // The tool as its program runs it: its window queries the analyzer of its command line at
    // once; once that is done the parameters are written, and the window is closed.
    void RunTool(TAssignRun &Run)
    {
        std::unique_ptr<TFormMain> window = MakeQuickKeloAssignWindow();
        window->resize(1366, 768);
        window->show();
        const auto idle = [&] {
            for (bool b : window->Busy)
                if (b)
                    return false;
            return !window->QueryDialog->isVisible();
        };
        Run.Queried = PumpUntil([&] { return window->SystemQueried && window->AssignmentPossible; }, 60000) &&
                      PumpUntil(idle, 60000);
        Run.Product = window->LabelQ60ProdName->text().toStdString();
        Run.Status = window->LabelSystemStatus->text().toStdString();
        for (int r = 1; r <= 2; ++r)
            Run.Assigned.push_back(window->Grid.Cells[size_t(r)][size_t(AssignColAssigned)]);
        Run.ApplyEnabled = window->ActionApplyNewSensorAssignment->isEnabled();
        if (Run.Queried) {
            Run.Written = window->WriteFirmwareParameters(Run.WriteError);
            const std::string f = ReadFile(root / "state" / "analyzer1.bin");
            for (uint32_t i = 0; i < 2 && f.size() >= SensorEntriesAddress + SensorEntrySize * 16; ++i) {
                uint32_t v = 0;
                std::memcpy(&v, f.data() + SensorEntriesAddress + SensorEntrySize * i + SenAddressOffset, 4);
                Run.FlashSensors.push_back(v);
            }
        }
        window->close();
        EXPECT_FALSE(window->isVisible());
    }
};

TEST_F(DeskAssign, SensorAssignmentOnTheAnalyzerFindsItsAssignmentValidAndTheDeskSearchesAgain)
{
    const std::vector<std::string> tree = StartAndSearchTheDemo();
    ASSERT_FALSE(HasFatalFailure());
    // The desk's language, when it has one (an empty one is not passed on).
    const std::string language = KeloIni->LanguageFileName.empty() ? "" : " -L" + KeloIni->LanguageFileName;
    int searches = 0;
    CountSearchesAfterTools(searches, true);

    TToolStart start;
    TAssignRun run;
    bool deskPortClosed = false;
    RunWaitedToolsHere(start, [&](TToolProcessScope &) {
        deskPortClosed = !form->Rules.SelectedAnalyzer || !form->Rules.SelectedAnalyzer->Port ||
                         !form->Rules.SelectedAnalyzer->Port->Connected();
        EXPECT_EQ(searches, 0);
        RunTool(run);
    });
    ASSERT_NO_FATAL_FAILURE(TriggerForTheAnalyzer(ActionAnaRunKeloAssign));

    ASSERT_EQ(start.Starts, 1);
    ExpectProgramBesideTheDesk(start.Program, "KeloAssign");
    EXPECT_EQ(start.Params, " -A " + AnalyzerOption() + language + " -X");
    EXPECT_TRUE(deskPortClosed);
    // The analyzer of the command line queried: its two sensors answer where its
    // configuration has them, without a word of warning.
    EXPECT_TRUE(run.Queried) << ::testing::PrintToString(start.Boxes);
    EXPECT_EQ(run.Product, "KELO-Q60C");
    EXPECT_EQ(run.Status, "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
    EXPECT_EQ(run.Assigned, (std::vector<std::string>{"10_00011", "10_00012"}));
    EXPECT_FALSE(run.ApplyEnabled);
    EXPECT_TRUE(run.Written) << run.WriteError;
    EXPECT_EQ(run.WriteError, "");
    EXPECT_EQ(run.FlashSensors, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(start.Boxes.empty()) << ::testing::PrintToString(start.Boxes);
    // The desk's CAN access ran on beside the tool.
    EXPECT_TRUE(start.CanRanMeanwhile);

    // After the tool: one new search, which finds the same devices; CAN access as before.
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(TreeTexts(), tree);
    EXPECT_TRUE(IsCanOpen());
    EXPECT_FALSE(CanThreadsHalt);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

} // namespace
