// Q60_Update's main window on the offscreen platform in automatic mode: the
// query dialog confirms itself from AutoParams.ini, the firmware file comes
// from AUTOEXEC, the simulator's analyzer is updated and the window closes.
#include "Q60UpdateTestSupport.h"

#include "CommandLine.h"
#include "ComPortTable.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitFormQ60UpdateInfo.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace q60test;

namespace {

class Q60UpdateProgram : public UpdateSimTest {
protected:
    static void SetUpTestSuite() { App("Q60_Update"); }
    void SetUp() override
    {
        UpdateSimTest::SetUp();
        saved = {DataFolder, ExeFolder};
        DataFolder = dir.string() + "/";
        ExeFolder = dir.string() + "/";
        AppTerminating = false;
    }
    void TearDown() override
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        ResetCommandLine();
        SetComPortTableFileName(std::string());
        DataFolder = saved[0];
        ExeFolder = saved[1];
        AppTerminating = false;
        FinalizeKeloCycleTabList();   // each start reads (or misses) the definition file anew
        UpdateSimTest::TearDown();
    }
    void StartProgram(const std::vector<std::string> &Args)
    {
        WriteFile((dir / "AutoParams.ini").string(), "[Interface]\r\nPort Name=" + sim.ComName +
                                                         "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=5\r\n");
        // The program's ports table lives in its data folder: the simulator's port goes there.
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        SetCommandLine(Args);
        InitializeKeloQ60ComCl();
        window = std::make_unique<TFormMain>();
        window->EngineRequestTimeoutMs = 400;
        window->EngineEraseTimeoutMs = 1500;
        window->EngineSettleMs = 20;
        window->AutoCloseDelayMs = 300;
        window->resize(1366, 768);
        window->show();
        // A query that fails leaves the dialog open for another try: the test
        // closes it and reports what it said.
        QTimer::singleShot(30000, window.get(), [this] {
            if (window->QueryDialog->isVisible()) {
                for (const auto &box : DialogScript::History())
                    ADD_FAILURE() << "query dialog still open after: " << box.text;
                window->QueryDialog->reject();
            }
        });
    }
    std::vector<std::string> saved;
    std::unique_ptr<TFormMain> window;
};

TEST_F(Q60UpdateProgram, AutomaticModeUpdatesTheAnalyzerAndCloses)
{
    // Every sector reported sound, so that the query shows no checksum warning.
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "Flags17=1,1,1,1,1,1,1\n"));
    const std::string file = WriteFile((dir / "Q60CL_NEW_FW.HEX").string(), SparseFirmwareHex(newFw));
    ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-AUTO", "-AUTOEXEC", file}));
    ASSERT_TRUE(window->AutoMode);
    ASSERT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 120000));
    for (const auto &box : DialogScript::History())
        ADD_FAILURE() << "box shown: " << box.text;
    EXPECT_TRUE(window->Updated);
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO Analyzer firmware update successful");
    // AUTOEXEC without NOPRESERVATION preserves the adaptable parameters.
    const std::string f = Flash();
    EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t *>(f.data()) + CfgDeviceAddress), 5);
    EXPECT_EQ(f.compare(CfgModuleName, 12, "New module 9"), 0);
    EXPECT_EQ(std::string(f.data() + AdaptedNameAddress), "Q60CL_NEW_FW");
    for (int s = 0; s <= 6; ++s)
        EXPECT_EQ(StoredCrc(f, s), ComputedCrc(f, s)) << s;
}

TEST_F(Q60UpdateProgram, AutoExecWithAFileOfAnotherClassEndsTheRunWithAnError)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "Flags17=1,1,1,1,1,1,1\n"));
    FirmwareImage other = newFw;
    MakeClassS(other);
    const std::string file = WriteFile((dir / "Q60S_FW.HEX").string(), SparseFirmwareHex(other));
    const std::string before = Flash();
    ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-AUTO", "-AUTOEXEC", file}));
    ASSERT_TRUE(PumpUntil([&] { return !DialogScript::History().empty() && !window->InSelect; }, 60000));
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text.rfind("KELO Analyzer 08 1234 is of class ", 0), 0u)
        << DialogScript::History()[0].text;
    EXPECT_TRUE(window->Queried);
    EXPECT_FALSE(window->FirmwareSelected);
    // The automatic run ends after its box, as failed: nobody is there to go on.
    ASSERT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(window->ExitCode, 1);
    EXPECT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(Flash(), before);
    // After the query: the analyzer shown, "Select New Firmware" next, update not yet possible.
    EXPECT_EQ(window->LabelQ60ProdName->text().toStdString(), "KELO-Q60CL");
    EXPECT_EQ(window->LabelQ60DevNoStr->text().toStdString(), "08 1234");
    // The analyzer's adapted-name block is erased: nothing to show.
    EXPECT_EQ(window->LabelQ60AdaptFirmwName->text().toStdString(), "");
    EXPECT_EQ(window->LabelQ60InherFirmwName->text().toStdString(), "S1_AQ60CL_P5_I2_CX");
    EXPECT_TRUE(window->ButtonSelectNewFirmware->isEnabled());
    EXPECT_FALSE(window->ButtonUpdateFirmware->isEnabled());
    EXPECT_TRUE(window->ButtonSelectNewFirmware->isDefault());
    EXPECT_NE(window->InfoWindow->MemoInfo->toPlainText().toStdString().find("KELO Analyzer KELO-Q60CL 08 1234"),
              std::string::npos);
    // Shown again to see it as the user saw it before the run ended.
    window->show();
    window->grab().save("Q60_Update-main.png");
    // Every choice and option is shown whole, none squeezed below its own height.
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && !b->text().isEmpty()) {
            EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
        }
    }
}

TEST_F(Q60UpdateProgram, AMissingAutoExecFileLeavesTheWindowToTheUser)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-AUTOEXEC", (dir / "missing.hex").string(), "-NOPRESERVATION"}));
    EXPECT_FALSE(window->AutoMode);
    DelayWithMessages(400);
    EXPECT_FALSE(window->Queried);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->ButtonQueryAnalyzer->isEnabled());
    EXPECT_FALSE(window->ButtonSelectNewFirmware->isEnabled());
    EXPECT_TRUE(window->CheckBoxPreserveAdaptable->isChecked());
    EXPECT_FALSE(window->CheckBoxPreserveAdaptable->isEnabled());
    EXPECT_FALSE(window->CheckBoxKTLP->isVisible());
    // Started by hand without the main program's definition file, the tool has said so.
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, MissingDefinitionFileText(DataFolder + "Q60Desk"));
    // Closing outside automatic mode asks first; No keeps the window.
    DialogScript::QueueAnswer(mrNo);
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(DialogScript::History().size(), 2u);
    EXPECT_EQ(DialogScript::History()[1].text, "Exit Q60_Update ?");
}

} // namespace
