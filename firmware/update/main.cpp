// Q60_Update: updates the firmware of a Q60 analyzer over its service port.
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitFormMain.h"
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
    TerminationSignals::Catch("Q60_Update");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Q60_Update");
    QApplication::setApplicationDisplayName("Q60_Update");
    // The line is read once, before anything is sent or shown: from here on the settings and
    // the window see only the switches it took, and what it refused is named on the console.
    const TQ60UpdateSwitches switches = TakeQ60UpdateLine(DataFolder);
    if (const TSwitchReading *line = CurrentSwitchReading(); line && line->Refused())
        TellRefusals(*line);
    // Nobody is at the screen of an automatic run from its first box on: the settings and the
    // language choice come before the window.
    if (Q60UpdateStartsUnattended(switches))
        UnattendedRun::Begin("Q60_Update");
    InitializeKeloIni();
    InitializeKeloLanguage();
    InitializeKeloQ60Cl();
    InitializeKeloQ60ComCl();
    int rc = 0;
    {
        TFormMain window;
        window.show();
        rc = TerminationSignals::RunEventLoop();
        // An automatic run that failed tells its caller so.
        if (rc == 0)
            rc = window.ExitCode;
    }
    FinalizeNorvLog();
    FinalizeKeloQ60ComCl();
    FinalizeKeloQ60Cl();
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return rc;
}
