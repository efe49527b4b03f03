// Q60_Update's main window on the offscreen platform in automatic mode: the
// query dialog confirms itself from AutoParams.ini, the firmware file comes
// from AUTOEXEC, the simulator's analyzer is updated and the window closes.
#include "Q60UpdateTestSupport.h"
#include "UnattendedProgram.h"

#include "CommandLine.h"
#include "ComPortTable.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitFormQ60UpdateInfo.h"
#include "UnitKeloQ60Cl.h"
#include "UnitFormNorvLog.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"
#include "UnitQ60UpdateResume.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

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
    // Ends the program's window, so that a case of a table can start it anew.
    void TearDownWindow()
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        ResetCommandLine();
        AppTerminating = false;
        FinalizeKeloCycleTabList();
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
    // Interface: the lines of AutoParams.ini's [Interface], "@" standing for the simulator's
    // port; nullptr leaves the file out.
    void StartProgram(const std::vector<std::string> &Args,
                      const char *Interface = "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=5\r\n")
    {
        if (Interface) {
            std::string lines = Interface;
            for (size_t p = lines.find('@'); p != std::string::npos; p = lines.find('@'))
                lines.replace(p, 1, sim.ComName);
            WriteFile((dir / "AutoParams.ini").string(), "[Interface]\r\n" + lines);
        }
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
    // The port in small letters is the same port, as "-A com1" takes it.
    const std::string port = "com" + sim.ComName.substr(3);
    const std::string interface = "Port Name=" + port + "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=5\r\n";
    ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-AUTO", "-AUTOEXEC", file}, interface.c_str()));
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
    // Automatic mode ends with the box; the window stays for the user to read what happened.
    DelayWithMessages(300);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->AutoMode);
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
    // A picture of the window for whoever looks into the failure, in the test's own folder.
    window->grab().save(QString::fromStdString((dir / "Q60_Update-main.png").string()));
    // Every choice and option is shown whole, none squeezed below its own height.
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && !b->text().isEmpty()) {
            EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
        }
    }
    // Closed by the user (who confirms the question): the program reports the failed run.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->ExitCode, 1);
    EXPECT_EQ(DialogScript::History().back().text, "Exit Q60_Update ?");
}

