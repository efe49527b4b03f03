// scripts/run.sh itself, as the README has the user start the simulator on its own:
// "bash scripts/run.sh q60sim --scenario sim/scenarios/<name>.ini".
#include "DemoTestSupport.h"
#include "RunScriptSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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
        std::string Com, Control;
    };
    void StartAlone(Started &S, const std::string &Scenario) { StartAlone(S, Scenario, *script); }
    // The same with the build folder Build.
    static void StartAlone(Started &S, const std::string &Scenario, const RunScript &Build)
    {
        S.Script->setProcessEnvironment(Build.Environment());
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
                    std::string ready, device;
                    words >> ready >> S.Com >> device >> S.Control;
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

// The simulated equipment keeps what the programs wrote into it: each run.sh start of a
// program starts the scenario's simulator afresh on the scenario's state folder, and the
// analyzer answers with the configuration Q60_Assistant programmed, not with the scenario's
// first one (four function areas in assistant.ini).
TEST_F(RunScriptTest, TheAnalyzerKeepsTheConfigurationProgrammedIntoIt)
{
    script->AddProgram("Q60_Assistant");
    const fs::path readOut = script->DemoData() / "readoutconfig.q60";
    auto areasReadBack = [&] {
        fs::remove(readOut);
        const auto run = script->Run({"Q60_Assistant", "-R"});
        EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
        const std::string lines = fs::exists(readOut) ? ReadFile(readOut) : std::string("(no file)");
        return lines.substr(0, lines.find("\r\n"));
    };
    EXPECT_EQ(areasReadBack(), "4");

    fs::create_directories(script->DemoData());
    WriteFile(script->DemoData() / "AutoProgramParams.ini", "[FunctionAreas]\r\nNumber=2\r\n");
    const auto programmed = script->Run({"Q60_Assistant", "-AUTOPROGRAM"});
    ASSERT_EQ(programmed.Code, 0) << programmed.Out << programmed.Err;

    EXPECT_EQ(areasReadBack(), "2");
    // Started on its own, the scenario's simulator holds the same.
    Started alone;
    ASSERT_NO_FATAL_FAILURE(StartAlone(alone, "assistant.ini"));
    EXPECT_EQ(Command(alone, "READMEM 1 403C 1"), "OK 02");
    Quit(alone);
}

// The data set of the shipped analyzer: its sensors' subtype bytes lie in flash that no
// configuration wrote (0xFF), which is no subtype; the file holds an empty value for each.
TEST_F(RunScriptTest, TheDataSetNamesNoSubtypeForSensorsThatHaveNone)
{
    script->AddProgram("Q60_Assistant");
    const auto run = script->Run({"Q60_Assistant", "-Q"});
    ASSERT_EQ(run.Code, 0) << run.Out << run.Err;
    const std::string set = ReadFile(script->DemoData() / "Q60SoftwParams.ini");
    EXPECT_NE(set.find("[sensor-4]\r\ntype="), std::string::npos) << set;
    size_t subtypes = 0;
    for (size_t at = set.find("subtype="); at != std::string::npos; at = set.find("subtype=", at + 1)) {
        ++subtypes;
        EXPECT_EQ(set.compare(at, 10, "subtype=\r\n"), 0) << set.substr(at, 12);
    }
    EXPECT_EQ(subtypes, 4u) << set;
    EXPECT_EQ(set.find('\xFF'), std::string::npos);
}

// run.sh says each thing once and only when it holds: the first build's note when nothing is
// built yet, the demo files it kept as changed once a start, also when the arguments name a
// port that no running simulator has.
TEST_F(RunScriptTest, ItsLinesSayEachThingOnceAndOnlyWhenItHolds)
{
    const std::string firstBuild = "(the first build takes up to half an hour)";
    const std::string kept = "run.sh: kept as changed in the demo";
    auto count = [](const std::string &Text, const std::string &What) {
        size_t n = 0;
        for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
            ++n;
        return n;
    };
    script->AddRecorder("VkxTest");
    const auto first = script->Run({"VkxTest"});
    ASSERT_EQ(first.Code, 0) << first.Out << first.Err;
    EXPECT_EQ(count(first.Out, firstBuild), 0u) << first.Out;
    EXPECT_EQ(count(first.Out, kept), 0u) << first.Out;

    // The user changes a demo file; the next starts keep it and say so once each.
    WriteFile(script->DemoData() / "Q60Desk.kut", "[Header]\r\nVersion=mine\r\n");
    const std::vector<std::vector<std::string>> starts{{"VkxTest"}, {"VkxTest", "-A", "COM77,1,38400,-"}};
    for (const auto &args : starts) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto run = script->Run(args);
        EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
        EXPECT_EQ(count(run.Out, kept), 1u) << run.Out;
        EXPECT_EQ(count(run.Out, firstBuild), 0u) << run.Out;
    }

    // Nothing built yet: the note comes before the build.
    fs::remove_all(script->Bin());
    const auto unbuilt = script->Run({"VkxTest"});
    EXPECT_NE(unbuilt.Code, 0);
    EXPECT_EQ(count(unbuilt.Out, firstBuild), 1u) << unbuilt.Out;
}

