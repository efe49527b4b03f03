// The program Q60_Boot: its main window driving whole runs against the simulator
// (automatic execution, a result file after Compare, closing after Program), the
// windows rendered as a technician sees them, and the program itself started as
// another program starts it for an unattended run.
#include "BootTestSupport.h"
#include "UnattendedProgram.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitFormMain.h"
#include "UnitNorvSystem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace boottest;
using q60test::ReadFile;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("Q60BootProgramTest");

class BootProgram : public q60test::SimProgramTest {
protected:
    void SetUp() override
    {
        ShortWaits();
        ASSERT_NO_FATAL_FAILURE(StartSimProgram(
            "bootprog", "[Analyzer]\nAddress=1\n[Boot]\nPowerControl=" + std::string(PowerPort) + "\n", "Q60_Boot"));
        const auto w = Words(sim.Command("POWERPORT"));
        ASSERT_EQ(w.size(), 4u);
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(w[2], w[3], assigned, error, w[1])) << error;
        ExeBaseName = "Q60_Boot";
        hexFile = (root / "Q60_TEST_FW.hex").string();
        q60test::WriteFile(hexFile, HexOf(TestImage().Bytes, TestRanges()));
    }
    void TearDown() override { StopSimProgram(); }
    void Args(std::vector<std::string> A)
    {
        A.insert(A.begin(), "Q60_Boot");
        SetCommandLine(A);
    }
    static void Render(QWidget &W, const std::string &Name)
    {
        W.resize(1366, 768);
        const fs::path out = fs::path(QCoreApplication::applicationDirPath().toStdString()) / (Name + ".png");
        EXPECT_TRUE(W.grab().save(QString::fromStdString(out.string())));
    }
    std::string hexFile;
};

} // namespace

TEST_F(BootProgram, AutomaticExecutionRunsByItselfAndLeavesTheSuccessFile)
{
    Args({"-AUTOEXEC", hexFile + ",77", "-PORT", sim.ComName, "-LOGGING"});
    TFormMain form;
    EXPECT_TRUE(form.Options.AutoExec);
    EXPECT_EQ(form.Options.PowerCtrlPort, "COM77");
    EXPECT_TRUE(form.Options.PortFixed);
    form.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return !form.isVisible() && !form.Running; }, 90000));
    EXPECT_EQ(ReadFile(root / "data" / "AutoExecSuccess.txt"), "OK\r\n");
    EXPECT_EQ(form.EditInitResp->text(), "C5 01 03 0400 0680 49 44 46 43 4E");
    EXPECT_NE(ReadFile(root / "data" / "SerialLog.txt").find("Switching off power via COM77's control lines"),
              std::string::npos);
    // Its own ini file keeps the port for the next run.
    EXPECT_NE(ReadFile(root / "data" / "Q60_Boot.ini").find("Port=" + sim.ComName), std::string::npos);
}

TEST_F(BootProgram, CompareOnlyStillLeavesTheResultFileAndTheWindowStays)
{
    Args({"-X", "-C", "q60config.bin", "-PORT", sim.ComName});
    TFormMain form;
    EXPECT_FALSE(form.Options.AutoExec);
    EXPECT_EQ(form.Options.BaudRate, 19200);   // no ini file: the first rate of the list
    form.OpenDialog.Execute = [this](TBootOpenDialog &D) {
        D.FileName = hexFile;
        return true;
    };
    std::vector<std::string> diffs;
    // While the boot dialog is open the main window is hidden; shown again, the window
    // manager may put it anywhere, here with its lower half below the screen.
    const QRect free = form.screen()->availableGeometry();
    form.OnEngineCreated = [&diffs, &form, free](TKeloQ60Boot &B) {
        B.CreateView = [&form, free, pressing = DialogPressing(TBootAction::Compare)](const TBootDialogSetup &S,
                                                                                     QWidget *O) {
            form.move(free.left() + 30, free.bottom() - form.height() / 2);
            return pressing(S, O);
        };
        B.ShowDifferences = [&diffs](const std::string &, const std::vector<std::string> &L, QWidget *) { diffs = L; };
    };
    q60test::WriteFile(root / "data" / "q60config.bin", "old result");
    form.show();
    ASSERT_TRUE(sim.Ok("POWERCYCLE"));
    form.ConnectClick();
    EXPECT_TRUE(form.CompareChosen);
    EXPECT_TRUE(form.isVisible());
    // Its whole frame comes back on the screen, at its own size.
    EXPECT_TRUE(q60test::PumpUntil([&] { return free.contains(form.frameGeometry()); }, 5000))
        << form.frameGeometry().y() << " + " << form.frameGeometry().height() << " on " << free.height();
    EXPECT_EQ(form.height(), 320);
    EXPECT_TRUE(form.ButtonConnect->isEnabled());
    EXPECT_FALSE(form.ComboBoxComPort->isEnabled());   // fixed by PORT
    EXPECT_TRUE(form.ComboBoxBaudRate->isEnabled());
    EXPECT_EQ(form.LabelMsg->text(), "Q60 initialized.");
    // The analyzer's flash is erased: every byte of the file differs.
    EXPECT_GT(diffs.size(), 1000u);
    Render(form, "Q60_Boot-main");
    form.close();
    EXPECT_EQ(ReadFile(root / "data" / "q60config.bin"), "OK");
}

TEST_F(BootProgram, AfterProgrammingAWorkingAnalyzerTheWindowClosesByItself)
{
    Args({"-PORT", sim.ComName});
    TFormMain form;
    form.OpenDialog.Execute = [this](TBootOpenDialog &D) {
        D.FileName = hexFile;
        return true;
    };
    std::unique_ptr<TFormKeloQ60Boot> dialog;
    form.OnEngineCreated = [&dialog](TKeloQ60Boot &B) {
        auto kept = KeptDialog(dialog);
        B.CreateView = [kept](const TBootDialogSetup &S, QWidget *O) {
            auto v = kept(S, O);
            return v;
        };
    };
    form.show();
    ASSERT_TRUE(sim.Ok("POWERCYCLE"));
    // Program is pressed as soon as the dialog waits.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&dialog] {
        if (dialog && dialog->isVisible() && dialog->ButtonProgram->isEnabled())
            dialog->ButtonProgram->click();
    });
    press.start(50);
    form.ConnectClick();
    press.stop();
    EXPECT_TRUE(form.ProgramChosen);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->LabelSectDone[6]->text(), "Done.");
    Render(*dialog, "Q60_Boot-dialog");
    ASSERT_TRUE(q60test::PumpUntil([&] { return !form.isVisible(); }, 5000));
    EXPECT_FALSE(fs::exists(root / "data" / "AutoExecSuccess.txt"));
}

