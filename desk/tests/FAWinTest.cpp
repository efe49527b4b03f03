// The function-area window on the offscreen platform with areas of known shape:
// the element table, the values of a batch, recording into the hidden graph,
// door, temperature and stop events, a kept recording, the replay input, sorting,
// closing, and the window as a technician sees it.
#include "GraphTestSupport.h"

#include "UnitFormKeloCycleTabList.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloClLib.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloIni.h"

#include "Q60TestSupport.h"

#include "Dialogs.h"

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("FAWinTest");

// Count cycles of values, each element's value low byte first.
std::string CycleText(const std::vector<std::vector<uint16_t>> &Cycles)
{
    std::string s;
    for (const auto &c : Cycles)
        for (uint16_t v : c) {
            s += char(v & 0xFF);
            s += char(v >> 8);
        }
    return s;
}

class FAWin : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        InitializeKeloFAWin();
    }
    void TearDown() override
    {
        for (TFormKeloFAWin *w : windows)
            delete w;
        windows.clear();
        if (area.FA && area.FA->Graph)
            delete area.FA->Graph;
        FinalizeKeloFAWin();
        DialogScript::Deactivate();
    }
    TFormKeloFAWin *Open(TKeloFA *FA, bool Desk = false)
    {
        auto *w = new TFormKeloFAWin(nullptr, FA, Desk, std::string());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        FA->Window = w;
        w->show();
        QApplication::processEvents();
        windows.push_back(w);
        return w;
    }
    TFormKeloFAGraph *HiddenGraph(TKeloFA *FA)
    {
        auto *g = new TFormKeloFAGraph(nullptr, FA, false);
        g->setAttribute(Qt::WA_DeleteOnClose, true);   // as the window makes its recordings
        FA->Graph = g;
        return g;
    }
    graphtest::TTestArea area;
    std::vector<TFormKeloFAWin *> windows;
};

