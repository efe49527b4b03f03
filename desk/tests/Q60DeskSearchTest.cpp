// The device search of Q60Desk's main window end to end: the simulator's
// analyzer is found over the service port and shown in the device list, the
// tree and the property grid; re-entry, bad baud texts and severe errors.
#include "DeskSimFixture.h"

#include "UnitFormKeloAnaProcessWin.h"
#include "UnitKeloCANDev.h"
#include "UnitNorvCAN.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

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
        {"03", "Sensor 1  [00]", "FW0512", com, "01", "00", "yes", "", "1F 21 01", "1F 21 01"},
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
    EXPECT_EQ(Property("SenNoQ60"), "02");
    // Its CAN address is the one the analyzer's configuration gives it, as the other tools show it.
    const uint32_t configured = static_cast<TKeloAnaCom *>(form->RowObject(1))->GetSensorAddress(2);
    ASSERT_NE(configured, 0u);
    EXPECT_EQ(Property("SenAddr"), CanNodeIdToText(configured));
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

// The scenarios the README's start plays for the main program and the other
// tools are a healthy analyzer: found at its address with its function areas,
// and no box about its run level, flash sectors or configuration versions.
TEST_F(DeskSim, TheShippedDemoScenariosGreetWithoutABox)
{
    for (const char *file : {"canbus.ini", "vkx.ini"}) {
        SCOPED_TRACE(file);
        const std::string scenario = ReadFile(std::string(Q60_SCENARIO_DIR) + file);
        ASSERT_FALSE(scenario.empty());
        ASSERT_NO_FATAL_FAILURE(StartDeskScenario(scenario, scenario.find("[CanSensor]") != std::string::npos));
        // The sensor type of the simulator's configuration, as a definition file lists it.
        auto *type = new TKeloSenCycleTabList;
        type->TypeName = "RNGE7";
        type->InfoByte = 0x17;
        KeloCycleTabs->SenTypes->AddObj(type->TypeName, type);
        KeloIni->ComMinDevAddrInterrogation = 1;
        KeloIni->ComMaxDevAddrInterrogation = 4;
        ShowAndActivate();
        DialogScript::ClearHistory();
        form->ActionInterrogateDeviceListExecute();
        EXPECT_EQ(Dialogs(), "");
        const std::vector<std::string> tree = TreeTexts();
        const auto analyzer = std::find_if(tree.begin(), tree.end(), [](const std::string &line) {
            return line.find("Analyzer 07 1234 [1, VKX]") != std::string::npos;
        });
        ASSERT_NE(analyzer, tree.end()) << ::testing::PrintToString(tree);
        for (const char *area : {"Function Area 1", "Function Area 2"})
            EXPECT_NE(std::find_if(analyzer, tree.end(),
                                   [&](const std::string &line) { return line.find(area) != std::string::npos; }),
                      tree.end())
                << area << " " << ::testing::PrintToString(tree);
        // The area made over the CAN sensors keeps its row ahead of the service port's.
        if (scenario.find("[CanSensor]") != std::string::npos) {
            ASSERT_GE(form->DeviceRowCount(), 5);
            EXPECT_EQ(Cell(4, 1), "Function Area 1  ");
            EXPECT_EQ(Cell(4, 3), "CAN1");
            EXPECT_NE(dynamic_cast<TKeloFACan *>(form->RowObject(4)), nullptr);
            EXPECT_EQ(Cell(5, 3), sim.ComName);
        }
        TearDown();
    }
}

