#pragma once
// The device simulator for the assistant's tests: q60sim started as a plain child (so that
// ThreadSanitizer can follow the test) on a scenario text, with its control channel.

#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QLocalSocket>

#include <memory>
#include <sstream>
#include <string>

class TAssistantSim {
public:
    // Starts q60sim in Dir on the scenario text ('' for its default analyzer at address 1).
    bool Start(const q60test::fs::path &Dir, const std::string &Scenario, std::string &Error)
    {
        std::vector<std::string> args{"--state", Dir.string(), "--parent", std::to_string(::getpid())};
        if (!Scenario.empty()) {
            q60test::WriteFile(Dir / "scenario.ini", Scenario);
            args.push_back("--scenario");
            args.push_back((Dir / "scenario.ini").string());
        }
        child_ = std::make_unique<q60test::ChildProcess>(sim::SimProcess::ExecutablePath(), args);
        std::string line;
        if (!child_->ReadLine(line, 15000) || line.rfind("READY ", 0) != 0) {
            Error = "simulator not ready: " + line;
            return false;
        }
        std::istringstream in(line.substr(6));
        in >> ComName >> Device >> ControlName;
        socket_ = std::make_unique<QLocalSocket>();
        socket_->connectToServer(QString::fromStdString(ControlName));
        if (!socket_->waitForConnected(3000)) {
            Error = "no control channel " + ControlName;
            return false;
        }
        return true;
    }
    // One control command; the answer line without its end.
    std::string Command(const std::string &Line)
    {
        socket_->write((Line + "\n").c_str());
        socket_->flush();
        while (!socket_->canReadLine())
            if (!socket_->waitForReadyRead(3000))
                return std::string();
        return socket_->readLine().trimmed().toStdString();
    }
    std::string ComName, Device, ControlName;

private:
    std::unique_ptr<q60test::ChildProcess> child_;
    std::unique_ptr<QLocalSocket> socket_;
};
