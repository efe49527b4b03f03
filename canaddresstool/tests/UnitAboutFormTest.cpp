// KeloCanAddressTool's about box, the hidden Shift+Alt+Ctrl click that offers the
// microcontroller update, and the sounds of its events: real widgets on the offscreen
// platform, the CAN adapter stand-in on the simulator's bus.
#include "UnitAboutForm.h"
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"

#include "Dialogs.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"
#include "UnitNorvSystem.h"

#include "CanAddressFormFixture.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

const char *kTwo = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                   "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n"
                   "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\n";

// A left click with these modifiers on the window's central area, as the technician does it.
void ClickWith(TCanAddressForm &f, Qt::KeyboardModifiers Modifiers, Qt::MouseButton Button = Qt::LeftButton)
{
    QWidget *area = f.centralWidget();
    const QPointF at(area->width() - 5, area->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, area->mapToGlobal(at), Button, Button, Modifiers);
    QApplication::sendEvent(area, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, area->mapToGlobal(at), Button, Qt::NoButton, Modifiers);
    QApplication::sendEvent(area, &release);
}

void Grab(QWidget &W, const std::string &Name)
{
    if (const char *out = std::getenv("Q60_SCREENSHOT_DIR")) {
        W.resize(1366, 768);
        W.show();
        QApplication::processEvents();
        W.grab().save(QString::fromStdString(std::string(out) + "/" + Name + ".png"));
    }
}

class CanAddressAboutTest : public CanAddressFormFixture {
protected:
    static void SetUpTestSuite() { q60test::App("UnitAboutFormTest"); }
    void Begin() { StartBus("canaddrabout", kTwo); }
    std::unique_ptr<TCanAddressForm> Make(std::vector<std::string> Params) { return MakeForm(std::move(Params)); }
    // The scan started with the sound box ticked, every sound the tool asks for kept in
    // Heard; the scans are then made by hand (the timer is held).
    void StartHearing(TCanAddressForm &f, std::vector<TToolSound> &Heard)
    {
        ToolSoundSink() = [&Heard](const TToolSound &s) { Heard.push_back(s); };
        f.SoundCheckBox->setChecked(true);
        f.StartButtonClick();
        f.ScanTimer->stop();
        ASSERT_NE(f.CanThread(), nullptr);
    }
    void TearDown() override
    {
        ToolSoundSink() = nullptr;
        CanAddressFormFixture::TearDown();
    }
};

} // namespace

TEST(CanAddressAbout, VersionTextAndUnlockClick)
{
    EXPECT_EQ(TAboutForm::VersionText("3.2.2.70", EncodeDateTime(2026, 12, 17, 14, 5)), "Version 3.2.2.70 built on 2026-12-17");
    EXPECT_EQ(TAboutForm::VersionText("1.0", EncodeDateTime(2009, 1, 2)), "Version 1.0 built on 2009-01-02");

    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    struct Case {
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        bool unlocks;
    };
    const Case cases[] = {
        {Qt::LeftButton, Qt::LeftButton, all, true},
        {Qt::LeftButton, Qt::LeftButton, all | Qt::KeypadModifier, true},
        {Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, false},
        {Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::LeftButton, Qt::LeftButton, all | Qt::MetaModifier, false},
        {Qt::LeftButton, Qt::LeftButton | Qt::RightButton, all, false},
        {Qt::RightButton, Qt::RightButton, all, false},
        {Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSwUnlockClick(c.button, c.buttons, c.modifiers), c.unlocks)
            << int(c.button) << " " << int(c.buttons) << " " << int(c.modifiers);
}

// Each event asks the desktop's sound theme for a sound of its own; unknown aliases are silent.
TEST(CanAddressAbout, TheEventSoundsOfTheSoundTheme)
{
    std::vector<TToolSound> heard;
    ToolSoundSink() = [&](const TToolSound &s) { heard.push_back(s); };
    for (const char *a : {"SystemNotification", "", "SystemInformation", "Bogus", "DeviceConnect", "DeviceDisconnect"})
        PlayToolSound(a);
    PlayToolSound("DeviceFail", true);
    ToolSoundSink() = nullptr;
    EXPECT_EQ(heard, (std::vector<TToolSound>{{"SystemNotification", "complete", false},
                                              {"SystemInformation", "dialog-information", false},
                                              {"DeviceConnect", "device-added", false},
                                              {"DeviceDisconnect", "device-removed", false},
                                              {"DeviceFail", "dialog-error", true}}));
    // Without a listener the sound service plays them, or the platform's bell stands in
    // (here neither is heard: no sound service, and the offscreen platform has no bell).
    PlayToolSound("DeviceDisconnect");
    PlayToolSound("DeviceFail", true);
}

TEST_F(CanAddressAboutTest, AboutBoxShowsVersionAndBuildDate)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    auto f = Make({});
    EXPECT_TRUE(f->AboutLabel->isVisibleTo(f.get()));
    std::string shown;
    f->ExecAboutForm = [&](QDialog &d) {
        auto &about = dynamic_cast<TAboutForm &>(d);
        shown = about.VersionLabel->text().toStdString();
        about.adjustSize();
        if (const char *out = std::getenv("Q60_SCREENSHOT_DIR")) {
            about.show();
            QApplication::processEvents();
            about.grab().save(QString::fromStdString(std::string(out) + "/AboutForm.png"));
        }
        return int(QDialog::Accepted);
    };
    emit f->AboutLabel->linkActivated("#");
    const QString built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toString("yyyy-MM-dd");
    EXPECT_EQ(shown, "Version " + GetExeProductVersion() + " built on " + built.toStdString());
}