// A refused line runs nothing by itself: by hand the window shows what it refused (a box, then
// its hint line) and waits, and the program ends with exit code 1 when it is closed, whatever
// is done in it; with -AUTO, whose caller waits for the run, it closes at once with 1. Nothing
// is switched or sent either way.
TEST_F(BootProgram, ARefusedLineRunsNothingAndEndsWithExitCode1)
{
    const std::string state = sim.Command("BOOTSTATE");
    {
        Args({"-PORT", sim.ComName, "-AUTOEXECUTE", hexFile + ",77"});
        TFormMain form;
        form.show();
        q60test::PumpUntil([] { return false; }, 1000);
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.Running);
        ASSERT_FALSE(DialogScript::History().empty());
        const std::string shown = DialogScript::History().front().text;
        EXPECT_EQ(shown.rfind("The command line was refused, and nothing was sent:\n\"-AUTOEXECUTE\" is no switch of "
                              "Q60_Boot.\n",
                              0),
                  0u)
            << shown;
        EXPECT_NE(shown.find("Q60_Boot knows these switches: -X, -LOGGING, -C file, -PORT COMn"), std::string::npos);
        // The hint line names what was refused, short enough for the window (the box listed the
        // switches the program knows).
        EXPECT_EQ(form.LabelHint->text().toStdString(),
                  "The command line was refused, and nothing was sent:\n\"-AUTOEXECUTE\" is no switch of Q60_Boot.\n\"" +
                      hexFile + ",77\" is no switch of Q60_Boot and no switch's value.\nThe program ends with exit code 1 "
                                "when this window is closed.");
        EXPECT_EQ(form.ExitCode, 1);
        form.close();
        EXPECT_EQ(form.ExitCode, 1);
    }
    EXPECT_EQ(sim.Command("BOOTSTATE"), state);
    DialogScript::ClearHistory();
    {
        Args({"-PORT", sim.ComName, "-AUTO", "-ADDRESS", "5", "-ADDRESS", "7"});
        TFormMain form;
        form.show();
        ASSERT_TRUE(q60test::PumpUntil([&] { return !form.isVisible(); }, 10000));
        EXPECT_FALSE(form.Running);
        EXPECT_EQ(form.ExitCode, 1);
        EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().front().text;
    }
    EXPECT_EQ(sim.Command("BOOTSTATE"), state);
}

namespace {

// A screen of its own as a technician has one: an X server of 1366x768 (Xvfb) with a window
// manager (openbox) that frames, places and focuses the windows, and the tools that drive and
// measure them from outside (xdotool, xwininfo, xprop). scripts/packages.sh installs them.
class ManagedScreen {
public:
    ManagedScreen() = default;
    ManagedScreen(const ManagedScreen &) = delete;
    ManagedScreen &operator=(const ManagedScreen &) = delete;
    ~ManagedScreen()
    {
        for (QProcess *p : {&wm_, &x_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // False with Error when a tool is missing or the server or its window manager did not come up.
    bool Start(std::string &Error)
    {
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                Error = std::string(tool) + " is not installed: the window test needs the packages xvfb, openbox, "
                                            "xdotool and x11-utils (scripts/packages.sh installs them)";
                return false;
            }
        // The server picks a display nobody uses and writes its number on its output once it
        // takes connections.
        x_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
        std::string number;
        for (int i = 0; i < 300 && number.find('\n') == std::string::npos; ++i)
            if (x_.waitForReadyRead(100 * q60test::SlowdownFactor()))
                number += x_.readAllStandardOutput().toStdString();
        if (number.find('\n') == std::string::npos) {
            Error = "Xvfb did not start: " + x_.readAllStandardError().toStdString();
            return false;
        }
        Display = ":" + QString::fromStdString(number).trimmed().toStdString();
        wm_.setProcessEnvironment(Environment());
        wm_.start("openbox", {"--sm-disable"});
        if (!Until([this] { return Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                                   std::string::npos; })) {
            Error = "openbox did not take the screen: " + wm_.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }
    // The environment of a program shown on this screen.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(Display));
        return env;
    }
    // A tool's output on this screen; '' when it failed or did not end within 10 s.
    std::string Tool(const QString &Program, const QStringList &Args) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Program, Args);
        if (!p.waitForFinished(10000 * q60test::SlowdownFactor())) {
            p.kill();
            p.waitForFinished(5000);
            return std::string();
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput().toStdString()
                                                                            : std::string();
    }
    // Polls Done every 200 ms for up to 30 s (widened on a slow build).
    static bool Until(const std::function<bool()> &Done, int Ms = 30000)
    {
        for (int waited = 0; waited <= Ms * q60test::SlowdownFactor(); waited += 200) {
            if (Done())
                return true;
            QCoreApplication::processEvents();
            QThread::msleep(200);
        }
        return false;
    }
    // The shown window of process Pid whose name matches Pattern (a regular expression); ''
    // while there is none.
    std::string Window(qint64 Pid, const QString &Pattern) const
    {
        std::istringstream ids(Tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(Pid), "--name",
                                                Pattern}));
        std::string id, last;
        while (ids >> id)
            last = id;
        return last;
    }
    // The window's place without its frame, and the frame's widths (left, top, right, bottom);
    // Framed false while it is not shown with a frame.
    struct Placement {
        bool Framed = false;
        QRect Inner;
        QMargins Extents;
        QRect Frame() const { return Inner.marginsAdded(Extents); }
    };
    Placement Place(const std::string &Id) const
    {
        Placement p;
        const std::string info = Tool("xwininfo", {"-id", QString::fromStdString(Id)});
        if (info.find("Map State: IsViewable") == std::string::npos)
            return p;
        auto field = [&info](const std::string &Name) {
            const size_t at = info.find(Name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + Name.size());
        };
        p.Inner = QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                        field("Height:"));
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const std::string extents = Tool("xprop", {"-id", QString::fromStdString(Id), "_NET_FRAME_EXTENTS"});
        int l = 0, r = 0, t = 0, b = 0;
        const size_t eq = extents.find('=');
        p.Framed = eq != std::string::npos &&
                   std::sscanf(extents.c_str() + eq + 1, " %d , %d , %d , %d", &l, &r, &t, &b) == 4;
        p.Extents = QMargins(l, t, r, b);
        return p;
    }
    // The screen's free area as the window manager gives it (_NET_WORKAREA).
    QRect WorkArea() const
    {
        const std::string area = Tool("xprop", {"-root", "_NET_WORKAREA"});
        int x = 0, y = 0, w = 0, h = 0;
        const size_t eq = area.find('=');
        if (eq == std::string::npos || std::sscanf(area.c_str() + eq + 1, " %d , %d , %d , %d", &x, &y, &w, &h) != 4)
            return QRect();
        return QRect(x, y, w, h);
    }
    // Whether window Upper is stacked above window Lower (_NET_CLIENT_LIST_STACKING, bottom first).
    bool Above(const std::string &Upper, const std::string &Lower) const
    {
        const std::string list = Tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
        std::vector<unsigned long> order;
        for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
            order.push_back(std::strtoul(list.c_str() + at, nullptr, 16));
        const auto place = [&order](const std::string &Id) {
            return std::find(order.begin(), order.end(), std::strtoul(Id.c_str(), nullptr, 10)) - order.begin();
        };
        const auto upper = place(Upper), lower = place(Lower);
        return upper < long(order.size()) && lower < long(order.size()) && upper > lower;
    }
    // Keys typed into the window, as a person types them once it has the focus.
    void Type(const std::string &Id, const QString &Keys) const
    {
        Tool("xdotool", {"windowactivate", "--sync", QString::fromStdString(Id)});
        Tool("xdotool", {"key", "--clearmodifiers", Keys});
    }
    std::string Display;

