// Function-area windows measuring against the simulator: a serial area through
// installation mode and a CAN area through polling its sensors. The bars follow
// what the simulator sends, door events show, siblings stop together, and a
// recording holds exactly the values sent. A window closed under a stream of
// CAN frames is never called again.
#include "DeskFASimFixture.h"

#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloFAWinManager.h"
#include "UnitNorvSystem.h"
#include "dxr_kq60w.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QElapsedTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("FAWinSimTest");

bool WaitUntil(const std::function<bool()> &Done, int Ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::string Hex3(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

class FAWinSim : public DeskFASim {
protected:
    std::vector<TKeloFA *> Areas() const
    {
        std::vector<TKeloFA *> out;
        for (int r = 1; r < form->DeviceRowCount(); ++r)
            if (auto *fa = dynamic_cast<TKeloFA *>(form->RowObject(r)))
                out.push_back(fa);
        return out;
    }
    TFormKeloFAWin *Open(TKeloFA *FA)
    {
        DescribeAsACombination(FA);
        TFormKeloFAWin *w = OpenFAWindow(FA, false);
        if (w) {
            w->StartPauseMs = 10;
            // Recording on, as the technician ticks "Stor." before starting.
            w->ActionToggleSignalStorageExecute();
        }
        return w;
    }
    // The values of every element shown by the bars.
    static std::vector<uint32_t> Shown(TFormKeloFAWin *W, int N)
    {
        std::vector<uint32_t> v;
        for (int e = 1; e <= N; ++e)
            v.push_back(W->Bars.Value(e));
        return v;
    }
};

TEST_F(FAWinSim, SerialAreaMeasuresRecordsAndStopsWithItsSibling)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\nRunLevel=5\nStreamIntervalMs=20\nStreamValues=3\nDoor=33,0,0,0,0,0,0"}));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 1;
    ShowAndActivate();
    form->ActionInterrogateDeviceListExecute();
    const std::vector<TKeloFA *> areas = Areas();
    ASSERT_EQ(areas.size(), 1u);
    auto *fa = dynamic_cast<TKeloFACom *>(areas[0]);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fa->Port, nullptr);
    fa->Port->InstallTickMs = 100;
    fa->Port->InstallStopWaitMs = 50;
    fa->Port->RestartWaitMs = 50;
    const int n = fa->GetCycleTabElemCount();
    ASSERT_GT(n, 0);

    DescribeAsACombination(fa);
    // The main window's command opens the window of the selected area.
    form->Rules.SelectedFA = fa;
    form->Action(ActionOpenFAWin)->setEnabled(true);
    form->Action(ActionOpenFAWin)->trigger();
    auto *w = dynamic_cast<TFormKeloFAWin *>(fa->Window);
    ASSERT_NE(w, nullptr);
    w->StartPauseMs = 10;
    w->ActionToggleSignalStorageExecute();
    ASSERT_TRUE(w->StorageOn) << Dialogs();

    std::vector<uint32_t> first;
    std::string list;
    for (int e = 0; e < n; ++e) {
        first.push_back(uint32_t(0x100 + 0x111 * e) & 0xFFF);
        list += (e ? "," : "") + Hex3(first.back());
    }
    ASSERT_EQ(sim.Command("STREAMVALUES 1 " + list), "OK");
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring) << Dialogs();
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 1") << sim.Command("LASTFRAME");
    EXPECT_EQ(w->StatusPanelText(0), "Press <Esc> to stop.");
    ASSERT_TRUE(WaitUntil([&] { return Shown(w, n) == first; })) << sim.Command("STREAM 1");

    // The control channel changes the values: the bars follow.
    std::vector<uint32_t> second;
    list.clear();
    for (int e = 0; e < n; ++e) {
        second.push_back(uint32_t(0xFFF - 0x40 * e));
        list += (e ? "," : "") + Hex3(second.back());
    }
    ASSERT_EQ(sim.Command("STREAMVALUES 1 " + list), "OK");
    ASSERT_TRUE(WaitUntil([&] { return Shown(w, n) == second; }));

    // A door opens: the panel turns green and the recording notes it.
    ASSERT_EQ(sim.Command("DOOR 1 33 100 100"), "OK");
    ASSERT_TRUE(WaitUntil([&] { return w->DoorBevel == 2; })) << w->StatusPanelText(1);
    auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->isVisible()) << "the recording graph stays hidden while measuring";

    // Back to the counting pattern: the recording must hold each value the analyzer sent.
    ASSERT_EQ(sim.Command("STREAMVALUES 1 OFF"), "OK");
    DelayWithMessages(400);
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
    ASSERT_EQ(fa->Graph, g);
    EXPECT_TRUE(g->isVisible()) << "the recording is shown when measuring stops";
    const TSignalSeriesModel &m = g->Model();
    ASSERT_GT(m.SampleCount, 10);
    for (int e = 0; e < n; ++e)
        ASSERT_EQ(m.Elements[size_t(e)].Data->Count(), size_t(m.SampleCount)) << e;
    // Fixed values first, then the pattern 16 k + i of consecutive datagrams k: no cycle lost.
    int patternStart = -1;
    for (int s = 0; s < m.SampleCount; ++s) {
        const int v0 = m.Elements[0].Data->Value(size_t(s));
        if (v0 != int(first[0]) && v0 != int(second[0])) {
            patternStart = s;
            break;
        }
    }
    ASSERT_GE(patternStart, 1);
    for (int s = 0; s < patternStart; ++s) {
        const int v0 = m.Elements[0].Data->Value(size_t(s));
        const std::vector<uint32_t> &fixed = v0 == int(first[0]) ? first : second;
        for (int e = 0; e < n; ++e)
            EXPECT_EQ(m.Elements[size_t(e)].Data->Value(size_t(s)), int(fixed[size_t(e)])) << s << " " << e;
    }
    const int k0 = m.Elements[0].Data->Value(size_t(patternStart)) / 16;
    for (int s = patternStart; s < m.SampleCount; ++s) {
        const int k = (k0 + s - patternStart) & 0xFF;
        for (int e = 0; e < n; ++e)
            ASSERT_EQ(m.Elements[size_t(e)].Data->Value(size_t(s)), (16 * k + e) & 0xFFF) << s << " " << e;
    }
    ASSERT_EQ(m.DoorChanges.size(), 1u);
    EXPECT_EQ(m.DoorChanges[0] >> 31, 1u);

    // A second window on the same port: starting it stops the first (its new recording shown).
    g->setAttribute(Qt::WA_DeleteOnClose, true);
    DialogScript::QueueAnswer(mrNo);   // the first recording need not be kept
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring);
    ASSERT_TRUE(WaitUntil([&] { return w->ValuesReceived; }));
    TKeloFACom other(fa->Info);
    other.Port = fa->Port;
    other.SetAnalyzerCom(fa->AnalyzerCom());
    fa->CycleTab->CopyTo(other.CycleTab, false);
    other.FAAddr = fa->FAAddr;
    other.FANo = fa->FANo;
    other.CycleTime = fa->CycleTime;
    other.DataByteCount = fa->DataByteCount;
    int slot = -1;
    ASSERT_TRUE(AllocFARegistrySlot(slot));
    FARegistry[slot] = &other;
    TFormKeloFAWin *w2 = Open(&other);
    ASSERT_NE(w2, nullptr);
    w2->ActionToggleSignalStorageExecute();   // no recording for this one
    w2->ActionStartStopMeasuringExecute();
    EXPECT_TRUE(w2->Measuring) << Dialogs();
    EXPECT_FALSE(w->Measuring) << "the sibling on the same port stopped";
    EXPECT_FALSE(w->SpeedButtonStartStopMeasureMode->isChecked());
    EXPECT_EQ(w->StatusPanelText(0), "Press <B> to start.");
    auto *g1 = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g1, nullptr);
    EXPECT_TRUE(g1->isVisible()) << "the stopped sibling's recording is shown";
    w2->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w2->Measuring);
    w2->close();
    QApplication::processEvents();
    FARegistry[slot] = nullptr;
    g1->Model().Modified = false;
}