TEST_F(CanAddressAboutTest, ShiftAltCtrlClickOffersTheUpdateWhileLinkedOverTheAdapter)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    auto f = Make({});
    f->show();
    QApplication::processEvents();
    EXPECT_FALSE(f->SwButton->isVisible());
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    // Not linked: nothing happens.
    ClickWith(*f, all);
    EXPECT_FALSE(f->SwButton->isVisible());

    std::vector<TToolSound> heard;
    ASSERT_NO_FATAL_FAILURE(StartHearing(*f, heard));
    // A loaded machine may keep a sensor's answer for the next scan, as the scan every three
    // seconds would.
    for (int i = 0; i < 3 && f->RowCount() < 2; ++i)
        f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 2);
    ASSERT_NE(f->SensorListView->currentItem(), nullptr);
    // The events of the link and the two new sensors came with their sounds, each played
    // to its end before the tool goes on.
    EXPECT_EQ(heard, (std::vector<TToolSound>{{"SystemInformation", "dialog-information", true},
                                              {"DeviceConnect", "device-added", true},
                                              {"DeviceConnect", "device-added", true}}));

    // Two modifiers are not enough; the right button does nothing.
    ClickWith(*f, Qt::ShiftModifier | Qt::ControlModifier);
    ClickWith(*f, all, Qt::RightButton);
    EXPECT_FALSE(f->SwButton->isVisible());
    ClickWith(*f, all);
    EXPECT_TRUE(f->SwButton->isVisible());
    EXPECT_TRUE(f->SwButton->isEnabled());
    EXPECT_TRUE(f->SensorListView->selectedItems().isEmpty());
    // The next scan keeps it offered, also with a sensor selected again.
    f->SensorListView->setCurrentItem(f->SensorListView->topLevelItem(0));
    f->ScanButtonClick();
    EXPECT_TRUE(f->SwButton->isEnabled());
    Grab(*f, "CanAddressFormUnlocked");

    // Silent without the sounds box.
    heard.clear();
    f->SoundCheckBox->setChecked(false);
    f->StopButtonClick();
    EXPECT_TRUE(heard.empty());
    f->hide();
}

// Started in automatic mode, the tool stays silent for the whole run, also once the scan has
// ended the mode (two sensors on the bus) and the technician goes on by hand.
TEST_F(CanAddressAboutTest, AnAutomaticRunStaysSilentAfterItsModeEnded)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    auto f = Make({"-a"});
    std::vector<TToolSound> heard;
    ASSERT_NO_FATAL_FAILURE(StartHearing(*f, heard));
    for (int i = 0; i < 3 && f->Startup.AutomaticMode; ++i)
        f->ScanButtonClick();
    ASSERT_FALSE(f->Startup.AutomaticMode);
    f->StopButtonClick();
    EXPECT_TRUE(heard.empty()) << heard.size();
    f->close();
}

TEST_F(CanAddressAboutTest, NoUnlockThroughTheServicePort)
{
    dir = q60test::FreshTestFolder("canaddraboutvkx");
    q60test::WriteFile(dir / "port.ini", "[Analyzer]\nAddress=1\n");
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "port.ini").string(), error)) << error;
    DialogScript::Activate();
    auto f = Make({"-vkx"});
    const std::string com = sim.ComName;
    f->AskServicePort = [com](TCanAddressForm &form) {
        form.ServicePortName = com;
        form.ServiceLinkKind = 3;
        return true;
    };
    f->ConfigureSerialLabelClick(true);
    // The analyzer has half a second to answer; on a loaded machine the technician may have
    // to start again, as the start's error box tells.
    for (int i = 0; i < 3 && f->CanThread() == nullptr; ++i) {
        f->ServicePortConfigured = true;
        f->StartButtonClick();
    }
    f->ScanTimer->stop();
    ASSERT_NE(f->CanThread(), nullptr);
    f->show();
    QApplication::processEvents();
    ClickWith(*f, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
    EXPECT_FALSE(f->SwButton->isVisible());
    EXPECT_FALSE(f->SwUnlocked);
    f->StopButtonClick();
    f->hide();
}
