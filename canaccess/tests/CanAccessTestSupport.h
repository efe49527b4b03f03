#pragma once
// Shared set-up of the CAN access tests: each test gets a simulated bus of its
// own (a fresh hub socket), the adapter stand-in beside the test, and CAN
// access in its starting state with scripted message boxes.

#include "Dialogs.h"
#include "UnitKeloCANCl.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// Returns the hub socket of the fresh simulated bus; Prefix names the test in it.
inline std::string UseFreshSimulatedCanBus(const std::string &Prefix)
{
    const std::string hub = q60test::FreshSocketPath(Prefix);
    ::setenv("Q60_CAN_HUB", hub.c_str(), 1);
    ::setenv("Q60_CAN_BACKEND", "sim", 1);
    ::unsetenv("Q60_CAN_FAIL");
    InitializeKeloCANCl();
    CanLibraryName = "CANUSB.DLL";
    CanLibraryFolder = CAN_LIBRARY_FOLDER;
    AppTerminating = false;
    CanThreadsHalt = false;
    DialogScript::Activate();
    DialogScript::ClearHistory();
    return hub;
}
