// KeloCanAddressTool on the simulated equipment as the README has the user try it: the
// command line and the control-channel hint that scripts/run.sh gives (read from the script
// as it runs), the shipped scenario cantool.ini in the demo installation, the CAN adapter
// stand-in on the simulated bus and the analyzer's service port, real widgets on the
// offscreen platform; and the README's unattended run through run.sh itself.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"
#include "UnitSensorSignal.h"

#include "Dialogs.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"

#include "DemoTestSupport.h"
#include "Q60TestSupport.h"
#include "RunScriptSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace q60test;

// The demo's one analyzer, whichever road reaches it: its device number as its service port
// identifies it, and its node on the CAN bus.
const std::string TheAnalyzer = "Analyzer '23 1234' (0x1C4D2) is present in system !";

std::vector<std::string> BoxTexts()
{
    std::vector<std::string> t;
    for (const auto &s : DialogScript::History())
        t.push_back(s.text);
    return t;
}

class CanToolDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App("CanToolDemoTest"); }
    void SetUp() override
    {
        root = FreshTestFolder("cantooldemo");
        script = std::make_unique<RunScript>(root / "script");
    }
    void TearDown() override
    {
        form.reset();
        DialogScript::Deactivate();
        TCanPort::Finalize();
        demo.Stop();
        script.reset();
        fs::remove_all(root);
    }
    // What run.sh gives the program when started without arguments, and what it prints.
    std::vector<std::string> RunShArguments(std::string &Printed)
    {
        script->AddRecorder("KeloCanAddressTool");
        const auto run = script->Run({"KeloCanAddressTool"});
        EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
        Printed = run.Out;
        return script->RecordedArguments("KeloCanAddressTool");
    }
    // The window with run.sh's arguments on the demo installation of cantool.ini.
    void StartWindow(const std::vector<std::string> &Args)
    {
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, "cantool.ini"));
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        DialogScript::Activate();
        DialogScript::ClearHistory();
        form = std::make_unique<TCanAddressForm>(Args);
        form->ExportFolder = (root / "export").string() + "/";
        fs::create_directories(root / "export");
        form->DataFolder = demo.Data().string() + "/";
        form->IniFileName = (demo.Data() / "KeloCanAddressTool.ini").string();
        // The bus is quiet for longer on a loaded test machine than on a depot laptop.
        form->QuietMs = 1500;
        form->ControllerWindowMs = 1500;
        form->ErrorStatusWaitMs = 1500;
        form->AnalyzerConfigWindowMs = 1500;
        form->EepromReplyWindowMs = 1500;
        form->ServiceReplyWindowMs = 2000 * SlowdownFactor();
        form->resize(1366, 768);
        form->show();
    }
    void LinkAndScan()
    {
        form->StartButtonClick();
        form->ScanTimer->stop();
        ASSERT_NE(form->CanThread(), nullptr) << ::testing::PrintToString(BoxTexts());
        form->ScanButtonClick();
    }
    std::vector<uint32_t> Nodes() const
    {
        std::vector<uint32_t> n;
        for (const TSensorEntry *e : form->Sensors())
            n.push_back(e->NodeId);
        std::sort(n.begin(), n.end());
        return n;
    }
    void Select(int Row)
    {
        form->SensorListView->setCurrentItem(form->SensorListView->topLevelItem(Row));
        form->SensorListViewClick();
    }

    fs::path root;
    std::unique_ptr<RunScript> script;
    DemoInstallation demo;
    std::unique_ptr<TCanAddressForm> form;
};

} // namespace

// Over the adapter: the EEPROM editor opens on every sensor and the correction tables on
// the two that read in bulk; "Configure System" detects each position by the cover that
// run.sh's hint names, and then "Apply This Configuration !" can be pressed.
TEST_F(CanToolDemo, TheAdapterRoadOpensTheEditorsAndDetectsByCovering)
{
    std::string printed;
    const auto args = RunShArguments(printed);
    EXPECT_NE(std::find(args.begin(), args.end(), "-h"), args.end()) << ::testing::PrintToString(args);
    EXPECT_NE(std::find(args.begin(), args.end(), "-tables"), args.end()) << ::testing::PrintToString(args);
    EXPECT_NE(printed.find("--send \"CANCOVER 0x28001 1\""), std::string::npos) << printed;
    ASSERT_NO_FATAL_FAILURE(StartWindow(args));
    ASSERT_NO_FATAL_FAILURE(LinkAndScan());
    ASSERT_EQ(Nodes(), (std::vector<uint32_t>{0x28001, 0x28002, 0x28003})) << ::testing::PrintToString(BoxTexts());
    // The analyzer on the bus is the one its service port shows (the next test).
    EXPECT_EQ(form->AnaPresentLabel->text().toStdString(), TheAnalyzer);
    for (int row = 0; row < 3; ++row) {
        Select(row);
        const TSensorEntry *e = form->SelectedSensor();
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(form->HexEditButton->isEnabled()) << row;
        // The two ATMEL sensors read in bulk; the older one does not.
        EXPECT_EQ(form->CorrTablesButton->isEnabled(), e->NodeId != 0x28003) << row;
    }
    ASSERT_TRUE(form->SysConfigButton->isEnabled());

    // The technician covers, from a second terminal, the sensor of each position in turn.
    bool applicable = false;
    form->ExecSignalForm = [&](QDialog &d) {
        auto &s = dynamic_cast<TSensorSignalForm &>(d);
        s.PauseMs = 100;
        // Each position's request names a new one: its sensor is covered, the last released.
        int asked = 0;
        std::string covered, lastAsk;
        QTimer hand;
        hand.setInterval(50);
        QObject::connect(&hand, &QTimer::timeout, [&] {
            const std::string text = s.ActionLabel->text().toStdString();
            if (text.rfind("Please cover sensor", 0) != 0 || text == lastAsk || asked >= 3)
                return;
            lastAsk = text;
            const std::string want = "0x2800" + std::to_string(++asked);
            if (!covered.empty()) {
                EXPECT_EQ(DemoInstallation::Send("CANCOVER " + covered + " 0").Out, "OK");
            }
            EXPECT_EQ(DemoInstallation::Send("CANCOVER " + want + " 1").Out, "OK");
            covered = want;
        });
        // A detection that finds nothing is stopped rather than left waiting.
        QTimer::singleShot(90000, &s, [&s] { s.StopButton->click(); });
        hand.start();
        s.StartButton->click();
        hand.stop();
        applicable = s.ApplyButton->isEnabled();
        EXPECT_EQ(s.ActionLabel->text().toStdString(), "Detection successfully finished.");
        return int(QDialog::Rejected);
    };
    form->SysConfigButtonClick();
    EXPECT_TRUE(applicable);
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    form->StopButtonClick();
}

