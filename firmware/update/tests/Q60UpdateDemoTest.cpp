// Q60_Update on the simulated equipment as the README has the user try it: the demo
// installation of scripts/run.sh (sim/demo/data in a data home of its own, the scenario
// update.ini), the firmware and update modules shipped for it, the control channel from
// the command line. An update over VKX and one over KTLP with the window as the user
// works it; an automatic run that fails (an erase refused, the line cut) keeps its window
// and ends with exit code 1 once it is closed, and the repeated run, the program itself,
// finds the analyzer left in its update module and completes without a power cycle. The
// unattended runs as a depot script starts them (the program itself, no test mode answering
// its boxes), and the window's own runs with a person at the screen.
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"

#include "CommandLine.h"
#include "ComPortTable.h"
#include "Dialogs.h"
#include "UnattendedRun.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitFormNorvLog.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"
#include "UnitNorvTextFileCoding.h"
#include "UnitQ60UpdateResume.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>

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

// A run kept open after a failure, stopped as a caller stops it (SIGTERM): its exit code, or -1
// when it did not end by itself on that (killed then).
int StopAndTakeExitCode(QProcess &P)
{
    return StopWithSignal(P, SIGTERM);
}

// The program started as StartUnattended starts it, behind a few shell words that limit what
// it may do (a file-size limit standing for a full disk).
void StartUnattendedLimited(QProcess &P, const std::string &Limits, const std::vector<std::string> &Args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("Q60_TESTING");
    P.setProcessEnvironment(env);
    QStringList args{"-c", QString::fromStdString(Limits + "; exec \"$@\""), "program",
                     QCoreApplication::applicationDirPath() + "/../bin/Q60_Update"};
    for (const auto &a : Args)
        args << QString::fromStdString(a);
    P.start("/bin/bash", args);
}

// The answers of a person who updates by hand: OK to the warning before the update, Yes to
// leaving the program.
QMessageBox::StandardButton UpdatesByHand(const std::string &Text)
{
    if (Text.rfind("Please note:", 0) == 0)
        return QMessageBox::Ok;
    if (Text == "Exit Q60_Update ?")
        return QMessageBox::Yes;
    return QMessageBox::NoButton;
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
    // The demo's definition file coded, as a second start finds it: its coding is not told at
    // the start of a run.
    void CodeDefinitionFile()
    {
        int code = -1;
        ASSERT_TRUE(EncodeTextFile((demo.Data() / "Q60Desk.kut").string(), (demo.Data() / "Q60Desk.kuc").string(),
                                   code))
            << code;
    }
    // The update scenario again with analyzer 1 reporting a checksum error in sector 5.
    void RestartWithSector5Damaged()
    {
        demo.Stop();
        std::string scenario = ReadFile(DemoInstallation::SourceDir() / "sim" / "scenarios" / "update.ini");
        const std::string sound = "Flags17=1,1,1,1,1,1,1\n";
        const size_t at = scenario.find(sound);
        ASSERT_NE(at, std::string::npos);
        scenario.replace(at, sound.size(), "Flags17=1,1,1,1,1,0,1\n");
        const fs::path file = root / "update-sector5.ini";
        WriteFile(file, scenario);
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, file.string()));
    }
    // Runs that fail at their start, each with its command line, the [Interface] lines of
    // AutoParams.ini ("@" for the simulator's port; nullptr: no file) and what it says.
    struct TFailingRun {
        std::vector<std::string> args;
        const char *file;
        std::string said;
    };
    std::vector<TFailingRun> FailingRuns() const
    {
        const std::string fw = (demo.Firmware() / VkxFirmware).string();
        const std::string port = demo.Sim.ComName;
        const std::string params = (demo.Data() / "AutoParams.ini").string();
        return {
            // The analyzer at 1 would be updated for each of these addresses if it were taken as none.
            {{"-A", port + ",0x02,38400,-", "-AUTOEXEC", fw}, nullptr,
             "Device address 0x02 (given with -A " + port + ",0x02,38400,-) is not a decimal number in 1..239"},
            {{"-A", port + ",+2,38400,-", "-AUTOEXEC", fw}, nullptr,
             "Device address +2 (given with -A " + port + ",+2,38400,-) is not a decimal number in 1..239"},
            {{"-A", port + ",0,38400,-", "-AUTOEXEC", fw}, nullptr,
             "Device address 0 (given with -A " + port + ",0,38400,-) is outside 1..239"},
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
            // An empty port field, as a script with an empty variable passes it: COM1 was updated.
            {{"-A", ",1,38400,-", "-AUTOEXEC", fw}, nullptr,
             "-A ,1,38400,- names no port (the field before the first comma): a run that nobody watches takes no "
             "default port."},
            // Given twice with different values, either may be the one meant: the first was updated.
            {{"-A", port + ",1,38400,-", "-A", port + ",2,38400,-", "-AUTOEXEC", fw}, nullptr,
             "-A is given twice, as \"" + port + ",1,38400,-\" and as \"" + port +
                 ",2,38400,-\": which one is meant is unclear (give it once)."},
            {{"-A", port + ",1,38400,-", "-AUTOEXEC", fw, "-AUTOEXEC", fw + ".old"}, nullptr,
             "-AUTOEXEC is given twice, as \"" + fw + "\" and as \"" + fw + ".old\": which one is meant is unclear "
             "(give it once)."},
            // With -AUTO the run is unattended: a firmware file it cannot take stops it before its
            // query (the analyzer was queried, and the run failed after it).
            {{"-AUTO", "-AUTOEXEC", fw + ".missing"}, "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n",
             "The firmware file of -AUTOEXEC cannot be taken: " + fw + ".missing does not exist."},
        };
    }
    // AutoParams.ini with these [Interface] lines, "@" standing for the simulator's port;
    // nullptr: no such file.
    void WriteAutoParams(const char *Interface) const
    {
        const fs::path params = demo.Data() / "AutoParams.ini";
        fs::remove(params);
        if (!Interface)
            return;
        std::string lines = Interface;
        for (size_t p = lines.find('@'); p != std::string::npos; p = lines.find('@'))
            lines.replace(p, 1, demo.Sim.ComName);
        WriteFile(params, "[Interface]\r\n" + lines);
    }
    // The update of the analyzer at 1 as the README's unattended start gives it.
    std::vector<std::string> UnattendedUpdate(const std::string &Firmware = VkxFirmware) const
    {
        return {"-A", demo.Sim.ComName + ",1,38400,-", "-AUTOEXEC", (demo.Firmware() / Firmware).string()};
    }
    void ResetWindow()
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        ResetCommandLine();
        AppTerminating = false;
    }
    // A person at the query dialog once it waits for one: the simulator's port, Protocol, the
    // baud rate Baud (where given) and address 1, then OK; Chosen tells that it was done.
    void ChooseWhenAsked(QTimer &User, bool &Chosen, const std::string &Protocol, const std::string &Baud = "")
    {
        User.setInterval(100);
        QObject::connect(&User, &QTimer::timeout, [this, &Chosen, Protocol, Baud] {
            TFormAnaQueryOptions *d = window ? window->QueryDialog : nullptr;
            if (Chosen || !d || QApplication::activeModalWidget() != d)
                return;
            Chosen = true;
            const auto choose = [](QComboBox *Box, const std::string &Text) {
                const int i = Box->findText(QString::fromStdString(Text));
                ASSERT_GE(i, 0) << Text;
                Box->setCurrentIndex(i);
                emit Box->activated(i);
            };
            choose(d->ComboBoxPort, demo.Sim.ComName);
            choose(d->ComboBoxProtocol, Protocol);
            if (!Baud.empty())
                choose(d->ComboBoxBaudRate, Baud);
            choose(d->ComboBoxAddress, "1");
            d->ButtonOk->click();
        });
        User.start();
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
    EXPECT_NE(status.find("press \"Update Firmware\" to update it again."), std::string::npos) << status;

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

// A new start after the failure (the README's "start it again with the same command") finds the
// analyzer in its update module, where no firmware file is chosen yet: the window says what to do
// in the order its buttons allow, the file first while "Update Firmware" is greyed, then the
// update, which completes.
TEST_F(Q60UpdateDemo, ARepeatInANewWindowSaysToChooseTheFirmwareFileFirst)
{
    const std::vector<std::string> command{"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"};
    ASSERT_EQ(demo.Send("FAILERASE 1 3").Out, "OK");
    ASSERT_NO_FATAL_FAILURE(StartWindow(command, VkxFirmware));
    window->EngineEraseTimeoutMs = 1500;
    ASSERT_NO_FATAL_FAILURE(SelectAndUpdate());
    ASSERT_FALSE(window->Updated);
    ASSERT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    ResetWindow();

    ASSERT_NO_FATAL_FAILURE(StartWindow(command, VkxFirmware));
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    const std::string waiting = "KELO Analyzer waits in its update module (an update was not finished): ";
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              waiting + "choose the firmware file with \"Select New Firmware\", then press \"Update Firmware\" to "
                        "update it again.");
    EXPECT_TRUE(window->ActionSelectNewFirmware->isEnabled());
    EXPECT_FALSE(window->ActionUpdateFirmware->isEnabled());

    window->ActionSelectNewFirmwareExecute();
    ASSERT_TRUE(window->FirmwareSelected);
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              waiting + "press \"Update Firmware\" to update it again.");
    ASSERT_TRUE(window->ActionUpdateFirmware->isEnabled());
    DialogScript::ClearHistory();
    window->ActionUpdateFirmware->trigger();
    ExpectNoErrorBox();
    EXPECT_TRUE(window->Updated);
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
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
    const std::vector<TFailingRun> cases = FailingRuns();
    const std::string before = Flash(demo, 1);
    const std::string log = (demo.Data() / "Q60_Update.log").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        WriteAutoParams(c.file);
        fs::remove(log);
        const std::string frames = demo.Sim.Command("FRAMES");
        QProcess p;
        StartUnattended(p, "Q60_Update", c.args);
        const std::string err = WaitForConsole(p, c.said);
        // The window stays after the failure.
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(demo.Sim.Command("FRAMES"), frames);
        // The log has the reason as its line, without the sentence's full stop (written before
        // the console line; waited for all the same, as a loaded machine may hold the reader).
        const std::string line = c.said.substr(0, c.said.find_last_not_of('.') + 1);
        EXPECT_TRUE(WaitForFileText(log, line)) << ReadFile(log);
        EXPECT_EQ(StopAndTakeExitCode(p), 1);
    }
    EXPECT_EQ(Flash(demo, 1), before);
}

