// Q60_Boot on the simulated equipment as the README has the user try it: the demo
// installation of scripts/run.sh (sim/demo/data in a data home of its own, the scenario
// boot.ini), the monitor and flash-driver stand-ins and the demo firmware shipped for it,
// the power cycle given with "q60sim --send POWERCYCLE". Program, then Compare and Check
// in expert mode (-X), each a new start of the program; what the window says when
// the power cycle was not seen or the file cannot be programmed; and the README's
// unattended run, which switches the power itself.
#include "BootTestSupport.h"
#include "DemoTestSupport.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "UnitFormMain.h"
#include "UnitNorvSystem.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

#include <gtest/gtest.h>

using namespace boottest;
using q60test::DemoInstallation;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("Q60BootDemoTest");

const char *const DemoFirmware = "Q60C_FW0513_DEMO.HEX";

class BootDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShortWaits();
        root = q60test::FreshTestFolder("bootdemo");
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, "boot.ini"));
        saved = {DataFolder, ExeFolder, ExeBaseName};
        DataFolder = demo.Data().string() + "/";
        // The maker's files are not beside the program: the demo's settings name the stand-ins.
        ExeFolder = (root / "bin").string() + "/";
        ExeBaseName = "Q60_Boot";
        SetComPortTableFileName(std::string());
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        ResetCommandLine();
        DataFolder = saved[0];
        ExeFolder = saved[1];
        ExeBaseName = saved[2];
        AppTerminating = false;
        demo.Stop();
        q60test::fs::remove_all(root);
    }
    // One start of the program as run.sh starts it ("-PORT" of the simulated analyzer)
    // with the user's switches, the file chosen in the dialog, and Action pressed.
    struct Run {
        bool programmed = false, compared = false, checked = false, closedByItself = false, pressed = false,
             segmentsWhole = false;
        std::string dialogFolder, hint, programHint;
        std::vector<std::string> messages, differences;
    };
    Run StartAndPress(std::vector<std::string> Switches, const std::string &File, TBootAction Action,
                      bool PowerCycle = true)
    {
        Switches.insert(Switches.begin(), {"Q60_Boot", "-PORT", demo.Sim.ComName});
        SetCommandLine(Switches);
        Run r;
        TFormMain form;
        form.OpenDialog.Execute = [&r, File](TBootOpenDialog &D) {
            r.dialogFolder = D.InitialDir;
            D.FileName = File;
            return true;
        };
        // The program's own boot dialog: the button is pressed once it waits for a choice.
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            auto *dialog = form.findChild<TFormKeloQ60Boot *>();
            if (!dialog || !dialog->isVisible() || r.pressed)
                return;
            r.pressed = true;
            r.programHint = dialog->LabelProgramHint->isVisible() ? dialog->LabelProgramHint->text().toStdString() : "";
            dialog->resize(1366, 768);
            QCoreApplication::processEvents();
            // Every segment of every sector is shown whole.
            r.segmentsWhole = true;
            for (QListWidget *list : dialog->ListSectSegments)
                for (int i = 0; list->isVisible() && i < list->count(); ++i)
                    r.segmentsWhole = r.segmentsWhole &&
                                      list->viewport()->rect().contains(list->visualRect(list->model()->index(i, 0)));
            Render(*dialog, "Q60_Boot-demo-dialog");
            QPushButton *b = Action == TBootAction::Program   ? dialog->ButtonProgram
                             : Action == TBootAction::Compare ? dialog->ButtonCompare
                             : Action == TBootAction::Check   ? dialog->ButtonCheck
                                                              : dialog->ButtonAbort;
            (b->isEnabled() ? b : dialog->ButtonAbort)->click();
        });
        form.show();
        if (PowerCycle) {
            // The user switches the power off and on while the box asks for it.
            const auto sent = DemoInstallation::Send("POWERCYCLE");
            EXPECT_EQ(sent.Code, 0) << sent.Err;
            EXPECT_EQ(sent.Out, "OK");
        }
        press.start(50);
        form.ConnectClick();
        press.stop();
        r.programmed = form.ProgramChosen;
        r.compared = form.CompareChosen;
        r.checked = form.CheckChosen;
        r.hint = form.LabelHint->text().toStdString();
        r.messages = form.LastMessages;
        r.closedByItself = q60test::PumpUntil([&] { return !form.isVisible(); }, 2000);
        Render(form, "Q60_Boot-demo-main");
        form.close();
        return r;
    }
    static void Render(QWidget &W, const std::string &Name)
    {
        const q60test::fs::path out =
            q60test::fs::path(QCoreApplication::applicationDirPath().toStdString()) / (Name + ".png");
        W.grab().save(QString::fromStdString(out.string()));
    }
    static bool Has(const std::vector<std::string> &Messages, const std::string &Start)
    {
        for (const auto &m : Messages)
            if (m.rfind(Start, 0) == 0)
                return true;
        return false;
    }

    q60test::fs::path root;
    DemoInstallation demo;
    std::vector<std::string> saved;
};

} // namespace