// Through the analyzer's service port the three sensors of its CAN bus answer, without a
// warning; the analyzer's configuration is read over the same line, which opens "Check
// System", "Configure System" and "Show Q60C System Cfg.".
TEST_F(CanToolDemo, TheServicePortReachesTheSensorsOfTheAnalyzersBus)
{
    std::string printed;
    const auto args = RunShArguments(printed);
    ASSERT_NO_FATAL_FAILURE(StartWindow(args));
    ASSERT_TRUE(form->VkxCheckBox->isVisible());
    const std::string com = demo.Sim.ComName;
    form->AskServicePort = [&](TCanAddressForm &f) {
        f.ServicePortName = com;
        f.ServiceLinkKind = 3;
        f.ServiceAnalyzerAddress = 1;
        return true;
    };
    form->VkxCheckBox->click();
    ASSERT_TRUE(form->VkxCheckBox->isChecked());
    ASSERT_NO_FATAL_FAILURE(LinkAndScan());
    EXPECT_EQ(Nodes(), (std::vector<uint32_t>{0x28001, 0x28002, 0x28003})) << ::testing::PrintToString(BoxTexts());
    for (int row = 0; row < form->RowCount(); ++row)
        EXPECT_EQ(form->RowText(row, colStatus), "Valid") << row;
    EXPECT_TRUE(form->AnalyzerSeen);
    EXPECT_EQ(form->AnaPresentLabel->text().toStdString(), TheAnalyzer);
    EXPECT_TRUE(form->AnalyzerConfigRead);
    EXPECT_TRUE(form->AnaButton->isEnabled());
    EXPECT_TRUE(form->SysConfigButton->isEnabled());
    EXPECT_TRUE(form->SysCheckButton->isEnabled());
    // The analyzer's configuration: two doors of two and one sensors at addresses 1 to 3.
    EXPECT_EQ(form->Q60ConfigurationForm->AssignmentAddresses(),
              (std::vector<std::string>{"1 (0x01)", "2 (0x02)", "3 (0x03)"}));
    // A second scan finds the same sensors again.
    form->ScanButtonClick();
    EXPECT_EQ(Nodes(), (std::vector<uint32_t>{0x28001, 0x28002, 0x28003}));
    form->StopButtonClick();
    form->close();
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
}

// The README's unattended run: run.sh gives it a bus with one sensor, the run reads it,
// writes its result into the demo's data folder and ends by itself.
TEST_F(CanToolDemo, TheReadmesUnattendedRunEndsWithItsResult)
{
    std::vector<std::string> args;
    for (const auto &c : DemoInstallation::ReadmeCommands("bash scripts/run.sh KeloCanAddressTool", script->DemoData()))
        if (std::find(c.begin(), c.end(), "-a") != c.end())
            args = c;
    ASSERT_FALSE(args.empty()) << "the README gives no unattended run of KeloCanAddressTool";
    script->AddProgram("KeloCanAddressTool");
    args.insert(args.begin(), "KeloCanAddressTool");
    const auto run = script->Run(args);
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err.find("Only one sensor"), std::string::npos) << run.Err;
    const std::string result = ReadFile(script->DemoData() / "KeloCanAddressToolAutomaticMode.ini");
    EXPECT_NE(result.find("DeviceNumber=10_00001"), std::string::npos) << result;
    EXPECT_NE(result.find("ConfigutationSuccessful=yes"), std::string::npos) << result;
    EXPECT_NE(ReadFile(script->DemoData() / "KeloCanAddressTool.ini").find("Error=0"), std::string::npos);
}