// An update takes the analyzer to run level 3, where it counts nothing, before it touches the
// flash. One that fails before it does (a flash chip it cannot program, an update module whose
// download the analyzer refuses) puts the analyzer back to its work before the window waits
// for a person, and a caller's signal then ends the program with the run's exit code. A signal
// that comes while the flash is written lets the update finish: the analyzer runs its new
// firmware, at work again, and the run that did its job ends with 0.
TEST_F(Q60UpdateDemo, AFailedOrStoppedUpdatePutsTheAnalyzerBackToWork)
{
    const std::string chip = demo.Send("FLASHCHIP 1").Out;
    ASSERT_EQ(chip.rfind("OK ", 0), 0u) << chip;
    const struct {
        const char *what;
        std::string fault, undo;   // control commands before the run and after it
        std::string said;          // the failure on the console ('' for none)
        int signal, code;
    } cases[] = {
        {"a flash chip the update cannot program", "FLASHCHIP 1 XX29F999", "FLASHCHIP 1 " + chip.substr(3),
         "Q60 Flash EPROM unknown !", SIGTERM, 1},
        {"an update module whose download is refused", "FAILWRITE 1 1 3", "FAILWRITE 1 OFF",
         "Downloading of update module failed !", SIGINT, 1},
        {"a signal while the flash is written", "SLOW 20", "SLOW 0", "", SIGHUP, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(demo.Send(c.fault).Out.rfind("OK", 0), 0u);
        auto runLevel = [&] { return demo.Send("RUNLEVEL 1").Out; };
        QProcess p;
        StartUnattended(p, "Q60_Update", UnattendedUpdate());
        std::string err, seen;
        if (!c.said.empty()) {
            err = WaitForConsole(p, c.said);
            EXPECT_TRUE(WaitForAnswer(runLevel, "OK 4", seen, 30000)) << seen << "\n" << err;
            EXPECT_EQ(p.state(), QProcess::Running) << "the window did not stay: " << err;
        } else {
            ASSERT_TRUE(WaitForAnswer([&] { return demo.Send("UPDATEMODULE 1").Out; }, "OK 1 8F000", seen, 120000))
                << seen;
        }
        EXPECT_EQ(StopWithSignal(p, c.signal, 120000), c.code) << err << p.readAllStandardError().toStdString();
        ASSERT_EQ(demo.Send(c.undo).Out.rfind("OK", 0), 0u);
        EXPECT_EQ(runLevel(), "OK 4");
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    }
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
}

// The flash-sector report is a notice: an unattended update goes on after it, since the update
// is what repairs such an analyzer. An analyzer in service that reports a checksum error in
// sector 5 is updated; when that update's sector 5 write is refused, the analyzer waits in its
// update module, and the same start again tells the report (of the analyzer as it was read)
// and repairs it, ending with exit code 0.
TEST_F(Q60UpdateDemo, AnAnalyzerWithABadSectorChecksumIsUpdatedUnattended)
{
    ASSERT_NO_FATAL_FAILURE(RestartWithSector5Damaged());
    const std::string report = "Checksum error found for at least one Q60 Flash EPROM sector:";
    const std::string bad = "sector 5 (KELO Application): checksum error";
    // The module is 3 writes and sectors 0 to 4 another 170: the 174th write is sector 5's
    // first, refused on each of its three tries.
    ASSERT_EQ(demo.Send("FAILWRITE 1 174 3").Out, "OK");
    {
        QProcess p;
        StartUnattended(p, "Q60_Update", UnattendedUpdate());
        const std::string err = WaitForConsole(p, "Writing to Q60 Flash EPROM sector 5 failed !");
        EXPECT_NE(err.find(report), std::string::npos) << err;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
        EXPECT_EQ(err.find("The automatic run stops after the box above"), std::string::npos) << err;
        EXPECT_EQ(StopAndTakeExitCode(p), 1);
    }
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    const auto repeated = RunUnattended("Q60_Update", UnattendedUpdate());
    EXPECT_EQ(repeated.Code, 0) << repeated.Err;
    EXPECT_NE(repeated.Err.find(bad), std::string::npos) << repeated.Err;
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_FALSE(fs::exists(Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1)));
}

