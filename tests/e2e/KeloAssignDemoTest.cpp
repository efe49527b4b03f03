// KeloAssign on the simulated equipment as the README starts it: the shipped scenario
// assign.ini (an analyzer with two doors and three sensors on its CAN bus), the shipped
// definition file in the data folder, the analyzer option run.sh gives. The query assigns
// the sensors, covering each in turn on the control channel identifies it, Apply writes
// the assignment into the analyzer, and the new query reads it back valid and matching.
// Without a definition file the program says once which file it lacks and where.
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitKeloAssignGrid.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60Map.h"
#include "UnitNorvCAN.h"
#include "UnitNorvSystem.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "KeloAssignQuickWindow.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace q60test;

namespace {

// The configuration's sensors of door 1 (two) and door 2 (one), by their device numbers.
const uint32_t Door1First = 0x2A5F3, Door1Second = 0x10123, Door2 = 0x0C456;

class DemoAssign : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App("KELO-Assign"); }

    // As run.sh starts the program: its scenario assign.ini, the analyzer option.
    void Start(bool WithDefinitions)
    {
        root = FreshTestFolder("keloassigndemo");
        fs::create_directories(root / "data");
        fs::create_directories(root / "state");
        saved = {DataFolder, ExeFolder, DocsFolder};
        DataFolder = ExeFolder = DocsFolder = (root / "data").string() + "/";
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        std::string error;
        ASSERT_TRUE(sim.Start((root / "state").string(), std::string(Q60_SCENARIO_DIR) + "assign.ini", error))
            << error;
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        // As run.sh: the demo's data files in the data folder, the analyzer option.
        if (WithDefinitions)
            fs::copy_file(std::string(Q60_DEMO_DATA_DIR) + "Q60Desk.kut", DataFolder + "Q60Desk.kut");
        SetCommandLine({"KeloAssign", "-A", sim.ComName + ",1,38400,-"});
        window = MakeQuickKeloAssignWindow();
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        FinalizeKeloCycleTabList();
        ResetCommandLine();
        SetComPortTableFileName(std::string());
        if (!saved.empty()) {
            DataFolder = saved[0];
            ExeFolder = saved[1];
            DocsFolder = saved[2];
        }
        AppTerminating = false;
        sim.Stop();
        DialogScript::Deactivate();
        if (!root.empty())
            fs::remove_all(root);
    }
    bool WaitIdle(int Ms)
    {
        return PumpUntil(
            [&] {
                for (bool b : window->Busy)
                    if (b)
                        return false;
                return !window->QueryDialog->isVisible();
            },
            Ms);
    }
    // The automatic start has queried the analyzer and found its assignment valid and
    // matching; the only box: the plain definition file coded for the program at its first start.
    void ExpectQueriedValidAndMatching()
    {
        ASSERT_TRUE(PumpUntil([&] { return window->SystemQueried && window->AssignmentPossible; }, 60000))
            << ::testing::PrintToString(Boxes());
        ASSERT_TRUE(WaitIdle(60000));
        ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
        EXPECT_NE(Boxes()[0].find("coded to:"), std::string::npos);
        EXPECT_EQ(Status(), "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
    }
    // Start Detection, then at each position asked for the configuration's sensor Order[i]
    // covered on the control channel, as the installer does; the prompts shown.
    void Detect(const std::vector<int> &Order, std::vector<std::string> &Prompts)
    {
        int shown = -1;
        QTimer cover;
        cover.setInterval(20);
        QObject::connect(&cover, &QTimer::timeout, [&] {
            if (window->CurSensor == shown || window->CurSensor < 1 || size_t(window->CurSensor) > Order.size())
                return;
            shown = window->CurSensor;
            Prompts.push_back(window->LabelDetectionAction->text().toStdString());
            EXPECT_EQ(sim.Command("UNCOVER 1 *"), "OK");
            EXPECT_EQ(sim.Command("COVER 1 " + std::to_string(Order[size_t(shown - 1)])), "OK");
        });
        cover.start();
        window->ActionStartDetection->trigger();
        ASSERT_TRUE(window->DetectStarted) << ::testing::PrintToString(Boxes());
        ASSERT_TRUE(PumpUntil([&] { return !window->DetectRunning; }, 60000));
        cover.stop();
        ASSERT_TRUE(WaitIdle(30000));
        EXPECT_EQ(sim.Command("UNCOVER 1 *"), "OK");
        EXPECT_EQ(window->LabelDetectionAction->text().toStdString(), "Detection successfully finished.");
    }
    std::string Cell(int Row, int Col) const { return window->Grid.Cells[size_t(Row)][size_t(Col)]; }
    std::string Status() const { return window->LabelSystemStatus->text().toStdString(); }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> out;
        for (const auto &d : DialogScript::History())
            out.push_back(d.text);
        return out;
    }
    uint32_t FlashSensorAddress(int Index) const
    {
        const std::string f = ReadFile(root / "state" / "analyzer1.bin");
        if (f.size() < SensorEntriesAddress + SensorEntrySize * 16)
            return 0xFFFFFFFF;
        uint32_t v = 0;
        std::memcpy(&v, f.data() + SensorEntriesAddress + SensorEntrySize * uint32_t(Index) + SenAddressOffset, 4);
        return v;
    }

    fs::path root;
    sim::SimProcess sim;
    std::vector<std::string> saved;
    std::unique_ptr<TFormMain> window;
};