TEST_F(BootDemo, ProgramThenCompareAndCheckWithTheShippedFiles)
{
    const std::string file = (demo.Firmware() / DemoFirmware).string();
    Run program = StartAndPress({}, file, TBootAction::Program);
    EXPECT_EQ(program.dialogFolder, demo.Firmware().string() + "/");
    EXPECT_TRUE(program.segmentsWhole);
    EXPECT_TRUE(program.programmed);
    EXPECT_TRUE(Has(program.messages, "Programming of Q60 Flash EPROM")) << program.messages.size();
    EXPECT_TRUE(program.closedByItself);
    const std::string flash = q60test::ReadFile(demo.State() / "analyzer1.bin");
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_EQ(std::string(flash.data() + 0x30000, 20), "S1_AQ60CO_P5_I2_C513");
    EXPECT_EQ(demo.Send("BOOTSTATE").Out.rfind("OK RUNNING", 0), 0u);

    // Compare and Check are the expert's (-X).
    Run compare = StartAndPress({"-X"}, file, TBootAction::Compare);
    EXPECT_TRUE(compare.compared);
    EXPECT_TRUE(Has(compare.messages, "Comparison of Q60 Flash EPROM\n\rsuccessfully finished."));
    EXPECT_FALSE(compare.closedByItself);
    Run check = StartAndPress({"-X"}, file, TBootAction::Check);
    EXPECT_TRUE(check.checked);
    EXPECT_TRUE(Has(check.messages, "Check of Q60 Flash EPROM CRCs\n\rsuccessfully finished.\n\rNo differences"));
    EXPECT_EQ(check.hint, "Done. Press Connect for another run (with another power cycle).");
}

TEST_F(BootDemo, TheWindowSaysWhatIsMissingAndHowToGoOn)
{
    const std::string file = (demo.Firmware() / DemoFirmware).string();
    // No power cycle: the bootstrap loader does not answer.
    Run none = StartAndPress({}, file, TBootAction::Program, false);
    EXPECT_FALSE(none.programmed);
    EXPECT_TRUE(Has(none.messages, "Error occured while initializing Q60.\n\rThe bootstrap loader of the analyzer's "
                                   "processor did not answer: no power cycle was seen."));
    EXPECT_EQ(none.hint.rfind("Not connected: The bootstrap loader", 0), 0u) << none.hint;

    // A file whose sector 3 lacks its signature: Program stays greyed, and the dialog says why.
    q60test::FirmwareImage bad = TestImage();
    std::memset(bad.At(SectorTrailerStart(3)), 0, 16);
    bad.FixCrcs();
    const std::string badFile = (root / "Q60_BAD_FW.HEX").string();
    // Sector 0 in many pieces, more than one line of the dialog holds.
    auto ranges = TestRanges();
    for (uint32_t a = 0x0200; a < 0x1400; a += 0x200)
        ranges.push_back({a, a + 0x0F});
    q60test::WriteFile(badFile, HexOf(bad.Bytes, ranges));
    Run greyed = StartAndPress({}, badFile, TBootAction::Program);
    EXPECT_FALSE(greyed.programmed);
    EXPECT_TRUE(greyed.segmentsWhole);
    EXPECT_EQ(greyed.programHint, "Program is not possible: sector 3 of the file holds no valid signature with its "
                                  "checksum. Abort, then press Connect and choose another file.");
}

// The unattended run as the README gives it: the power is switched through the lines of the
// demo analyzer's power port, the run programs the analyzer and ends with exit code 0.
TEST_F(BootDemo, TheReadmesUnattendedRunProgramsTheAnalyzer)
{
    std::vector<std::string> args;
    for (const auto &c : demo.ReadmeCommands("bash scripts/run.sh Q60_Boot"))
        if (std::find(c.begin(), c.end(), "-AUTOEXEC") != c.end())
            args = c;
    ASSERT_FALSE(args.empty()) << "the README gives no unattended run of Q60_Boot on the demo";
    const auto run = DemoInstallation::RunProgram("Q60_Boot", args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(q60test::ReadFile(demo.Data() / "AutoExecSuccess.txt").substr(0, 2), "OK");
    const std::string flash = q60test::ReadFile(demo.State() / "analyzer1.bin");
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_EQ(std::string(flash.data() + 0x30000, 20), "S1_AQ60CO_P5_I2_C513");
    EXPECT_EQ(demo.Send("BOOTSTATE").Out.rfind("OK RUNNING", 0), 0u);
}
