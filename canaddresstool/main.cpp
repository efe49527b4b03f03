// KeloCanAddressTool: scans the sensor CAN bus, reads and writes the sensors' EEPROM, checks
// the system and runs unattended with "-a".
#include "CommandLine.h"
#include "SwitchGrammar.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"
#include "UnitCanAddressOptions.h"
#include "UnitCanAddressUpdates.h"
#include "UnitCanPort.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A signal at any moment from here on ends the program as its close does.
    TerminationSignals::Catch("KeloCanAddressTool");
    QApplication app(argc, argv);
    QApplication::setApplicationName("KeloCanAddressTool");
    QApplication::setApplicationDisplayName("KELO CAN Address Tool");
    std::vector<std::string> params;
    for (int i = 1; i <= ParamCount(); ++i)
        params.push_back(ParamStr(i));
    // "-a" and "-systemspeed" have nobody at the screen from the program's start on: no box of
    // the start waits, and no splash window is shown for nobody. The command line is read
    // once, here: the window takes what this reading decided, and the settings only the
    // switches it took.
    TSwitchReading reading;
    const TCanAddressStartup startup = ParseCanAddressCommandLine(params, reading);
    UseSwitchReading(reading);
    if (startup.AutomaticRequested)
        UnattendedRun::Begin("KeloCanAddressTool");
    InitializeKeloIni(false);
    RegisterUpdateOperations();
    if (!startup.NoSplash && !startup.AutomaticRequested) {
        TSplashForm splash(GetExeProductVersion());
        splash.exec();
    }
    int result = 0;
    {
        auto *form = new TCanAddressForm(startup);
        result = RunCanAddressWindow(*form);
        delete form;
    }
    // The adapter's board is closed at the end of the program, before the settings are
    // saved; its library stays loaded until the process ends.
    TCanPort::Finalize();
    FinalizeKeloIni();
    return result;
}
