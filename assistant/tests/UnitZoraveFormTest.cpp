// The telematics dialog on the offscreen platform: filled from the sections, edited, stored
// with OK and programmed into the simulated analyzer, then read back into a fresh dialog; the
// modem groups of older configurations; Cancel; the device-address check; and a module
// update started from its button with the progress window.
#include "UnitZoraveForm.h"

#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"
#include "UnitConfigProgramming.h"
#include "UnitConfigReadOut.h"
#include "UnitAutoRuns.h"
#include "UnitNorvHexFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("UnitZoraveFormTest");

// With Q60_GRAB_DIR set, the window as a technician sees it at 1366 x 768.
void Grab(QWidget &W, const char *Name)
{
    const char *dir = std::getenv("Q60_GRAB_DIR");
    if (dir == nullptr)
        return;
    QPixmap screen(1366, 768);
    screen.fill(Qt::darkGray);
    const QPixmap shot = W.grab();
    QPainter p(&screen);
    p.drawPixmap(20, 20, shot);
    p.end();
    screen.save(QString(dir) + "/" + Name + ".png");
}

struct TWizardButtons {
    std::vector<bool> enabled, busy;
    void Attach(TZoraveForm &F)
    {
        F.Host.EnableWizardButtons = [this](bool On) { enabled.push_back(On); };
        F.Host.SetWizardBusy = [this](bool B) { busy.push_back(B); };
    }
};

class ZoraveFormSimTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        DialogScript::Deactivate();
        link.reset();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    void Start(const std::string &Parameter)
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        dir = q60test::FreshTestFolder("zoraveform");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 " + Parameter).substr(0, 2), "OK");
        link = sim.ConnectLink();
        TConfigReadOut(*link, config).ReadFromAnalyzer(nullptr);
    }
    q60test::fs::path dir;
    TAssistantSim sim;
    std::unique_ptr<TAnalyzerLink> link;
    TQ60Configuration config;
};

