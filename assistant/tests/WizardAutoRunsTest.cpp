// The unattended runs of the wizard against the simulator: the automatic programming reads
// the analyzer, applies "AutoProgramParams.ini", programs the block and closes the window by
// itself; a memory image handed over with "-C" is read and its file deleted, but only an
// interactive run writes the 5-byte result into it.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"
#include "OwnProcess.h"
#include "TerminationSignals.h"
#include "UnitNorvSystem.h"
#include "UnitOptionDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <sys/resource.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("WizardAutoRunsTest");

class WizardAutoRunsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = q60test::FreshTestFolder("assistantautoruns");
        Data = (Dir / "data").string() + "/";
        q60test::fs::create_directories(Data);
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(Dir);
    }
    std::string LastMessage() const
    {
        return DialogScript::History().empty() ? std::string("no message") : DialogScript::History().back().text;
    }
    static void ShortWaits(TAnaQ60WizardForm &W)
    {
        W.Timings().ReceiveMs = 1500;
        W.Timings().RetryPauseMs = 20;
        W.Timings().DebugOffWaitMs = 50;
        W.Timings().RunLevelWaitMs = 50;
    }
    // Whether a label the window shows holds Text.
    static bool ShowsText(const QWidget &W, const std::string &Text)
    {
        for (const QLabel *l : W.findChildren<QLabel *>())
            if (l->isVisible() && l->text().toStdString().find(Text) != std::string::npos)
                return true;
        return false;
    }
    q60test::fs::path Dir;
    std::string Data;
};

TEST_F(WizardAutoRunsTest, AutomaticProgrammingRunsUnattendedAndEnds)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    const std::vector<uint8_t> before = sim.ConfigBlock();
    const std::string image = q60test::ReadFile(Dir / "analyzer1.bin").substr(0, 196672);
    const std::string file = Data + "q60config.bin";
    q60test::WriteFile(file, image);
    q60test::WriteFile(Data + "AutoProgramParams.ini",
                       "[Door-1]\r\nCycleTime=1234\r\n[door-2]\r\ncycletime=0\r\n[kelo]\r\naddress=9\r\n"
                       "[com]\r\nmode=2-Wire\r\ndelay=20\r\n[functionareas]\r\nnumber=1\r\n[door-2]\r\naddress=7\r\n");
    const std::string port = sim.ComName.substr(3);

    TAnaQ60WizardForm w({"-A", port + ",1,38400,-", "-C", file, "-AUTOPROGRAM"}, Data);
    ShortWaits(w);
    // The image is read and its file deleted, but this run reads over the link and leaves
    // no result.
    EXPECT_FALSE(q60test::fs::exists(file));
    EXPECT_FALSE(w.RunState().ImageFlag);
    EXPECT_FALSE(w.ProgPage->Options.ResultRequested);
    int programs = 0;
    QObject::connect(w.ProgPage->ProgramButton, &QPushButton::clicked, [&] { ++programs; });
    w.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return w.ProgPage->Programmed() && !w.isVisible(); }, 60000)) << LastMessage();
    EXPECT_TRUE(DialogScript::History().empty()) << LastMessage();
    // The program-button timer finds the window closed: no second programming.
    q60test::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(programs, 0);
    EXPECT_EQ(w.ProgPage->ExitTag(), 1);
    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::ProgAndSavePage);
    EXPECT_FALSE(w.ProgPage->SpeichernButton->isEnabled());   // no step enables it
    EXPECT_EQ(w.FunktionenGrid->CellValue(8, 1), 1234);

    const std::vector<uint8_t> b = sim.ConfigBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    EXPECT_NE(b, before);
    // What the data set chose on the quick page, programmed.
    EXPECT_EQ(b[0xC0], 9);                        // device address
    EXPECT_EQ(b[28], 1);                          // two-wire, which enabled the delay
    EXPECT_EQ(b[30] | b[31] << 8, 20);
    EXPECT_EQ(b[60], 1);                          // one function area
    EXPECT_EQ(b[0x100 + 18] | b[0x100 + 19] << 8, 1234);
    EXPECT_EQ(b[0x118 + 18] | b[0x118 + 19] << 8, 8000);   // cycle time 0: kept
    EXPECT_EQ(b[0x118], 2);                       // area 2 was disabled by the count: its address stays
    EXPECT_FALSE(q60test::fs::exists(file));
}