private:
    QProcess x_, wm_;
};

std::string Describe(const QRect &R)
{
    return std::to_string(R.width()) + "x" + std::to_string(R.height()) + " at " + std::to_string(R.x()) + "," +
           std::to_string(R.y());
}

// The program as another program starts it for an unattended run, against a simulator
// started on Scenario, with a data home of its own and no test mode answering its boxes.
class BootProcess : public ::testing::Test {
protected:
    void Start(const std::string &Scenario)
    {
        root = q60test::FreshTestFolder("bootproc");
        for (const char *f : {"xdg", "docs", "state"})
            fs::create_directories(root / f);
        for (const char *name : {"XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
            if (const char *v = std::getenv(name))
                kept.emplace_back(name, v);
        ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
        q60test::WriteFile(root / "scenario.ini", Scenario);
        hex = (root / "fw.hex").string();
        q60test::WriteFile(hex, HexOf(TestImage().Bytes, TestRanges()));
        std::string error;
        ASSERT_TRUE(sim.Start((root / "state").string(), (root / "scenario.ini").string(), error)) << error;
        data = root / "xdg" / "norv-Haus";
    }
    void TearDown() override
    {
        sim.Stop();
        // The folders of the tests after this one are not made in this one's.
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
        for (const auto &[name, value] : kept)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!root.empty())
            fs::remove_all(root);
    }
    // Q60_Boot.ini with Port (none when '') and the folder of the simulator's stand-ins of the
    // monitor and the flash driver.
    void WriteIni(const std::string &Port)
    {
        q60test::WriteFile(data / "Q60_Boot.ini", "[KeloQ60ComPort]\r\n" + (Port.empty() ? "" : "Port=" + Port + "\r\n") +
                                                      "BaudRate=57600\r\n[Pathes]\r\n"
                                                      "DeviceFileFolder=" Q60_SOURCE_DIR "/sim/demo/data/Firmware\r\n");
    }
    std::string Flash() const { return ReadFile(root / "state" / "analyzer1.bin"); }
    static bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

    fs::path root, data;
    std::string hex;
    sim::SimProcess sim;
    std::vector<std::pair<std::string, std::string>> kept;
};

} // namespace

