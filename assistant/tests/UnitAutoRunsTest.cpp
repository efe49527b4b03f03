// The data-set helpers, the values of a data set and the read-out file, and the timers of
// the automatic runs, on a page of named controls whose handlers behave like the quick
// page's: the bus mode enables the delay, the function-area count enables the area lists.
#include "UnitAutoRuns.h"

#include "Q60TestSupport.h"
#include "UnitTelematics.h"
#include "UnitValueStringGrid.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace {

// Namespace-scope initialisation runs before main, so this call comes before a test body builds
// its first widget. Qt needs an application object by then.
const auto *const qtEnv = q60test::AddQtApplication("UnitAutoRunsTest");

// Creates a control that the code under test can find by its object name. Parent must already have
// a layout, since layout() is dereferenced without a check; the parent owns the new widget through
// Qt's object tree.
template <class T>
T *Named(QWidget *Parent, const QString &Name)
{
    auto *w = new T(Parent);
    w->setObjectName(Name);
    Parent->layout()->addWidget(w);
    return w;
}

class TPage : public QWidget {
public:
    // Reading with [] adds a zero entry for a name not seen yet, so a check for an empty map must
    // come before such lookups.
    std::map<std::string, int> Handled;   // handler calls by control name
    QComboBox *KeloAddress, *ComSpeed, *BusMode, *Protocol, *CanBaud, *Logger;
    QSpinBox *Delay;
    QGroupBox *NumFa;
    std::vector<QRadioButton *> NumFaItems;
    QComboBox *FaAddress[8], *DoorLogic[8], *SensorAddress[8];
    QCheckBox *Ass[8][8];

    TPage()
    {
        new QVBoxLayout(this);
        // The list index is the address minus one: index 6 is address 7. The last item is 239, so
        // 240 matches no entry. The first item added becomes the current one, so the page starts
        // at address 1.
        KeloAddress = Combo("KeloAddressComboBox", {});
        for (int a = 1; a <= 239; ++a)
            KeloAddress->addItem(QString::number(a), a);
        ComSpeed = Combo("ComSpeedComboBox", {"1200", "4800", "9600", "14400", "19200", "38400", "57600", "115200"});
        BusMode = Combo("BusModeComboBox", {"4-Wire", "2-Wire"});
        Protocol = Combo("ProtocolComboBox", {"KELO Protocol", "CL Protocol", "IBIS Protocol", "J1708 Protocol"});
        CanBaud = Combo("CanKeloBaudRateComboBox", {"1000", "500", "250", "125"});
        Logger = Combo("LoggerIntervalComboBox", {"off", "5 s", "10 s", "1 min"});
        Delay = Named<QSpinBox>(this, "DelaySpinEdit");
        Delay->setRange(0, 255);
        Delay->setValue(10);
        Delay->setEnabled(false);
        // valueChanged also fires for values set by code, but not when the value stays the same.
        // One count therefore means one real change.
        connect(Delay, &QSpinBox::valueChanged, this, [this] { ++Handled["DelaySpinEdit"]; });
        // activated comes from a user's choice or an explicit emit, not from setCurrentIndex.
        // Index 1 is "2-Wire", the one mode in which the delay can be edited.
        connect(BusMode, &QComboBox::activated, this, [this] { Delay->setEnabled(BusMode->currentIndex() == 1); });
        NumFa = Named<QGroupBox>(this, "NumFaRadioGroup");
        auto *grid = new QVBoxLayout(NumFa);
        auto *buttons = new QButtonGroup(NumFa);
        for (int k = 0; k < 8; ++k) {
            auto *b = new QRadioButton(QString("%1 FA").arg(k + 1));
            grid->addWidget(b);
            // Button ids run from 0 to 7, so id k stands for k + 1 function areas.
            buttons->addButton(b, k);
            NumFaItems.push_back(b);
        }
        connect(buttons, &QButtonGroup::idClicked, this, [this](int k) { SetCount(k + 1); });
        for (int n = 0; n < 8; ++n) {
            FaAddress[n] = Combo(QString("FA%1AddressComboBox").arg(n + 1), {});
            for (int a = 1; a <= 16; ++a)
                FaAddress[n]->addItem(QString::number(a), a);
            DoorLogic[n] = Combo(QString("Door%1LogicComboBox").arg(n + 1), {"Neg.", "Pos."});
            // Left empty, with current index -1, until a test fills it with SSC or CAN addresses.
            SensorAddress[n] = Combo(QString("Sensor%1AddressComboBox").arg(n + 1), {});
            // The first index is the area and the second the sensor, both counted from 0, while
            // the names count from 1: Ass[0][2] is "Ass13CheckBox", sensor 3 in area 1.
            for (int m = 0; m < 8; ++m)
                Ass[n][m] = Named<QCheckBox>(this, QString("Ass%1%2CheckBox").arg(n + 1).arg(m + 1));
        }
        // setChecked does not raise idClicked, so the matching enabled state is set by calling
        // SetCount directly.
        NumFaItems[0]->setChecked(true);
        SetCount(1);
        // The SetCount call above counted itself; clearing lets each test start from an empty map.
        Handled.clear();
    }

