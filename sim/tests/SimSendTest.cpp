// The control channel from the command line: q60sim --send finds the running simulator of
// the user through the ports table, asks which one is meant when several run, passes
// simulators that were killed, and prints the answer with an exit code that tells it.
#include "ComPortTable.h"
#include "DemoTestSupport.h"
#include "DeviceNodeSupport.h"
#include "RuntimeFolder.h"
#include "SimClient.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

namespace {

using namespace q60test;

class SimSendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("SimSendTest"); }
    void SetUp() override
    {
        dir = FreshTestFolder("simsend");
        const char *x = std::getenv("XDG_DATA_HOME");
        savedXdg = x ? x : "";
        // The simulators and the command line share this data home, as run.sh gives both.
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        SetComPortTableFileName(std::string());
        table = dir / "xdg" / "norv-Haus" / "ComPorts.ini";
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        fs::remove_all(dir);
    }
    static DemoInstallation::Sent Send(const std::vector<std::string> &Args)
    {
        return DemoInstallation::RunSimulator(Args);
    }
    bool StartSim(sim::SimProcess &S, const std::string &Name)
    {
        std::string error;
        const bool ok = S.Start((dir / Name).string(), std::string(), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    fs::path dir, table;
    std::string savedXdg;
};

} // namespace

TEST_F(SimSendTest, FindsTheUsersSimulatorAndSaysWhichOnesRun)
{
    auto none = Send({"--send", "PING"});
    EXPECT_EQ(none.Code, 2);
    EXPECT_NE(none.Err.find("no simulator of yours is running"), std::string::npos) << none.Err;

    sim::SimProcess first;
    ASSERT_TRUE(StartSim(first, "first"));
    // One simulator: found by itself; the state folder run.sh passes along is no matter.
    auto one = Send({"--state", (dir / "elsewhere").string(), "--send", "MODEMLINES RTS=1 DTR=0"});
    EXPECT_EQ(one.Code, 0) << one.Err;
    EXPECT_EQ(one.Out, "OK\n");
    EXPECT_EQ(first.Command("GETMODEMLINES"), "OK RTS=1 DTR=0");

    // A second one, killed without a chance to take its entry out of the table.
    std::string killedName;
    {
        ChildProcess killed(sim::SimProcess::ExecutablePath(), {"--state", (dir / "killed").string()});
        std::string ready;
        ASSERT_TRUE(killed.ReadLine(ready, 30000)) << ready;
        std::istringstream words(ready);
        std::string word;
        words >> word >> killedName;
        ASSERT_EQ(word, "READY");
        auto two = Send({"--send", "PING"});
        EXPECT_EQ(two.Code, 2);
        EXPECT_NE(two.Err.find("2 simulators of yours are running"), std::string::npos) << two.Err;
        EXPECT_NE(two.Err.find("--port " + first.ComName + " "), std::string::npos) << two.Err;
        EXPECT_NE(two.Err.find("--port " + killedName + " "), std::string::npos) << two.Err;
        auto picked = Send({"--send", "PING", "--port", killedName});
        EXPECT_EQ(picked.Code, 0) << picked.Err;
    }   // killed here (SIGKILL)
    ASSERT_NE(ReadFile(table).find(killedName + "="), std::string::npos);
    auto after = Send({"--send", "PING"});
    EXPECT_EQ(after.Code, 0) << after.Err;
    EXPECT_EQ(after.Out, "OK\n");
    EXPECT_EQ(ReadFile(table).find(killedName + "="), std::string::npos) << ReadFile(table);
    auto gone = Send({"--send", "PING", "--port", killedName});
    EXPECT_EQ(gone.Code, 2);
    EXPECT_NE(gone.Err.find("no simulator of yours runs on " + killedName), std::string::npos) << gone.Err;

    // A refused command is printed with a failing exit code; --control names the socket.
    auto bad = Send({"--send", "BOGUS"});
    EXPECT_EQ(bad.Code, 1);
    EXPECT_EQ(bad.Out.rfind("ERR", 0), 0u) << bad.Out;
    auto direct = Send({"--send", "PORT", "--control", first.ControlName});
    EXPECT_EQ(direct.Code, 0);
    EXPECT_EQ(direct.Out, "OK " + first.ComName + " " + first.Device + "\n");
    // One command only.
    EXPECT_EQ(Send({"--send", "PING\nQUIT"}).Code, 2);
    EXPECT_EQ(first.Command("PING"), "OK");
}