TEST_F(BootProcess, AnUnattendedRunSwitchesThePowerProgramsTheAnalyzerAndLeavesItsMark)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    // The power-control port comes from the own ini file (no ",n").
    WriteIni("COM77");
    const auto run = RunUnattended({"-AUTOEXEC", hex, "-PORT", sim.ComName, "-LOGGING"});
    ASSERT_TRUE(run.Ended) << "Q60_Boot did not end its unattended run: " << run.Err;
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(ReadFile(data / "AutoExecSuccess.txt"), "OK\r\n");
    EXPECT_TRUE(Has(run.Err, "Q60_Boot: Programming of Q60 Flash EPROM successfully finished.")) << run.Err;
    const std::string log = ReadFile(data / "SerialLog.txt");
    EXPECT_TRUE(Has(log, "Switching off power via COM77's control lines")) << log.substr(0, 2000);
    EXPECT_TRUE(Has(log, "DIALOG MESSAGE: Programming of Q60 Flash EPROM"));
    EXPECT_EQ(sim.Command("POWERLINES"), "OK RTS=0 DTR=0");
    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_EQ(flash.substr(0x20040, 16), std::string(reinterpret_cast<const char *>(TestImage().At(0x20040)), 16));

    // A run given a file or port it cannot have (the file missing, a named pipe in its place,
    // a file that parses to nothing, a port that is not installed) names it on the console,
    // switches no power, sends nothing, ends with 1, and takes away the mark of the run
    // before: it was not this run's.
    const std::string fifo = (root / "fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (root / "missing.hex").string();
    const std::string text = (root / "text.hex").string();
    q60test::WriteFile(text, "hello world\r\n");
    const std::string onlyEnd = (root / "end.hex").string();
    q60test::WriteFile(onlyEnd, ":00000001FF\r\n");
    const struct {
        std::string file, port, shown;
    } cannot[] = {
        {missing, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: " + missing + " does not exist."},
        {fifo, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: " + fifo + " is a named pipe, not a file."},
        {text, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: Error 1589 while reading " + text +
                                " A line of the file does not begin with a colon."},
        {onlyEnd, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: Intel hex file \"" + onlyEnd +
                                   "\" does not contain valid Q60 firmware."},
        {hex, "COM99", "COM99, the port given on the command line, is not installed in this computer."},
    };
    // What the processor ran and how many commands it took: nothing may change.
    const std::string before = sim.Command("BOOTSTATE");
    for (const auto &c : cannot) {
        SCOPED_TRACE(c.shown);
        q60test::WriteFile(data / "AutoExecSuccess.txt", "OK\r\n");
        for (const auto &e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind("SerialLog.txt", 0) == 0)
                fs::remove(e.path());
        const auto r = RunUnattended({"-AUTOEXEC", c.file + ",77", "-PORT", c.port, "-LOGGING"}, {}, 30000);
        ASSERT_TRUE(r.Ended) << "Q60_Boot did not end its unattended run: " << r.Err;
        EXPECT_EQ(r.Code, 1);
        EXPECT_TRUE(Has(r.Err, "Q60_Boot: " + c.shown)) << r.Err;
        EXPECT_TRUE(Has(r.Err, "Q60_Boot: The analyzer was not programmed.")) << r.Err;
        EXPECT_FALSE(fs::exists(data / "AutoExecSuccess.txt"));
        EXPECT_FALSE(Has(ReadFile(data / "SerialLog.txt"), "Switching off power"));
        EXPECT_EQ(sim.Command("BOOTSTATE"), before);
    }

    // A refused switch is named on the console as the line is read, and nothing is switched or sent.
    const std::string state = sim.Command("BOOTSTATE");
    const auto refused = RunUnattended({"-AUTOEXEC", hex + ",77", "-PORT", sim.ComName, "-ADDRESS", "70000"});
    ASSERT_TRUE(refused.Ended) << "Q60_Boot waited on its box: " << refused.Err;
    EXPECT_EQ(refused.Code, 1);
    EXPECT_TRUE(Has(refused.Err, "Q60_Boot: ADDRESS: 70000 is out of range (0..65535).")) << refused.Err;
    EXPECT_EQ(sim.Command("BOOTSTATE"), state);

    // Something else at the mark's name is named and left as it is, and the run does not
    // begin: it could not tell its success. Nothing is written through a link.
    const fs::path mark = data / "AutoExecSuccess.txt";
    const fs::path victim = root / "victim.txt";
    q60test::WriteFile(victim, "mine");
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder at the mark" : "a link at the mark");
        fs::remove_all(mark);
        if (folder)
            fs::create_directory(mark);
        else
            fs::create_symlink(victim, mark);
        const auto r = RunUnattended({"-AUTOEXEC", hex + ",77", "-PORT", sim.ComName});
        ASSERT_TRUE(r.Ended) << r.Err;
        EXPECT_EQ(r.Code, 1);
        EXPECT_TRUE(Has(r.Err, "Q60_Boot: Cannot write " + mark.string() + ": it is " +
                                   (folder ? "a folder" : "a link") + ", not a result file, and is left as it is."))
            << r.Err;
        EXPECT_EQ(fs::symlink_status(mark).type(), folder ? fs::file_type::directory : fs::file_type::symlink);
        EXPECT_EQ(ReadFile(victim), "mine");
        EXPECT_EQ(sim.Command("BOOTSTATE"), state);
    }
    fs::remove_all(mark);
}

// The address of an unattended run as -ADDRESS (and -A's address field) gives it. The warning
// about an address the analyzer cannot take is a notice: it is told on the console and the run
// programs the default 1, as a person's OK would let it, and says so. An -ADDRESS that is no
// number in 0..65535 (also one that is no number at all: the file's address would be programmed
// in its place), an -A address that is no analyzer's, and -ADDRESS and -A naming different
// addresses are refused at the start: errors, so nothing is switched or sent.
TEST_F(BootProcess, TheAddressOfAnUnattendedRun)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    WriteIni("");
    const std::string zero = (root / "zero.hex").string();
    q60test::WriteFile(zero, HexOf(TestImage(0).Bytes, TestRanges()));
    const std::string five = (root / "five.hex").string();
    q60test::WriteFile(five, HexOf(TestImage(5).Bytes, TestRanges()));
    const std::string a3 = sim.ComName + ",3,57600,-";
    const std::string notProgrammed = "Q60_Boot: The analyzer was not programmed.";
    auto noNumber = [](const std::string &Text) {
        return "Q60_Boot: ADDRESS: \"" + Text + "\" is not a decimal number in 0..65535 (digits only, at most nine).";
    };
    const struct {
        std::string file;
        std::vector<std::string> switches;   // after -AUTOEXEC <file>,77 -PORT <port>
        int programmed;   // the address in the flash afterwards; 0: the run ends before the power is switched
        std::vector<std::string> said;
    } cases[] = {
        {zero, {"-ADDRESS", "0"}, 1,
         {"Q60_Boot: Warning: Invalid KELO address 0 read from Intel hex file.", "Default value 1 will be used.",
          "Q60_Boot: The analyzer was programmed with the KELO address 1."}},
        {five, {"-ADDRESS", "0"}, 5, {"Q60_Boot: The analyzer was programmed with the KELO address 5."}},
        {five, {"-ADDRESS", "300"}, 1,
         {"Q60_Boot: Warning: Invalid KELO address 300 preset.", "Default value 1 will be used.",
          "Q60_Boot: The analyzer was programmed with the KELO address 1."}},
        // -A and -ADDRESS naming the same address program it.
        {five, {"-A", a3, "-ADDRESS", "3"}, 3, {"Q60_Boot: The analyzer was programmed with the KELO address 3."}},
        {five, {"-ADDRESS", "99999999999999999999"}, 0,
         {"Q60_Boot: ADDRESS: 99999999999999999999 is out of range (0..65535).", notProgrammed}},
        {five, {"-ADDRESS", "70000"}, 0, {"Q60_Boot: ADDRESS: 70000 is out of range (0..65535).", notProgrammed}},
        {five, {"-ADDRESS", "-5"}, 0, {noNumber("-5"), notProgrammed}},
        {five, {"-ADDRESS", "0x10"}, 0, {noNumber("0x10"), notProgrammed}},
        {five, {"-ADDRESS", " 5"}, 0, {noNumber(" 5"), notProgrammed}},
        {five, {"-ADDRESS", "abc"}, 0, {noNumber("abc"), notProgrammed}},
        {five, {"-ADDRESS", "1e3"}, 0, {noNumber("1e3"), notProgrammed}},
        {five, {"-ADDRESS", "\xEF\xBC\x95"}, 0, {noNumber("\xEF\xBC\x95"), notProgrammed}},   // a full-width 5
        {five, {"-ADDRESS", ""}, 0,
         {"Q60_Boot: ADDRESS: no address follows the switch (a decimal number in 0..65535).", notProgrammed}},
        {five, {"-ADDRESS"}, 0, {"Q60_Boot: -ADDRESS is given without a value: n belongs after it.", notProgrammed}},
        // Both name the address to program, differently: which one was meant is not known.
        {five, {"-A", a3, "-ADDRESS", "5"}, 0,
         {"Q60_Boot: ADDRESS 5 and -A " + a3 + " name different addresses (5 and 3): the address to program "
          "is unclear. Give it once, or the same in both.",
          notProgrammed}},
        {five, {"-ADDRESS", "0", "-A", a3}, 0,
         {"Q60_Boot: ADDRESS 0 and -A " + a3 + " name different addresses (0 and 3)", notProgrammed}},
        // -A naming another port than -PORT: the analyzer of either may be the one meant.
        {five, {"-A", "COM77,3,57600,-"}, 0,
         {"Q60_Boot: -PORT " + sim.ComName + " and -A COM77,3,57600,- name different ports (" + sim.ComName +
              " and COM77)",
          notProgrammed}},
        {five, {"-A", sim.ComName + ",0x03,57600,-"}, 0,
         {"Q60_Boot: A: the address \"0x03\" of -A " + sim.ComName +
              ",0x03,57600,- is no analyzer address (a decimal number in 1..239).",
          notProgrammed}},
        // A switch given twice with different values: either value may be the one meant (the
        // first was programmed). The same value twice is one value.
        {five, {"-ADDRESS", "5", "-ADDRESS", "7"}, 0,
         {"Q60_Boot: -ADDRESS is given twice, as \"5\" and as \"7\": which one is meant is unclear (give it "
          "once).",
          notProgrammed}},
        {five, {"-A", a3, "-A", sim.ComName + ",5,57600,-"}, 0,
         {"Q60_Boot: -A is given twice, as \"" + a3 + "\" and as \"" + sim.ComName +
              ",5,57600,-\": which one is meant is unclear (give it once).",
          notProgrammed}},
        {five, {"-PORT", "COM77"}, 0,
         {"Q60_Boot: -PORT is given twice, as \"" + sim.ComName +
              "\" and as \"COM77\": which one is meant is unclear (give it once).",
          notProgrammed}},
        {five, {"-ADDRESS", "3", "-ADDRESS", "3"}, 3, {"Q60_Boot: The analyzer was programmed with the KELO address 3."}},
        // Written with "=", the switch is none: the file's address was programmed without a word.
        {five, {"-ADDRESS=3"}, 0,
         {"Q60_Boot: \"-ADDRESS=3\" is no switch: the value of -ADDRESS is the parameter after it (-ADDRESS 3).",
          notProgrammed}},
        // An address that -A does not preset is told, and the file's address is programmed.
        {five, {"-A", sim.ComName + ",9,57600,-"}, 5,
         {"Q60_Boot: Warning: -A " + sim.ComName + ",9,57600,- names the address 9, which -A does not preset (it "
          "presets 1 to 8): the KELO address of the firmware file is programmed.",
          "Q60_Boot: The analyzer was programmed with the KELO address 5."}},
        // An -A whose port field is empty, as a script with an empty variable passes it: the run
        // was given no port (-PORT's was taken without a word).
        {five, {"-A", ",3,57600,-"}, 0,
         {"Q60_Boot: -A ,3,57600,- names no port (the field before the first comma): a run that nobody "
          "watches takes no default port.",
          notProgrammed}},
    };
    for (const auto &c : cases) {
        std::string trace = fs::path(c.file).filename().string();
        for (const auto &s : c.switches)
            trace += " [" + s + "]";
        SCOPED_TRACE(trace);
        q60test::WriteFile(data / "AutoExecSuccess.txt", "OK\r\n");
        const std::string flash = Flash();
        const std::string state = sim.Command("BOOTSTATE");
        std::vector<std::string> args{"-AUTOEXEC", c.file + ",77", "-PORT", sim.ComName};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const auto r = RunUnattended(args);
        ASSERT_TRUE(r.Ended) << "Q60_Boot waited on its box: " << r.Err;
        for (const auto &line : c.said)
            EXPECT_TRUE(Has(r.Err, line)) << line << " in:\n" << r.Err;
        if (c.programmed) {
            EXPECT_EQ(r.Code, 0) << r.Err;
            EXPECT_FALSE(Has(r.Err, "not programmed")) << r.Err;
            EXPECT_EQ(ReadFile(data / "AutoExecSuccess.txt"), "OK\r\n");
            const std::string now = Flash();
            ASSERT_EQ(now.size(), 0x80000u);
            EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t *>(now.data()) + CfgDeviceAddress), c.programmed);
            EXPECT_EQ(c.programmed == 1, Has(r.Err, "Invalid KELO address")) << r.Err;
        } else {
            EXPECT_EQ(r.Code, 1) << r.Err;
            EXPECT_FALSE(fs::exists(data / "AutoExecSuccess.txt"));
            EXPECT_EQ(Flash(), flash);
            EXPECT_EQ(sim.Command("BOOTSTATE"), state);
        }
    }
}

