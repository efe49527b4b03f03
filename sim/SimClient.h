#pragma once
// For tests: starts q60sim in a state folder, waits until it is ready and
// talks to its control channel. The simulator is ended when the object goes.
// It is started through posix_spawn, not QProcess: Qt's start lets the child share
// the parent's memory until it runs the program, and ThreadSanitizer's bookkeeping of
// that start leaves the calling thread's synchronisation unseen from then on, so every
// later lock of that thread looked like a race.

#include <QLocalSocket>

#include <sys/types.h>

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

    // One control command; the answer line without its line end, '' when none came. The
    // simulator answers at once; on a loaded machine that can still take seconds.
    std::string Command(const std::string &Line, int TimeoutMs = 30000);
    // True when the answer begins with "OK".
    bool Ok(const std::string &Line) { return Command(Line).rfind("OK", 0) == 0; }

    std::string ComName;
    std::string Device;
    std::string ControlName;

    static std::string ExecutablePath();

private:
    bool Running();
    // Waits up to Ms for the simulator to end; true when it has.
    bool Reaped(int Ms);
    std::string ErrorOutput() const;

    pid_t pid_ = -1;
    int out_ = -1; // its standard output (the READY line)
    int err_ = -1; // its standard error, an unlinked temporary file
    std::unique_ptr<QLocalSocket> control_;
};

} // namespace sim
