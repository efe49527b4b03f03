// The quick page's controls over a configuration (offscreen widgets), and the wizard end to
// end against the simulator: connect, read, change the address and the protocol with the
// quick page's lists, program; the address checks keep the wizard on the quick page; the
// exit question.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"
#include "UnitQuickConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// This initializer runs before any test body, because widgets can be created only once a Qt
// application object exists.
const auto *const qtEnv = q60test::AddQtApplication("WizardFlowTest");

// Picks an item as the user does: the selection changes, then the list reports the pick.
void Pick(QComboBox *Box, const QString &Text)
{
    // findText gives -1 for an entry that is missing, and the check then stops the pick. A fatal
    // check leaves only this helper, so the calling test goes on with the old selection and its
    // later checks may fail as well.
    const int i = Box->findText(Text);
    ASSERT_GE(i, 0) << Text.toStdString();
    Box->setCurrentIndex(i);
    // setCurrentIndex alone does not emit activated, which Qt keeps for picks by the user. It is
    // emitted by hand so that handlers waiting for a pick run, even when the entry was already
    // selected.
    emit Box->activated(i);
}

// The window as a technician sees it on a 1366 x 768 laptop screen, which must hold it
// whole with its frame in a desktop's usual 11-point font (the offscreen platform's own
// is 9 points; a window cannot be made smaller than its minimum).
void Grab(QWidget &W, const std::string &Name)
{
    {
        // The larger font holds only inside this block. The size hints are measured with it,
        // against 1350 x 708 once the frame allowance is taken off, while the picture below is
        // taken after the block has ended.
        const q60test::ScopedAppFont desktop(11);
        EXPECT_LE(W.minimumSizeHint().width(), 1366 - 16) << Name;
        EXPECT_LE(W.minimumSizeHint().height(), 768 - 60) << Name;
    }
    W.resize(1366, 768);
    // The resize leaves layout work in the event queue; without this the picture could show the
    // controls at their old places.
    QCoreApplication::processEvents();
    W.grab().save(QString::fromStdString("WizardFlow-" + Name + ".png"));
}

// A configuration of kernel 1.2 and parameters 1.7 with a CAN sensor bus: Areas function
// areas, sensor n in area n (position 1), sensor 1 also in area 2 (position 2).
struct QuickFixture {
    // The page under test is built on this object and its handlers write into it, so the fixture
    // has to be declared before the page and outlive it. V is filled by hand and must agree with
    // C, since nothing here derives the one from the other except the logger interval.
    TQ60Configuration C;
    TReadOutValues V;
    explicit QuickFixture(int Areas)
    {
        C.SetVersions(Q60Version(1, 2), Q60Version(1, 7));
        C.DeviceImmanent().SetText(116, 16, "CAN");
        TConfigDataView p(C.ConfigurationData());
        p.SetFunctionAreaCount(static_cast<uint8_t>(Areas));
        p.SetAsc0BaudRate(19200);
        // The same min(Areas, 16) goes into V.SensorCount below. With 12 areas both are 12,
        // although the loop fills only the first eight area and sensor records.
        C.ConfigurationData().SetU8(61, static_cast<uint8_t>(std::min(Areas, 16)));
        TKeloRomView(C.Configuration_KELO_ROM).SetAddress(12);
        for (int n = 0; n < std::min(Areas, 8); ++n) {
            TFunctionAreaView(C.Function_Area_ROM, n).SetAddress(static_cast<uint16_t>(n + 1));
            // The low bits carry the area's own number, so each area has a different word: the
            // second area gets 0x102, which the door logic check relies on later.
            TFunctionAreaView(C.Function_Area_ROM, n).SetInputWord(0, static_cast<uint32_t>(0x100 | (n + 1)));
            TSensorConfigView(C.Sensor_Config_ROM, n).SetAddress(static_cast<uint32_t>(n + 1));
            TSensorConfigView(C.Sensor_Config_ROM, n).SetArea(0, static_cast<uint8_t>(n + 1), 1);
        }
        // Area 2 thereby has two sensors: sensor 2 at position 1 and sensor 1 at position 2. It is
        // the one case in the fixture where a sensor's position in an area is not 1. Areas must be
        // at least 2 for that area to count.
        TSensorConfigView(C.Sensor_Config_ROM, 0).SetArea(1, 2, 2);
        // Byte 0 holds the minutes and byte 1 the seconds, so 2 and 0 are shown as "2 min".
        C.Logger_Config_ROM.SetU8(0, 2);
        C.Logger_Config_ROM.SetU8(1, 0);
        V.FunctionAreaCount = Areas;
        V.ShownFunctionAreaCount = std::min(Areas, 8);
        // The page has room for eight areas. With 12, eight are shown and this flag is set, which
        // makes the page read-only for area settings; with exactly 8 it stays false.
        V.TooManyFunctionAreas = Areas > 8;
        V.SensorCount = std::min(Areas, 16);
        V.CanSensorBus = true;
        V.LoggerPresent = true;
        V.KeloAddress = 12;
        V.HighestAssignedFunctionArea = std::min(Areas, 8);
        V.Logger = LoggerInterval(C.Logger_Config_ROM);
    }
};