// Every line as the program's one reading takes it, decided once after the whole line: a line
// that asks two things, names one thing twice over, or holds what the program does not know runs
// nothing, each refusal named on the console (with the switches the program knows, where one
// was unknown); an unattended run then ends with exit code 1 and no success mark, and by hand the
// window waits, and ends with exit code 1 when it is closed. The same value twice and switches
// that agree run, and program the analyzer.
TEST_F(BootProcess, ALineRunsOnlyWhenItsWholeReadingIsClear)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    WriteIni("");
    const std::string port = sim.ComName, fw = hex + ",77";
    const std::string other = (root / "other.hex").string();
    q60test::WriteFile(other, HexOf(TestImage(5).Bytes, TestRanges()));
    const std::string known = "Q60_Boot: Q60_Boot knows these switches: -X, -LOGGING, -C file, -PORT COMn, -ADDRESS n, "
                              "-HEXFILE file.hex, -A port,addr,baud,link, -AUTO, -AUTOEXEC [file.hex[,n]], -PRODUCT "
                              "text, -SERIAL text, -Llanguage, -APPDATAINEXEDIR, -SHOWDEBUGINFO.";
    auto noSwitch = [](const std::string &Word) { return "Q60_Boot: \"" + Word + "\" is no switch of Q60_Boot."; };
    auto noValue = [](const std::string &Word) {
        return "Q60_Boot: \"" + Word + "\" is no switch of Q60_Boot and no switch's value.";
    };
    const std::string notProgrammed = "Q60_Boot: The analyzer was not programmed.";
    const struct {
        const char *what;
        std::vector<std::string> args;
        bool byHand;       // no -AUTOEXEC: the window waits for a person
        int programmed;    // the address programmed; 0: nothing switched or sent
        std::vector<std::string> said;
    } rows[] = {
        {"a misspelt -AUTOEXEC", {"-PORT", port, "-AUTOEXECUTE", fw}, true, 0,
         {noSwitch("-AUTOEXECUTE"), noValue(fw), known}},
        {"a cut -AUTOEXEC", {"-PORT", port, "-AUTOEXE", fw}, true, 0, {noSwitch("-AUTOEXE"), noValue(fw), known}},
        {"a switch it does not know beside -AUTOEXEC", {"-PORT", port, "-AUTOEXEC", fw, "-RR", "a.q60"}, false, 0,
         {noSwitch("-RR"), noValue("a.q60"), known, notProgrammed}},
        {"a setting of another program", {"-PORT", port, "-AUTOEXEC", fw, "-CTF2"}, false, 0,
         {noSwitch("-CTF2"), known, notProgrammed}},
        {"a value after \"=\"", {"-PORT", port, "-AUTOEXEC=" + fw}, false, 0,
         {"Q60_Boot: \"-AUTOEXEC=" + fw + "\" is no switch: the value of -AUTOEXEC is the parameter after it (-AUTOEXEC " +
              fw + ").",
          notProgrammed}},
        {"a stray parameter", {"-PORT", port, "-AUTOEXEC", fw, "extra"}, false, 0, {noValue("extra"), notProgrammed}},
        {"two files", {"-PORT", port, "-AUTOEXEC", fw, "-AUTOEXEC", other + ",77"}, false, 0,
         {"Q60_Boot: -AUTOEXEC is given twice, as \"" + fw + "\" and as \"" + other + ",77\"", notProgrammed}},
        {"a result file for another program beside -AUTOEXEC", {"-PORT", port, "-C", "q60config.bin", "-AUTOEXEC", fw},
         false, 0, {"Q60_Boot: -C and -AUTOEXEC ask for two jobs in one run: give one of -C, -AUTOEXEC.", notProgrammed}},
        {"-HEXFILE naming another file", {"-PORT", port, "-HEXFILE", other, "-AUTOEXEC", fw}, false, 0,
         {"Q60_Boot: -HEXFILE " + other + " and -AUTOEXEC " + fw + " name different firmware files", notProgrammed}},
        {"-A naming another port", {"-PORT", port, "-A", "COM78,1,57600,-", "-AUTOEXEC", fw}, false, 0,
         {"Q60_Boot: -PORT " + port + " and -A COM78,1,57600,- name different ports", notProgrammed}},
        {"the same value twice", {"-PORT", port, "-AUTOEXEC", fw, "-AUTOEXEC", fw, "-PORT", port}, false, 1,
         {"Q60_Boot: The analyzer was programmed with the KELO address 1."}},
        {"switches that agree", {"-PORT", port, "-A", port + ",3,57600,-", "-ADDRESS", "3", "-HEXFILE", hex, "-AUTOEXEC", ",77"},
         false, 3, {"Q60_Boot: The analyzer was programmed with the KELO address 3."}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        q60test::WriteFile(data / "AutoExecSuccess.txt", "OK\r\n");
        const std::string flash = Flash();
        const std::string state = sim.Command("BOOTSTATE");
        std::string err;
        if (r.byHand) {
            QProcess p;
            q60test::StartUnattendedProgram(p, q60test::BuiltProgram("Q60_Boot"), r.args);
            err = q60test::WaitForConsole(p, r.said.back(), 30000);
            // Given a moment in which a run that went on would switch the power.
            QThread::msleep(1500);
            EXPECT_EQ(p.state(), QProcess::Running) << err;
            // Closed by a signal as a person closes it, its box answered by giving up: what the
            // line asked was not done.
            EXPECT_EQ(q60test::StopWithSignal(p, SIGTERM), 1) << err;
            // By hand no mark is made or removed.
            EXPECT_EQ(ReadFile(data / "AutoExecSuccess.txt"), "OK\r\n");
        } else {
            const auto run = RunUnattended(r.args);
            ASSERT_TRUE(run.Ended) << "Q60_Boot waited: " << run.Err;
            err = run.Err;
            EXPECT_EQ(run.Code, r.programmed ? 0 : 1) << err;
            EXPECT_EQ(fs::exists(data / "AutoExecSuccess.txt"), r.programmed != 0) << err;
        }
        for (const auto &line : r.said)
            EXPECT_TRUE(Has(err, line)) << line << " in:\n" << err;
        if (r.programmed) {
            const std::string now = Flash();
            ASSERT_EQ(now.size(), 0x80000u);
            EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t *>(now.data()) + CfgDeviceAddress), r.programmed);
        } else {
            EXPECT_EQ(Flash(), flash);
            EXPECT_EQ(sim.Command("BOOTSTATE"), state);
            EXPECT_FALSE(fs::exists(data / "q60config.bin"));
        }
    }
}