// Standalone sensors on the simulated bus, one function area over them.
std::string CanSensors(int Count)
{
    std::string s;
    for (int i = 1; i <= Count; ++i) {
        char b[256];
        std::snprintf(b, sizeof b,
                      "[CanSensor]\nNode=%d\nDirect=1\nAddress=%d\nSlots=1:%d\nFlags=0x17\nElements=0x80,1,2,3\n"
                      "Type=RNGE7.08\nIdText=10_%05d\nTemperature=0x41\n",
                      i, i, i, i);
        s += b;
    }
    return s;
}

// The value a simulated sensor at Node sends for its element I (0-based) in cycle C.
int SimSensorValue(int I, int C, int Node)
{
    return (I + 1) * 1000 + (Node % 10) * 100 + (C & 0x7F) % 100;
}

class FAWinCan : public FAWinSim {
protected:
    TKeloFACan *StartWithCanArea(int Sensors) { return StartWithCanArea(CanSensors(Sensors)); }
    TKeloFACan *StartWithCanArea(const std::string &Sensors)
    {
        StartDesk({"Address=1\nRunLevel=5"}, Sensors);
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        KeloIni->ComMinDevAddrInterrogation = 1;
        KeloIni->ComMaxDevAddrInterrogation = 1;
        KeloIni->InterrogateCom = false;
        ShowAndActivate();
        if (!IsCanOpen())
            return nullptr;
        form->ActionInterrogateDeviceListExecute();
        for (TKeloFA *fa : Areas())
            if (auto *can = dynamic_cast<TKeloFACan *>(fa))
                return can;
        return nullptr;
    }
};

