#pragma once
// scripts/run.sh itself, for end-to-end tests of the README's commands: the script runs
// unchanged from the source folder; only its build step finds nothing to do (a cmake that
// does nothing comes first on the path, and Q60_NO_INSTALL keeps packages.sh from installing:
// a test never installs packages, and an apt-get reached all the same fails the run, saying
// so), and its build folder (Q60_BUILD_DIR) holds the
// programs built for the tests, or a stand-in that notes the arguments run.sh gives a
// program and ends. run.sh makes its demo installation below that folder. Needs
// q60simclient and the source folder in Q60_SOURCE_DIR.

#include "DemoTestSupport.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace q60test {

class RunScript {
public:
    // A build folder below Folder, empty but for the simulator.
    explicit RunScript(const fs::path &Folder) : root_(Folder)
    {
        fs::create_directories(root_ / "tools");
        WriteFile(root_ / "tools" / "cmake", "#!/bin/sh\nexit 0\n");
        fs::permissions(root_ / "tools" / "cmake", fs::perms::owner_all);
        WriteFile(root_ / "tools" / "apt-get", "#!/bin/sh\necho \"apt-get called by a test: $*\" >&2\nexit 100\n");
        fs::permissions(root_ / "tools" / "apt-get", fs::perms::owner_all);
        fs::create_directories(Bin());
        fs::create_symlink(sim::SimProcess::ExecutablePath(), Bin() / "q60sim");
    }

    static fs::path SourceDir() { return fs::path(Q60_SOURCE_DIR); }
    fs::path Bin() const { return root_ / "release" / "bin"; }
    // The demo's data home and its data folder, as run.sh makes them.
    fs::path DemoHome() const { return root_ / "release" / "demo" / "data"; }
    fs::path DemoData() const { return DemoHome() / "norv-Haus"; }

    // The program as the tests built it, for run.sh to start.
    void AddProgram(const std::string &Name)
    {
        const fs::path built = fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "bin" / Name;
        fs::create_symlink(fs::canonical(built), Bin() / Name);
    }
    // A stand-in of the program that notes its arguments, one a line, and ends.
    void AddRecorder(const std::string &Name)
    {
        const fs::path script = Bin() / Name;
        WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                              (root_ / (Name + ".args")).string() + "\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    std::vector<std::string> RecordedArguments(const std::string &Name) const
    {
        std::vector<std::string> args;
        std::ifstream in(root_ / (Name + ".args"));
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        return args;
    }

    // The environment run.sh gets: the do-nothing cmake first on the path, no installing of
    // packages, this build folder.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", QString::fromStdString((root_ / "tools").string()) + ":" + env.value("PATH"));
        env.insert("Q60_NO_INSTALL", "1");
        env.insert("Q60_BUILD_DIR", QString::fromStdString((root_ / "release").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("Q60_TESTING", "1");
        return env;
    }

    // "bash scripts/run.sh <Args...>" from the source folder, to its end.
    DemoInstallation::Sent Run(const std::vector<std::string> &Args, int TimeoutMs = 180000) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.setWorkingDirectory(QString::fromStdString(SourceDir().string()));
        QStringList args{QString::fromStdString((SourceDir() / "scripts" / "run.sh").string())};
        for (const auto &a : Args)
            args << QString::fromStdString(a);
        p.start("/bin/bash", args);
        return DemoInstallation::Finish(p, TimeoutMs);
    }

private:
    fs::path root_;
};

} // namespace q60test