// Another program of the user stopped while it held the ports table's lock: the command line
// does not wait for it for ever. After a few seconds it names the lock and its holder, and
// finds the running simulator in the table as it is.
TEST_F(SimSendTest, ALockThatAStoppedProgramHoldsIsNamedAndTheCommandStillGoesOut)
{
    sim::SimProcess first;
    ASSERT_TRUE(StartSim(first, "first"));
    StoppedLockHolder holder(table.string() + ".lock");
    ASSERT_TRUE(holder.Held());
    const auto start = std::chrono::steady_clock::now();
    auto sent = Send({"--send", "PING"});
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_EQ(sent.Code, 0) << sent.Err;
    EXPECT_EQ(sent.Out, "OK\n");
    EXPECT_NE(sent.Err.find("q60sim: Cannot write the ports table " + table.string() + ": its lock " + table.string() +
                            ".lock has been held by process " + std::to_string(holder.Pid())),
              std::string::npos)
        << sent.Err;
}

// A ports table that is no file to read (a pipe would block the open, a device feed the read
// without end) is named at once as a table that cannot be read, not taken for an empty one.
TEST_F(SimSendTest, ATableThatCannotBeReadIsNamedWithoutWaiting)
{
    fs::create_directories(table.parent_path());
    const struct {
        const char *what;
        std::function<void()> plant;
        const char *says;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0); }, " is a named pipe, not a file"},
        {"folder", [&] { fs::create_directory(table); }, " is a folder, not a file"},
        // A device of the test's own, never the system's: a broken refusal would replace it.
        {"link to a device",
         [&] {
             std::string why;
             const fs::path device = table.parent_path() / "zero";
             if (q60test::MakeDeviceNode(device, "/dev/zero", why))
                 fs::create_symlink(device, table);
             else
                 std::cout << "[ LEFT OUT ] a link to a device: " << why << "\n";
         },
         " is a device, not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(table);
        c.plant();
        if (fs::symlink_status(table).type() == fs::file_type::not_found)
            continue;
        auto sent = Send({"--send", "PING"});
        EXPECT_EQ(sent.Code, 2);
        EXPECT_NE(sent.Err.find("q60sim: Cannot read the ports table: " + table.string() + c.says), std::string::npos)
            << sent.Err;
    }
    fs::remove_all(table);
}

// The control socket lies in the user's private runtime folder, where no other user can take
// its name first. A socket left there by a killed simulator makes way; anything else at a
// name given with --control is named with the reason and left, and the simulator does not start.
TEST_F(SimSendTest, TheControlSocketLiesInThePrivateRuntimeFolderAndTakesOnlyAStaleSocketsPlace)
{
    std::string why;
    const std::string run = UserRuntimeFolder(why);
    ASSERT_FALSE(run.empty()) << why;
    sim::SimProcess first;
    ASSERT_TRUE(StartSim(first, "first"));
    EXPECT_EQ(first.ControlName.rfind(run + "/q60sim-", 0), 0u) << first.ControlName;

    const std::string named = run + "/simsend-" + std::to_string(::getpid());
    {
        ChildProcess killed(sim::SimProcess::ExecutablePath(),
                            {"--state", (dir / "killed").string(), "--control", "simsend-" + std::to_string(::getpid())});
        std::string ready;
        ASSERT_TRUE(killed.ReadLine(ready, 30000)) << ready;
        EXPECT_NE(ready.find(" " + named), std::string::npos) << ready;
    }   // killed here (SIGKILL): its socket stays
    ASSERT_TRUE(fs::is_socket(named));
    {
        ChildProcess again(sim::SimProcess::ExecutablePath(), {"--state", (dir / "again").string(), "--control", named});
        std::string ready;
        ASSERT_TRUE(again.ReadLine(ready, 30000)) << ready;
        EXPECT_EQ(ready.rfind("READY ", 0), 0u) << ready;
        // The command line finds it by the bare name as well.
        auto found = Send({"--send", "PING", "--control", "simsend-" + std::to_string(::getpid())});
        EXPECT_EQ(found.Code, 0) << found.Err;
    }
    fs::remove(named);

    const fs::path victim = dir / "victim";
    WriteFile(victim, "mine");
    for (const char *kind : {"file", "folder", "link"}) {
        SCOPED_TRACE(kind);
        const fs::path name = dir / "control";
        if (std::string(kind) == "file")
            WriteFile(name, "mine");
        else if (std::string(kind) == "folder")
            fs::create_directory(name);
        else
            fs::create_symlink(victim, name);
        const auto type = fs::symlink_status(name).type();
        auto refused = Send({"--state", (dir / "refused").string(), "--control", name.string()});
        EXPECT_EQ(refused.Code, 1);
        EXPECT_NE(refused.Err.find("cannot listen on " + name.string() + ": " + name.string() + " is a " + kind),
                  std::string::npos)
            << refused.Err;
        EXPECT_EQ(fs::symlink_status(name).type(), type);
        EXPECT_EQ(ReadFile(victim), "mine");
        fs::remove(name);
    }
}