// A package that the package system does not call installed (another installation is upgrading
// it, as on a fresh CI machine) never makes a test install anything: packages.sh names it and
// run.sh goes on to start the program.
TEST_F(RunScriptTest, APackageSeenMissingIsNamedAndATestInstallsNothing)
{
    WriteFile(dir / "tools" / "dpkg-query", "#!/bin/sh\nprintf unpacked\n");
    fs::permissions(dir / "tools" / "dpkg-query", fs::perms::owner_all);
    script->AddRecorder("VkxTest");
    const auto run = script->Run({"VkxTest", "-X"});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("packages.sh: Q60_NO_INSTALL is set, not installing: not yet configured build-essential "),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("apt-get called by a test"), std::string::npos) << run.Err;
    EXPECT_EQ(script->RecordedArguments("VkxTest"), (std::vector<std::string>{"-X"}));
}

// The simulator's READY line reaches run.sh through a pipe in a folder of run.sh's own, which
// no other user can enter, and both are gone once run.sh ends; nothing else of the temporary
// folder is touched.
TEST_F(RunScriptTest, TheSimulatorsFirstLineComesThroughAPipeInAPrivateFolder)
{
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    WriteFile(tmp / "someone-elses", "x");
    // The simulator as run.sh starts it, noting where its output goes first.
    const fs::path seen = dir / "pipe-seen";
    fs::remove(script->Bin() / "q60sim");
    WriteFile(script->Bin() / "q60sim",
              "#!/bin/bash\nif [[ \"$1\" == --state ]]; then out=\"$(readlink /proc/$$/fd/1)\"; "
              "{ echo \"$out\"; stat -c '%a %F' -- \"$out\" \"$(dirname -- \"$out\")\"; } > '" +
                  seen.string() + "'; fi\nexec '" + sim::SimProcess::ExecutablePath() + "' \"$@\"\n");
    fs::permissions(script->Bin() / "q60sim", fs::perms::owner_all);
    script->AddRecorder("VkxTest");

    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.string()));
    const auto run = script->Run({"VkxTest"});
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
    ASSERT_EQ(run.Code, 0) << run.Out << run.Err;

    std::istringstream lines(ReadFile(seen));
    std::string pipe, pipeMode, folderMode;
    std::getline(lines, pipe);
    std::getline(lines, pipeMode);
    std::getline(lines, folderMode);
    EXPECT_EQ(fs::path(pipe).parent_path().parent_path(), tmp) << pipe;
    EXPECT_EQ(pipeMode, "600 fifo");
    EXPECT_EQ(folderMode, "700 directory");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(tmp))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"someone-elses"});
}

