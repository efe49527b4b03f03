// Q60Desk's roads beside the live values, on the simulated equipment as the README starts
// it: a search that finds nothing says where it looked; a function-area description
// written and read back (Ctrl+S, Ctrl+O) gives back what it holds, the sensors under
// their areas too, and its area windows measure as before; the tools of the menus are offered for the devices they work on, and
// an entry the selection greys says in its hint what it needs.
#include "DemoDeskFixture.h"
#include "UnitKeloDeskCommands.h"
#include "UnitKeloDevListActions.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

using namespace q60test;

namespace {

class DeskRoads : public DemoDesk {
protected:
    // The device list as the user reads it: every row's cells and its properties.
    std::vector<std::string> ListAndProperties()
    {
        std::vector<std::string> out;
        for (int r = 1; r < form->DeviceRowCount(); ++r) {
            std::string row;
            for (int c = 0; c < DevListColumnCount; ++c)
                row += form->CellText(r, c) + "|";
            form->SortGridDeviceList->setCurrentCell(r, 1);
            form->ShowDeviceProperties(r);
            QTableWidget *g = form->SortGridProperties;
            for (int p = 1; p < g->rowCount(); ++p)
                row += "\n  " + (g->item(p, 0) ? g->item(p, 0)->text().toStdString() : std::string()) + "=" +
                       (g->item(p, 1) ? g->item(p, 1)->text().toStdString() : std::string());
            out.push_back(row);
        }
        return out;
    }
    int RowOf(const std::string &Description) const
    {
        for (int r = 1; r < form->DeviceRowCount(); ++r)
            if (form->CellText(r, 1).find(Description) != std::string::npos)
                return r;
        return 0;
    }

    // What an area window shows of its elements, as the user reads them: each row's sensor
    // address, graph index, element number, kind and name.
    static std::vector<std::string> ElementRows(const TFormKeloFAWin *W)
    {
        std::vector<std::string> rows;
        const QTableWidget *g = W->SortGridFA;
        for (int r = 0; r < g->rowCount(); ++r) {
            std::string row;
            for (int c = 1; c <= 5; ++c)
                row += (g->item(r, c) ? g->item(r, c)->text().toStdString() : std::string()) + "|";
            rows.push_back(row);
        }
        return rows;
    }
    // The CAN area's window measures: its bars rest, drop at the second position while
    // the sensor of node 2 is covered and come back when it is released. Its element rows.
    void MeasureTheCanArea(std::vector<std::string> &Rows)
    {
        const std::vector<TKeloFACan *> areas = Areas<TKeloFACan>();
        ASSERT_EQ(areas.size(), 1u);
        TFormKeloFAWin *w = OpenFAWindow(areas[0], false);
        ASSERT_NE(w, nullptr);
        Rows = ElementRows(w);
        w->ActionStartStopMeasuringExecute();
        ASSERT_TRUE(w->Measuring) << ::testing::PrintToString(Boxes());
        // Rows 5..8 are the second sensor's status and measuring elements.
        ASSERT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000))
            << std::hex << w->Bars.Value(6);
        ASSERT_EQ(sim.Command("CANCOVER 2 1"), "OK");
        EXPECT_TRUE(PumpUntil([&] { return w->Bars.Value(6) == 0x7A0; }, 10000)) << std::hex << w->Bars.Value(6);
        EXPECT_EQ(w->Bars.Value(2) & 0xFF0, 0x800u);   // the first sensor is not covered
        ASSERT_EQ(sim.Command("CANCOVER 2 0"), "OK");
        EXPECT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000));
        w->ActionStartStopMeasuringExecute();
        EXPECT_FALSE(w->Measuring);
        w->close();
        QApplication::processEvents();
    }
    // The window of service-port area Area (1 or 2) measures: its values rest at 200, drop to
    // 40 while the analyzer's sensor Area is covered and come back when it is released.
    void MeasureTheServicePortArea(int Area, std::vector<std::string> &Rows)
    {
        const std::vector<TKeloFACom *> areas = Areas<TKeloFACom>();
        ASSERT_EQ(areas.size(), 2u);
        TKeloFACom *fa = areas[size_t(Area - 1)];
        TFormKeloFAWin *w = OpenFAWindow(fa, false);
        ASSERT_NE(w, nullptr);
        Rows = ElementRows(w);
        w->StartPauseMs = 10;
        for (int i = 0; i < Q60ComPortList->Count(); ++i) {
            auto *p = static_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
            p->InstallTickMs = 100;
            p->InstallStopWaitMs = 50;
            p->RestartWaitMs = 50;
        }
        const size_t boxes = Boxes().size();
        w->ActionStartStopMeasuringExecute();
        ASSERT_TRUE(w->Measuring) << ::testing::PrintToString(Boxes());
        ASSERT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 200; }, 10000)) << w->Bars.Value(1);
        ASSERT_EQ(sim.Command("COVER 1 " + std::to_string(Area)), "OK");
        EXPECT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 40; }, 10000)) << w->Bars.Value(1);
        ASSERT_EQ(sim.Command("UNCOVER 1 *"), "OK");
        EXPECT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 200; }, 10000)) << w->Bars.Value(1);
        w->ActionStartStopMeasuringExecute();
        EXPECT_FALSE(w->Measuring);
        EXPECT_EQ(Boxes().size(), boxes) << ::testing::PrintToString(Boxes());
        w->close();
        QApplication::processEvents();
    }
};

