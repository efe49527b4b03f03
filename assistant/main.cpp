// Q60_Assistant: reads an analyzer's configuration, lets the technician change it page by
// page and programs it back.
#include "AnaQ60Wizard.h"
#include "CommandLine.h"
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitAssistantStartup.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch("Q60_Assistant");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Q60_Assistant");
    QApplication::setApplicationDisplayName(AssistantTitle);
    // The line is read once, before anything can be sent or shown: from here on the readers of
    // the command line see only what it took, and what it refused is told on the console.
    const TSwitchReading line = ReadSwitches(Q60AssistantSwitchGrammar(), CommandLineParams());
    UseSwitchReading(line);
    if (line.Refused())
        TellRefusals(line);
    // The batch runs and the automatic programming have nobody at the screen from the
    // program's start on: no box of the start waits.
    const TAssistantRunState run = ParseAssistantCommandLine(line, DataFolder);
    if (run.Unattended)
        UnattendedRun::Begin("Q60_Assistant");
    InitializeKeloIni(false);
    // The assistant never writes its settings file.
    if (KeloIni != nullptr) {
        KeloIni->OnSave = nullptr;
        KeloIni->Saved = true;
    }
    int rc = 0;
    {
        TAnaQ60WizardForm window(line.Params(), DataFolder);
        // A caller stops a run it does not watch by a signal: the window then ends as it ends
        // by itself, its analyzer reset, with the run's exit code.
        window.resize(900, 640);
        window.show();
        rc = TerminationSignals::RunEventLoop();
        if (rc == 0)
            rc = window.ExitCode;
    }
    FinalizeKeloIni();
    return rc;
}
