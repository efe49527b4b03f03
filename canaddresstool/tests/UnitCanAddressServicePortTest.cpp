// KeloCanAddressTool through an analyzer's service port: the IBIS and J1708 switch
// telegrams, the identification and CAN-over-VKX probes, and a scan of the sensors behind
// the simulated analyzer.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"

#include "Dialogs.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The test parameter is the link kind: 0 IBIS, 1 IBIS8N1, 2 J1708, 3 no link switch. One number
// picks both the simulator's scenario and the form's ServiceLinkKind, so the two must keep the
// same numbering.
class CanAddressServicePortTest : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { q60test::App("UnitCanAddressServicePortTest"); }
    // Runs after a failed ASSERT too, so neither the active dialog script nor the folder leaks
    // into the next case. The simulator is a fixture member and is destroyed only after this.
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(dir);
    }
    q60test::fs::path dir;
    TCanToolSim sim;
};

// Kind 3 falls to the default, an analyzer section without a Link entry. Only the J1708 scenario
// turns on the port's echo.
const char *ScenarioOf(int Kind)
{
    switch (Kind) {
    case 0: return "[Analyzer]\nAddress=1\nLink=IBIS\nIbisAddress=1\n";
    case 1: return "[Analyzer]\nAddress=1\nLink=IBIS8N1\nIbisAddress=1\n";
    case 2: return "[Port]\nEcho=1\n[Analyzer]\nAddress=1\nLink=J1708\nJ1708Number=1\nJ1708Protocol=U2\n";
    default: return "[Analyzer]\nAddress=1\n";
    }
}

} // namespace

TEST_P(CanAddressServicePortTest, StartsAndScansThroughTheAnalyzer)
{
    const int kind = GetParam();
    dir = q60test::FreshTestFolder("canaddrvkx" + std::to_string(kind));
    q60test::WriteFile(dir / "port.ini", ScenarioOf(kind));
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "port.ini").string(), error)) << error;
    DialogScript::Activate();
    DialogScript::ClearHistory();

    TCanAddressForm f({"-x", "-vkx"});
    f.DataFolder = (dir / "data").string() + "/";
    f.IniFileName = (dir / "KeloCanAddressTool.ini").string();
    f.QuietMs = 1500;
    f.EepromReplyWindowMs = 1500;
    f.ServiceReplyWindowMs = 2000 * q60test::SlowdownFactor();
    EXPECT_TRUE(f.VkxCheckBox->isVisibleTo(&f));
    const std::string com = sim.ComName;
    // Takes the place of the port dialog: it fills in the fields and returns true as an accepted
    // dialog would. The captured locals have to outlive the form's use of the callback.
    f.AskServicePort = [&](TCanAddressForm &form) {
        form.ServicePortName = com;
        form.ServiceLinkKind = kind;
        form.ServiceIbisBaud = 1200;
        form.ServiceAnalyzerAddress = 1;
        return true;
    };
    f.ConfigureSerialLabelClick(true);
    EXPECT_TRUE(f.VkxCheckBox->isChecked());
    EXPECT_EQ(f.BaudComboBox->currentText().toStdString(), "N/A");

    f.StartButtonClick();
    // With the timer stopped, the only scan is the explicit one below, which the ScanCount of 1
    // relies on.
    f.ScanTimer->stop();
    // The message quotes the first dialog box, if there was one, since a failed start explains
    // itself there.
    ASSERT_NE(f.CanThread(), nullptr) << ::testing::PrintToString(DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
    const std::string baud = kind == 2 ? "9600" : "38400";
    EXPECT_EQ(f.LogForm->EventText(0), "Scanning started via VKX at " + baud + " bps using " + com);
    EXPECT_EQ(f.AnalyzerAddress, 1);
    // The simulator confirms that its analyzer 1 really changed over to VKX, at 9600 for kind 2
    // and 38400 for kinds 0 and 1. Kind 3 has no switch to confirm.
    if (kind == 2) {
        ASSERT_EQ(sim.Command("LINK 1"), "OK VKX 9600");
    } else if (kind != 3) {
        ASSERT_EQ(sim.Command("LINK 1"), "OK VKX 38400");
    }
    f.ScanButtonClick();
    // The analyzer counts as seen from the first scan on.
    EXPECT_TRUE(f.AnalyzerSeen);
    EXPECT_NE(f.AnaPresentLabel->text().toStdString().find("is present in system !"), std::string::npos);
    EXPECT_EQ(f.ScanCount, 1);
    // Its configuration was read over the same line (memory reads of the three sections),
    // which opens the buttons that need it at once, not only at the next scan.
    EXPECT_TRUE(f.AnalyzerConfigRead);
    EXPECT_TRUE(f.AnaButton->isEnabled());
    // The box texts are gathered only to explain a failure of the next check.
    std::vector<std::string> boxes;
    for (const auto &b : DialogScript::History())
        boxes.push_back(b.text);
    EXPECT_FALSE(f.ErrorShown) << ::testing::PrintToString(boxes);
    f.StopButtonClick();
    EXPECT_TRUE(f.BaudComboBox->currentText() == "N/A");
    // Unchecking the box brings a CAN speed back in place of "N/A".
    f.VkxCheckBox->click();
    EXPECT_EQ(f.BaudComboBox->currentText().toStdString(), "500 kBit/s");
}

INSTANTIATE_TEST_SUITE_P(Links, CanAddressServicePortTest, ::testing::Values(0, 1, 2, 3));

// Written without the fixture, so it creates the application and cleans up by itself.
TEST(CanAddressServicePort, NoAnalyzerAnswerUndoesTheStart)
{
    q60test::App("UnitCanAddressServicePortTest");
    const auto dir = q60test::FreshTestFolder("canaddrvkxnone");
    q60test::WriteFile(dir / "port.ini", "[Analyzer]\nAddress=1\n");
    TCanToolSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "port.ini").string(), error)) << error;
    // The port exists but the analyzer stays mute, so the start fails on the missing answer and
    // not on opening the port.
    ASSERT_EQ(sim.Command("SILENT 1"), "OK");
    DialogScript::Activate();
    DialogScript::ClearHistory();
    TCanAddressForm f({"-vkx"});
    f.IniFileName = (dir / "KeloCanAddressTool.ini").string();
    f.AskServicePort = [&](TCanAddressForm &form) {
        form.ServicePortName = sim.ComName;
        form.ServiceLinkKind = 3;
        return true;
    };
    f.VkxCheckBox->click();
    f.StartButtonClick();
    EXPECT_EQ(f.CanThread(), nullptr);
    // Must be fatal, because the next check reads the first entry.
    ASSERT_FALSE(DialogScript::History().empty());
    EXPECT_EQ(DialogScript::History()[0].text,
              "Communication setup via service port has failed. There has been no response from the analyzer. Please "
              "check cabling and protocol settings and retry.");
    // A failed start clears this flag, which is why a retry that skips the port dialog has to set
    // it again first, as StartAndScan does.
    EXPECT_FALSE(f.ServicePortConfigured);
    EXPECT_TRUE(f.StartButton->isEnabled());
    EXPECT_TRUE(f.ErrorShown);
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}
