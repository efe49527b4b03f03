// The README's unattended link test ("Unattended link tests") as a user follows it, with only what
// ships: the scenario it names, the auto-communication file it gives (with the port the simulator
// printed), its VkxTest command and its simulator command, in the demo installation of run.sh.
// What the README says of the run (the addresses named on the console, the exit code, the log's
// lines) is read from the README and checked, so that an example that is not true fails here.
// VkxTest runs as shipped, no test mode answering its boxes.
#include "DemoTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using namespace q60test;

const auto *const qtEnv = AddQtCoreApplication("TestToolReadmeTest");

std::string Replaced(std::string Text, const std::string &What, const std::string &By)
{
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + By.size()))
        Text.replace(p, What.size(), By);
    return Text;
}

// What the README's section gives for the example.
struct TExample {
    std::string Scenario;             // in sim/scenarios
    std::string AutoFile;             // the file's lines as the README gives them, CRLF
    std::vector<std::string> Args;    // VkxTest's arguments
    std::string Port;                 // the port the README's commands name ("say COM1")
    std::string Missing;              // the console line the README quotes for the plain run
    int PlainExitCode = -1;           // "ends with exit code 1 when one of them never answered"
    std::string Silent;               // the simulator command of the part-way example
    std::string SilentKey, SilentValue;   // the file's line that example changes
    int SilentFirst = 0, SilentLast = 0;  // "addresses 3 to 5 answered in 1 of 2 sweeps"
    int SilentAnswered = 0, SilentSweeps = 0;
    int SilentExitCode = -1;
};

std::string Section(const std::string &Readme, const std::string &Title)
{
    const size_t from = Readme.find("\n## " + Title + "\n");
    if (from == std::string::npos)
        return std::string();
    const size_t to = Readme.find("\n## ", from + 1);
    return Readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The README's words of the example; empty fields where it does not say them (the test then fails).
TExample ReadExample()
{
    TExample e;
    const std::string section = Section(ReadFile(DemoInstallation::SourceDir() / "README.md"), "Unattended link tests");
    // The prose on one line: a sentence may wrap anywhere.
    const std::string prose = Replaced(section, "\n", " ");
    std::smatch m;
    if (std::regex_search(prose, m, std::regex("q60sim --scenario sim/scenarios/([A-Za-z0-9_.-]+)`")))
        e.Scenario = m[1];
    if (std::regex_search(prose, m, std::regex("it prints its port, say (COM[0-9]+)")))
        e.Port = m[1];
    // The indented block after the file's name.
    const size_t named = section.find("/VKXAutoComm.ini`");
    if (named != std::string::npos) {
        std::istringstream lines(section.substr(section.find('\n', named) + 1));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() && !e.AutoFile.empty())
                break;
            if (line.rfind("    ", 0) == 0)
                e.AutoFile += line.substr(4) + "\r\n";
        }
    }
    if (std::regex_search(prose, m, std::regex("`bash scripts/run\\.sh VkxTest ([^`]+)`"))) {
        std::istringstream words(m[1].str());
        for (std::string w; words >> w;)
            e.Args.push_back(w);
    }
    if (std::regex_search(prose, m, std::regex("\\((`VkxTest: address [^`]+`)\\), and ends with exit code ([0-9]+)"))) {
        e.Missing = m[1].str().substr(1, m[1].length() - 2);
        e.PlainExitCode = std::stoi(m[2]);
    }
    const size_t silent = prose.find("An analyzer that stops answering part-way");
    const std::string part = silent == std::string::npos ? std::string() : prose.substr(silent);
    if (std::regex_search(part, m, std::regex("--send \"([^\"]+)\"")))
        e.Silent = m[1];
    if (std::regex_search(part, m, std::regex("with `([A-Za-z]+)=([^`]+)` in the file"))) {
        e.SilentKey = m[1];
        e.SilentValue = m[2];
    }
    if (std::regex_search(part, m, std::regex("addresses ([0-9]+) to ([0-9]+) answered in ([0-9]+) of ([0-9]+) sweeps"))) {
        e.SilentFirst = std::stoi(m[1]);
        e.SilentLast = std::stoi(m[2]);
        e.SilentAnswered = std::stoi(m[3]);
        e.SilentSweeps = std::stoi(m[4]);
    }
    if (std::regex_search(part, m, std::regex("the run ends with exit code ([0-9]+)")))
        e.SilentExitCode = std::stoi(m[1]);
    return e;
}