// Joins the bytes of the configuration's records into one vector, so that a single comparison
// finds a change in whichever record it happened.
std::vector<uint8_t> Image(TQ60Configuration &C)
{
    std::vector<uint8_t> all;
    for (TQ60Record *r : C.AllRecords())
        all.insert(all.end(), r->Bytes().begin(), r->Bytes().end());
    return all;
}

// One long pass over a single page: each step works on the records the steps before it left
// behind, so moving or removing a pick changes what later checks must expect.
TEST(QuickConfPage, ReadOutFillsTheControlsAndTheHandlersWriteTheRecords)
{
    QuickFixture f(3);
    TQuickConfPage page(f.C);
    page.Expert = true;
    // The page finds its door entries by the code stored as item data. The lists must be filled
    // before FillFromReadOut, which selects the entry that matches each area's record.
    for (QComboBox *door : page.DoorLogicComboBox)
        for (int code : {DoorNegative, DoorPositive, DoorSimulated})
            door->addItem(QString::fromStdString(DoorLogicItemText(code)), code);
    page.FillFromReadOut(f.V);

    EXPECT_EQ(page.KeloAddressComboBox->currentText().toStdString(), "12");
    EXPECT_EQ(page.LoggerIntervalComboBox->currentText().toStdString(), "2 min");
    // The fixture stored 19200, so the shown rate comes from the protocol and not from the record.
    EXPECT_EQ(page.ComSpeedComboBox->currentText().toStdString(), "38400");   // the KELO protocol's rate
    EXPECT_EQ(page.NumFaItemCount(), 3);
    // The index counts from 0: three areas select item 2.
    EXPECT_EQ(page.NumFaItemIndex(), 2);
    EXPECT_EQ(page.FAAddressComboBox[2]->currentText().toStdString(), "3");
    EXPECT_EQ(page.FAAddressComboBox[3]->currentText().toStdString(), "0");
    EXPECT_FALSE(page.FAAddressComboBox[3]->isEnabled());
    EXPECT_EQ(page.DoorLogicComboBox[0]->currentText().toStdString(), "Neg.");
    EXPECT_EQ(page.SensorAddressComboBox[1]->currentText().toStdString(), "2 ($02)");
    EXPECT_TRUE(page.SensorAddressComboBox[1]->isEnabled());
    // The first index is the area and the second the sensor, both from 0. This box is area 2 with
    // sensor 1, and its text is the sensor's position in that area, 2 by the fixture.
    EXPECT_TRUE(page.AssCheckBox[1][0]->isChecked());
    EXPECT_EQ(page.AssCheckBox[1][0]->text().toStdString(), "2");
    EXPECT_FALSE(page.AssignmentPanel->isEnabled());
    // The page itself is never shown here, so isVisible would be false for all its children.
    // isVisibleTo asks whether the group would appear if the page did.
    EXPECT_TRUE(page.CanKeloBaudRateGroupBox->isVisibleTo(&page));
    EXPECT_TRUE(page.LoggerIntervalGroupBox->isVisibleTo(&page));
    EXPECT_EQ(page.FAAddressLabel[0]->toolTip().toStdString(), "Cycle time: 0 µs");

    // Two areas: the area count and the counts that follow it.
    page.NumFaItem(1)->click();
    TConfigDataView p(f.C.ConfigurationData());
    EXPECT_EQ(p.FunctionAreaCount(), 2);
    // Sensor 2 and sensor 1 both belong to area 2, which gives 2.
    EXPECT_EQ(TFunctionAreaView(f.C.Function_Area_ROM, 1).SensorCount(), 2);
    // The sensor count is 3 even though the third sensor belongs only to area 3, which is now
    // outside the area count.
    EXPECT_EQ(p.SensorCount(), 3);
    EXPECT_FALSE(page.FAAddressComboBox[2]->isEnabled());
    EXPECT_FALSE(page.DoorLogicComboBox[2]->isEnabled());
    EXPECT_TRUE(page.DoorLogicComboBox[1]->isEnabled());

    Pick(page.FAAddressComboBox[1], "40");
    EXPECT_EQ(TFunctionAreaView(f.C.Function_Area_ROM, 1).Address(), 40);
    // Area 4 has no sensor: its list holds "0" only, and picking it stores no address 1.
    page.FAAddressComboBox[3]->setEnabled(true);
    // 77 is a marker: storing either the shown 0 or a 1 would overwrite it and be noticed.
    TFunctionAreaView(f.C.Function_Area_ROM, 3).SetAddress(77);
    Pick(page.FAAddressComboBox[3], "0");
    EXPECT_EQ(TFunctionAreaView(f.C.Function_Area_ROM, 3).Address(), 77);
    Pick(page.DoorLogicComboBox[1], "Pos.");
    // The fixture's 0x0102 becomes 0x1102: the positive door sets one bit and leaves the rest of
    // the input word alone.
    EXPECT_EQ(TFunctionAreaView(f.C.Function_Area_ROM, 1).InputWord(0), 0x1102u);
    EXPECT_NE(page.DoorLogicComboBox[1]->toolTip().indexOf("OPEN"), -1);
    Pick(page.LoggerIntervalComboBox, "30 s");
    EXPECT_EQ(f.C.Logger_Config_ROM.U8(0), 0);
    EXPECT_EQ(f.C.Logger_Config_ROM.U8(1), 30);
    Pick(page.SensorAddressComboBox[2], "17 ($11)");
    EXPECT_EQ(TSensorConfigView(f.C.Sensor_Config_ROM, 2).Address(), 17u);
    // "Physical Address": the serial dialog's number replaces the entry; a cancelled dialog
    // leaves the address as it was.
    page.OnSensorSerialDialog = [](const std::string &Caption, const std::string &Mask, std::string &Text,
                                   uint32_t &Id) {
        if (Caption != "Sensor 3" || Mask != "00 00000")
            return false;
        Text = "07 01234";
        // The first number goes above bit 14 and the second below it: 7 * 16384 + 1234 = 115922.
        // 1234 is less than 16384, so the two parts do not overlap.
        Id = 7u << 14 | 1234;
        return true;
    };
    Pick(page.SensorAddressComboBox[2], "Physical Address");
    EXPECT_EQ(TSensorConfigView(f.C.Sensor_Config_ROM, 2).Address(), 7u << 14 | 1234);
    EXPECT_EQ(page.SensorAddressComboBox[2]->currentText().toStdString(), "07 01234");
    ASSERT_EQ(page.SensorAddressComboBox[1]->itemText(page.SensorAddressComboBox[1]->count() - 1).toStdString(),
              "Physical Address");
    Pick(page.SensorAddressComboBox[1], "Physical Address");   // "Sensor 2": the dialog is cancelled
    EXPECT_EQ(page.SensorAddressComboBox[1]->currentText().toStdString(), "Physical Address");
    EXPECT_EQ(TSensorConfigView(f.C.Sensor_Config_ROM, 1).Address(), 2u);
    Pick(page.CanKeloBaudRateComboBox, "250");
    EXPECT_EQ(TConfigDataView(f.C.Configuration_Data_ROM_17).CanBitRate(), 250);
    // A spin box reports setValue through its own change signal, so no separate pick is needed for
    // the handler to store the value.
    page.StatusIntervalSpinEdit->setValue(90);
    EXPECT_EQ(TKeloRomView(f.C.Configuration_KELO_ROM).StatusInterval(), 90);

    // J1708: 9600 Bd stored and fixed, addresses 1..3, the shown address 12 no longer fits.
    Pick(page.ProtocolComboBox, "J1708 Protocol");
    EXPECT_EQ(p.Protocol(), 3);
    EXPECT_EQ(p.Asc0BaudRate(), 9600u);
    EXPECT_FALSE(page.ComSpeedComboBox->isEnabled());
    EXPECT_FALSE(page.BusModeComboBox->isEnabled());
    EXPECT_EQ(page.KeloAddressComboBox->count(), 3);
    EXPECT_EQ(page.KeloAddressComboBox->currentText().toStdString(), "1");
    EXPECT_EQ(TKeloRomView(f.C.Configuration_KELO_ROM).Address(), 12);   // only a pick stores it
    // 2 is valid for J1708 as well as for IBIS, which is what lets the next protocol change show
    // that a fitting address is kept.
    Pick(page.KeloAddressComboBox, "2");
    EXPECT_EQ(TKeloRomView(f.C.Configuration_KELO_ROM).Address(), 2);
    // IBIS keeps the address 2 shown and lets the rate be chosen; 7E2.
    Pick(page.ProtocolComboBox, "IBIS Protocol");
    EXPECT_EQ(page.KeloAddressComboBox->count(), 63);
    EXPECT_EQ(page.KeloAddressComboBox->currentText().toStdString(), "2");
    EXPECT_TRUE(page.ComSpeedComboBox->isEnabled());
    Pick(page.ComSpeedComboBox, "1200");
    EXPECT_EQ(p.Asc0BaudRate(), 1200u);
    // The 7 data bits, even parity and 2 stop bits come with the IBIS protocol; no control for
    // them was touched.
    EXPECT_EQ(p.DataBits(), 7);
    EXPECT_EQ(p.Parity(), 'E');
    EXPECT_EQ(p.StopBits(), 2);
    // Two-wire mode enables the send delay.
    Pick(page.BusModeComboBox, "2-Wire");
    EXPECT_TRUE(p.HalfDuplex());
    EXPECT_TRUE(page.DelaySpinEdit->isEnabled());
    page.DelaySpinEdit->setValue(25);
    EXPECT_EQ(p.SendDelay(), 25);
    Pick(page.BusModeComboBox, "4-Wire");
    EXPECT_FALSE(page.DelaySpinEdit->isEnabled());

    // The door button: the key help without a key, the simulation dialog for "Sim.".
    std::vector<std::pair<int, int>> opened;
    // Records which dialog was asked for instead of opening it, and answers as if it had been
    // accepted.
    page.OnDoorDialog = [&](int Area, TQuickConfPage::TDoorDialog D) {
        opened.push_back({Area, D});
        return true;
    };
    DialogScript::Activate();
    DialogScript::ClearHistory();
    page.DoorButtonClick(0, Qt::NoModifier);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text.rfind("Please press one of the following keys", 0), 0u);
    page.DoorButtonClick(0, Qt::ControlModifier);
    page.DoorButtonClick(0, Qt::ShiftModifier);
    // The same click without a key that brought up the help now has a dialog to open, because the
    // area's door is simulated. That is why the third entry below is DoorSimulation.
    Pick(page.DoorLogicComboBox[0], "Sim.");
    EXPECT_TRUE(TFunctionAreaView(f.C.Function_Area_ROM, 0).DoorSimulation());
    page.DoorButtonClick(0, Qt::NoModifier);
    EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{0, TQuickConfPage::DoorOutput},
                                                         {0, TQuickConfPage::DoorInput1},
                                                         {0, TQuickConfPage::DoorSimulation}}));
    // Still the one help message from the first click; the three dialog requests added none.
    EXPECT_EQ(DialogScript::History().size(), 1u);
    DialogScript::Deactivate();
}