    // Builds a list whose user selections are counted under its name. The handler keeps its own
    // copy of Name, because the reference is gone when the signal comes.
    QComboBox *Combo(const QString &Name, std::initializer_list<const char *> Items)
    {
        auto *c = Named<QComboBox>(this, Name);
        for (const char *i : Items)
            c->addItem(i);
        c->setCurrentIndex(0);
        connect(c, &QComboBox::activated, this, [this, Name] { ++Handled[Name.toStdString()]; });
        return c;
    }

    // Handler of the area count: lists and boxes of areas 1 to k are enabled, the rest disabled.
    // With k = 2, indexes 0 and 1 are on and 2 to 7 are off. Disabling keeps the selections and
    // ticks.
    void SetCount(int k)
    {
        ++Handled["NumFaRadioGroup"];
        for (int n = 0; n < 8; ++n) {
            FaAddress[n]->setEnabled(n < k);
            DoorLogic[n]->setEnabled(n < k);
            for (int m = 0; m < 8; ++m)
                Ass[n][m]->setEnabled(n < k);
        }
    }

    // SSC sensor lists: "S1" .. "S8" with the connector numbers.
    void SscSensors()
    {
        for (int m = 0; m < 8; ++m) {
            for (int s = 1; s <= 8; ++s)
                SensorAddress[m]->addItem(QString("S%1").arg(s), s);
            // Gives sensor m + 1 its own connector: the third list shows "S3", whose item data is
            // 3.
            SensorAddress[m]->setCurrentIndex(m);
        }
    }
};

// Passes Ini through a real file, so the loader's parsing is part of each test. Every call
// overwrites the same file in Dir; the parameters are loaded before the function returns.
TAutoProgramParams Params(const q60test::fs::path &Dir, const std::string &Ini)
{
    q60test::WriteFile(Dir / "AutoProgramParams.ini", Ini);
    TAutoProgramParams p;
    p.Load((Dir / "AutoProgramParams.ini").string());
    return p;
}

class AutoRunsTest : public ::testing::Test {
protected:
    // Each test gets its own fixture object and thus a newly prepared folder, so files of one test
    // cannot satisfy the checks of another.
    void SetUp() override { Dir = q60test::FreshTestFolder("autoruns"); }
    void TearDown() override { q60test::fs::remove_all(Dir); }
    q60test::fs::path Dir;
};