// Q60_Boot.ini is written when the window closes, as every file only in the place of a file: a
// link someone put at its name (to the runner's own file) is named on the console and left as
// it is, also by an unattended run that ends at once.
TEST_F(BootProcess, ALinkAtTheSettingsFilesNameIsNeverWrittenThrough)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    const fs::path own = root / "own.ini";
    const std::string precious = "[KeloQ60ComPort]\r\nPort=COM9\r\n";
    q60test::WriteFile(own, precious);
    fs::create_symlink(own, data / "Q60_Boot.ini");
    const auto r = RunUnattended({"-AUTOEXEC", hex + ",77", "-PORT", sim.ComName, "-ADDRESS", "abc"});
    ASSERT_TRUE(r.Ended) << r.Err;
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Unable to write to " + (data / "Q60_Boot.ini").string() +
                               ": it is a link, not a file, and is left as it is"))
        << r.Err;
    EXPECT_EQ(ReadFile(own), precious);
    EXPECT_TRUE(fs::is_symlink(data / "Q60_Boot.ini"));
}

// After Compare the main window, hidden while the boot dialog was open, comes back where the
// technician had put it, into the bottom right corner here, with its whole frame on the screen's
// free area, and the list of differences in front of it: the program driven as shipped on a screen with a window manager, its boxes answered
// with the keys a person presses.
TEST_F(BootProcess, AfterCompareTheWindowComesBackWholeWhereItWasUnderAWindowManager)
{
    ManagedScreen screen;
    std::string error;
    ASSERT_TRUE(screen.Start(error)) << error;
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    WriteIni("");
    QProcess program;
    QProcessEnvironment env = screen.Environment();
    env.remove("Q60_TESTING");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/../bin/Q60_Boot",
                  {"-X", "-PORT", QString::fromStdString(sim.ComName), "-HEXFILE", QString::fromStdString(hex)});
    ASSERT_TRUE(program.waitForStarted(10000));
    const qint64 pid = program.processId();
    struct Ender {
        QProcess &p;
        ~Ender()
        {
            p.kill();
            p.waitForFinished(5000);
        }
    } ender{program};
    const QRect area = screen.WorkArea();
    ASSERT_EQ(area, QRect(0, 0, 1366, 768));
    std::string main;
    ManagedScreen::Placement at;
    ASSERT_TRUE(ManagedScreen::Until([&] {
        main = screen.Window(pid, "^Q60_Boot ");
        at = main.empty() ? ManagedScreen::Placement() : screen.Place(main);
        return at.Framed;
    })) << "the main window did not come up: " << program.readAllStandardError().toStdString();
    // Moved into the bottom right corner, as a technician may put it.
    const QRect corner(area.right() + 1 - at.Frame().width(), area.bottom() + 1 - at.Frame().height(),
                       at.Frame().width(), at.Frame().height());
    const QPoint inner = corner.topLeft() + QPoint(at.Extents.left(), at.Extents.top());
    screen.Tool("xdotool", {"windowmove", "--sync", QString::fromStdString(main), QString::number(inner.x()),
                            QString::number(inner.y())});
    ASSERT_TRUE(ManagedScreen::Until([&] { return screen.Place(main).Frame() == corner; }))
        << Describe(screen.Place(main).Frame());

    // Connect; the box asks for the power cycle, which the technician gives, then OK.
    screen.Type(main, "alt+c");
    std::string box;
    ASSERT_TRUE(ManagedScreen::Until([&] { return !(box = screen.Window(pid, "^Information")).empty(); }));
    ASSERT_TRUE(sim.Ok("POWERCYCLE"));
    screen.Type(box, "Return");
    // The file dialog opens on the file of -HEXFILE; then Compare in the boot dialog, and OK
    // on the box that tells the differences.
    std::string files, dialog;
    ASSERT_TRUE(ManagedScreen::Until([&] { return !(files = screen.Window(pid, "^Select Q60 Firmware")).empty(); }))
        << program.readAllStandardError().toStdString();
    screen.Type(files, "Return");
    ASSERT_TRUE(ManagedScreen::Until([&] { return !(dialog = screen.Window(pid, "^Booting of Q60 firmware")).empty(); }));
    const QRect dialogFrame = screen.Place(dialog).Frame();
    EXPECT_TRUE(area.contains(dialogFrame)) << Describe(dialogFrame);
    screen.Type(dialog, "alt+c");
    ASSERT_TRUE(ManagedScreen::Until([&] { return !(box = screen.Window(pid, "^Information")).empty(); }));
    screen.Type(box, "Return");
    std::string differences;
    ASSERT_TRUE(ManagedScreen::Until([&] { return !(differences = screen.Window(pid, "^Differences")).empty(); }));

    QRect back;
    EXPECT_TRUE(ManagedScreen::Until(
        [&] {
            const auto p = screen.Place(main);
            back = p.Framed ? p.Frame() : QRect();
            return back == corner;
        },
        15000))
        << "the window came back as " << Describe(back) << ", not where it was, " << Describe(corner);
    EXPECT_TRUE(area.contains(back)) << Describe(back) << " reaches past the screen";
    // The list of differences that the box promised is in front, not behind the window shown after it.
    EXPECT_TRUE(ManagedScreen::Until([&] { return screen.Above(differences, main); }, 15000))
        << screen.Tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
}