TEST(QuickConfPage, AssignmentNumbersAreaPositionsAndAtMostThreeAreasPerSensor)
{
    QuickFixture f(8);
    TQuickConfPage page(f.C);
    page.FillFromReadOut(f.V);
    // Reading out leaves the assignment panel disabled, so the test enables it before it works the
    // boxes.
    page.AssignmentPanel->setEnabled(true);
    // Area 1: tick sensors 3 and 5 as well; positions follow the sensor order.
    for (int m : {2, 4}) {
        page.AssCheckBox[0][static_cast<size_t>(m)]->setChecked(true);
        // setChecked does not count as a click, so the handler is called by hand. The box has to
        // be changed first, as it would be when a real click reaches the handler.
        page.AssCheckBoxClick(0, m);
    }
    EXPECT_EQ(page.AssCheckBox[0][0]->text().toStdString(), "1");
    // Area 1 began with sensor 1 alone. Sensor 3 comes next in sensor order and gets 2.
    EXPECT_EQ(page.AssCheckBox[0][2]->text().toStdString(), "2");
    // Sensor 3 (area 3 and now area 1): a third and a fourth area; the fourth is refused.
    for (int n : {4, 6}) {
        page.AssCheckBox[static_cast<size_t>(n)][2]->setChecked(true);
        page.AssCheckBoxClick(n, 2);
    }
    // Counting the whole column for sensor 3 also catches an older tick being dropped in favour of
    // the new one. Areas 3, 1 and 5 remain, and area 7 is the refused fourth.
    int checked = 0;
    for (int n = 0; n < 8; ++n)
        checked += page.AssCheckBox[static_cast<size_t>(n)][2]->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 3);
    EXPECT_FALSE(page.AssCheckBox[6][2]->isChecked());
    EXPECT_TRUE(page.AssCheckBox[6][2]->text().isEmpty());
    // The matrix is shown, not written into the sensor records.
    EXPECT_EQ(TSensorConfigView(f.C.Sensor_Config_ROM, 2).AreaFunctionArea(1), 0);
}

