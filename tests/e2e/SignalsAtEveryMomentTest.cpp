// Every program of the suite, started as a depot script starts it (the program itself, no test
// mode answering its boxes) on the demo installation, stopped by SIGTERM, SIGINT or SIGHUP at
// the moments a caller may send it: the moment it starts, before its event loop runs; while a
// box of its start waits on the screen; while its query reads the analyzer. It ends as its
// close ends it, with the exit code of its run and the console line that names the signal,
// never by the signal's own default; a box open then gets the answer that gives up; and what
// it says after the signal says that the signal stopped it.
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace q60test;

namespace {

const auto *const qtEnv = AddQtCoreApplication("SignalsAtEveryMomentTest");

const char *const DemoFirmware = "Q60C_FW0513_DEMO.HEX";
const char *const AutoParams =
    "[Interface]\r\nPort Name=@COM\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n";

std::string Replaced(std::string Text, const std::string &What, const std::string &By)
{
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + By.size()))
        Text.replace(p, What.size(), By);
    return Text;
}

bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

int Times(const std::string &Text, const std::string &Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

const char *SignalName(int Signal) { return Signal == SIGTERM ? "SIGTERM" : Signal == SIGINT ? "SIGINT" : "SIGHUP"; }

// A program's start: in Args "@COM" is the simulator's port, "@NUM" its number, "@FW" the
// demo's firmware folder; DataFile (in the data folder, '' for none) holds DataText, with
// "@ROOT" for the case's own folder.
struct TStart {
    const char *Program;
    const char *Scenario;
    std::vector<std::string> Args;
    const char *DataFile = "";
    const char *DataText = "";
};

// The by-hand start of every program, and the unattended start of each that has one.
const std::vector<TStart> &ByHand()
{
    static const std::vector<TStart> starts = {
        {"Q60Desk", "vkx.ini", {}},
        {"Q60_Update", "update.ini", {}},
        {"KeloAssign", "assign.ini", {}},
        {"Q60_Boot", "boot.ini", {}},
        {"VkxTest", "vkx.ini", {}},
        {"VkxJ1708Test", "j1708.ini", {}},
        {"VkxIbisTest", "ibis.ini", {}},
        {"Q60_Assistant", "assistant.ini", {}},
        {"KeloCanAddressTool", "cantool-one.ini", {"-CANDLLCANUSB.DLL"}},
    };
    return starts;
}

const std::vector<TStart> &Unattended()
{
    static const std::vector<TStart> starts = {
        {"Q60_Update", "update.ini", {"-A", "@COM,1,38400,-", "-AUTOEXEC", std::string("@FW/") + DemoFirmware}},
        {"KeloAssign", "assign.ini", {"-AUTO"}, "AutoParams.ini", AutoParams},
        {"Q60_Boot", "boot.ini", {"-PORT", "@COM", "-AUTOEXEC", std::string("@FW/") + DemoFirmware + ",41"}},
        {"VkxTest", "vkx.ini", {"-CTF2"}, "VKXAutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=@ROOT/VkxTest.log\r\n"
         "[Iterations]\r\nCount=1\r\n"},
        {"VkxJ1708Test", "j1708.ini", {"-CTF4"}, "J1708AutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Logfile]\r\nName=@ROOT/VkxJ1708Test.log\r\n[Iterations]\r\nCount=1\r\n"},
        {"VkxIbisTest", "ibis.ini", {"-CTF4"}, "IBISAutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=@ROOT/VkxIbisTest.log\r\n"
         "[Iterations]\r\nCount=1\r\n"},
        {"Q60_Assistant", "assistant.ini", {"-A", "@NUM,1,1200,I", "-Q"}},
        {"KeloCanAddressTool", "cantool-one.ini", {"-CANDLLCANUSB.DLL", "-a", "slave"}},
    };
    return starts;
}

class SignalsAtEveryMoment : public ::testing::Test {
protected:
    void SetUp() override { root = FreshTestFolder("signalsateverymoment"); }
    void TearDown() override { fs::remove_all(root); }

    // The demo installation of a case of its own, S's data file written; S's arguments.
    std::vector<std::string> Prepare(DemoInstallation &Demo, const TStart &S)
    {
        const fs::path run = root / (std::string(S.Program) + "-" + std::to_string(++runs));
        Demo.Start(run, S.Scenario);
        if (::testing::Test::HasFatalFailure())
            return {};
        const std::string port = Demo.Sim.ComName;
        const auto fill = [&](std::string Text) {
            Text = Replaced(Text, "@COM", port);
            Text = Replaced(Text, "@NUM", port.substr(3));
            Text = Replaced(Text, "@FW", Demo.Firmware().string());
            return Replaced(Text, "@ROOT", run.string());
        };
        if (*S.DataFile)
            WriteFile(Demo.Data() / S.DataFile, fill(S.DataText));
        std::vector<std::string> args;
        for (const std::string &a : S.Args)
            args.push_back(fill(a));
        return args;
    }

    // The program started with the termination signals held back from its first instruction
    // on (a signal mask it inherits): Signal, sent the moment it runs, comes as soon as the
    // program takes such signals at all, whatever it has done by then.
    static DemoInstallation::Sent RunSignalledAtItsStart(const std::string &Program,
                                                         const std::vector<std::string> &Args, int Signal)
    {
        QProcess p;
        p.setChildProcessModifier([] {
            sigset_t held;
            sigemptyset(&held);
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                sigaddset(&held, s);
            ::sigprocmask(SIG_BLOCK, &held, nullptr);
        });
        StartUnattended(p, Program, Args);
        if (p.waitForStarted(10000))
            ::kill(static_cast<pid_t>(p.processId()), Signal);
        return DemoInstallation::Finish(p, int(60000 * SlowdownFactor()));
    }

    fs::path root;
    int runs = 0;
};

} // namespace