TEST_F(ZoraveFormSimTest, SettingsEditedStoredProgrammedAndReadBack)
{
    ASSERT_NO_FATAL_FAILURE(Start("1.6"));
    ASSERT_TRUE(config.TelematicsPresent);
    ASSERT_TRUE(config.ModemSettingsPresent);
    TZoraveForm f;
    TWizardButtons wizard;
    wizard.Attach(f);
    f.Host.Link = link.get();
    f.Host.Configuration = &config;
    f.ZoraveButtonClick();
    ASSERT_TRUE(f.isVisible());
    EXPECT_EQ(wizard.enabled, std::vector<bool>{false});
    EXPECT_TRUE(f.IsmFlagsGroup->isVisible());
    EXPECT_EQ(f.PINEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.PasswordEdit->echoMode(), QLineEdit::Password);

    f.ObcPhoneEdit->setText("26201");
    f.BasePhoneEdit->setText("192.168.10.1");
    f.PINEdit->setText("4711");
    f.ServerEdit->setText("counts.example.com:4000");
    f.GatewayEdit->setText("internet.t-d1.de");
    f.UserEdit->setText("bus17");
    f.PasswordEdit->setText("s3cret");
    f.NetworkComboBox->setCurrentText("GPRS");
    f.RfChannelSpinEdit->setValue(55);
    f.InterfaceTimeoutSpinEdit->setValue(9);
    f.RangeRefreshSpinEdit->setValue(200);
    for (int k = 0; k < 3; ++k)
        for (QCheckBox *box : f.FlagBoxes[k])
            if (box != nullptr)
                box->setChecked(false);
    f.findChild<QCheckBox *>("CheckBox115")->setChecked(true);   // "Broadcast"
    f.findChild<QCheckBox *>("CheckBox117")->setChecked(true);   // "Auto Channel"
    f.findChild<QCheckBox *>("CheckBox133")->setChecked(true);   // "Send Data Complete"
    f.NetEdit->setValue(3);
    f.DevEdit->setValue(7);
    EXPECT_EQ(f.AddrEdit->text(), "00775");
    Grab(f, "zorave-settings");
    f.OkButton->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.Stored());
    EXPECT_EQ(wizard.enabled, (std::vector<bool>{false, true}));

    TConfigProgrammer p(*link, config);
    p.Program(TProgrammingOptions{});
    const std::vector<uint8_t> z = ParseHex(sim.Command("READMEM 1 59FE 248"));
    ASSERT_EQ(z.size(), 248u);
    EXPECT_EQ(z[0], 0);
    EXPECT_EQ(z[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&z[46]), 5), std::string("4711\0", 5));
    EXPECT_EQ(z[232], 2);
    EXPECT_EQ(z[235], 55);
    EXPECT_EQ(z[237], 9);
    EXPECT_EQ(z[244], 200);
    EXPECT_EQ(z[245], 0xA0);
    EXPECT_EQ(z[246], 0x00);
    EXPECT_EQ(z[247], 0x08);
    EXPECT_EQ(ParseHex(sim.Command("READMEM 1 5800 4")), (std::vector<uint8_t>{7, 3, 0, 0}));

    // Read back by a fresh read-out into a fresh dialog.
    TQ60Configuration again;
    TConfigReadOut(*link, again).ReadFromAnalyzer(nullptr);
    TZoraveForm g;
    g.Host.Configuration = &again;
    g.ZoraveButtonClick();
    EXPECT_EQ(g.ObcPhoneEdit->text(), "26201");
    EXPECT_EQ(g.BasePhoneEdit->text(), "192.168.10.1");
    EXPECT_EQ(g.PINEdit->text(), "4711");
    EXPECT_EQ(g.ServerEdit->text(), "counts.example.com:4000");
    EXPECT_EQ(g.GatewayEdit->text(), "internet.t-d1.de");
    EXPECT_EQ(g.UserEdit->text(), "bus17");
    EXPECT_EQ(g.PasswordEdit->text(), "s3cret");
    EXPECT_EQ(g.NetworkComboBox->currentText(), "GPRS");
    EXPECT_EQ(g.RfChannelSpinEdit->value(), 55);
    EXPECT_TRUE(g.findChild<QCheckBox *>("CheckBox117")->isChecked());
    EXPECT_FALSE(g.findChild<QCheckBox *>("CheckBox116")->isChecked());
    EXPECT_EQ(g.NetEdit->value(), 3);
    EXPECT_EQ(g.DevEdit->value(), 7);
    EXPECT_EQ(g.AddrEdit->text(), "00775");
    g.CancelButtonClick();
}

TEST_F(ZoraveFormSimTest, UpdateFromTheButtonShowsProgressAndResult)
{
    ASSERT_NO_FATAL_FAILURE(Start("1.6"));
    ASSERT_EQ(sim.Command("TELEMATICS ON 1 ZMS0100"), "OK");
    std::string text;
    for (uint32_t a = 0x1200; a < 0x1400; a += 16) {
        uint8_t data[16];
        for (int i = 0; i < 16; ++i)
            data[i] = static_cast<uint8_t>(a + i * 3);
        text += FormatHexRecord(static_cast<uint16_t>(a), HexRecData, data, 16) + "\r\n";
    }
    text += FormatHexRecord(0, HexRecEnd, nullptr, 0) + "\r\n";
    q60test::WriteFile(dir / "ZMS0300.hex", text);

    TZoraveForm f;
    TWizardButtons wizard;
    wizard.Attach(f);
    f.Host.Link = link.get();
    f.Host.Configuration = &config;
    f.ChooseHexFile = [&] { return (dir / "ZMS0300.hex").string(); };
    f.UpdateTimings.AfterSendMs = 2;
    f.UpdateTimings.ReceiveMs = 400;
    f.UpdateTimings.RetryPauseMs = 10;
    f.UpdateTimings.Attempts = 2;
    f.UpdateTimings.EraseFirstReceiveMs = 400;
    f.UpdateTimings.AnalyzerWaitMs = 10;
    f.UpdateTimings.ResetAnswerMs = 3000;
    f.UpdateTimings.ResetConfirmMs = 2000;
    f.UpdateTimings.ResetPauseMs = 20;
    f.ZoraveButtonClick();
    DialogScript::QueueAnswer(mrOk);   // the "GPS" LED lights
    DialogScript::QueueAnswer(mrOk);   // the software about to be overwritten
    EXPECT_EQ(f.ZmsUpdateButtonClick(), TZmsUpdateResult::Complete);
    const auto &h = DialogScript::History();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].text, "Please make sure the LED labeled \"GPS\" is lighting (either red, yellow or green).\r\n"
                         "If it's not, ZORAVE software is not ready for communication and update will fail.");
    EXPECT_EQ(h[1].caption, "ZORAVE Settings");
    EXPECT_EQ(wizard.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.OkButton->isEnabled());
    ASSERT_NE(f.UpdateForm(), nullptr);
    TZmsUpdateForm &u = *f.UpdateForm();
    EXPECT_EQ(u.windowTitle(), "ZORAVE Module Software Update");
    EXPECT_EQ(u.ZmsNamesLabel->text(), "ZMS0100 successfully updated to ZMS0300.");
    EXPECT_EQ(u.MainUpdProgressBar->maximum(), 32);
    EXPECT_EQ(u.MainUpdProgressBar->value(), 32);
    EXPECT_TRUE(u.FinishButton->isEnabled());
    EXPECT_EQ(u.FinishButton->text(), "&OK");
    EXPECT_TRUE(u.MainUpdReadyImage->isVisibleTo(&u));
    EXPECT_FALSE(u.ArrowImage->isVisibleTo(&u));
    Grab(u, "zorave-update");
    // The file holds no name area: the module keeps its name, and the file's bytes are in flash.
    EXPECT_EQ(sim.Command("TELEMATICS STATE").substr(0, 19), "OK APP name=ZMS0100");
    EXPECT_EQ(ParseHex(sim.Command("TELEMATICS FLASH 1210 3")), (std::vector<uint8_t>{0x10, 0x13, 0x16}));
    u.FinishButton->click();
    ASSERT_TRUE(q60test::PumpUntil([&] { return f.UpdateForm() == nullptr; }, 5000));
}