TEST(QuickConfPage, WithTooManyAreasNoReadOnlyHandlerChangesTheImage)
{
    QuickFixture f(12);
    TQuickConfPage page(f.C);
    page.Expert = true;
    for (QComboBox *door : page.DoorLogicComboBox)
        for (int code : {DoorNegative, DoorPositive, DoorSimulated})
            door->addItem(QString::fromStdString(DoorLogicItemText(code)), code);
    page.FillFromReadOut(f.V);
    EXPECT_TRUE(page.ReadOnly());
    EXPECT_FALSE(page.NumFaRadioGroup->isEnabled());
    // Twelve areas are more than the page can show, so the last of its eight choices is selected.
    EXPECT_EQ(page.NumFaItemIndex(), 7);
    // Taken after FillFromReadOut, so the comparison below measures the handlers alone and not the
    // filling.
    const std::vector<uint8_t> before = Image(f.C);
    DialogScript::Activate();
    DialogScript::ClearHistory();
    page.NumFaRadioGroup->setEnabled(true);   // even when reached anyhow
    page.NumFaItem(2)->setChecked(true);
    page.NumFaRadioGroupClick();
    Pick(page.FAAddressComboBox[0], "9");
    Pick(page.DoorLogicComboBox[0], "Pos.");
    page.DoorButtonClick(0, Qt::NoModifier);
    page.AssCheckBox[0][3]->setChecked(true);
    page.AssCheckBoxClick(0, 3);
    Pick(page.SensorAddressComboBox[0], "9 ($09)");
    EXPECT_EQ(Image(f.C), before);
    // A blocked handler also stays silent: even the door button without a key, which otherwise
    // brings up the help, adds no message.
    EXPECT_TRUE(DialogScript::History().empty());
    // The device settings are no area settings: they still write.
    Pick(page.KeloAddressComboBox, "5");
    EXPECT_EQ(TKeloRomView(f.C.Configuration_KELO_ROM).Address(), 5);

    DialogScript::Deactivate();
    Grab(page, "quick-readonly");
}

