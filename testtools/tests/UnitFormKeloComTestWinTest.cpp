// The test-tool frame on the offscreen platform: a small tool built on it, ports on
// pseudo-terminals under COM names of a temporary ports table, message boxes answered
// by the script, real files for settings, auto-communication files, logs and reports.
#include "UnitFormKeloComTestWin.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "IniFiles.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <grp.h>
#include <unistd.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("frame-test");

void WriteToolKeysForTest(TNorvIniFile &Ini)
{
    Ini.WriteString("Com communication test KELO", "ComPortCommuTestKELO", "COM7");
}

TKeloTestToolIdentity KeloIdentity()
{
    TKeloTestToolIdentity id;
    id.AppTitle = "VkxTest";
    id.WindowClassName = "TFormKeloKELOWin";
    id.DesignCaption = "KELO";
    id.SettingsSection = "Com communication test KELO";
    id.AutoCommBaseName = "VKXAutoComm";
    id.ReportFileName = "KELO.CSV";
    id.DefaultTexts = KeloTestDefaultTexts();
    id.AcceptsExpertSwitch = true;
    id.MinReplyCharTimes = 15;
    id.WriteToolKeys = WriteToolKeysForTest;
    return id;
}

TKeloTestToolIdentity J1708Identity()
{
    TKeloTestToolIdentity id;
    id.AppTitle = "VkxJ1708Test";
    id.WindowClassName = "TFormKeloJ1708Win";
    id.DesignCaption = "J1708";
    id.SettingsSection = "Com communication test J1708";
    id.AutoCommBaseName = "J1708AutoComm";
    id.ReportFileName = "J1708.TXT";
    id.DefaultTexts = J1708TestDefaultTexts();
    id.HasManualWindowAction = true;
    id.SetRTSOnOpen = true;
    id.ReplyTimeFactorMs = 100;
    id.PortFailureWithLiteralSuffix = true;
    id.NoEchoCode = 0x600;
    return id;
}

// A tool on the frame: one cycle per timer tick, each writing a log line.
class TTestTool : public TFormKeloComTestWin {
public:
    explicit TTestTool(const TKeloTestToolIdentity &Id = KeloIdentity()) : TFormKeloComTestWin(Id)
    {
        StringGridResponse->setColumnCount(3);
        cycleTimer.setInterval(5);
        QObject::connect(&cycleTimer, &QTimer::timeout, [this] {
            AddResultRow(true);
            SetCell(0, std::to_string(RequestNo++));
            SetCell(1, "answer");
            WriteLogLine("cycle " + std::to_string(CycleCount + 1));
            CycleFinished();
            // Like the tools, no new cycle begins once the run is to stop.
            if (TimerAutoStop->isActive())
                cycleTimer.stop();
        });
        FormCreate();
    }

    TComLineSettings ToolLineSettings() const override
    {
        TComLineSettings s;
        s.Baud = 19200;
        return s;
    }
    uint32_t ToolStart(TNorvComPort *Port) override
    {
        ++Starts;
        PortOpenAtStart = Port->Connected();
        ReplyTimeAtStart = Port->TimeoutTimer->Interval();
        if (DuringStart)
            DuringStart();
        if (Throw)
            throw std::runtime_error("port broke");
        if (StartCode == 0 && RunCycles)
            cycleTimer.start();
        return StartCode;
    }
    void ToolStop() override
    {
        ++Stops;
        cycleTimer.stop();
    }
    std::string SavedPortName() const override { return "COM7"; }
    void ApplyAnalyzerOption(const std::string &Port, int Address, int Baud, int Protocol) override
    {
        OptionAddress = Address;
        TFormKeloComTestWin::ApplyAnalyzerOption(Port, Address, Baud, Protocol);
    }
    void StoreToolSettings() override { ++Stores; }

    using TFormKeloComTestWin::FirstActivate;

    QTimer cycleTimer;
    int Starts = 0, Stops = 0, Stores = 0, OptionAddress = -1, ReplyTimeAtStart = 0;
    bool PortOpenAtStart = false;
    bool Throw = false;
    bool RunCycles = false;
    uint32_t StartCode = 0;
    std::function<void()> DuringStart;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.Ok());
        root_ = q60test::FreshTestFolder("frame");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "docs");
        saved_ = {ExeBaseName, DataFolder, DocsFolder, ExeProductVersion};
        ExeBaseName = "VkxTest";
        ExeProductVersion = "1.2.3.4";
        DataFolder = (root_ / "data").string() + "/";
        DocsFolder = (root_ / "docs").string() + "/";
        // The ports table lives in the program's data folder.
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        ASSERT_TRUE(Register("COM7", pty_.SlavePath()));
        ASSERT_TRUE(Register("COM8", "/nonexistent/tty-of-frame-test"));
        ComPortNames().Clear();
        ComPortNames().Add("COM7");
        ComPortNames().Add("COM8");
        Args({});
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        ShownMessageForms.clear();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        ExeBaseName = saved_[0];
        DataFolder = saved_[1];
        DocsFolder = saved_[2];
        ExeProductVersion = saved_[3];
        ComPortNames().Clear();
        SetComPortTableFileName(std::string());
        std::filesystem::remove_all(root_);
    }
    static bool Register(const std::string &name, const std::string &device)
    {
        std::string assigned, error;
        return RegisterSimulatorPort(device, std::string(), assigned, error, name);
    }
    static void Args(std::vector<std::string> a)
    {
        a.insert(a.begin(), "/opt/q60/VkxTest");
        SetCommandLine(a);
    }
    static std::string Read(const std::string &name)
    {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void Write(const std::string &name, const std::string &bytes)
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> t;
        for (const auto &s : DialogScript::History())
            t.push_back(s.text);
        return t;
    }

    PtyPair pty_;
    std::filesystem::path root_;
    std::vector<std::string> saved_;
};

