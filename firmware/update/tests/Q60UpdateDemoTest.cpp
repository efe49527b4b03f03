// Q60_Update on the simulated equipment as the README has the user try it: the demo
// installation of scripts/run.sh (sim/demo/data in a data home of its own, the scenario
// update.ini), the firmware and update modules shipped for it, the control channel from
// the command line. An update over VKX and one over KTLP with the window as the user
// works it; an automatic run that fails (an erase refused, the line cut) keeps its window
// and ends with exit code 1 once it is closed, and the repeated run, the program itself,
// finds the analyzer left in its update module and completes without a power cycle.
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"

#include "CommandLine.h"
#include "ComPortTable.h"
#include "Dialogs.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitFormNorvLog.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"
#include "UnitQ60UpdateResume.h"

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace q60test;

namespace {

const char *const VkxFirmware = "Q60C_FW0513_DEMO.HEX";
const char *const J1708Firmware = "Q60C_FW0513_J1708_DEMO.HEX";

std::string Flash(const DemoInstallation &Demo, int Address)
{
    return ReadFile(Demo.State() / ("analyzer" + std::to_string(Address) + ".bin"));
}

std::string NameAt(const std::string &Flash, uint32_t Address)
{
    if (Flash.size() < Address + 60)
        return std::string();
    return std::string(Flash.data() + Address, strnlen(Flash.data() + Address, 59));
}

class Q60UpdateDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App("Q60_Update"); }
    void SetUp() override
    {
        root = FreshTestFolder("q60updatedemo");
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, "update.ini"));
        saved = {DataFolder, ExeFolder, ExeBaseName};
        // The program's own folder holds no update module: the demo's settings name its own.
        DataFolder = demo.Data().string() + "/";
        ExeFolder = (root / "bin").string() + "/";
        ExeBaseName = "Q60_Update";
        SetComPortTableFileName(std::string());
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        ResetCommandLine();
        DialogScript::Deactivate();
        DataFolder = saved[0];
        ExeFolder = saved[1];
        ExeBaseName = saved[2];
        AppTerminating = false;
        demo.Stop();
        fs::remove_all(root);
    }
    void StartWindow(const std::vector<std::string> &Args, const std::string &Firmware)
    {
        SetCommandLine(Args);
        InitializeKeloQ60ComCl();
        window = std::make_unique<TFormMain>();
        window->ChooseFirmwareFile = [this, Firmware] { return (demo.Firmware() / Firmware).string(); };
        window->resize(1366, 768);
        window->show();
    }
    // Select New Firmware, then Update Firmware, with the warning box confirmed.
    void SelectAndUpdate()
    {
        ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
        window->ActionSelectNewFirmwareExecute();
        ASSERT_TRUE(window->FirmwareSelected);
        window->ActionUpdateFirmwareExecute();
    }
    void ExpectNoErrorBox()
    {
        for (const auto &box : DialogScript::History()) {
            EXPECT_EQ(box.caption.find("Error"), std::string::npos) << box.text;
            // The new firmware's configuration names what the demo's definition file knows.
            EXPECT_EQ(box.text.find("not known"), std::string::npos) << box.text;
        }
    }

    fs::path root;
    DemoInstallation demo;
    std::vector<std::string> saved;
    std::unique_ptr<TFormMain> window;
};

} // namespace

