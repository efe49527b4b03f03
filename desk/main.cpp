// Q60Desk: finds the analyzers and sensors on the service ports and the CAN bus
// and is the starting point of every other tool of the suite.
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloSplashWin.h"
#include "UnitKeloDeskCommands.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDialogs.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60Windows.h"
#include "UnitNorvSystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch("Q60Desk");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Q60Desk");
    QApplication::setApplicationDisplayName("Q60Desk");
    // Read before the settings take their switches, so that a refused one is taken nowhere.
    const TSwitchReading &switches = Q60DeskSwitches();
    TellRefusals(switches);
    InitializeKeloIni();
    InitializeKeloLanguage();
    InitializeKeloDialogs();
    InitializeKeloCycleTabList();
    InitializeKeloQ60Cl();
    InitializeKeloQ60ComCl();
    InitializeKeloCANCl();
    InitializeKeloCANReceiver();
    InitializeKeloQ60Windows();
    InitializeKeloFAWin();
    DefinitionBaseName = ExeBaseName;

    int result = 0;
    // A second Q60Desk of the same user says so and ends without doing any work.
    if (!SwitchOn("INST") && !OtherInstanceRunning()) {
        TFormKeloSplashWin *splash = nullptr;
        if (KeloIni && KeloIni->ShowIntro && !SwitchOn("TEST") && switches.Parameters().empty()) {
            splash = new TFormKeloSplashWin();
            splash->show();
            splash->repaint();
        }
        auto *dataModule = new TDataModulePubComp(&app);
        auto *form = new TFormKeloDevList();
        if (splash)
            splash->close();
        // Said once the window is there: the search it begins does without what was refused.
        form->LineRefusals = switches.RefusalText();
        result = RunDeskWindow(*form);
        // What the line asked for was not done as asked.
        if (result == 0 && switches.Refused())
            result = 1;
        delete form;
        delete dataModule;
    }

    FinalizeKeloFAWin();
    FinalizeKeloQ60Windows();
    FinalizeKeloCANReceiver();
    FinalizeKeloCANCl();
    FinalizeKeloQ60ComCl();
    FinalizeKeloQ60Cl();
    FinalizeKeloCycleTabList();
    FinalizeKeloDialogs();
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return result;
}
