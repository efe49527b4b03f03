// The program Q60_Assistant started as a batch job: with "-AUTOPROGRAM" it connects, reads,
// applies "AutoProgramParams.ini" from its data folder, programs the analyzer and ends by
// itself with exit code 0; with "-R" alone it writes the read-out file of its default name
// and ends.
#include "AssistantSim.h"
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"
#include "UnitQ60Configuration.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

const auto *const qtEnv = q60test::AddQtCoreApplication("AssistantBatchProgramTest");

class AssistantBatchProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = q60test::FreshTestFolder("assistantbatchprog");
        // The program's data folder and ports table follow the data home; the simulator
        // registers its port there as well.
        const char *old = std::getenv("XDG_DATA_HOME");
        if (old)
            Saved = old;
        HadSaved = old != nullptr;
        ::setenv("XDG_DATA_HOME", (Dir / "xdg").c_str(), 1);
        Data = (Dir / "xdg" / "norv-Haus").string() + "/";
        q60test::fs::create_directories(Data);
    }
    void TearDown() override
    {
        if (HadSaved)
            ::setenv("XDG_DATA_HOME", Saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        q60test::fs::remove_all(Dir);
    }
    // Runs the program to its end; false when it did not end within the time.
    bool Run(const QStringList &Args, int &ExitCode)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // As a depot script starts it: no test mode answers a box, one shown would hold the run.
        env.remove("Q60_TESTING");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(Q60_ASSISTANT_EXE, Args);
        if (!p.waitForStarted(10000))
            return false;
        const bool ended = p.waitForFinished(90000);
        Output = p.readAll().toStdString();
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return true;
    }
    // The program with a batch switch on the demo installation of run.sh (assistant.ini),
    // pointed at the simulated analyzer as run.sh points it, with nobody to answer a box.
    static q60test::DemoInstallation::Sent RunOnTheDemo(const q60test::DemoInstallation &Demo,
                                                        const std::string &Switch,
                                                        const std::string &Name = std::string())
    {
        const std::string port = Demo.Sim.ComName.substr(3);
        std::vector<std::string> args{"-A", port + ",1,1200,I", Switch};
        if (!Name.empty())
            args.push_back(Name);
        return q60test::RunUnattended("Q60_Assistant", args, 90000);
    }
    q60test::fs::path Dir;
    std::string Data, Saved, Output;
    bool HadSaved = false;
};

TEST_F(AssistantBatchProgramTest, AutoProgramRunsUnattendedAndEnds)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir / "state", "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    q60test::WriteFile(Data + "AutoProgramParams.ini", "[door-1]\r\ncycletime=1234\r\n");
    const QString port = QString::fromStdString(sim.ComName.substr(3));
    int rc = -1;
    ASSERT_TRUE(Run({"-A", port + ",1,38400,-", "-AUTOPROGRAM"}, rc)) << Output;
    EXPECT_EQ(rc, 0) << Output;

    std::vector<uint8_t> b = sim.ConfigBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    // The signature carries the programming's date, not the sample's.
    const std::string date(reinterpret_cast<const char *>(&b[0x1FE0]), 11);
    EXPECT_NE(date, "Dec 17 2026");
    EXPECT_EQ(date[3], ' ');
}

// As the README has the user try it: the demo installation of run.sh with its scenario.
TEST_F(AssistantBatchProgramTest, ReadOutWithoutAFileNameWritesTheDefaultFileAndEnds)
{
    q60test::DemoInstallation demo;
    ASSERT_NO_FATAL_FAILURE(demo.Start(Dir, "assistant.ini"));
    const auto run = RunOnTheDemo(demo, "-R");
    EXPECT_EQ(run.Code, 0) << run.Err;
    const std::string lines = q60test::ReadFile(demo.Data() / "readoutconfig.q60");
    // Four areas with their sensor and area addresses, one number a line.
    EXPECT_EQ(lines.substr(0, 3), "4\r\n") << lines;
    // (A file that cannot be written keeps the window for the user: WizardAutoRunsTest.)
}

