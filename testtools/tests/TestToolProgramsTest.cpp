// The three test tools as shipped, each started as a process in its unattended mode against the
// device simulator on the scenario run.sh gives it, with data and documents folders of its own.
// No test mode answers their boxes: a box that were shown would hold the program until the
// test's time is up.
#include "FreshFolders.h"
#include "Q60TestSupport.h"
#include "SimClient.h"
#include "WinMessages.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using namespace q60test;

const auto *const qtEnv = AddQtCoreApplication("TestToolProgramsTest");

struct Tool {
    const char *Program;
    const char *WindowClass;     // its main window's class, by which Q60Desk finds it
    const char *AutoBase;        // the auto-communication file: <AutoBase>.ini in the data folder
    const char *Scenario;        // in sim/scenarios
    const char *Keys;            // the file's keys besides port, log and count
    // A reply window that a loaded machine's wake-ups fit in (the -CTF switch: 100 ms for IBIS and
    // J1708, 200 ms for VkxTest at factor 1), so that the answers counted are the simulator's.
    const char *TimeFactor;
    int RequestsPerSweep;        // four VKX requests per device, eleven IBIS telegrams, six J1708 requests per poll
    // A run that goes silent part-way: its count, the whole sweeps before the silence, and what the
    // console says of it ("@COM" the simulator's port).
    int PartialCount;
    int WholeSweeps;
    const char *Missed;
};

const Tool kTools[] = {
    {"VkxTest", "TFormKeloKELOWin", "VKXAutoComm", "vkx.ini", "[Address]\r\nMin=1\r\nMax=1\r\n", "-CTF2", 4, 3, 1,
     "VkxTest: address 1 on @COM answered in 2 of 3 sweeps.\n"},
    {"VkxIbisTest", "TFormKeloIBISWin", "IBISAutoComm", "ibis.ini", "[Address]\r\nMin=1\r\nMax=1\r\n", "-CTF4", 11, 3, 1,
     "VkxIbisTest: address 1 on @COM answered in 2 of 3 sweeps.\n"},
    // Polls take the bus's two analyzers in turn, MID 197 first: after two whole polls and two
    // answers of the third, MID 197 has answered in both of its polls, MID 239 in one of two.
    {"VkxJ1708Test", "TFormKeloJ1708Win", "J1708AutoComm", "j1708.ini", "", "-CTF4", 6, 4, 2,
     "VkxJ1708Test: MID 239 on @COM answered in 1 of 2 polls.\n"},
};

struct Outcome {
    int ExitCode = -1;
    std::string Err;   // the console
    std::string Com;   // the simulator's port
    int Frames = -1;   // requests the simulator received
    fs::path Data;     // the program's data folder
    fs::path Docs;     // its documents folder, where a log without a folder goes
};

std::string Replaced(std::string Text, const std::string &What, const std::string &By)
{
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + By.size()))
        Text.replace(p, What.size(), By);
    return Text;
}

size_t Occurrences(const std::string &Text, const std::string &What)
{
    size_t n = 0;
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + 1))
        ++n;
    return n;
}

