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

TEST(BootProgramProcess, AnUnattendedRunOfTheProgramSwitchesThePowerAndProgramsTheAnalyzer)
{
    const fs::path root = q60test::FreshTestFolder("bootproc");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "docs");
    fs::create_directories(root / "state");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    q60test::WriteFile(root / "scenario.ini", "[Analyzer]\nAddress=1\n[Boot]\nPowerControl=COM77\n");
    const std::string hex = (root / "fw.hex").string();
    q60test::WriteFile(hex, HexOf(TestImage().Bytes, TestRanges()));
    sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start((root / "state").string(), (root / "scenario.ini").string(), error)) << error;
    const fs::path data = root / "xdg" / "norv-Haus";
    // The program reads its power-control port from its own ini file (no ",n"), and the
    // monitor and flash driver from the folder named there: the simulator's stand-ins.
    q60test::WriteFile(data / "Q60_Boot.ini", "[KeloQ60ComPort]\r\nPort=COM77\r\nBaudRate=57600\r\n[Pathes]\r\n"
                                              "DeviceFileFolder=" Q60_SOURCE_DIR "/sim/demo/data/Firmware\r\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("Q60_TESTING", "1");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/Q60_Boot";
    program.start(exe, {"-AUTOEXEC", QString::fromStdString(hex), "-PORT", QString::fromStdString(sim.ComName),
                        "-LOGGING"});
    ASSERT_TRUE(program.waitForStarted(10000)) << exe.toStdString();
    ASSERT_TRUE(program.waitForFinished(120000)) << "Q60_Boot did not end its unattended run";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(ReadFile(data / "AutoExecSuccess.txt"), "OK\r\n");
    const std::string log = ReadFile(data / "SerialLog.txt");
    EXPECT_NE(log.find("Switching off power via COM77's control lines"), std::string::npos);
    EXPECT_NE(log.find("DIALOG MESSAGE: Programming of Q60 Flash EPROM"), std::string::npos);
    EXPECT_EQ(sim.Command("POWERLINES"), "OK RTS=0 DTR=0");
    const std::string flash = ReadFile(root / "state" / "analyzer1.bin");
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_EQ(flash.substr(0x20040, 16), std::string(reinterpret_cast<const char *>(TestImage().At(0x20040)), 16));

    // An unattended run given a file or port it cannot have (the file missing, a named pipe in
    // its place, a port that is not installed) names it, switches no power, sends nothing,
    // and tells its caller.
    const std::string fifo = (root / "fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (root / "missing.hex").string();
    const struct {
        std::string file, port, shown;
    } cases[] = {
        {missing, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: " + missing + " does not exist."},
        {fifo, sim.ComName, "The firmware file of -AUTOEXEC cannot be taken: " + fifo + " is a named pipe, not a file."},
        {hex, "COM99", "COM99, the port given on the command line, is not installed in this computer."},
    };
    // What the processor ran and how many commands it took: nothing may change.
    const std::string state = sim.Command("BOOTSTATE");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::remove((data / "AutoExecSuccess.txt").c_str());
        for (const auto &e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind("SerialLog.txt", 0) == 0)
                fs::remove(e.path());
        program.start(exe, {"-AUTOEXEC", QString::fromStdString(c.file), "-PORT", QString::fromStdString(c.port),
                            "-LOGGING"});
        ASSERT_TRUE(program.waitForStarted(10000));
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(5000);
            FAIL() << "Q60_Boot did not end its unattended run";
        }
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_NE(program.readAllStandardError().toStdString().find("Q60_Boot: " + c.shown), std::string::npos);
        EXPECT_FALSE(fs::exists(data / "AutoExecSuccess.txt"));
        for (const auto &e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind("SerialLog.txt", 0) == 0) {
                EXPECT_EQ(ReadFile(e.path()).find("Switching off power"), std::string::npos) << e.path();
            }
        EXPECT_EQ(sim.Command("BOOTSTATE"), state);
    }
    sim.Stop();
    fs::remove_all(root);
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
    DialogScript::Activate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path name = root / "result.bin";
        fs::remove_all(name);
        q60test::WriteFile(victim, "mine");
        switch (c.kind) {
        case Kind::None: break;
        case Kind::File: q60test::WriteFile(name, "old"); break;
        case Kind::Link: fs::create_symlink(victim, name); break;
        case Kind::DanglingLink: fs::create_symlink(root / "nowhere", name); break;
        case Kind::Folder: fs::create_directory(name); break;
        case Kind::Pipe: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
        }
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
    DialogScript::Deactivate();
    fs::remove_all(root);
}
