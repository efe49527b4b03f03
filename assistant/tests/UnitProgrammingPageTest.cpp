// The programming page against the simulator: a successful run shows the check mark, fills
// the bars, makes Exit the default with tag 1 and, in the automatic programming, clicks it;
// a failed run shows the error and gives back Program and Previous; a second run succeeds.
#include "UnitProgrammingPage.h"

#include "AssistantSim.h"
#include "UnattendedProgram.h"
#include "UnattendedRun.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("UnitProgrammingPageTest");

class ProgrammingPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("assistantprogpage");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.6").substr(0, 2), "OK");
        link.Timings.AfterSendMs = 5;
        link.Timings.ReceiveMs = 1500;
        link.Timings.RetryPauseMs = 20;
        link.Timings.DebugOffWaitMs = 20;
        link.Timings.RunLevelWaitMs = 20;
        link.Timings.Attempts = 2;
        TConnectSettings s;
        s.PortName = sim.ComName;
        link.ConnectAnalyzer(s);
        TConfigReadOut(link, config).ReadFromAnalyzer(nullptr);
        page = std::make_unique<TProgrammingPage>(link, config);
        page->NextButton = &next;
        page->PreviousButton = &previous;
        page->ExitButton = &exit;
        page->OnError = [this](const std::string &Text) { errors.push_back(Text); };
        page->Options.ResultRequested = true;
        page->Options.ResultFileName = (dir / "q60config.bin").string();
        page->resize(1366, 768);
        page->show();
    }
    void TearDown() override
    {
        page.reset();
        link.Disconnect();
        q60test::fs::remove_all(dir);
    }
    q60test::fs::path dir;
    TAssistantSim sim;
    TAnalyzerLink link;
    TQ60Configuration config;
    QPushButton next{"Next"}, previous{"Previous"}, exit{"Exit"};
    std::unique_ptr<TProgrammingPage> page;
    std::vector<std::string> errors;
};

TEST_F(ProgrammingPageTest, SuccessEndsWithExitAsDefaultAndAutoProgramClicksIt)
{
    int exitClicks = 0;
    QObject::connect(&exit, &QPushButton::clicked, [&exitClicks] { ++exitClicks; });
    page->AutoProgram = true;
    page->ProgramButton->click();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(page->Programmed());
    EXPECT_FALSE(page->Busy());
    EXPECT_EQ(page->ExitTag(), 1);
    EXPECT_TRUE(exit.isEnabled());
    EXPECT_TRUE(exit.isDefault());
    EXPECT_FALSE(page->ProgramButton->isEnabled());
    EXPECT_FALSE(previous.isEnabled());
    EXPECT_EQ(exitClicks, 1);
    EXPECT_FALSE(page->KonfigurationImage->isHidden());
    EXPECT_TRUE(page->PfeilImage->isHidden());
    // 2996 + 248 + 34 bytes, both bars full.
    EXPECT_EQ(page->KonfigurationProgressBar->maximum(), 3278);
    EXPECT_EQ(page->KonfigurationProgressBar->value(), 3278);
    EXPECT_EQ(page->GesamtProgressBar->value(), 3278);
    EXPECT_EQ(q60test::fs::file_size(dir / "q60config.bin"), 5u);
}

TEST_F(ProgrammingPageTest, FailureGivesBackProgramAndPreviousAndASecondRunSucceeds)
{
    ASSERT_EQ(sim.Command("CUT 900").substr(0, 2), "OK");
    page->ProgramButton->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors.front().empty());
    EXPECT_FALSE(page->Programmed());
    EXPECT_FALSE(page->Busy());
    EXPECT_EQ(page->ExitTag(), 0);
    EXPECT_TRUE(page->ProgramButton->isEnabled());
    EXPECT_TRUE(page->ProgramButton->isDefault());
    EXPECT_TRUE(previous.isEnabled());
    EXPECT_TRUE(exit.isEnabled());
    EXPECT_FALSE(next.isEnabled());
    EXPECT_TRUE(page->KonfigurationImage->isHidden());
    EXPECT_FALSE(q60test::fs::exists(dir / "q60config.bin"));

    ASSERT_EQ(sim.Command("CUT OFF").substr(0, 2), "OK");
    page->ProgramButton->click();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(page->Programmed());
    EXPECT_EQ(page->ExitTag(), 1);
    EXPECT_EQ(q60test::fs::file_size(dir / "q60config.bin"), 5u);
}

// In an unattended run (the automatic programming) nobody is there to close an error box: the
// page's own report of a failed programming goes through the message-box service, which tells
// it on the console and counts the run as failed, instead of a box on the screen.
TEST_F(ProgrammingPageTest, AFailureOfAnUnattendedRunIsToldNotShown)
{
    TProgrammingPage own(link, config);   // with its own report of a failure
    own.ExitButton = &exit;
    own.Options.ResultRequested = false;
    own.show();
    ASSERT_EQ(sim.Command("CUT 900").substr(0, 2), "OK");
    q60test::BoxOnScreenWatch watch;
    UnattendedRun::Begin("Q60_Assistant");
    own.ProgramButton->click();
    const bool failed = UnattendedRun::GaveUp();
    UnattendedRun::End();
    EXPECT_EQ(watch.Shown(), 0);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(own.Programmed());
    EXPECT_EQ(own.ExitTag(), 0);
    ASSERT_EQ(sim.Command("CUT OFF").substr(0, 2), "OK");
}

} // namespace