// A depot script names where the read-out goes: a full name is taken as it is (not put behind
// the data folder, where it named a folder nobody made), and the file is written there. What
// is at that name and is no file (a link, to a file or to nowhere) is left as it is, and so
// is what a link points to: the run says why and fails.
TEST_F(AssistantBatchProgramTest, ReadOutToAFullNameWritesThereAndLeavesALinkAlone)
{
    q60test::DemoInstallation demo;
    ASSERT_NO_FATAL_FAILURE(demo.Start(Dir, "assistant.ini"));
    const q60test::fs::path depot = Dir / "depot";
    q60test::fs::create_directories(depot);
    const q60test::fs::path victim = depot / "victim.txt";
    q60test::WriteFile(victim, "keep");
    // (The runs that fail are stopped: a run that ends puts the analyzer to run level 0, from
    // which the demo's analyzer does not come back.)
    for (const q60test::fs::path &target : {victim, depot / "nowhere.txt"}) {
        SCOPED_TRACE(target.string());
        const q60test::fs::path link = depot / "linked.q60";
        q60test::fs::remove(link);
        q60test::fs::create_symlink(target, link);
        QProcess p;
        q60test::StartUnattended(p, "Q60_Assistant",
                                 {"-A", demo.Sim.ComName.substr(3) + ",1,1200,I", "-R", link.string()});
        const std::string err = q60test::WaitForConsole(
            p, "Cannot write " + link.string() + ": it is a link, not a file, and is left as it is.");
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        q60test::StopProgram(p);
        EXPECT_TRUE(q60test::fs::is_symlink(link));
        EXPECT_EQ(q60test::fs::read_symlink(link), target);
        EXPECT_EQ(q60test::ReadFile(victim), "keep");
        EXPECT_FALSE(q60test::fs::exists(depot / "nowhere.txt"));
    }
    const q60test::fs::path out = depot / "bus 7.q60";
    const auto run = RunOnTheDemo(demo, "-R", out.string());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(q60test::ReadFile(out).substr(0, 3), "4\r\n") << run.Err;
    EXPECT_FALSE(q60test::fs::exists(demo.Data() / "readoutconfig.q60"));
}

// "bash scripts/run.sh Q60_Assistant -Q": the data set of the demo's analyzer, every
// sensor named by its type, ends by itself.
TEST_F(AssistantBatchProgramTest, DataSetWithoutAFileNameWritesTheDefaultFileAndEnds)
{
    q60test::DemoInstallation demo;
    ASSERT_NO_FATAL_FAILURE(demo.Start(Dir, "assistant.ini"));
    const auto run = RunOnTheDemo(demo, "-Q");
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Err.find("out of range"), std::string::npos) << run.Err;
    const std::string set = q60test::ReadFile(demo.Data() / "Q60SoftwParams.ini");
    EXPECT_NE(set.find("[sensors]\r\nnumber=4\r\n"), std::string::npos) << set;
    for (int m = 1; m <= 4; ++m) {
        const std::string n = std::to_string(m);
        EXPECT_NE(set.find("[sensor-" + n + "]\r\ntype=RNGE7\r\n"), std::string::npos) << set;
        EXPECT_NE(set.find("[door-" + n + "]\r\naddress=" + n + "\r\ncontact=Neg.\r\n"), std::string::npos) << set;
    }
}

// A batch run whose -A names no analyzer (no VKX address: 0, or a number written otherwise; a
// link that is none), with nobody at the screen: the reason is on the console at once, nothing
// is sent, and the window stays for a person (the run has failed; its exit code:
// WizardAutoRunsTest).
TEST_F(AssistantBatchProgramTest, ABatchRunWithAnOptionThatNamesNoAnalyzerSaysWhyAndSendsNothing)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir / "state", "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    const std::string port = sim.ComName.substr(3);
    auto noLink = [&](const std::string &Link, const std::string &Rest) {
        return "Link " + Link + " (given with -A " + port + "," + Rest + ") is no link: give -, S, I or J.";
    };
    const struct {
        std::string rest, said;   // the option after its port
    } cases[] = {
        {"0,38400,-", "Device address 0, given with -A, is outside 1..239, the VKX addresses."},
        {"0x02,38400,-", "'0x02' is not a valid device address in \"-A " + port + ",0x02,38400,-\""},
        // Read by their first letter, these reached the analyzer over IBIS and J1708; another
        // program took them as VKX.
        {"1,1200,IBIS", noLink("IBIS", "1,1200,IBIS")},
        {"1,9600,J1708", noLink("J1708", "1,9600,J1708")},
        {"1,38400,X", noLink("X", "1,38400,X")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rest);
        const std::string frames = sim.Command("FRAMES");
        QProcess p;
        q60test::StartUnattended(p, "Q60_Assistant", {"-A", port + "," + c.rest, "-R"});
        const std::string err = q60test::WaitForConsole(p, c.said, 60000);
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        // Counted once the program is stopped: whatever it sent before is in.
        q60test::StopProgram(p);
        EXPECT_EQ(sim.Command("FRAMES"), frames);
        EXPECT_FALSE(q60test::fs::exists(Data + "readoutconfig.q60"));
    }
}