// The log's lines that begin a sweep's row (of the one address of the runs here; VkxJ1708Test: a
// poll's), not the further rows of one answer, which begin with a tab.
int SweepLines(const std::string &Log)
{
    int n = 0;
    for (size_t at = 0; at < Log.size();) {
        if (Log[at] != '\t')
            ++n;
        const size_t end = Log.find("\r\n", at);
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return n;
}

class TestToolPrograms : public ::testing::Test {
protected:
    void SetUp() override { root = FreshTestFolder("toolprograms"); }
    void TearDown() override { fs::remove_all(root); }

    // What a program that has ended leaves: its exit code, its console, and the frames the
    // simulator received (then stopped).
    static Outcome Ended(Outcome out, QProcess &program, sim::SimProcess &sim)
    {
        out.ExitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        out.Err = program.readAllStandardError().toStdString();
        const std::string frames = sim.Command("FRAMES");
        out.Frames = frames.rfind("OK ", 0) == 0 ? std::stoi(frames.substr(3)) : -1;
        sim.Stop();
        return out;
    }

    // T to the end of its unattended run. AutoFile is the auto-communication file ("@COM" the
    // simulator's port); Before runs once the simulator is up, before the program starts.
    // Args come after the program's usual switches ("@COM" the simulator's port).
    Outcome Run(const Tool &T, const std::string &AutoFile,
                const std::function<void(sim::SimProcess &)> &Before = {}, const std::vector<std::string> &Args = {})
    {
        Outcome out;
        const fs::path home = root / (std::string(T.Program) + "-" + std::to_string(++runs));
        fs::create_directories(home / "xdg");
        fs::create_directories(home / "docs");
        const ScopedEnv env({{"XDG_DATA_HOME", (home / "xdg").c_str()}, {"XDG_DOCUMENTS_DIR", (home / "docs").c_str()}});
        sim::SimProcess sim;
        std::string error;
        std::string scenario = std::string(Q60_SCENARIO_DIR) + "/" + T.Scenario;
        if (!SimPort.empty()) {
            // The shipped equipment on the port named (else the simulator takes the first free name).
            std::string text = ReadFile(scenario);
            const size_t port = text.find("[Port]\n");
            if (port == std::string::npos)
                text = "[Port]\nName=" + SimPort + "\n" + text;
            else
                text.insert(port + 7, "Name=" + SimPort + "\n");
            scenario = (home / T.Scenario).string();
            WriteFile(scenario, text);
        }
        if (!sim.Start((home / "state").string(), scenario, error)) {
            ADD_FAILURE() << error;
            return out;
        }
        out.Com = sim.ComName;
        out.Data = home / "xdg" / "norv-Haus";
        out.Docs = home / "docs" / "norv-Haus";
        const std::string text = Replaced(AutoFile, "@COM", sim.ComName);
        WriteFile(home / "xdg" / "norv-Haus" / (std::string(T.AutoBase) + ".ini"), Encode ? Encode(text) : text);
        if (Before)
            Before(sim);
        QProcess program;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.remove("Q60_TESTING");
        program.setProcessEnvironment(penv);
        QStringList args{"-L", T.TimeFactor};
        for (const std::string &a : Args)
            args << QString::fromStdString(Replaced(Replaced(a, "@COM", sim.ComName), "@NUM", sim.ComName.substr(3)));
        program.start(QCoreApplication::applicationDirPath() + "/../bin/" + T.Program, args);
        if (!program.waitForStarted(10000) || !program.waitForFinished(120000 * SlowdownFactor())) {
            ADD_FAILURE() << T.Program << " did not end: " << program.readAllStandardError().toStdString();
            program.kill();
            program.waitForFinished(5000);
        }
        return Ended(out, program, sim);
    }

    // T started by hand (no auto-communication file; the test mode answers its boxes) with
    // Args ("@COM" the simulator's port), then closed as Q60Desk closes a tool (0x8002) once its
    // window is there: the exit code, the console and what the simulator received.
    Outcome RunByHand(const Tool &T, const std::vector<std::string> &Args)
    {
        Outcome out;
        const fs::path home = root / (std::string(T.Program) + "-hand-" + std::to_string(++runs));
        fs::create_directories(home / "xdg");
        fs::create_directories(home / "docs");
        // A runtime folder of a short name, where the simulator's socket names fit.
        const std::string run = q60folders::MakeFolder(fs::temp_directory_path().string(), "r");
        if (run.empty()) {
            ADD_FAILURE() << "no runtime folder";
            return out;
        }
        const ScopedEnv env({{"XDG_DATA_HOME", (home / "xdg").c_str()},
                             {"XDG_DOCUMENTS_DIR", (home / "docs").c_str()},
                             {"XDG_RUNTIME_DIR", run.c_str()}});
        struct TGone {
            std::string Folder;
            ~TGone() { fs::remove_all(Folder); }
        } gone{run};
        sim::SimProcess sim;
        std::string error;
        if (!sim.Start((home / "state").string(), std::string(Q60_SCENARIO_DIR) + "/" + T.Scenario, error)) {
            ADD_FAILURE() << error;
            return out;
        }
        out.Com = sim.ComName;
        QProcess program;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("Q60_TESTING", "1");
        program.setProcessEnvironment(penv);
        QStringList args{"-L"};
        for (const std::string &a : Args)
            args << QString::fromStdString(Replaced(a, "@COM", sim.ComName));
        program.start(QCoreApplication::applicationDirPath() + "/../bin/" + T.Program, args);
        HWND window = 0;
        for (int i = 0; i < int(600 * SlowdownFactor()) && window == 0 && program.state() != QProcess::NotRunning; ++i) {
            program.waitForFinished(100);
            window = FindWindowByClass(T.WindowClass);
        }
        EXPECT_NE(window, HWND(0)) << T.Program << "'s window did not come up: "
                                   << program.readAllStandardError().toStdString();
        PostMessage(window, WM_APP + 2, 0, 0);
        if (!program.waitForFinished(60000 * SlowdownFactor())) {
            ADD_FAILURE() << T.Program << " did not end when closed";
            program.kill();
            program.waitForFinished(5000);
        }
        return Ended(out, program, sim);
    }

    fs::path root;
    int runs = 0;
    std::string SimPort;   // the simulator's COM name, when a test names it
    // The bytes of the auto-communication file's text, when a test saves it in another encoding.
    std::function<std::string(const std::string &)> Encode;
};

} // namespace

