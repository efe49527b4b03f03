// The end of a KeloCanAddressTool run: the settings are saved after the main window is
// gone, with the CAN speed chosen last.
#include "UnitCanAddressForm.h"

#include "Dialogs.h"
#include "IniFiles.h"
#include "UnitKeloIni.h"

#include "Q60TestSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

TEST(CanAddressExit, SpeedIsSavedAfterTheWindowIsGone)
{
    q60test::App("UnitCanAddressExitTest");
    const auto dir = q60test::FreshTestFolder("canaddrexit");
    DialogScript::Activate();
    // The program's order: settings, window, message loop, window freed, settings freed.
    InitializeKeloIni(false);
    const std::string iniFile = (dir / "KeloCanAddressTool.ini").string();
    for (const auto &[speed, kbit] : std::vector<std::pair<int, int>>{{1000000, 1000}, {125000, 125}}) {
        {
            TCanAddressForm f({"-x"});
            f.IniFileName = iniFile;
            f.BaudComboBox->setCurrentIndex(f.BaudComboBox->findData(speed));
            f.BaudComboBoxClick();
            ASSERT_EQ(f.CanBitRate, kbit);
        }
    }
    // Freeing the windows must not take the save with it: it runs now, with the last speed.
    FinalizeKeloIni();
    TIniFile ini(iniFile);
    EXPECT_EQ(ini.ReadInteger("CAN interface", "CANBaudRate", 0), 125);
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}
