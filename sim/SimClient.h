#pragma once
// For tests: starts q60sim in a state folder, waits until it is ready and
// talks to its control channel. The simulator is ended when the object goes.

#include <QLocalSocket>
#include <QProcess>

#include <memory>
#include <string>

namespace sim {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator (scenario '' = the default one analyzer at address 1)
    // and waits up to TimeoutMs for it to be ready (a loaded machine can take many seconds
    // to start it). False with Error otherwise.
    bool Start(const std::string &StateDir, const std::string &ScenarioFile, std::string &Error,
               int TimeoutMs = 30000);
    // Asks it to quit, waits a little, then kills it.
    void Stop();

    // One control command; the answer line without its line end, '' when none came.
    std::string Command(const std::string &Line, int TimeoutMs = 3000);
    // True when the answer begins with "OK".
    bool Ok(const std::string &Line) { return Command(Line).rfind("OK", 0) == 0; }

    std::string ComName;
    std::string Device;
    std::string ControlName;

    static std::string ExecutablePath();

private:
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QLocalSocket> control_;
};

} // namespace sim