// Started on a port where nothing answers (here the simulated analyzer kept silent, as a
// port whose COM name stands for another device), the search ends with an empty list and
// says so, naming the COM name's device and what it probed there.
TEST_F(DeskRoads, ASearchThatFindsNothingSaysWhereItLooked)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    KeloIni->InterrogateCAN = false;
    ASSERT_EQ(sim.Command("SILENT 1"), "OK");
    DialogScript::ClearHistory();
    const std::vector<std::string> boxes = ActivateAndSearch();
    EXPECT_EQ(form->DeviceRowCount(), 2);
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_NE(boxes[0].find("No KELO device was found."), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(sim.ComName + " (" + sim.Device + "): VKX, addresses 1 to 4"), std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find(ComPortTableFileName()), std::string::npos) << boxes[0];
    // A search that finds devices shows no such box.
    ASSERT_EQ(sim.Command("SILENT 0"), "OK");
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    EXPECT_GT(form->DeviceRowCount(), 2);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

// The search's bar runs once from empty to full over the whole search (12 to 15 seconds
// on the demo as run.sh starts it): it moves while the CAN bus is searched, moves on
// within the read-out of the analyzer that answers on the service port, and never falls
// back, not between one probe and the next either.
TEST_F(DeskRoads, TheSearchBarRunsOnceOverTheWholeSearch)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    struct TSeen {
        int Value, Maximum;
        std::string Interface;
    };
    std::vector<TSeen> seen;
    QPointer<QProgressBar> watched;
    // Every position the bar takes, from the first wait of the search on (the window is
    // made when the search starts).
    QTimer attach;
    attach.setInterval(1);
    QObject::connect(&attach, &QTimer::timeout, [&] {
        if (!ProcessWin || watched == ProcessWin->ProgressBar)
            return;
        watched = ProcessWin->ProgressBar;
        QObject::connect(watched, &QProgressBar::valueChanged, watched, [&](int Value) {
            seen.push_back({Value, watched->maximum(), ProcessWin->LabelInterface->text().toStdString()});
        });
    });
    attach.start();
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    attach.stop();
    ASSERT_GT(form->DeviceRowCount(), 8);

    std::string positions;
    for (const TSeen &s : seen)
        positions += " " + std::to_string(s.Value) + "/" + std::to_string(s.Maximum) + "@" + s.Interface;
    ASSERT_FALSE(seen.empty());
    bool duringCan = false;
    std::set<int> readOut;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].Maximum, seen[0].Maximum) << positions;
        if (i > 0) {
            EXPECT_GE(seen[i].Value, seen[i - 1].Value) << "position " << i << ":" << positions;
        }
        duringCan = duringCan || (seen[i].Interface == "CAN1" && seen[i].Value > 0);
        if (seen[i].Interface == sim.ComName)
            readOut.insert(seen[i].Value);
    }
    EXPECT_TRUE(duringCan) << positions;
    // Four probes, and the answering analyzer's read-out in steps of its own.
    EXPECT_GT(readOut.size(), 10u) << positions;
    EXPECT_EQ(seen.back().Value, seen.back().Maximum) << positions;
}