TEST_F(FAWinCan, CanAreaMeasuresByPollingAndRecordsEveryCycle)
{
    TKeloFACan *fa = StartWithCanArea(2);
    ASSERT_NE(fa, nullptr) << Dialogs();
    const int n = fa->GetCycleTabElemCount();
    ASSERT_EQ(n, 8);
    TFormKeloFAWin *w = Open(fa);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->CanMode, 0) << "no CAN analyzer feeds the area: its sensors are polled";
    EXPECT_TRUE(w->ActionStartStopMeasuring->isVisible());
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring) << Dialogs();
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(fa->GetSenCan(i)->PollCount, 1);
    // Elements of the table, sensor by sensor: (node, index within the sensor).
    std::vector<std::pair<int, int>> source(size_t(n) + 1);
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 4; ++i)
            source[size_t(fa->GroupFirstElement(g) + i)] = {int(fa->GetSenCan(g + 1)->Info.Id), i};
    auto shownMatchesACycle = [&] {
        for (int e = 1; e <= n; ++e) {
            const auto [node, i] = source[size_t(e)];
            if (i == 0)
                continue;
            const int v = int(w->Bars.Value(e));
            if (v / 100 != ((i + 1) * 1000 + (node % 10) * 100) / 100)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(shownMatchesACycle)) << sim.Command("CANFRAMES");
    // The polls go on as long as the window measures.
    const std::string before = sim.Command("CANFRAMES");
    DelayWithMessages(300);
    EXPECT_NE(sim.Command("CANFRAMES"), before);

    // Covering the first sensor: its bars go to 4000.
    const int node1 = int(fa->GetSenCan(1)->Info.Id);
    ASSERT_EQ(sim.Command("CANCOVER " + std::to_string(node1) + " 1"), "OK");
    ASSERT_TRUE(WaitUntil([&] {
        for (int e = 1; e <= n; ++e)
            if (source[size_t(e)].first == node1 && source[size_t(e)].second > 0 && w->Bars.Value(e) != 4000)
                return false;
        return true;
    }));
    ASSERT_EQ(sim.Command("CANCOVER " + std::to_string(node1) + " 0"), "OK");
    DelayWithMessages(200);

    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(fa->GetSenCan(i)->PollCount, 0);
    auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isVisible());
    const TSignalSeriesModel &m = g->Model();
    ASSERT_GT(m.SampleCount, 20);
    // Every recorded value is one the sensor sent, or 4000 while covered, cycle after cycle.
    for (int e = 1; e <= n; ++e) {
        const auto [node, i] = source[size_t(e)];
        if (i == 0)
            continue;
        const auto &d = *m.Elements[size_t(e - 1)].Data;
        ASSERT_GE(d.Count(), size_t(m.SampleCount)) << e;
        int last = -1;
        int covered = 0;
        for (size_t s = 0; s < d.Count(); ++s) {
            const int v = d.Value(s);
            if (v == 4000) {
                ++covered;
                last = -1;
                continue;
            }
            // Recorded are the low 12 bits of the value.
            int c = 0;
            while (c < 100 && (SimSensorValue(i, c, node) & 0xFFF) != v)
                ++c;
            ASSERT_LT(c, 100) << "element " << e << " sample " << s << " value " << v;
            // The sensor counts its cycles modulo 128, the value shows them modulo 100.
            if (last >= 0) {
                ASSERT_TRUE(c == (last + 1) % 100 || (last == 27 && c == 0))
                    << "element " << e << " sample " << s << ": cycle " << c << " after " << last;
            }
            last = c;
        }
        if (node == node1) {
            EXPECT_GT(covered, 0) << "element " << e;
        }
    }
}