// An analyzer named by the caller that this computer cannot reach: the query dialog's first
// entries would reach another analyzer (here the simulator's, at address 1 on the only
// port), so nothing is sent; the box names what is missing, the window stays and the run
// ends with exit code 1 once it is closed.
TEST_F(Q60UpdateProgram, ANamedAnalyzerThatCannotBeHadIsNotSubstituted)
{
    address = 1;
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "Flags17=1,1,1,1,1,1,1\n"));
    const std::string file = WriteFile((dir / "Q60CL_NEW_FW.HEX").string(), SparseFirmwareHex(newFw));
    const std::string params = (dir / "AutoParams.ini").string();
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *interface;
        std::string shown;
    } cases[] = {
        {"a port that is not installed", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=COM99\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n",
         "Interface COM99 (\"Port Name\" in " + params + ") is not installed in this computer."},
        {"an address outside the protocol's range", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=250\r\n",
         "Device address 250 (\"Device Address\" in " + params + ") is outside 1..239, the addresses of protocol VKX."},
        {"a protocol the dialog does not know", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=VKX2\r\nBaud Rate=38400\r\nDevice Address=1\r\n",
         "Protocol \"VKX2\" (\"Protocol\" in " + params + ") is none of IBIS, IBIS 8N1, J1708, VKX."},
        {"an IBIS baud rate the dialog does not offer", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=IBIS\r\nBaud Rate=4800\r\nDevice Address=1\r\n",
         "Baud rate 4800 (\"Baud Rate\" in " + params + ") is none of 1200 bps, 9600 bps, 19200 bps, 38400 bps, "
         "57600 bps."},
        {"the -A option's port", {"Q60_Update", "-A", "COM99,1,38400,-", "-AUTOEXEC", file}, nullptr,
         "Interface COM99 (given with -A COM99,1,38400,-) is not installed in this computer."},
        {"the -A option's address", {"Q60_Update", "-A", "@,240,38400,-", "-AUTOEXEC", file}, nullptr,
         "Device address 240 (given with -A @,240,38400,-) is outside 1..239, the addresses of protocol VKX."},
        // Written in a way the option does not read: taken as no address, the default 1 would
        // be updated.
        {"the -A option's address in hexadecimal", {"Q60_Update", "-A", "@,0x02,38400,-", "-AUTOEXEC", file},
         nullptr,
         "Device address 0x02 (given with -A @,0x02,38400,-) is not a decimal number in 1..239, the addresses of "
         "protocol VKX."},
        {"the -A option's address with a sign", {"Q60_Update", "-A", "@,+2,38400,-", "-AUTOEXEC", file}, nullptr,
         "Device address +2 (given with -A @,+2,38400,-) is not a decimal number in 1..239, the addresses of "
         "protocol VKX."},
        {"the -A option's address 0", {"Q60_Update", "-A", "@,0,38400,-", "-AUTOEXEC", file}, nullptr,
         "Device address 0 (given with -A @,0,38400,-) is outside 1..239, the addresses of protocol VKX."},
        {"the -A option's baud rate in words", {"Q60_Update", "-A", "@,1,fast,-", "-AUTOEXEC", file}, nullptr,
         "Baud rate fast (given with -A @,1,fast,-) is not a decimal number."},
        {"an address the file writes with letters", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=2abc\r\n",
         "Device address 2abc (\"Device Address\" in " + params + ") is not a decimal number in 1..239, the addresses of "
         "protocol VKX."},
        {"an address the file writes in hexadecimal", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=0x05\r\n",
         "Device address 0x05 (\"Device Address\" in " + params + ") is not a decimal number in 1..239, the addresses "
         "of protocol VKX."},
        {"a file without an address", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\n",
         "No device address is named (\"Device Address\" in " + params + ")."},
        {"an IBIS baud rate the file writes with letters", {"Q60_Update", "-AUTO", "-AUTOEXEC", file},
         "Port Name=@\r\nProtocol=IBIS\r\nBaud Rate=9600x\r\nDevice Address=1\r\n",
         "Baud rate 9600x (\"Baud Rate\" in " + params + ") is not a decimal number."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DialogScript::ClearHistory();
        std::vector<std::string> args = c.args;
        std::string shown = c.shown;
        for (std::string *t : {&args[2], &shown})
            for (size_t p = t->find('@'); p != std::string::npos; p = t->find('@'))
                t->replace(p, 1, sim.ComName);
        fs::remove(params);
        const int logged = LogWindow ? LogWindow->LineCount() : 0;
        ASSERT_NO_FATAL_FAILURE(StartProgram(args, c.interface));
        ASSERT_TRUE(PumpUntil([&] { return !window->AutoMode && !window->InQuery; }, 60000));
        // Without AutoParams.ini the tool first says that it lacks the definition file.
        ASSERT_FALSE(DialogScript::History().empty());
        EXPECT_EQ(DialogScript::History().back().text, shown + "\n\rNo KELO Analyzer was queried.");
        // Nothing reached the simulator's analyzer.
        EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
        EXPECT_FALSE(window->Queried);
        EXPECT_FALSE(window->Updated);
        DelayWithMessages(200);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->QueryDialog->isVisible());
        EXPECT_EQ(window->ExitCode, 1);
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ExitCode, 1);
        bool success = false;
        for (int i = logged; LogWindow && i < LogWindow->LineCount(); ++i)
            success = success || LogWindow->Line(i).find("updated successfully") != std::string::npos;
        EXPECT_FALSE(success);
        TearDownWindow();
    }
}

// The run's files that cannot be had: named, and nothing is sent (the unattended run of -AUTO
// stops at the box, before its query).
TEST_F(Q60UpdateProgram, AFirmwareFileThatCannotBeTakenIsNamedWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "Flags17=1,1,1,1,1,1,1\n"));
    const std::string before = Flash();
    const std::string missing = (dir / "missing.hex").string();
    const std::string fifo = (dir / "fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file, why;
    } cases[] = {{missing, missing + " does not exist"}, {fifo, fifo + " is a named pipe, not a file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        DialogScript::ClearHistory();
        ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-AUTO", "-AUTOEXEC", c.file}));
        ASSERT_TRUE(PumpUntil([&] { return !window->AutoMode && !window->InSelect; }, 60000));
        EXPECT_FALSE(window->Queried);
        ASSERT_EQ(DialogScript::History().size(), 1u);
        EXPECT_EQ(DialogScript::History()[0].text, "The firmware file of -AUTOEXEC cannot be taken: " + c.why + ".");
        EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
        EXPECT_TRUE(window->isVisible());
        window->close();
        EXPECT_EQ(window->ExitCode, 1);
        EXPECT_EQ(Flash(), before);
        TearDownWindow();
    }
}

// "-AUTO" whose parameter file is not there, as a depot script starts it with nobody at the
// screen (no test mode answering boxes): the run cannot begin; it names the file on the
// console and ends by itself with exit code 1, without asking whether to exit. A box shown
// instead would hold the program until the time limit.
TEST_F(Q60UpdateProgram, AutomaticModeWithoutItsParameterFileEndsWithTheFileNamed)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    const std::string file = WriteFile((dir / "Q60CL_NEW_FW.HEX").string(), SparseFirmwareHex(newFw));
    // The program's data folder below a data home of the test's own; its ports table holds the
    // simulator's port, which the run must not touch.
    const ProgramDataHome home(dir / "home");
    std::string assigned, error;
    ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-AUTO", "-AUTOEXEC", file},
                                                 std::vector<std::string>{"-AUTO"}}) {
        SCOPED_TRACE(args.size());
        const auto run = RunUnattended("Q60_Update", args, 30000);
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(
            run.Err.find("The automatic-mode file cannot be read: " + home.Data() + "AutoParams.ini does not exist."),
            std::string::npos)
            << run.Err;
        EXPECT_EQ(run.Err.find("Exit Q60_Update ?"), std::string::npos) << run.Err;
        EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
    }
}

