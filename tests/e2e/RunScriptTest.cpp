// scripts/run.sh itself, as the README has the user start the simulator on its own:
// "bash scripts/run.sh q60sim --scenario sim/scenarios/<name>.ini".
#include "DemoTestSupport.h"
#include "RunScriptSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace q60test;

class RunScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("RunScriptTest"); }
    void SetUp() override
    {
        dir = FreshTestFolder("runscript");
        script = std::make_unique<RunScript>(dir);
    }
    void TearDown() override
    {
        script.reset();
        fs::remove_all(dir);
    }

    // "bash scripts/run.sh q60sim --scenario sim/scenarios/<Scenario>", from the source
    // folder, until its simulator is ready; the simulator's control socket name.
    struct Started {
        std::unique_ptr<QProcess> Script = std::make_unique<QProcess>();
        std::string Control;
    };
    void StartAlone(Started &S, const std::string &Scenario)
    {
        S.Script->setProcessEnvironment(script->Environment());
        S.Script->setWorkingDirectory(QString::fromStdString(RunScript::SourceDir().string()));
        S.Script->start("/bin/bash", {QString::fromStdString((RunScript::SourceDir() / "scripts" / "run.sh").string()),
                                      "q60sim", "--scenario", QString::fromStdString("sim/scenarios/" + Scenario)});
        std::string seen;
        while (S.Script->waitForReadyRead(60000) || S.Script->canReadLine()) {
            while (S.Script->canReadLine()) {
                const std::string line = S.Script->readLine().trimmed().toStdString();
                seen += line + "\n";
                if (line.rfind("READY ", 0) == 0) {
                    std::istringstream words(line);
                    std::string ready, com, device;
                    words >> ready >> com >> device >> S.Control;
                    return;
                }
            }
        }
        FAIL() << "run.sh did not start the simulator on " << Scenario << ":\n"
               << seen << S.Script->readAllStandardError().toStdString();
    }
    // The answer of one control command to the simulator the script started.
    static std::string Command(const Started &S, const std::string &Line)
    {
        auto sent = DemoInstallation::RunSimulator({"--send", Line, "--control", S.Control});
        while (!sent.Out.empty() && sent.Out.back() == '\n')
            sent.Out.pop_back();
        return sent.Out;
    }
    static void Quit(Started &S)
    {
        EXPECT_EQ(Command(S, "QUIT"), "OK");
        EXPECT_TRUE(S.Script->waitForFinished(30000));
    }

    fs::path dir;
    std::unique_ptr<RunScript> script;
};

} // namespace

// A scenario started alone after another one answers as its own equipment: the analyzer of
// assign.ini holds the configuration of its image file, not the flash that the earlier
// scenario's analyzer left behind; each keeps its state in a folder of its own.
TEST_F(RunScriptTest, EachScenarioStartedAloneKeepsItsOwnState)
{
    Started vkx;
    ASSERT_NO_FATAL_FAILURE(StartAlone(vkx, "vkx.ini"));
    ASSERT_EQ(Command(vkx, "PING"), "OK");
    Quit(vkx);

    Started assign;
    ASSERT_NO_FATAL_FAILURE(StartAlone(assign, "assign.ini"));
    const std::string image =
        ReadFile(RunScript::SourceDir() / "sim" / "scenarios" / "assign-analyzer.bin").substr(0x4000, 256);
    std::string hex;
    char b[3];
    for (unsigned char c : image) {
        std::snprintf(b, sizeof b, "%02X", c);
        hex += (hex.empty() ? "" : " ") + std::string(b);
    }
    EXPECT_EQ(Command(assign, "READMEM 1 4000 256"), "OK " + hex);
    Quit(assign);
    EXPECT_TRUE(fs::exists(script->DemoHome() / "q60sim-vkx" / "analyzer1.bin"));
    EXPECT_TRUE(fs::exists(script->DemoHome() / "q60sim-assign" / "analyzer1.bin"));
}

// A control command goes straight to the running simulator: no build check before it (it took
// about 5 s each time), and the answer and exit code are the simulator's.
TEST_F(RunScriptTest, ControlCommandGoesOutWithoutTheBuildCheck)
{
    Started vkx;
    ASSERT_NO_FATAL_FAILURE(StartAlone(vkx, "vkx.ini"));
    const fs::path mark = dir / "cmake-ran";
    WriteFile(dir / "tools" / "cmake", "#!/bin/sh\ntouch '" + mark.string() + "'\nexit 0\n");
    const auto sent = script->Run({"q60sim", "--send", "PING"});
    EXPECT_EQ(sent.Code, 0) << sent.Err;
    EXPECT_EQ(sent.Out, "OK\n");
    EXPECT_FALSE(fs::exists(mark));
    const auto refused = script->Run({"q60sim", "--send", "NOSUCHCOMMAND"});
    EXPECT_NE(refused.Code, 0);
    EXPECT_EQ(refused.Out.rfind("ERR", 0), 0u) << refused.Out;
    EXPECT_FALSE(fs::exists(mark));
    Quit(vkx);
}
