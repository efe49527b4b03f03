// Q60_Boot: programs, compares and checks an analyzer's flash through the
// processor's bootstrap loader.
#include "Dialogs.h"
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitFormMain.h"
#include "UnitKeloQ60BootOptions.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch("Q60_Boot");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Q60_Boot");
    // The line is read once, before anything can be sent or shown: from here on the readers of
    // the command line see only what it took, and what it refused is told on the console.
    const TSwitchReading line = ReadSwitches(Q60BootSwitchGrammar(), CommandLineParams());
    UseSwitchReading(line);
    if (line.Refused())
        TellRefusals(line);
    // An automatic execution has nobody at the screen from its first box on: the settings and
    // the language choice come before the window.
    TBootOptions switches;
    ReadBootSwitches(switches, line);
    if (switches.AutoExec)
        UnattendedRun::Begin("Q60_Boot");
    InitializeKeloIni();
    InitializeKeloLanguage();
    int result = 0;
    if (ComPortNames().Count() == 0) {
        // The box goes to the console of an automatic execution, and the caller learns that
        // nothing was programmed.
        if (switches.AutoExec)
            result = 1;
        MessageDlg(GetMsg(KeloLanguageMsgs, 0), mtError, mbOK);
        UnattendedRun::End();
    } else {
        QApplication::setApplicationDisplayName("Q60_Boot");
        auto *form = new TFormMain();
        form->show();
        result = TerminationSignals::RunEventLoop();
        if (TerminationSignals::Caught()) {
            // Stopped by a signal: the window ends as its close ends it (its success mark left as
            // the run went), and an automatic run that did not program the analyzer failed.
            if (form->isVisible())
                form->close();
            if (switches.AutoExec && !form->AutoExecProgrammed)
                form->ExitCode = 1;
        }
        // An automatic run that did not program the analyzer tells its caller so.
        if (result == 0)
            result = form->ExitCode;
        delete form;
    }
    FinalizeKeloLanguage();
    FinalizeKeloIni();
    return result;
}