// Every device goes by one name: each tree node of a device begins with the device's row
// number and the description of its list row, which its properties repeat; each row's
// device number is the one its properties give (the analyzer's own sensors too); and a
// node that stands for no device (the port, the bus, the root) shows no device's
// properties, the device's coming back when it is selected again. An area's window is
// titled with its number, its analyzer's device number and its element combination,
// "Function Area" once.
TEST_F(DeskRoads, EveryDeviceGoesByOneNameInTreeListPropertiesAndWindows)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    int devices = 0;
    for (QTreeWidgetItemIterator it(form->TreeNTDev); *it; ++it) {
        TKeloDevice *d = reinterpret_cast<TKeloDevice *>((*it)->data(0, DevTreeDeviceRole).value<quintptr>());
        if (!d)
            continue;
        ++devices;
        const int row = form->FindDeviceRow(d);
        ASSERT_GT(row, 0) << (*it)->text(0).toStdString();
        const std::string node = (*it)->text(0).toStdString();
        const std::string named = "#" + form->CellText(row, 0) + "  " + form->CellText(row, 1);
        EXPECT_EQ(node.substr(0, named.size()), named) << "row " << row;
        if (dynamic_cast<TKeloSen *>(d)) {
            EXPECT_EQ(node, named) << "a sensor's node is its name alone";
        }
        ASSERT_NO_FATAL_FAILURE(SelectNode(node));
        EXPECT_EQ(Property("Description"), form->CellText(row, 1)) << node;
        EXPECT_EQ(Property("DevNoStr"), form->CellText(row, 2)) << node;
        EXPECT_EQ(form->LabelPropsDevDesk->text().toStdString(), form->CellText(row, 0) + "  " + form->CellText(row, 1));
    }
    EXPECT_EQ(devices, form->DeviceRowCount() - 1);
    EXPECT_EQ(form->CellText(RowOf("Sensor 1  [00]"), 2), "10_00011");
    EXPECT_EQ(form->CellText(RowOf("Sensor 10_00001 [01]"), 2), "10_00001");

    for (const std::string &place : {sim.ComName, std::string("CAN1"), std::string("KELO")}) {
        ASSERT_NO_FATAL_FAILURE(SelectNode("#01  Sensor"));
        ASSERT_EQ(Property("DevCom"), "CAN1");
        QTreeWidgetItem *n = nullptr;
        for (QTreeWidgetItemIterator it(form->TreeNTDev); *it && !n; ++it)
            if ((*it)->text(0).toStdString() == place)
                n = *it;
        ASSERT_NE(n, nullptr) << place << ::testing::PrintToString(TreeTexts());
        form->TreeNTDev->setCurrentItem(n);
        EXPECT_EQ(Property("Description"), "<missing>") << place;
        EXPECT_EQ(Property("DevCom"), "<missing>") << place;
        EXPECT_EQ(form->LabelPropsDevDesk->text().toStdString(), place);
        ASSERT_NO_FATAL_FAILURE(SelectNode("#01  Sensor"));
        EXPECT_EQ(Property("DevCom"), "CAN1") << "after " << place;
    }

    std::vector<std::string> captions;
    for (TKeloFA *fa : Areas<TKeloFA>()) {
        TFormKeloFAWin *w = OpenFAWindow(fa, false);
        ASSERT_NE(w, nullptr);
        captions.push_back(w->windowTitle().toStdString());
        w->close();
        QApplication::processEvents();
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Norvane - Function Area 1 - 3 CAN distance sensors",
                                                  "Norvane - Function Area 1 07 1234 - 1 distance sensor",
                                                  "Norvane - Function Area 2 07 1234 - 1 distance sensor"}));
}