TEST_F(WizardAutoRunsTest, MemoryImageAsksForTheResultOnlyInAnInteractiveRun)
{
    const std::string file = Data + "q60config.bin";
    struct Case {
        std::vector<std::string> Extra;
        size_t Size;
        bool Deleted;
        bool Result;
    } cases[] = {
        {{}, 196672, true, true},
        {{"-R", "out.q60"}, 196672, true, false},
        {{"-Q"}, 196672, true, false},
        {{"-AUTOPROGRAM"}, 196672, true, false},
        {{}, 196671, false, false},   // unreadable image: reads over the link, no result
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Extra.empty() ? std::string("interactive") : c.Extra[0]);
        SCOPED_TRACE(c.Size);
        q60test::WriteFile(file, std::string(c.Size, '\x5A'));
        std::vector<std::string> params{"-A", "3,1,38400,-", "-C", file};
        params.insert(params.end(), c.Extra.begin(), c.Extra.end());
        TAnaQ60WizardForm w(params, Data);
        EXPECT_EQ(q60test::fs::exists(file), !c.Deleted);
        EXPECT_EQ(w.ProgPage->Options.ResultRequested, c.Result);
        EXPECT_EQ(w.RunState().ImageFlag, c.Result);
        q60test::fs::remove(file);
    }
}

TEST_F(WizardAutoRunsTest, BatchReadOutAndDataSetLeaveTheirFilesAndEnd)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    // Two areas, a CAN sensor in each, sensor type 1.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2 1"), "OK 70");
    const std::string port = sim.ComName.substr(3);
    {
        TAnaQ60WizardForm w({"-A", port + ",1,38400,-", "-R", "out.q60"}, Data);
        ShortWaits(w);
        w.show();
        ASSERT_TRUE(q60test::PumpUntil([&] { return !w.isVisible() || !DialogScript::History().empty(); }, 60000));
        EXPECT_TRUE(DialogScript::History().empty()) << LastMessage();
        EXPECT_EQ(q60test::ReadFile(Data + "out.q60"), "2\r\n1\r\n1\r\n1\r\n2\r\n1\r\n2\r\n");
        EXPECT_EQ(w.ExitCode, 0);
    }
    q60test::WriteFile(Data + "Q60SoftwParams.ini", "[old]\r\nkey=1\r\n");
    {
        TAnaQ60WizardForm w({"-A", port + ",1,38400,-", "-Q"}, Data);
        ShortWaits(w);
        w.show();
        ASSERT_TRUE(q60test::PumpUntil([&] { return !w.isVisible() || !DialogScript::History().empty(); }, 60000));
        EXPECT_TRUE(DialogScript::History().empty()) << LastMessage();
        EXPECT_EQ(q60test::ReadFile(Data + "Q60SoftwParams.ini"), q60test::ReadFile(Q60_DATASET_FIXTURE));
    }
}

// A signal that comes as the run's window is shown, before its start's first click (which the
// window gives itself in its first pass of events, beside the signal): no step begins, the
// analyzer hears nothing, no file is written, and the run that did not do its job ends with 1.
TEST_F(WizardAutoRunsTest, NoStepBeginsAfterASignalThatCameBeforeTheStartsFirstClick)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(q60test::RunCaseInOwnProcess([&] {
                    TAssistantSim sim;
                    std::string error;
                    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
                    TerminationSignals::Catch("Q60_Assistant");
                    TAnaQ60WizardForm w({"-A", sim.ComName.substr(3) + ",1,38400,-", "-R", "out.q60"}, Data);
                    ShortWaits(w);
                    int clicks = 0;
                    QObject::connect(w.NextButton, &QPushButton::clicked, [&] { ++clicks; });
                    ::raise(SIGTERM);
                    w.show();
                    ASSERT_TRUE(q60test::PumpUntil([&] { return clicks > 0 && AppTerminating; }, 20000))
                        << "the start's click and the signal's stop";
                    q60test::PumpUntil([] { return false; }, 200);
                    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::WelcomePage);
                    EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
                    EXPECT_FALSE(q60test::fs::exists(Data + "out.q60"));
                    w.close();
                    EXPECT_EQ(w.ExitCode, 1);
                })),
                ::testing::ExitedWithCode(0), "Q60_Assistant: stopped by SIGTERM\\.");
}