TEST(ZoraveForm, OlderConfigurationHidesTheModemGroupsAndStillWritesTheirBytes)
{
    DialogScript::Activate();
    DialogScript::ClearHistory();
    TQ60Configuration c;
    c.SetVersions(0x0102, 0x0105);
    ASSERT_TRUE(c.TelematicsPresent);
    ASSERT_FALSE(c.ModemSettingsPresent);
    c.ZORAVE_ROM.Fill(0);
    c.ZORAVE_ROM.SetU8(0, 0x5A);
    c.ZORAVE_ROM.SetU8(1, 0xA5);
    c.ZORAVE_ROM.SetU8(236, 42);   // system ID
    c.ZORAVE_ROM.SetU8(241, 3);    // transmit retries
    c.OBC_Data_ROM.SetU32(0, 0x0105);
    TZoraveForm f;
    f.Host.Configuration = &c;
    f.ZoraveButtonClick();
    EXPECT_TRUE(DialogScript::History().empty());
    for (QGroupBox *g : {f.IsmParametersGroup, f.IsmSettingsGroup, f.IsmFlagsGroup}) {
        EXPECT_FALSE(g->isVisible());
        EXPECT_FALSE(g->isEnabled());
    }
    EXPECT_FALSE(f.NetworkComboBox->isVisible());
    EXPECT_FALSE(f.IntervalSpinEdit->isVisible());
    Grab(f, "zorave-settings-no-modem");

    const std::vector<uint8_t> before = c.ZORAVE_ROM.Bytes();
    f.ServerEdit->setText("changed:1");
    f.CancelButtonClick();
    EXPECT_EQ(c.ZORAVE_ROM.Bytes(), before);
    EXPECT_FALSE(f.Stored());

    f.ZoraveButtonClick();   // refilled from the sections: the cancelled text is gone
    EXPECT_EQ(f.ServerEdit->text(), "");
    f.OkButtonClick();
    EXPECT_EQ(c.ZORAVE_ROM.U8(0), 0);
    EXPECT_EQ(c.ZORAVE_ROM.U8(1), 0);
    EXPECT_EQ(c.ZORAVE_ROM.U8(236), 42);
    EXPECT_EQ(c.ZORAVE_ROM.U8(241), 3);
    EXPECT_EQ(c.OBC_Data_ROM.U32(0), 0x0105u);
    DialogScript::Deactivate();
}

