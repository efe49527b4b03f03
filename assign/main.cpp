// KeloAssign: finds the CAN sensors behind a Q60C(L) analyzer, assigns them to
// the analyzer's doors and writes the assignment into the analyzer.
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitFormMain.h"
#include "UnitKeloAssignSwitches.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch(ExeBaseName);
    QApplication app(argc, argv);
    QApplication::setApplicationName("KELO-Assign");
    QApplication::setApplicationDisplayName("KELO-Assign");
    // The line is read once, before anything is sent or shown: from here on the settings and
    // the window see only the switches it took, and what it refused is named on the console.
    const TKeloAssignSwitches switches = TakeKeloAssignLine(KeloAssignExpertWord(GetIniFileName()), DataFolder);
    if (const TSwitchReading *line = CurrentSwitchReading(); line && line->Refused())
        TellRefusals(*line);
    // Nobody is at the screen of "-AUTO" from its first box on: the settings and the language
    // choice come before the window.
    if (switches.AskedUnattended)
        UnattendedRun::Begin(ExeBaseName);
    InitializeKeloIni();
    InitializeKeloLanguage();
    InitializeKeloQ60Cl();
    InitializeKeloQ60ComCl();
    int rc = 0;
    {
        TFormMain window;
        // A caller stops a run it does not watch by a signal: the window then ends as it ends
        // by itself, the analyzer out of its installation mode, with the run's exit code.
        window.show();
        rc = TerminationSignals::RunEventLoop();
        if (rc == 0)
            rc = window.ExitCode();
    }
    FinalizeNorvLog();
    FinalizeKeloCycleTabList();
    FinalizeKeloQ60ComCl();
    FinalizeKeloQ60Cl();
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return rc;
}
