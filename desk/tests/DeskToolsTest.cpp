// Starting the tools from Q60Desk's main window, between real processes: each
// tool is a stub program under the tool's name that records its parameters, so
// the command lines, the waits and what follows them are checked as the tools
// receive them; the test-tool handshake runs over the window registry; the
// real VkxTest is started on the simulator's port.
#include "DeskSimFixture.h"

#include "UnitFormKeloBootPort.h"
#include "UnitKeloDeskTools.h"
#include "UnitNorvIni.h"

#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("DeskToolsTest");

std::vector<std::string> Lines(const std::string &Text)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : Text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

class DeskTools_ : public DeskSim {
protected:
    void StartTools(const std::vector<std::string> &Blocks = {"Address=5"}, const std::string &Can = std::string())
    {
        ASSERT_NO_FATAL_FAILURE(StartDesk(Blocks, Can));
        stubs = root / "stubs";
        tools = root / "tools";
        fs::create_directories(stubs);
        fs::create_directories(tools);
        ::setenv("Q60_STUB_DIR", stubs.c_str(), 1);
        for (int t = 0; t < DeskToolCount; ++t)
            fs::create_symlink(DESK_TOOL_STUB, ToolProgramPath(tools.string() + "/", TDeskTool(t)));
        ShowAndActivate();
        ASSERT_NE(DeskTools, nullptr);
        DeskTools->ToolFolder = tools.string() + "/";
        DeskTools->DelayAfterMs = 10;
        DeskTools->RequireActiveForm = false;
        DeskTools->Search = [this] { ++searches; };
        KeloIni->LanguageFileName = "Deutsch";
    }
    void TearDown() override
    {
        ::unsetenv("Q60_STUB_DIR");
        DeskSim::TearDown();
    }
    // Finds the analyzer and selects it in the tree.
    void SelectAnalyzer()
    {
        KeloIni->ComMinDevAddrInterrogation = 5;
        KeloIni->ComMaxDevAddrInterrogation = 5;
        form->ActionInterrogateDeviceListExecute();
        form->Rules.TreeHasFocus = true;
        form->TreeNTDev->setCurrentItem(form->TreeNTDev->topLevelItem(0)->child(0)->child(0));
        form->UpdateActions();
        ASSERT_NE(form->Rules.SelectedAnalyzer, nullptr);
        DialogScript::ClearHistory();
    }
    std::vector<std::string> Args(const std::string &Tool) { return Lines(ReadFile(stubs / (Tool + ".args"))); }
    bool WaitArgs(const std::string &Tool)
    {
        return PumpUntil([&] { return fs::exists(stubs / (Tool + ".args")); }, 15000);
    }
    // The port list of a machine that has no serial port but the simulator's.
    void OnlySimulatorPort()
    {
        FinalizeKeloQ60ComCl();
        Q60ComPortList = new TNorvComPortList;
        bool ok = false;
        Q60ComPortList->AddPort(sim.ComName, NorvComPortClassOf<TKeloQ60ComPort>(), ok);
        ASSERT_TRUE(ok);
    }
    std::string Port() const { return std::to_string(ComPortNumber(sim.ComName)); }

    fs::path stubs, tools;
    int searches = 0;
};

} // namespace

TEST(DeskToolLines, ComPortNumbers)
{
    const std::pair<const char *, int> cases[] = {{"COM3", 3}, {"COM12", 12}, {"COM255", 255}, {"COM256", 0},
                                                  {"COM", 0},  {"COMx", 0},   {"", 0},         {"COM1a", 0}};
    for (const auto &[name, n] : cases)
        EXPECT_EQ(ComPortNumber(name), n) << name;
}