// A recording whose time stamps reach 32 bits stops there with a message,
// keeps every cycle recorded, and is saved whole: a sensor with a cycle time of
// 65.53 ms, which ends the time stamps after 65,543 cycles (71.6 minutes),
// sends its cycles a hundred at a time.
TEST_F(FAWinCan, RecordingThatReachesTheTimeStampLimitStopsAndIsSaved)
{
    TKeloFACan *fa = StartWithCanArea("[CanSensor]\nNode=1\nDirect=1\nAddress=1\nSlots=1:1\nFlags=0x00\n"
                                      "Elements=1,2\nType=APS1.00\nIdText=10_00001\nCycleTime=65530\n");
    ASSERT_NE(fa, nullptr) << Dialogs();
    ASSERT_EQ(fa->CycleTime, 65530);
    // The name a definition file gives the combination of its elements, which
    // a signal file's header carries.
    fa->CycleTab->ShortName = "L1";
    TFormKeloFAWin *w = Open(fa);
    ASSERT_NE(w, nullptr);
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring) << Dialogs();
    auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(sim.Command("CANCYCLES * 100000 100"), "OK");
    // The stream, about eight seconds at the simulator's pace, goes on beyond the
    // limit; a recording that passes it has gone wrong.
    WaitUntil([&] { return g->TimeStampLimitReached() || g->MaxSeriesCount() > 65543; }, 300000);
    ASSERT_TRUE(g->TimeStampLimitReached()) << g->MaxSeriesCount() << " cycles recorded";
    ASSERT_TRUE(WaitUntil([&] { return Dialogs().find("The recording stopped after 65543 cycles") != std::string::npos; }))
        << Dialogs();
    EXPECT_NE(Dialogs().find("71.6 minutes"), std::string::npos) << Dialogs();
    EXPECT_FALSE(w->CheckBoxSignalStorage->isChecked());
    EXPECT_EQ(w->StatusPanelText(2), "Recording stopped");
    EXPECT_TRUE(w->Measuring) << "measuring goes on";
    ASSERT_EQ(sim.Command("CANCYCLES * 1 1"), "OK");

    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    EXPECT_TRUE(g->isVisible());
    EXPECT_EQ(g->MinSeriesCount(), 65543);
    EXPECT_EQ(g->MaxSeriesCount(), 65543);
    const std::string file = (std::filesystem::path(DataFolder) / "limit.dxr").string();
    ASSERT_TRUE(g->SaveSignalFile(file, 6)) << Dialogs();
    void *h = openSignalFileDecoder(file.c_str());
    ASSERT_NE(h, nullptr);
    RECORDING_METADATA m;
    int cycles = 0;
    readSignalFileMetadata(h, &m, &cycles);
    EXPECT_EQ(cycles, 65543);
    std::vector<short> values(size_t(std::max(1, int(m.elementCount))));
    int number = 0, read = 0;
    long long stamp = -1;
    unsigned char left = 0, right = 0;
    while (readNextCycle(h, values.data(), &number, &stamp, &left, &right))
        ++read;
    closeSignalFileDecoder(h);
    EXPECT_EQ(read, 65543);
    EXPECT_EQ(stamp, 4294967260LL);
}