// A line of the plain definition file that the coder refuses leaves the coded file beside it in
// use, as it was: the warning is told and the unattended update goes on, names the analyzer's
// sensors from the coded file and ends with exit code 0.
TEST_F(Q60UpdateDemo, ALineTheCoderRefusesLeavesTheCodedFileInUseAndTheUpdateGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const fs::path plain = demo.Data() / "Q60Desk.kut", coded = demo.Data() / "Q60Desk.kuc";
    const std::string codedBefore = ReadFile(coded);
    WriteFile(plain, ReadFile(plain) + "; " + std::string(5000, 'x') + "\r\n");
    fs::last_write_time(plain, fs::last_write_time(coded) + std::chrono::seconds(2));
    const auto run = RunUnattended("Q60_Update", UnattendedUpdate());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Err.find("more than the 4090 a line of a coded file can hold: the file is not coded."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("not known"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFile(coded), codedBefore);
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
}

// "-AUTOEXEC" alone: the query dialog waits for the user, who chooses the analyzer; from then on
// the run goes on by itself, its boxes on the console and none on the screen: it closes the
// program after the update, or keeps the window with the reason after a failure.
TEST_F(Q60UpdateDemo, AutoExecAloneLetsTheUserChooseTheAnalyzerAndThenRunsByItself)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const struct {
        const char *what, *fault;
        bool updated;
    } cases[] = {
        {"an update", nullptr, true},
        {"a refused erase", "FAILERASE 1 3", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            ASSERT_EQ(demo.Send(c.fault).Out, "OK");
        }
        BoxOnScreenWatch noBox;
        bool chosen = false;
        QTimer user;
        ChooseWhenAsked(user, chosen, "VKX");
        ASSERT_NO_FATAL_FAILURE(
            StartWindow({"Q60_Update", "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()}, VkxFirmware));
        window->EngineEraseTimeoutMs = 1500;
        EXPECT_TRUE(window->AutoMode);
        ASSERT_TRUE(PumpUntil([&] { return chosen; }, 60000)) << "the query dialog did not wait for the user";
        if (c.updated) {
            ASSERT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 180000));
            EXPECT_TRUE(window->Updated);
            EXPECT_EQ(window->ExitCode, 0);
            EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
        } else {
            ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->AutoMode && !window->InUpdate; }, 180000));
            EXPECT_FALSE(window->Updated);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->ExitCode, 1);
            const std::string status = window->LabelSystemStatus->text().toStdString();
            EXPECT_EQ(status.rfind("The automatic run stopped: Erasure of Q60 Flash EPROM sector 2 failed !", 0), 0u)
                << status;
        }
        EXPECT_EQ(noBox.Shown(), 0);
        user.stop();
        ResetWindow();
    }
}

// "-A" with a firmware file of "-AUTOEXEC" that is missing: the file is named and automatic mode
// is off; the query of "-A" runs as in a start from Q60Desk, which reads the analyzer and writes
// nothing into it, and the window waits for the user.
TEST_F(Q60UpdateDemo, AMissingAutoExecFileTurnsAutomaticModeOffAndTheAnalyzerIsOnlyRead)
{
    // As at a second start: the window is the user's, and the coding of the definition file
    // would be told in a box.
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const std::string missing = (demo.Data() / "missing.hex").string();
    const fs::path log = demo.Data() / "Q60_Update.log";
    const std::string before = Flash(demo, 1);
    const std::string frames = demo.Sim.Command("FRAMES");
    QProcess p;
    StartUnattended(p, "Q60_Update", {"-A", demo.Sim.ComName + ",1,38400,-", "-AUTOEXEC", missing});
    WaitForConsole(p, "The firmware file of -AUTOEXEC cannot be taken: " + missing + " does not exist.");
    // The query's summary of the sensors comes once it has read the analyzer.
    EXPECT_TRUE(WaitForFileText(log, "Count of KELO Sensors: 2")) << ReadFile(log);
    DelayWithMessages(500);
    EXPECT_EQ(p.state(), QProcess::Running);
    EXPECT_NE(demo.Sim.Command("FRAMES"), frames);
    EXPECT_EQ(Flash(demo, 1), before);
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
    EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
    EXPECT_EQ(ReadFile(log).find("Update of Q60 firmware"), std::string::npos);
    // The run asked for was not done.
    EXPECT_EQ(StopAndTakeExitCode(p), 1);
}

// Silent from the restart on (the restart lost, FAILRESTART): the analyzer stays in its update
// module with the new firmware written. That is not "updated": the run says so, keeps its window
// (exit code 1 once closed) and the file kept for a repeat, so that the same start again finds
// the analyzer in its module and completes, with the analyzer at work again.
TEST_F(Q60UpdateDemo, AnAnalyzerThatStaysInItsUpdateModuleIsNotCalledUpdated)
{
    const std::string kept = Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1);
    ASSERT_EQ(demo.Send("FAILRESTART 1 1").Out, "OK");
    {
        QProcess p;
        StartUnattended(p, "Q60_Update", UnattendedUpdate());
        const std::string err = WaitForConsole(p, "KELO Analyzer not at work again after its restart", 180000);
        EXPECT_EQ(err.find("updated successfully"), std::string::npos) << err;
        DelayWithMessages(300);
        EXPECT_EQ(p.state(), QProcess::Running);
        // Stopped there by its caller, the run says that it failed.
        EXPECT_EQ(StopAndTakeExitCode(p), 1);
    }
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 3");
    EXPECT_TRUE(fs::exists(kept));
    const auto repeated = RunUnattended("Q60_Update", UnattendedUpdate());
    EXPECT_EQ(repeated.Code, 0) << repeated.Err;
    EXPECT_EQ(repeated.Err.find("No KELO Analyzer found."), std::string::npos) << repeated.Err;
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
    EXPECT_FALSE(fs::exists(kept));
    const std::string log = ReadFile(demo.Data() / "Q60_Update.log");
    EXPECT_NE(log.find("KELO Analyzer at work again, at runlevel 4."), std::string::npos) << log;
}