TEST(DeskToolLines, OptionalPiecesOfEveryTool)
{
    TToolLineInput in;
    in.PortName = "COM3";
    in.HaveAnalyzer = true;
    in.Address = 2;
    in.ConfiguredBaud = 9600;
    in.MaxBaud = 115200;
    in.StartupIbis = true;
    in.FAMin = 0x21;
    in.FAMax = 0x24;
    in.ResultFile = "/d/q60config.bin";
    in.Language = "English";
    in.MainHandle = 4711;
    struct Case {
        TDeskTool Tool;
        const char *Plain;
        const char *AllSwitches;   // Tavo IBIS, Bluetooth, data folder, S only
    };
    const Case cases[] = {
        {ToolQ60Boot, " -A 3,2,115200,- -C \"/d/q60config.bin\" -X",
         " -A 3,2,115200,- -C \"/d/q60config.bin\" -X -APPDATAINEXEDIR"},
        {ToolQ60Update, " -A 3,2,9600,I -LEnglish -X",
         " -A 3,2,9600,I -IBIS8N1 -BLUETOOTH9600 -LEnglish -X -APPDATAINEXEDIR"},
        {ToolKeloAssign, " -A 3,2,9600,I -LEnglish -X",
         " -A 3,2,9600,I -IBIS8N1 -BLUETOOTH9600 -LEnglish -X -APPDATAINEXEDIR"},
        {ToolQ60Assistant, " -A 3,2,9600,I -C \"/d/q60config.bin\" -F -U -P -D -W -X",
         " -A 3,2,9600,I -IBIS8N1 -BLUETOOTH9600 -C \"/d/q60config.bin\" -F -U -P -D -W -X"},
        {ToolKeloSniffer, "", ""},
        {ToolKeloCanAddressTool, " -S 500 -X -H -SW -PLD -TABLES -VKX -OFF",
         " -S 500 -X -H -SW -PLD -TABLES -VKX -OFF -APPDATAINEXEDIR"},
        {ToolVkxIbisTest, " -HANDLE 4711 -A 3,1,9600 -IBIS8N1- -D 33,36 -LEnglish -X",
         " -HANDLE 4711 -A 3,1,9600 -IBIS8N1+ -D 33,36 -LEnglish -X -APPDATAINEXEDIR"},
        {ToolVkxJ1708Test, " -HANDLE 4711 -A 3 -LEnglish -X", " -HANDLE 4711 -A 3 -LEnglish -X -APPDATAINEXEDIR"},
        {ToolVkxTest, " -HANDLE 4711 -A 3,2 -LEnglish -X",
         " -HANDLE 4711 -A 3,2 -BLUETOOTH9600 -LEnglish -X -APPDATAINEXEDIR"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToolParameterText(c.Tool, in), c.Plain) << c.Tool;
        TToolLineInput all = in;
        all.TavoIbis = true;
        all.BluetoothText = "-BLUETOOTH9600";
        all.AppDataInExeDir = true;
        all.KeloQ60SOnly = true;
        EXPECT_EQ(ToolParameterText(c.Tool, all), c.AllSwitches) << c.Tool;
    }
    // Without an analyzer: Q60_Boot goes to address 0 at 38400 (115200 for S only),
    // the IBIS test gets the port alone and no FA range, the link letters follow the start-up.
    TToolLineInput bare;
    bare.PortName = "COM7";
    bare.ResultFile = "r";
    EXPECT_EQ(ToolParameterText(ToolQ60Boot, bare), " -A 7,0,38400,- -C \"r\" -X");
    bare.KeloQ60SOnly = true;
    EXPECT_EQ(ToolParameterText(ToolQ60Boot, bare), " -A 7,0,115200,- -C \"r\" -X");
    // Without a language of the desk the tools keep their own: an empty one would turn theirs
    // off and leave it empty in their settings.
    EXPECT_EQ(ToolParameterText(ToolVkxIbisTest, bare), " -HANDLE 0 -A 7 -IBIS8N1- -X");
    EXPECT_EQ(ToolParameterText(ToolQ60Update, bare), " -A 7,0,0,- -X");
    EXPECT_EQ(ToolParameterText(ToolKeloAssign, bare), " -A 7,0,0,- -X");
    EXPECT_EQ(ToolParameterText(ToolVkxJ1708Test, bare), " -HANDLE 0 -A 7 -X");
    bare.PortName.clear();
    EXPECT_EQ(ToolParameterText(ToolVkxIbisTest, bare), " -HANDLE 0 -IBIS8N1- -X");
    EXPECT_EQ(ToolParameterText(ToolVkxTest, bare), " -HANDLE 0 -X");
    in.StartupIbis = false;
    in.StartupJ1708 = true;
    EXPECT_EQ(ToolParameterText(ToolKeloAssign, in), " -A 3,2,9600,J -LEnglish -X");
    in.StartupJ1708 = false;
    EXPECT_EQ(ToolParameterText(ToolKeloAssign, in), " -A 3,2,9600,- -LEnglish -X");
}