// A signal the moment a program starts, before its settings, its language or its window: it
// ends as its close ends it, started by hand with 0, an unattended run, which did not do its
// job, with 1; nothing reached the analyzer, and nothing else is said of the run.
TEST_F(SignalsAtEveryMoment, ASignalAtTheStartEndsTheProgramAsItsClose)
{
    const struct {
        const std::vector<TStart> &starts;
        int code;
    } tables[] = {{ByHand(), 0}, {Unattended(), 1}};
    int n = 0;
    for (const auto &t : tables)
        for (const TStart &s : t.starts) {
            const int signal = std::vector<int>{SIGTERM, SIGINT, SIGHUP}[size_t(n++ % 3)];
            SCOPED_TRACE(std::string(s.Program) + (s.Args.empty() ? "" : " " + s.Args.front()) + ", " +
                         SignalName(signal));
            DemoInstallation demo;
            const std::vector<std::string> args = Prepare(demo, s);
            ASSERT_FALSE(HasFatalFailure());
            const auto r = RunSignalledAtItsStart(s.Program, args, signal);
            EXPECT_EQ(r.Code, t.code) << r.Err;
            const std::string said = std::string(s.Program) + ": stopped by " + SignalName(signal) + ".";
            EXPECT_EQ(Times(r.Err, said), 1) << r.Err;
            EXPECT_EQ(Times(r.Err, "stopped by"), 1) << r.Err;
            EXPECT_EQ(demo.Sim.Command("FRAMES"), "OK 0") << r.Err;
        }
}