TEST_F(DemoAssign, QueryDetectApplyAndQueryAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(ExpectQueriedValidAndMatching());
    EXPECT_EQ(Cell(1, AssignColAssigned), CanDevNoToText(Door1First));
    EXPECT_EQ(Cell(2, AssignColAssigned), CanDevNoToText(Door1Second));
    EXPECT_EQ(Cell(3, AssignColAssigned), CanDevNoToText(Door2));
    // The doors carry the names of their element combinations.
    EXPECT_NE(window->ComboBoxDoorType[1]->currentText().toStdString().find("2 reflex sensors"),
              std::string::npos)
        << window->ComboBoxDoorType[1]->currentText().toStdString();
    EXPECT_NE(window->ComboBoxDoorType[2]->currentText().toStdString().find("1 reflex sensor"),
              std::string::npos);
    ASSERT_TRUE(window->ActionStartDetection->isEnabled());

    // The installer covers, at each position asked for, the sensors of door 1 the other
    // way round: the detection finds them where they are.
    std::vector<std::string> prompts;
    ASSERT_NO_FATAL_FAILURE(Detect({2, 1, 3}, prompts));
    EXPECT_EQ(prompts, (std::vector<std::string>{"Please cover sensor 1 of 2 at door #1",
                                                 "Please cover sensor 2 of 2 at door #1",
                                                 "Please cover sensor 1 of 1 at door #2"}));
    EXPECT_EQ(Cell(1, AssignColAssigned), CanDevNoToText(Door1Second));
    EXPECT_EQ(Cell(2, AssignColAssigned), CanDevNoToText(Door1First));
    EXPECT_EQ(Status(), "New KELO Sensor assignments are not written to KELO Analyzer");

    // Apply writes it into the analyzer; the new query reads it back.
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrYes);
    window->ActionApplyNewSensorAssignment->trigger();
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_TRUE(window->ApplyOK) << ::testing::PrintToString(Boxes());
    EXPECT_EQ(FlashSensorAddress(0), Door1Second);
    EXPECT_EQ(FlashSensorAddress(1), Door1First);
    EXPECT_EQ(FlashSensorAddress(2), Door2);
    EXPECT_TRUE(window->SystemQueried);
    EXPECT_EQ(Status(), "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
    EXPECT_EQ(Cell(1, AssignColAssigned), CanDevNoToText(Door1Second));
    EXPECT_FALSE(window->ActionApplyNewSensorAssignment->isEnabled());
    ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    EXPECT_NE(Boxes()[0].find("Do you want to write new KELO Sensor assignments"), std::string::npos);
}

TEST_F(DemoAssign, WithoutADefinitionFileTheToolSaysWhichFileItLacks)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    // The notice, then the query's own box.
    ASSERT_TRUE(PumpUntil([&] { return DialogScript::History().size() >= 2; }, 60000))
        << ::testing::PrintToString(Boxes());
    ASSERT_TRUE(WaitIdle(60000));
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    // First, once: the main program's definition file and the folder it is looked for in.
    EXPECT_NE(boxes[0].find("Q60Desk.kuc"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(DataFolder), std::string::npos) << boxes[0];
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string &b) { return b.rfind("The definition file Q60Desk.kuc", 0) == 0; }),
              1)
        << ::testing::PrintToString(boxes);
    // It tells what this program cannot do without it, not what Q60Desk cannot.
    EXPECT_NE(boxes[0].find("KeloAssign can neither show nor change their assignment"), std::string::npos)
        << boxes[0];
    EXPECT_EQ(boxes[0].find("recording"), std::string::npos) << boxes[0];
    // Without the sensor types the analyzer's sensors cannot be told apart: no assignment,
    // and the box that says so names the missing file.
    EXPECT_FALSE(window->AssignmentPossible);
    const auto notAssigned = std::find_if(boxes.begin(), boxes.end(), [](const std::string &b) {
        return b.find("At least one KELO Sensor object not assigned.") != std::string::npos;
    });
    ASSERT_NE(notAssigned, boxes.end()) << ::testing::PrintToString(boxes);
    EXPECT_NE(notAssigned->find("Q60Desk.kuc (or its plain form Q60Desk.kut) is not in the folder\r\n" + DataFolder),
              std::string::npos)
        << *notAssigned;
}

} // namespace
