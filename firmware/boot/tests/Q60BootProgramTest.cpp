// The program Q60_Boot: its main window driving whole runs against the simulator
// (automatic execution, a result file after Compare, closing after Program), the
// windows rendered as a technician sees them, and the program itself started as
// another program starts it for an unattended run.
#include "BootTestSupport.h"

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

#include <gtest/gtest.h>

#include <sys/stat.h>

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

namespace {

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

    // A refused switch is a box of the start: on the console, and nothing is switched or sent.
    const std::string state = sim.Command("BOOTSTATE");
    const auto refused = RunUnattended({"-AUTOEXEC", hex + ",77", "-PORT", sim.ComName, "-ADDRESS", "70000"});
    ASSERT_TRUE(refused.Ended) << "Q60_Boot waited on its box: " << refused.Err;
    EXPECT_EQ(refused.Code, 1);
    EXPECT_TRUE(Has(refused.Err, "Q60_Boot: Error: ADDRESS: 70000 is out of range (0..65535).")) << refused.Err;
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

// The address of an unattended run as -ADDRESS gives it. The warning about an address the
// analyzer cannot take is a notice: it is told on the console and the run programs the
// default 1, as a person's OK would let it, and says so. A number outside 0..65535 is refused
// at the start: an error, so nothing is switched or sent.
TEST_F(BootProcess, TheAddressOfAnUnattendedRun)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n"));
    WriteIni("");
    const std::string zero = (root / "zero.hex").string();
    q60test::WriteFile(zero, HexOf(TestImage(0).Bytes, TestRanges()));
    const std::string five = (root / "five.hex").string();
    q60test::WriteFile(five, HexOf(TestImage(5).Bytes, TestRanges()));
    const struct {
        std::string file, address;
        int programmed;   // the address in the flash afterwards; 0: the run ends before the power is switched
        std::vector<std::string> said;
    } cases[] = {
        {zero, "0", 1,
         {"Q60_Boot: Warning: Invalid KELO address 0 read from Intel hex file.", "Default value 1 will be used.",
          "Q60_Boot: The analyzer was programmed with the KELO address 1."}},
        {five, "0", 5, {"Q60_Boot: The analyzer was programmed with the KELO address 5."}},
        {five, "300", 1,
         {"Q60_Boot: Warning: Invalid KELO address 300 preset.", "Default value 1 will be used.",
          "Q60_Boot: The analyzer was programmed with the KELO address 1."}},
        {five, "99999999999999999999", 0,
         {"Q60_Boot: Error: ADDRESS: 99999999999999999999 is out of range (0..65535).",
          "Q60_Boot: The analyzer was not programmed."}},
        {five, "-5", 0,
         {"Q60_Boot: Error: ADDRESS: -5 is out of range (0..65535).", "Q60_Boot: The analyzer was not programmed."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fs::path(c.file).filename().string() + " -ADDRESS " + c.address);
        q60test::WriteFile(data / "AutoExecSuccess.txt", "OK\r\n");
        const std::string flash = Flash();
        const std::string state = sim.Command("BOOTSTATE");
        const auto r = RunUnattended({"-AUTOEXEC", c.file + ",77", "-PORT", sim.ComName, "-ADDRESS", c.address});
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
        {",abc", "Q60_Boot: Error: AUTOEXEC: \",abc\" after the file is no power-control port number"},
        {",", "Q60_Boot: Error: AUTOEXEC: \",\" after the file is no power-control port number"},
        {",99999999999999999999",
         "Q60_Boot: Error: AUTOEXEC: \",99999999999999999999\" after the file is no power-control port number"},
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