// A run that fails and keeps its window shows why in it, for whoever comes to the screen, and
// where its log is; no box waits there.
TEST_F(Q60UpdateDemo, AFailedUnattendedRunKeepsItsWindowWithTheReason)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    for (const auto &c : FailingRuns()) {
        SCOPED_TRACE(c.said);
        WriteAutoParams(c.file);
        BoxOnScreenWatch noBox;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "Q60_Update");
        ASSERT_NO_FATAL_FAILURE(StartWindow(args, VkxFirmware));
        ASSERT_TRUE(PumpUntil([&] { return !window->AutoMode && !window->InQuery; }, 60000));
        DelayWithMessages(200);
        EXPECT_TRUE(window->isVisible());
        const std::string status = window->LabelSystemStatus->text().toStdString();
        EXPECT_EQ(status.rfind("The automatic run stopped: " + c.said, 0), 0u) << status;
        EXPECT_NE(status.find((demo.Data() / "Q60_Update.log").string()), std::string::npos) << status;
        EXPECT_FALSE(window->ImageSystemStatus->pixmap().isNull());
        EXPECT_EQ(noBox.Shown(), 0);
        ResetWindow();
    }
}

// Q60_Update.log is written as the run goes, and only as a file of its own: a link planted at
// its name (to a file, or to nowhere) is named once on the console, under the program's name as
// its other lines there, and left as it is; the update goes on and ends with exit code 0.
TEST_F(Q60UpdateDemo, ALinkAtTheLogsNameIsNamedAndLeftAlone)
{
    const fs::path log = demo.Data() / "Q60_Update.log";
    const fs::path victim = root / "victim.txt", nowhere = root / "nowhere.txt";
    WriteFile(victim, "keep");
    for (const fs::path &target : {victim, nowhere}) {
        SCOPED_TRACE(target.string());
        fs::remove(log);
        fs::create_symlink(target, log);
        const auto run = RunUnattended("Q60_Update", UnattendedUpdate());
        EXPECT_EQ(run.Code, 0) << run.Err;
        const std::string said = "Q60_Update: " + log.string() + " is a link, not a file: the log is not written there";
        const size_t at = run.Err.find(said);
        EXPECT_NE(at, std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find(said, at + 1), std::string::npos) << "said more than once: " << run.Err;
        EXPECT_TRUE(fs::is_symlink(log));
        EXPECT_EQ(ReadFile(victim), "keep");
        EXPECT_FALSE(fs::exists(nowhere));
    }
}

// By hand the log is written as the update goes, as in an automatic run: a technician watching
// Q60_Update.log sees the sectors erased while the update still runs.
TEST_F(Q60UpdateDemo, AnUpdateByHandWritesItsLogAsItGoes)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const fs::path log = demo.Data() / "Q60_Update.log";
    // A log window of its own, as the program's start makes one (not one an earlier automatic
    // run in this process left writing as it goes).
    FinalizeNorvLog();
    BoxOnScreenWatch person(UpdatesByHand);
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    window->ButtonSelectNewFirmware->click();
    ASSERT_TRUE(window->FirmwareSelected);
    bool seenWhileUpdating = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window->InUpdate && ReadFile(log).find("Q60 Flash EPROM sector 0 erased.") != std::string::npos)
            seenWhileUpdating = true;
    });
    watch.start();
    window->ButtonUpdateFirmware->click();
    watch.stop();
    ASSERT_TRUE(window->Updated);
    EXPECT_TRUE(seenWhileUpdating) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("Q60 firmware updated successfully."), std::string::npos);
    EXPECT_EQ(person.Seen().size(), 1u);
}

// "-AUTO" alone (AutoParams.ini as the README has it): the analyzer is queried by itself and
// shown; then the user goes on by hand, with nothing said against the run; the update done by
// hand ends the program with exit code 0.
TEST_F(Q60UpdateDemo, AutoAloneQueriesTheAnalyzerAndTheUserGoesOnByHand)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    WriteAutoParams("Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n");
    BoxOnScreenWatch person(UpdatesByHand);
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-AUTO"}, VkxFirmware));
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    DelayWithMessages(500);
    EXPECT_FALSE(window->AutoMode);
    EXPECT_FALSE(window->InSelect);
    EXPECT_FALSE(UnattendedRun::IsOn());
    EXPECT_EQ(window->ExitCode, 0);
    EXPECT_TRUE(person.Seen().empty());
    EXPECT_EQ(window->LabelQ60ProdName->text().toStdString(), "KELO-Q60C");
    EXPECT_TRUE(window->ButtonSelectNewFirmware->isEnabled());
    EXPECT_TRUE(window->ButtonSelectNewFirmware->isDefault());
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "");
    // By hand from here.
    window->ButtonSelectNewFirmware->click();
    ASSERT_TRUE(window->FirmwareSelected);
    window->ButtonUpdateFirmware->click();
    ASSERT_TRUE(window->Updated);
    EXPECT_EQ(window->ExitCode, 0);
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(person.Seen().size(), 2u);
    EXPECT_EQ(person.Seen().back(), "Exit Q60_Update ?");
}

// The query names each sensor with what the analyzer reports of it: its type, device number and
// software (the demo's analyzer reports its two sensors as they answer on its CAN bus).
TEST_F(Q60UpdateDemo, TheQueryLogsTheSensorsAsTheAnalyzerReportsThem)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    BoxOnScreenWatch person(UpdatesByHand);
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
    ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
    const std::string log = ReadFile(demo.Data() / "Q60_Update.log");
    EXPECT_NE(log.find("Count of KELO Sensors: 2\r\nSensor 01: RNGE7.08, 10_00011, V2.31\r\n"
                       "Sensor 02: RNGE7.08, 10_00012, V2.31\r\n"),
              std::string::npos)
        << log;
}

// A firmware file named relative to the folder the program was started from: its folder is
// remembered whole, so that "Select New Firmware" opens there at the next start (a folder kept
// as given would be taken relative to the data folder, which does not hold it).
TEST_F(Q60UpdateDemo, AFirmwareFolderNamedRelativeToTheStartIsRememberedWhole)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(root.string()));
    const std::string relative = fs::relative(demo.Firmware() / VkxFirmware, root).string();
    StartUnattended(p, "Q60_Update", {"-A", demo.Sim.ComName + ",1,38400,-", "-AUTOEXEC", relative});
    const auto run = DemoInstallation::Finish(p, int(120000 * SlowdownFactor()));
    EXPECT_EQ(run.Code, 0) << run.Err;
    const std::string ini = ReadFile(demo.Data() / "Q60_Update.ini");
    EXPECT_NE(ini.find("LastHexFileFolder=" + demo.Firmware().string() + "/\r\n"), std::string::npos) << ini;
}