TEST_F(FAWin, ElementTableCaptionAndRanges)
{
    area = graphtest::MakeArea(2, 6, 8000);
    TFormKeloFAWin *w = Open(area.FA.get());
    QTableWidget *g = w->SortGridFA;
    ASSERT_EQ(g->rowCount(), 6);
    const QStringList headers = {"#", "Se", "Idx", "El", "A", "Name"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(g->horizontalHeaderItem(c)->text(), headers[c]);
    // Highest element number first; the second sensor's elements carry the turned sign.
    EXPECT_EQ(g->item(0, 0)->text(), "6");
    EXPECT_EQ(g->item(0, 1)->text(), "20 -");
    EXPECT_EQ(g->item(5, 0)->text(), "1");
    EXPECT_EQ(g->item(5, 1)->text(), "00 +");
    EXPECT_EQ(g->item(5, 3)->text(), "00");
    EXPECT_EQ(g->item(4, 3)->text(), "10");
    EXPECT_EQ(w->Bars.ElemRecs[1].GridRow, 6);
    EXPECT_EQ(w->Bars.ElemRecs[6].GridRow, 1);
    // The area's default name would only repeat the caption's "Function Area"; its analyzer
    // has no device number to add.
    EXPECT_EQ(w->windowTitle().toStdString(), "Norvane - Function Area 5 - Door A");
    // 12-bit values with an 8 ms cycle: the ranges are offered, R3 chosen by the cycle time.
    EXPECT_TRUE(w->SpeedButtonRange1->isVisible());
    EXPECT_TRUE(w->SpeedButtonRange3->isChecked());
    EXPECT_EQ(w->Bars.Range, TFAWinRange::R3);
    EXPECT_EQ(w->StatusPanelText(0), "Press <B> to start.");
    // Only a CAN area shows that it draws every value.
    EXPECT_FALSE(w->CheckBoxDrawAnyway->isVisibleTo(w));
    EXPECT_FALSE(w->CheckBoxDrawAnyway->isChecked());

    // 8-bit values: no range buttons, the bars span 0..255.
    auto eight = graphtest::MakeArea(1, 2, 10000);
    eight.FA->DataByteCount = 1;
    TFormKeloFAWin *w8 = Open(eight.FA.get());
    EXPECT_FALSE(w8->SpeedButtonRange1->isVisible());
    EXPECT_EQ(w8->Bars.Range, TFAWinRange::Bit8);
    EXPECT_EQ(w8->LabelMax->text().toStdString(), "5,000");
    delete w8;
    windows.pop_back();
}

TEST_F(FAWin, BatchShowsItsLastCycleAndRecordsEveryValue)
{
    area = graphtest::MakeArea(2, 10, 8000);
    TFormKeloFAWin *w = Open(area.FA.get());
    TFormKeloFAGraph *g = HiddenGraph(area.FA.get());
    w->Measuring = true;
    std::vector<std::vector<uint16_t>> cycles;
    for (int c = 0; c < 3; ++c) {
        cycles.emplace_back();
        for (int e = 0; e < 10; ++e)
            cycles.back().push_back(uint16_t(0x100 * (c + 1) + e));
    }
    std::string data = CycleText(cycles);
    ASSERT_EQ(data.size(), 60u);
    w->ShowCycleValues(3, data);
    EXPECT_TRUE(w->ValuesReceived);
    for (int e = 1; e <= 10; ++e)
        EXPECT_EQ(w->Bars.ElemRecs[size_t(e)].ValueA, w->Bars.ElemRecs[size_t(e)].ValueB) << e;
    // Three cycles were taken: the counter is odd again, ValueA... the shown value is the third cycle's.
    EXPECT_EQ(w->Bars.CycleCounter, 3u);
    for (int e = 1; e <= 10; ++e)
        EXPECT_EQ(w->Bars.Value(e), uint32_t(0x300 + e - 1)) << e;
    // The graph took all 30 values, 3 samples.
    EXPECT_EQ(g->Model().SampleCount, 3);
    for (int e = 0; e < 10; ++e) {
        ASSERT_EQ(g->Model().Elements[size_t(e)].Data->Count(), 3u);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(g->Model().Elements[size_t(e)].Data->Value(size_t(c)), 0x100 * (c + 1) + e);
    }
    EXPECT_EQ(w->StatusPanels[2]->frameShape(), QFrame::Panel);

    // Not measuring: values are ignored.
    w->Measuring = false;
    std::string more = CycleText({std::vector<uint16_t>(10, 0x7FF)});
    w->ShowCycleValues(1, more);
    EXPECT_EQ(w->Bars.Value(1), 0x300u);
}

TEST_F(FAWin, BarFollowsTheLastCycleEvenWhenTheTwoBeforeItWereEqual)
{
    area = graphtest::MakeArea(1, 1, 10000);
    TFormKeloFAWin *w = Open(area.FA.get());
    w->Measuring = true;
    std::string first = CycleText({{100}});
    w->ShowCycleValues(1, first);
    EXPECT_EQ(w->Bars.Value(1), 100u);
    // Two equal cycles after a different drawn value: the bar must show them.
    std::string batch = CycleText({{200}, {200}});
    w->ShowCycleValues(2, batch);
    EXPECT_EQ(w->Bars.Value(1), 200u);
    EXPECT_EQ(w->Bars.ElemRecs[1].ValueA, 200u);
    EXPECT_EQ(w->Bars.ElemRecs[1].ValueB, 200u);
    // A short text ends the batch where the values end.
    std::string broken = CycleText({{300}}).substr(0, 1);
    w->ShowCycleValues(1, broken);
    EXPECT_EQ(w->Bars.Value(1), 200u);
}

TEST_F(FAWin, DoorTemperatureStatusAndStopEvents)
{
    area = graphtest::MakeArea(2, 4, 8000);
    area.FA->MarkedValues = 1;
    TFormKeloFAWin *w = Open(area.FA.get());
    TFormKeloFAGraph *g = HiddenGraph(area.FA.get());
    w->Measuring = true;
    std::string open(1, char(2));
    w->HandleFAEvent(1, open);
    EXPECT_EQ(w->DoorBevel, 2);
    EXPECT_EQ(w->StatusPanels[1]->palette().color(QPalette::Window), QColor(0, 0x80, 0));
    w->HandleFAEvent(1, open);   // the same state again changes nothing
    std::string closed(1, char(1));
    w->HandleFAEvent(1, closed);
    EXPECT_EQ(w->StatusPanels[1]->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
    ASSERT_EQ(g->Model().DoorChanges.size(), 2u);
    EXPECT_EQ(g->Model().DoorChanges[0] >> 31, 1u);
    EXPECT_EQ(g->Model().DoorChanges[1] >> 31, 0u);
    std::string none(1, char(0));
    w->HandleFAEvent(1, none);
    EXPECT_EQ(w->DoorBevel, 0);

    std::string status = "hello";
    w->HandleFAEvent(0x123, status);
    EXPECT_EQ(w->StatusPanelText(1), "123 hello");

    // Kind 0x1000: "00" clears the interruption flag, and still stops.
    w->StopInterrupted = true;
    std::string zero = "00";
    w->HandleFAEvent(0x1000, zero);
    EXPECT_FALSE(w->StopInterrupted);
    std::string one = "01";
    w->Measuring = true;
    w->HandleFAEvent(0x1000, one);
    EXPECT_TRUE(w->StopInterrupted);
    std::string overflow;
    w->Measuring = true;
    w->HandleFAEvent(0x1001, overflow);
    EXPECT_TRUE(w->StopBufferOverflow);
}

TEST_F(FAWin, EventsFromAnotherThreadArriveOnTheGuiThread)
{
    area = graphtest::MakeArea(1, 2, 10000);
    TFormKeloFAWin *w = Open(area.FA.get());
    w->Measuring = true;
    std::thread t([w] {
        std::string s = "77 text";
        w->HandleFAEvent(0x200, s);
    });
    t.join();
    EXPECT_EQ(w->StatusPanelText(1), " ") << "not before the GUI thread runs it";
    QApplication::processEvents();
    EXPECT_EQ(w->StatusPanelText(1), "200 77 text");
}

// A CAN area for the tests that need no bus: no receiver, no sensors.
std::unique_ptr<TKeloFACan> MakeCanArea(int Elements)
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    info.Id = 0x21;
    auto fa = std::make_unique<TKeloFACan>(info);
    fa->CycleTime = 8000;
    fa->CycleTab->ElemCount = uint16_t(Elements);
    fa->CycleTab->SensorCount = 1;
    fa->CycleTab->ShortName = "A";   // an element combination's: its recordings can be saved
    for (int p = 0; p < Elements; ++p) {
        fa->CycleTab->GetElem(p)->Address = 0;
        fa->CycleTab->GetElem(p)->ElemNo = uint8_t(p + 1);
    }
    return fa;
}

TEST_F(FAWin, CancelledSaveKeepsTheRecordingAndStartsNothing)
{
    auto fa = MakeCanArea(3);
    TFormKeloFAWin *w = Open(fa.get());
    TFormKeloFAGraph *old = HiddenGraph(fa.get());
    ASSERT_TRUE(old->AddSignalValue(0, 1234, true));
    ASSERT_TRUE(old->Model().Modified);
    w->StorageOn = true;
    w->CheckBoxSignalStorage->setChecked(true);
    DialogScript::QueueAnswer(mrCancel);
    w->ActionStartStopMeasuringExecute();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(fa->Graph, old) << "the unsaved recording stays the area's graph";
    EXPECT_TRUE(old->Model().Modified);
    EXPECT_EQ(old->Model().Elements[0].Data->Count(), 1u);
    EXPECT_FALSE(w->Measuring);
    EXPECT_FALSE(w->MeasureRequested);
    EXPECT_FALSE(w->SpeedButtonStartStopMeasureMode->isChecked());

    // Answered "No": the old recording goes, a new hidden one starts.
    DialogScript::QueueAnswer(mrNo);
    w->ActionStartStopMeasuringExecute();
    EXPECT_TRUE(w->Measuring);
    ASSERT_NE(fa->Graph, nullptr);
    EXPECT_NE(fa->Graph, old);
    EXPECT_FALSE(static_cast<TFormKeloFAGraph *>(fa->Graph)->isVisible());
    QApplication::processEvents();
    delete fa->Graph;
    delete w;
    windows.pop_back();
}

// A recording that no signal file could hold is refused before it starts, with the reason:
// "Stor." stays off, and an area that changed after storage was switched on is measured
// without a recording. An area whose recording can be saved is recorded without a word.
TEST_F(FAWin, RecordingThatCouldNotBeSavedIsRefusedBeforeItStarts)
{
    const struct {
        const char *what;
        std::function<void(TKeloFACan &)> make;
        const char *reason;   // a part of the box's text; empty: the recording goes ahead
    } cases[] = {
        {"an element combination's area", [](TKeloFACan &) {}, ""},
        {"89 elements", [](TKeloFACan &A) {
             A.CycleTab->ElemCount = 89;
             for (int p = 0; p < 89; ++p)
                 A.CycleTab->GetElem(p)->ElemNo = uint8_t(16 * (p % 16));
         }, "Signal-Fileheader Version 5"},
        {"9 sensors", [](TKeloFACan &A) { A.CycleTab->SensorCount = 9; }, "Signal-Fileheader Version 5"},
        {"no element combination", [](TKeloFACan &A) { A.CycleTab->ShortName = ""; }, "matches no element combination"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool refused = *c.reason != '\0';
        auto fa = MakeCanArea(9);
        TFormKeloFAWin *w = Open(fa.get());
        DialogScript::ClearHistory();
        // As the user switches it on before a combination no file can hold was applied.
        w->ActionToggleSignalStorageExecute();
        ASSERT_TRUE(w->StorageOn);
        c.make(*fa);
        w->ActionStartStopMeasuringExecute();
        EXPECT_TRUE(w->Measuring);
        EXPECT_EQ(fa->Graph != nullptr, !refused);
        EXPECT_EQ(w->StorageOn, !refused);
        EXPECT_EQ(w->CheckBoxSignalStorage->isChecked(), !refused);
        ASSERT_EQ(DialogScript::History().size(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_NE(DialogScript::History()[0].text.find(c.reason), std::string::npos) << DialogScript::History()[0].text;
            EXPECT_NE(DialogScript::History()[0].text.find("not recorded"), std::string::npos);
        }
        w->ActionStartStopMeasuringExecute();
        EXPECT_FALSE(w->Measuring);
        if (fa->Graph) {
            static_cast<TFormKeloFAGraph *>(fa->Graph)->Model().Modified = false;
            delete fa->Graph;
        }

        // Switched on while the area is as it is now: refused with the reason, storage stays off.
        DialogScript::ClearHistory();
        if (w->StorageOn)
            w->ActionToggleSignalStorageExecute();
        ASSERT_FALSE(w->StorageOn);
        w->ActionToggleSignalStorageExecute();
        EXPECT_EQ(w->StorageOn, !refused);
        EXPECT_EQ(w->CheckBoxSignalStorage->isChecked(), !refused);
        ASSERT_EQ(DialogScript::History().size(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_NE(DialogScript::History()[0].text.find(c.reason), std::string::npos);
            EXPECT_NE(DialogScript::History()[0].text.find("stays off"), std::string::npos);
        }
        delete w;
        windows.pop_back();
    }
}

TEST_F(FAWin, CanValuesRedrawAlwaysAndCountCycles)
{
    auto fa = MakeCanArea(3);
    TFormKeloFAWin *w = Open(fa.get());
    TFormKeloFAGraph *g = HiddenGraph(fa.get());
    w->Measuring = true;
    EXPECT_TRUE(w->CheckBoxDrawAnyway->isChecked());
    EXPECT_TRUE(w->CheckBoxDrawAnyway->isVisibleTo(w));
    EXPECT_FALSE(w->CheckBoxDrawAnyway->isEnabled());
    // A box the user sees says what it stands for.
    EXPECT_FALSE(w->CheckBoxDrawAnyway->text().isEmpty());
    EXPECT_FALSE(w->CheckBoxDrawAnyway->toolTip().isEmpty());
    // Two cycles, each opened by its first element.
    for (int c = 0; c < 2; ++c) {
        for (int e = 1; e <= 3; ++e)
            w->CanCycleValue(int8_t(c), e, 1000 * e + c, e == 1);
        w->CanCycleDone();
    }
    EXPECT_EQ(w->Bars.Value(2), 2001u);
    // The first value never counts a sample (nothing came before it).
    EXPECT_EQ(g->Model().SampleCount, 1);
    EXPECT_EQ(g->Model().Elements[2].Data->Count(), 2u);
    EXPECT_EQ(std::count(w->ElementReceived.begin(), w->ElementReceived.end(), true), 0)
        << "a complete cycle clears the marks";
    w->Closing = true;
    w->CanCycleValue(3, 1, 7, true);
    EXPECT_EQ(g->Model().Elements[0].Data->Count(), 2u) << "a closing window takes nothing";
    w->Closing = false;
    delete g;
    delete w;
    windows.pop_back();
}

TEST_F(FAWin, SortingMovesTheBarsWithTheirRows)
{
    area = graphtest::MakeArea(1, 4, 10000);
    TFormKeloFAWin *w = Open(area.FA.get());
    w->SortGridFA->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    emit w->SortGridFA->horizontalHeader()->sectionClicked(2);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(w->Bars.ElemRecs[size_t(n)].GridRow, n);
    emit w->SortGridFA->horizontalHeader()->sectionClicked(5);
    for (int r = 0; r < 4; ++r) {
        const int n = w->SortGridFA->item(r, 0)->text().toInt();
        EXPECT_EQ(w->Bars.ElemRecs[size_t(n)].GridRow, r + 1);
    }
}

TEST_F(FAWin, ReplayWindowTakesValuesFromItsGraph)
{
    area = graphtest::MakeArea(2, 4, 8000);
    TGraphReplayTarget *t = CreateFAReplayWindow(nullptr, area.FA.get(), "rec.dxr", false);
    auto *w = dynamic_cast<TFormKeloFAWin *>(t);
    ASSERT_NE(w, nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    windows.push_back(w);
    EXPECT_TRUE(w->Replay);
    EXPECT_EQ(w->windowTitle().toStdString(), "Norvane - Replay of rec.dxr - Door A");
    EXPECT_EQ(area.FA->Window, nullptr) << "a replay window takes no live values";
    w->SetElementValue(2, 0x1ABC);
    EXPECT_EQ(w->Bars.ElemRecs[2].ValueA, 0x1ABCu);
    EXPECT_EQ(w->Bars.ElemRecs[2].ValueB, 0x1ABCu);
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring) << "a replay window does not measure";
}

TEST_F(FAWin, KeptRecordingKeepsTheWindowOpen)
{
    area = graphtest::MakeArea(1, 2, 10000);
    TFormKeloFAWin *w = Open(area.FA.get());
    TFormKeloFAGraph *g = HiddenGraph(area.FA.get());
    ASSERT_TRUE(g->AddSignalValue(0, 5, true));
    DialogScript::QueueAnswer(mrCancel);
    EXPECT_FALSE(w->close());
    EXPECT_EQ(area.FA->Window, w);
    EXPECT_TRUE(g->isVisible()) << "the graph was shown to the user";
    EXPECT_FALSE(w->Closing);
    DialogScript::QueueAnswer(mrNo);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(area.FA->Window, nullptr);
    EXPECT_EQ(area.FA->Graph, nullptr);
    QApplication::processEvents();
}

TEST_F(FAWin, AsATechnicianSeesIt)
{
    area = graphtest::MakeArea(2, 16, 8000);
    TFormKeloFAWin *w = Open(area.FA.get());
    w->Measuring = true;
    w->ActionToggleValueExecute();
    std::vector<uint16_t> values;
    for (int e = 0; e < 16; ++e)
        values.push_back(uint16_t(e * 30));
    std::string data = CycleText({values});
    w->ShowCycleValues(1, data);
    w->ShowStopHint();
    w->move(0, 0);
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    shot.save(QCoreApplication::applicationDirPath() + "/FAWin.png");
    ASSERT_FALSE(shot.isNull());
    EXPECT_LE(w->frameGeometry().bottom(), 768);
    EXPECT_LE(w->frameGeometry().right(), 1366);
    // Every cell's text fits its column.
    QTableWidget *g = w->SortGridFA;
    for (int r = 0; r < g->rowCount(); ++r) {
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem *it = g->item(r, c);
            ASSERT_NE(it, nullptr);
            EXPECT_LE(QFontMetrics(g->font()).horizontalAdvance(it->text()) + 4, g->columnWidth(c))
                << r << "," << c << " " << it->text().toStdString();
        }
    }
    // Every row is on view, the status texts are whole.
    EXPECT_GE(g->viewport()->height(), g->rowCount() * g->rowHeight(0));
    for (QLabel *l : w->StatusPanels)
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
    EXPECT_EQ(w->StatusPanelText(0), "Press <Esc> to stop.");
    EXPECT_EQ(w->StatusPanelText(1), "Cycle-Dur.: 8.0 ms");
}

// The hints name their key in angle brackets; "<B>" (the default) is also a markup tag,
// which a label taking its text as rich text would swallow ("Press to start.").
TEST_F(FAWin, StatusHintsShowTheirKeyAsWritten)
{
    area = graphtest::MakeArea(1, 4, 8000);
    TFormKeloFAWin *w = Open(area.FA.get());
    struct Case {
        void (TFormKeloFAWin::*show)();
        const char *text;
    };
    for (const Case &c : {Case{&TFormKeloFAWin::ShowStartHint, "Press <B> to start."},
                          Case{&TFormKeloFAWin::ShowStopHint, "Press <Esc> to stop."}}) {
        (w->*c.show)();
        QLabel *l = w->StatusPanels[0];
        ASSERT_EQ(l->text().toStdString(), c.text);
        const bool literal = l->textFormat() == Qt::PlainText ||
                             (l->textFormat() == Qt::AutoText && !Qt::mightBeRichText(l->text()));
        EXPECT_TRUE(literal) << c.text;
        // What the label asks room for is the whole text, brackets and key included.
        EXPECT_GE(l->sizeHint().width(), l->fontMetrics().horizontalAdvance(l->text())) << c.text;
    }
}

TEST_F(FAWin, OpenShowsTheWindowThereIsAndCloseAllReportsKeptOnes)
{
    area = graphtest::MakeArea(1, 2, 10000);
    ClearFARegistry();
    FARegistry[3] = area.FA.get();
    TFormKeloFAWin *w = OpenFAWindow(area.FA.get(), false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(area.FA->Window, w);
    w->showMinimized();
    QApplication::processEvents();
    EXPECT_EQ(OpenFAWindow(area.FA.get(), false), w) << "a minimized window is restored, not made again";
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(OpenFAWindow(nullptr, false), nullptr);

    // A recording the user keeps: the window stays and the answer is False.
    TFormKeloFAGraph *g = HiddenGraph(area.FA.get());
    ASSERT_TRUE(g->AddSignalValue(0, 1, true));
    DialogScript::QueueAnswer(mrCancel);
    EXPECT_FALSE(CloseAllFAWindows(nullptr));
    EXPECT_EQ(area.FA->Window, w);
    DialogScript::QueueAnswer(mrNo);
    EXPECT_TRUE(CloseAllFAWindows(nullptr));
    EXPECT_EQ(area.FA->Window, nullptr);
    EXPECT_EQ(area.FA->Graph, nullptr);
    ClearFARegistry();
}

TEST(FAWinMenu, WindowsMenuEntries)
{
    const std::string main = "Norvane - KELO Device List";
    EXPECT_EQ(WindowMenuEntryCaption(1, "Norvane - Function Area 33", "TFormKeloFAWin", true, main),
              "1 Function Area 33");
    EXPECT_EQ(WindowMenuEntryCaption(2, "Norvane - KELO signal graphics", "TFormKeloFAGraph", true, main),
              "2 KELO signal graphics");
    EXPECT_EQ(WindowMenuEntryCaption(2, "Norvane - VkxTest", "TFORMKELOKELOWIN", true, main), "2 VkxTest");
    EXPECT_EQ(WindowMenuEntryCaption(1, main, "TFormKeloDevList", true, main), "") << "the main window itself";
    EXPECT_EQ(WindowMenuEntryCaption(1, "Function Area 33", "TFormKeloFAWin", true, main), "") << "no prefix";
    EXPECT_EQ(WindowMenuEntryCaption(1, "Norvane - x", "QWidget", true, main), "") << "not a form";
    EXPECT_EQ(WindowMenuEntryCaption(1, "Norvane - x", "TFormKeloFAWin", false, main), "") << "hidden";
    EXPECT_EQ(WindowMenuEntryCaption(1, "", "TFormKeloFAWin", true, main), "");
}

TEST_F(FAWin, CycleTabListGradesSelectsAndApplies)
{
    area = graphtest::MakeArea(2, 4, 10000);
    area.FA->CopyCycleTabToSecond();
    TFormKeloFAWin *w = Open(area.FA.get());
    // Two combinations: one with the area's elements and sensor types, one with other types.
    std::vector<std::unique_ptr<TKeloSenCycleTabList>> types;
    std::vector<std::unique_ptr<TKeloStringList>> alternatives;
    TObjectList catalogue;
    auto add = [&](const char *Name, uint8_t Info) {
        auto *t = new TKeloCycleTab;
        t->SensorCount = 2;
        t->ElemCount = 4;
        t->Description = Name;
        for (int p = 0; p < 4; ++p) {
            t->GetElem(p)->Address = uint8_t(32 * (p / 2));
            t->GetElem(p)->ElemNo = uint8_t(16 * p);
            t->GetElem(p)->Flags = p / 2 ? 0x91 : 0x11;
        }
        alternatives.push_back(std::make_unique<TKeloStringList>());
        for (int k = 0; k < 2; ++k) {
            types.push_back(std::make_unique<TKeloSenCycleTabList>());
            types.back()->InfoByte = Info;
            alternatives.back()->AddObj("S", types.back().get());
        }
        t->SensorTypes->AddObj("S S", alternatives.back().get());
        catalogue.Add(t);
    };
    add("B other", 0x30);
    add("A fitting", 0x11);
    TFormKeloCycleTabList list;
    list.ShowCycleTabList(&catalogue, w);
    ASSERT_EQ(list.SortGridCycleTabList->rowCount(), 2);
    // Sorted by description: "A fitting" first, and it is the exact match that is selected.
    EXPECT_EQ(list.RowCycleTab(1)->Description, "A fitting");
    EXPECT_EQ(list.RowGrade(1), 2);
    EXPECT_EQ(list.RowGrade(2), 0);
    EXPECT_EQ(list.CurrentRow(), 1);
    EXPECT_TRUE(list.ActionApplyCycleTabToFAWin->isEnabled());
    EXPECT_EQ(list.SortGridCycleTab->rowCount(), 4);
    EXPECT_EQ(list.windowTitle().toStdString(), "List of element combinations - " + w->windowTitle().toStdString());

    // An ungraded row cannot be applied.
    list.SelectRow(2);
    EXPECT_FALSE(list.ActionApplyCycleTabToFAWin->isEnabled());
    list.ActionApplyCycleTabToFAWinExecute();
    EXPECT_EQ(area.FA->CycleTab->Description, "Door A");
    list.SelectRow(1);
    list.ActionApplyCycleTabToFAWinExecute();
    EXPECT_EQ(area.FA->CycleTab->Description, "A fitting");
    EXPECT_NE(w->windowTitle().toStdString().find("A fitting"), std::string::npos);

    // While the area measures the combination cannot be applied.
    area.FA->WindowState = true;
    list.ShowCycleTabList(&catalogue, w);
    EXPECT_FALSE(list.ActionApplyCycleTabToFAWin->isEnabled());
    area.FA->WindowState = false;
    list.close();
    EXPECT_EQ(list.TargetWindow, nullptr);
    EXPECT_FALSE(list.ActionApplyCycleTabToFAWin->isEnabled());
}

} // namespace

// An area window put low on the screen comes up until its frame is on view, its rows whole.
TEST_F(FAWin, WindowPutLowComesUpOnTheScreen)
{
    auto fa = MakeCanArea(12);
    auto *w = new TFormKeloFAWin(nullptr, fa.get(), false, std::string());
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    fa->Window = w;
    windows.push_back(w);
    const QRect screen = w->screen()->availableGeometry();
    const int height = w->height();
    w->move(30, screen.bottom() - height / 2);
    w->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(screen.contains(w->frameGeometry())) << w->frameGeometry().y() << " " << w->frameGeometry().height();
    EXPECT_EQ(w->height(), height);
}

// The replay window of a signal graph, put low on the screen, comes up as an area window does.
TEST_F(FAWin, ReplayWindowPutLowComesUpOnTheScreen)
{
    auto fa = MakeCanArea(12);
    TGraphReplayTarget *target = CreateFAReplayWindow(nullptr, fa.get(), "0100001.DXR", false);
    auto *w = dynamic_cast<TFormKeloFAWin *>(target);
    ASSERT_NE(w, nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    windows.push_back(w);
    const QRect screen = w->screen()->availableGeometry();
    const int height = w->height();
    w->move(30, screen.bottom() - height / 2);
    target->SetStatusText(" ");
    target->ShowInFront();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(screen.contains(w->frameGeometry())) << w->frameGeometry().y() << " " << w->frameGeometry().height();
    EXPECT_EQ(w->height(), height);
    target->CloseWindow();   // before its area goes
}