TEST(QuickConfPage, ATelematicsModuleKeepsTheLineSettingsLocked)
{
    QuickFixture f(2);
    // Has to be set before FillFromReadOut, which takes the module from these values. The line
    // controls then stay disabled although expert mode is on.
    f.V.TelematicsModule = true;
    TQuickConfPage page(f.C);
    page.Expert = true;
    page.FillFromReadOut(f.V);
    EXPECT_TRUE(page.ZoraveButton->isVisibleTo(&page));
    for (QWidget *w : std::initializer_list<QWidget *>{page.ComSpeedComboBox, page.BusModeComboBox, page.DelaySpinEdit})
        EXPECT_FALSE(w->isEnabled());
}

TEST(QuickConfPage, ASimulatedDoorOutsideExpertModeShowsItsCode)
{
    QuickFixture f(2);
    // The record is marked before the page reads it. The lists below get no entry for this code,
    // so showing it must neither fall back to another entry nor alter the record, as the checks
    // confirm.
    TFunctionAreaView(f.C.Function_Area_ROM, 1).SetDoorSimulation(true);
    TQuickConfPage page(f.C);
    for (QComboBox *door : page.DoorLogicComboBox)
        for (int code : {DoorNegative, DoorPositive})
            door->addItem(QString::fromStdString(DoorLogicItemText(code)), code);
    page.FillFromReadOut(f.V);
    EXPECT_EQ(page.DoorLogicComboBox[1]->currentText().toStdString(), "Sim.");
    EXPECT_TRUE(TFunctionAreaView(f.C.Function_Area_ROM, 1).DoorSimulation());
    EXPECT_EQ(page.DoorLogicComboBox[0]->currentText().toStdString(), "Neg.");
}