// An update that cannot keep the file its repeat needs does not begin: a folder in the file's
// place, or a data folder that takes no byte more (a full disk, here a file-size limit of 0 for
// the program). The reason is on the console, the analyzer is as it was (no run level changed,
// no update module loaded, the flash untouched), what holds the name is left as it is, and the
// run, kept open, ends with exit code 1. By hand the box says the same and the window stays for
// another try: the exit code is the query's (0).
TEST_F(Q60UpdateDemo, AnUpdateThatCannotKeepItsUnfinishedUpdateFileDoesNotBegin)
{
    const std::string data = demo.Data().string() + "/";
    const std::string kept = Q60UpdateResumeFileName(data, demo.Sim.ComName, 1);
    const std::string before = Flash(demo, 1);
    const std::string begins = "The update of the KELO Analyzer does not begin: the file that a repeat of a failed "
                               "update needs cannot be written: " + kept + ": ";
    const struct {
        const char *what;
        bool folder;
        std::string limits, why;
    } cases[] = {
        {"a folder at its name", true, "", "it is a folder, not a file, and is left as it is"},
        {"a full data folder", false, "trap '' XFSZ; ulimit -f 0", "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder)
            fs::create_directories(fs::path(kept) / "inside");
        QProcess p;
        if (c.limits.empty())
            StartUnattended(p, "Q60_Update", UnattendedUpdate());
        else
            StartUnattendedLimited(p, c.limits, UnattendedUpdate());
        const std::string err = WaitForConsole(p, begins + c.why);
        EXPECT_EQ(err.find("Q60 firmware updated successfully."), std::string::npos) << err;
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        if (c.folder) {
            // Named in the log as well, before the console line.
            EXPECT_TRUE(WaitForFileText(demo.Data() / "Q60_Update.log", begins + c.why));
            EXPECT_TRUE(fs::is_directory(fs::path(kept) / "inside"));
        } else {
            EXPECT_FALSE(fs::exists(kept));
        }
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
        // No temporary file of the attempt is left beside it.
        for (const auto &e : fs::directory_iterator(demo.Data()))
            EXPECT_EQ(e.path().filename().string().find(".ini.~"), std::string::npos) << e.path();
        fs::remove_all(kept);
    }
    {
        SCOPED_TRACE("by hand");
        fs::create_directories(fs::path(kept) / "inside");
        DialogScript::ClearHistory();
        ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
        ASSERT_NO_FATAL_FAILURE(SelectAndUpdate());
        EXPECT_FALSE(window->Updated);
        ASSERT_FALSE(DialogScript::History().empty());
        EXPECT_EQ(DialogScript::History().back().text.rfind(begins + "it is a folder, not a file", 0), 0u)
            << DialogScript::History().back().text;
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
        EXPECT_EQ(window->ExitCode, 0);
        ResetWindow();
        fs::remove_all(kept);
    }
    // With room for it, the same start updates the analyzer.
    const auto run = RunUnattended("Q60_Update", UnattendedUpdate());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
}

// The analyzer configured for four function areas and the demo firmware, whose parameter sector
// holds two: carried over, the areas 3 and 4 and the addresses of their sensors would be lost.
// Unattended that is no update: the run names what would be lost, nothing reaches the analyzer
// beyond the query, and it ends with exit code 1. The question that nobody answers is on the
// console under the program's name once, also in expert mode, whose window caption carries the
// version. Without preservation (the file's parameters chosen) the same file updates it.
TEST_F(Q60UpdateDemo, AnUpdateThatWouldLoseFunctionAreasIsNotDoneUnattended)
{
    ASSERT_EQ(demo.Send("CONFIGBLOCK 1 1.2 1.7 4 1").Code, 0);
    const std::string before = Flash(demo, 1);
    const std::string kept = Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1);
    {
        QProcess p;
        std::vector<std::string> expert = UnattendedUpdate();
        expert.push_back("-X");
        StartUnattended(p, "Q60_Update", expert);
        const std::string err = WaitForConsole(p, "KELO Analyzer not updated: the parameter sector of the new firmware "
                                                  "cannot take all of its adaptable parameters");
        EXPECT_NE(err.find("Q60_Update: The parameter sector of the new firmware cannot take all adaptable "
                           "parameters of the KELO Analyzer."),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("Q60_Update: Q60_Update"), std::string::npos) << err;
        for (const std::string lost : {"function area count 4 (the parameter sector of the new firmware holds 2 valid "
                                       "function areas)",
                                       "the parameters of function areas 3 and 4 (address, door type and flags)",
                                       "the addresses of sensors 3 (0x"}) {
            EXPECT_NE(err.find(lost), std::string::npos) << lost << "\n" << err;
        }
        EXPECT_EQ(err.find("updated successfully"), std::string::npos) << err;
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        // Nothing began that a repeat would have to finish.
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
    }
    std::vector<std::string> args = UnattendedUpdate();
    args.push_back("-NOPRESERVATION");
    const auto chosen = RunUnattended("Q60_Update", args);
    EXPECT_EQ(chosen.Code, 0) << chosen.Err;
    const std::string f = Flash(demo, 1);
    EXPECT_EQ(NameAt(f, 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_EQ(uint8_t(f[0x403C]), 2);
}

// By hand the note before the update says what the update keeps and what it loses, once: with
// the file's parameter sector short of what the analyzer is set up with, it names what would be
// lost where it would say that the parameters remain unchanged, and asks, with "No" as the answer
// that a press of Enter gives. No (as Cancel of the plain note) leaves the analyzer as it is, and
// the window says that the update was given up, until the next update begins there; Yes updates it
// with the file's two areas.
TEST_F(Q60UpdateDemo, AnUpdateThatWouldLoseFunctionAreasAsksFirstByHand)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const std::string before = Flash(demo, 1);
    const std::string unchanged = "of KELO Analyzer remain unchanged. According parameters of firmware file are ignored.";
    const std::string givenUp = "KELO Analyzer firmware update aborted by user: nothing of the update was sent to the "
                                "KELO Analyzer.";
    // The person answers each box (Cancel, No or Yes) and keeps its text and whether its default is
    // the answer that keeps the analyzer.
    // What the window's status line said while each box was up.
    std::vector<std::string> boxes, statuses;
    bool defaultKeeps = false;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QTimer person;
    person.setInterval(100);
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxes.push_back(box->text().replace(QChar(0x00A0), QLatin1Char(' ')).toStdString());
        statuses.push_back(window ? window->LabelSystemStatus->text().toStdString() : std::string());
        QAbstractButton *keeps = box->button(QMessageBox::No) ? box->button(QMessageBox::No)
                                                              : box->button(QMessageBox::Cancel);
        defaultKeeps = keeps && box->defaultButton() == keeps;
        if (QAbstractButton *b = box->button(answer))
            b->click();
        else
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
    });
    const auto updateByHand = [&](QMessageBox::StandardButton Answer) {
        boxes.clear();
        answer = Answer;
        DialogScript::Deactivate();
        person.start();
        ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-A", demo.Sim.ComName + ",1,38400,-"}, VkxFirmware));
        ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->InQuery; }, 60000));
        window->ButtonSelectNewFirmware->click();
        ASSERT_TRUE(window->FirmwareSelected);
        window->ButtonUpdateFirmware->click();
        person.stop();
    };
    {
        SCOPED_TRACE("Cancel of the plain note");
        ASSERT_NO_FATAL_FAILURE(updateByHand(QMessageBox::Cancel));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("Please note:", 0), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find(unchanged), std::string::npos) << boxes[0];
        EXPECT_FALSE(window->Updated);
        EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), givenUp);
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        ResetWindow();
        DialogScript::Activate();
    }
    ASSERT_EQ(demo.Send("CONFIGBLOCK 1 1.2 1.7 4 1").Code, 0);
    const std::string fourAreas = Flash(demo, 1);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ASSERT_NO_FATAL_FAILURE(updateByHand(yes ? QMessageBox::Yes : QMessageBox::No));
        ASSERT_EQ(boxes.size(), 1u) << "one box says what is kept and what is lost";
        const std::string &q = boxes.front();
        EXPECT_EQ(q.rfind("Please note:", 0), 0u) << q;
        EXPECT_EQ(q.find(unchanged), std::string::npos) << q;
        EXPECT_NE(q.find("sensor addresses\r\n\r\nof KELO Analyzer remain unchanged only where the parameter sector "
                         "of the new firmware can take them. Updated with this file, the KELO Analyzer loses:\r\n"
                         "- function area count 4 (the parameter sector of the new firmware holds 2 valid function "
                         "areas)\r\n"),
                  std::string::npos)
            << q;
        EXPECT_NE(q.find("- the parameters of function areas 3 and 4"), std::string::npos) << q;
        EXPECT_NE(q.find("- the addresses of sensors 3 ("), std::string::npos) << q;
        const std::string asked = "Update the KELO Analyzer anyway, without them?";
        EXPECT_EQ(q.rfind(asked), q.size() - asked.size()) << q;
        EXPECT_TRUE(defaultKeeps);
        EXPECT_EQ(window->Updated, yes);
        if (!yes) {
            // The answer is kept in the log and said in the window; nothing reached the analyzer.
            const std::string log = ReadFile(demo.Data() / "Q60_Update.log");
            EXPECT_NE(log.find("ActionUpdateFirmware: KELO Analyzer firmware update aborted by user"), std::string::npos)
                << log;
            EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), givenUp);
            EXPECT_FALSE(window->ImageSystemStatus->pixmap().isNull());
            EXPECT_TRUE(Flash(demo, 1) == fourAreas) << "the flash was written";
            EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
            // The same window, Yes this time, and the update fails before anything is erased (the
            // analyzer refuses the download of the update module): neither while it runs nor after
            // does the window say that the update was given up.
            ASSERT_EQ(demo.Send("FAILWRITE 1 1 3").Out, "OK");
            boxes.clear();
            statuses.clear();
            answer = QMessageBox::Yes;
            person.start();
            window->ButtonUpdateFirmware->click();
            person.stop();
            ASSERT_EQ(demo.Send("FAILWRITE 1 OFF").Out, "OK");
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].rfind("Downloading of update module failed !", 0), 0u) << boxes[1];
            EXPECT_EQ(statuses[1].find(givenUp), std::string::npos) << statuses[1];
            EXPECT_EQ(window->LabelSystemStatus->text().toStdString().find(givenUp), std::string::npos)
                << window->LabelSystemStatus->text().toStdString();
            EXPECT_FALSE(window->Updated);
            EXPECT_TRUE(Flash(demo, 1) == fourAreas) << "the flash was written";
        } else {
            const std::string f = Flash(demo, 1);
            EXPECT_EQ(NameAt(f, 0x30000), "S1_AQ60CO_P5_I2_C513");
            EXPECT_EQ(uint8_t(f[0x403C]), 2);
        }
        ResetWindow();
        DialogScript::Activate();
    }
}

