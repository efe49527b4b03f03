#pragma once
// The CAN address tool's window on the simulated CAN bus: the simulator with a scenario, the
// adapter stand-in pointed at it, message boxes scripted, the window's files in a fresh folder.

#include "UnitCanAddressForm.h"

#include "Dialogs.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CanAddressFormFixture : public ::testing::Test {
protected:
    void StartBus(const char *Folder, const std::string &Scenario)
    {
        dir = q60test::FreshTestFolder(Folder);
        q60test::WriteFile(dir / "bus.ini", Scenario);
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    // A window whose files stay in the test's folder. With LoadedMachineWindows its reply
    // windows are widened: the bus is quiet for longer on a loaded test machine than on a
    // depot laptop.
    std::unique_ptr<TCanAddressForm> MakeForm(std::vector<std::string> Params, bool LoadedMachineWindows = true)
    {
        auto f = std::make_unique<TCanAddressForm>(Params);
        f->ExportFolder = (dir / "export").string() + "/";
        q60test::fs::create_directories(dir / "export");
        f->DataFolder = (dir / "data").string() + "/";
        q60test::fs::create_directories(dir / "data");
        f->IniFileName = (dir / "data" / "KeloCanAddressTool.ini").string();
        f->QuietMs = 1500;
        if (LoadedMachineWindows) {
            f->ControllerWindowMs = 1500;
            f->ErrorStatusWaitMs = 1500;
            f->AnalyzerConfigWindowMs = 1500;
            f->EepromReplyWindowMs = 1500;
        }
        return f;
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        TCanPort::Finalize();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    q60test::fs::path dir;
    TCanToolSim sim;
};