// A device that stops answering part-way through the run is named on the console with the
// sweeps (VkxJ1708Test: polls) it answered in of those that asked it; the run keeps its exit code
// 0, as the link was there (a device that never answered fails the run: the tools' own tests).
// A run in which every device answered in each of its sweeps names none and ends with 0. The
// requests a tool sends before its first sweep are what a run where all answered sent beyond
// its sweeps; the simulator falls silent after those, the whole sweeps and two requests more.
TEST_F(TestToolPrograms, EachDeviceThatMissedAnswersIsNamedWithTheSweepsItAnsweredIn)
{
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.Program);
        const std::string port = std::string("[Port]\r\nName=@COM\r\n") + t.Keys;
        const Outcome all = Run(t, port + "[Iterations]\r\nCount=2\r\n");
        EXPECT_EQ(all.ExitCode, 0) << all.Err;
        EXPECT_EQ(all.Err.find(" answered in "), std::string::npos) << all.Err;
        const int beforeSweeps = all.Frames - 2 * t.RequestsPerSweep;
        ASSERT_GE(beforeSweeps, 0) << all.Frames;

        const int answered = beforeSweeps + t.WholeSweeps * t.RequestsPerSweep + 2;
        const Outcome part = Run(t, port + "[Iterations]\r\nCount=" + std::to_string(t.PartialCount) + "\r\n",
                                 [&](sim::SimProcess &sim) {
                                     ASSERT_TRUE(sim.Ok("SILENT AFTER " + std::to_string(answered)));
                                 });
        EXPECT_EQ(part.ExitCode, 0) << part.Err;
        EXPECT_NE(part.Err.find(Replaced(t.Missed, "@COM", part.Com)), std::string::npos) << part.Err;
        EXPECT_EQ(Occurrences(part.Err, " answered in "), 1u) << part.Err;
    }
}

// The log's name in a folder others may write to, where someone put a link to the runner's own
// file: the link is never written through. A run whose port is missing fails before it makes its
// log; one whose port is there names the link, leaves it and fails before sending anything.
TEST_F(TestToolPrograms, ALinkAtTheLogsNameIsNeverWrittenThrough)
{
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path own = root / "own.txt";
    const std::string precious = "the runner's own file\r\n";
    const fs::path log = shared / "run.log";
    const struct {
        const char *what, *port, *says;
    } cases[] = {
        {"port missing", "COM77", "Port COM77 is not present: the automatic test did not run.\n"},
        {"port there", "@COM", "Cannot write the log file @LOG: it is a link, not a file, and is left as it is: "
                               "the automatic test did not run.\n"},
    };
    for (const Tool &t : kTools) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(t.Program) + ", " + c.what);
            WriteFile(own, precious);
            fs::remove(log);
            fs::create_symlink(own, log);
            const Outcome o = Run(t, std::string("[Port]\r\nName=") + c.port + "\r\n" + t.Keys + "[Logfile]\r\nName=" +
                                         log.string() + "\r\n[Iterations]\r\nCount=1\r\n");
            EXPECT_EQ(o.ExitCode, 1) << o.Err;
            EXPECT_NE(o.Err.find(Replaced(c.says, "@LOG", log.string())), std::string::npos) << o.Err;
            EXPECT_EQ(ReadFile(own), precious);
            EXPECT_TRUE(fs::is_symlink(log));
            EXPECT_EQ(fs::read_symlink(log), own);
            EXPECT_EQ(o.Frames, 0);
        }
    }
}

// The auto-communication file and -A may both name the port to test. Where both do and the two
// differ, nobody can tell which one the run was meant for: nothing is sent, the console names
// both, and the run ends with 1 (before, the file's port was tested without a word and the run
// passed). Where the file names none, -A's port is tested and the console says so. (Where
// neither names one, COM1 is tested, as said on the console: ChooseAutoCommPort's own test, as
// COM1 may be a serial port of the machine that runs the tests.)
TEST_F(TestToolPrograms, TheFileAndTheOptionNameOnePortOrTheRunTestsNothing)
{
    // Not the default port: a run that fell back to COM1 would find no port there.
    SimPort = "COM40";
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.Program);
        const std::string count = std::string(t.Keys) + "[Iterations]\r\nCount=1\r\n";
        const std::string file = std::string(t.AutoBase) + ".ini";

        const Outcome both = Run(t, "[Port]\r\nName=@COM\r\n" + count, {}, {"-A", "COM77"});
        EXPECT_EQ(both.ExitCode, 1) << both.Err;
        EXPECT_NE(both.Err.find(std::string(t.Program) + ": Error: " + (both.Data / file).string() + " names " + both.Com +
                                " ([Port] Name), -A COM77 names COM77: which port to test is unclear (name it once, or "
                                "the same in both): the automatic test did not run.\n"),
                  std::string::npos)
            << both.Err;
        EXPECT_EQ(both.Frames, 0);

        // The same port in both, written differently (Q60Desk gives -A the port's number), is one port.
        const Outcome same = Run(t, "[Port]\r\nName=@COM\r\n" + count, {}, {"-A", "@NUM"});
        EXPECT_EQ(same.ExitCode, 0) << same.Err;
        EXPECT_EQ(same.Err.find("[Port] Name"), std::string::npos) << same.Err;
        EXPECT_GT(same.Frames, 0);

        const Outcome option = Run(t, count, {}, {"-A", "@COM"});
        EXPECT_EQ(option.ExitCode, 0) << option.Err;
        EXPECT_NE(option.Err.find(std::string(t.Program) + ": " + (option.Data / file).string() +
                                  " names no port ([Port] Name): " + option.Com + ", the port of -A, is tested.\n"),
                  std::string::npos)
            << option.Err;
        EXPECT_GT(option.Frames, 0);

    }
}