TEST_F(DeskTools_, WaitedToolsGetTheirCommandLinesAndTheSearchFollows)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NO_FATAL_FAILURE(SelectAnalyzer());
    auto *ana = form->Rules.SelectedAnalyzer;
    const std::string baud = std::to_string(ana->Asc0BaudRate);
    ASSERT_GT(ana->Asc0BaudRate, 0u);
    const std::string result = DataFolder + "q60config.bin";

    form->Action(ActionAnaRunQ60_Update)->trigger();
    EXPECT_EQ(Args("Q60_Update"),
              (std::vector<std::string>{"-A", Port() + ",5," + baud + ",I", "-LDeutsch", "-X", "exit=0"}));
    EXPECT_EQ(searches, 1);

    // KeloAssign searches again also when it ended with an error.
    WriteFile(stubs / "KeloAssign.exit", "3");
    form->Action(ActionAnaRunKeloAssign)->trigger();
    EXPECT_EQ(Args("KeloAssign"),
              (std::vector<std::string>{"-A", Port() + ",5," + baud + ",I", "-LDeutsch", "-X", "exit=3"}));
    EXPECT_EQ(searches, 2);

    // Q60_Boot: the analyzer's maximum rate, a stale result file deleted first, no
    // result afterwards: no search.
    WriteFile(result, "stale");
    form->Action(ActionAnaRunQ60_Boot)->trigger();
    EXPECT_EQ(Args("Q60_Boot"), (std::vector<std::string>{"-A", Port() + ",5," +
                                                                      std::to_string(ana->MaxServiceBaudRate) + ",-",
                                                                  "-C", result, "-X", "exit=0"}));
    EXPECT_FALSE(fs::exists(result));
    EXPECT_EQ(searches, 2);

    // A 2-byte "OK": deleted, settings unchanged, a search follows.
    WriteFile(stubs / "Q60_Boot.result", "OK");
    const int minBefore = KeloIni->ComMinDevAddrInterrogation;
    form->Action(ActionAnaRunQ60_Boot)->trigger();
    EXPECT_FALSE(fs::exists(result));
    EXPECT_EQ(searches, 3);
    EXPECT_EQ(KeloIni->ComMinDevAddrInterrogation, minBefore);

    // Q60_Assistant gets the memory image in the result file and leaves a 5-byte result.
    WriteFile(stubs / "Q60_Assistant.result", std::string("OK\x46\x00\x4B", 5));   // address 70, 19200
    KeloIni->ComMaxDevAddrInterrogation = 63;
    KeloIni->ComBaudRatesInterrogationIBIS->Clear();
    KeloIni->ComBaudRatesInterrogationIBIS->Add("1200");
    KeloIni->ComBaudRatesInterrogationIBIS->Add("9600");
    form->Action(ActionAnaRunQ60_Assistant)->trigger();
    EXPECT_EQ(Args("Q60_Assistant"), (std::vector<std::string>{"-A", Port() + ",5," + baud + ",I", "-C", result,
                                                               "-F", "-U", "-P", "-D", "-W", "-X", "exit=0"}));
    EXPECT_FALSE(fs::exists(result));
    EXPECT_EQ(searches, 4);
    EXPECT_EQ(KeloIni->ComMaxDevAddrInterrogation, 70);
    EXPECT_EQ(GetCommaText(*KeloIni->ComBaudRatesInterrogationIBIS), "1200,19200,9600");

    // KeloCanAddressTool: no port, the CAN rate, no search.
    DeskTools->RunKeloCanAddressTool();
    EXPECT_EQ(Args("KeloCanAddressTool"), (std::vector<std::string>{"-S", "500", "-X", "-H", "-SW", "-PLD",
                                                                    "-TABLES", "-VKX", "-OFF", "exit=0"}));
    EXPECT_EQ(searches, 4);
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(DeskTools_, FailedStartsAndOccupiedPorts)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NO_FATAL_FAILURE(SelectAnalyzer());
    fs::remove(ToolProgramPath(tools.string() + "/", ToolQ60Update));
    form->Action(ActionAnaRunQ60_Update)->trigger();
    EXPECT_EQ(Dialogs(), "[Cannot start application ! Error no. is 2.]");
    EXPECT_EQ(searches, 0);

    DialogScript::ClearHistory();
    TKeloQ60ComPort *port = form->Rules.SelectedAnalyzer->Port;
    port->AnalyzerEngaged = true;
    form->Action(ActionAnaRunKeloAssign)->trigger();
    EXPECT_EQ(Dialogs(), "[Selected COM port " + sim.ComName + " is currently occupied by another KELO task]");
    EXPECT_FALSE(fs::exists(stubs / "KeloAssign.args"));
    port->AnalyzerEngaged = false;
}

