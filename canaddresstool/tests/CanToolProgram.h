#pragma once
// KeloCanAddressTool itself on the simulator's bus, as the tests that start the built program
// meet it: the bus with its one sensor, the files the program left and what the simulated
// sensor went through.

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QProcessEnvironment>

#include <filesystem>
#include <string>

// One sensor of the newer kind on the bus, as a depot configures it alone.
inline const char *const OneSensor = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                     "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n";

// The first file named Name below Root; '' when there is none.
inline std::string FindFile(const q60test::fs::path &Root, const std::string &Name)
{
    if (!q60test::fs::is_directory(Root))
        return {};
    for (const auto &e : std::filesystem::recursive_directory_iterator(Root))
        if (e.path().filename() == Name)
            return e.path().string();
    return {};
}

// A counter of the simulated sensor's state: "writes" (pair writes), "resets", "bulk", ...
inline int SensorCount(TCanToolSim &Sim, const std::string &Name)
{
    const std::string s = Sim.Command("CANAPP 0x28001 STATE");
    const size_t at = s.find(" " + Name + "=");
    return at == std::string::npos ? -1 : std::stoi(s.substr(at + Name.size() + 2));
}

// The environment a script starts the program in: no screen, and not the test mode that
// answers boxes; its data and documents folders in Dir.
inline QProcessEnvironment ProgramEnvironment(const q60test::fs::path &Dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("Q60_TESTING");
    env.insert("XDG_DATA_HOME", QString::fromStdString((Dir / "data").string()));
    env.insert("XDG_DOCUMENTS_DIR", QString::fromStdString((Dir / "docs").string()));
    return env;
}