TEST_F(Q60UpdateDemo, CompleteUpdateOverVkxWithTheShippedFiles)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
    EXPECT_EQ(window->ModuleFolder, demo.Firmware().string() + "/");
    ASSERT_NO_FATAL_FAILURE(SelectAndUpdate());
    ExpectNoErrorBox();
    ASSERT_TRUE(window->Updated);
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO Analyzer firmware update successful");
    const std::string f = Flash(demo, 1);
    EXPECT_EQ(NameAt(f, 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_EQ(NameAt(f, 0x20000), "Q60C_FW0513_DEMO");
    EXPECT_EQ(NameAt(f, 0x4084), "Q60 demo module 5.13");
    // The analyzer is back at work; the simulator's other analyzer was not touched.
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(NameAt(Flash(demo, 2), 0x30000), "S1_AQ60CO_P5_I2_C512");
    // Nothing is kept for a repeat once the analyzer is updated.
    EXPECT_FALSE(fs::exists(Q60UpdateResumeFileName(DataFolder, demo.Sim.ComName, 1)));
}

TEST_F(Q60UpdateDemo, CompleteUpdateOverKtlpOfTheAnalyzerOnJ1708)
{
    ASSERT_NO_FATAL_FAILURE(
        StartWindow({"Q60_Update", "-X", "-A", demo.Sim.ComName + ",2,9600,J"}, J1708Firmware));
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    window->ActionSelectNewFirmwareExecute();
    ASSERT_TRUE(window->FirmwareSelected);
    ASSERT_TRUE(window->CheckBoxKTLP->isVisible());
    ASSERT_TRUE(window->CheckBoxKTLP->isEnabled());
    window->CheckBoxKTLP->setChecked(true);
    window->ActionUpdateFirmwareExecute();
    ExpectNoErrorBox();
    ASSERT_TRUE(window->Updated);
    const std::string f = Flash(demo, 2);
    EXPECT_EQ(NameAt(f, 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_EQ(NameAt(f, 0x20000), "Q60C_FW0513_J1708_DEMO");
    EXPECT_EQ(uint8_t(f[0x401A]), 3);   // the new firmware starts up on J1708
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C512");
}

// A failed step leaves the analyzer in its update module; the automatic run's window stays
// with the failure shown and ends the program with exit code 1 when it is closed; the same
// command run again reaches the analyzer there and completes.
TEST_F(Q60UpdateDemo, AFailedAutomaticRunStaysAndItsRepeatCompletesWithoutAPowerCycle)
{
    WriteFile(demo.Data() / "AutoParams.ini", "[Interface]\r\nPort Name=" + demo.Sim.ComName +
                                                  "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n");
    const std::vector<std::string> command = {"-AUTO", "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()};
    const std::string kept = Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1);
    const struct {
        const char *what, *fault, *mend, *shown;
    } faults[] = {
        {"a refused erase", "FAILERASE 1 3", nullptr, "Erasure of Q60 Flash EPROM sector 2 failed !"},
        // The cut comes while the parameter sector is written; the technician plugs the line in again.
        {"a line cut", "CUT 4000", "CUT OFF", "Writing to Q60 Flash EPROM sector 1 failed !"},
    };
    for (const auto &c : faults) {
        SCOPED_TRACE(c.what);
        // The analyzer as found in service, firmware 5.12.
        ASSERT_EQ(demo.Send("CONFIGBLOCK 1 1.2 1.7 2 1").Code, 0);
        ASSERT_EQ(demo.Send(c.fault).Out, "OK");
        std::vector<std::string> args = command;
        args.insert(args.begin(), "Q60_Update");
        DialogScript::ClearHistory();
        ASSERT_NO_FATAL_FAILURE(StartWindow(args, VkxFirmware));
        ASSERT_TRUE(PumpUntil([&] { return !window->AutoMode && !window->InUpdate; }, 120000));
        EXPECT_FALSE(window->Updated);
        ASSERT_FALSE(DialogScript::History().empty());
        EXPECT_NE(DialogScript::History().back().text.find(c.shown), std::string::npos)
            << DialogScript::History().back().text;
        DelayWithMessages(300);
        EXPECT_TRUE(window->isVisible());
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ExitCode, 1);
        window.reset();
        FinalizeKeloQ60ComCl();
        AppTerminating = false;
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
        EXPECT_TRUE(fs::exists(kept));
        if (c.mend) {
            ASSERT_EQ(demo.Send(c.mend).Out, "OK");
        }
        const auto repeated = RunUnattended("Q60_Update", command);
        EXPECT_EQ(repeated.Code, 0) << repeated.Err;
        EXPECT_EQ(repeated.Err.find("Error"), std::string::npos) << repeated.Err;
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
        EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
        EXPECT_FALSE(fs::exists(kept));
    }
}

// The user updates again from the same window after a failure: the analyzer, left in its
// update module, answers no query any more, so the program must remember where it waits,
// and the window tells the user so.
// The failure's box says what the analyzer's refusal (error 409) means.
TEST_F(Q60UpdateDemo, AFailedUpdateRepeatedFromTheSameWindowCompletesWithoutAPowerCycle)
{
    ASSERT_EQ(demo.Send("FAILERASE 1 3").Out, "OK");
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
    // The refused erase is waited for until its reply window ends: that window is shortened
    // (the simulator's real erases take far less).
    window->EngineEraseTimeoutMs = 1500;
    DialogScript::ClearHistory();
    ASSERT_NO_FATAL_FAILURE(SelectAndUpdate());
    ASSERT_FALSE(window->Updated);
    std::vector<std::string> errors;
    for (const auto &box : DialogScript::History())
        if (box.caption.find("Error") != std::string::npos)
            errors.push_back(box.text);
    EXPECT_EQ(errors, std::vector<std::string>{"Erasure of Q60 Flash EPROM sector 2 failed !\n\rError 409 occured.\n\r"
                                               "The analyzer did not acknowledge the request in time, or refused it."});
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    // The window says where the analyzer is and what to do, as a new start would.
    const std::string status = window->LabelSystemStatus->text().toStdString();
    EXPECT_NE(status.find("waits in its update module"), std::string::npos) << status;
    EXPECT_NE(status.find("\"Update Firmware\""), std::string::npos) << status;

    ASSERT_TRUE(window->ActionUpdateFirmware->isEnabled());
    DialogScript::ClearHistory();
    ASSERT_NE(LogWindow, nullptr);
    const int logBefore = LogWindow->LineCount();
    window->ActionUpdateFirmware->trigger();
    ExpectNoErrorBox();
    ASSERT_TRUE(window->Updated);
    // The module that runs is used; loading it again would overwrite it while it runs.
    std::vector<std::string> moduleLines;
    for (int i = logBefore; i < LogWindow->LineCount(); ++i)
        if (const std::string l = LogWindow->Line(i);
            l.rfind("Update module", 0) == 0 && (l.find(" downloaded.") != std::string::npos ||
                                                   l.find(" running ") != std::string::npos))
            moduleLines.push_back(l);
    EXPECT_EQ(moduleLines, std::vector<std::string>{"Update module already running in the KELO Analyzer."});
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO Analyzer firmware update successful");
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_FALSE(fs::exists(Q60UpdateResumeFileName(DataFolder, demo.Sim.ComName, 1)));
}

// A box that shows only an error code says what it stands for.
TEST_F(Q60UpdateDemo, AFileWithDataOutsideTheFirmwareRangesIsRefusedWithTheReason)
{
    const std::string hex = (root / "FROM_FLASH.HEX").string();
    WriteFile(hex, ":020000040004F6\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, "unused"));
    window->ChooseFirmwareFile = [&, n = 0]() mutable { return n++ == 0 ? hex : std::string(); };
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    DialogScript::ClearHistory();
    window->ActionSelectNewFirmwareExecute();
    EXPECT_FALSE(window->FirmwareSelected);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text,
              "Reading of new Q60 firmware from file " + hex + " failed !\n\rError 159D occured.\n\rThe file holds "
              "data outside the address ranges that this kind of file may fill.");
}

// The demo firmware keeps the demo's names: after the unattended update the analyzer's
// sensors are of the types the demo's definition file knows (no box holds the run), and
// the configuration assistant reads its doors with their contacts and its sensors' types
// as before the update.
TEST_F(Q60UpdateDemo, TheUpdatedAnalyzerKeepsTheDemosNames)
{
    WriteFile(demo.Data() / "AutoParams.ini", "[Interface]\r\nPort Name=" + demo.Sim.ComName +
                                                  "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n");
    const auto dataSet = [&] {
        const auto read = DemoInstallation::RunProgram(
            "Q60_Assistant", {"-A", demo.Sim.ComName.substr(3) + ",1,38400,-", "-Q"});
        EXPECT_EQ(read.Code, 0) << read.Err;
        return ReadFile(demo.Data() / "Q60SoftwParams.ini");
    };
    const std::string before = dataSet();
    EXPECT_NE(before.find("[door-1]\r\naddress=1\r\ncontact=Neg.\r\n"), std::string::npos) << before;
    EXPECT_NE(before.find("[sensor-1]\r\ntype=RNGE7\r\n"), std::string::npos) << before;

    const auto update = RunUnattended("Q60_Update", {"-AUTO", "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()});
    EXPECT_EQ(update.Code, 0) << update.Err;
    EXPECT_EQ(update.Err.find("not known"), std::string::npos) << update.Err;
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
    // A second run finds the updated analyzer and names its sensors without a word.
    const auto again = RunUnattended("Q60_Update", {"-AUTO", "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()});
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(again.Err.find("not known"), std::string::npos) << again.Err;

    const std::string after = dataSet();
    // The data set differs only where the update changes the analyzer, not in its doors and sensors.
    const auto from = [](const std::string &Text, const std::string &Section) {
        const size_t at = Text.find(Section);
        return at == std::string::npos ? std::string() : Text.substr(at, Text.find("[elements]") - at);
    };
    EXPECT_EQ(from(after, "[door-1]"), from(before, "[door-1]")) << after;
}

// Unattended runs as a depot script starts them, with nobody to answer a box: a run that
// cannot begin (no parameter file, no analyzer named) ends by itself with exit code 1 and
// the reason on the console, without asking whether to exit.
TEST_F(Q60UpdateDemo, AnUnattendedRunThatCannotBeginEndsByItself)
{
    const std::string fw = (demo.Firmware() / VkxFirmware).string();
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"-AUTO", "-AUTOEXEC", fw},
         "The automatic-mode file cannot be read: " + (demo.Data() / "AutoParams.ini").string() + " does not exist."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const std::string frames = demo.Sim.Command("FRAMES");
        const auto run = RunUnattended("Q60_Update", c.args, 60000);
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Exit Q60_Update ?"), std::string::npos) << run.Err;
        EXPECT_EQ(demo.Sim.Command("FRAMES"), frames);
    }
}

// A run that fails keeps its window for a person to read (and ends with exit code 1 once it
// is closed): the reason is on the console, nothing reached an analyzer, and the log is in
// the data folder already, for a caller that stops the run there.
TEST_F(Q60UpdateDemo, AFailedUnattendedRunSaysWhyTouchesNothingAndLeavesItsLog)
{
    const std::string fw = (demo.Firmware() / VkxFirmware).string();
    const std::string port = demo.Sim.ComName;
    const std::string params = (demo.Data() / "AutoParams.ini").string();
    const struct {
        std::vector<std::string> args;
        const char *file;   // AutoParams.ini's [Interface], nullptr for none
        std::string said;
    } cases[] = {
        // The analyzer at 1 would be updated for each of these addresses if it were taken as none.
        {{"-A", port + ",0x02,38400,-", "-AUTOEXEC", fw}, nullptr, "Device address 0x02 (given with -A " + port +
                                                                       ",0x02,38400,-) is not a decimal number in 1..239"},
        {{"-A", port + ",+2,38400,-", "-AUTOEXEC", fw}, nullptr, "Device address +2 (given with -A " + port +
                                                                     ",+2,38400,-) is not a decimal number in 1..239"},
        {{"-A", port + ",0,38400,-", "-AUTOEXEC", fw}, nullptr, "Device address 0 (given with -A " + port +
                                                                    ",0,38400,-) is outside 1..239"},
        {{"-A", "COM99,1,38400,-", "-AUTOEXEC", fw}, nullptr,
         "Interface COM99 (given with -A COM99,1,38400,-) is not installed in this computer."},
        // Words and other letters are no link: each updated the analyzer at the address over VKX.
        {{"-A", port + ",1,1200,IBIS", "-AUTOEXEC", fw}, nullptr,
         "Link IBIS (given with -A " + port + ",1,1200,IBIS) is no link: give -, S, I or J."},
        {{"-A", port + ",1,9600,J1708", "-AUTOEXEC", fw}, nullptr,
         "Link J1708 (given with -A " + port + ",1,9600,J1708) is no link: give -, S, I or J."},
        {{"-A", port + ",2,38400,X", "-AUTOEXEC", fw}, nullptr,
         "Link X (given with -A " + port + ",2,38400,X) is no link: give -, S, I or J."},
        {{"-AUTO", "-AUTOEXEC", fw}, "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=2abc\r\n",
         "Device address 2abc (\"Device Address\" in " + params + ") is not a decimal number in 1..239"},
        {{"-AUTOEXEC", fw}, nullptr, "No KELO Analyzer is named for the automatic run"},
        {{"-A", port + ",1,38400,-", "-AUTOEXEC", (demo.Data() / "missing.hex").string()}, nullptr,
         "The firmware file of -AUTOEXEC cannot be taken: " + (demo.Data() / "missing.hex").string() +
             " does not exist."},
    };
    const std::string before = Flash(demo, 1);
    const std::string log = (demo.Data() / "Q60_Update.log").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove(params);
        if (c.file) {
            std::string lines = c.file;
            lines.replace(lines.find('@'), 1, port);
            WriteFile(params, "[Interface]\r\n" + lines);
        }
        fs::remove(log);
        const std::string frames = demo.Sim.Command("FRAMES");
        QProcess p;
        StartUnattended(p, "Q60_Update", c.args);
        const std::string err = WaitForConsole(p, c.said);
        // The window stays after the failure.
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(demo.Sim.Command("FRAMES"), frames);
        // The log has the reason as its line, without the sentence's full stop.
        const std::string written = ReadFile(log);
        EXPECT_NE(written.find(c.said.substr(0, c.said.find_last_not_of('.') + 1)), std::string::npos) << written;
        StopProgram(p);
    }
    EXPECT_EQ(Flash(demo, 1), before);
}