TEST(WizardWelcomePage, SwitchBoxesRefillTheAddressAndBaudLists)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("assistantwelcome");
    const std::string data = (dir / "data").string() + "/";
    q60test::fs::create_directories(data);
    {
        // The inner block destroys the wizard before its data folder is deleted below.
        TAnaQ60WizardForm w({}, data);
        EXPECT_TRUE(w.IbisCheckBox->isChecked());
        EXPECT_EQ(w.DevAddrComboBox->count(), 63);
        Pick(w.DevAddrComboBox, "2");
        EXPECT_EQ(w.SelectedSwitchAddress(), 2);
        Pick(w.InitialBaudrateComboBox, "19200");
        EXPECT_EQ(w.SelectedInitialBaudIndex(), 4);
        // J1708: addresses 1..3 keep the 2, the rate is fixed on 9600.
        w.J1708CheckBox->click();
        EXPECT_FALSE(w.IbisCheckBox->isChecked());
        EXPECT_EQ(w.DevAddrComboBox->count(), 3);
        EXPECT_EQ(w.DevAddrComboBox->currentText().toStdString(), "2");
        EXPECT_EQ(w.InitialBaudrateComboBox->currentText().toStdString(), "9600");
        EXPECT_FALSE(w.InitialBaudrateComboBox->isEnabled());
        EXPECT_TRUE(w.DevAddrComboBox->isEnabled());
        // Neither: both lists lose their selection and are disabled.
        w.J1708CheckBox->click();
        EXPECT_EQ(w.DevAddrComboBox->currentIndex(), -1);
        EXPECT_EQ(w.InitialBaudrateComboBox->currentIndex(), -1);
        EXPECT_FALSE(w.DevAddrComboBox->isEnabled());
        EXPECT_FALSE(w.DevAddrLabel->isEnabled());
        EXPECT_FALSE(w.InitialBaudrateLabel->isEnabled());
        // IBIS again: the rate chosen last comes back; the address list starts at its first.
        w.IbisCheckBox->click();
        // 19200 was replaced by the fixed 9600 and then by no selection at all, so the wizard must
        // remember the chosen rate apart from the list. The address is not remembered in this way.
        EXPECT_EQ(w.InitialBaudrateComboBox->currentText().toStdString(), "19200");
        EXPECT_TRUE(w.InitialBaudrateComboBox->isEnabled());
        EXPECT_EQ(w.DevAddrComboBox->currentText().toStdString(), "1");
        Pick(w.DevAddrComboBox, "40");
        w.J1708CheckBox->click();
        EXPECT_EQ(w.DevAddrComboBox->currentText().toStdString(), "1");   // 40 is no J1708 address
    }
    q60test::fs::remove_all(dir);
}

// ---------------------------------------------------------------- against the simulator

class WizardSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("assistantwizardflow");
        data = (dir / "data").string() + "/";
        q60test::fs::create_directories(data);
        DialogScript::Activate();
        DialogScript::ClearHistory();
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, but TearDown still cleans up.
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        // Drops the three-letter prefix of the port name: "COM12" gives 12.
        port = std::stoi(sim.ComName.substr(3));
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(dir);
    }
    // A wizard started with the analyzer's address, read up to the quick page.
    std::unique_ptr<TAnaQ60WizardForm> ReadUp(std::vector<std::string> Params)
    {
        auto w = std::make_unique<TAnaQ60WizardForm>(Params, data);
        // The shorter waits are set before the window is shown, because the read-out then starts
        // by itself from the parameters, without a click on Next.
        w->Timings().ReceiveMs = 1500;
        w->Timings().RetryPauseMs = 20;
        w->Timings().DebugOffWaitMs = 50;
        w->Timings().RunLevelWaitMs = 50;
        w->show();
        const bool reached = q60test::PumpUntil([&] { return w->CurrentPage() == TAnaQ60WizardForm::QuickConfPage; }, 30000);
        EXPECT_TRUE(reached) << (DialogScript::History().empty() ? std::string("no message")
                                                                 : DialogScript::History().back().text);
        // A null result means the quick page was not reached in time. Callers must check it with a
        // fatal assertion before they use the wizard.
        return reached ? std::move(w) : nullptr;
    }
    std::vector<uint8_t> Block()
    {
        // Asks the simulator anew at each call, so a comparison shows what the device holds and
        // not the wizard's own copy.
        return sim.ConfigBlock();
    }
    TAssistantSim sim;
    q60test::fs::path dir;
    std::string data;
    int port = 0;
};