TEST_F(DeskTools_, ResultFileValuesOutsideTheirRangeAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    const std::string file = (root / "r.bin").string();
    struct Case {
        std::string Bytes;
        int Min, Max;
        const char *Rates;
    };
    const Case cases[] = {
        {std::string("OK\x46\x00\x4B", 5), 1, 70, "1200,19200"},
        {std::string("OK\x00\x00\x4B", 5), 1, 63, "1200,19200"},      // address 0
        {std::string("OK\xF0\x80\x25", 5), 1, 63, "1200,9600"},      // address 240
        {std::string("OK\x05\x00\x00", 5), 1, 63, "1200"},           // rate 0
        {std::string("OK\x05\x00\x00\x00", 6), 1, 63, "1200"},       // six bytes: not read
    };
    for (const Case &c : cases) {
        KeloIni->ComMinDevAddrInterrogation = 1;
        KeloIni->ComMaxDevAddrInterrogation = 63;
        KeloIni->ComBaudRatesInterrogationIBIS->Clear();
        KeloIni->ComBaudRatesInterrogationIBIS->Add("1200");
        WriteFile(file, c.Bytes);
        EXPECT_TRUE(TakeToolResultFile(file, *KeloIni));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(KeloIni->ComMinDevAddrInterrogation, c.Min);
        EXPECT_EQ(KeloIni->ComMaxDevAddrInterrogation, c.Max);
        EXPECT_EQ(GetCommaText(*KeloIni->ComBaudRatesInterrogationIBIS), c.Rates);
    }
    EXPECT_FALSE(TakeToolResultFile(file, *KeloIni));
}