// Without ",n", an ini file that names no port (a fresh data folder) leaves the analyzer port's
// own RTS line to switch the power, and a ",n" that is no port number is refused: the machine's
// first port is never switched in place of the one not named. Here that first port (COM1)
// is the simulator's power port, so a run that took it would power-cycle and program the
// analyzer; the last case names it and does.
TEST_F(BootProcess, OnlyTheNamedPortsAreSwitched)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Port]\nName=COM40\n[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM1\n"));
    ASSERT_EQ(sim.ComName, "COM40");
    WriteIni("");
    const std::string state = sim.Command("BOOTSTATE");
    const std::string flash = Flash();
    const struct {
        std::string tail, shown;
    } cases[] = {
        {"", "Q60_Boot: Error occured while initializing Q60. The bootstrap loader of the analyzer's processor did "
             "not answer: no power cycle was seen after switching COM40's RTS line."},
        {",abc", "Q60_Boot: AUTOEXEC: \",abc\" after the file is no power-control port number"},
        {",", "Q60_Boot: AUTOEXEC: \",\" after the file is no power-control port number"},
        {",99999999999999999999",
         "Q60_Boot: AUTOEXEC: \",99999999999999999999\" after the file is no power-control port number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("-AUTOEXEC fw.hex" + c.tail);
        const auto r = RunUnattended({"-PORT", "COM40", "-AUTOEXEC", hex + c.tail, "-LOGGING"});
        ASSERT_TRUE(r.Ended) << r.Err;
        EXPECT_EQ(r.Code, 1);
        EXPECT_TRUE(Has(r.Err, c.shown)) << r.Err;
        EXPECT_TRUE(Has(r.Err, "Q60_Boot: The analyzer was not programmed.")) << r.Err;
        // The processor was never restarted: its power port's lines were not touched.
        EXPECT_EQ(sim.Command("BOOTSTATE"), state);
        EXPECT_EQ(Flash(), flash);
        EXPECT_FALSE(Has(ReadFile(data / "SerialLog.txt"), "COM1's control lines"));
    }
    const auto named = RunUnattended({"-PORT", "COM40", "-AUTOEXEC", hex + ",1"});
    ASSERT_TRUE(named.Ended) << named.Err;
    EXPECT_EQ(named.Code, 0) << named.Err;
    EXPECT_NE(Flash(), flash);
}

// The result file of "-C" when the window closes: a regular file of that name (or none)
// is replaced or removed; whatever else has the name (a link to a user's file, a folder,
// a pipe) is reported in a box and left as it is, and nothing is written through it.
TEST(BootResultFile, OnlyARegularFileOrNoneIsReplacedOrRemovedWhenTheWindowCloses)
{
    const fs::path root = q60test::FreshTestFolder("bootresult");
    fs::create_directories(root / "data");
    DataFolder = (root / "data").string() + "/";
    ExeBaseName = "Q60_Boot";
    const fs::path victim = root / "victim";
    enum class Kind { None, File, Link, DanglingLink, Folder, Pipe };
    struct Case {
        const char *what;
        Kind kind;
        bool worked;
        const char *after;   // the result file's content, "" when gone; nullptr: left as it was
    };
    const Case cases[] = {
        {"none, worked", Kind::None, true, "OK"},
        {"none, nothing done", Kind::None, false, ""},
        {"old result, worked", Kind::File, true, "OK"},
        {"old result, nothing done", Kind::File, false, ""},
        {"link to a user's file, worked", Kind::Link, true, nullptr},
        {"link to a user's file, nothing done", Kind::Link, false, nullptr},
        {"dangling link, worked", Kind::DanglingLink, true, nullptr},
        {"empty folder, nothing done", Kind::Folder, false, nullptr},
        {"named pipe, worked", Kind::Pipe, true, nullptr},
    };
    // Puts what Kind names at Name (an older result holds Old), the user's file beside it.
    auto plant = [&](Kind K, const fs::path &Name, const std::string &Old) {
        fs::remove_all(Name);
        q60test::WriteFile(victim, "mine");
        switch (K) {
        case Kind::None: break;
        case Kind::File: q60test::WriteFile(Name, Old); break;
        case Kind::Link: fs::create_symlink(victim, Name); break;
        case Kind::DanglingLink: fs::create_symlink(root / "nowhere", Name); break;
        case Kind::Folder: fs::create_directory(Name); break;
        case Kind::Pipe: ASSERT_EQ(::mkfifo(Name.c_str(), 0600), 0); break;
        }
    };
    DialogScript::Activate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path name = root / "result.bin";
        ASSERT_NO_FATAL_FAILURE(plant(c.kind, name, "old"));
        const auto kindBefore = fs::symlink_status(name).type();
        SetCommandLine({"Q60_Boot", "-C", name.string()});
        DialogScript::ClearHistory();
        {
            TFormMain form;
            form.Worked = c.worked;
            form.CloseWork();
        }
        AppTerminating = false;
        EXPECT_EQ(q60test::ReadFile(victim), "mine");
        EXPECT_FALSE(fs::exists(root / "nowhere"));
        if (c.after == nullptr) {
            EXPECT_EQ(fs::symlink_status(name).type(), kindBefore);
            ASSERT_EQ(DialogScript::History().size(), 1u);
            const std::string box = DialogScript::History()[0].text;
            EXPECT_NE(box.find(name.string()), std::string::npos) << box;
            EXPECT_NE(box.find("left as it is"), std::string::npos) << box;
        } else {
            EXPECT_TRUE(DialogScript::History().empty());
            EXPECT_EQ(fs::exists(name), *c.after != '\0');
            if (*c.after != '\0') {
                EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::regular);
                EXPECT_EQ(q60test::ReadFile(name), c.after);
            }
        }
    }
    // The success mark of an automatic run, by the same rule: written by the engine after a
    // run that worked, taken away when a run begins (here one whose file is missing, so that
    // it fails); nothing else of its name is replaced, removed or written through.
    const fs::path mark = root / "data" / "AutoExecSuccess.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("success mark: ") + c.what);
        ASSERT_NO_FATAL_FAILURE(plant(c.kind, mark, "OK\r\n"));
        const auto kindBefore = fs::symlink_status(mark).type();
        std::string said;
        if (c.worked) {
            TKeloQ60Boot boot(nullptr, false, false, "COM99", 19200, 0, std::string(), std::string(), true);
            boot.AutoExecSucceeded = true;
            boot.CloseAndReport();
            for (const auto &m : boot.Messages)
                said += m + "\n";
        } else {
            SetCommandLine({"Q60_Boot", "-AUTOEXEC", (root / "missing.hex").string(), "-PORT", "COM99"});
            TFormMain form;
            form.show();
            EXPECT_EQ(form.ExitCode, 1);
            said = form.LabelHint->text().toStdString();
            form.close();
        }
        AppTerminating = false;
        EXPECT_EQ(q60test::ReadFile(victim), "mine");
        EXPECT_FALSE(fs::exists(root / "nowhere"));
        if (c.after == nullptr) {
            EXPECT_EQ(fs::symlink_status(mark).type(), kindBefore);
            EXPECT_NE(said.find(mark.string() + ": it is "), std::string::npos) << said;
            EXPECT_NE(said.find("left as it is"), std::string::npos) << said;
        } else {
            EXPECT_EQ(fs::exists(mark), c.worked);
            if (c.worked) {
                EXPECT_EQ(fs::symlink_status(mark).type(), fs::file_type::regular);
                EXPECT_EQ(q60test::ReadFile(mark), "OK\r\n");
            }
        }
    }
    DialogScript::Deactivate();
    ResetCommandLine();
    fs::remove_all(root);
}