TEST_F(WizardSimTest, AddressAndProtocolChosenOnTheQuickPageAreProgrammed)
{
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 4"), "OK 70");
    auto w = ReadUp({"-A", std::to_string(port) + ",1,38400,-", "-X"});
    ASSERT_TRUE(w);
    TQuickConfPage &q = *w->QuickConf;
    // The controls show the analyzer's records.
    EXPECT_EQ(q.KeloAddressComboBox->currentText().toStdString(), "1");
    EXPECT_EQ(q.ProtocolComboBox->currentText().toStdString(), "KELO Protocol");
    EXPECT_EQ(q.NumFaItemIndex(), 3);
    EXPECT_EQ(q.FAAddressComboBox[3]->currentText().toStdString(), "4");
    EXPECT_EQ(q.DoorLogicComboBox[0]->currentText().toStdString(), "Neg.");
    EXPECT_EQ(q.SensorAddressComboBox[2]->currentText().toStdString(), "3 ($03)");
    EXPECT_EQ(q.CanKeloBaudRateComboBox->currentText().toStdString(), "500");
    EXPECT_TRUE(q.AssCheckBox[2][2]->isChecked());
    EXPECT_FALSE(q.AssCheckBox[2][1]->isChecked());
    // The detail tables show the records' values.
    EXPECT_EQ(w->SensorGrid->rowCount(), 5);
    // Cells are addressed by column, then row, and row 0 is the heading. Row 3 is therefore the
    // third sensor, and four sensors make five rows.
    EXPECT_EQ(w->SensorGrid->Cell(2, 3), "$00000003");
    EXPECT_EQ(w->SensorGrid->CellValue(4, 3), 3);
    EXPECT_EQ(w->ZuordnungGrid->columnCount(), 5);
    EXPECT_EQ(w->ZuordnungGrid->Cell(3, 3), "1");
    EXPECT_EQ(w->ZuordnungGrid->Cell(2, 3), "");
    EXPECT_EQ(w->UmlaufGrid->rowCount(), 33);
    // Entry 16 stands in row 17 because of the heading row; the 32 entries give the 33 rows
    // checked above.
    EXPECT_EQ(w->UmlaufGrid->CellValue(2, 17), 3);   // entries 16..23: the third sensor's
    EXPECT_EQ(w->UmlaufGrid->CellValue(1, 17), 0);
    for (int page : {TAnaQ60WizardForm::QuickConfPage, TAnaQ60WizardForm::SensortypenPage,
                     TAnaQ60WizardForm::ZuordnungPage, TAnaQ60WizardForm::UmlauftabellePage,
                     TAnaQ60WizardForm::FunktionsbereichePage}) {
        w->ShowPage(page);
        Grab(*w, w->Notebook->widget(page)->objectName().toStdString());
    }
    w->ShowPage(TAnaQ60WizardForm::QuickConfPage);

    Pick(q.ProtocolComboBox, "IBIS Protocol");
    Pick(q.KeloAddressComboBox, "9");
    Pick(q.ComSpeedComboBox, "1200");
    // While the programming runs, the window refuses to close, without a message.
    bool triedWhileBusy = false, closed = true;
    QTimer probe;
    probe.setInterval(5);
    // The click on Next returns only after the programming has ended. A timer served by the event
    // loop meanwhile is the way to reach the window while it is busy, and the flag limits it to
    // one attempt.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!triedWhileBusy && w->ProgPage->Busy()) {
            triedWhileBusy = true;
            closed = w->close();
        }
    });
    probe.start();
    w->NextButton->click();
    probe.stop();
    EXPECT_TRUE(triedWhileBusy);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().back().text;
    EXPECT_EQ(w->CurrentPage(), TAnaQ60WizardForm::ProgAndSavePage);
    ASSERT_TRUE(w->ProgPage->Programmed());
    Grab(*w, "programmed");

    const std::vector<uint8_t> b = Block();
    ASSERT_EQ(b.size(), 0x2000u);
    EXPECT_EQ(b[0xC0], 9);
    EXPECT_EQ(b[26], 2);
    EXPECT_EQ(b[22], 7);
    EXPECT_EQ(b[23], 'E');
    EXPECT_EQ(b[24], 2);
    // The rate is stored low byte first: 1200 is 0x04B0, so byte 18 holds 0xB0 and byte 19 holds
    // 0x04.
    EXPECT_EQ(b[18] | b[19] << 8, 1200);
    EXPECT_EQ(b[66] | b[67] << 8, 500);   // the CAN bit rate of the longer record survives
    // The checksum takes the last four bytes of the 0x2000-byte block, low byte first, and covers
    // the 0x1FFC bytes before it but not itself. The cast keeps the shift of the top byte
    // unsigned.
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    // After success Exit closes without the question.
    DialogScript::ClearHistory();
    w->ExitButton->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(DialogScript::History().empty());
}