// A run stopped because it cannot begin says why in the window it keeps, for whoever comes to the
// screen; no box waits there.
TEST_F(Q60UpdateDemo, AnUpdateThatDoesNotBeginSaysWhyInItsKeptWindow)
{
    ASSERT_NO_FATAL_FAILURE(CodeDefinitionFile());
    const std::string kept = Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1);
    const std::string before = Flash(demo, 1);
    const struct {
        const char *what, *configBlock;
        bool folder;
        std::string said;
    } cases[] = {
        {"a folder at the file's name", nullptr, true,
         "The update of the KELO Analyzer does not begin: the file that a repeat of a failed update needs cannot be "
         "written: " + kept + ": it is a folder, not a file, and is left as it is."},
        {"four function areas", "CONFIGBLOCK 1 1.2 1.7 4 1", false,
         "KELO Analyzer not updated: the parameter sector of the new firmware cannot take all of its adaptable "
         "parameters, and these would be lost: function area count 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder)
            fs::create_directories(kept);
        if (c.configBlock) {
            ASSERT_EQ(demo.Send(c.configBlock).Code, 0);
        }
        BoxOnScreenWatch noBox;
        std::vector<std::string> args = UnattendedUpdate();
        args.insert(args.begin(), "Q60_Update");
        ASSERT_NO_FATAL_FAILURE(StartWindow(args, VkxFirmware));
        ASSERT_TRUE(PumpUntil([&] { return window->Queried && !window->AutoMode && !window->InUpdate; }, 120000));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->Updated);
        EXPECT_EQ(window->ExitCode, 1);
        const std::string status = window->LabelSystemStatus->text().toStdString();
        EXPECT_EQ(status.rfind("The automatic run stopped: " + c.said, 0), 0u) << status;
        EXPECT_EQ(noBox.Shown(), 0);
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
        ResetWindow();
        fs::remove_all(kept);
    }
    if (!HasFailure()) {
        EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
    }
}

