// Q60Desk on the simulated equipment as the README starts it: the shipped scenario
// canbus.ini, the shipped definition file in the data folder, the README's command line,
// the CAN adapter stand-in on the simulated bus. The search names sensors and areas
// without a box; the areas' windows show live values over CAN and over the service port
// that move inside the window's scale when a sensor is covered; a recording is saved as
// DXR into the documents folder, opened again with its element names and colours and
// replayed; closing the main window closes every other window. Without a definition file
// the program says once which file it lacks and where, no box holds a search up, and a
// recording that no file could hold is refused before it starts, with the reason.
#include "DemoDeskFixture.h"
#include "GraphTestSupport.h"
#include "UnitFormNorvMessage.h"
#include "dxr_kq60w.h"
#include "UnitFormKeloCycleTabList.h"
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloIni.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitFileNaming.h"
#include "UnitNorvSystem.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace q60test;

namespace {

// The shipped file is whole: every combination names sensor types the file holds, every
// position an element of its sensor's type, by an element number a recording keeps (the
// signal files store it in steps of 16).
TEST(DemoDefinitionFile, EveryCombinationIsMadeOfTheFilesOwnTypes)
{
    const fs::path dir = FreshTestFolder("q60deskdemokut");
    const std::string savedData = DataFolder;
    DataFolder = dir.string() + "/";
    fs::copy_file(std::string(Q60_DEMO_DATA_DIR) + "Q60Desk.kut", dir / "Q60Desk.kut");
    DialogScript::Activate();
    DialogScript::ClearHistory();
    TKeloCycleTabList cat;
    EXPECT_TRUE(cat.LoadDefinitionFiles(DataFolder + "Q60Desk"));
    ASSERT_EQ(DialogScript::History().size(), 1u);   // coded, and said so
    EXPECT_FALSE(DefinitionVersion.empty());
    ASSERT_GE(cat.SenTypes->Count(), 3);
    for (int t = 0; t < cat.SenTypes->Count(); ++t) {
        const auto *type = cat.SenTypes->ObjAs<TKeloSenCycleTabList>(t);
        ASSERT_NE(type, nullptr);
        EXPECT_NE(type->InfoByte, 0) << type->TypeName;
    }
    ASSERT_GE(cat.Count(), 6);
    for (int c = 0; c < cat.Count(); ++c) {
        const auto *tab = dynamic_cast<TKeloCycleTab *>(cat.Items(c));
        ASSERT_NE(tab, nullptr);
        SCOPED_TRACE(tab->Description);
        EXPECT_FALSE(tab->ShortName.empty());
        ASSERT_GT(tab->SensorTypes->Count(), 0);
        for (int g = 0; g < tab->SensorTypes->Count(); ++g) {
            const auto *words = tab->SensorTypes->ObjAs<TKeloStringList>(g);
            ASSERT_NE(words, nullptr);
            EXPECT_EQ(words->Count(), tab->SensorCount);
            for (int w = 0; w < words->Count(); ++w)
                EXPECT_NE(words->ObjAs<TKeloSenCycleTabList>(w), nullptr) << (*words)[w];
        }
        ASSERT_GT(tab->ElemCount, 0);
        for (int i = 0; i < tab->ElemCount; ++i) {
            const TKeloCycleTabElem *e = tab->GetElem(i);
            EXPECT_EQ(e->ElemNo % 16, 0) << i;
            EXPECT_FALSE(tab->GetElemName(i).empty()) << i;
            EXPECT_NE(tab->GetElemColor(i), ElemColorNone) << i;
        }
    }
    DialogScript::Deactivate();
    DataFolder = savedData;
    DefinitionVersion.clear();
    fs::remove_all(dir);
}

TEST_F(DemoDesk, SearchNamesTheSensorsAndAreasWithoutABox)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // The plain file was coded for the program at its first start, and said so.
    ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    EXPECT_NE(Boxes()[0].find("coded to:"), std::string::npos);
    EXPECT_TRUE(fs::exists(DataFolder + "Q60Desk.kuc"));
    DialogScript::ClearHistory();
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    // The offer of the file types asks for no administrator rights: none are needed here.
    const std::string offer = TFormKeloDevList::FileTypeOfferText();
    EXPECT_NE(offer.find("*.dxr, *.sig and *.kfa"), std::string::npos) << offer;
    EXPECT_EQ(offer.find("administrator"), std::string::npos) << offer;