// A switch given twice with different values, or written with "=", names no port, nor does an
// -A whose port field is empty (as a script with an empty variable passes it): the run tests
// nothing, says why and ends with 1. Before, the first -A's port was tested, and the empty port
// field left the file's or COM1. The same value twice is one value.
TEST_F(TestToolPrograms, ASwitchOfTwoValuesOrAnOptionWithoutItsPortTestsNothing)
{
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.Program);
        const std::string count = std::string(t.Keys) + "[Iterations]\r\nCount=1\r\n";
        const struct {
            std::string file;   // the file's port lines
            std::vector<std::string> args;
            std::string said;   // after "<Program>: Error: "
        } cases[] = {
            {"", {"-A", "@COM", "-A", "COM77"},
             "-A is given twice, as \"@COM\" and as \"COM77\": which one is meant is unclear (give it once): the "
             "automatic test did not run.\n"},
            {"[Port]\r\nName=@COM\r\n", {"-A", "@COM", "-HANDLE", "5", "-HANDLE", "7"},
             "-HANDLE is given twice, as \"5\" and as \"7\": which one is meant is unclear (give it once): the "
             "automatic test did not run.\n"},
            {"", {"-A=@COM"},
             "\"-A=@COM\" is no switch: the value of -A is the parameter after it (-A @COM): the automatic test did not "
             "run.\n"},
            {"[Port]\r\nName=@COM\r\n", {"-A", ",1"},
             "-A ,1 names no port (the field before the first comma): a run that nobody watches takes no default port: "
             "the automatic test did not run.\n"},
            // What the tool does not know: beside it, what it knows.
            {"[Port]\r\nName=@COM\r\n", {"-AUTOEXECUTE", "fw.hex"},
             "\"-AUTOEXECUTE\" is no switch of @PROG.\n@PROG knows these switches: -A port[,addr[,baud[,link]]], -X, "},
            {"[Port]\r\nName=@COM\r\n", {"-A", "@COM", "stray"},
             "\"stray\" is no switch of @PROG and no switch's value: the automatic test did not run.\n"},
            {"[Port]\r\nName=@COM\r\n", {"-CTF=4"},
             "\"-CTF=4\" is no switch: the value of -CTF follows its name at once (-CTF4)"},
            {"[Port]\r\nName=@COM\r\n", {"-HANDLE", "x5"}, "-HANDLE x5: a window handle is a decimal number"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args.front() + " " + c.args.back());
            const Outcome o = Run(t, c.file + count, {}, c.args);
            EXPECT_EQ(o.ExitCode, 1) << o.Err;
            EXPECT_NE(o.Err.find(std::string(t.Program) + ": Error: " +
                                 Replaced(Replaced(c.said, "@COM", o.Com), "@PROG", t.Program)),
                      std::string::npos)
                << o.Err;
            EXPECT_FALSE(fs::exists(o.Docs / (std::string(t.AutoBase) + ".log")));
            EXPECT_EQ(o.Frames, 0);
        }
        const Outcome same = Run(t, count, {}, {"-A", "@COM", "-A", "@COM"});
        EXPECT_EQ(same.ExitCode, 0) << same.Err;
        EXPECT_GT(same.Frames, 0);
    }
}

// Started by hand, a tool names on the console what it does not take of its command line, and
// beside a switch it does not know, those it knows; it works on without what it refused and ends
// with 1 when closed, where a line it takes whole ends with 0. Before, a switch it did not know was
// passed over without a word.
TEST_F(TestToolPrograms, ByHandALineWithWhatTheToolDoesNotTakeIsNamedAndEndsWithOne)
{
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.Program);
        const struct {
            std::vector<std::string> args;
            int code;
            std::string said;   // on the console, '' for nothing of the line
        } cases[] = {
            {{"-A", "@COM", "-AUTOEXECUTE"}, 1,
             std::string(t.Program) + ": \"-AUTOEXECUTE\" is no switch of " + t.Program + ".\n" + t.Program + ": " +
                 t.Program + " knows these switches: -A port[,addr[,baud[,link]]], -X, "},
            {{"-A", "@COM", "-A", "COM77"}, 1,
             std::string(t.Program) + ": -A is given twice, as \"@COM\" and as \"COM77\": which one is meant is "
                                      "unclear (give it once).\n"},
            {{"-A", "@COM", "-X", "-HANDLE", "0"}, 0, ""},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args.back());
            const Outcome o = RunByHand(t, c.args);
            EXPECT_EQ(o.ExitCode, c.code) << o.Err;
            if (c.said.empty()) {
                EXPECT_EQ(o.Err.find("switch"), std::string::npos) << o.Err;
            } else {
                EXPECT_NE(o.Err.find(Replaced(c.said, "@COM", o.Com)), std::string::npos) << o.Err;
            }
            EXPECT_EQ(o.Frames, 0);
        }
    }
}