TEST(FrameTexts, DefaultTablesOfBothTools)
{
    const auto kelo = KeloTestDefaultTexts();
    const auto j1708 = J1708TestDefaultTexts();
    ASSERT_EQ(kelo.size(), 32u);
    ASSERT_EQ(j1708.size(), 32u);
    struct {
        int index;
        const char *kelo, *j1708;
    } cases[] = {{0, "Addr.", "No."},
                 {3, "", "Time"},
                 {5, "", "Message"},
                 {8, "Press <", "Press <"},
                 {10, "", ""},
                 {17, "COM port ", ""},
                 {18, " could not be opened.", "Com port "},
                 {19, "KELO Communication", "J1708 Communication"},
                 {24, " occupied by other KELO task.", " occupied by other KELO task"},
                 {25, "", "No transmission echo received from J1708 bus!"},
                 {26, "Starting KELO communication at ", "Starting J1708 communication at "},
                 {30, " occured!", " occured!"},
                 {31, "Application will be terminated.", "Application will be terminated."}};
    for (const auto &c : cases) {
        EXPECT_EQ(kelo[static_cast<size_t>(c.index)], c.kelo) << c.index;
        EXPECT_EQ(j1708[static_cast<size_t>(c.index)], c.j1708) << c.index;
    }
}

TEST(FrameSizes, ReplyTimeAndWorkersDesk)
{
    TKeloTestToolIdentity kelo = KeloIdentity();
    TKeloTestToolIdentity j1708 = J1708Identity();
    // 200 ms x factor, or 15 character times when the product is under 10 of them.
    EXPECT_EQ(TestToolReplyTimeMs(kelo, 1.0f, 2), 200);
    EXPECT_EQ(TestToolReplyTimeMs(kelo, 1.0f, 25), 375);
    EXPECT_EQ(TestToolReplyTimeMs(kelo, 0.5f, 9), 100);
    EXPECT_EQ(TestToolReplyTimeMs(kelo, 0.5f, 11), 165);
    EXPECT_EQ(TestToolReplyTimeMs(kelo, 2.0f, 40), 400);
    EXPECT_EQ(TestToolReplyTimeMs(j1708, 1.5f, 200), 150);
    EXPECT_EQ(ClampListRowCount(1), 2);
    EXPECT_EQ(ClampListRowCount(1000), 999);
    EXPECT_EQ(WorkersDeskRowHeight(380, 9), 38);
    EXPECT_EQ(WorkersDeskFontHeight(380, 9), 24);   // 0.57 x 38 = 21.66 -> 22, + 2
    EXPECT_EQ(WorkersDeskFontHeight(10, 9), 4);
}

TEST_F(FrameTest, CaptionFollowsSwitches)
{
    struct {
        std::vector<std::string> args;
        bool j1708;
        const char *caption;
    } cases[] = {{{}, false, "norv-Haus - KELO"},
                 {{"-x"}, false, "VkxTest 1.2.3.4"},
                 {{"/X"}, true, "VkxTest 1.2.3.4"},
                 {{"-korvan"}, false, "VkxTest 1.2.3.4"},
                 {{"/KORVAN"}, true, "norv-Haus - J1708"}};
    for (const auto &c : cases) {
        Args(c.args);
        TTestTool tool(c.j1708 ? J1708Identity() : KeloIdentity());
        EXPECT_EQ(tool.windowTitle().toStdString(), c.caption) << (c.args.empty() ? "" : c.args[0]);
    }
    QGuiApplication::setApplicationDisplayName(QString());
}

TEST_F(FrameTest, ToolStartedMessageGoesToTheHandleGiven)
{
    TWindowRegistration main("TFormKeloDevList");
    ASSERT_TRUE(main.Active());
    std::vector<TWindowMessage> got;
    main.OnMessage = [&](const TWindowMessage &m) { got.push_back(m); };
    Args({"-handle", std::to_string(main.Handle())});
    TTestTool tool;
    ASSERT_NE(tool.Handle(), 0u);
    EXPECT_EQ(tool.MainProgHandle, main.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].Msg, 0x8001u);
    EXPECT_EQ(got[0].WParam, 1u);
    EXPECT_EQ(static_cast<HWND>(got[0].LParam), tool.Handle());
    // The main program finds the tool by its window class.
    EXPECT_EQ(FindWindowByClass("TFormKeloKELOWin"), tool.Handle());
}

TEST_F(FrameTest, HandleZeroPostsNothing)
{
    TWindowRegistration main("TFormKeloDevList");
    int got = 0;
    main.OnMessage = [&](const TWindowMessage &) { ++got; };
    Args({"/HANDLE", "0"});
    TTestTool tool;
    EXPECT_EQ(tool.MainProgHandle, 0u);
    EXPECT_TRUE(PostToolStarted(0, tool.Handle()));
    EXPECT_TRUE(PostToolStarted(main.Handle(), 0));
    PumpUntil([&] { return got > 0; }, 150);
    EXPECT_EQ(got, 0);
    // A handle of no window: the post fails and says so.
    EXPECT_FALSE(PostToolStarted(main.Handle() + 100000, tool.Handle()));
}

TEST_F(FrameTest, CloseAndRestoreMessages)
{
    TTestTool tool;
    tool.show();
    tool.showMinimized();
    ASSERT_TRUE(PumpUntil([&] { return tool.isMinimized(); }));
    ASSERT_TRUE(PostMessage(tool.Handle(), 0x8003, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return !tool.isMinimized() && tool.isVisible(); }));
    EXPECT_FALSE(AppTerminating);

    tool.RunCycles = false;
    tool.StartStop();
    ASSERT_TRUE(tool.Running);
    ASSERT_TRUE(PostMessage(tool.Handle(), 0x8002, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return !tool.isVisible(); }));
    // Closing stopped the run, released the port and stored the settings.
    EXPECT_FALSE(tool.Running);
    EXPECT_EQ(tool.Stops, 1);
    EXPECT_EQ(tool.Stores, 1);
    EXPECT_TRUE(AppTerminating);
    EXPECT_FALSE(tool.SelectedPort()->Connected());
}