TEST_F(WizardSimTest, EqualAreaAddressesKeepTheQuickPageUntilFewerAreasAreChosen)
{
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 2"), "OK 70");
    auto w = ReadUp({"-A", std::to_string(port) + ",1,38400,-"});
    ASSERT_TRUE(w);
    TQuickConfPage &q = *w->QuickConf;
    // Kept for the check that the refused attempt left the device as it was.
    const std::vector<uint8_t> before = Block();

    Pick(q.FAAddressComboBox[1], "1");
    DialogScript::ClearHistory();
    w->NextButton->click();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, FaAddressesNotUniqueText);
    EXPECT_EQ(w->CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_EQ(w->NextButton->text().toStdString(), "&Program");
    EXPECT_EQ(Block(), before);   // nothing programmed

    // Exit asks; No keeps the window.
    DialogScript::ClearHistory();
    // The answer must be queued before the click, because the question is asked and answered
    // inside it.
    DialogScript::QueueAnswer(mrNo);
    w->ExitButton->click();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, ExitQuestionText);

    // One area: the same two addresses pass, and the count of one is programmed.
    q.NumFaItem(0)->click();
    DialogScript::ClearHistory();
    w->NextButton->click();
    EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().back().text;
    ASSERT_TRUE(w->ProgPage->Programmed());
    const std::vector<uint8_t> after = Block();
    EXPECT_EQ(after[60], 1);
    // Area records start at 0x100 and are 24 bytes long, so this is the second area's address. It
    // is programmed as picked, although the area lies outside the count.
    EXPECT_EQ(after[0x100 + 24] | after[0x100 + 25] << 8, 1);
}

TEST_F(WizardSimTest, AfterAFailedProgrammingPreviousLeadsBackAndNextProgramsAgain)
{
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.0 1.2 2"), "OK 62");
    auto w = ReadUp({"-A", std::to_string(port) + ",1,38400,-"});
    ASSERT_TRUE(w);
    // Every write fails, also each repetition.
    ASSERT_EQ(sim.Command("FAILWRITE 1 1 1000"), "OK");
    Pick(w->QuickConf->KeloAddressComboBox, "33");
    DialogScript::ClearHistory();
    w->NextButton->click();
    EXPECT_EQ(w->CurrentPage(), TAnaQ60WizardForm::ProgAndSavePage);
    // After the failure Next is locked and the way on leads through Previous. The exit tag of 0
    // goes with the question that Exit asks below.
    EXPECT_FALSE(w->ProgPage->Programmed());
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_TRUE(w->PreviousButton->isEnabled());
    EXPECT_FALSE(w->NextButton->isEnabled());
    EXPECT_EQ(w->ProgPage->ExitTag(), 0);
    // Closing is no longer free of the question.
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrNo);
    w->ExitButton->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(DialogScript::History().size(), 1u);

    ASSERT_EQ(sim.Command("FAILWRITE 1 OFF"), "OK");
    w->PreviousButton->click();
    EXPECT_EQ(w->CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_EQ(w->NextButton->text().toStdString(), "&Program");
    EXPECT_FALSE(w->PreviousButton->isEnabled());
    DialogScript::ClearHistory();
    // Address 33 is not picked again: the configuration kept it through the failed attempt and the
    // way back, and the block read at the end proves it.
    w->NextButton->click();
    EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().back().text;
    EXPECT_TRUE(w->ProgPage->Programmed());
    EXPECT_EQ(Block()[0xC0], 33);
}

} // namespace
