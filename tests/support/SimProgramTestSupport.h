#pragma once
// The fixture that puts a program's windows in front of the device simulator:
// a test folder with data/, docs/ and state/, q60sim started on a scenario, the
// program's folders pointed into the test folder and the simulator's port
// entered in a ports table of the test's own. Needs q60simclient and q60base.

#include "Q60TestSupport.h"
#include "SimTestSupport.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q60test {

class SimProgramTest : public ::testing::Test {
protected:
    // prefix names the test folder; scenario '' starts the simulator's default
    // (one analyzer at address 1); program is the path the command line shows.
    // Call it under ASSERT_NO_FATAL_FAILURE: a failed start ends the set-up.
    void StartSimProgram(const std::string &prefix, const std::string &scenario, const std::string &program)
    {
        root = FreshTestFolder(prefix);
        fs::create_directories(root / "data");
        fs::create_directories(root / "docs");
        fs::create_directories(root / "state");
        std::string scenarioFile;
        if (!scenario.empty()) {
            scenarioFile = (root / "scenario.ini").string();
            WriteFile(scenarioFile, scenario);
        }
        std::string error;
        ASSERT_TRUE(sim.Start((root / "state").string(), scenarioFile, error)) << error;
        saved = {DataFolder, DocsFolder, ExeBaseName};
        DataFolder = (root / "data").string() + "/";
        DocsFolder = (root / "docs").string() + "/";
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        SetCommandLine({program});
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }

    // Undoes StartSimProgram; safe after a start that failed half-way.
    void StopSimProgram()
    {
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        if (!saved.empty()) {
            DataFolder = saved[0];
            DocsFolder = saved[1];
            ExeBaseName = saved[2];
            saved.clear();
        }
        SetComPortTableFileName(std::string());
        sim.Stop();
        if (!root.empty())
            fs::remove_all(root);
    }

    fs::path root;
    sim::SimProcess sim;
    std::vector<std::string> saved;
};

} // namespace q60test
