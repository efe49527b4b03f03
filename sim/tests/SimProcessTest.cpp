// q60sim as a program: it registers its pseudo-terminal in the ports table,
// answers frames written to that device and obeys its control channel.
#include "CPort.h"
#include "ComPortTable.h"
#include "SimTestSupport.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace q60test;

const std::string kIdRequest = B({0x4B, 0x45, 0x4C, 0x4F, 0x01, 0xFE, 0x02, 0x49, 0x10, 0x56});

class SimProcessTest : public SimPtyTest {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("SimProcessTest"); }
    void SetUp() override
    {
        dir = FreshTestFolder("simprocess");
        ASSERT_NO_FATAL_FAILURE(StartSimPty(dir.string(), ""));
    }
};

} // namespace

TEST_F(SimProcessTest, RegistersItsPortAndAnswers)
{
    TComPortMapping m;
    std::string error;
    ASSERT_TRUE(ResolveComPort(sim.ComName, m, error)) << error;
    EXPECT_EQ(m.Device, sim.Device);
    EXPECT_EQ(m.ControlSocket, sim.ControlName);
    EXPECT_EQ(sim.Command("PORT"), "OK " + sim.ComName + " " + sim.Device);

    std::string reply = Ask(kIdRequest, 38);
    ASSERT_EQ(reply.size(), 38u);
    EXPECT_EQ(reply.substr(0, 9), B({'K', 'E', 'L', 'O', 0xFE, 0x01, 30, 'I', 0x10}));
    EXPECT_EQ(sim.Command("FRAMES"), "OK 1");
    EXPECT_EQ(sim.Command("LASTFRAME"), "OK 4B 45 4C 4F 01 FE 02 49 10 56");

    // Frames for another address are left alone.
    std::string other = B({'K', 'E', 'L', 'O', 0x05, 0xFE, 0x02, 'I', 0x10});
    unsigned char c = 0xFF;
    for (char ch : other)
        c ^= static_cast<unsigned char>(ch);
    other += static_cast<char>(c);
    EXPECT_EQ(Ask(other, 1, 200), "");
}

TEST_F(SimProcessTest, ControlChannelShapesTheAnswers)
{
    ASSERT_TRUE(sim.Ok("SILENT 1"));
    EXPECT_EQ(Ask(kIdRequest, 1, 300), "");
    ASSERT_TRUE(sim.Ok("SILENT 0"));
    ASSERT_TRUE(sim.Ok("NOISE 78 79 7A"));
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    std::string got = Ask(kIdRequest, 10 + 3 + 38);
    EXPECT_EQ(got.substr(0, 13), kIdRequest + "xyz");
    EXPECT_EQ(got.size(), 51u);
    ASSERT_TRUE(sim.Ok("RESET"));
    ASSERT_TRUE(sim.Ok("DROP I"));
    EXPECT_EQ(Ask(kIdRequest, 1, 300), "");
    ASSERT_TRUE(sim.Ok("DROP OFF"));
    EXPECT_EQ(Ask(kIdRequest, 38).size(), 38u);
    EXPECT_EQ(sim.Command("NOISE zz"), "ERR NOISE takes hex bytes or OFF");
    EXPECT_EQ(sim.Command("BOGUS").rfind("ERR", 0), 0u);
}

// A link that fails part-way through a run: the requests counted from the command on are
// answered up to the number given, every one after it finds the analyzers silent; requests
// to an address nobody has count as well. SILENT 0 and RESET end the countdown.
TEST_F(SimProcessTest, SilentAfterAnswersThatManyRequestsThenNone)
{
    std::string other = B({'K', 'E', 'L', 'O', 0x05, 0xFE, 0x02, 'I', 0x10});
    unsigned char c = 0xFF;
    for (char ch : other)
        c ^= static_cast<unsigned char>(ch);
    other += static_cast<char>(c);
    ASSERT_TRUE(sim.Ok("SILENT AFTER 2"));
    EXPECT_EQ(Ask(kIdRequest, 38).size(), 38u);
    EXPECT_EQ(Ask(other, 1, 200), "");
    EXPECT_EQ(Ask(kIdRequest, 1, 300), "");
    EXPECT_EQ(Ask(kIdRequest, 1, 300), "");
    EXPECT_EQ(sim.Command("FRAMES"), "OK 4");
    ASSERT_TRUE(sim.Ok("SILENT 0"));
    EXPECT_EQ(Ask(kIdRequest, 38).size(), 38u);
    // Ended before it ran out: the analyzers go on answering.
    for (const char *end : {"SILENT 0", "RESET"}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(sim.Ok("SILENT AFTER 1"));
        ASSERT_TRUE(sim.Ok(end));
        EXPECT_EQ(Ask(kIdRequest, 38).size(), 38u);
        EXPECT_EQ(Ask(kIdRequest, 38).size(), 38u);
    }
    // SILENT AFTER 0: the very next request goes unanswered.
    ASSERT_TRUE(sim.Ok("SILENT AFTER 0"));
    EXPECT_EQ(Ask(kIdRequest, 1, 300), "");
    for (const char *bad : {"SILENT AFTER", "SILENT AFTER x", "SILENT AFTER -1"})
        EXPECT_EQ(sim.Command(bad), "ERR SILENT AFTER <number of requests still answered>") << bad;
}