// The analyzers of update.ini are at work (run level 4, and back at 4 after a restart); the
// connect takes the one at VKX address 1 to run level 3, where it counts nothing. A batch run
// that fails puts it back before its window waits for a person (a folder at the name of -R or
// -Q); a caller that stops the run by a signal, while that window waits or while the run is
// under way, gets the run's exit code, no file, and the analyzer back at work.
TEST_F(AssistantBatchProgramTest, AFailedOrStoppedBatchRunPutsTheAnalyzerBackToWork)
{
    const struct {
        const char *what;
        std::string run;   // -R or -Q
        bool folder;       // a folder at the name: the run fails and keeps its window
        int signal;        // with which the caller then stops it
    } cases[] = {
        {"-R onto a folder, then SIGTERM", "-R", true, SIGTERM},
        {"-Q onto a folder, then SIGINT", "-Q", true, SIGINT},
        {"-R onto a folder, then SIGHUP", "-R", true, SIGHUP},
        {"-R stopped by SIGTERM while the run is under way", "-R", false, SIGTERM},
        {"-Q stopped by SIGHUP while the run is under way", "-Q", false, SIGHUP},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const q60test::fs::path here = Dir / ("case" + std::to_string(++n));
        q60test::DemoInstallation demo;
        ASSERT_NO_FATAL_FAILURE(demo.Start(here, "update.ini"));
        auto runLevel = [&] { return demo.Sim.Command("RUNLEVEL 1"); };
        ASSERT_EQ(runLevel(), "OK 4");
        const q60test::fs::path target = here / "batch.out";
        if (c.folder) {
            q60test::fs::create_directories(target);
        } else {
            // Long enough a run for the signal to come while it is under way.
            ASSERT_EQ(demo.Sim.Command("SLOW 100"), "OK");
        }
        QProcess p;
        q60test::StartUnattended(p, "Q60_Assistant",
                                 {"-A", demo.Sim.ComName.substr(3) + ",1,38400,-", c.run, target.string()});
        std::string err, level;
        if (c.folder) {
            err = q60test::WaitForConsole(p, "Cannot write " + target.string() +
                                                 ": it is a folder, not a file, and is left as it is.");
            EXPECT_TRUE(q60test::WaitForAnswer(runLevel, "OK 4", level, 30000)) << level << "\n" << err;
            EXPECT_EQ(p.state(), QProcess::Running) << "the window did not stay: " << err;
        } else {
            ASSERT_TRUE(q60test::WaitForAnswer(runLevel, "OK 3", level)) << level;
        }
        const int code = q60test::StopWithSignal(p, c.signal);
        err += p.readAllStandardError().toStdString();
        EXPECT_EQ(code, 1) << err;
        ASSERT_EQ(demo.Sim.Command("SLOW 0"), "OK");
        EXPECT_EQ(runLevel(), "OK 4") << err;
        EXPECT_EQ(q60test::fs::is_directory(target), c.folder);
        EXPECT_EQ(q60test::fs::exists(target), c.folder) << err;
    }
}

// A signal that comes while the automatic programming writes the configuration into the
// analyzer does not stop it there: the block is written whole and signed, the analyzer reset
// as at the end of a run, and the run that did its job ends with exit code 0.
TEST_F(AssistantBatchProgramTest, ASignalDuringTheProgrammingLetsItFinish)
{
    q60test::DemoInstallation demo;
    ASSERT_NO_FATAL_FAILURE(demo.Start(Dir, "update.ini"));
    auto mem = [&](uint32_t Start, int Count) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "READMEM 1 %X %d", Start, Count);
        return demo.Sim.Command(cmd);
    };
    // The block's signature, written last, is erased from the erase to the end of the writes.
    ASSERT_NE(mem(0x5FCE, 2), "OK FF FF");
    ASSERT_EQ(demo.Sim.Command("SLOW 100"), "OK");
    QProcess p;
    q60test::StartUnattended(p, "Q60_Assistant", {"-A", demo.Sim.ComName.substr(3) + ",1,38400,-", "-AUTOPROGRAM"});
    std::string seen;
    ASSERT_TRUE(q60test::WaitForAnswer([&] { return mem(0x5FCE, 2); }, "OK FF FF", seen, 120000)) << seen;
    const int code = q60test::StopWithSignal(p, SIGTERM, 120000);
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(code, 0) << err;
    ASSERT_EQ(demo.Sim.Command("SLOW 0"), "OK");
    std::vector<uint8_t> block;
    for (uint32_t at = 0x4000; at < 0x6000; at += 0x1000) {
        std::istringstream bytes(mem(at, 0x1000));
        std::string ok, b;
        bytes >> ok;
        while (bytes >> b)
            block.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    }
    ASSERT_EQ(block.size(), 0x2000u);
    const uint32_t stored = block[0x1FFC] | block[0x1FFD] << 8 | block[0x1FFE] << 16 | uint32_t(block[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(block.data(), 0x1FFC)) << err;
    EXPECT_EQ(demo.Sim.Command("RUNLEVEL 1"), "OK 4") << err;
}