TEST(ZoraveForm, DeviceAddressOutsideTheRangeIsReportedOnShow)
{
    DialogScript::Activate();
    for (const auto &[device, reported] : {std::pair{0, true}, {1, false}, {254, false}, {255, true}}) {
        DialogScript::ClearHistory();
        TQ60Configuration c;
        c.OBC_Data_ROM.SetU32(0, static_cast<uint32_t>(device));
        TZoraveForm f;
        f.Host.Configuration = &c;
        f.ZoraveButtonClick();
        ASSERT_EQ(DialogScript::History().size(), reported ? 1u : 0u) << device;
        if (reported) {
            EXPECT_EQ(DialogScript::History()[0].text, "The OBC device address must be in the range of 1..254 !");
        }
        f.CancelButtonClick();
    }
    DialogScript::Deactivate();
}

TEST(ZoraveForm, DataSetReachesTheDialogsControlsAndTheSections)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("zoravedataset");
    TQ60Configuration c;
    c.SetVersions(0x0102, 0x0105);   // telematics section, no modem settings
    TZoraveSettings before;
    before.Pin = "1234";
    before.Password = "old";
    before.Apn = "old.apn";
    before.Values[2] = 11;   // RF channel
    StoreZoraveSettings(before, c);
    TZoraveForm f;
    f.Host.Configuration = &c;
    f.FillFromConfiguration();
    f.ShowModemGroups(c.ModemSettingsPresent);
    for (const TTelematicsSetting &s : TelematicsSettings())
        EXPECT_NE(f.findChild<QWidget *>(s.Control), nullptr) << s.Name;

    q60test::WriteFile(dir / "AutoProgramParams.ini", "[obc]\r\nnetwork=4\r\ndevice=9\r\n"
                                                      "[gprs]\r\npin=***\r\napn=new.apn\r\npassword=\r\n"
                                                      "[modem]\r\nchannel=33\r\n");
    TAutoProgramParams params;
    params.Load((dir / "AutoProgramParams.ini").string());
    TDataSetTargets t;
    t.TelematicsModule = true;
    t.TelematicsForm = &f;
    t.TakeTelematics = [&] { f.StoreToConfiguration(); };
    ApplyDataSet(t, params);
    const TZoraveSettings after = ZoraveSettingsFromRecords(c);
    EXPECT_EQ(after.Apn, "new.apn");
    EXPECT_EQ(after.Pin, "1234");        // "***": left as it was
    EXPECT_EQ(after.Password, "old");    // empty: ignored
    EXPECT_EQ(after.Values[2], 11);      // the modem groups are hidden
    EXPECT_EQ(after.ObcNetwork, 4);
    EXPECT_EQ(after.ObcDevice, 9);
    q60test::fs::remove_all(dir);
}

TEST(ZoraveForm, WizardButtonOpensTheDialogAndItsEndGivesTheWizardBack)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("zoravewizard");
    const std::string data = (dir / "data").string() + "/";
    q60test::fs::create_directories(data);
    DialogScript::Activate();
    {
        TAnaQ60WizardForm w({}, data);
        ASSERT_NE(w.QuickConf, nullptr);
        ASSERT_NE(w.ZoraveForm, nullptr);
        EXPECT_TRUE(w.QuickConf->ZoraveButton->isHidden());   // until a read-out finds the module
        w.Configuration().OBC_Data_ROM.SetU32(0, 0x0203);
        w.NextButton->setEnabled(true);
        w.QuickConf->ZoraveButton->click();
        EXPECT_TRUE(w.ZoraveForm->isVisible());
        EXPECT_EQ(w.ZoraveForm->AddrEdit->text(), "00515");
        EXPECT_FALSE(w.NextButton->isEnabled());
        EXPECT_FALSE(w.QuickConf->ZoraveButton->isEnabled());
        w.ZoraveForm->DevEdit->setValue(9);
        w.ZoraveForm->OkButton->click();
        EXPECT_FALSE(w.ZoraveForm->isVisible());
        EXPECT_TRUE(w.NextButton->isEnabled());
        EXPECT_TRUE(w.QuickConf->ZoraveButton->isEnabled());
        EXPECT_EQ(w.Configuration().OBC_Data_ROM.U32(0), 0x0209u);
    }
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}

} // namespace