TEST_F(FrameTest, AnalyzerOptionSelectsThePort)
{
    struct {
        const char *option;
        const char *port;
        int address;
    } cases[] = {{"com8,5,19200,1", "COM8", 5}, {"COM7,2,38400,1", "COM7", 2}, {"COM99,3,9600,1", "COM7", 3}};
    for (const auto &c : cases) {
        Args({"-A", c.option});
        TTestTool tool;
        EXPECT_EQ(tool.ComboBoxComPort->currentText().toStdString(), c.port) << c.option;
        EXPECT_EQ(tool.OptionAddress, c.address) << c.option;
    }
    Args({});
    TTestTool plain;
    EXPECT_EQ(plain.OptionAddress, -1);
    EXPECT_EQ(plain.ComboBoxComPort->currentText().toStdString(), "COM7");   // the saved port
    // Given twice with different values, -A names no port: by hand its box says so at the first
    // activation, and the port list keeps the saved port (the first -A was taken without a word).
    Args({"-A", "COM8,5", "-A", "COM7,2"});
    DialogScript::ClearHistory();
    TTestTool twice;
    EXPECT_EQ(twice.OptionAddress, -1);
    EXPECT_EQ(twice.ComboBoxComPort->currentText().toStdString(), "COM7");
    twice.show();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"-A is given twice, as \"COM8,5\" and as \"COM7,2\": which one is "
                                                "meant is unclear (give it once)."});
}

TEST_F(FrameTest, StartAndStopARun)
{
    TTestTool tool;
    tool.show();
    EXPECT_EQ(tool.StatusPanel1->text().toStdString(), "Press <B> to start.");
    tool.StartStop();
    ASSERT_TRUE(tool.Running) << (Boxes().empty() ? "" : Boxes()[0]);
    EXPECT_TRUE(tool.PortOpenAtStart);
    EXPECT_EQ(tool.ReplyTimeAtStart, 200);
    TNorvComPort *port = tool.SelectedPort();
    EXPECT_TRUE(port->PortInUse);
    EXPECT_TRUE(tool.ButtonStartStop->isChecked());
    EXPECT_FALSE(tool.ComboBoxComPort->isEnabled());
    EXPECT_FALSE(tool.ActionClearList->isEnabled());
    EXPECT_EQ(tool.StatusPanel1->text().toStdString(), "Press <Esc> to stop.");
    EXPECT_TRUE(DialogScript::History().empty());

    tool.ActionEsc->trigger();
    EXPECT_FALSE(tool.Running);
    EXPECT_FALSE(port->PortInUse);
    EXPECT_FALSE(port->Connected());
    EXPECT_TRUE(tool.ComboBoxComPort->isEnabled());
    EXPECT_FALSE(tool.ButtonStartStop->isChecked());
    EXPECT_EQ(tool.StatusPanel1->text().toStdString(), "Press <B> to start.");

    // A second click while the start still runs does not start twice.
    tool.DuringStart = [&] { tool.StartStop(); tool.ActionStartStop->trigger(); };
    tool.ButtonStartStop->click();
    EXPECT_TRUE(tool.Running);
    EXPECT_EQ(tool.Starts, 2);
    tool.StartStop();
    EXPECT_FALSE(tool.Running);
}

TEST_F(FrameTest, RtsIsRaisedForTheBusTransmitter)
{
    TTestTool tool(J1708Identity());
    tool.ComboBoxComPort->setCurrentText("COM7");
    tool.StartStop();
    ASSERT_TRUE(tool.Running);
    EXPECT_TRUE(tool.SelectedPort()->RTS());
    EXPECT_EQ(tool.ReplyTimeAtStart, 100);
    tool.StartStop();
    EXPECT_FALSE(tool.SelectedPort()->RTS());
}

TEST_F(FrameTest, PortInUseIsRefused)
{
    TTestTool tool;
    tool.SelectedPort()->PortInUse = true;
    tool.StartStop();
    EXPECT_FALSE(tool.Running);
    EXPECT_EQ(tool.Starts, 0);
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    EXPECT_EQ(ShownMessageForms[0].Caption, "KELO Communication");
    EXPECT_EQ(ShownMessageForms[0].UpperText, "Access denied.");
    EXPECT_EQ(ShownMessageForms[0].MessageText, "COM7 occupied by other KELO task.");
    EXPECT_TRUE(tool.ActionStartStop->isEnabled());
    EXPECT_TRUE(tool.SelectedPort()->PortInUse);   // another task's mark stays
}

TEST_F(FrameTest, PortThatCannotBeOpenedEndsTheProgram)
{
    TTestTool tool;
    tool.show();
    tool.ComboBoxComPort->setCurrentText("COM8");
    tool.StartStop();
    EXPECT_EQ(tool.Starts, 0);
    EXPECT_FALSE(tool.Running);
    ASSERT_EQ(Boxes().size(), 1u);
    // The message names the port, its device and the system's reason.
    EXPECT_EQ(Boxes()[0], "Starting KELO communication at COM8:\n\rSevere error 10401 occured!\r\n"
                          "Unable to open com port COM8 (/nonexistent/tty-of-frame-test): the device is not present.\r\n"
                          "Application will be terminated.");
    EXPECT_FALSE(tool.isVisible());
    EXPECT_TRUE(AppTerminating);
    EXPECT_FALSE(tool.SelectedPort()->PortInUse);
}