// "-A" names the analyzer at device address 9 over plain VKX; the simulator's analyzer sits
// at address 1 on that port, once as an analyzer answers (only to its address) and once
// answering a request to any address from its own, as one whose address filter is broken.
// It is neither read nor programmed nor switched to another run level: the run says which
// analyzer did not answer, keeps its window for the user and ends with exit code 1 once it
// is closed.
TEST_F(WizardAutoRunsTest, AnAnalyzerAtAnotherAddressThanTheNamedOneIsLeftAlone)
{
    for (const char *kind : {"", "AnyAddress=1\n"}) {
        SCOPED_TRACE(kind);
        TAssistantSim sim;
        std::string error;
        const q60test::fs::path folder = Dir / (*kind ? "any" : "own");
        q60test::fs::create_directories(folder);
        ASSERT_TRUE(sim.Start(folder, "[Analyzer]\nAddress=1\nRunLevel=4\n" + std::string(kind), error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
        const std::vector<uint8_t> before = sim.ConfigBlock();
        q60test::WriteFile(Data + "AutoProgramParams.ini", "[kelo]\r\naddress=9\r\n");
        const std::string port = sim.ComName.substr(3);
        for (const char *run : {"-Q", "-AUTOPROGRAM"}) {
            SCOPED_TRACE(run);
            DialogScript::ClearHistory();
            TAnaQ60WizardForm w({"-A", port + ",9,38400,-", run}, Data);
            ShortWaits(w);
            w.show();
            ASSERT_TRUE(
                q60test::PumpUntil([&] { return !DialogScript::History().empty() || !w.isVisible(); }, 60000));
            EXPECT_EQ(LastMessage(), "No response from the analyzer at device address 9 on " + sim.ComName);
            q60test::PumpUntil([] { return false; }, 200);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::WelcomePage);
            EXPECT_FALSE(q60test::fs::exists(Data + "Q60SoftwParams.ini"));
            EXPECT_EQ(sim.ConfigBlock(), before);
            w.close();
            EXPECT_FALSE(w.isVisible());
            EXPECT_EQ(w.ExitCode, 1);
        }
        // Neither the connect (run level 3) nor the reset at the window's end (run level 0)
        // reached it; the broken one obeys the connect's request to address 9 by its own
        // fault, but its answer is not taken and no reset follows.
        EXPECT_EQ(sim.Command("RUNLEVEL 1"), *kind ? "OK 3" : "OK 4");
    }
}

// Batch runs that cannot do their job: what "-A" names and this computer lacks is named and
// nothing is sent; a file that cannot be written is named, the older file kept. Each time
// the window stays with its box for the user (or, for a value the reading of the line refused,
// which the program told on the console as it read it, with the refusal at its bottom) and the
// run ends with exit code 1 once the window is closed.
TEST_F(WizardAutoRunsTest, AFailedBatchRunKeepsItsWindowAndEndsAsFailed)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2 1"), "OK 70");
    const std::string port = sim.ComName.substr(3);
    const std::string target = Data + "readoutconfig.q60";
    q60test::WriteFile(target, "old\r\n");
    const struct {
        const char *what;
        std::vector<std::string> params;
        std::string shown;
        bool fileTooLarge;
        bool refusedLine = false;
    } cases[] = {
        {"a port that is not installed", {"-A", "77,1,38400,-", "-R"},
         "COM77, given with -A, is not installed in this computer.", false},
        {"an IBIS address outside the list", {"-A", port + ",70,1200,I", "-R"},
         "Device address 70, given with -A, is outside 1..63, the IBIS addresses.", false},
        // The VKX addresses end at 239; 0 is none of them (it once reached the analyzer at 1).
        {"a VKX address above the list", {"-A", port + ",240,38400,-", "-R"},
         "Device address 240, given with -A, is outside 1..239, the VKX addresses.", false},
        {"the VKX address 0", {"-A", port + ",0,38400,-", "-R"},
         "Device address 0, given with -A, is outside 1..239, the VKX addresses.", false},
        {"a VKX address in hexadecimal", {"-A", port + ",0x02,38400,-", "-R"},
         "'0x02' is not a valid device address in \"-A " + port + ",0x02,38400,-\"", false, true},
        {"a VKX address with a sign", {"-A", port + ",+2,38400,-", "-R"},
         "'+2' is not a valid device address in \"-A " + port + ",+2,38400,-\"", false, true},
        {"a VKX baud rate outside the list", {"-A", port + ",1,31250,-", "-R"},
         "Baud rate 31250, given with -A, is none of 1200, 4800, 9600, 14400, 19200, 38400, 57600, 115200.", false},
        {"a link that is none", {"-A", port + ",1,9600,J1708", "-R"},
         "Link J1708 (given with -A " + port + ",1,9600,J1708) is no link: give -, S, I or J.", false, true},
        {"a file that cannot be written", {"-A", port + ",1,38400,-", "-R"},
         "Cannot write " + target + ": File too large", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DialogScript::ClearHistory();
        const std::string frames = sim.Command("FRAMES");
        TAnaQ60WizardForm w(c.params, Data);
        ShortWaits(w);
        // No file may grow beyond 0 bytes while the run writes its file; the signal that
        // would end the test is ignored, the write fails instead.
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileTooLarge) {
            struct rlimit none = saved;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        }
        w.show();
        const bool shown = q60test::PumpUntil(
            [&] { return !DialogScript::History().empty() || !w.isVisible() || w.RunFailedLabel->isVisible(); }, 60000);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        ASSERT_TRUE(shown);
        if (c.refusedLine) {
            EXPECT_TRUE(DialogScript::History().empty()) << LastMessage();
        } else {
            EXPECT_EQ(LastMessage(), c.shown);
        }
        q60test::PumpUntil([] { return false; }, 200);
        EXPECT_TRUE(w.isVisible());
        // Whoever comes to the kept window reads there why the run stopped.
        EXPECT_TRUE(ShowsText(w, c.shown)) << c.shown;
        EXPECT_EQ(q60test::ReadFile(target), "old\r\n");
        for (const auto &e : q60test::fs::directory_iterator(Data))
            EXPECT_EQ(e.path().filename().string().find("readoutconfig.q60.~"), std::string::npos) << e.path();
        if (!c.fileTooLarge) {
            EXPECT_EQ(sim.Command("FRAMES"), frames);
        }
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.ExitCode, 1);
    }
}

