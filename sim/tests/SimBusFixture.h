#pragma once
// The simulator's devices on a CAN bus of their own, without a hub: the scenario's first
// analyzer on the link, its [Can...] sections on the bus, and every frame the devices send
// caught in `sent` instead of going anywhere.
#include "SimAnalyzer.h"
#include "SimCan29.h"
#include "SimCanBus.h"
#include "SimLink.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct TSimBus {
    // Fails the test when the scenario is refused; WithCan29 adds the sensors' application
    // commands and boot loader.
    void OpenBus(const std::string &Text, const char *Folder, bool WithCan29)
    {
        dir = q60test::FreshTestFolder(Folder);
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(Text, dir.string(), scenario, error)) << error;
        ASSERT_TRUE(sim::ParseCanBusSections(scenario.otherSections, setting, error)) << error;
        auto a = std::make_unique<sim::Analyzer>();
        ASSERT_TRUE(a->Open(scenario.analyzers[0], dir.string(), error)) << error;
        link.AddAnalyzer(std::move(a));
        bus.capture = &sent;
        devices = std::make_unique<sim::CanDevices>(bus, setting, link);
        if (WithCan29)
            can29 = std::make_unique<sim::Can29Devices>(bus, *devices, dir.string());
    }
    void CloseBus()
    {
        can29.reset();
        devices.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    sim::Scenario scenario;
    sim::CanBusSetting setting;
    sim::Link link;
    sim::CanBus bus;
    std::vector<sim::BusFrame> sent;
    std::unique_ptr<sim::CanDevices> devices;
    std::unique_ptr<sim::Can29Devices> can29;
};