// The IBIS line's baud rate follows the port's rule: a file and -A that name two rates leave the
// run not knowing which line it is meant for (nothing sent, exit 1); where the file names none,
// -A's is tested and said. The rate of -A for another link (Q60Desk passes the rate an analyzer
// was found at, 38400 for VKX) leaves the file's, as said on the console.
TEST_F(TestToolPrograms, TheIbisBaudRateOfTheFileAndTheOptionIsOneOrTheRunTestsNothing)
{
    const Tool &t = kTools[1];
    ASSERT_STREQ(t.Program, "VkxIbisTest");
    const auto keys = [&](const std::string &Speed) {
        return "[Port]\r\nName=@COM\r\n" + Speed + t.Keys + "[Iterations]\r\nCount=1\r\n";
    };
    const std::string file = std::string(t.AutoBase) + ".ini";

    const Outcome two = Run(t, keys("Speed=9600\r\n"), {}, {"-A", "@COM,1,1200,I"});
    EXPECT_EQ(two.ExitCode, 1) << two.Err;
    EXPECT_NE(two.Err.find("VkxIbisTest: Error: " + (two.Data / file).string() +
                           " names 9600 Bd ([Port] Speed), -A " + two.Com +
                           ",1,1200,I names 1200 Bd: which baud rate to test is unclear (name it once, or the same in "
                           "both): the automatic test did not run.\n"),
              std::string::npos)
        << two.Err;
    EXPECT_EQ(two.Frames, 0);

    const Outcome option = Run(t, keys(""), {}, {"-A", "@COM,1,1200,I"});
    EXPECT_EQ(option.ExitCode, 0) << option.Err;
    EXPECT_NE(option.Err.find("VkxIbisTest: " + (option.Data / file).string() +
                              " names no baud rate ([Port] Speed): 1200 Bd, the baud rate of -A, is tested.\n"),
              std::string::npos)
        << option.Err;
    EXPECT_GT(option.Frames, 0);

    // A rate the file names that is none of the baud box's (a word, a sign, 0, a rate the tool does
    // not offer, nothing): the box's own rate was tested in its place without a word.
    const std::string offered = "1200, 2400, 4800, 9600, 14400, 19200, 38400";
    const struct {
        std::string speed, said;
    } unusable[] = {
        {"abc", "names the baud rate \"abc\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")"},
        {"1200x", "names the baud rate \"1200x\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")"},
        {"0", "names the baud rate \"0\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")"},
        {"-1200", "names the baud rate \"-1200\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")"},
        {"300", "names the baud rate \"300\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")"},
        {"", "names no baud rate in [Port] Speed (its value is empty): give one of " + offered +
                 " there, or leave the key out for 1200"},
    };
    for (const auto &u : unusable) {
        SCOPED_TRACE("Speed=" + u.speed);
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-A", "@COM,1,1200,I"}}) {
            const Outcome o = Run(t, keys("Speed=" + u.speed + "\r\n"), {}, args);
            EXPECT_EQ(o.ExitCode, 1) << o.Err;
            EXPECT_NE(o.Err.find("VkxIbisTest: Error: " + (o.Data / file).string() + " " + u.said +
                                 ": the automatic test did not run.\n"),
                      std::string::npos)
                << o.Err;
            EXPECT_EQ(o.Frames, 0);
        }
    }

    const Outcome vkx = Run(t, keys("Speed=1200\r\n"), {}, {"-A", "@COM,1,38400,-"});
    EXPECT_EQ(vkx.ExitCode, 0) << vkx.Err;
    EXPECT_NE(vkx.Err.find("VkxIbisTest: -A " + vkx.Com + ",1,38400,- names the baud rate of another link than IBIS: 1200 Bd, the rate of " +
                           (vkx.Data / file).string() + ", is tested.\n"),
              std::string::npos)
        << vkx.Err;
    EXPECT_GT(vkx.Frames, 0);
}