// A box that comes up inside a step of a batch run, a question or an error after which the
// step itself goes on and returns as usual: nobody was there to answer it, so the run stops
// after that step. Nothing is written, the window stays and says why, and the program ends
// with exit code 1 once it is closed (it would otherwise write the file and end with 0).
TEST_F(WizardAutoRunsTest, ABoxInsideAStepThatGoesOnStopsTheBatchRun)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2 1"), "OK 70");
    const std::string port = sim.ComName.substr(3);
    const struct {
        const char *what;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
    } boxes[] = {{"a question", mtConfirmation, mbYes | mbNo}, {"an error", mtError, mbOK}};
    for (const auto &b : boxes) {
        SCOPED_TRACE(b.what);
        DialogScript::ClearHistory();
        const std::string target = Data + "step.q60";
        TAnaQ60WizardForm w({"-A", port + ",1,38400,-", "-R", "step.q60"}, Data);
        ShortWaits(w);
        // The box comes while the read-out runs: its reads let the window's events through.
        bool asked = false;
        QTimer inside;
        inside.setInterval(0);
        QObject::connect(&inside, &QTimer::timeout, [&] {
            if (asked || w.CurrentPage() != TAnaQ60WizardForm::ReadOutPage || w.NextButton->isEnabled())
                return;
            asked = true;
            MessageDlg("Go on with the read-out?", b.type, b.buttons, "Q60_Assistant");
        });
        inside.start();
        w.show();
        ASSERT_TRUE(q60test::PumpUntil([&] { return !w.isVisible() || w.RunFailedLabel->isVisible(); }, 60000))
            << LastMessage();
        inside.stop();
        ASSERT_TRUE(asked) << "the read-out gave no room for the box";
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(ShowsText(w, "a box on the way, written on the console, needed someone to answer it."));
        EXPECT_FALSE(q60test::fs::exists(target));
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.ExitCode, 1);
    }
}