    const std::vector<std::string> tree = TreeTexts();
    const auto has = [&](const std::string &text) {
        return std::count_if(tree.begin(), tree.end(),
                             [&](const std::string &line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(has("Function Area 1  3 CAN distance sensors"), 1) << ::testing::PrintToString(tree);
    EXPECT_EQ(has("1 distance sensor"), 2) << ::testing::PrintToString(tree);
    EXPECT_EQ(has("Analyzer 07 1234 [1, VKX]"), 1);
    EXPECT_EQ(has("Sensor "), 5);
    // The analyzer's parameter name and signature date are the analyzer's.
    ASSERT_NE(dynamic_cast<TKeloAnaCom *>(form->RowObject(form->SortGridDeviceList->currentRow())), nullptr);
    EXPECT_EQ(Property("Q60FirmwParamName"), "Q60 demo");
    EXPECT_EQ(Property("Q60FirmwParamProgDate"), "Dec 17 2026");
    // The workers' list starts on the first area of the port the first analyzer is on.
    QTableWidget *workers = form->SortGridWorkersFAList;
    ASSERT_GE(workers->currentRow(), 1);
    EXPECT_EQ(workers->item(workers->currentRow(), 5)->text().toStdString(), sim.ComName);
    EXPECT_EQ(workers->item(1, 5)->text().toStdString(), "CAN1");

    // The element-combination list shows the definitions.
    form->Action(ActionShowCycleTabList)->trigger();
    ASSERT_NE(FormKeloCycleTabList, nullptr);
    ASSERT_TRUE(FormKeloCycleTabList->isVisible());
    QTableWidget *list = FormKeloCycleTabList->SortGridCycleTabList;
    std::vector<std::string> names;
    for (int r = 0; r < list->rowCount(); ++r)
        names.push_back(list->item(r, 2)->text().toStdString());
    EXPECT_EQ(names.size(), size_t(KeloCycleTabs->Count()));
    EXPECT_NE(std::find(names.begin(), names.end(), "3 CAN distance sensors"), names.end())
        << ::testing::PrintToString(names);
}

TEST_F(DemoDesk, CanAreaRecordsASensorCoveredSavesReopensAndReplays)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    const std::vector<TKeloFACan *> areas = Areas<TKeloFACan>();
    ASSERT_EQ(areas.size(), 1u);
    TKeloFACan *fa = areas[0];
    ASSERT_EQ(fa->GetCycleTabElemCount(), 12);
    TFormKeloFAWin *w = OpenWithStorage(fa);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Bars.Range, TFAWinRange::R2);
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring);
    // Rows 1..12 are the elements in position order: sensor n's status and three
    // measuring elements at rows 4n - 3 .. 4n.
    ASSERT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000))
        << std::hex << w->Bars.Value(6);
    std::vector<uint32_t> resting = Shown(w, 6, 8);
    ExpectInsideTheScale(w, resting);
    // Covered on the control channel, the second sensor's elements drop and stay inside the scale.
    ASSERT_EQ(sim.Command("CANCOVER 2 1"), "OK");
    ASSERT_TRUE(PumpUntil([&] { return w->Bars.Value(6) == 0x7A0; }, 10000)) << std::hex << w->Bars.Value(6);
    const std::vector<uint32_t> covered = Shown(w, 6, 8);
    EXPECT_EQ(covered, (std::vector<uint32_t>{0x7A0, 0x7A0, 0x7A0}));
    ExpectInsideTheScale(w, covered);
    // A quarter of the scale at least: the bars move visibly.
    EXPECT_GE(int(resting[0]) - int(covered[0]), 0x100 / 4);
    EXPECT_EQ(w->Bars.Value(2) & 0xFF0, 0x800u);   // the first sensor is not covered
    ASSERT_EQ(sim.Command("CANCOVER 2 0"), "OK");
    ASSERT_TRUE(PumpUntil([&] { return (w->Bars.Value(6) & 0xFF0) == 0x800; }, 10000));
    // The recording runs in its hidden graph; how many cycles it holds by now depends on how
    // quickly the steps above went, so it is waited for. A cycle comes in one frame per sensor,
    // each taken in as it comes, and a recording that stops keeps only its whole cycles: the
    // shortest element series is what it will hold, the longest may have begun the next cycle.
    auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return g->MinSeriesCount() > 10; }, 10000)) << g->MinSeriesCount();

    // Stopped, the recording shows in its graph and goes into the documents folder as DXR.
    w->ActionStartStopMeasuringExecute();
    ASSERT_EQ(qobject_cast<TFormKeloFAGraph *>(fa->Graph), g);
    ASSERT_TRUE(g->isVisible());
    const int recorded = g->MaxSeriesCount();
    ASSERT_GT(recorded, 10);
    std::string proposed;
    g->SaveDialogHook = [&](std::string &FileName, int &FilterIndex) {
        proposed = FileName;
        FileName += ".DXR";   // the dialog's default suffix
        return FilterIndex == 6;
    };
    g->ActionSaveSignalFileExecute();
    const std::string today = GetDateStampYYYYMMDD();
    const fs::path file = fs::path(DocsFolder) / today / "0100001.DXR";
    EXPECT_EQ(proposed, (fs::path(DocsFolder) / today / "0100001").string());
    ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(Boxes());
    EXPECT_FALSE(g->Model().Modified);

    // Opened again from the file: the elements with their names, kinds and colours.
    EXPECT_EQ(g->FFileVersion, 6);
    EXPECT_EQ(g->MaxSeriesCount(), recorded);
    ASSERT_EQ(g->ChecklistCount(), 12);
    std::vector<std::string> lines;
    for (int l = 0; l < g->ChecklistCount(); ++l)
        lines.push_back(g->ChecklistLineText(l).toStdString());
    const auto named = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("E1") != std::string::npos || l.find("E2") != std::string::npos ||
               l.find("F1") != std::string::npos || l.find("T1") != std::string::npos;
    });
    EXPECT_EQ(named, 12) << ::testing::PrintToString(lines);
    std::vector<uint32_t> colours;
    for (int e = 0; e < 12; ++e)
        colours.push_back(g->SeriesColour(e + 2));
    EXPECT_EQ(std::count(colours.begin(), colours.end(), ElemColorNone), 0) << ::testing::PrintToString(colours);
    EXPECT_GE(std::set<uint32_t>(colours.begin(), colours.end()).size(), 4u);
    EXPECT_NE(g->StatusText().find("3 CAN distance sensors"), std::string::npos) << g->StatusText();
    // The second sensor's dip is in the file.
    const auto &dipping = *g->Model().Elements[5].Data;
    bool dip = false;
    for (size_t i = 0; i < dipping.Count() && !dip; ++i)
        dip = dipping.Value(i) == 0x7A0;
    EXPECT_TRUE(dip);

    // Replayed into a window of its own, sample by sample.
    g->ActionShowPlayFAWinExecute();
    auto *replay = dynamic_cast<TFormKeloFAWin *>(g->FPlayWindow);
    ASSERT_NE(replay, nullptr);
    EXPECT_TRUE(replay->Replay);
    g->PlayButtonRightClick();
    ASSERT_TRUE(PumpUntil([&] { return g->FReplayPosition > 5; }, 10000));
    g->PlayButtonRightClick();
    // The window shows the recorded values of the last cycle replayed (resting or covered,
    // depending on how many cycles the recording held before the cover).
    const size_t replayed = size_t(g->FReplayPosition - 1);
    ASSERT_LT(replayed, dipping.Count());
    EXPECT_EQ(replay->Bars.Value(6), uint32_t(dipping.Value(replayed))) << replayed;
    // The boxes: the question for today's folder and what the file holds; no error.
    ASSERT_EQ(Boxes().size(), 2u) << ::testing::PrintToString(Boxes());
    EXPECT_NE(Boxes()[0].find("Create new directory"), std::string::npos) << Boxes()[0];
    EXPECT_NE(Boxes()[1].find("Q60Desk"), std::string::npos) << Boxes()[1];
}