// The demo's equipment with its third bus sensor mounted turned by 180 degrees (bit 7 of
// its flag byte), which its name says.
std::string WithATurnedBusSensor(std::string Scenario)
{
    const std::string node = "[CanSensor]\nNode=3\n";
    const size_t at = Scenario.find(node);
    if (at != std::string::npos)
        Scenario.insert(at + node.size(), "Flags=0xFA\n");
    return Scenario;
}

// The analyzer's sensors carry their own identities from the search (not the analyzer's
// firmware names), and a KFA file written and read back gives back what it holds: every
// cell of the list, every property it keeps, the turned bus sensor's name and the tree
// with the sensors under their areas, its panel as wide; a property it does not keep says
// so instead of standing empty. The open area windows that reading closes are named in the status bar.
TEST_F(DeskRoads, KfaWrittenAndReadBackGivesBackWhatItHolds)
{
    ASSERT_NO_FATAL_FAILURE(Start(true, WithATurnedBusSensor));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    const int first = RowOf("Sensor 1  [00]");
    ASSERT_GT(first, 0);
    form->SortGridDeviceList->setCurrentCell(first, 1);
    form->ShowDeviceProperties(first);
    EXPECT_EQ(Property("DevNoStr"), "10_00011");
    EXPECT_EQ(Property("SenShortProductName"), "RNGE7.08");
    EXPECT_EQ(Property("SenFirmwName"), "V2.31");
    const int turned = RowOf("Sensor 10_00003 [03]");
    ASSERT_GT(turned, 0) << ::testing::PrintToString(ListAndProperties());
    form->SortGridDeviceList->setCurrentCell(turned, 1);
    EXPECT_EQ(Property("SenTypeInfo"), "FA");
    EXPECT_EQ(Property("SenCycleTabName"), "RNGE7.xx.180");

    const std::vector<std::string> tree = TreeTexts();
    const int treeWidth = form->SplitterHorizontal->sizes().at(0);
    const std::vector<std::string> rows = ListAndProperties();
    TFormKeloFAWin *w = OpenFAWindow(Areas<TKeloFACan>().at(0), false);
    ASSERT_NE(w, nullptr);
    QPointer<TFormKeloFAWin> area(w);
    const std::string file = (root / "docs" / "demo.KFA").string();
    DialogScript::ClearHistory();
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), file)) << ::testing::PrintToString(Boxes());
    ASSERT_TRUE(OpenKfaFile(form.get(), file)) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(area.isNull() || !area->isVisible());
    EXPECT_NE(form->StatusPanels[0]->text().toStdString().find("1 function area window closed"), std::string::npos)
        << form->StatusPanels[0]->text().toStdString();

    EXPECT_EQ(TreeTexts(), tree);
    // The tree's panel wide enough for its texts again.
    EXPECT_EQ(form->SplitterHorizontal->sizes().at(0), treeWidth);
    const std::vector<std::string> again = ListAndProperties();
    ASSERT_EQ(again.size(), rows.size());
    // What the file does not keep of a device, by its class and bus: a service-port sensor's
    // identity and what its analyzer's configuration gives it, a bus sensor's identity
    // texts and analyzer number, what the service-port analyzer's identification and
    // configuration give. Everything else comes back as it was.
    const std::vector<std::string> sensorIdentity = {"SenShortProductName", "SenFirmwName", "SenNoQ60"};
    std::vector<std::string> servicePortSensor = sensorIdentity;
    for (const char *k : {"SenCycleTabName", "SenAddr", "SenAnaFANo", "SenNoInFA", "SenDoorType", "SenCycleTime",
                          "SenElemCount", "SenCycleTab"})
        servicePortSensor.push_back(k);
    const std::vector<std::string> servicePortAnalyzer = {
        "Q60ProductName", "Q60AdaptableFirmwName", "Q60InherentFirmwName", "Q60KeloPeltaVer", "Q60FirmwParamName",
        "Q60FirmwParamVerNo", "Q60FirmwParamProgDate", "Q60FirmwParamSource", "Q60IBIS", "Q60ProtDesc",
        "Q60SenTypeInfo", "Q60FAAddr", "Q60FASenCnt", "Q60FAElemCnt", "Q60CycleTabElemCnt"};
    const auto lines = [](const std::string &Row) {
        std::vector<std::string> out;
        std::istringstream in(Row);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    int said = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> before = lines(rows[i]), after = lines(again[i]);
        ASSERT_EQ(after.size(), before.size()) << again[i] << "\n---\n" << rows[i];
        EXPECT_EQ(after[0], before[0]);
        std::vector<std::string> cells;
        std::istringstream c(before[0]);
        for (std::string cell; std::getline(c, cell, '|');)
            cells.push_back(cell);
        ASSERT_GT(cells.size(), 4u);
        const bool com = cells[3] == sim.ComName;
        const std::vector<std::string> none;
        const std::vector<std::string> &notKept = cells[4] == "01" ? (com ? servicePortSensor : sensorIdentity)
                                                  : cells[4] == "02" && com ? servicePortAnalyzer
                                                                            : none;
        for (size_t l = 1; l < before.size(); ++l) {
            const std::string key = before[l].substr(2, before[l].find('=') - 2);
            const bool kept = std::none_of(notKept.begin(), notKept.end(), [&](const std::string &k) {
                return key.rfind(k, 0) == 0 && (key.size() == k.size() || std::isdigit((unsigned char)key[k.size()]));
            });
            if (kept) {
                EXPECT_EQ(after[l], before[l]) << before[0];
            } else {
                EXPECT_EQ(after[l], "  " + key + "=" + KfaNotKeptText) << before[0] << " was " << before[l];
                ++said;
            }
        }
    }
    EXPECT_GT(said, 0);
}