// A batch run that fails after it reached the analyzer resets it (run level 0) before its window
// waits, and closes the link: the window says so, and a person's Program there says why it
// cannot reach the analyzer and what to do, instead of writing over a link that is gone.
TEST_F(WizardAutoRunsTest, TheKeptWindowOfAFailedBatchRunSaysTheAnalyzerWasResetAndTheLinkClosed)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2 1"), "OK 70");
    q60test::fs::create_directories(Data + "folder.q60");
    DialogScript::ClearHistory();
    TAnaQ60WizardForm w({"-A", sim.ComName.substr(3) + ",1,38400,-", "-R", "folder.q60"}, Data);
    ShortWaits(w);
    w.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return !w.isVisible() || w.RunFailedLabel->isVisible(); }, 60000))
        << LastMessage();
    ASSERT_TRUE(w.isVisible());
    EXPECT_TRUE(ShowsText(w, "The analyzer was reset (run level 0) as at the end of a run, and the link to it is "
                             "closed."));
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 0");
    const std::string frames = sim.Command("FRAMES");
    ASSERT_TRUE(w.NextButton->isEnabled());
    w.NextButton->click();
    ASSERT_TRUE(q60test::PumpUntil([&] { return LastMessage().rfind("No connection", 0) == 0; }, 30000))
        << LastMessage();
    EXPECT_EQ(LastMessage(), "No connection to the analyzer: the unattended run reset the analyzer and closed the link "
                             "when it stopped. Start Q60_Assistant again to work with the analyzer.");
    EXPECT_EQ(sim.Command("FRAMES"), frames);
    w.close();
    EXPECT_EQ(w.ExitCode, 1);
}

// Answers the next modal dialog: Change edits it, then OK is clicked.
void AnswerNextDialog(const std::function<void(QDialog &)> &Change)
{
    QTimer::singleShot(0, [Change] {
        auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        Change(*d);
        d->findChild<QPushButton *>("OKButton")->click();
    });
}

TEST_F(WizardAutoRunsTest, QuickPageButtonsOpenTheOptionDialogsOnTheConfiguration)
{
    TAnaQ60WizardForm w({}, Data);
    EXPECT_FALSE(w.ProgPage->SpeichernButton->isEnabled());
    TQ60Configuration &c = w.Configuration();
    AnswerNextDialog([](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), "Universal Registers");
        d.findChild<QSpinBox *>("RegAEdit")->setValue(0xAB);
    });
    w.QuickConf->UniversalRegistersButton->click();
    EXPECT_EQ(c.Register_ROM.U8(10), 0xAB);

    AnswerNextDialog([](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), "Pulse Width Modulation Parameters");
        d.findChild<QSpinBox *>("PeriodeEdit")->setValue(2000);
        d.findChild<QSpinBox *>("Pulsweite2Edit")->setValue(700);
    });
    w.QuickConf->PWMButton->click();
    EXPECT_EQ(ReadPwmValues(c.ConfigurationData()).Period, 2000);
    EXPECT_EQ(ReadPwmValues(c.ConfigurationData()).PulseWidth[2], 700);

    AnswerNextDialog([](QDialog &d) { d.findChild<QSpinBox *>("NumberSpinEdit")->setValue(4); });
    w.QuickConf->HeightButton->click();
    EXPECT_EQ(c.Height_Classes_ROM.U16(0), 4);

    AnswerNextDialog([](QDialog &d) { d.findChild<QSpinBox *>("ClosedEdit")->setValue(12); });
    ASSERT_TRUE(w.QuickConf->OnDoorDialog(2, TQuickConfPage::DoorSimulation));
    EXPECT_EQ(TFunctionAreaView(c.Function_Area_ROM, 2).InputWord(0) >> 24, 12u);

    AnswerNextDialog([](QDialog &d) { d.findChild<QLineEdit *>("AddressMaskEdit")->setText("05 00100"); });
    std::string text;
    uint32_t id = 0;
    ASSERT_TRUE(w.QuickConf->OnSensorSerialDialog("Sensor 1", "00 00000", text, id));
    EXPECT_EQ(text, "05 00100");
    EXPECT_EQ(id, (5u << 14) | 100u);
}

} // namespace