TEST_F(DemoDesk, ServicePortAreaShowsLiveValuesThatFollowACoveredSensor)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    const std::vector<TKeloFACom *> areas = Areas<TKeloFACom>();
    ASSERT_EQ(areas.size(), 2u);
    TKeloFACom *fa = areas[0];
    ASSERT_EQ(fa->GetCycleTabElemCount(), 8);
    ASSERT_NE(fa->Port, nullptr);
    fa->Port->InstallTickMs = 100;
    fa->Port->InstallStopWaitMs = 50;
    fa->Port->RestartWaitMs = 50;
    TFormKeloFAWin *w = OpenFAWindow(fa, false);
    ASSERT_NE(w, nullptr);
    w->StartPauseMs = 10;
    EXPECT_EQ(w->Bars.Range, TFAWinRange::R3);
    w->ActionStartStopMeasuringExecute();
    // No "Error 10303 occured!": the analyzer is the port's current one.
    ASSERT_TRUE(w->Measuring) << ::testing::PrintToString(Boxes());
    ASSERT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 200; }, 10000)) << w->Bars.Value(1);
    ExpectInsideTheScale(w, Shown(w, 1, 8));
    ASSERT_EQ(sim.Command("COVER 1 1"), "OK");
    ASSERT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 40; }, 10000)) << w->Bars.Value(1);
    EXPECT_EQ(Shown(w, 1, 8), std::vector<uint32_t>(8, 40));
    ExpectInsideTheScale(w, Shown(w, 1, 8));
    ASSERT_EQ(sim.Command("UNCOVER 1 *"), "OK");
    ASSERT_TRUE(PumpUntil([&] { return w->Bars.Value(1) == 200; }, 10000));
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());

    // The date of a signature as the simulator used to write it ("17.12.2026") is none the
    // analyzer writes: such an analyzer is no current analyzer, and the box says what the
    // code stands for.
    fa->AnalyzerCom()->ConfigDate = "17.12.2026";
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    EXPECT_NE(Boxes()[0].find("starting installation mode:\r\nError 10303 occured!\r\nNo current analyzer"),
              std::string::npos)
        << Boxes()[0];
}