// The program holds the function areas of every analyzer it has read in one registry of 32:
// five analyzers of eight areas each do not fit, and the fifth one's first area cannot be made.
// The search says which and why, and lists what it could make of that analyzer.
TEST_F(DeskSim, AnAreaThatCannotBeMadeIsNamed)
{
    fw.Standard();
    *fw.At(CfgFunctionAreaCount) = 8;
    *fw.At(CfgSensorCount) = 8;
    PutLE16(fw.At(CfgTotalElementCount), 8);
    std::memset(fw.At(CycleTableAddress), 0, CycleTableEntrySize * CycleTableEntryCount);
    for (uint32_t a = 0; a < 8; ++a) {
        uint8_t *fa = fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize * a);
        std::memset(fa, 0, FunctionAreaEntrySize);
        fa[FAAddressOffset] = uint8_t(0x21 + a);
        PutLE16(fa + FACycleTimeOffset, 20000);
        fa[FASensorCountOffset] = 1;
        uint8_t *e = fw.At(SensorEntriesAddress + SensorEntrySize * a);
        std::memset(e, 0, SensorEntrySize);
        e[SenTypeOffset] = 1;
        PutLE32(e + SenAddressOffset, 0x100 + a);
        e[SenAssignmentsOffset] = uint8_t(a + 1);
        e[SenAssignmentsOffset + 1] = 1;
        uint8_t *c = fw.At(CycleTableAddress + CycleTableEntrySize * a);
        c[0] = 1;
        c[1] = uint8_t(a + 1);
    }
    fw.FixCrcs();
    const std::string image = FreshImageFolder() + "/eight.bin";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(fw.Bytes.data()), std::streamsize(fw.Bytes.size()));
    std::string scenario;
    for (int n = 1; n <= 5; ++n)
        scenario += "[Analyzer]\nName=KELO-Q60CL\nYear=8\nSerial=" + std::to_string(1230 + n) + "\nAddress=" +
                    std::to_string(n) + "\nRunLevel=5\nFlags17=1,1,1,1,1,1,1\nImage=" + image + "\n";
    ASSERT_NO_FATAL_FAILURE(StartDeskScenario(scenario, false));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 5;
    ShowAndActivate();
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(DialogScript::History().size(), 1u) << Dialogs();
    const std::string shown = DialogScript::History()[0].text;
    EXPECT_EQ(shown.rfind("Checking configuration data of analyzer interrogated at " + sim.ComName, 0), 0u) << shown;
    EXPECT_NE(shown.find("KELO Analyzer 08 1234: function area 1 (address 33) could not be made: the program holds at "
                         "most 32 function areas at once, and as many are in use."),
              std::string::npos)
        << shown;
    // The fifth analyzer is listed last, without the areas that did not fit (each has the
    // configuration's device number; the line tells them by their addresses).
    const int rows = form->DeviceRowCount();
    ASSERT_GE(rows, 2);
    EXPECT_EQ(Cell(rows - 1, 1), "Analyzer 08 1234");
    EXPECT_EQ(Cell(rows - 1, 8), "00 00 05");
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
    sim.Stop();
    // Its pseudo-terminal went with it, but the number of one is soon another program's
    // (a simulator of a test running beside this one): the name is given a device that
    // cannot come back.
    std::string assigned, error;
    ASSERT_TRUE(RegisterSimulatorPort((root / "gone").string(), std::string(), assigned, error, com)) << error;
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(DialogScript::History().size(), 1u) << Dialogs();
    EXPECT_EQ(DialogScript::History()[0].text, "Interrogating " + com + " using VKX, , device address 4:\n\r"
                                               "Severe error 10401 occured!\r\nThe port cannot be opened.\r\n"
                                               "Application will be terminated.");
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

namespace {

// A sensor on the simulated bus: answering the device query itself and reported
// by the analyzer, at position Position of function area 0x21.
std::string CanSensor(unsigned Node, unsigned Position)
{
    char b[512];
    std::snprintf(b, sizeof b,
                  "[CanSensor]\nNode=0x%X\nDirect=1\nReported=1\nAddress=%u\nSlots=33:%u\nFlags=0x17\n"
                  "BusId=0x%X\nCycleTime=8000\nElements=0x80,1,2,3\nType=RNGE7.08\nFirmware=V2.%02u\n"
                  "IdText=10_%05u\nTemperature=0x41\n",
                  Node, Node, Position, 0x10000 + Node, Node, Node);
    return b;
}

} // namespace