// A function-area description is read so that the area windows can be opened on a known
// installation without searching it again: after Ctrl+S and Ctrl+O every area window
// shows the element names it showed before and measures as it did, over CAN and over the
// service port, covered and uncovered; the properties name the area's sensor types again.
TEST_F(DeskRoads, AreaWindowsMeasureAfterTheKfaFileIsReadBack)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    const auto sensorTypes = [&] {
        std::vector<std::string> types;
        for (int r = 1; r < form->DeviceRowCount(); ++r)
            if (dynamic_cast<TKeloFA *>(form->RowObject(r))) {
                form->SortGridDeviceList->setCurrentCell(r, 1);
                form->ShowDeviceProperties(r);
                types.push_back(Property("FASenTypes"));
            }
        return types;
    };
    std::vector<std::string> can, com1, com2;
    ASSERT_NO_FATAL_FAILURE(MeasureTheCanArea(can));
    ASSERT_NO_FATAL_FAILURE(MeasureTheServicePortArea(1, com1));
    ASSERT_NO_FATAL_FAILURE(MeasureTheServicePortArea(2, com2));
    const std::vector<std::string> types = sensorTypes();
    ASSERT_EQ(types.size(), 3u);
    for (const std::string &t : types)
        EXPECT_NE(t.find("RNGE7"), std::string::npos) << ::testing::PrintToString(types);

    // One area window open while the file is read: it is the one the status bar names.
    ASSERT_NE(OpenFAWindow(Areas<TKeloFACom>().at(0), false), nullptr);
    const std::string file = (root / "docs" / "demo.KFA").string();
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), file)) << ::testing::PrintToString(Boxes());
    ASSERT_TRUE(OpenKfaFile(form.get(), file)) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_NE(form->StatusPanels[0]->text().toStdString().find("1 function area window closed"), std::string::npos)
        << form->StatusPanels[0]->text().toStdString();

    EXPECT_EQ(sensorTypes(), types);
    std::vector<std::string> again;
    ASSERT_NO_FATAL_FAILURE(MeasureTheCanArea(again));
    // The file keeps no sensor's CAN address: its elements show the position's address
    // instead (never a CAN address 0), and everything else as before.
    const auto without = [](const std::vector<std::string> &Rows) {
        std::vector<std::string> out;
        for (const std::string &r : Rows)
            out.push_back(r.substr(r.find('|')));
        return out;
    };
    EXPECT_EQ(without(again), without(can));
    for (size_t r = 0; r < again.size(); ++r)
        EXPECT_EQ(again[r].substr(0, again[r].find('|')), std::string(r < 4 ? "40 +" : r < 8 ? "20 +" : "00 +"))
            << again[r];
    ASSERT_NO_FATAL_FAILURE(MeasureTheServicePortArea(1, again));
    EXPECT_EQ(again, com1);
    ASSERT_NO_FATAL_FAILURE(MeasureTheServicePortArea(2, again));
    EXPECT_EQ(again, com2);

    // Read again while a window of an area read from the file is open: one window closed.
    ASSERT_NE(OpenFAWindow(Areas<TKeloFACom>().at(0), false), nullptr);
    ASSERT_TRUE(OpenKfaFile(form.get(), file)) << ::testing::PrintToString(Boxes());
    EXPECT_NE(form->StatusPanels[0]->text().toStdString().find("1 function area window closed"), std::string::npos)
        << form->StatusPanels[0]->text().toStdString();
}