// "-AUTO" on a computer without any COM port and without its parameter file: nothing can
// begin, the boxes go to the console and the program ends by itself with exit code 1; none
// is left on the screen for nobody.
TEST_F(Q60UpdateProgram, AutomaticModeWithoutAnyPortEndsByItself)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    {
        const NoSerialPorts none(dir);
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        BoxOnScreenWatch watch;
        SetCommandLine({"Q60_Update", "-AUTO"});
        InitializeKeloQ60ComCl();
        window = std::make_unique<TFormMain>();
        window->show();
        EXPECT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 20000));
        EXPECT_EQ(window->ExitCode, 1);
        EXPECT_EQ(watch.Shown(), 0);
    }
    EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
}

// Started by Q60Desk with "-A" alone, for a person at the screen: an analyzer the option names
// and this computer cannot give, or that does not answer, is named in a box, nothing is sent
// where it cannot be had, and once the user closes the dialog (left for another try) and the
// program, the exit code says that the analyzer was not read. Where nothing answers, the box
// says what a repeat of a failed update there would have looked for. (An unattended run with
// the same options: Q60UpdateDemo.)
TEST_F(Q60UpdateProgram, TheDesksAnalyzerThatCannotBeHadIsNamedAndCountsAsNotRead)
{
    address = 1;
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "Flags17=1,1,1,1,1,1,1\n"));
    const struct {
        std::string option, shown;
        bool sent;
    } cases[] = {
        {"COM99,1,38400,-", "Interface COM99 (given with -A COM99,1,38400,-) is not installed in this computer.\n\r"
                            "No KELO Analyzer was queried.", false},
        {"@,0x02,38400,-", "Device address 0x02 (given with -A @,0x02,38400,-) is not a decimal number in 1..239, "
                           "the addresses of protocol VKX.\n\rNo KELO Analyzer was queried.", false},
        // The port is there and the address can be asked, but nothing answers there.
        {"@,9,38400,-", "No KELO Analyzer found.\n\rIf an update of the KELO Analyzer at @, address 9 failed, it may "
                        "wait in its update module, which answers no query: a repeat of the update finds it there "
                        "with what the update kept of it in %, and that file is not there. Put the file that update "
                        "wrote back at this name, then query again.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        DialogScript::ClearHistory();
        std::string option = c.option, shown = c.shown;
        for (std::string *t : {&option, &shown})
            for (size_t p = t->find('@'); p != std::string::npos; p = t->find('@'))
                t->replace(p, 1, sim.ComName);
        if (const size_t p = shown.find('%'); p != std::string::npos)
            shown.replace(p, 1, Q60UpdateResumeFileName(DataFolder, sim.ComName, 9));
        const std::string frames = sim.Command("FRAMES");
        // The dialog stays for the user after its box; the user cancels it from inside its
        // own wait, a while after the box.
        bool stayed = false;
        std::string boxes;
        QTimer user;
        user.setInterval(100);
        QObject::connect(&user, &QTimer::timeout, [&] {
            // The notice of the missing definition file comes first, at the start.
            if (!window || DialogScript::History().empty() || !window->QueryDialog->isVisible() ||
                window->QueryDialog->LabelAction->isVisible() ||
                DialogScript::History().back().text.rfind("The definition file", 0) == 0)
                return;
            if (!stayed) {
                stayed = true;
                return;
            }
            user.stop();
            boxes = DialogScript::History().back().text;
            window->QueryDialog->reject();
        });
        user.start();
        ASSERT_NO_FATAL_FAILURE(StartProgram({"Q60_Update", "-A", option}, nullptr));
        EXPECT_FALSE(window->AutoMode);
        ASSERT_TRUE(PumpUntil([&] { return stayed && !user.isActive() && !window->InQuery; }, 60000));
        EXPECT_EQ(boxes, shown);
        if (!c.sent) {
            EXPECT_EQ(sim.Command("FRAMES"), frames);
        }
        EXPECT_FALSE(window->Queried);
        EXPECT_TRUE(window->isVisible());
        // Closed by the user, who is asked first.
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(DialogScript::History().back().text, "Exit Q60_Update ?");
        EXPECT_EQ(window->ExitCode, 1);
        TearDownWindow();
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
    // The run asked for was not done: unless the user updates the analyzer now, the exit
    // code says so.
    EXPECT_EQ(window->ExitCode, 1);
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