TEST(FramePortFailure, MissingPermissionNamesTheOwningGroup)
{
    // A device of group root that only its owner may open.
    const std::filesystem::path dev = q60test::FreshTestFolder("locked-tty") / "ttyQ60";
    { std::ofstream(dev.string()) << ""; }
    const std::string reason = "Unable to open com port COM9 (" + dev.string() + "): Permission denied";
    const std::string text = PortOpenFailureReason(reason, EACCES, dev.string());
    EXPECT_EQ(text.rfind(reason + "\r\n", 0), 0u) << text;
    // A new file takes the group of its creator.
    const std::string owner = ::getgrgid(::getegid())->gr_name;
    EXPECT_NE(text.find("member of the group that owns " + dev.string() + " (\"" + owner + "\")"), std::string::npos)
        << text;
    EXPECT_NE(text.find("dialout"), std::string::npos) << text;
    // Other reasons stand as the system gave them.
    EXPECT_EQ(PortOpenFailureReason("Unable to open com port COM9: the device is not present.", ENOENT, dev.string()),
              "Unable to open com port COM9: the device is not present.");
    std::filesystem::remove_all(dev.parent_path());
}

TEST_F(FrameTest, ToolStartFailures)
{
    struct {
        bool j1708;
        uint32_t code;
        bool raise;
        const char *text;
    } cases[] = {
        {false, 0x600, false, "Starting KELO communication at COM7:\n\rError 600 occured!"},
        {true, 0x600, false, "Starting J1708 communication at COM7:\n\rNo transmission echo received from J1708 bus!"},
        {true, 0x601, false, "Starting J1708 communication at COM7:\n\rError 601 occured!"},
        {false, 0, true, "COM port COM7 could not be opened."},
        {true, 0, true, "Com port COM7 could not be opened."},
    };
    for (const auto &c : cases) {
        DialogScript::ClearHistory();
        TTestTool tool(c.j1708 ? J1708Identity() : KeloIdentity());
        tool.ComboBoxComPort->setCurrentText("COM7");
        tool.StartCode = c.code;
        tool.Throw = c.raise;
        tool.StartStop();
        EXPECT_FALSE(tool.Running) << c.text;
        ASSERT_EQ(Boxes().size(), 1u) << c.text;
        EXPECT_EQ(Boxes()[0], c.text);
        EXPECT_FALSE(tool.SelectedPort()->PortInUse) << c.text;
        EXPECT_FALSE(tool.SelectedPort()->Connected()) << c.text;
        EXPECT_TRUE(tool.ActionStartStop->isEnabled()) << c.text;
        EXPECT_FALSE(AppTerminating);
    }
}

TEST_F(FrameTest, ResultListKeepsItsRowCountAndColours)
{
    TTestTool tool;
    tool.SpinEditListRowCount->setValue(4);   // header and three data rows
    const QColor window = tool.StringGridResponse->palette().color(QPalette::Base);
    for (int i = 1; i <= 5; ++i) {
        tool.AddResultRow(true);
        tool.SetCell(0, std::to_string(i));
    }
    QTableWidget *g = tool.StringGridResponse;
    ASSERT_EQ(g->rowCount(), 4);
    EXPECT_EQ(tool.Cell(1, 0), "3");
    EXPECT_EQ(tool.Cell(3, 0), "5");
    // Cycles alternate light blue and the window colour.
    EXPECT_EQ(g->item(3, 0)->background().color(), TestToolRowColor);
    EXPECT_EQ(g->item(2, 0)->background().color(), window);
    EXPECT_EQ(g->item(1, 0)->background().color(), TestToolRowColor);
    // Spin box limits.
    tool.SpinEditListRowCount->setValue(1);
    EXPECT_EQ(tool.SpinEditListRowCount->value(), 2);
    EXPECT_EQ(g->rowCount(), 2);
    tool.SpinEditListRowCount->setValue(5000);
    EXPECT_EQ(tool.SpinEditListRowCount->value(), 999);

    tool.RequestNo = 17;
    tool.ClearResponseList();
    EXPECT_EQ(g->rowCount(), 2);
    EXPECT_EQ(tool.Cell(1, 0), "");
    EXPECT_EQ(tool.RequestNo, 1);
    // The first row after clearing reuses the empty row.
    tool.AddResultRow(false);
    EXPECT_EQ(g->rowCount(), 2);
}

TEST_F(FrameTest, ReportIsWrittenIntoTheDocumentsFolder)
{
    TTestTool tool;
    tool.SpinEditListRowCount->setValue(10);
    tool.StringGridResponse->setItem(0, 0, new QTableWidgetItem("Addr."));
    tool.AddResultRow(true);
    tool.SetCell(0, "1:");
    tool.SetCell(2, "Gr\xC3\xBC\xC3\x9F");
    ASSERT_TRUE(tool.SaveResponseList());
    EXPECT_EQ(Read(DocsFolder + "KELO.CSV"), "Addr.;;\r\n1:;;Gr\xFC\xDF\r\n");
    // A report that cannot be written is told, with the reason; what is in its way is left as it
    // is, and a link someone put at its name is never written through.
    struct Case {
        std::string folder;
        std::string reason;
    };
    std::filesystem::create_directories(root_ / "taken" / "KELO.CSV");   // a folder where the file would go
    std::filesystem::create_directories(root_ / "linked");
    Write((root_ / "victim.txt").string(), "precious");
    std::filesystem::create_symlink(root_ / "victim.txt", root_ / "linked" / "KELO.CSV");
    const Case cases[] = {
        {(root_ / "missing").string() + "/", std::strerror(ENOENT)},
        {(root_ / "taken").string() + "/", "it is a folder, not a file, and is left as it is"},
        {(root_ / "linked").string() + "/", "it is a link, not a file, and is left as it is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        DialogScript::ClearHistory();
        DocsFolder = c.folder;
        EXPECT_FALSE(tool.SaveResponseList());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], "Cannot write " + c.folder + "KELO.CSV: " + c.reason + ".");
    }
    EXPECT_EQ(Read((root_ / "victim.txt").string()), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(root_ / "linked" / "KELO.CSV"));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "taken" / "KELO.CSV"));
}

