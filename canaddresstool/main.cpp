// KeloCanAddressTool: scans the sensor CAN bus, reads and writes the sensors' EEPROM, checks
// the system and runs unattended with "-a".
#include "CommandLine.h"
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"
#include "UnitCanAddressUpdates.h"
#include "UnitCanPort.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QApplication>

#include <cctype>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("KeloCanAddressTool");
    QApplication::setApplicationDisplayName("KELO CAN Address Tool");
    InitializeKeloIni(false);
    RegisterUpdateOperations();
    std::vector<std::string> params;
    for (int i = 1; i <= ParamCount(); ++i)
        params.push_back(ParamStr(i));
    auto has = [&](const char *word) {
        for (std::string p : params) {
            for (char &c : p)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (p == std::string("-") + word || p == std::string("/") + word)
                return true;
        }
        return false;
    };
    if (!has("a") && !has("nosplash")) {
        TSplashForm splash(GetExeProductVersion());
        splash.exec();
    }
    int result = 0;
    {
        auto *form = new TCanAddressForm(params);
        form->show();
        result = QApplication::exec();
        if (result == 0 && !form->AutomaticRunFailure.empty())
            result = 1;
        delete form;
    }
    // The adapter's board is closed at the end of the program, before the settings are
    // saved; its library stays loaded until the process ends.
    TCanPort::Finalize();
    FinalizeKeloIni();
    return result;
}
