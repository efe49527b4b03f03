#pragma once
// The demo installation that scripts/run.sh sets up, for end-to-end tests of the
// README's roads: a data home of the test's own (XDG_DATA_HOME) with the files of
// sim/demo/data copied into its norv-Haus/ folder, the simulator started on a shipped
// scenario with its state in that home (each scenario in a folder of its own), and its
// control channel used as the user uses it, through "q60sim --send". The README's own
// command lines can be read out of it, so that a test runs what a user types. Needs
// q60simclient and the source folder in Q60_SOURCE_DIR.

#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace q60test {

class DemoInstallation {
public:
    DemoInstallation() = default;
    ~DemoInstallation() { Stop(); }
    DemoInstallation(const DemoInstallation &) = delete;
    DemoInstallation &operator=(const DemoInstallation &) = delete;

    static fs::path SourceDir() { return fs::path(Q60_SOURCE_DIR); }

    // A fresh home below Folder with the demo's files, made the data home of this process
    // and of every program it starts; then the simulator on sim/scenarios/<Scenario>.
    // Call it under ASSERT_NO_FATAL_FAILURE.
    void Start(const fs::path &Folder, const std::string &Scenario)
    {
        home_ = Folder / "demo" / "data";
        data_ = home_ / "norv-Haus";
        fs::create_directories(data_);
        fs::copy(SourceDir() / "sim" / "demo" / "data", data_,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const char *x = std::getenv("XDG_DATA_HOME");
        savedXdg_ = x ? x : "";
        hadXdg_ = x != nullptr;
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
        state_ = home_ / StateFolderName(Scenario);
        std::string error;
        ASSERT_TRUE(Sim.Start(state_.string(), (SourceDir() / "sim" / "scenarios" / Scenario).string(), error))
            << error;
        started_ = true;
    }
    // The simulator's state folder of a scenario below the data home, as run.sh names it:
    // "q60sim-" and the scenario's name without ".ini".
    static std::string StateFolderName(const std::string &Scenario)
    {
        const std::string stem = fs::path(Scenario).stem().string();
        return "q60sim-" + stem;
    }
    void Stop()
    {
        if (!started_)
            return;
        Sim.Stop();
        if (hadXdg_)
            ::setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        started_ = false;
    }

    // The program folder of the demo's data ("norv-Haus/" below the data home).
    const fs::path &Data() const { return data_; }
    fs::path Firmware() const { return data_ / "Firmware"; }
    // Where the running simulator keeps its analyzers' flash ("analyzer<n>.bin") and sensors.
    const fs::path &State() const { return state_; }

    // The README's command lines that begin with Start ("bash scripts/run.sh Q60_Boot"), each
    // as its words after Start, in the order the README gives them. A command stands in a
    // code block or between backticks; the demo's data folder that the README names
    // (build/release/demo/data/norv-Haus) is replaced by this installation's, or DemoData.
    std::vector<std::vector<std::string>> ReadmeCommands(const std::string &Start) const
    {
        return ReadmeCommands(Start, data_);
    }
    static std::vector<std::vector<std::string>> ReadmeCommands(const std::string &Start, const fs::path &DemoData)
    {
        std::ifstream in(SourceDir() / "README.md");
        std::vector<std::vector<std::string>> commands;
        const std::string demoData = "build/release/demo/data/norv-Haus";
        for (std::string line; std::getline(in, line);) {
            for (size_t at = line.find(Start); at != std::string::npos; at = line.find(Start, at + 1)) {
                std::string text = line.substr(at + Start.size());
                const size_t end = text.find('`');
                if (end != std::string::npos)
                    text.resize(end);
                if (!text.empty() && text[0] != ' ')
                    continue;
                std::istringstream words(text);
                std::vector<std::string> args;
                for (std::string w; words >> w;) {
                    if (w == "#")
                        break;
                    if (w.size() >= 2 && w.front() == '"' && w.back() == '"')
                        w = w.substr(1, w.size() - 2);
                    const size_t d = w.find(demoData);
                    if (d != std::string::npos)
                        w.replace(d, demoData.size(), DemoData.string());
                    args.push_back(w);
                }
                commands.push_back(args);
            }
        }
        return commands;
    }

    struct Sent {
        int Code = -1;
        std::string Out, Err;
    };
    // "q60sim --send <Command> [--port Port]", as the README has the user type it.
    static Sent Send(const std::string &Command, const std::string &Port = std::string())
    {
        std::vector<std::string> args{"--send", Command};
        if (!Port.empty())
            args.insert(args.end(), {"--port", Port});
        Sent s = RunSimulator(args);
        while (!s.Out.empty() && (s.Out.back() == '\n' || s.Out.back() == '\r'))
            s.Out.pop_back();
        return s;
    }
    // The simulator's program with Args, to its end.
    static Sent RunSimulator(const std::vector<std::string> &Args)
    {
        QStringList args;
        for (const auto &a : Args)
            args << QString::fromStdString(a);
        QProcess p;
        p.start(QString::fromStdString(sim::SimProcess::ExecutablePath()), args);
        return Finish(p, 30000);
    }

    // One of the built programs, as run.sh starts it; its exit code, its boxes (stderr) in Err.
    static Sent RunProgram(const std::string &Name, const std::vector<std::string> &Args, int TimeoutMs = 180000,
                           const std::string &Shell = std::string())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("Q60_TESTING", "1");
        p.setProcessEnvironment(env);
        const QString exe = QCoreApplication::applicationDirPath() + "/../bin/" + QString::fromStdString(Name);
        QStringList args;
        for (const auto &a : Args)
            args << QString::fromStdString(a);
        if (Shell.empty()) {
            p.start(exe, args);
        } else {
            // A few shell words before the program (limits of the run), then the program itself.
            args.prepend(exe);
            args.prepend("program");
            args.prepend(QString::fromStdString(Shell + "; exec \"$@\""));
            args.prepend("-c");
            p.start("/bin/bash", args);
        }
        return Finish(p, TimeoutMs);
    }
    // A started process to its end: its exit code and output; one that does not end within
    // TimeoutMs is killed and says so in Err.
    static Sent Finish(QProcess &P, int TimeoutMs)
    {
        Sent s;
        if (!P.waitForStarted(10000) || !P.waitForFinished(TimeoutMs)) {
            P.kill();
            P.waitForFinished(5000);
            s.Err = "did not end: " + P.readAllStandardError().toStdString();
            return s;
        }
        s.Code = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        s.Out = P.readAllStandardOutput().toStdString();
        s.Err = P.readAllStandardError().toStdString();
        return s;
    }

    sim::SimProcess Sim;

private:
    fs::path home_, data_, state_;
    std::string savedXdg_;
    bool hadXdg_ = false;
    bool started_ = false;
};

} // namespace q60test