// Commands of equipment that the scenario leaves out are named as such: the default one has
// no power-switched analyzer and nothing on the CAN bus.
TEST_F(SimProcessTest, CommandsOfEquipmentTheScenarioLacksSayWhatIsMissing)
{
    const struct {
        const char *line, *answer;
    } cases[] = {
        {"POWERCYCLE", "ERR POWERCYCLE: this scenario has no power-switched analyzer with a bootstrap loader "
                       "(boot.ini has one)"},
        {"BOOTSTATE", "ERR BOOTSTATE: this scenario has no power-switched analyzer with a bootstrap loader "
                      "(boot.ini has one)"},
        {"BOOTFAULT XOR 2", "ERR BOOTFAULT: this scenario has no power-switched analyzer with a bootstrap loader "
                            "(boot.ini has one)"},
        {"POWERPORT", "ERR POWERPORT: this scenario has no separate power-control port (boot.ini has one)"},
        {"CANCOVER 2 1", "ERR CANCOVER: this scenario has nothing on the simulated CAN bus (canbus.ini and "
                         "cantool.ini have sensors there)"},
        {"CANAPP 28001 STATE", "ERR CANAPP: this scenario has nothing on the simulated CAN bus (canbus.ini and "
                               "cantool.ini have sensors there)"},
        {"POWERCYCLES", "ERR unknown command or bad argument: POWERCYCLES"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim.Command(c.line), c.answer) << c.line;
}

TEST_F(SimProcessTest, RecordsModemLinesAndReadsMemory)
{
    EXPECT_EQ(sim.Command("GETMODEMLINES"), "OK RTS=0 DTR=0");
    ASSERT_TRUE(sim.Ok("MODEMLINES RTS=1 DTR=0"));
    EXPECT_EQ(sim.Command("GETMODEMLINES"), "OK RTS=1 DTR=0");
    EXPECT_FALSE(sim.Ok("MODEMLINES RTS=2 DTR=0"));
    EXPECT_EQ(sim.Command("READMEM 1 4000 2"), "OK FF FF");
    EXPECT_EQ(sim.Command("READMEM 1 7FFFF 2").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.Command("READMEM 9 0 1"), "ERR no analyzer at 9");
}

// The serial component reports the modem lines it sets on a simulated port.
TEST_F(SimProcessTest, ModemLinesSetByTheSerialComponentArrive)
{
    TCustomComPort port;
    port.SetPort(sim.ComName);
    ASSERT_NO_THROW(port.Open());
    port.SetRTS(true);
    port.SetDTR(false);
    std::string lines;
    for (int i = 0; i < 100 && lines != "OK RTS=1 DTR=0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = sim.Command("GETMODEMLINES");
    }
    EXPECT_EQ(lines, "OK RTS=1 DTR=0");
    port.SetDTR(true);
    port.SetRTS(false);
    for (int i = 0; i < 100 && lines != "OK RTS=0 DTR=1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = sim.Command("GETMODEMLINES");
    }
    EXPECT_EQ(lines, "OK RTS=0 DTR=1");
    port.Close();
}

// The serial component does not wait for the simulator's answers to its modem-line
// reports. Still, a request written after a report meets the lines it set, and a
// command sent after a report or a request is answered with them taken: every
// answer here is the first one asked, without waiting for the simulator to settle.
TEST_F(SimProcessTest, ReportsRequestsAndCommandsAreTakenInTheOrderWritten)
{
    TCustomComPort port;
    port.SetPort(sim.ComName);
    ASSERT_NO_THROW(port.Open());
    struct Lines {
        bool rts, dtr;
    };
    const Lines changes[] = {{true, false}, {false, true}, {true, true}, {false, false}, {true, false}};
    const std::string before = sim.Command("FRAMES");
    ASSERT_EQ(before.rfind("OK ", 0), 0u) << before;
    int frames = std::stoi(before.substr(3));
    for (int round = 0; round < 20; ++round) {
        for (const Lines &l : changes) {
            port.SetRTS(l.rts);
            port.SetDTR(l.dtr);
            const std::string want = std::string("OK RTS=") + (l.rts ? "1" : "0") + " DTR=" + (l.dtr ? "1" : "0");
            ASSERT_EQ(port.WriteStr(kIdRequest), static_cast<int>(kIdRequest.size()));
            ++frames;
            ASSERT_EQ(sim.Command("FRAMES"), "OK " + std::to_string(frames)) << "round " << round;
            ASSERT_EQ(sim.Command("FRAMELINES"), want) << "round " << round;
            ASSERT_EQ(sim.Command("GETMODEMLINES"), want) << "round " << round;
            port.ClearBuffer(true, false);
        }
    }
    // Closing drops the lines; the report of that comes as the port goes.
    port.SetDTR(true);
    port.Close();
    EXPECT_EQ(sim.Command("GETMODEMLINES"), "OK RTS=0 DTR=0");
}

namespace {

// A VKX frame with its check byte.
std::string Frame(int Dst, int Src, char Type, const std::string &Payload)
{
    std::string f = std::string("KELO") + B({Dst, Src, int(Payload.size() + 2), Type, 0x10}) + Payload;
    unsigned char check = 0xFF;
    for (char c : f)
        check ^= static_cast<unsigned char>(c);
    return f + static_cast<char>(check);
}

// A request to the analyzer at address 1 as the PC writes it.
std::string Request(char Type, const std::string &Payload)
{
    return Frame(1, 0xFE, Type, Payload);
}

} // namespace

// A restart that never came: the update module that an update started stays in the analyzer
// and answers there, until a restart that is not lost ends it; each command says what it
// cannot take, and RESET ends the fault.
TEST_F(SimProcessTest, ALostRestartKeepsTheUpdateModuleRunning)
{
    const std::string restart = Request('U', B({0}));
    const std::string ack = Frame(0xFE, 1, 'E', B({'U', 0, 3}));
    const std::string module = "KELO-UPDATE-MODULE";
    const auto startModule = [&] {
        const std::string written = Ask(Request('P', B({0x00, 0xF0, 0x08, 0x00, int(module.size())}) + module), 12);
        ASSERT_EQ(written.size(), 12u);
        ASSERT_EQ(written.substr(7, 4), B({'E', 0x10, 'P', 0}));
        ASSERT_EQ(Ask(Request('R', B({'S', 0x00, 0xF0, 0x08, 0x00})), 12).substr(7, 4), B({'E', 0x10, 'R', 0}));
        ASSERT_EQ(sim.Command("UPDATEMODULE 1"), "OK 1 8F000");
    };
    ASSERT_NO_FATAL_FAILURE(startModule());
    ASSERT_TRUE(sim.Ok("FAILRESTART 1 1"));
    EXPECT_EQ(Ask(restart, 1, 300), "");
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 1 8F000");
    // The module answers where the firmware would have: at the run level of the update.
    EXPECT_EQ(Ask(Request('U', B({3})), ack.size()), ack);
    // The next restart is not lost.
    Ask(restart, 12, 300);
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 0 8F000");

    // A run of two, ended by RESET after the first.
    ASSERT_NO_FATAL_FAILURE(startModule());
    ASSERT_TRUE(sim.Ok("FAILRESTART 1 1 2"));
    EXPECT_EQ(Ask(restart, 1, 300), "");
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 1 8F000");
    ASSERT_TRUE(sim.Ok("RESET"));
    Ask(restart, 12, 300);
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 0 8F000");
    // And OFF ends it as well.
    ASSERT_NO_FATAL_FAILURE(startModule());
    ASSERT_TRUE(sim.Ok("FAILRESTART 1 1"));
    ASSERT_TRUE(sim.Ok("FAILRESTART 1 OFF"));
    Ask(restart, 12, 300);
    EXPECT_EQ(sim.Command("UPDATEMODULE 1"), "OK 0 8F000");

    EXPECT_EQ(sim.Command("FAILRESTART 9 1"), "ERR no analyzer at 9");
    EXPECT_EQ(sim.Command("FAILRESTART 1 0"), "ERR FAILRESTART <address> <n> [count]|OFF");
    EXPECT_EQ(sim.Command("FAILRESTART 1 1 x"), "ERR FAILRESTART <address> <n> [count]|OFF");
}

TEST(SimProgram, ScenarioFileAndBadArguments)
{
    const fs::path dir = FreshTestFolder("simscenario");
    {
        std::ofstream f(dir / "two.ini");
        f << "[Port]\nName=COM57\n[Analyzer]\nAddress=1\n[Analyzer]\nAddress=3\nName=KELO-Q60S\n";
        std::ofstream g(dir / "bad.ini");
        g << "[Analyzer]\nAddress=300\n";
    }
    {
        sim::SimProcess p;
        std::string error;
        ASSERT_TRUE(p.Start((dir / "state").string(), (dir / "two.ini").string(), error)) << error;
        EXPECT_EQ(p.ComName, "COM57");
        EXPECT_EQ(p.Command("READMEM 3 0 1"), "OK FF");
        EXPECT_TRUE(fs::exists(dir / "state" / "analyzer3.bin"));
    }
    // On its way out the simulator takes its port out of the table again.
    TComPortMapping m;
    std::string lookup;
    EXPECT_FALSE(ResolveComPort("COM57", m, lookup));
    {
        sim::SimProcess p;
        std::string error;
        EXPECT_FALSE(p.Start((dir / "state").string(), (dir / "bad.ini").string(), error));
        EXPECT_NE(error.find("line 2: address must be 1..239"), std::string::npos) << error;
    }
    fs::remove_all(dir);
}

// A simulator started for a test ends with the test, even when the test dies
// without stopping it, and leaves no COM name registered behind.
TEST(SimParentWatch, EndsWhenItsParentIsGone)
{
    const fs::path state = FreshTestFolder("simparent");
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    // Everything the children need is made before the forks: a forked copy of a process
    // with threads may only make calls that take no lock (no allocation), or it can hang
    // on a lock that another thread held at the fork, the likelier the busier the machine.
    const std::string exe = sim::SimProcess::ExecutablePath();
    char parent[24] = {};
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        // The middle process starts the simulator as its own child, waits until it is
        // ready (its port registered), reports its pid and first line and dies at
        // once, as a crashing test would.
        int outFd[2];
        if (::pipe(outFd) != 0)
            ::_exit(126);
        std::to_chars(parent, parent + sizeof parent - 1, ::getpid());
        const pid_t simPid = ::fork();
        if (simPid == 0) {
            ::dup2(outFd[1], 1);
            ::close(outFd[0]);
            ::execl(exe.c_str(), exe.c_str(), "--state", state.c_str(), "--parent", parent,
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(outFd[1]);
        char line[512];
        size_t got = 0;
        while (got < sizeof line - 1) {
            const ssize_t n = ::read(outFd[0], line + got, 1);
            if (n != 1 || line[got] == '\n')
                break;
            ++got;
        }
        ::write(pipeFd[1], &simPid, sizeof simPid);
        ::write(pipeFd[1], line, got);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    pid_t simPid = 0;
    ASSERT_EQ(::read(pipeFd[0], &simPid, sizeof simPid), static_cast<ssize_t>(sizeof simPid));
    std::string ready;
    char c;
    while (::read(pipeFd[0], &c, 1) == 1)
        ready += c;
    ::close(pipeFd[0]);
    ::waitpid(middle, nullptr, 0);
    std::istringstream readyLine(ready);
    std::string word, comName;
    readyLine >> word >> comName;
    EXPECT_EQ(word, "READY") << ready;
    // Gone, or a zombie waiting for a reaper: either way it has ended.
    auto running = [simPid] {
        std::ifstream stat("/proc/" + std::to_string(simPid) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state))
            return false;
        return state != "Z" && state != "X";
    };
    // It looks for its parent every 250 ms; a loaded machine may take far longer to
    // let it run and shut down, and the wait ends as soon as it has.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running());
    if (running())
        ::kill(simPid, SIGKILL);
    if (!comName.empty()) {
        TComPortMapping m;
        std::string error;
        EXPECT_FALSE(ResolveComPort(comName, m, error)) << comName << " is still registered";
    }
    fs::remove_all(state);
}