// A link letter binds the analyzer reached to that link: "-A port,1,1200,S" (IBIS) or
// "-A port,1,9600,J" (J1708) on a line where the analyzer at address 1 listens on VKX reaches
// it behind a switch that nobody took. That is not the analyzer named: it is named on the
// console, nothing is written into it, and the run ends with exit code 1. The analyzer that does
// listen on J1708 there (number 2) is updated over its link.
TEST_F(Q60UpdateDemo, ALinkLetterBindsTheAnalyzerToThatLink)
{
    const std::string port = demo.Sim.ComName;
    const std::string before = Flash(demo, 1);
    const fs::path log = demo.Data() / "Q60_Update.log";
    const struct {
        std::string option, link;
    } cases[] = {{port + ",1,1200,S", "IBIS"}, {port + ",1,9600,J", "J1708"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(log);
        QProcess p;
        StartUnattended(p, "Q60_Update", {"-A", c.option, "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()});
        const std::string said = "The KELO Analyzer that answered at " + port + ", address 1 is not reached over " +
                                 c.link + " (given with -A " + c.option +
                                 "): its configuration starts it up on VKX. It is not the analyzer named, and "
                                 "nothing is written into it.";
        const std::string err = WaitForConsole(p, said);
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
        EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        EXPECT_FALSE(fs::exists(Q60UpdateResumeFileName(demo.Data().string() + "/", port, 1)));
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
        // No firmware was even taken for it.
        EXPECT_EQ(ReadFile(log).find("Firmware file "), std::string::npos) << ReadFile(log);
    }
    const auto bound = RunUnattended("Q60_Update", {"-A", port + ",2,9600,J", "-AUTOEXEC",
                                                    (demo.Firmware() / J1708Firmware).string()},
                                     240000);
    EXPECT_EQ(bound.Code, 0) << bound.Err;
    EXPECT_EQ(NameAt(Flash(demo, 2), 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
}

// The link letter's query changes no link of an analyzer it then refuses. On the line of the
// update scenario two analyzers listen on IBIS: number 3 at IBIS address 1, beside the VKX
// analyzer 1, and number 4, whose configuration starts it on VKX (a tool moved it to IBIS).
// "-A port,1,1200,S" finds analyzer 1 answering on VKX: it is queried there and refused, and no
// switch telegram moves analyzer 3 off IBIS. "-A port,4,1200,S" switches analyzer 4 to VKX and
// reads it; refused, it is switched back to IBIS, where it listened. Each run names the analyzer
// it refused, writes nothing into it and ends with exit code 1.
TEST_F(Q60UpdateDemo, ALinkLetterRefusalLeavesEveryAnalyzerOnItsLink)
{
    demo.Stop();
    const std::string twoOnIbis = "[Analyzer]\nAddress=3\nName=KELO-Q60C\nLink=IBIS\nIbisAddress=1\nRunLevel=4\n"
                                  "RestartRunLevel=4\nFlags17=1,1,1,1,1,1,1\nConfigBlock=1.2 1.7 2 1\n"
                                  "[Analyzer]\nAddress=4\nName=KELO-Q60C\nLink=IBIS\nRunLevel=4\n"
                                  "RestartRunLevel=4\nFlags17=1,1,1,1,1,1,1\nConfigBlock=1.2 1.7 2 1\n";
    const fs::path file = root / "update-ibis.ini";
    WriteFile(file, ReadFile(DemoInstallation::SourceDir() / "sim" / "scenarios" / "update.ini") + twoOnIbis);
    ASSERT_NO_FATAL_FAILURE(demo.Start(root, file.string()));
    const std::string port = demo.Sim.ComName;
    const struct {
        int address;
        std::string said;
    } cases[] = {
        {1, ": its configuration starts it up on VKX. It is not the analyzer named, and nothing is written into it."},
        {4, ": its configuration starts it up on VKX. It is not the analyzer named, and nothing is written into it. "
            "The query's switch to VKX is taken back: it listens on IBIS again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const std::string option = port + "," + std::to_string(c.address) + ",1200,S";
        const std::string before = Flash(demo, c.address);
        QProcess p;
        StartUnattended(p, "Q60_Update", {"-A", option, "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()});
        const std::string said = "The KELO Analyzer that answered at " + port + ", address " +
                                 std::to_string(c.address) + " is not reached over IBIS (given with -A " + option +
                                 ")" + c.said;
        const std::string err = WaitForConsole(p, said);
        EXPECT_NE(err.find(said + "\n"), std::string::npos) << err;
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        const std::pair<int, const char *> links[] = {{1, "VKX 38400"}, {3, "IBIS 1200"}, {4, "IBIS 1200"}};
        for (const auto &[analyzer, link] : links) {
            EXPECT_EQ(demo.Send("LINK " + std::to_string(analyzer)).Out, "OK " + std::string(link)) << analyzer;
        }
        EXPECT_EQ(demo.Send("RUNLEVEL " + std::to_string(c.address)).Out, "OK 4");
        EXPECT_TRUE(Flash(demo, c.address) == before) << "the flash was written";
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
    }
}

// "-A port,1,1200,S" on the IBIS analyzer of ibis.ini, whose flash holds no configuration the query
// can read (it starts on VKX, as far as the read-out knows): the switch telegram moves it to VKX,
// and a query that fails from there on puts it back on IBIS, where it listened, and says so. The
// read-out fails at the configuration's versions (ibis.ini as shipped, at run level 3), at run
// level 1, at a section read that gets no answer, or at a signal while it reads; a line cut while
// it reads cannot take anything back, and the run says that the analyzer stays on VKX. Each run
// leaves the analyzer at its run level, writes nothing and ends with exit code 1.
TEST_F(Q60UpdateDemo, AQueryThatFailsAfterItsSwitchPutsTheLinkBack)
{
    demo.Stop();
    const std::string ibis = ReadFile(DemoInstallation::SourceDir() / "sim" / "scenarios" / "ibis.ini");
    const std::string back = "The query's switch to VKX is taken back: it listens on IBIS again.";
    const struct {
        const char *what;
        std::string extra;     // lines of the analyzer, after those of ibis.ini
        std::string fault;     // a control command before the run ('' none)
        bool signal;           // SIGTERM once the query has switched the analyzer
        std::string told;      // on the console
        std::string link;      // the analyzer's link afterwards
        std::string level;     // its run level afterwards
    } cases[] = {
        {"ibis.ini as shipped", "", "", false, "Unsupported configuration data versions", "IBIS 1200", "3"},
        {"an analyzer at run level 1", "RunLevel=1\nRestartRunLevel=1\n", "", false, "Runlevel lower than 2 !?",
         "IBIS 1200", "1"},
        {"a section read that gets no answer", "", "DROP M", false, "Configuration data could not be read correctly",
         "IBIS 1200", "3"},
        {"a signal while the query reads", "", "SLOW 100", true, "stopped by SIGTERM", "IBIS 1200", "3"},
        {"the line cut while the query reads", "", "CUT 60", false,
         "It did not take back the query's switch to VKX (", "VKX 38400", "3"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root / ("ibis-" + std::to_string(++n) + ".ini");
        WriteFile(file, ibis + c.extra);
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, file.string()));
        ASSERT_EQ(demo.Send("LINK 1").Out, "OK IBIS 1200");
        const std::string before = Flash(demo, 1);
        if (!c.fault.empty()) {
            ASSERT_EQ(demo.Send(c.fault).Out, "OK");
        }
        const std::string option = demo.Sim.ComName + ",1,1200,S";
        QProcess p;
        StartUnattended(p, "Q60_Update", {"-A", option, "-AUTOEXEC", (demo.Firmware() / VkxFirmware).string()});
        std::string err;
        int code = -1;
        if (c.signal) {
            std::string link;
            ASSERT_TRUE(WaitForAnswer([&] { return demo.Send("LINK 1").Out; }, "OK VKX 38400", link)) << link;
            code = StopAndTakeExitCode(p);
            err = p.readAllStandardError().toStdString();
            EXPECT_NE(err.find(c.told), std::string::npos) << err;
        } else {
            // The box of the failed query ends with what became of the link.
            err = WaitForConsole(p, c.link == "IBIS 1200" ? back : std::string("and listens on VKX until it is restarted."));
            EXPECT_NE(err.find(c.told), std::string::npos) << err;
            EXPECT_EQ(p.state(), QProcess::Running) << "the window was not kept: " << err;
            code = StopAndTakeExitCode(p);
            err += p.readAllStandardError().toStdString();
        }
        EXPECT_EQ(code, 1) << err;
        if (c.link == "IBIS 1200") {
            EXPECT_NE(err.find(back), std::string::npos) << err;
        }
        ASSERT_EQ(demo.Send("SLOW 0").Out, "OK");
        ASSERT_EQ(demo.Send("CUT OFF").Out, "OK");
        EXPECT_EQ(demo.Send("LINK 1").Out, "OK " + c.link);
        EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK " + c.level);
        EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
        demo.Stop();
    }
}

// "-AUTOEXEC" alone, the user choosing IBIS for an analyzer listening there whose configuration
// starts it on VKX: the query reads it, and the read-out leaves it on VKX. The run then fails at its
// firmware file (a name too long for the analyzer to keep): the analyzer goes back to IBIS, and the
// window asks for a new query before an update, which would look for it on VKX.
TEST_F(Q60UpdateDemo, ARunThatFailsAfterItsQueryPutsTheLinkBack)
{
    demo.Stop();
    const fs::path file = root / "ibis-configured.ini";
    WriteFile(file, ReadFile(DemoInstallation::SourceDir() / "sim" / "scenarios" / "ibis.ini") +
                        "RunLevel=4\nRestartRunLevel=4\nFlags17=1,1,1,1,1,1,1\nConfigBlock=1.2 1.7 2 1\n");
    ASSERT_NO_FATAL_FAILURE(demo.Start(root, file.string()));
    const fs::path longName = root / (std::string(60, 'F') + ".HEX");
    fs::copy_file(demo.Firmware() / VkxFirmware, longName);
    const std::string before = Flash(demo, 1);
    bool chosen = false;
    QTimer user;
    ChooseWhenAsked(user, chosen, "IBIS", "1200 bps");
    ASSERT_NO_FATAL_FAILURE(StartWindow({"Q60_Update", "-AUTOEXEC", longName.string()}, VkxFirmware));
    ASSERT_TRUE(PumpUntil([&] { return chosen; }, 60000)) << "the query dialog did not wait for the user";
    ASSERT_TRUE(PumpUntil([&] { return !window->AutoMode && !window->InQuery && !window->InSelect; }, 120000));
    user.stop();
    EXPECT_EQ(window->ExitCode, 1);
    EXPECT_FALSE(window->FirmwareSelected);
    EXPECT_EQ(demo.Send("LINK 1").Out, "OK IBIS 1200");
    EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
    EXPECT_FALSE(window->Queried);
    EXPECT_FALSE(window->ActionUpdateFirmware->isEnabled());
    EXPECT_TRUE(window->ActionQueryAnalyzer->isEnabled());
    ASSERT_NE(LogWindow, nullptr);
    bool said = false;
    for (int i = 0; i < LogWindow->LineCount(); ++i)
        said = said || LogWindow->Line(i) == "The query's switch to VKX is taken back: it listens on IBIS again.";
    EXPECT_TRUE(said);
    EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
}

// A failed update left the analyzer in its update module, and the file its repeat reads is gone
// (deleted, or the repeat runs in another data folder): the repeat finds nothing there, and says
// which file it looked for, that an analyzer may wait in its update module, and how to give it
// the file; it ends with exit code 1, the analyzer still in its module. With the file put back,
// the same start updates it.
TEST_F(Q60UpdateDemo, ARepeatWithoutItsUnfinishedUpdateFileSaysWhatItLookedFor)
{
    const std::string kept = Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, 1);
    ASSERT_EQ(demo.Send("FAILERASE 1 3").Out, "OK");
    {
        QProcess p;
        StartUnattended(p, "Q60_Update", UnattendedUpdate());
        const std::string err = WaitForConsole(p, "Erasure of Q60 Flash EPROM sector 2 failed !");
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
    }
    ASSERT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    ASSERT_TRUE(fs::exists(kept));
    const fs::path aside = root / "kept-aside.ini";
    fs::rename(kept, aside);
    {
        QProcess p;
        StartUnattended(p, "Q60_Update", UnattendedUpdate());
        const std::string said = "If an update of the KELO Analyzer at " + demo.Sim.ComName + ", address 1 failed, it "
                                 "may wait in its update module, which answers no query: a repeat of the update finds "
                                 "it there with what the update kept of it in " + kept + ", and that file is not "
                                 "there. Put the file that update wrote back at this name, then query again.";
        const std::string err = WaitForConsole(p, said);
        EXPECT_NE(err.find("No KELO Analyzer found.\n\r" + said), std::string::npos) << err;
        EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
    }
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 1 8F000");
    fs::rename(aside, kept);
    const auto repeated = RunUnattended("Q60_Update", UnattendedUpdate());
    EXPECT_EQ(repeated.Code, 0) << repeated.Err;
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out.substr(0, 4), "OK 0");
    EXPECT_EQ(NameAt(Flash(demo, 1), 0x30000), "S1_AQ60CO_P5_I2_C513");
    EXPECT_FALSE(fs::exists(kept));
}

// An error box on the way (the definition file's coded form is not there, the plain one cannot be
// coded) answered itself: the automatic run does not go on as if someone had read it. It stops
// before the firmware is taken, with the reason on the console; the analyzer is untouched and the
// run ends with exit code 1.
TEST_F(Q60UpdateDemo, AnAutomaticRunStopsAfterABoxThatAnsweredItself)
{
    const fs::path plain = demo.Data() / "Q60Desk.kut";
    ASSERT_FALSE(fs::exists(demo.Data() / "Q60Desk.kuc"));
    WriteFile(plain, ReadFile(plain) + "; " + std::string(5000, 'x') + "\r\n");
    const std::string before = Flash(demo, 1);
    QProcess p;
    StartUnattended(p, "Q60_Update", UnattendedUpdate());
    const std::string err = WaitForConsole(p, "The automatic run stops after the box above");
    EXPECT_NE(err.find("The coded file with the list of element combinations is not there"), std::string::npos) << err;
    EXPECT_EQ(demo.Send("RUNLEVEL 1").Out, "OK 4");
    EXPECT_EQ(demo.Send("UPDATEMODULE 1").Out, "OK 0 00000");
    EXPECT_TRUE(Flash(demo, 1) == before) << "the flash was written";
    EXPECT_EQ(StopAndTakeExitCode(p), 1) << err;
    const std::string log = ReadFile(demo.Data() / "Q60_Update.log");
    EXPECT_EQ(log.find("Firmware file "), std::string::npos) << log;
}
