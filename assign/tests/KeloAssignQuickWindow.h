#pragma once
// KeloAssign's main window as the tests start it in front of the simulator, whose
// analyzer answers at once: the ports' and the window's pauses shortened, the
// parameter write's windows left the program's own.

#include "UnitFormMain.h"
#include "UnitKeloQ60ComCl.h"

#include "Q60TestSupport.h"

#include <memory>

namespace q60test {

// Opens the analyzer ports of the command line set before and makes the window (not shown).
inline std::unique_ptr<TFormMain> MakeQuickKeloAssignWindow()
{
    InitializeKeloQ60ComCl();
    for (int i = 0; Q60ComPortList && i < Q60ComPortList->Count(); ++i)
        if (auto *p = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i))) {
            p->IdentifyFailPauseMs = 10;
            p->RestorePauseMs = 10;
            p->SensorRestartPauseMs = 50;
            p->InstallStopWaitMs = 100;
        }
    auto window = std::make_unique<TFormMain>();
    window->NextPositionPauseMs = 300;
    window->LastPositionPauseMs = 300;
    window->ResultPauseMs = 50;
    window->WritePauseMs = 100;
    // The parameter write needs the simulator's answers, never a time-out: its windows
    // stay the program's own (a wait ends on the answer), widened under ThreadSanitizer.
    // Shortened, a request missed its window on a loaded machine and the write failed.
    window->EngineRequestTimeoutMs = 1000u * uint32_t(SlowdownFactor());
    window->EngineEraseTimeoutMs = 8000u * uint32_t(SlowdownFactor());
    window->EngineSettleMs = 20;
    return window;
}

} // namespace q60test