// A value of the auto-communication file that is none its key takes (a word, a sign, a number out
// of the tool's range, nothing after the "=") had the key's default tested in its place, and the
// log looked like success: each is named with the file and the key, every one of a file at once,
// and nothing is sent (exit 1). A key the tool does not take is none of its business.
TEST_F(TestToolPrograms, AValueOfTheFileThatIsNoneOfItsKeyIsNamedAndNothingIsSent)
{
    const std::string count = "[Iterations]\r\nCount=1\r\n";
    const std::string addresses = "[Address]\r\nMin=1\r\nMax=1\r\n";
    const std::string port = "[Port]\r\nName=@COM\r\n";
    const std::string nines = "1..999999999";
    const struct {
        int tool;              // in kTools
        std::string file;      // "@COM" the simulator's port
        std::string said;      // after the file's name; '' where the run goes on
    } cases[] = {
        {0, port + "[Address]\r\nMin=abc\r\nMax=1\r\n" + count,
         "names the first address \"abc\" ([Address] Min), which is no decimal number in 1..239"},
        {0, port + "[Address]\r\nMin=1\r\nMax=abc\r\n" + count,
         "names the last address \"abc\" ([Address] Max), which is no decimal number in 1..239"},
        {0, port + "[Address]\r\nMin=1\r\nMax=240\r\n" + count,
         "names the last address \"240\" ([Address] Max), which is no decimal number in 1..239"},
        {0, port + "[Address]\r\nMin=+1\r\nMax=1\r\n" + count,
         "names the first address \"+1\" ([Address] Min), which is no decimal number in 1..239"},
        {0, port + addresses + "[Iterations]\r\nCount=abc\r\n",
         "names the count \"abc\" ([Iterations] Count), which is no decimal number in " + nines},
        {0, port + addresses + "[Iterations]\r\nCount=\r\n",
         "names no count in [Iterations] Count (its value is empty): give a decimal number in " + nines +
             " there, or leave the key out for 10"},
        {0, "[Port]\r\nName=\r\n" + addresses + count,
         "names no port in [Port] Name (its value is empty): give the port to test there, or leave the key out "
         "for the port of -A or COM1"},
        {0, port + addresses + "[Logfile]\r\nName=\r\n" + count,
         "names no log in [Logfile] Name (its value is empty): give the log's file name there, or leave the key "
         "out for VKXAutoComm.log in the documents folder"},
        // Every value that is none at once, in the order of the file's reading.
        {0, port + "[Address]\r\nMin=abc\r\nMax=1\r\n[Iterations]\r\nCount=-1\r\n",
         "names the first address \"abc\" ([Address] Min), which is no decimal number in 1..239.\n@FILE names "
         "the count \"-1\" ([Iterations] Count), which is no decimal number in " + nines},
        {1, port + "[Address]\r\nMin=0\r\nMax=1\r\n" + count,
         "names the first address \"0\" ([Address] Min), which is no decimal number in 1..63"},
        {1, port + "[Address]\r\nMin=1\r\nMax=64\r\n" + count,
         "names the last address \"64\" ([Address] Max), which is no decimal number in 1..63"},
        {1, port + addresses + "[Iterations]\r\nCount=1x\r\n",
         "names the count \"1x\" ([Iterations] Count), which is no decimal number in " + nines},
        {1, port + addresses + count + "[Aux]\r\nEchoTest=yes\r\n",
         "names the value \"yes\" ([Aux] EchoTest), which is no decimal number (0 is off, any other number on)"},
        {1, port + addresses + count + "[Aux]\r\nResetErrors=\r\n",
         "names no value in [Aux] ResetErrors (its value is empty): give 1 (on) or 0 (off) there, or leave the "
         "key out for 0"},
        {1, port + addresses + count + "[Aux]\r\nPolling=abc\r\nHexNumbers=2\r\n", ""},
        {2, port + "[Iterations]\r\nCount=abc\r\n",
         "names the count \"abc\" ([Iterations] Count), which is no decimal number in " + nines},
        {2, port + "[Iterations]\r\nCount=1\r\nTimeout=abc\r\n",
         "names the time-out \"abc\" ([Iterations] Timeout), which is no decimal number in 0..2147483"},
        {2, port + count + "[Aux]\r\nPolling=\r\n",
         "names no value in [Aux] Polling (its value is empty): give 1 (on) or 0 (off) there, or leave the key "
         "out for 1"},
        {2, port + count + "[Aux]\r\nClearCounts=on\r\n",
         "names the value \"on\" ([Aux] ClearCounts), which is no decimal number (0 is off, any other number on)"},
        {2, port + "[Address]\r\nMin=abc\r\nMax=abc\r\n" + count + "[Aux]\r\nEchoTest=abc\r\n", ""},
    };
    for (const auto &c : cases) {
        const Tool &t = kTools[c.tool];
        SCOPED_TRACE(std::string(t.Program) + ": " + c.file);
        const Outcome o = Run(t, c.file);
        const std::string file = (o.Data / (std::string(t.AutoBase) + ".ini")).string();
        if (c.said.empty()) {
            EXPECT_EQ(o.ExitCode, 0) << o.Err;
            EXPECT_EQ(o.Err.find(file + " names"), std::string::npos) << o.Err;
            EXPECT_GT(o.Frames, 0);
            continue;
        }
        EXPECT_EQ(o.ExitCode, 1) << o.Err;
        EXPECT_NE(o.Err.find(std::string(t.Program) + ": Error: " + file + " " + Replaced(c.said, "@FILE", file) +
                             ": the automatic test did not run.\n"),
                  std::string::npos)
            << o.Err;
        EXPECT_EQ(o.Frames, 0);
    }
}