// A recording over the service port at the window's 24 ms, saved as DXR from its graph: the
// file carries the cycle time in its description as the format keeps it, and the graph's
// information about the file read back shows its values in one column, in the font of the
// box that shows it.
TEST_F(DemoDesk, ServicePortRecordingSavedShowsItsInformationInOneColumn)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    TKeloFACom *fa = Areas<TKeloFACom>().at(0);
    ASSERT_NE(fa->Port, nullptr);
    fa->Port->InstallTickMs = 100;
    fa->Port->InstallStopWaitMs = 50;
    fa->Port->RestartWaitMs = 50;
    TFormKeloFAWin *w = OpenWithStorage(fa);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->CycleTimeSpinEdit->value(), 24000);
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring) << ::testing::PrintToString(Boxes());
    auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return g->MaxSeriesCount() > 10; }, 10000)) << g->MaxSeriesCount();
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(g->isVisible());
    std::string saved;
    g->SaveDialogHook = [&](std::string &FileName, int &FilterIndex) {
        FileName += ".DXR";   // the dialog's default suffix
        saved = FileName;
        return FilterIndex == 6;
    };
    g->ActionSaveSignalFileExecute();
    ASSERT_TRUE(fs::exists(saved)) << saved << ::testing::PrintToString(Boxes());
    ASSERT_EQ(g->FFileVersion, 6);
    EXPECT_NE(g->StatusText().find("24.00ms"), std::string::npos) << g->StatusText();

    void *d = openSignalFileDecoder(saved.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA m;
    int cycles = 0;
    ASSERT_EQ(readSignalFileMetadata(d, &m, &cycles), 1);
    EXPECT_EQ(int(m.cycleTime), 24000);   // copied out of the packed record
    EXPECT_EQ(int(m.elementCount), 8);
    EXPECT_EQ(std::string(m.sensorNames[0]), "RNGE7");
    EXPECT_EQ(closeSignalFileDecoder(d), 1);

    ShownMessageForms.clear();
    g->ActionShowFileInfoExecute();
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    const std::string text = ShownMessageForms[0].MessageText;
    EXPECT_EQ(graphtest::InfoColumnsProblem(text, TFormNorvMessage().LabelMsg->font(), "Sensor"), "") << text;
    EXPECT_EQ(graphtest::LineCells(text, "Total time [s]:").size(), 2u) << text;
    EXPECT_EQ(graphtest::LineCells(text, "Element count:"), (std::vector<std::string>{"Element count:", "8"}));
    // The RNGE7 family's elements are not sampled one after another: such an area has no
    // acquisition interval to show, whatever its cycle time.
    EXPECT_EQ(graphtest::LineCells(text, "Acquisition interval"), (std::vector<std::string>{"Acquisition interval [\u00b5s]:"}));
}