// A batch run whose start refuses what it was given says why on the console at once, sends
// nothing and writes no file: an -A whose port field is empty (by hand COM1: here the analyzer
// is there, and its read-out was written), a switch given twice with different values (the
// first was taken), a name after -R that begins with "-" and is no switch (the default file was
// written), and a box of the start that ends the run (the image of -C cannot be read: the
// welcome page's own choices were then read and their file written). The window stays for a
// person (exit code: WizardAutoRunsTest).
TEST_F(AssistantBatchProgramTest, ABatchRunThatRefusesItsStartSendsNothingAndWritesNothing)
{
    TAssistantSim sim;
    std::string error;
    // On COM1, where an empty port field leads.
    q60test::fs::create_directories(Dir / "state");
    ASSERT_TRUE(sim.Start(Dir / "state", "[Port]\nName=COM1\n[Analyzer]\nAddress=1\n", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    const std::string a = sim.ComName + ",1,38400,-";
    const std::string missing = (Dir / "q60config.bin").string();
    const std::string twice = ": which one is meant is unclear (give it once).";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"-A", ",1,38400,-", "-R"},
         "-A ,1,38400,- names no port (the field before the first comma): a run that nobody watches takes no default "
         "port."},
        {{"-A", a, "-R", "a.q60", "-R", "b.q60"}, "-R is given twice, as \"a.q60\" and as \"b.q60\"" + twice},
        {{"-A", a, "-Q", "a.ini", "-Q", "b.ini"}, "-Q is given twice, as \"a.ini\" and as \"b.ini\"" + twice},
        {{"-A", a, "-A", sim.ComName + ",2,38400,-", "-R"},
         "-A is given twice, as \"" + a + "\" and as \"" + sim.ComName + ",2,38400,-\"" + twice},
        {{"-A", a, "-R", "-x.q60"},
         "-R is followed by \"-x.q60\", which is no switch and is not taken for the file's name: write such a name as "
         "./-x.q60."},
        {{"-A", a, "-C", missing, "-R"}, "Error when reading config file from Q60Desk !"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const auto &arg : c.args)
            trace += " [" + arg + "]";
        SCOPED_TRACE(trace);
        const std::string frames = sim.Command("FRAMES");
        QProcess p;
        q60test::StartUnattended(p, "Q60_Assistant", c.args);
        const std::string err = q60test::WaitForConsole(p, c.said, 60000);
        // Given a moment in which a run that went on would send.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        q60test::StopProgram(p);
        EXPECT_EQ(sim.Command("FRAMES"), frames);
        for (const char *name : {"readoutconfig.q60", "Q60SoftwParams.ini", "a.q60", "b.q60", "-x.q60", "a.ini", "b.ini"})
            EXPECT_FALSE(q60test::fs::exists(Data + name)) << name;
    }
}