// The CAN dispatch thread hands the list work for the GUI thread: a status frame while an
// area window of the bus is open, the poll state's reset when none is. The list may close
// before that work's turn comes (the program ending, the frame received just before): the
// work is then dropped, never run on the closed list.
TEST_F(DeskSim, CanWorkPostedOnTheListIsDroppedWhenTheListClosesFirst)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1"}));
    ASSERT_NE(CanReceiver, nullptr);
    TKeloDevInfo info;
    TKeloFACan fa(info);
    TFormKeloFAWinPrototype areaWindow;
    fa.Window = &areaWindow;
    areaWindow.ShownFA = &fa;
    // A cycle frame of the odd cycle while the area window shows the even ones: nothing is
    // decoded, the frame goes to the list as a status frame.
    TCanKeloFrame frame;
    frame.SetFunctionCode(CanFnCycleOdd);
    frame.SetNodeId(1);
    frame.Length = 8;
    frame.Data[0] = 1;
    // While the list is open, the work posted runs on its turn: with no area window of the
    // bus open, the poll state is reset and the list's CAN panel cleared.
    std::thread([&] { CanReceiver->HandleBusFrame(frame); }).join();
    CanReceiver->PollCounter = 7;
    form->StatusPanels[1]->setText("CAN");
    EXPECT_TRUE(PumpUntil([&] { return CanReceiver->PollCounter == 0u; }, 10000 * SlowdownFactor()))
        << "the open list's work did not run";
    EXPECT_EQ(form->StatusPanels[1]->text().toStdString(), " ");

    FARegistry[0] = &fa;
    std::thread([&] { CanReceiver->HandleBusFrame(frame); }).join();
    FARegistry[0] = nullptr;
    std::thread([&] { CanReceiver->HandleBusFrame(frame); }).join();
    CanReceiver->PollCounter = 7;
    form.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(CanReceiver->PollCounter, 7u) << "the closed list's work ran";
}

TEST_F(DeskSim, SearchOverCanAndTheServicePortTogether)
{
    const std::string can = "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\nFA=0x21,0,1,2,8000\n" + CanSensor(1, 1) +
                            CanSensor(2, 2);
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\nRunLevel=5\nFeatureFlags=1\n"
                                       "Product1=RNGE7.08|10_00001|V2.31|0,0,0,0,0,0,0,1\n"
                                       "Product2=RNGE7.08|10_00002|V2.32|0,0,0,0,0,0,0,2"},
                                      can));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 1;
    ShowAndActivate();
    ASSERT_TRUE(IsCanOpen()) << Dialogs();
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    EXPECT_EQ(UnexpectedDialogs(), "");
    const std::string com = sim.ComName;
    // The CAN rows first, as the receiver registered them, then the serial rows numbered on.
    const std::vector<std::vector<std::string>> rows = {
        {"#", "Description", "Dev. No.", "Com.", "Class", "Type", "Init.", "", "Address", ""},
        {"01", "Sensor 10_00001 [01]", "10_00001", "CAN1", "01", "01", "yes", "", "00 00 01", "00 00 00 01"},
        {"02", "Sensor 10_00002 [02]", "10_00002", "CAN1", "01", "01", "yes", "", "00 00 02", "00 00 00 02"},
        {"03", "Analyzer 08 1234", "08 1234", "CAN1", "02", "01", "yes", "", "00 01 23", "00 00 01 23"},
        {"04", "Sensor 1 [01]", "10_00001", "CAN1", "01", "00", "yes", "v", "00 00 01", "00 00 01 23 00 00 00 01"},
        {"05", "Sensor 2 [02]", "10_00002", "CAN1", "01", "00", "yes", "v", "00 00 02", "00 00 01 23 00 00 00 02"},
        {"06", "Function Area 33  unknown", "", "CAN1", "03", "00", "yes", "", "00 21", "00 00 01 23 21"},
        {"07", "Analyzer 08 1234", "08 1234", com, "02", "00", "yes", "", "00 00 01", "00 00 01"},
        {"08", "Function Area 33  unknown", "", com, "03", "00", "yes", "", "1F 21", "00 1F 21"},
        {"09", "Sensor 1  [00]", "10_00001", com, "01", "00", "yes", "", "1F 21 01", "1F 21 01"},
        {"0A", "Sensor 2  [20]", "", com, "01", "00", "yes", "", "1F 21 02", "1F 21 02"}};
    ASSERT_EQ(form->DeviceRowCount(), int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(Cell(r, c), rows[size_t(r)][size_t(c)]) << r << "," << c;
    EXPECT_NE(dynamic_cast<TKeloAnaCan *>(form->RowObject(3)), nullptr);
    EXPECT_NE(dynamic_cast<TKeloFACan *>(form->RowObject(6)), nullptr);
    EXPECT_EQ(form->CanAnalyzer, form->RowObject(3));
    // The list owns the objects now: the receiver's table no longer refers to them.
    for (int r = 0; r < CanReceiver->DeviceTable.RowCount(); ++r)
        EXPECT_EQ(CanReceiver->DeviceTable[r].Object, nullptr) << r;

    EXPECT_EQ(TreeTexts(), (std::vector<std::string>{
                               "KELO", "  CAN1", "    #03  Analyzer 08 1234", "      #06  Function Area 33  unknown",
                               "        #04  Sensor 1 [01]", "        #05  Sensor 2 [02]", "  " + com,
                               "    #07  Analyzer 08 1234 [1, IBIS]", "      #08  Function Area 33  unknown",
                               "        #09  Sensor 1  [00]", "        #0A  Sensor 2  [20]"}));
    // A CAN sensor's properties; the status handler finds the sensor of a node.
    form->SortGridDeviceList->setCurrentCell(4, 1);
    EXPECT_EQ(Property("DevCom"), "CAN1");
    EXPECT_EQ(Property("SenNoQ60"), "01");
    EXPECT_EQ(form->FindCanSensorOfNode(1), form->RowObject(4));
    EXPECT_EQ(form->FindCanSensorOfNode(7), nullptr);

    // The tree's CAN bus node with CAN running offers the sensor configuration tool.
    form->Rules.TreeHasFocus = true;
    form->TreeNTDev->setCurrentItem(form->TreeNTDev->topLevelItem(0)->child(0));
    EXPECT_TRUE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());
    EXPECT_FALSE(form->Action(ActionAnaRunQ60_Boot)->isEnabled());
}