TEST_F(DeskTools_, OnlyARegularResultFileIsTakenAndDeleted)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    // A large file in the result's place is measured, not read whole (a sparse file of
    // 64 GiB: reading it would take the machine's memory or hours).
    const fs::path big = root / "big.bin";
    std::ofstream(big.string()).close();
    std::error_code ec;
    fs::resize_file(big, 64ull << 30, ec);
    if (!ec) {
        EXPECT_TRUE(TakeToolResultFile(big.string(), *KeloIni));
        EXPECT_FALSE(fs::exists(big));
    }
    // Anything but a regular file is left as it is, and the box says what it is.
    WriteFile(root / "target.bin", std::string("OK\x46\x00\x4B", 5));
    fs::create_symlink(root / "target.bin", root / "link.bin");
    fs::create_directory(root / "folder.bin");
    FifoWatch pipe(root / "pipe.bin");
    ASSERT_TRUE(pipe.Made());
    const std::pair<const char *, const char *> cases[] = {
        {"link.bin", "a link"}, {"folder.bin", "a folder"}, {"pipe.bin", "a named pipe"}};
    for (const auto &[name, kind] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = root / name;
        const fs::file_type before = fs::symlink_status(file).type();
        DialogScript::ClearHistory();
        EXPECT_FALSE(TakeToolResultFile(file.string(), *KeloIni));
        EXPECT_EQ(Dialogs(), "[The result file " + file.string() + " is " + kind + "; it is left as it is.]");
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        // Nor does the leftover's removal before a tool's start take it.
        RemoveToolResultFile(file.string());
        EXPECT_EQ(fs::symlink_status(file).type(), before);
    }
    EXPECT_FALSE(pipe.ReaderCame()) << "the pipe was opened";
    EXPECT_EQ(ReadFile(root / "target.bin").size(), 5u);
}

TEST_F(DeskTools_, BootPortFromTheDialogWhenNothingIsSelected)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    // The simulator's port is the only one: taken without asking.
    OnlySimulatorPort();
    DeskTools->RunQ60Boot();
    EXPECT_EQ(Args("Q60_Boot"), (std::vector<std::string>{"-A", Port() + ",0,38400,-", "-C",
                                                          DataFolder + "q60config.bin", "-X", "exit=0"}));
    // With a second port the dialog asks; Cancel starts nothing.
    fs::remove(stubs / "Q60_Boot.args");
    bool ok = false;
    Q60ComPortList->AddPort("COM99", NorvComPortClassOf<TKeloQ60ComPort>(), ok);
    ASSERT_TRUE(ok);
    int asked = 0;
    DeskTools->BootPortDialog = [&](std::string &Port) {
        ++asked;
        Port = "COM99";
        return 2;
    };
    DeskTools->RunQ60Boot();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(stubs / "Q60_Boot.args"));
    DeskTools->BootPortDialog = [&](std::string &Port) {
        Port = "COM99";
        return 1;
    };
    DeskTools->RunQ60Boot();
    EXPECT_EQ(Args("Q60_Boot")[1], "99,0,38400,-");
}

TEST_F(DeskTools_, BootPortDialogListsThePortsAndRefusesOkWithoutOne)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    OnlySimulatorPort();
    bool ok = false;
    for (const char *name : {"COM20", "COM21"})
        Q60ComPortList->AddPort(name, NorvComPortClassOf<TKeloQ60ComPort>(), ok);
    {
        TFormKeloBootPort dialog;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Booting options");
        ASSERT_EQ(dialog.ComPortListBox->count(), 3);
        EXPECT_EQ(dialog.SelectedPort(), sim.ComName);
        EXPECT_TRUE(dialog.OKButton->isEnabled());
        dialog.resize(320, 240);
        dialog.grab().save(QString::fromStdString((fs::path(BUILD_DIR) / "BootPortDialog.png").string()));
    }
    FinalizeKeloQ60ComCl();
    Q60ComPortList = new TNorvComPortList;
    TFormKeloBootPort empty;
    EXPECT_EQ(empty.ComPortListBox->count(), 0);
    EXPECT_FALSE(empty.OKButton->isEnabled());
    EXPECT_EQ(empty.SelectedPort(), "");
}