TEST_F(DemoDesk, ClosingTheMainWindowClosesEveryWindowAndEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    DialogScript::ClearHistory();
    TFormKeloFAWin *w = OpenFAWindow(Areas<TKeloFACan>().at(0), false);
    ASSERT_NE(w, nullptr);
    QPointer<TFormKeloFAWin> area(w);
    // A graph opened from the main window, as "Open FA graphics window" does.
    QPointer<TFormKeloFAGraph> graph = new TFormKeloFAGraph(nullptr, nullptr, true);
    graph->setAttribute(Qt::WA_DeleteOnClose);
    form->Action(ActionShowCycleTabList)->trigger();
    ASSERT_TRUE(FormKeloCycleTabList && FormKeloCycleTabList->isVisible());
    QSignalSpy ended(form.get(), &TFormKeloDevList::MainWindowClosed);
    EXPECT_TRUE(form->close());
    QApplication::processEvents();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(area.isNull() || !area->isVisible());
    EXPECT_TRUE(graph.isNull() || !graph->isVisible());
    EXPECT_FALSE(FormKeloCycleTabList && FormKeloCycleTabList->isVisible());
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

TEST_F(DemoDesk, AnUnsavedRecordingIsAskedAboutBeforeTheProgramEnds)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ActivateAndSearch();
    QPointer<TFormKeloFAGraph> graph = new TFormKeloFAGraph(nullptr, Areas<TKeloFACan>().at(0), true);
    graph->setAttribute(Qt::WA_DeleteOnClose);
    graph->Model().Modified = true;
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrCancel);
    QSignalSpy ended(form.get(), &TFormKeloDevList::MainWindowClosed);
    EXPECT_FALSE(form->close());
    EXPECT_EQ(ended.count(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("Save current signal file ?"), std::string::npos) << Boxes()[0];
    ASSERT_FALSE(graph.isNull());
    EXPECT_TRUE(graph->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(AppTerminating);
    graph->Model().Modified = false;
}

TEST_F(DemoDesk, WithoutADefinitionFileTheProgramSaysSoOnceAndRefusesARecordingItCouldNotSave)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    // Once, at the start: which file is missing and where the program looks for it.
    ASSERT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    const std::string notice = Boxes()[0];
    EXPECT_NE(notice.find("Q60Desk.kuc"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Q60Desk.kut"), std::string::npos) << notice;
    EXPECT_NE(notice.find(DataFolder), std::string::npos) << notice;
    EXPECT_EQ(notice.find("not decodable"), std::string::npos) << notice;
    DialogScript::ClearHistory();
    // No box held the search up: the unknown sensor types are no news any more.
    EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_FALSE(ProcessWin && ProcessWin->isVisible());
    DialogScript::ClearHistory();
    form->ActionInterrogateDeviceListExecute();
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    // Asked for, the element-combination list says why it has nothing to show.
    form->Action(ActionShowCycleTabList)->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], notice);
    DialogScript::ClearHistory();

    // "Stor." on an area that no element combination describes: refused before anything is
    // recorded, with the reason; measuring shows the values without a recording, and nothing
    // is asked about or saved when it stops.
    TKeloFACan *fa = Areas<TKeloFACan>().at(0);
    TFormKeloFAWin *w = OpenFAWindow(fa, false);
    ASSERT_NE(w, nullptr);
    w->StartPauseMs = 10;
    ASSERT_TRUE(w->CheckBoxSignalStorage->isVisible());
    w->CheckBoxSignalStorage->click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("E41: Functionarea could not be represented by Signal-Fileheader Version 5."),
              std::string::npos)
        << Boxes()[0];
    EXPECT_NE(Boxes()[0].find("matches no element combination"), std::string::npos) << Boxes()[0];
    EXPECT_NE(Boxes()[0].find("Signal storage stays off: a recording of this function area could not be saved."),
              std::string::npos)
        << Boxes()[0];
    EXPECT_FALSE(w->StorageOn);
    EXPECT_FALSE(w->CheckBoxSignalStorage->isChecked());
    w->ActionStartStopMeasuringExecute();
    ASSERT_TRUE(w->Measuring);
    ASSERT_TRUE(PumpUntil([&] { return w->ValuesReceived; }, 10000));
    EXPECT_EQ(fa->Graph, nullptr);
    w->ActionStartStopMeasuringExecute();
    EXPECT_FALSE(w->Measuring);
    EXPECT_EQ(fa->Graph, nullptr);
    EXPECT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes());
    EXPECT_TRUE(fs::is_empty(DocsFolder));
}

} // namespace
