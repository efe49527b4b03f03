#pragma once
// One simulator for the fuzz targets of its CAN bus and control channel: an
// analyzer on its (unopened) serial link, and an analyzer and two sensors on a
// CAN bus whose frames are captured instead of sent. It lives for the whole
// run, so inputs meet devices that earlier inputs left in any state.
#include "FuzzSupport.h"
#include "SimAnalyzer.h"
#include "SimCan29.h"
#include "SimCanBus.h"
#include "SimControl.h"
#include "SimLink.h"
#include "SimScenario.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace simfuzz {

inline const char *const Scenario = R"(
[Analyzer]
Address=1
[Analyzer]
Address=2
Link=IBIS
[CanBus]
BitRate=250
[CanAnalyzer]
Analyzer=1
Node=0x123
FA=0x21,3,1,1,8000
FA=0x22,1,2,1,8000
[CanSensor]
Node=7
Direct=1
Reported=1
Address=7
Slots=0x21:1,0x22:2
[CanSensor]
Node=0x2A5F3
Direct=1
Address=9
)";

// The application object comes first and goes last.
struct App {
    App()
    {
        static int argc = 1;
        static char name[] = "simfuzz";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
    }
    std::unique_ptr<QCoreApplication> app;
};

struct Sim : App {
    Sim()
    {
        std::string error;
        if (!sim::ParseScenario(Scenario, dir.string(), scenario, error) ||
            !sim::ParseCanBusSections(scenario.otherSections, setting, error))
            std::abort();
        for (const auto &a : scenario.analyzers) {
            auto an = std::make_unique<sim::Analyzer>();
            if (!an->Open(a, dir.string(), error))
                std::abort();
            link.AddAnalyzer(std::move(an));
        }
        bus.capture = &sent;
        devices = std::make_unique<sim::CanDevices>(bus, setting, link);
        can29 = std::make_unique<sim::Can29Devices>(bus, *devices, dir.string());
        control = std::make_unique<sim::Control>(link, "COM40");
        control->AddExtension([this](const std::string &line) { return devices->Control(line); });
    }
    // The analyzers keep their memory here.
    std::filesystem::path dir = q60fuzz::ScratchFolder();
    sim::Scenario scenario;
    sim::CanBusSetting setting;
    sim::Link link;
    sim::CanBus bus;
    std::vector<sim::BusFrame> sent;
    std::unique_ptr<sim::CanDevices> devices;
    std::unique_ptr<sim::Can29Devices> can29;
    std::unique_ptr<sim::Control> control;
};

inline Sim &TheSim()
{
    static Sim s;
    return s;
}

} // namespace simfuzz