TEST_F(FrameTest, AutoCommFileNames)
{
    const std::string file = DataFolder + "VKXAutoComm.ini";
    TKeloAutoCommSettings s = ReadAutoCommFile(file, "VKXAutoComm");
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(AutoCommFileName("VKXAutoComm"), file);

    Write(file, "[Port]\r\nName=COM8\r\n");
    s = ReadAutoCommFile(file, "VKXAutoComm");
    EXPECT_TRUE(s.Active);
    EXPECT_EQ(s.PortName, "COM8");
    EXPECT_EQ(s.LogFileName, DocsFolder + "VKXAutoComm.log");
    EXPECT_EQ(s.Count, 10);
    EXPECT_EQ(s.AddrMin, 1);
    EXPECT_TRUE(s.Polling);

    Write(file, "[Logfile]\r\nName=run.txt\r\n[Iterations]\r\nCount=3\r\nTimeout=30\r\n[Address]\r\nMin=3\r\nMax=9\r\n"
                "[Aux]\r\nPolling=0\r\nHexNumbers=1\r\nClearCounts=2\r\n");
    s = ReadAutoCommFile(file, "J1708AutoComm");
    EXPECT_EQ(s.LogFileName, DocsFolder + "run.txt");
    EXPECT_EQ(s.Count, 3);
    EXPECT_EQ(s.TimeoutSec, 30);
    EXPECT_EQ(s.AddrMin, 3);
    EXPECT_EQ(s.AddrMax, 9);
    EXPECT_FALSE(s.Polling);
    EXPECT_TRUE(s.HexNumbers);
    EXPECT_TRUE(s.ClearCounts);

    Write(file, "[Logfile]\r\nName=/var/tmp/x/run.log\r\n");
    EXPECT_EQ(ReadAutoCommFile(file, "VKXAutoComm").LogFileName, "/var/tmp/x/run.log");
}