// A box of the start that waits on the screen when the signal comes (the warning that the
// definition file is missing, the notice that the plain definition file was coded) is answered
// by giving up and told on the console; the program then ends as its close ends it, with the
// exit code of its run, and nothing reached the analyzer.
TEST_F(SignalsAtEveryMoment, ABoxOfTheStartOpenAtTheSignalIsAnsweredAndTheProgramEnds)
{
    const struct {
        TStart start;
        bool definitions;   // the plain definition file in the data folder, which the start codes
        const char *kind;   // the box's caption on the console
        const char *box;    // its text, as it begins
        int signal, code;
    } cases[] = {
        {{"Q60Desk", "vkx.ini", {}}, false, "Warning", "The definition file ", SIGTERM, 0},
        {{"Q60Desk", "vkx.ini", {}}, true, "Information", "File:", SIGHUP, 0},
        {{"Q60_Update", "update.ini", {}}, true, "Information", "File:", SIGINT, 0},
        {{"KeloAssign", "assign.ini", {}}, true, "Information", "File:", SIGTERM, 0},
        {{"KeloAssign", "assign.ini", {}}, false, "Warning", "The definition file ", SIGHUP, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start.Program) + ", " + SignalName(c.signal));
        DemoInstallation demo;
        const std::vector<std::string> args = Prepare(demo, c.start);
        ASSERT_FALSE(HasFatalFailure());
        if (!c.definitions)
            for (const char *f : {"Q60Desk.kut", "Q60Desk.kuc"})
                fs::remove(demo.Data() / f);
        const ScopedEnv tell({{"Q60_TELL_BOXES", "1"}});
        QProcess p;
        StartUnattended(p, c.start.Program, args);
        const std::string waits = std::string(c.start.Program) + ": a box waits: " + c.box;
        std::string err = WaitForConsole(p, waits);
        ASSERT_FALSE(err.empty());
        const int code = StopWithSignal(p, c.signal);
        err += p.readAllStandardError().toStdString();
        EXPECT_EQ(code, c.code) << err;
        const std::string stopped = std::string(c.start.Program) + ": stopped by " + SignalName(c.signal) + ".";
        const size_t at = err.find(stopped);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_TRUE(Has(err.substr(at), std::string(c.start.Program) + ": " + c.kind + ": " + c.box)) << err;
        EXPECT_EQ(demo.Sim.Command("FRAMES"), "OK 0") << err;
        EXPECT_EQ(Times(err, "stopped by"), 1) << err;
    }
}

// A query cut short by the signal, at its first request (while it asks the analyzer who it is)
// or later in the read-out, says that the signal stopped it: neither that no analyzer
// was found nor that one may wait in its update module. The analyzer is back at its run level,
// and the run, which did not do its job, ends with 1.
TEST_F(SignalsAtEveryMoment, AQueryCutShortBySaysTheSignalStoppedIt)
{
    const struct {
        TStart start;
        int frames;     // the signal comes once the analyzer has had this many of the query's requests
        int signal;
    } cases[] = {
        {{"Q60_Update", "update.ini", {"-A", "@COM,1,38400,-", "-AUTOEXEC", std::string("@FW/") + DemoFirmware}},
         1, SIGTERM},
        {{"Q60_Update", "update.ini", {"-A", "@COM,1,38400,-", "-AUTOEXEC", std::string("@FW/") + DemoFirmware}},
         12, SIGHUP},
        {{"KeloAssign", "assign.ini", {"-AUTO"}, "AutoParams.ini", AutoParams}, 1, SIGINT},
        {{"KeloAssign", "assign.ini", {"-AUTO"}, "AutoParams.ini", AutoParams}, 12, SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start.Program) + " after " + std::to_string(c.frames) + " requests, " +
                     SignalName(c.signal));
        DemoInstallation demo;
        const std::vector<std::string> args = Prepare(demo, c.start);
        ASSERT_FALSE(HasFatalFailure());
        const std::string level = demo.Sim.Command("RUNLEVEL 1");
        // Slow enough a link for the signal to come while the query waits for the analyzer.
        ASSERT_EQ(demo.Sim.Command("SLOW 100"), "OK");
        QProcess p;
        StartUnattended(p, c.start.Program, args);
        std::string seen;
        const auto requests = [&] {
            const std::string n = demo.Sim.Command("FRAMES");
            return n.rfind("OK ", 0) == 0 && std::stoi(n.substr(3)) >= c.frames ? std::string("there") : n;
        };
        ASSERT_TRUE(WaitForAnswer(requests, "there", seen)) << seen;
        const int code = StopWithSignal(p, c.signal, 120000);
        ASSERT_EQ(demo.Sim.Command("SLOW 0"), "OK");
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_EQ(code, 1) << err;
        EXPECT_TRUE(Has(err, std::string(c.start.Program) + ": stopped by " + SignalName(c.signal) + ".")) << err;
        EXPECT_TRUE(Has(err, std::string("was stopped by ") + SignalName(c.signal) + " before it read the analyzer."))
            << err;
        EXPECT_FALSE(Has(err, "No KELO Analyzer found")) << err;
        EXPECT_FALSE(Has(err, "update module")) << err;
        EXPECT_EQ(demo.Sim.Command("RUNLEVEL 1"), level);
    }
}
