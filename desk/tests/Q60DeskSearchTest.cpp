// The device search of Q60Desk's main window end to end: the simulator's
// analyzer is found over the service port and shown in the device list, the
// tree and the property grid; re-entry, bad baud texts and severe errors.
#include "DeskSimFixture.h"

#include "UnitFormKeloAnaProcessWin.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("Q60DeskSearchTest");

const char *const SectorReport = "Checksum error found for at least one Q60 Flash EPROM sector:";

// Every box shown must be the analyzer's own sector report (the simulator
// reports three sectors with checksum errors).
std::string UnexpectedDialogs()
{
    std::string s;
    for (const auto &d : DialogScript::History())
        if (d.text.rfind(SectorReport, 0) != 0)
            s += "[" + d.text + "]";
    return s;
}
} // namespace

TEST_F(DeskSim, SerialSearchFillsListTreeAndProperties)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 4;
    KeloIni->ComMaxDevAddrInterrogation = 6;
    ShowAndActivate();
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(UnexpectedDialogs(), "");
    EXPECT_EQ(form->ProbeCount, 3);
    EXPECT_FALSE(form->SearchRunning);
    EXPECT_EQ(ProcessWin, nullptr);

    const std::string com = sim.ComName;
    const std::vector<std::vector<std::string>> rows = {
        {"#", "Description", "Dev. No.", "Com.", "Class", "Type", "Init.", "", "Address", ""},
        {"01", "Analyzer 08 1234", "08 1234", com, "02", "00", "yes", "", "00 00 05", "00 00 05"},
        {"02", "Function Area 33  unknown", "", com, "03", "00", "yes", "", "1F 21", "00 1F 21"},
        {"03", "Sensor 1  [00]", "", com, "01", "00", "yes", "", "1F 21 01", "1F 21 01"},
        {"04", "Sensor 2  [20]", "", com, "01", "00", "yes", "", "1F 21 02", "1F 21 02"}};
    ASSERT_EQ(form->DeviceRowCount(), int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(Cell(r, c), rows[size_t(r)][size_t(c)]) << r << "," << c;
    EXPECT_NE(dynamic_cast<TKeloAnaCom *>(form->RowObject(1)), nullptr);
    EXPECT_NE(dynamic_cast<TKeloFACom *>(form->RowObject(2)), nullptr);
    EXPECT_NE(dynamic_cast<TKeloSenCom *>(form->RowObject(4)), nullptr);

    const std::vector<std::string> tree = {"KELO", "  " + com, "    #01  Analyzer 08 1234 [5, IBIS]",
                                           "      #02  Function Area 33  unknown", "        #03  Sensor 1  [00]",
                                           "        #04  Sensor 2  [20]"};
    EXPECT_EQ(TreeTexts(), tree);

    // The first analyzer is selected, and its properties are shown.
    EXPECT_EQ(form->TreeNTDev->currentItem()->text(0).toStdString(), "#01  Analyzer 08 1234 [5, IBIS]");
    EXPECT_EQ(form->SortGridDeviceList->currentRow(), 1);
    EXPECT_EQ(form->LabelPropsDevDesk->text().toStdString(), "01  Analyzer 08 1234");
    EXPECT_EQ(Property("Description"), "Analyzer 08 1234");
    EXPECT_EQ(Property("DevAddr"), "00 00 05");
    EXPECT_EQ(Property("DevClass"), "02");
    EXPECT_EQ(Property("DevCom"), com);
    EXPECT_EQ(Property("Q60ProductName"), "KELO-Q60CL");
    EXPECT_EQ(Property("Q60KeloPeltaVer"), "5.91");
    EXPECT_EQ(Property("Q60IBIS"), "yes");
    EXPECT_EQ(Property("Q60J1708"), "no");
    EXPECT_EQ(Property("Q60SenCount"), "02");
    EXPECT_EQ(Property("Q60FACount"), "01");
    EXPECT_EQ(Property("Q60FAAddr1"), "21");
    EXPECT_EQ(Property("SenAddr"), "<missing>");

    // A sensor row shows the sensor's rows; the same row a second time is not rebuilt.
    form->SortGridDeviceList->setCurrentCell(4, 1);
    EXPECT_EQ(Property("Description"), "Sensor 2  [20]");
    EXPECT_EQ(Property("SenAddrAna"), "20");
    EXPECT_EQ(Property("Q60ProductName"), "<missing>");
    form->SortGridProperties->item(1, 1)->setText("marked");
    form->ShowDeviceProperties(4);
    EXPECT_EQ(Property("Description"), "marked");
    form->SortGridDeviceList->setCurrentCell(2, 1);
    EXPECT_EQ(Property("FAAddr"), "21");
    EXPECT_EQ(Property("FADataByteCnt"), "02");

    // The analyzer was put back as it was found.
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 5");

    // The actions follow the selection of the analyzer node (tree focused).
    form->Rules.TreeHasFocus = true;
    form->TreeNTDev->setCurrentItem(form->TreeNTDev->topLevelItem(0)->child(0)->child(0));
    EXPECT_TRUE(form->Action(ActionAnaRunQ60_Update)->isEnabled());
    EXPECT_TRUE(form->Action(ActionAnaRunKeloAssign)->isEnabled());
    EXPECT_EQ(form->Rules.SelectedAnalyzer, form->RowObject(1));
    EXPECT_TRUE(form->Action(ActionOpenAllRelFAWins)->isEnabled());

    // A second search finds the same devices again, numbered from 1.
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(form->DeviceRowCount(), int(rows.size()));
    EXPECT_EQ(Cell(1, 0), "01");
    EXPECT_EQ(Cell(4, 1), "Sensor 2  [20]");
}