TEST_F(DeskTools_, TestToolHandshakeBetweenProcesses)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NE(DeskTools->MainHandle(), 0u);
    form->Action(ActionCommunicationTestKELO)->trigger();
    ASSERT_TRUE(PumpUntil([&] { return form->ToolWindowHandles[0] != 0; }, 15000)) << "no 0x8001 arrived";
    const HWND first = HWND(form->ToolWindowHandles[0]);
    EXPECT_EQ(FindWindowByClass("TFormKeloKELOWin"), first);

    // A second request starts no second tool: the running one is asked to restore.
    form->Action(ActionCommunicationTestKELO)->trigger();
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(stubs / "VkxTest.log").find("restored") != std::string::npos; },
                          15000));

    // The J1708 test announces itself later: only its handle remains.
    form->Action(ActionCommunicationTestJ1708)->trigger();
    ASSERT_TRUE(PumpUntil([&] { return HWND(form->ToolWindowHandles[0]) != first; }, 15000));

    // A window of a process this program did not start cannot plant its handle.
    TWindowRegistration stranger("TFormKeloKELOWin", "stranger");
    const HWND last = HWND(form->ToolWindowHandles[0]);
    ASSERT_TRUE(PostMessage(DeskTools->MainHandle(), 0x8001, 1, LPARAM(stranger.Handle())));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(HWND(form->ToolWindowHandles[0]), last);

    const HWND mainHandle = DeskTools->MainHandle();
    // Closing the main window sends the close request to the stored tool only.
    ASSERT_TRUE(form->close());
    ASSERT_TRUE(WaitArgs("VkxJ1708Test"));
    EXPECT_EQ(Args("VkxJ1708Test"), (std::vector<std::string>{"-HANDLE", std::to_string(mainHandle), "-LDeutsch",
                                                              "-X", "exit=0"}));
    EXPECT_NE(ReadFile(stubs / "VkxJ1708Test.log").find("closed"), std::string::npos);
    EXPECT_EQ(ReadFile(stubs / "VkxTest.log").find("closed"), std::string::npos);
    AppTerminating = false;
    // The first tool is still running: close it by hand.
    PostCloseRequest(first);
    EXPECT_TRUE(WaitArgs("VkxTest"));
}

TEST_F(DeskTools_, CanAccessIsHaltedAroundTheCanToolAndComesBackAfterAFailedStart)
{
    ASSERT_NO_FATAL_FAILURE(StartTools({"Address=5"}, "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\n"));
    ASSERT_TRUE(IsCanOpen()) << Dialogs();
    ASSERT_TRUE(CanRunning);
    KeloIni->CANBaudRate = 250;
    DeskTools->RunKeloCanAddressTool();
    EXPECT_EQ(Args("KeloCanAddressTool")[1], "250");
    EXPECT_TRUE(CanRunning);
    EXPECT_FALSE(CanThreadsHalt);

    fs::remove(ToolProgramPath(tools.string() + "/", ToolKeloCanAddressTool));
    DialogScript::ClearHistory();
    DeskTools->RunKeloCanAddressTool();
    EXPECT_EQ(Dialogs(), "[Cannot start application ! Error no. is 2.]");
    EXPECT_TRUE(CanRunning);
    EXPECT_FALSE(CanThreadsHalt);
}

TEST_F(DeskTools_, RealVkxTestAnnouncesItselfAndClosesWithTheDesk)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NO_FATAL_FAILURE(SelectAnalyzer());
    // The tool finds the simulator's port in its own ports table.
    const fs::path xdg = root / "xdg";
    fs::create_directories(xdg / "norv-Haus");
    fs::copy_file(fs::path(DataFolder) / "ComPorts.ini", xdg / "norv-Haus" / "ComPorts.ini");
    const char *oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    ::setenv("Q60_TESTING", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DeskTools->ToolFolder = Q60_BIN;
    form->Action(ActionCommunicationTestKELO)->trigger();
    const bool announced = PumpUntil([&] { return form->ToolWindowHandles[0] != 0; }, 60000);
    if (savedXdg.empty())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    ASSERT_TRUE(announced) << "VkxTest did not announce itself";
    const HWND tool = HWND(form->ToolWindowHandles[0]);
    TWindowEntry entry;
    ASSERT_TRUE(GetWindowEntry(tool, entry));
    EXPECT_EQ(entry.ClassName, "TFormKeloKELOWin");
    EXPECT_EQ(DeskTools->StartedProcesses.count(entry.ProcessId), 1u);
    // Closing the desk closes the tool: its window leaves the registry.
    ASSERT_TRUE(form->close());
    EXPECT_TRUE(PumpUntil([&] { return FindWindowByClass("TFormKeloKELOWin") == 0; }, 30000));
    AppTerminating = false;
}