// Every line as the assistant's one reading takes it, decided once after the whole line: two
// jobs, a value given twice or after "=", a stray parameter, a job without the analyzer of -A, a
// switch it does not know (a setting of the other programs too) run nothing; each refusal is
// named on the console, with the switches the assistant knows where one was unknown, no file is
// written and nothing is sent; the window waits (a person's, where no job was asked), and the
// program stopped by SIGTERM ends with exit code 1. The same value twice and one job run, end by
// themselves with 0 and write only their own file.
TEST_F(AssistantBatchProgramTest, ALineRunsOnlyWhenItsWholeReadingIsClear)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir / "state", "", error)) << error;
    // Two areas, a CAN sensor of type 1 in each: a data set can name them.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2 1"), "OK 70");
    q60test::WriteFile(Data + "AutoProgramParams.ini", "[door-1]\r\ncycletime=1234\r\n");
    const std::string a = sim.ComName.substr(3) + ",1,38400,-";
    const std::string known =
        "Q60_Assistant: Q60_Assistant knows these switches: -A port,addr,baud,link, -C file, -R [file.q60], -Q "
        "[file.ini], -AUTOPROGRAM, -IBIS8N1[+|-], -BLUETOOTH[rate], -LOGGING, -X, -F, -U, -P, -D, -W, "
        "-APPDATAINEXEDIR, -SHOWDEBUGINFO.";
    auto noSwitch = [](const std::string &Word) { return "Q60_Assistant: \"" + Word + "\" is no switch of Q60_Assistant."; };
    auto noValue = [](const std::string &Word) {
        return "Q60_Assistant: \"" + Word + "\" is no switch of Q60_Assistant and no switch's value.";
    };
    const std::string twoJobs = " ask for two jobs in one run: give one of -R, -Q, -AUTOPROGRAM.";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> said;   // on the console; none for a line that runs
        std::string written;             // the file a run that ends writes
        bool programs;
    } rows[] = {
        {"a read-out and the programming", {"-A", a, "-R", "-AUTOPROGRAM"}, {"Q60_Assistant: -R and -AUTOPROGRAM" + twoJobs}, "", false},
        {"a read-out and a data set", {"-A", a, "-R", "a.q60", "-Q", "b.ini"}, {"Q60_Assistant: -R and -Q" + twoJobs}, "", false},
        {"a switch it does not know, by hand", {"-A", a, "-RR", "a.q60"}, {noSwitch("-RR"), noValue("a.q60"), known}, "", false},
        {"a setting of the other programs", {"-A", a, "-Q", "b.ini", "-LDeutsch"}, {noSwitch("-LDeutsch"), known}, "", false},
        {"a value after \"=\"", {"-A", a, "-R=a.q60"},
         {"Q60_Assistant: \"-R=a.q60\" is no switch: the value of -R is the parameter after it (-R a.q60)."}, "", false},
        {"a value twice", {"-A", a, "-R", "a.q60", "-R", "b.q60"},
         {"Q60_Assistant: -R is given twice, as \"a.q60\" and as \"b.q60\": which one is meant is unclear (give it "
          "once)."},
         "", false},
        {"a stray parameter", {"-A", a, "-R", "a.q60", "extra"}, {noValue("extra")}, "", false},
        {"a job without -A", {"-R", "a.q60"},
         {"Q60_Assistant: -R reads the analyzer that -A names: give -A port,addr,baud,link with it (a run that nobody "
          "watches takes no default port)."},
         "", false},
        {"the same value twice", {"-A", a, "-R", "a.q60", "-X", "-R", "a.q60", "-X"}, {}, "a.q60", false},
        {"a data set alone", {"-A", a, "-Q", "b.ini"}, {}, "b.ini", false},
        {"the programming alone", {"-A", a, "-AUTOPROGRAM"}, {}, "", true},
    };
    const char *const files[] = {"a.q60", "b.q60", "b.ini", "readoutconfig.q60", "Q60SoftwParams.ini"};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        for (const char *f : files)
            q60test::fs::remove(Data + f);
        const std::string frames = sim.Command("FRAMES");
        const std::vector<uint8_t> block = sim.ConfigBlock();
        std::string err;
        if (r.said.empty()) {
            const auto run = q60test::RunUnattended("Q60_Assistant", r.args, 90000);
            err = run.Err;
            EXPECT_EQ(run.Code, 0) << err;
            EXPECT_NE(sim.Command("FRAMES"), frames);
        } else {
            QProcess p;
            q60test::StartUnattended(p, "Q60_Assistant", r.args);
            err = q60test::WaitForConsole(p, r.said.back(), 60000);
            // Given a moment in which a run that went on would send.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_EQ(p.state(), QProcess::Running) << err;
            EXPECT_EQ(sim.Command("FRAMES"), frames);
            const int code = q60test::StopWithSignal(p, SIGTERM);
            err += p.readAllStandardError().toStdString();
            EXPECT_EQ(code, 1) << err;
            EXPECT_EQ(sim.Command("FRAMES"), frames);
        }
        for (const auto &line : r.said)
            EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
        for (const char *f : files)
            EXPECT_EQ(q60test::fs::exists(Data + f), r.written == f) << f;
        EXPECT_EQ(sim.ConfigBlock() != block, r.programs);
    }
}

} // namespace
