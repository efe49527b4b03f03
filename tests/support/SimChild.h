#pragma once
// The device simulator as a plain child process, with its control channel. Qt's process
// start shares the parent's memory with the child until it runs the program, which
// ThreadSanitizer cannot follow; these tests of threaded code start it through posix_spawn
// instead.

#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QLocalSocket>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

class TSimChild {
public:
    // Starts q60sim on the state folder and scenario file ('' for its default); false with
    // the line it printed when it did not get ready.
    bool Start(const std::string &StateDir, const std::string &Scenario, std::string &Error)
    {
        std::vector<std::string> args{"--state", StateDir, "--parent", std::to_string(::getpid())};
        if (!Scenario.empty()) {
            args.push_back("--scenario");
            args.push_back(Scenario);
        }
        child_ = std::make_unique<q60test::ChildProcess>(sim::SimProcess::ExecutablePath(), args);
        std::string line;
        if (!child_->ReadLine(line, 30000) || line.rfind("READY ", 0) != 0) {
            Error = "simulator not ready: " + line;
            return false;
        }
        std::istringstream in(line.substr(6));
        in >> ComName >> Device >> ControlName;
        if (ComName.empty()) {
            Error = "simulator named no port: " + line;
            return false;
        }
        control_ = std::make_unique<QLocalSocket>();
        control_->connectToServer(QString::fromStdString(ControlName));
        if (!control_->waitForConnected(30000)) {
            Error = "no control channel " + ControlName;
            return false;
        }
        return true;
    }
    // One control command; the answer without its line end, '' when none came.
    std::string Command(const std::string &Line)
    {
        const std::string l = Line + "\n";
        control_->write(l.data(), static_cast<qint64>(l.size()));
        control_->flush();
        while (!control_->canReadLine())
            if (!control_->waitForReadyRead(30000))
                return {};
        return control_->readLine().trimmed().toStdString();
    }
    std::string ComName, Device, ControlName;

private:
    std::unique_ptr<q60test::ChildProcess> child_;
    std::unique_ptr<QLocalSocket> control_;
};