TEST_F(FAWinCan, WindowClosedUnderAStreamOfFramesIsNeverCalledAgain)
{
    TKeloFACan *fa = StartWithCanArea(3);
    ASSERT_NE(fa, nullptr) << Dialogs();
    for (int round = 0; round < 5; ++round) {
        TFormKeloFAWin *w = Open(fa);
        ASSERT_NE(w, nullptr);
        w->ActionToggleSignalStorageExecute();   // storage off: nothing to ask on closing
        w->ActionStartStopMeasuringExecute();
        ASSERT_TRUE(w->Measuring);
        // Frames keep coming whether polled or not.
        ASSERT_EQ(sim.Command("CANCYCLES * 60"), "OK");
        ASSERT_TRUE(WaitUntil([&] { return w->ValuesReceived; }));
        QPointer<TFormKeloFAWin> p(w);
        // Closed in the middle of the stream, with values still queued for it.
        DelayWithMessages(uint32_t(5 * round));
        w->close();
        EXPECT_EQ(fa->Window, nullptr);
        // The stream goes on while the closed window is freed.
        WaitUntil([&] { return p.isNull(); }, 2000);
        EXPECT_TRUE(p.isNull());
        DelayWithMessages(150);
    }
    EXPECT_EQ(fa->Window, nullptr);
}

TEST_F(FAWinSim, RelatedWindowsOpenAndCloseFromTheTree)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\nRunLevel=5"}));
    KeloIni->ComMinDevAddrInterrogation = 1;
    KeloIni->ComMaxDevAddrInterrogation = 1;
    ShowAndActivate();
    form->ActionInterrogateDeviceListExecute();
    const std::vector<TKeloFA *> areas = Areas();
    ASSERT_EQ(areas.size(), 1u);
    TKeloFA *fa = areas[0];
    QTreeWidget *tree = form->TreeNTDev;
    QTreeWidgetItem *analyzer = tree->topLevelItem(0)->child(0)->child(0);
    QTreeWidgetItem *sensor = analyzer->child(0)->child(0);
    ASSERT_NE(sensor, nullptr);

    // The analyzer node: every area below it.
    tree->setCurrentItem(analyzer);
    form->Action(ActionOpenAllRelFAWins)->setEnabled(true);
    form->Action(ActionOpenAllRelFAWins)->trigger();
    ASSERT_NE(fa->Window, nullptr);
    EXPECT_EQ(dynamic_cast<TFormKeloFAWin *>(fa->Window)->windowTitle().toStdString().rfind("Norvane - ", 0), 0u);
    // The Windows menu lists it.
    RefreshWindowsMenu(form.get());
    QMenu *menu = form->SubMenus[SubMenuWindows];
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[2]->text().toStdString().substr(0, 2), "1 ");

    form->Action(ActionCloseAllRelFAWins)->setEnabled(true);
    form->Action(ActionCloseAllRelFAWins)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(fa->Window, nullptr);

    // A sensor leaf stands for its area.
    tree->setCurrentItem(sensor);
    form->Action(ActionOpenAllRelFAWins)->trigger();
    ASSERT_NE(fa->Window, nullptr);
    EXPECT_TRUE(CloseAllFAWindows(form.get()));
    EXPECT_EQ(fa->Window, nullptr);
}

} // namespace