class TestToolReadme : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = FreshTestFolder("toolreadme");
        fs::create_directories(root / "docs");
    }
    void TearDown() override
    {
        demo.Stop();
        fs::remove_all(root);
    }

    struct Outcome {
        int Code = -1;
        std::string Err, Log;
    };
    // The README's command as run.sh starts it on the running simulator: the program with its
    // arguments, in the demo's data folder. Nothing answers its boxes.
    Outcome RunVkxTest(const std::vector<std::string> &Args, const std::string &LogName)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_DOCUMENTS_DIR", QString::fromStdString((root / "docs").string()));
        env.remove("Q60_TESTING");
        p.setProcessEnvironment(env);
        QStringList args;
        for (const auto &a : Args)
            args << QString::fromStdString(Replaced(a, example.Port, demo.Sim.ComName));
        // A reply window that a loaded machine's wake-ups fit in, so that the answers counted are
        // the simulator's (the README's run on an idle machine needs none).
        args << "-CTF4";
        p.start(QCoreApplication::applicationDirPath() + "/../bin/VkxTest", args);
        Outcome o;
        if (!p.waitForStarted(10000) || !p.waitForFinished(180000 * SlowdownFactor())) {
            p.kill();
            p.waitForFinished(5000);
            ADD_FAILURE() << "VkxTest did not end: " << p.readAllStandardError().toStdString();
            return o;
        }
        o.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.Err = p.readAllStandardError().toStdString();
        o.Log = ReadFile(root / "docs" / "norv-Haus" / LogName);
        return o;
    }

    fs::path root;
    DemoInstallation demo;
    TExample example = ReadExample();
};

// The lines of Text that begin with Start.
std::vector<std::string> LinesStarting(const std::string &Text, const std::string &Start)
{
    std::vector<std::string> out;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(Start, 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace

TEST_F(TestToolReadme, TheUnattendedLinkTestOfTheReadmeEndsAsTheReadmeSays)
{
    ASSERT_FALSE(example.Scenario.empty());
    ASSERT_FALSE(example.Port.empty());
    ASSERT_FALSE(example.Args.empty());
    ASSERT_NE(example.AutoFile.find("[Port]"), std::string::npos) << example.AutoFile;
    ASSERT_FALSE(example.Missing.empty());
    ASSERT_NO_FATAL_FAILURE(demo.Start(root, example.Scenario));
    const std::string port = demo.Sim.ComName;
    const fs::path file = demo.Data() / "VKXAutoComm.ini";
    std::smatch m;
    const std::string autoFile = Replaced(example.AutoFile, example.Port, port);
    ASSERT_TRUE(std::regex_search(autoFile, m, std::regex("Name=([^\r]+)\r\n\\[Iterations\\]\r\nCount=([0-9]+)")));
    const std::string logName = m[1];
    const int sweeps = std::stoi(m[2]);
    ASSERT_TRUE(std::regex_search(autoFile, m, std::regex("Min=([0-9]+)\r\nMax=([0-9]+)")));
    const int addresses = std::stoi(m[2]) - std::stoi(m[1]) + 1;

    // The example as written: one line per address and sweep, the missing address named.
    WriteFile(file, autoFile);
    const Outcome plain = RunVkxTest(example.Args, logName);
    EXPECT_EQ(plain.Code, example.PlainExitCode) << plain.Err;
    EXPECT_NE(plain.Err.find(Replaced(example.Missing, example.Port, port) + "\n"), std::string::npos) << plain.Err;
    EXPECT_EQ(LinesStarting(plain.Err, "VkxTest: address ").size(), 1u) << plain.Err;
    size_t lines = 0;
    for (size_t at = plain.Log.find("\r\n"); at != std::string::npos; at = plain.Log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, size_t(addresses * sweeps)) << plain.Log;

    // The analyzers falling silent part-way, with the file as the README changes it.
    ASSERT_FALSE(example.Silent.empty());
    ASSERT_GT(example.SilentFirst, 0);
    ASSERT_NE(example.SilentExitCode, -1);
    const std::string silentFile =
        example.SilentKey.empty() ? autoFile
                                  : std::regex_replace(autoFile, std::regex(example.SilentKey + "=[^\r]*"),
                                                       example.SilentKey + "=" + example.SilentValue);
    WriteFile(file, silentFile);
    const auto sent = DemoInstallation::Send(example.Silent, port);
    ASSERT_EQ(sent.Code, 0) << sent.Out << sent.Err;
    const Outcome silent = RunVkxTest(example.Args, logName);
    EXPECT_EQ(silent.Code, example.SilentExitCode) << silent.Err;
    std::vector<std::string> said;
    for (int a = example.SilentFirst; a <= example.SilentLast; ++a)
        said.push_back("VkxTest: address " + std::to_string(a) + " on " + port + " answered in " +
                       std::to_string(example.SilentAnswered) + " of " + std::to_string(example.SilentSweeps) +
                       " sweeps.");
    EXPECT_EQ(LinesStarting(silent.Err, "VkxTest: address "), said) << silent.Err;
    ASSERT_EQ(DemoInstallation::Send("RESET", port).Code, 0);
}
