// q60sim: plays the equipment on the far side of a serial port. It opens a
// pseudo-terminal, registers it under a COM name in the ports table together
// with its control socket, and answers VKX requests as the analyzers of the
// scenario. Prints "READY <COM name> <device> <control socket>" once it listens.
// With --send it is the control channel's command line instead (SimSend.h).

#include "ComPortTable.h"
#include "RuntimeFolder.h"
#include "SimBoot.h"
#include "SimCan29.h"
#include "SimCanUpdate.h"
#include "SimCanBus.h"
#include "SimCanGateway.h"
#include "SimCanMemory.h"
#include "SimCanTool.h"
#include "SimConfigBlock.h"
#include "SimControl.h"
#include "SimCover.h"
#include "SimLink.h"
#include "SimScenario.h"
#include "SimSend.h"
#include "SimTelematics.h"

#include <QCoreApplication>
#include <QTimer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    char c = 1;
    ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "q60sim: %s\n"
                 "usage: q60sim --state <folder> [--scenario <file>] [--port COMn] [--control <name|path>]\n"
                 "              [--parent <pid>]\n"
                 "       q60sim --send \"<control command>\" [--port COMn | --control <name>]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::string stateDir, scenarioFile, portName, controlName, parentText, command;
    bool send = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        bool ok = false;
        if (a == "--state")
            ok = value(stateDir);
        else if (a == "--scenario")
            ok = value(scenarioFile);
        else if (a == "--port")
            ok = value(portName);
        else if (a == "--control")
            ok = value(controlName);
        else if (a == "--parent")
            ok = value(parentText);
        else if (a == "--send")
            ok = send = value(command);
        if (!ok)
            return Usage(("unknown or incomplete argument " + a).c_str());
    }
    if (send)
        return sim::SendCommandLine(command, portName, controlName);
    if (stateDir.empty())
        return Usage("--state is required");
    ::mkdir(stateDir.c_str(), 0755);
    struct stat st {};
    if (::stat(stateDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Usage(("cannot use state folder " + stateDir).c_str());

    std::string error;
    sim::Scenario scenario = sim::DefaultScenario();
    if (!scenarioFile.empty() && !sim::LoadScenario(scenarioFile, scenario, error)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        return 1;
    }
    if (!portName.empty())
        scenario.portName = portName;

    sim::Link link;
    link.echo = scenario.echo;
    for (const auto &setting : scenario.analyzers) {
        auto a = std::make_unique<sim::Analyzer>();
        if (!a->Open(setting, stateDir, error)) {
            std::fprintf(stderr, "q60sim: %s\n", error.c_str());
            return 1;
        }
        link.AddAnalyzer(std::move(a));
    }
    if (!link.OpenPty(error)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        return 1;
    }
    // The control socket lies in this user's private runtime folder: in the shared temporary
    // folder another user could take the name first and keep every simulator from starting.
    if (controlName.find('/') == std::string::npos) {
        const std::string run = UserRuntimeFolder(error);
        if (run.empty()) {
            std::fprintf(stderr, "q60sim: no private folder for the control socket: %s\n", error.c_str());
            return 1;
        }
        controlName = run + "/" + (controlName.empty() ? "q60sim-" + std::to_string(::getpid()) : controlName);
    }
    sim::Control control(link, "");
    if (!control.Listen(controlName, error)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        return 1;
    }
    std::string comName;
    if (!RegisterSimulatorPort(link.PtyPath(), control.ServerName(), comName, error, scenario.portName)) {
        std::fprintf(stderr, "q60sim: cannot register the port: %s\n", error.c_str());
        return 1;
    }
    control.SetComName(comName);
    sim::AddCoverCommands(control, link);
    control.AddExtension([&link](const std::string &line) { return sim::ConfigBlockCommand(link, line); });
    sim::AddTelematicsModule(control, link);
    // The scenario's configuration is the analyzer's first one: what a program wrote into an
    // image the state folder holds (Q60_Assistant's programming, say) is kept over restarts.
    for (const auto &setting : scenario.analyzers) {
        const sim::Analyzer *analyzer = link.FindAnalyzer(setting.address);
        if (setting.configBlock.empty() || (analyzer && analyzer->ImageFromState()))
            continue;
        const auto answer = sim::ConfigBlockCommand(
            link, "CONFIGBLOCK " + std::to_string(setting.address) + " " + setting.configBlock);
        if (!answer || answer->rfind("OK", 0) != 0) {
            std::fprintf(stderr, "q60sim: ConfigBlock=%s: %s\n", setting.configBlock.c_str(),
                         answer ? answer->c_str() : "");
            UnregisterSimulatorPort(comName, error);
            return 1;
        }
    }

    // Devices on the simulated CAN bus, when the scenario puts any there.
    sim::CanBusSetting canSetting;
    if (!sim::ParseCanBusSections(scenario.otherSections, canSetting, error)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        UnregisterSimulatorPort(comName, error);
        return 1;
    }
    sim::CanBus canBus;
    std::unique_ptr<sim::CanDevices> canDevices;
    std::unique_ptr<sim::Can29Devices> can29;
    std::unique_ptr<sim::CanToolSensors> canTool;
    std::vector<std::unique_ptr<sim::CanGateway>> gateways;
    if (canSetting.present) {
        const std::string hub =
            QCoreApplication::applicationDirPath().toStdString() + "/q60canhub";
        const std::string socket = canSetting.hub.empty() ? sim::DefaultHubSocket(error) : canSetting.hub;
        if (socket.empty() || !canBus.Join(socket, canSetting.bitRate, hub, error)) {
            std::fprintf(stderr, "q60sim: %s\n", error.c_str());
            UnregisterSimulatorPort(comName, error);
            return 1;
        }
        canDevices = std::make_unique<sim::CanDevices>(canBus, canSetting, link);
        can29 = std::make_unique<sim::Can29Devices>(canBus, *canDevices, stateDir);
        canTool = std::make_unique<sim::CanToolSensors>(canBus, *canDevices, canSetting.bitRate);
        // After the devices that write the EEPROMs: each frame reaches them first.
        if (!sim::KeepBusSensorEeproms(canBus, *canDevices, stateDir, error)) {
            std::fprintf(stderr, "q60sim: %s\n", error.c_str());
            UnregisterSimulatorPort(comName, error);
            return 1;
        }
        // An analyzer on the bus reaches the bus's sensors by embedded CAN, not sensors of its own.
        for (const auto &a : canSetting.analyzers)
            if (sim::Analyzer *an = link.FindAnalyzer(a.vkxAddress))
                gateways.push_back(std::make_unique<sim::CanGateway>(canBus, link, *an, a.node));
        // Before the bus devices' commands, which refuse every CAN... line they do not know.
        sim::AddCanUpdateCommands(control, *can29);
        control.AddExtension([&canTool](const std::string &line) { return canTool->Control(line); });
        control.AddExtension([&canDevices](const std::string &line) { return canDevices->Control(line); });
    }

    // The processor's bootstrap mode, with its power-control port when that is a port of its own.
    std::unique_ptr<sim::BootPort> boot;
    std::string powerName;
    if (!sim::SetUpBoot(link, control, scenario.boot, boot, error)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        UnregisterSimulatorPort(comName, error);
        return 1;
    }
    if (boot && !boot->PowerPtyPath().empty()) {
        if (!RegisterSimulatorPort(boot->PowerPtyPath(), boot->PowerServerName(), powerName, error,
                                   boot->Setting().powerControl)) {
            std::fprintf(stderr, "q60sim: cannot register the power-control port: %s\n", error.c_str());
            UnregisterSimulatorPort(comName, error);
            return 1;
        }
        const std::string answer = "OK " + powerName + " " + boot->PowerPtyPath() + " " + boot->PowerServerName();
        control.AddCommands([answer](const std::string &line) { return line == "POWERPORT" ? answer : std::string(); });
    }

    // Ending by signal still removes the entry from the ports table.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGHUP, OnSignal);
    }
    QSocketNotifier sigNotifier(signalPipe[0] >= 0 ? signalPipe[0] : 0, QSocketNotifier::Read);
    sigNotifier.setEnabled(signalPipe[0] >= 0);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    QObject::connect(&control, &sim::Control::quitRequested, &app, [] { QCoreApplication::quit(); },
                     Qt::QueuedConnection);
    std::signal(SIGPIPE, SIG_IGN);

    // Started for a test (--parent): end with it, also when it crashed, so that no
    // simulator keeps its COM name registered for nobody.
    QTimer parentWatch;
    if (!parentText.empty()) {
        const long parent = std::strtol(parentText.c_str(), nullptr, 10);
        QObject::connect(&parentWatch, &QTimer::timeout, &app, [parent] {
            if (parent <= 0 || ::getppid() != static_cast<pid_t>(parent))
                QCoreApplication::quit();
        });
        parentWatch.start(250);
    }

    std::printf("READY %s %s %s\n", comName.c_str(), link.PtyPath().c_str(), control.ServerName().c_str());
    std::fflush(stdout);
    int rc = app.exec();
    UnregisterSimulatorPort(comName, error);
    if (!powerName.empty())
        UnregisterSimulatorPort(powerName, error);
    return rc;
}