// A function-area file read where another analyzer answers at the file's address (the file
// of another vehicle): the service-port area's Start says which analyzer is there and does
// not measure, rather than give the file's element tables to that analyzer's areas.
TEST_F(DeskRoads, AServicePortAreaIsNotMeasuredOnAnotherAnalyzerThanTheKfaFileDescribes)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    const std::string file = (root / "docs" / "other.KFA").string();
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), file)) << ::testing::PrintToString(Boxes());
    std::string text = ReadFile(file);
    const std::string described = "DevNoStr=07 1234";
    const size_t at = text.find(described);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, described.size(), "DevNoStr=07 9999");
    WriteFile(file, text);
    ASSERT_TRUE(OpenKfaFile(form.get(), file)) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    TFormKeloFAWin *w = OpenFAWindow(Areas<TKeloFACom>().at(0), false);
    ASSERT_NE(w, nullptr);
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    EXPECT_NE(Boxes()[0].find("is 07 1234, not 07 9999 as the function-area file says"), std::string::npos)
        << Boxes()[0];
    w->close();
    QApplication::processEvents();
}

// The tools of the menus for the demo's devices: with the analyzer selected, Sensor
// Assignment, Analyzer Configuration, Firmware Update and Firmware Booting; with the CAN
// bus, CAN Sensor Configuration. Where the developer's desk greys an entry for the
// selection (an area or a sensor selects no analyzer and no bus there), its hint says
// what the entry needs; an enabled entry keeps its plain hint.
TEST_F(DeskRoads, ToolEntriesFollowTheSelectionAndSayWhatTheyNeed)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    const auto hint = [&](TDevListAction A) { return form->Action(A)->toolTip().toStdString(); };
    const auto plain = [](TDevListAction A) { return std::string(DevListActionDefs[size_t(A)].Hint); };
    const TDevListAction analyzerTools[] = {ActionAnaRunKeloAssign, ActionAnaRunQ60_Assistant, ActionAnaRunQ60_Update,
                                            ActionAnaRunQ60_Boot};

    ASSERT_NO_FATAL_FAILURE(SelectNode("Analyzer 07 1234"));
    for (TDevListAction a : analyzerTools) {
        EXPECT_TRUE(form->Action(a)->isEnabled()) << DevListActionDefs[size_t(a)].Name;
        EXPECT_EQ(hint(a), plain(a));
    }
    EXPECT_TRUE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());

    ASSERT_NO_FATAL_FAILURE(SelectNode("#06  Function Area 1"));
    for (TDevListAction a : analyzerTools)
        EXPECT_FALSE(form->Action(a)->isEnabled()) << DevListActionDefs[size_t(a)].Name;
    EXPECT_NE(hint(ActionAnaRunQ60_Update).find(plain(ActionAnaRunQ60_Update) + " (greyed: select an analyzer"),
              std::string::npos)
        << hint(ActionAnaRunQ60_Update);
    EXPECT_NE(hint(ActionAnaRunQ60_Update).find("a function area or a sensor selects no analyzer"), std::string::npos);
    EXPECT_NE(hint(ActionAnaRunKeloAssign).find("select a Q60C or Q60CL analyzer"), std::string::npos)
        << hint(ActionAnaRunKeloAssign);
    EXPECT_NE(hint(ActionAnaRunQ60_Boot).find("select the tree's root, a port or an analyzer"), std::string::npos);
    // The status bar holds one line, cut at the window's width: a greyed entry puts its
    // name and the reason in short there, within the narrowest width the window starts with.
    const auto statusLinesFit = [&] {
        const QFontMetrics fm(form->statusBar()->font());
        for (int a = 0; a < DevListActionCount; ++a)
            if (!form->Action(TDevListAction(a))->isEnabled() && !form->Rules.DisabledShortReason[a].empty()) {
                const QString tip = form->Action(TDevListAction(a))->statusTip();
                EXPECT_LE(fm.horizontalAdvance(tip), 600) << tip.toStdString();
                EXPECT_NE(form->Action(TDevListAction(a))->toolTip().toStdString().find(form->Rules.DisabledReason[a]),
                          std::string::npos);
            }
    };
    EXPECT_EQ(form->Action(ActionAnaRunQ60_Update)->statusTip().toStdString(), "Firmware Update greyed: select an analyzer");
    statusLinesFit();

    ASSERT_NO_FATAL_FAILURE(SelectNode("#04  Function Area 1  3 CAN"));
    EXPECT_FALSE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());
    EXPECT_NE(hint(ActionSenRunKeloCanAddressTool).find("select the CAN bus node (CAN1)"), std::string::npos)
        << hint(ActionSenRunKeloCanAddressTool);
    statusLinesFit();
    ASSERT_NO_FATAL_FAILURE(SelectNode("#01  Sensor"));
    statusLinesFit();
    EXPECT_FALSE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());
    EXPECT_NE(hint(ActionSenRunKeloCanAddressTool).find("a CAN function area or sensor selects no bus here"),
              std::string::npos)
        << hint(ActionSenRunKeloCanAddressTool);
    // The mouse over the greyed entry of the open File menu: its hint stands in the status
    // bar, as an enabled entry's does; it goes with the menu.
    QMenu *file = form->SubMenus[SubMenuFile];
    file->popup(form->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(PumpUntil([&] { return file->isVisible(); }, 5000));
    QAction *canTool = form->Action(ActionSenRunKeloCanAddressTool);
    const QPoint over = file->actionGeometry(canTool).center();
    QMouseEvent move(QEvent::MouseMove, QPointF(over), QPointF(file->mapToGlobal(over)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(file, &move);
    EXPECT_EQ(form->statusBar()->currentMessage(), canTool->statusTip());
    file->hide();
    EXPECT_EQ(form->statusBar()->currentMessage(), "");

    // The reason goes when the entry comes back: the hint is the plain one again.
    ASSERT_NO_FATAL_FAILURE(SelectNode("CAN1"));
    EXPECT_TRUE(form->Action(ActionSenRunKeloCanAddressTool)->isEnabled());
    EXPECT_EQ(hint(ActionSenRunKeloCanAddressTool), plain(ActionSenRunKeloCanAddressTool));
    ASSERT_NO_FATAL_FAILURE(SelectNode("Analyzer 07 1234"));
    EXPECT_EQ(hint(ActionAnaRunQ60_Update), plain(ActionAnaRunQ60_Update));
}

} // namespace