TEST_F(DeskSim, SecondStartDuringSearchIsIgnoredAndProgressMoves)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 6;
    form->ProbeWaitMs = 60;
    ShowAndActivate();
    DialogScript::ClearHistory();
    std::set<int> progress;
    int rowsBefore = -1, rowsAfter = -1, numberBefore = -1, numberAfter = -1;
    bool nested = false;
    QTimer t;
    t.setInterval(5);
    QObject::connect(&t, &QTimer::timeout, [&] {
        if (ProcessWin && ProcessWin->ProgressBar->isVisible())
            progress.insert(ProcessWin->ProgressBar->value() * 100 / std::max(1, ProcessWin->ProgressBar->maximum()));
        if (!nested && form->ProbeCount >= 6) {
            nested = true;
            rowsBefore = form->DeviceRowCount();
            numberBefore = form->DeviceRunningNumber;
            form->ActionInterrogateDeviceListExecute();
            rowsAfter = form->DeviceRowCount();
            numberAfter = form->DeviceRunningNumber;
        }
    });
    t.start();
    form->ActionInterrogateDeviceListExecute();
    t.stop();
    ASSERT_TRUE(nested);
    EXPECT_EQ(rowsBefore, 5);
    EXPECT_EQ(rowsAfter, rowsBefore);
    EXPECT_EQ(numberAfter, numberBefore);
    EXPECT_EQ(form->ProbeCount, 6);
    EXPECT_EQ(form->DeviceRowCount(), 5);
    EXPECT_EQ(UnexpectedDialogs(), "");
    // The bar went through several positions on its way over the six probes.
    EXPECT_GE(progress.size(), 3u);
    EXPECT_GT(*progress.rbegin(), 50);
}

TEST_F(DeskSim, PortThatCannotOpenClosesTheWindowWithItsMessage)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}));
    KeloIni->ComMinDevAddrInterrogation = 4;
    KeloIni->ComMaxDevAddrInterrogation = 6;
    ShowAndActivate();
    ASSERT_TRUE(form->isVisible());
    const std::string com = sim.ComName;
    sim.Stop();   // the pseudo-terminal is gone: the port cannot be opened
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(DialogScript::History().size(), 1u) << Dialogs();
    EXPECT_EQ(DialogScript::History()[0].text, "Interrogating " + com + " using VKX, , device address 4:\n\r"
                                               "Severe error 10401 occured!\r\nApplication will be terminated.");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(AppTerminating);
    EXPECT_EQ(form->ProbeCount, 1);
    EXPECT_FALSE(form->SearchRunning);
}

TEST_F(DeskSim, IbisBaudTextsThatAreNoNumberAreSkipped)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}));
    KeloIni->ComInterrogationWithIBIS = true;
    KeloIni->ComMinDevAddrInterrogation = 5;
    KeloIni->ComMaxDevAddrInterrogation = 5;
    KeloIni->ComBaudRatesInterrogationIBIS->Add("fast");
    ShowAndActivate();
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(form->ProbeCount, 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(AppTerminating);
    EXPECT_EQ(Dialogs(), "");

    KeloIni->ComBaudRatesInterrogationIBIS->Add("0");
    KeloIni->ComBaudRatesInterrogationIBIS->Add("9600");
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(form->ProbeCount, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(AppTerminating);
}

TEST_F(DeskSim, NeitherLinkChosenGivesAnEmptyListWithoutProcessWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}));
    ShowAndActivate();
    KeloIni->InterrogateCom = false;
    KeloIni->InterrogateCAN = false;
    bool processShown = false;
    QTimer t;
    t.setInterval(1);
    QObject::connect(&t, &QTimer::timeout, [&] { processShown = processShown || ProcessWin; });
    t.start();
    form->ActionInterrogateDeviceListExecute();
    t.stop();
    EXPECT_FALSE(processShown);
    EXPECT_EQ(form->DeviceRowCount(), 2);
    EXPECT_EQ(form->RowObject(1), nullptr);
    EXPECT_FALSE(form->Action(ActionInterrogateDeviceList)->isEnabled());
    EXPECT_TRUE(form->Action(ActionNew)->isEnabled());
    EXPECT_TRUE(form->Rules.ActionsEnabled);
}

TEST_F(DeskSim, MinAboveMaxProbesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}));
    KeloIni->ComMinDevAddrInterrogation = 6;
    KeloIni->ComMaxDevAddrInterrogation = 5;
    ShowAndActivate();
    form->ProbeCount = -1;
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(form->ProbeCount, -1);
    EXPECT_EQ(form->DeviceRowCount(), 2);
    // The port listed for the search is shown without devices.
    EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"KELO", "  " + sim.ComName}));
}