// The file's values by one rule in all three tools, as a switch's are. A key written twice with two
// values (in its section, or in its section written twice) had the first tested without a word;
// a number in hexadecimal was taken in [Aux] (Polling=0x0 as 0) and refused in Count; Count=0
// tested one sweep (VkxIbisTest: one answer, not logged); a rate near one VkxIbisTest offers was
// tested at that rate (Speed=4711 at 4800, -A's 1201 as no clash with Speed=1200); a file saved
// as UTF-16 was read as empty and COM1 tested with the default count. Each row: the program, the
// file (its text and encoding), -A, what is sent, the exit code, the log. A refusal names the
// file and the key, sends nothing and writes no log; the same value twice, a key in the second
// place of its section and every encoding of a Windows editor run as written.
TEST_F(TestToolPrograms, EveryValueOfTheFileIsTakenByOneRuleOrNothingIsSent)
{
    const std::string port = "[Port]\r\nName=@COM\r\n";
    const std::string one = "[Address]\r\nMin=1\r\nMax=1\r\n";
    const std::string refusedCount = "names the count \"0\" ([Iterations] Count), which is no decimal number in 1..999999999";
    const std::string offered = "1200, 2400, 4800, 9600, 14400, 19200, 38400";
    const std::string umlaut = "Pr\xC3\xBC" "fung.log";   // the log's name as the file system has it
    // The text in UTF-16 (latin-1 characters), behind its byte order mark or without it.
    const auto utf16 = [](bool Big, bool Mark) {
        return [Big, Mark](const std::string &Text) {
            std::string b = !Mark ? std::string() : Big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
            for (char c : Text)
                b += Big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
            return b;
        };
    };
    const auto utf8Mark = [](const std::string &Text) { return "\xEF\xBB\xBF" + Text; };
    enum { Vkx, Ibis, J1708 };
    const struct {
        int tool;                  // in kTools
        std::string file;          // its text, "@COM" the simulator's port
        std::function<std::string(const std::string &)> encode;   // its bytes (none: the text's)
        std::vector<std::string> args;
        std::string said;          // on the console after "<Program>: Error: <file> "; '' for a run
        int sweeps;                // the run's sweeps (VkxJ1708Test: polls), 0 for a refusal
        std::string log = "";      // the log's name in the documents folder ('' for the default)
    } rows[] = {
        {Vkx, port + one + "[Iterations]\r\nCount=1\r\nCount=abc\r\n", {}, {},
         "names [Iterations] Count twice, as \"1\" and as \"abc\": which one is meant is unclear (give it once)", 0},
        {Vkx, port + one + "[Iterations]\r\nCount=1\r\n[Port]\r\nName=COM77\r\n", {}, {},
         "names [Port] Name twice, as \"@COM\" and as \"COM77\": which one is meant is unclear (give it once)", 0},
        {Vkx, port + one + "[Iterations]\r\nCount=2\r\n[Port]\r\nName = @COM\r\n[Iterations]\r\ncount=2\r\n", {}, {}, "", 2},
        // The count in the second [Iterations]: 2 sweeps, where 10 were tested.
        {Vkx, port + "[Iterations]\r\n" + one + "[Iterations]\r\nCount=2\r\n", {}, {}, "", 2},
        {Vkx, port + one + "[Iterations]\r\nCount=0\r\n", {}, {}, refusedCount, 0},
        {Vkx, port + one + "[Iterations]\r\nCount=0x1\r\n", {}, {},
         "names the count \"0x1\" ([Iterations] Count), which is no decimal number in 1..999999999", 0},
        {Vkx, port + one + "[Logfile]\r\nName=Pr\xFC" "fung.log\r\n[Iterations]\r\nCount=2\r\n", utf16(false, true), {}, "", 2,
         umlaut},
        {Vkx, port + one + "[Logfile]\r\nName=Pr\xFC" "fung.log\r\n[Iterations]\r\nCount=2\r\n", utf16(true, true), {}, "", 2,
         umlaut},
        {Vkx, port + one + "[Logfile]\r\nName=" + umlaut + "\r\n[Iterations]\r\nCount=2\r\n", utf8Mark, {}, "", 2, umlaut},
        {Vkx, port + one + "[Logfile]\r\nName=Pr\xFC" "fung.log\r\n[Iterations]\r\nCount=2\r\n", {}, {}, "", 2, umlaut},
        {Vkx, port + one + "[Iterations]\r\nCount=2\r\n", utf16(false, false), {},
         "@NUL", 0},
        {Ibis, port + one + "[Iterations]\r\nCount=2\r\n", utf16(false, true), {}, "", 2},
        {Ibis, port + one + "[Iterations]\r\nCount=0\r\n", {}, {}, refusedCount, 0},
        {Ibis, port + one + "[Iterations]\r\nCount=1\r\n[Aux]\r\nEchoTest=0x0\r\n", {}, {},
         "names the value \"0x0\" ([Aux] EchoTest), which is no decimal number (0 is off, any other number on)", 0},
        {Ibis, port + "Speed=4711\r\n" + one + "[Iterations]\r\nCount=1\r\n", {}, {},
         "names the baud rate \"4711\" ([Port] Speed), which is none this tool offers for IBIS (" + offered + ")", 0},
        {Ibis, port + "Speed=1200\r\n" + one + "[Iterations]\r\nCount=1\r\n", {}, {"-A", "@COM,1,1201,S"},
         "@-A @COM,1,1201,S names the baud rate 1201, which is none this tool offers for IBIS (" + offered + ")", 0},
        {Ibis, port + "Speed=1200\r\n" + one + "[Iterations]\r\nCount=1\r\n", {}, {"-A", "@COM,1,1200,S"}, "", 1},
        {Ibis, port + "Speed=1200\r\n" + one + "[Iterations]\r\nCount=1\r\n[Port]\r\nSpeed=2400\r\n", {}, {},
         "names [Port] Speed twice, as \"1200\" and as \"2400\": which one is meant is unclear (give it once)", 0},
        {Ibis, port + "Speed=1200\r\nSpeed=1200\r\n" + one + "[Iterations]\r\nCount=1\r\n", {}, {}, "", 1},
        {J1708, port + "[Iterations]\r\nCount=1\r\n[Aux]\r\nPolling=0x0\r\n", {}, {},
         "names the value \"0x0\" ([Aux] Polling), which is no decimal number (0 is off, any other number on)", 0},
        {J1708, port + "[Iterations]\r\nCount=1\r\n[Aux]\r\nPolling=$0\r\n", {}, {},
         "names the value \"$0\" ([Aux] Polling), which is no decimal number (0 is off, any other number on)", 0},
        {J1708, port + "[Iterations]\r\nCount=1\r\nTimeout=0x5\r\n", {}, {},
         "names the time-out \"0x5\" ([Iterations] Timeout), which is no decimal number in 0..2147483", 0},
        {J1708, port + "[Iterations]\r\nCount=1\r\n[Aux]\r\nHexNumbers=1\r\n[AUX]\r\nhexnumbers=0\r\n", {}, {},
         "names [Aux] HexNumbers twice, as \"1\" and as \"0\": which one is meant is unclear (give it once)", 0},
        {J1708, port + "[Iterations]\r\nCount=0\r\n", {}, {}, refusedCount, 0},
        {J1708, port + "[Iterations]\r\nCount=2\r\n[Aux]\r\nHexNumbers=2\r\n", utf16(true, true), {}, "", 2},
    };
    for (const auto &r : rows) {
        const Tool &t = kTools[r.tool];
        SCOPED_TRACE(std::string(t.Program) + ": " + r.file + (r.args.empty() ? "" : " " + r.args.back()));
        Encode = r.encode;
        const Outcome o = Run(t, r.file, {}, r.args);
        const std::string file = (o.Data / (std::string(t.AutoBase) + ".ini")).string();
        const fs::path log = o.Docs / (r.log.empty() ? std::string(t.AutoBase) + ".log" : r.log);
        if (r.said.empty()) {
            EXPECT_EQ(o.ExitCode, 0) << o.Err;
            EXPECT_EQ(o.Err.find("Error"), std::string::npos) << o.Err;
            EXPECT_GT(o.Frames, 0);
            const std::string lines = ReadFile(log);
            EXPECT_EQ(SweepLines(lines), r.sweeps) << lines;
            continue;
        }
        std::string said = r.said == "@NUL" ? "Cannot read " + file +
                                                  ": it holds NUL characters, which are no text (save it as text: ANSI, "
                                                  "UTF-8 or Unicode with its byte order mark)"
                           : r.said[0] == '@' ? Replaced(r.said.substr(1), "@COM", o.Com)
                                              : file + " " + Replaced(r.said, "@COM", o.Com);
        EXPECT_EQ(o.ExitCode, 1) << o.Err;
        EXPECT_NE(o.Err.find(std::string(t.Program) + ": Error: " + said + ": the automatic test did not run.\n"),
                  std::string::npos)
            << o.Err;
        EXPECT_EQ(o.Frames, 0);
        EXPECT_FALSE(fs::exists(log));
    }
    Encode = {};
}

