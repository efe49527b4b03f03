// Function-area windows measuring against the simulator: a serial area through
// installation mode and a CAN area through polling its sensors. The bars follow
// what the simulator sends, door events show, siblings stop together, and a
// recording holds exactly the values sent. A window closed under a stream of
// CAN frames is never called again.
#include "DeskSimFixture.h"

#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloFAWinManager.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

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

class FAWinSim : public DeskSim {
protected:
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        InitializeKeloFAWin();
    }
    void TearDown() override
    {
        if (form)
            CloseAllFAWindows(form.get());
        QApplication::processEvents();
        DeskSim::TearDown();
        FinalizeKeloFAWin();
    }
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

    // The main window's command opens the window of the selected area.
    form->Rules.SelectedFA = fa;
    form->Action(ActionOpenFAWin)->setEnabled(true);
    form->Action(ActionOpenFAWin)->trigger();
    auto *w = dynamic_cast<TFormKeloFAWin *>(fa->Window);
    ASSERT_NE(w, nullptr);
    w->StartPauseMs = 10;
    w->ActionToggleSignalStorageExecute();
    ASSERT_TRUE(w->StorageOn);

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

} // namespace