// The port of an unattended run: what the file names, or -A's where the file names none, or the
// default COM1, said on the console where it is not the file's; both naming different ports
// refuse the run.
TEST_F(FrameTest, TheUnattendedRunsPortIsTheOneTheFileAndTheOptionAgreeOn)
{
    const std::string file = DataFolder + "VKXAutoComm.ini";
    const struct {
        const char *fileText;
        const char *option;   // nullptr: no -A
        const char *port, *said, *refused;
    } cases[] = {
        {"[Port]\r\nName=com3\r\n", nullptr, "COM3", "", ""},
        {"[Port]\r\nName=COM3\r\n", "3,1,38400,-", "COM3", "", ""},
        // An empty port field is COM1 by hand only: the run nobody watches was given no port.
        {"[Port]\r\nName=COM3\r\n", ",1", "", "",
         "-A ,1 names no port (the field before the first comma): a run that nobody watches takes no default port"},
        {"[Port]\r\nName=COM3\r\n", "COM4,1", "", "",
         " names COM3 ([Port] Name), -A COM4,1 names COM4: which port to test is unclear (name it once, or the same in "
         "both)"},
        {"[Port]\r\nName= \r\n", "com4", "COM4", " names no port ([Port] Name): COM4, the port of -A, is tested.", ""},
        {"[Iterations]\r\nCount=1\r\n", "4", "COM4", " names no port ([Port] Name): COM4, the port of -A, is tested.",
         ""},
        {"[Iterations]\r\nCount=1\r\n", nullptr, "COM1", "Neither @FILE ([Port] Name) nor -A names a port: COM1 is tested.",
         ""},
        {"[Iterations]\r\nCount=1\r\n", ",5", "", "",
         "-A ,5 names no port (the field before the first comma): a run that nobody watches takes no default port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fileText) + " -A " + (c.option ? c.option : "(none)"));
        Write(file, c.fileText);
        const TKeloAutoCommSettings s = ReadAutoCommFile(file, "VKXAutoComm");
        TAnalyzerOptionFields option;
        if (c.option)
            ReadAnalyzerOptionValue(c.option, option);
        std::string said, refused;
        EXPECT_EQ(ChooseAutoCommPort(s, file, c.option ? &option : nullptr, said, refused), c.port);
        auto expected = [&file](std::string Text) {
            const size_t at = Text.find("@FILE");
            if (at != std::string::npos)
                return Text.replace(at, 5, file);
            return Text.empty() || Text.rfind("Neither", 0) == 0 || Text.rfind("-A", 0) == 0 ? Text : file + Text;
        };
        EXPECT_EQ(said, expected(c.said));
        EXPECT_EQ(refused, expected(c.refused));
    }
}

// Numbers in the file that are none of their key's (a sign, out of the tool's range, more digits
// than a count has): each is named, one a line, and its key's default is kept, which stays where
// the tools use it (the listening time-out as timer milliseconds); a key the tool does not take
// is not named, and a time-out it does not use still fits a timer.
TEST_F(FrameTest, AutoCommNumbersOutOfRange)
{
    const std::string file = DataFolder + "J1708AutoComm.ini";
    TAutoCommKeys j1708, vkx;
    j1708.Timeout = true;
    vkx.AddrMin = 1;
    vkx.AddrMax = 239;
    struct Case {
        const char *count, *timeout, *min;
        const TAutoCommKeys &keys;
        int wantCount, wantTimeout, wantMin;
        std::vector<std::string> named;
    } cases[] = {
        {"-5", "-1", "-7", j1708, 10, 0, 1, {"the count \"-5\"", "the time-out \"-1\""}},
        {"4294967297", "4294968", "4294967299", j1708, 10, 0, 1, {"the count \"4294967297\"", "the time-out \"4294968\""}},
        {"99999999999999999999", "3000000", "-99999999999", j1708, 10, 0, 1,
         {"the count \"99999999999999999999\"", "the time-out \"3000000\""}},
        {"7", "2147483", "5", j1708, 7, 2147483, 5, {}},
        {"7", "2147484", "240", vkx, 7, 2147483, 1, {"the first address \"240\" ([Address] Min), which is no decimal number in 1..239"}},
        // No count of sweeps: the run stops once its count is done, so 0 would test one sweep.
        {"0", "0", "239", vkx, 10, 0, 239, {"the count \"0\" ([Iterations] Count), which is no decimal number in 1..999999999"}},
        {"1", "0", "239", vkx, 1, 0, 239, {}},
        // Digits only, as in every switch: no hexadecimal, no sign.
        {"0x1", "$A", "+5", vkx, 10, 0, 1,
         {"the count \"0x1\"", "the first address \"+5\""}},
        {"0x1", "$A", "+5", j1708, 10, 0, 1, {"the count \"0x1\"", "the time-out \"$A\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.count) + " " + c.timeout + " " + c.min);
        Write(file, std::string("[Iterations]\r\nCount=") + c.count + "\r\nTimeout=" + c.timeout +
                        "\r\n[Address]\r\nMin=" + c.min + "\r\n");
        const TKeloAutoCommSettings s = ReadAutoCommFile(file, "J1708AutoComm", c.keys);
        EXPECT_EQ(s.Count, c.wantCount);
        EXPECT_EQ(s.TimeoutSec, c.wantTimeout);
        EXPECT_EQ(s.AddrMin, c.wantMin);
        const size_t lines = s.ValueErrors.empty() ? 0 : size_t(std::count(s.ValueErrors.begin(), s.ValueErrors.end(), '\n')) + 1;
        EXPECT_EQ(lines, c.named.size()) << s.ValueErrors;
        for (const std::string &n : c.named)
            EXPECT_NE(s.ValueErrors.find(file + " names " + n), std::string::npos) << s.ValueErrors;
    }
}

// A key the tool takes, written twice with two values (in its section, or in its section written
// twice), left the run testing the first without a word: it is named with both values, and its
// default stands. The same value twice is one value; a key only in the second section of its
// name is read there. Keys the tool does not take are none of its business.
TEST_F(FrameTest, AKeyWrittenTwiceWithTwoValuesIsNamed)
{
    const std::string file = DataFolder + "IBISAutoComm.ini";
    TAutoCommKeys ibis;
    ibis.AddrMin = 1;
    ibis.AddrMax = 63;
    ibis.AuxFlags = {"EchoTest", "CountSimu", "ResetErrors"};
    ibis.Speed = true;
    const struct {
        const char *text;
        std::vector<std::string> named;   // after "<file> names "
        const char *port;
        int count, addrMax;
        const char *speed;
    } cases[] = {
        {"[Iterations]\r\nCount=1\r\nCount=abc\r\n",
         {"[Iterations] Count twice, as \"1\" and as \"abc\": which one is meant is unclear (give it once)."}, "COM1", 10,
         1, ""},
        {"[Port]\r\nName=COM1\r\n[Iterations]\r\nCount=2\r\n[Port]\r\nName=COM77\r\n",
         {"[Port] Name twice, as \"COM1\" and as \"COM77\": which one is meant is unclear (give it once)."}, "COM1", 2, 1,
         ""},
        {"[Port]\r\nSpeed=9600\r\nspeed=\r\n",
         {"[Port] Speed twice, as \"9600\" and without a value: which one is meant is unclear (give it once)."}, "COM1",
         10, 1, ""},
        {"[Address]\r\nMax=5\r\n[aux]\r\nEchoTest=1\r\n[AUX]\r\nechotest=0\r\n[address]\r\nMAX=6\r\n",
         {"[Address] Max twice, as \"5\" and as \"6\": which one is meant is unclear (give it once).",
          "[Aux] EchoTest twice, as \"1\" and as \"0\": which one is meant is unclear (give it once)."},
         "COM1", 10, 1, ""},
        // One value, however often and wherever it is written; blanks around it are no part of it.
        {"[Port]\r\nName=COM3\r\nName = COM3\r\n[Iterations]\r\nCount=4\r\n[Port]\r\nName=COM3\r\nSpeed=2400\r\n"
         "[Iterations]\r\nCount=4\r\n",
         {}, "COM3", 4, 1, "2400"},
        // A key only in the section's second place is the file's too.
        {"[Port]\r\nName=COM3\r\n[Address]\r\nMin=2\r\n[Port]\r\nSpeed=4800\r\n[Address]\r\nMax=7\r\n", {}, "COM3", 10, 7,
         "4800"},
        // Not the tool's keys: not read, whatever they say.
        {"[Aux]\r\nPolling=1\r\nPolling=0\r\n[Iterations]\r\nTimeout=1\r\nTimeout=2\r\n", {}, "COM1", 10, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Write(file, c.text);
        const TKeloAutoCommSettings s = ReadAutoCommFile(file, "IBISAutoComm", ibis);
        std::string named;
        for (const std::string &n : c.named)
            named += (named.empty() ? "" : "\n") + file + " names " + n;
        EXPECT_EQ(s.ValueErrors, named);
        EXPECT_EQ(s.PortName, c.port);
        EXPECT_EQ(s.Count, c.count);
        EXPECT_EQ(s.AddrMax, c.addrMax);
        EXPECT_EQ(s.Speed, c.speed);
        EXPECT_EQ(s.SpeedNamed, std::string(c.speed) != "");
    }
}

// A file saved "in Unicode" by a Windows editor (UTF-16 behind its byte order mark) was read as
// no keys at all, and COM1 was tested with the default count: it is read as the settings files
// are, and so are UTF-8 (with its mark or without) and Windows-1252. Text with NUL characters
// in it (UTF-16 without its mark) is no text of keys: the run fails, saying why.
TEST_F(FrameTest, TheFileIsReadInEveryEncodingAWindowsEditorSavesIn)
{
    const std::string file = DataFolder + "VKXAutoComm.ini";
    const std::string latin1 = "[Port]\r\nName=COM5\r\n[Logfile]\r\nName=Pr\xFC" "fung.log\r\n[Iterations]\r\nCount=3\r\n";
    const auto utf16 = [&latin1](bool Big, bool Mark) {
        std::string b = !Mark ? std::string() : Big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
        for (char c : latin1)
            b += Big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        return b;
    };
    const std::string utf8 = "[Port]\r\nName=COM5\r\n[Logfile]\r\nName=Pr\xC3\xBC" "fung.log\r\n[Iterations]\r\nCount=3\r\n";
    const struct {
        const char *what;
        std::string bytes;
        bool read;
    } cases[] = {
        {"UTF-16LE", utf16(false, true), true},
        {"UTF-16BE", utf16(true, true), true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, true},
        {"UTF-8", utf8, true},
        {"Windows-1252", latin1, true},
        {"UTF-16LE without its mark", utf16(false, false), false},
        {"UTF-16BE without its mark", utf16(true, false), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Write(file, c.bytes);
        const TKeloAutoCommSettings s = ReadAutoCommFile(file, "VKXAutoComm");
        EXPECT_TRUE(s.Active);
        EXPECT_EQ(s.ValueErrors, "");
        if (!c.read) {
            EXPECT_EQ(s.ReadError, "Cannot read " + file + ": it holds NUL characters, which are no text (save it as "
                                   "text: ANSI, UTF-8 or Unicode with its byte order mark)");
            continue;
        }
        EXPECT_EQ(s.ReadError, "");
        EXPECT_EQ(s.PortName, "COM5");
        EXPECT_EQ(s.LogFileName, DocsFolder + "Pr\xC3\xBC" "fung.log");
        EXPECT_EQ(s.Count, 3);
    }
}

TEST_F(FrameTest, AutoCommunicationRunsCountsAndCloses)
{
    struct {
        int count;
        const char *log;
    } cases[] = {{3, "cycle 1\r\ncycle 2\r\ncycle 3\r\n"}, {1, "cycle 1\r\n"}};
    for (const auto &c : cases) {
        AppTerminating = false;
        Write(DataFolder + "VKXAutoComm.ini", "[Port]\r\nName=COM7\r\n[Logfile]\r\nName=auto.log\r\n[Iterations]\r\nCount=" +
                                                  std::to_string(c.count) + "\r\n");
        Write(DocsFolder + "auto.log", "old contents\r\n");
        TTestTool tool;
        tool.RunCycles = true;
        tool.ComboBoxComPort->setCurrentText("COM8");
        tool.show();
        EXPECT_EQ(tool.StatusPanel0->text().toStdString(), "Auto Communication");
        EXPECT_EQ(tool.ComboBoxComPort->currentText().toStdString(), "COM7");
        ASSERT_TRUE(PumpUntil([&] { return tool.Starts == 1; }));
        ASSERT_TRUE(PumpUntil([&] { return !tool.isVisible(); }, 3000)) << c.count;
        EXPECT_FALSE(tool.Running);
        EXPECT_EQ(tool.AutoCommLog, nullptr);
        EXPECT_EQ(Read(DocsFolder + "auto.log"), c.log);
        EXPECT_FALSE(tool.SelectedPort()->Connected());
        EXPECT_TRUE(DialogScript::History().empty());
    }
}

// An unattended run that cannot start (nobody answers, or its port is not there) still ends,
// with a non-zero code and the reason on the console. Its log is made anew once its port is
// open, and then holds no line at all: it holds result rows only, and a program that reads it
// would take any other line for a row. A run whose port is not there leaves the log as it was.
TEST_F(FrameTest, AutoCommunicationThatCannotStartEndsWithALogWithoutRows)
{
    struct Case {
        const char *what;
        bool j1708;
        const char *port;
        uint32_t code;
        const char *said;
        const char *log;
    };
    const Case cases[] = {
        {"VkxTest, nobody answers", false, "COM7", 0x601,
         "VkxTest: The test on port COM7 could not start (error 601): the automatic test did not run.\n", ""},
        {"VkxJ1708Test, nobody answers", true, "COM7", 0x601,
         "VkxJ1708Test: The test on port COM7 could not start (error 601): the automatic test did not run.\n", ""},
        {"VkxTest, no such port", false, "COM77", 0,
         "VkxTest: Error: Port COM77 is not present: the automatic test did not run.\n", "1:\told row\r\n"},
        {"VkxJ1708Test, no such port", true, "COM77", 0,
         "VkxJ1708Test: Error: Port COM77 is not present: the automatic test did not run.\n", "1:\told row\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppTerminating = false;
        const std::string base = c.j1708 ? "J1708AutoComm" : "VKXAutoComm";
        Write(DataFolder + base + ".ini", std::string("[Port]\r\nName=") + c.port + "\r\n[Iterations]\r\nCount=2\r\n");
        Write(DocsFolder + base + ".log", "1:\told row\r\n");
        TTestTool tool(c.j1708 ? J1708Identity() : KeloIdentity());
        tool.StartCode = c.code;
        ::testing::internal::CaptureStderr();
        tool.show();
        const bool ended = PumpUntil([&] { return !tool.isVisible(); });
        const std::string console = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(tool.Starts, c.code != 0 ? 1 : 0);
        EXPECT_EQ(Read(DocsFolder + base + ".log"), c.log);
        EXPECT_NE(console.find(c.said), std::string::npos) << console;
        EXPECT_EQ(tool.AutoCommExitCode, 1);
    }
}

TEST_F(FrameTest, NoComPortClosesTheWindow)
{
    ComPortNames().Clear();
    TTestTool tool;
    EXPECT_FALSE(tool.ComPortExists);
    tool.show();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "No COM port installed in this computer.");
    EXPECT_TRUE(PumpUntil([&] { return !tool.isVisible(); }));
}

TEST_F(FrameTest, SaveHandlerWritesLanguageToolKeysAndLayout)
{
    InitializeKeloIni(false);
    ASSERT_NE(KeloIni, nullptr);
    {
        TTestTool tool;
        KeloIni->UseingWorkersDesk = true;
        KeloIni->LanguageConfirmed = true;
        KeloIni->LanguageFileName = "Deutsch";
        KeloIni->ComMaxAddrCommuTestIBIS = 77;   // not a key of this tool
    }
    FinalizeKeloIni();
    TMemIniFile ini(DataFolder + "VkxTest.ini");
    EXPECT_EQ(ini.ReadString("GUI", "UseingWorkersDesk", ""), "1");
    EXPECT_EQ(ini.ReadString("Language", "LanguageFileName", ""), "Deutsch");
    EXPECT_EQ(ini.ReadString("Com communication test KELO", "ComPortCommuTestKELO", ""), "COM7");
    EXPECT_FALSE(ini.ValueExists("Com communication test IBIS", "ComMaxAddrCommuTestIBIS"));
}

class TToolWithSecondWindow : public TTestTool {
public:
    TToolWithSecondWindow() : TTestTool(J1708Identity()) {}
    QWidget *CreateSecondWindow() override
    {
        second_ = std::make_unique<QWidget>();
        second_->resize(200, 150);
        return second_.get();
    }
    QWidget *SecondWindow() const override { return second_.get(); }
    std::unique_ptr<QWidget> second_;
};

TEST_F(FrameTest, ManualWindowIsShownBesideTheMainWindow)
{
    TToolWithSecondWindow tool;
    tool.CreateSecondWindow();   // the frame's creation ran in the base tool's constructor
    QWidget *second = tool.SecondWindow();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(tool.ActionManualWindow, nullptr);
    tool.resize(300, 200);
    tool.move(20, 30);
    tool.show();
    tool.ActionManualWindow->trigger();
    ASSERT_TRUE(second->isVisible());
    EXPECT_EQ(second->frameGeometry().left(), tool.frameGeometry().right() + 10);
    tool.ActionManualWindow->trigger();
    EXPECT_FALSE(second->isVisible());
    // Near the right edge of the screen it moves left to stay on it.
    const QRect screen = tool.screen()->availableGeometry();
    tool.move(screen.right() - tool.frameGeometry().width(), 30);
    tool.ActionManualWindow->trigger();
    EXPECT_LE(second->frameGeometry().right(), screen.right());
    // No such action in a tool without it.
    TTestTool kelo;
    EXPECT_EQ(kelo.ActionManualWindow, nullptr);
}

// Put by the window manager where its bottom would be off the screen, the test tool's
// window comes up until its whole frame is on view.
TEST_F(FrameTest, WindowStaysOnTheScreenWhereverItIsPut)
{
    TTestTool tool;
    const QRect screen = tool.screen()->availableGeometry();
    tool.resize(400, 300);
    tool.move(20, screen.bottom() - 150);
    tool.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(screen.contains(tool.frameGeometry())) << tool.frameGeometry().y() << " " << tool.frameGeometry().height();
    EXPECT_EQ(tool.height(), 300);
}

TEST_F(FrameTest, WorkersDeskLayoutScalesWithTheWindow)
{
    InitializeKeloIni(false);
    KeloIni->OnSave = nullptr;
    KeloIni->UseingWorkersDesk = true;
    {
        TTestTool tool;
        tool.resize(600, 400);
        tool.DesignWidth = 600;
        tool.DesignHeight = 400;
        tool.DesignRatio = 1.5;
        tool.SpinEditListRowCount->setValue(9);
        tool.show();
        PumpUntil([] { return false; }, 30);
        ASSERT_TRUE(tool.WorkersDeskLayout);
        QTableWidget *g = tool.StringGridResponse;
        EXPECT_EQ(g->font().family(), "Arial");
        EXPECT_EQ(g->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), g->viewport()->height() / 9);
        tool.resize(900, 400);
        PumpUntil([] { return false; }, 30);
        EXPECT_EQ(tool.height(), 600);
        EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), g->viewport()->height() / 9);
        EXPECT_EQ(g->font().pixelSize(), WorkersDeskFontHeight(g->viewport()->height(), 8));
    }
    FinalizeKeloIni();
}

TEST_F(FrameTest, RowCountFollowsTheWindowOnlyWhileItDid)
{
    TTestTool tool;
    tool.resize(600, 400);
    tool.show();
    PumpUntil([] { return false; }, 30);
    const int before = tool.SpinEditListRowCount->value();
    tool.resize(600, 700);
    PumpUntil([] { return false; }, 30);
    const int taller = tool.SpinEditListRowCount->value();
    EXPECT_GT(taller, before);
    tool.SpinEditListRowCount->setValue(5);
    tool.resize(600, 500);
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(tool.SpinEditListRowCount->value(), 5);
}

} // namespace