TEST_F(DeskSim, CancelAnsweredYesEndsTheSerialPartAfterTheProbe)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 8;
    ShowAndActivate();
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrNo);    // the first cancel is taken back
    DialogScript::QueueAnswer(mrYes);   // the second one ends the search
    int asked = 0;
    QTimer t;
    t.setInterval(5);
    QObject::connect(&t, &QTimer::timeout, [&] {
        // Escape in the process window during probes 2 and 3.
        if ((form->ProbeCount == 2 && asked == 0) || (form->ProbeCount == 3 && asked == 1)) {
            ++asked;
            ProcessAbortRequested = true;
        }
    });
    t.start();
    form->ActionInterrogateDeviceListExecute();
    t.stop();
    EXPECT_EQ(form->ProbeCount, 3);
    ASSERT_EQ(DialogScript::History().size(), 2u) << Dialogs();
    EXPECT_EQ(DialogScript::History()[0].text, "  Cancel?  ");
    EXPECT_EQ(DialogScript::History()[1].text, "  Cancel?  ");
    EXPECT_EQ(form->DeviceRowCount(), 2);
    EXPECT_FALSE(form->SearchRunning);
    EXPECT_TRUE(form->Action(ActionInterrogateDeviceList)->isEnabled());
}

TEST_F(DeskSim, ClosingDuringASearchStopsItAndClosesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 8;
    ShowAndActivate();
    bool closed = false;
    QTimer t;
    t.setInterval(5);
    QObject::connect(&t, &QTimer::timeout, [&] {
        if (!closed && form->ProbeCount >= 2) {
            closed = true;
            form->close();
        }
    });
    t.start();
    form->ActionInterrogateDeviceListExecute();
    t.stop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(AppTerminating);
    EXPECT_FALSE(form->isVisible());
    EXPECT_LE(form->ProbeCount, 3);
    EXPECT_FALSE(form->SearchRunning);
    // The list was cleared by the close and stays empty.
    EXPECT_EQ(form->RowObject(1), nullptr);
}
