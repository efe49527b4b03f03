#pragma once
// The device simulator as a plain child process. Qt's process start shares the parent's
// memory with the child until it runs the program, which ThreadSanitizer cannot follow;
// these tests of threaded code start it through posix_spawn instead.

#include "Q60TestSupport.h"
#include "SimClient.h"

#include <csignal>
#include <sstream>
#include <string>

class TSimChild {
public:
    // Starts q60sim on the state folder and scenario ('' for its default); false with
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
        if (!child_->ReadLine(line, 15000) || line.rfind("READY ", 0) != 0) {
            Error = "simulator not ready: " + line;
            return false;
        }
        std::istringstream in(line.substr(6));
        in >> ComName >> Device;
        return !ComName.empty();
    }
    std::string ComName;
    std::string Device;

private:
    std::unique_ptr<q60test::ChildProcess> child_;
};
