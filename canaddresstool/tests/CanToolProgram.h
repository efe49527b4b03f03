#pragma once
// KeloCanAddressTool itself on the simulator's bus, as the tests that start the built program
// meet it: the bus with its one sensor, the files the program left and what the simulated
// sensor went through.

#include "CanToolSim.h"
#include "Q60TestSupport.h"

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