// The sensors on the simulated CAN bus keep their EEPROMs as well: what one unattended run of
// the CAN address tool configured is what the next run, on a simulator started afresh, reads
// out of the sensor before it configures it again.
TEST_F(RunScriptTest, TheBusSensorsKeepWhatTheCanToolWroteIntoThem)
{
    script->AddProgram("KeloCanAddressTool");
    const fs::path result = script->DemoData() / "KeloCanAddressToolAutomaticMode.ini";
    auto run = [&](const std::string &Mode) {
        const auto r = script->Run({"KeloCanAddressTool", "-a", Mode});
        EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
        return fs::exists(result) ? ReadFile(result) : std::string("(no result)");
    };
    const std::string first = run("slave,5");
    EXPECT_NE(first.find("[OldParameters]\r\nBaudRate=500\r\nDeviceAddress=1\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("[NewParameters]\r\nBaudRate=500\r\nDeviceAddress=5\r\n"), std::string::npos) << first;
    const std::string second = run("master,1");
    EXPECT_NE(second.find("[OldParameters]\r\nBaudRate=500\r\nDeviceAddress=5\r\n"), std::string::npos) << second;
}

// The README's line that starts a program outside run.sh in the demo's data folder, typed in the
// checkout's folder as it stands (with the COM name "run.sh q60sim" printed): Q60Desk takes the
// demo's data folder, finds its definition file there and searches the simulator run.sh started.
// A data folder given as a relative path is no XDG folder: the program would take the user's own,
// which holds no definition file.
TEST_F(RunScriptTest, TheReadmesLineStartsQ60DeskInTheDemosDataFolder)
{
    std::string line;
    {
        std::ifstream readme(RunScript::SourceDir() / "README.md");
        for (std::string l; std::getline(readme, l);)
            if (l.rfind("    XDG_DATA_HOME=", 0) == 0 && l.find("build/release/bin/Q60Desk ") != std::string::npos)
                line = l.substr(4);
    }
    ASSERT_FALSE(line.empty()) << "the README gives no line that starts Q60Desk in the demo's data folder";
    const std::string port = " -COMCOM1 ";
    const size_t at = line.find(port);
    ASSERT_NE(at, std::string::npos) << line;

    // The checkout's folder as the line sees it: its build folder holds the programs built for
    // the tests, and the demo that run.sh makes there.
    const fs::path checkout = dir / "checkout";
    RunScript build(checkout / "build");
    build.AddProgram("Q60Desk");
    Started sim;
    ASSERT_NO_FATAL_FAILURE(StartAlone(sim, "canbus.ini", build));
    line.replace(at, port.size(), " -COM" + sim.Com + " ");

    QProcess desk;
    QProcessEnvironment env = build.Environment();
    env.insert("HOME", QString::fromStdString((checkout / "home").string()));
    desk.setProcessEnvironment(env);
    desk.setWorkingDirectory(QString::fromStdString(checkout.string()));
    // As a shell reads it; the program takes the place of the shell, so that it gets the signal.
    desk.start("/bin/sh", {"-c", QString::fromStdString("exec env " + line)});
    ASSERT_TRUE(desk.waitForStarted(10000));
    // The search at the start reaches the simulator; the file types are offered in the data
    // folder the program took, after its definition file was read.
    const fs::path demoRegistry = build.DemoData() / "Registry.ini";
    const fs::path ownRegistry = checkout / "home" / ".local" / "share" / "norv-Haus" / "Registry.ini";
    auto framesSeen = [&] {
        const std::string frames = Command(sim, "FRAMES");
        return frames.rfind("OK ", 0) == 0 && frames != "OK 0";
    };
    for (int i = 0; i < 600 && desk.state() == QProcess::Running && !fs::exists(ownRegistry) &&
                    !(fs::exists(demoRegistry) && framesSeen());
         ++i)
        desk.waitForFinished(100);
    const std::string boxes = desk.readAllStandardError().toStdString();
    EXPECT_EQ(desk.state(), QProcess::Running) << "Q60Desk ended on its own: " << boxes;
    EXPECT_FALSE(fs::exists(ownRegistry)) << "Q60Desk took the user's own data folder";
    EXPECT_NE(ReadFile(demoRegistry).find("Q60Desk"), std::string::npos) << "Q60Desk did not take the demo's data folder";
    EXPECT_TRUE(framesSeen()) << "Q60Desk's search did not reach the simulator";
    EXPECT_EQ(boxes.find("The definition file"), std::string::npos) << boxes;
    desk.terminate();
    EXPECT_TRUE(desk.waitForFinished(30000));
    Quit(sim);
}