// A tool's settings file is written at the end of the run, as every file only in the place of
// a file: a link someone put at its name (to the runner's own file) is named and left as it is,
// and the run, which did its test, still ends with 0.
TEST_F(TestToolPrograms, ALinkAtTheSettingsFilesNameIsNeverWrittenThrough)
{
    const fs::path own = root / "own.ini";
    const std::string precious = "[GUI]\r\nUseingWorkersDesk=0\r\n";
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.Program);
        WriteFile(own, precious);
        const std::string settings = std::string(t.Program) + ".ini";
        fs::path link;
        const Outcome o = Run(t, std::string("[Port]\r\nName=@COM\r\n") + t.Keys + "[Iterations]\r\nCount=1\r\n",
                              [&](sim::SimProcess &) {
                                  link = fs::path(std::getenv("XDG_DATA_HOME")) / "norv-Haus" / settings;
                                  fs::create_symlink(own, link);
                              });
        EXPECT_EQ(o.ExitCode, 0) << o.Err;
        EXPECT_NE(o.Err.find(std::string(t.Program) + ": Unable to write to " + link.string() +
                             ": it is a link, not a file, and is left as it is\n"),
                  std::string::npos)
            << o.Err;
        EXPECT_EQ(ReadFile(own), precious);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), own);
    }
}
