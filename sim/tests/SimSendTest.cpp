// The control channel from the command line: q60sim --send finds the running simulator of
// the user through the ports table, asks which one is meant when several run, passes
// simulators that were killed, and prints the answer with an exit code that tells it.
#include "ComPortTable.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace q60test;

struct Sent {
    int code = -1;
    std::string out, err;
};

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
    static Sent Send(const std::vector<std::string> &Args)
    {
        QStringList args;
        for (const auto &a : Args)
            args << QString::fromStdString(a);
        QProcess p;
        p.start(QString::fromStdString(sim::SimProcess::ExecutablePath()), args);
        Sent s;
        if (!p.waitForFinished(30000))
            return s;
        s.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        s.out = p.readAllStandardOutput().toStdString();
        s.err = p.readAllStandardError().toStdString();
        return s;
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
    Sent none = Send({"--send", "PING"});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("no simulator of yours is running"), std::string::npos) << none.err;

    sim::SimProcess first;
    ASSERT_TRUE(StartSim(first, "first"));
    // One simulator: found by itself; the state folder run.sh passes along is no matter.
    Sent one = Send({"--state", (dir / "elsewhere").string(), "--send", "MODEMLINES RTS=1 DTR=0"});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, "OK\n");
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
        Sent two = Send({"--send", "PING"});
        EXPECT_EQ(two.code, 2);
        EXPECT_NE(two.err.find("2 simulators of yours are running"), std::string::npos) << two.err;
        EXPECT_NE(two.err.find("--port " + first.ComName + " "), std::string::npos) << two.err;
        EXPECT_NE(two.err.find("--port " + killedName + " "), std::string::npos) << two.err;
        Sent picked = Send({"--send", "PING", "--port", killedName});
        EXPECT_EQ(picked.code, 0) << picked.err;
    }   // killed here (SIGKILL)
    ASSERT_NE(ReadFile(table).find(killedName + "="), std::string::npos);
    Sent after = Send({"--send", "PING"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(after.out, "OK\n");
    EXPECT_EQ(ReadFile(table).find(killedName + "="), std::string::npos) << ReadFile(table);
    Sent gone = Send({"--send", "PING", "--port", killedName});
    EXPECT_EQ(gone.code, 2);
    EXPECT_NE(gone.err.find("no simulator of yours runs on " + killedName), std::string::npos) << gone.err;

    // A refused command is printed with a failing exit code; --control names the socket.
    Sent bad = Send({"--send", "BOGUS"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out.rfind("ERR", 0), 0u) << bad.out;
    Sent direct = Send({"--send", "PORT", "--control", first.ControlName});
    EXPECT_EQ(direct.code, 0);
    EXPECT_EQ(direct.out, "OK " + first.ComName + " " + first.Device + "\n");
    // One command only.
    EXPECT_EQ(Send({"--send", "PING\nQUIT"}).code, 2);
    EXPECT_EQ(first.Command("PING"), "OK");
}