TEST_F(DeskTools_, KeloSnifferAfterTheSwitchToVkxAndAPortThatCannotOpen)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NO_FATAL_FAILURE(SelectAnalyzer());
    TKeloAnaCom *ana = form->Rules.SelectedAnalyzer;
    // The simulated analyzer listens on VKX: taken as a VKX analyzer it answers at once
    // and the tool starts, with no parameters.
    ana->StartupIsIbis = false;
    DeskTools->RunKeloSniffer();
    EXPECT_EQ(Args("KeloSniffer"), (std::vector<std::string>{"exit=0"}));
    EXPECT_FALSE(ana->Port->AnalyzerEngaged);
    EXPECT_EQ(Dialogs(), "");

    // A port whose device is gone: the open raises; the port is released all the same
    // and the tool is not started.
    fs::remove(stubs / "KeloSniffer.args");
    bool ok = false;
    auto *gone = static_cast<TKeloQ60ComPort *>(
        Q60ComPortList->AddPort("COM98", NorvComPortClassOf<TKeloQ60ComPort>(), ok));
    ASSERT_TRUE(ok);
    TKeloQ60ComPort *real = ana->Port;
    ana->Port = gone;
    DeskTools->RunKeloSniffer();
    ana->Port = real;
    EXPECT_FALSE(gone->AnalyzerEngaged);
    EXPECT_FALSE(fs::exists(stubs / "KeloSniffer.args"));
    // The port can be used by the next command.
    EXPECT_NO_THROW(DeskTools->EnsureComPortFree("COM98"));
}

TEST_F(DeskTools_, CommandsRunOnlyWhileTheMainWindowIsActive)
{
    ASSERT_NO_FATAL_FAILURE(StartTools());
    ASSERT_NO_FATAL_FAILURE(SelectAnalyzer());
    DeskTools->RequireActiveForm = true;
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    DeskTools->RunQ60Update();
    EXPECT_FALSE(fs::exists(stubs / "Q60_Update.args"));
    QApplication::setActiveWindow(form.get());
    DeskTools->RunQ60Update();
    EXPECT_TRUE(fs::exists(stubs / "Q60_Update.args"));
}

TEST(DeskInstance, SecondQ60DeskSaysSoAndEnds)
{
    const fs::path root = FreshTestFolder("q60desk-two");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("Q60_TESTING", "1");
    env.insert("XDG_DATA_HOME", QString::fromStdString((root / "xdg").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    const QString exe = QString::fromStdString(std::string(Q60_BIN) + "Q60Desk");
    first.start(exe, {"-TEST", "-M-", "-CAN-"});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first one registers its main window in the runtime folder both programs share.
    const char *oldRun = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRun = oldRun ? oldRun : "";
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    bool registered = false;
    for (int i = 0; i < 300 && !registered; ++i) {
        first.waitForFinished(100);
        registered = FindWindowByClass("TFormKeloDevList") != 0;
    }
    if (savedRun.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
    ASSERT_TRUE(registered) << first.readAllStandardError().toStdString();
    second.start(exe, {"-TEST", "-M-", "-CAN-"});
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second Q60Desk kept running";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(second.readAllStandardError().toStdString().find("Q60Desk already running."), std::string::npos);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    first.waitForFinished(10000);
    fs::remove_all(root);
}