TEST_F(AutoRunsTest, ApplyingADataSetFollowsTheControlsAsAUserWould)
{
    // One row per rule. Before may be null, which leaves the page as its constructor built it;
    // Check then looks at controls and handler counts.
    struct Case {
        const char *Name;
        const char *Ini;
        std::function<void(TPage &)> Before;
        std::function<void(TPage &)> Check;
    } cases[] = {
        {"two-wire enables the delay before it is applied", "[com]\nmode=2-Wire\ndelay=20\n", nullptr,
         [](TPage &p) {
             EXPECT_EQ(p.BusMode->currentText(), "2-Wire");
             // The delay starts disabled, and disabled controls are skipped. Reaching 20 therefore
             // proves that the mode was applied first and that its handler ran.
             EXPECT_EQ(p.Delay->value(), 20);
             EXPECT_EQ(p.Handled["BusModeComboBox"], 1);
             EXPECT_EQ(p.Handled["DelaySpinEdit"], 1);
         }},
        {"four-wire leaves the delay disabled and unchanged", "[com]\nmode=4-Wire\ndelay=20\n", nullptr,
         [](TPage &p) {
             // "4-Wire" is already selected, so the delay stays disabled and the 20 is passed
             // over.
             EXPECT_EQ(p.Delay->value(), 10);
             EXPECT_EQ(p.Handled["BusModeComboBox"], 0);   // unchanged: no handler
         }},
        {"two areas: doors 3 and 4 are skipped",
         "[functionareas]\nnumber=2\n[door-1]\naddress=5\n[door-2]\naddress=6\ncontact=Pos.\n[door-3]\naddress=7\n"
         "contact=Pos.\n[door-4]\naddress=8\n",
         nullptr,
         [](TPage &p) {
             // number=2 selects the button with id 1, whose handler enables areas 1 and 2. That
             // has to happen before the doors are applied, or door 2 would be skipped as well.
             EXPECT_TRUE(p.NumFaItems[1]->isChecked());
             EXPECT_EQ(p.Handled["NumFaRadioGroup"], 1);
             EXPECT_EQ(p.FaAddress[0]->currentText(), "5");
             EXPECT_EQ(p.FaAddress[1]->currentText(), "6");
             EXPECT_EQ(p.DoorLogic[1]->currentText(), "Pos.");
             EXPECT_EQ(p.FaAddress[2]->currentText(), "1");
             EXPECT_EQ(p.DoorLogic[2]->currentText(), "Neg.");
             EXPECT_EQ(p.FaAddress[3]->currentText(), "1");
             EXPECT_EQ(p.Handled["FA3AddressComboBox"], 0);
         }},
        {"'***' and empty values leave controls alone; case is ignored",
         "[KELO]\nAddress=***\n[Com]\nBaudRate=\n[door-1]\ncontact=pos.\n[LOGGER]\nINTERVAL=1 MIN\n", nullptr,
         [](TPage &p) {
             EXPECT_EQ(p.KeloAddress->currentText(), "1");
             EXPECT_EQ(p.ComSpeed->currentText(), "1200");
             // "pos." finds the item "Pos.", and the control shows the item's own spelling, not
             // that of the file.
             EXPECT_EQ(p.DoorLogic[0]->currentText(), "Pos.");
             EXPECT_EQ(p.Logger->currentText(), "1 min");
             EXPECT_EQ(p.Handled["KeloAddressComboBox"], 0);
             EXPECT_EQ(p.Handled["Door1LogicComboBox"], 1);
         }},
        {"a value that is no item changes nothing", "[kelo]\naddress=240\n[com]\nbaudrate=2400\n", nullptr,
         [](TPage &p) {
             EXPECT_EQ(p.KeloAddress->currentText(), "1");
             EXPECT_EQ(p.ComSpeed->currentText(), "1200");
             // Valid as a check because this case makes no earlier [] lookup that could have added
             // an entry.
             EXPECT_TRUE(p.Handled.empty());
         }},
        {"hidden and disabled controls are skipped", "[kelo]\naddress=7\n[can]\nbaudrate=250\n",
         [](TPage &p) {
             // The page is not shown in this test, so isVisible() would be false for every
             // control. The skip has to rest on the control's own hidden state.
             p.KeloAddress->hide();
             p.CanBaud->setEnabled(false);
         },
         [](TPage &p) {
             EXPECT_EQ(p.KeloAddress->currentText(), "1");
             EXPECT_EQ(p.CanBaud->currentText(), "1000");
         }},
        {"a count beyond the items is ignored", "[functionareas]\nnumber=9\n", nullptr,
         [](TPage &p) {
             // There are eight buttons, so 9 has no counterpart: the first stays checked and no
             // handler runs.
             EXPECT_TRUE(p.NumFaItems[0]->isChecked());
             EXPECT_EQ(p.Handled["NumFaRadioGroup"], 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new page per row keeps selections and handler counts from carrying over into the next
        // case.
        TPage page;
        if (c.Before)
            c.Before(page);
        TDataSetTargets t;
        t.QuickPage = &page;
        ApplyDataSet(t, Params(Dir, c.Ini));
        c.Check(page);
    }
}

TEST_F(AutoRunsTest, ANumberThatIsNoneRaisesAndKeepsTheControl)
{
    TPage page;
    // Setting the index from code does not run the mode's handler, so the delay is enabled by
    // hand. Otherwise the bad value would be skipped and no error raised.
    page.BusMode->setCurrentIndex(1);
    page.Delay->setEnabled(true);
    TDataSetTargets t;
    t.QuickPage = &page;
    // The value ends in the letter O, not a zero. The message names the text and the section.key
    // it came from.
    EXPECT_EQ(q60test::ErrorOf([&] { ApplyDataSet(t, Params(Dir, "[com]\ndelay=2O\n")); }),
              "'2O' is not a valid integer value (com.delay)");
    EXPECT_EQ(page.Delay->value(), 10);
    EXPECT_EQ(q60test::ErrorOf([&] { ApplyDataSet(t, Params(Dir, "[functionareas]\nnumber=two\n")); }),
              "'two' is not a valid integer value (functionareas.number)");
    EXPECT_TRUE(page.NumFaItems[0]->isChecked());
}

TEST_F(AutoRunsTest, CycleTimesGoIntoTheFunctionAreaTable)
{
    TValueStringGrid grid;
    grid.setColumnCount(11);
    grid.setRowCount(4);   // heading and three areas
    // Column 8 holds the cycle time and row n belongs to door n. Number and text are set together
    // because both are checked afterwards.
    for (int r = 1; r < 4; ++r) {
        grid.SetCellValue(8, r, 100 * r);
        grid.SetCell(8, r, std::to_string(100 * r));
    }
    const TAutoProgramParams p =
        Params(Dir, "[door-1]\ncycletime=0\n[door-2]\ncycletime=abc\n[door-3]\ncycletime=1234\n[door-5]\ncycletime=7\n");
    // Door 3 alone succeeds: door 1 has 0, door 2 has no number, door 5 lies beyond the last row
    // (3), and doors 4 and 6 to 8 have no entry.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(DataSetApplyDoorCycleTime(&grid, n, p), n == 3) << n;
    EXPECT_EQ(grid.CellValue(8, 1), 100);
    EXPECT_EQ(grid.CellValue(8, 2), 200);
    EXPECT_EQ(grid.CellValue(8, 3), 1234);
    EXPECT_EQ(grid.Cell(8, 3), "1234");
}

TEST_F(AutoRunsTest, TelematicsSettingsAreAppliedThenTakenIntoTheConfiguration)
{
    TPage page;
    QWidget form;
    new QVBoxLayout(&form);
    std::vector<std::string> taken;
    // The kind of control is taken from its name. The wide range is needed because a spin box
    // stops at 99 by default and would cut the 300 used below.
    for (const TTelematicsSetting &s : TelematicsSettings()) {
        if (std::string(s.Control).find("SpinEdit") != std::string::npos)
            Named<QSpinBox>(&form, s.Control)->setRange(0, 1000);
        else
            Named<QLineEdit>(&form, s.Control)->setText("old");
    }
    ASSERT_EQ(TelematicsSettings().size(), 20u);
    TDataSetTargets t;
    t.QuickPage = &page;
    t.TelematicsForm = &form;
    // Records the server text at the moment of the call, which shows that the fields were filled
    // before they were taken over.
    t.TakeTelematics = [&] { taken.push_back(form.findChild<QLineEdit *>("ServerEdit")->text().toStdString()); };
    const TAutoProgramParams p = Params(Dir, "[obc]\nnetwork=12\n[gprs]\npin=***\npassword=\n[zorave]\nserver=srv.example\n"
                                             "[modem]\nchannel=7\nrange-refresh=300\n");
    ApplyDataSet(t, p);   // no telematics module: nothing
    EXPECT_EQ(form.findChild<QLineEdit *>("NetEdit")->text(), "old");
    EXPECT_TRUE(taken.empty());
    t.TelematicsModule = true;
    ApplyDataSet(t, p);
    EXPECT_EQ(form.findChild<QLineEdit *>("NetEdit")->text(), "12");
    EXPECT_EQ(form.findChild<QLineEdit *>("PINEdit")->text(), "old");
    EXPECT_EQ(form.findChild<QLineEdit *>("PasswordEdit")->text(), "old");
    EXPECT_EQ(form.findChild<QSpinBox *>("RfChannelSpinEdit")->value(), 7);
    EXPECT_EQ(form.findChild<QSpinBox *>("RangeRefreshSpinEdit")->value(), 300);
    // A single entry proves one call for the whole data set, not one per field, and none from the
    // earlier run without the module.
    EXPECT_EQ(taken, std::vector<std::string>{"srv.example"});
}

TEST_F(AutoRunsTest, ReadOutFileFromTheAssignmentBoxes)
{
    // One area with sensors 1 and 3 on the SSC bus at area address 5: 1, 2, 1, 3, 5.
    TPage page;
    page.SscSensors();
    page.Ass[0][0]->setChecked(true);
    page.Ass[0][2]->setChecked(true);
    page.Ass[1][1]->setChecked(true);   // area 2 is not chosen
    page.FaAddress[0]->setCurrentIndex(4);
    // The order is the area count, then for each area its sensor count and sensor addresses, and
    // last the area addresses. Here: 1 area, 2 sensors, addresses 1 and 3, area address 5.
    EXPECT_EQ(ReadOutFileLines(ReadOutAreasFromPage(&page)), (std::vector<int64_t>{1, 2, 1, 3, 5}));

    // Two areas, CAN addresses: 2, 2, 1, 2, 1, 3, 1, 2.
    TPage can;
    for (int m = 0; m < 8; ++m) {
        for (int a = 1; a <= 31; ++a)
            can.SensorAddress[m]->addItem(QString("%1 ($%2)").arg(a).arg(a, 2, 16, QChar('0')).toUpper(), a);
        can.SensorAddress[m]->addItem("Physical Address", 0xFFFFFF);
        can.SensorAddress[m]->setCurrentIndex(m);
    }
    // click() raises idClicked and so enables area 2. setChecked would leave its boxes disabled
    // and they would not count.
    can.NumFaItems[1]->click();
    can.Ass[0][0]->setChecked(true);
    can.Ass[0][1]->setChecked(true);
    can.Ass[1][2]->setChecked(true);
    can.Ass[1][3]->setChecked(true);
    can.Ass[1][3]->setEnabled(false);   // a disabled box does not count
    can.FaAddress[1]->setCurrentIndex(1);
    // Two areas; area 1 has 2 sensors, 1 and 2; area 2 has 1 sensor, 3; then the area addresses 1
    // and 2.
    EXPECT_EQ(ReadOutFileLines(ReadOutAreasFromPage(&can)), (std::vector<int64_t>{2, 2, 1, 2, 1, 3, 1, 2}));
    // Items 0 to 30 are the addresses 1 to 31, so index 31 is "Physical Address". Position 2 of
    // the result is the first sensor address of area 1.
    can.SensorAddress[0]->setCurrentIndex(31);
    EXPECT_EQ(ReadOutFileLines(ReadOutAreasFromPage(&can))[2], 0xFFFFFF);
    can.SensorAddress[0]->setCurrentIndex(0);

    // A sensor list without a selection stops the file before anything is written.
    can.SensorAddress[2]->setCurrentIndex(-1);
    TAutoRuns runs(&can);
    runs.Batch = true;
    runs.BatchFileName = (Dir / "readoutconfig.q60").string();
    runs.Sources.QuickPage = &can;
    // Old content makes a premature write visible: had the file been opened before the addresses
    // were collected, this text would be lost.
    q60test::WriteFile(runs.BatchFileName, "old\r\n");
    EXPECT_EQ(q60test::ErrorOf([&] { runs.WriteBatchFile(); }), "Sensor 3 has no address selected.");
    EXPECT_EQ(q60test::ReadFile(runs.BatchFileName), "old\r\n");
    can.SensorAddress[2]->setCurrentIndex(2);
    runs.WriteBatchFile();
    EXPECT_EQ(q60test::ReadFile(runs.BatchFileName), "2\r\n2\r\n1\r\n2\r\n1\r\n3\r\n1\r\n2\r\n");
}

TEST_F(AutoRunsTest, BatchRunWritesOnceThenExitsAndShowsAFailure)
{
    TPage page;
    page.SscSensors();
    page.Ass[0][0]->setChecked(true);
    QPushButton exit;
    int exits = 0;
    QObject::connect(&exit, &QPushButton::clicked, [&] { ++exits; });
    std::vector<std::string> errors;
    TAutoRuns runs(&page);
    runs.Batch = true;
    runs.ExitButton = &exit;
    runs.Sources.QuickPage = &page;
    runs.OnError = [&](const std::string &e) { errors.push_back(e); };
    std::vector<std::string> failed;
    runs.OnBatchFailed = [&](const std::string &e) { failed.push_back(e); };
    // The folder "missing" does not exist, so the file cannot be created and the run takes its
    // failure path.
    runs.BatchFileName = (Dir / "missing" / "out.q60").string();
    runs.FinishStep(1);   // the read-out page: nothing yet
    EXPECT_EQ(exits, 0);
    runs.FinishStep(9);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("out.q60"), std::string::npos);
    // The run ends as failed, after the error was shown; Exit is not clicked as for a success.
    EXPECT_EQ(failed, errors);
    EXPECT_EQ(exits, 0);
    // The same object is used again, so a failed attempt must not block a later step 9 from
    // writing and exiting.
    runs.BatchFileName = (Dir / "out.q60").string();
    runs.FinishStep(9);
    EXPECT_EQ(exits, 1);
    // One area, one sensor, sensor address 1 (S1) and area address 1, each on its own line ended
    // by CR LF.
    EXPECT_EQ(q60test::ReadFile(runs.BatchFileName), "1\r\n1\r\n1\r\n1\r\n");
}

TEST_F(AutoRunsTest, AutomaticProgrammingTimers)
{
    TPage page;
    // The page has to be open here, because the later part closes it to check that the programming
    // button is then left alone.
    page.show();
    QPushButton next, program;
    int nexts = 0, programs = 0;
    QObject::connect(&next, &QPushButton::clicked, [&] { ++nexts; });
    QObject::connect(&program, &QPushButton::clicked, [&] { ++programs; });
    const TAutoProgramParams p = Params(Dir, "[kelo]\naddress=9\n[com]\ndelay=x\n");
    std::vector<std::string> errors;
    TAutoRuns runs(&page);
    runs.AutoProgram = true;
    runs.Params = &p;
    runs.NextButton = &next;
    runs.ProgramButton = &program;
    runs.Targets.QuickPage = &page;
    runs.OnError = [&](const std::string &e) { errors.push_back(e); };
    runs.FinishStep(1);
    EXPECT_FALSE(runs.AutoDataSetTimer->isActive());
    runs.FinishStep(9);
    ASSERT_TRUE(runs.AutoDataSetTimer->isActive());
    // Timers fire only while events are processed, so the test pumps the event loop until this one
    // has stopped, with 2000 as the limit.
    ASSERT_TRUE(q60test::PumpUntil([&] { return !runs.AutoDataSetTimer->isActive(); }, 2000));
    EXPECT_EQ(page.KeloAddress->currentText(), "9");
    EXPECT_EQ(nexts, 1);   // the delay is disabled: its bad value is never looked at

    // A failed programming starts nothing; after a successful one the window has closed.
    runs.ProgrammingFinished(false);
    EXPECT_FALSE(runs.AutoProgramTimer->isActive());
    runs.ProgrammingFinished(true);
    // Closed before events are pumped again, so the timer runs out on a closed page and the
    // programming button must stay unclicked.
    page.close();
    ASSERT_TRUE(q60test::PumpUntil([&] { return !runs.AutoProgramTimer->isActive(); }, 2000));
    EXPECT_EQ(programs, 0);
    EXPECT_TRUE(errors.empty());

    // A value the delay cannot take stops the run before Next.
    page.show();
    page.BusMode->setCurrentIndex(1);
    // Enabled by hand, as setCurrentIndex does not run the handler. The same "x" that was skipped
    // before is now read and fails.
    page.Delay->setEnabled(true);
    runs.FinishStep(9);
    ASSERT_TRUE(q60test::PumpUntil([&] { return !runs.AutoDataSetTimer->isActive(); }, 2000));
    EXPECT_EQ(nexts, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "'x' is not a valid integer value (com.delay)");
}

TEST_F(AutoRunsTest, DataSetValuesFromThePageTheRecordsAndTheTelematicsDialog)
{
    TPage page;
    page.SscSensors();
    page.KeloAddress->setCurrentIndex(6);
    page.ComSpeed->setCurrentIndex(5);
    page.Protocol->setCurrentIndex(2);
    page.NumFaItems[2]->click();
    page.FaAddress[1]->setCurrentIndex(3);
    page.DoorLogic[2]->setCurrentIndex(1);
    page.CanBaud->setCurrentIndex(2);

    TQ60Configuration c;
    c.SetVersions(Q60Version(1, 2), Q60Version(1, 7));
    ASSERT_TRUE(c.TelematicsPresent);
    // Type 1 has its name at offset 0 and type 2 at offset 32, each text 16 bytes long.
    c.Sensor_Type_ROM.SetText(0, 16, "DIST500");
    c.Sensor_Type_ROM.SetText(32, 16, "DIST500-W");
    for (int m = 0; m < 10; ++m) {
        // Sensor records are 14 bytes apart and start with the type. Types alternate 1, 2, 1, 2:
        // for m = 3 the offset is 42 and the type 2.
        c.Sensor_Config_ROM.SetU8(14u * static_cast<uint32_t>(m), static_cast<uint8_t>(m % 2 + 1));
        TSensorConfigView(c.Sensor_Config_ROM, m).SetAddress(static_cast<uint32_t>(0x4000 + m));
    }
    // Appears below as the subtype of the second sensor, while the first one's stays empty.
    c.Ext_Sen_Config_ROM.SetU8(16, 'B');
    TReadOutValues r;
    r.FunctionAreaCount = 10;
    r.ConfiguredSensorCount = 10;
    r.TotalElementCount = 33;
    r.CanSensorBus = true;
    r.TelematicsModule = true;
    TValueStringGrid grid;
    grid.setColumnCount(11);
    grid.setRowCount(11);
    // Row 8 holds 0x10008, of which the low 16 bits give the 8 expected for door 8.
    for (int n = 1; n <= 10; ++n)
        grid.SetCellValue(8, n, 0x10000 + n);   // only the low 16 bits count

    QWidget form;
    new QVBoxLayout(&form);
    for (const TTelematicsSetting &s : TelematicsSettings()) {
        if (std::string(s.Control).find("SpinEdit") != std::string::npos) {
            auto *spin = Named<QSpinBox>(&form, s.Control);
            spin->setRange(0, 1000);
            // With the suffix the box's text() would be "5 ms", so the expected "5" shows that the
            // bare number is taken.
            spin->setSuffix(" ms");
            spin->setValue(5);
        } else {
            // Each edit holds its own setting's name, so a value read from the wrong control would
            // show up in the checks.
            Named<QLineEdit>(&form, s.Control)->setText(s.Name);
        }
    }
    // The last member is the callback that fills the dialog. It writes 42 over the preset text, so
    // seeing 42 later proves it ran before the fields were read.
    TDataSetSources src{&page, &grid, &c, &r, &form, [&form] { form.findChild<QLineEdit *>("NetEdit")->setText("42"); }};
    TDataSetValues v = DataSetValuesFromPage(src);
    EXPECT_EQ(v.KeloAddress, "7");
    EXPECT_EQ(v.ComBaudRate, "38400");
    EXPECT_EQ(v.ComMode, "4-Wire");
    EXPECT_EQ(v.ComDelay, 10);
    EXPECT_EQ(v.StartupProtocol, "IBIS Protocol");
    EXPECT_EQ(v.FunctionAreaNumber, 3);
    // Doors follow the page's eight areas, neither the 3 chosen nor the 10 in the read-out values.
    ASSERT_EQ(v.Doors.size(), 8u);
    EXPECT_EQ(v.Doors[1].Address, "4");
    EXPECT_EQ(v.Doors[2].Contact, "Pos.");
    EXPECT_EQ(v.Doors[7].CycleTime, 8);
    EXPECT_EQ(v.SensorsNumber, 10);
    ASSERT_EQ(v.Sensors.size(), 10u);
    EXPECT_EQ(v.Sensors[0].Type, "DIST500");
    EXPECT_EQ(v.Sensors[1].Type, "DIST500-W");
    EXPECT_EQ(v.Sensors[1].Subtype, "B");
    EXPECT_EQ(v.Sensors[0].Subtype, "");
    // The first eight sensors take the text of their list on the page; the tenth has no list, so
    // its record address 0x4009 is given in decimal, 16393.
    EXPECT_EQ(v.Sensors[2].Address, "S3");
    EXPECT_EQ(v.Sensors[9].Address, std::to_string(0x4009));   // beyond the page's eight lists
    EXPECT_EQ(v.ElementsNumber, 33);
    EXPECT_TRUE(v.CanBaudRatePresent);
    EXPECT_EQ(v.CanBaudRate, "250");
    EXPECT_FALSE(v.LoggerPresent);
    EXPECT_TRUE(v.TelematicsPresent);
    EXPECT_EQ(v.ObcNetwork, "42");   // filled from the configuration first
    EXPECT_EQ(v.GprsPassword, "gprs.password");
    EXPECT_EQ(v.ZoraveServer, "zorave.server");
    ASSERT_TRUE(v.ModemSettingsPresent);
    EXPECT_EQ(v.Modem, std::vector<std::string>(11, "5"));   // spin edits without their suffix

    // Without a telematics module nothing of the dialog is read.
    r.TelematicsModule = false;
    EXPECT_FALSE(DataSetValuesFromPage(src).TelematicsPresent);

    // A sensor type outside 1..6 stops the data set; the target stays as it was.
    c.Sensor_Config_ROM.SetU8(14u * 4, 7);
    TAutoRuns runs(&page);
    // With DataSet also set, the batch run writes the data set instead of the read-out lines.
    runs.Batch = runs.DataSet = true;
    runs.BatchFileName = (Dir / "Q60SoftwParams.ini").string();
    runs.Sources = src;
    EXPECT_EQ(q60test::ErrorOf([&] { runs.WriteBatchFile(); }), "Sensor type 7 out of range 1..6");
    // No file at all, not even an empty one, so the values are collected before the file is
    // created.
    EXPECT_FALSE(q60test::fs::exists(runs.BatchFileName));
}

TEST_F(AutoRunsTest, WithoutTheTelematicsDialogTheSettingsComeFromAndGoToTheRecords)
{
    TQ60Configuration c;
    c.SetVersions(Q60Version(1, 2), Q60Version(1, 7));
    TZoraveSettings z;
    z.Operator = "26201";
    z.Dns = "10.0.0.1";
    z.Pin = "4711";
    z.Server = "counts.example";
    z.Apn = "internet.example";
    z.User = "bus";
    z.Password = "s3cret";
    z.ObcNetwork = 3;
    z.ObcDevice = 7;
    // Values 10 to 21, each different, so a shifted index would show. The texts below start at 11:
    // Values[0] is not among them.
    for (int i = 0; i < 12; ++i)
        z.Values[static_cast<size_t>(i)] = static_cast<uint8_t>(10 + i);
    StoreZoraveSettings(z, c);
    const std::vector<std::string> texts = TelematicsTextsFromRecords(c);
    // Nine text settings followed by the eleven modem values, 20 in all, as many as the settings
    // table has.
    EXPECT_EQ(texts, (std::vector<std::string>{"3", "7", "4711", "26201", "10.0.0.1", "internet.example", "bus", "s3cret",
                                                "counts.example", "11", "12", "13", "14", "15", "16", "17", "18", "19",
                                                "20", "21"}));

    // The data set of such an analyzer, with the secrets masked by the writer.
    TPage page;
    page.SscSensors();
    TReadOutValues r;
    r.FunctionAreaCount = 1;
    r.TelematicsModule = true;
    // Grid, dialog and fill callback are null, so the telematics values have to come from the
    // configuration records.
    TDataSetSources src{&page, nullptr, &c, &r, nullptr, nullptr};
    const TDataSetValues v = DataSetValuesFromPage(src);
    EXPECT_EQ(v.ZoraveServer, "counts.example");
    EXPECT_EQ(v.Modem.back(), "21");
    // Without this flag the loop would pass silently if the PIN setting were missing from the
    // list.
    bool sawPin = false;
    for (const TDataSetting &s : DataSetSettings(v))
        if (s.Name == "gprs.pin") {
            sawPin = true;
            EXPECT_EQ(s.Value, "***");
        }
    EXPECT_TRUE(sawPin);

    // Applying: "***" and empty values keep the record's, the rest replace it.
    TDataSetTargets t;
    t.QuickPage = &page;
    // No TelematicsForm is set, so the values go straight into the configuration records.
    t.Configuration = &c;
    t.TelematicsModule = true;
    ApplyDataSet(t, Params(Dir, "[obc]\nnetwork=12\n[gprs]\npin=***\npassword=\napn=m2m.example\n"
                                "[zorave]\nserver=new.example\n[ism]\nresponse-delay=99\n[modem]\nchannel=300\n"));
    TZoraveSettings got = ZoraveSettingsFromRecords(c);
    EXPECT_EQ(got.ObcNetwork, 12);
    EXPECT_EQ(got.ObcDevice, 7);
    EXPECT_EQ(got.Pin, "4711");
    EXPECT_EQ(got.Password, "s3cret");
    EXPECT_EQ(got.Apn, "m2m.example");
    EXPECT_EQ(got.Server, "new.example");
    EXPECT_EQ(got.Values[1], 99);
    // 300 is limited to 255; plain truncation to a byte would have given 44.
    EXPECT_EQ(got.Values[2], 255);   // a byte at most
    // Values[3] has no entry in the data set and keeps its stored 13.
    EXPECT_EQ(got.Values[3], 13);

    // A number that is none changes nothing.
    EXPECT_EQ(q60test::ErrorOf([&] { ApplyDataSet(t, Params(Dir, "[zorave]\nserver=x\n[modem]\nchannel=abc\n")); }),
              "'abc' is not a valid integer value (modem.channel)");
    EXPECT_EQ(ZoraveSettingsFromRecords(c).Server, "new.example");
    // Without a telematics module nothing is applied.
    t.TelematicsModule = false;
    ApplyDataSet(t, Params(Dir, "[zorave]\nserver=other.example\n"));
    EXPECT_EQ(ZoraveSettingsFromRecords(c).Server, "new.example");
}

} // namespace
