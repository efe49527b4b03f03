// The signal graph window on the offscreen platform: a recording saved as
// DXR and as every old version and shown again from the file, the question
// that protects unsaved recordings, opening damaged files, and the chart's
// interaction, printing and information text.

#include "Dialogs.h"
#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloIni.h"
#include "UnitKeloInfoColumns.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitFormNorvMessage.h"
#include "UnitKeloMessages.h"
#include "UnitFileNaming.h"
#include "UnitNorvSystem.h"

#include <QImage>
#include <QTextLayout>
#include <QPushButton>
#include <QMessageBox>
#include <QListWidget>
#include <QStyle>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace graphtest;
namespace fs = std::filesystem;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("KeloFAGraphTest");

class FAGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KeloIni)
            InitializeKeloIni(false);
        dir = q60test::FreshTestFolder("KeloFAGraph");
        KeloIni->LastSignalFolder = dir.string() + "/";
        DialogScript::Activate();
        DialogScript::ClearHistory();
        ShownMessageForms.clear();
    }
    void TearDown() override { DialogScript::Deactivate(); }

    // A graph window of Size, shown, with a recording of Cycles cycles of
    // 2 sensors by 12 elements saved as Name in the test folder and opened
    // from there (as lines or as points); null when that failed.
    std::unique_ptr<TFormKeloFAGraph> OpenRecording(const std::string &Name, int Cycles, QSize Size = {1366, 768},
                                                    bool FastLines = true)
    {
        TTestArea a = MakeArea(2, 12, 12000);
        if (!Recording(a, Cycles)->SaveSignalFile(Path(Name), 6))
            return nullptr;
        auto g = std::make_unique<TFormKeloFAGraph>(nullptr, nullptr, false);
        g->resize(Size);
        g->show();
        if (!g->OpenSignalFile(Path(Name), FastLines))
            return nullptr;
        return g;
    }

    // A hidden recording graph with Cycles cycles of 12 elements.
    std::unique_ptr<TFormKeloFAGraph> Recording(TTestArea &a, int Cycles)
    {
        auto g = std::make_unique<TFormKeloFAGraph>(nullptr, a.FA.get(), false);
        g->FMeasuredCycleTimeUs = a.FA->CycleTime;
        const int elements = a.FA->CycleTab->ElemCount;
        const int range = a.FA->DataByteCount == 1 ? 256 : 4096;
        for (int c = 0; c < Cycles; ++c)
            for (int e = 0; e < elements; ++e)
                EXPECT_TRUE(g->AddSignalValue(e, (c * 37 + e * 101) % range, e == 0));
        g->CorrectSeries();
        return g;
    }
    std::string Path(const std::string &n) const { return (dir / n).string(); }
    static std::string LastMessage()
    {
        const auto &h = DialogScript::History();
        return h.empty() ? std::string() : h.back().text;
    }
    fs::path dir;
};

// The value of an information line: the text after its label and tabs.
std::string InfoValue(const std::string &Text, const std::string &Label)
{
    size_t at = Text.find(Label);
    if (at == std::string::npos)
        return "(no line)";
    at += Label.size();
    while (at < Text.size() && Text[at] == '\t')
        ++at;
    return Text.substr(at, Text.find("\r\n", at) - at);
}

void ExpectValues(TFormKeloFAGraph &g, int Elements, int Cycles, int Range)
{
    for (int e = 0; e < Elements; ++e) {
        ASSERT_EQ(g.PointCount(e + 2), Cycles) << e;
        const auto &d = *g.Model().Elements[size_t(e)].Data;
        for (int c = 0; c < Cycles; ++c)
            ASSERT_EQ(d.Value(size_t(c)), (c * 37 + e * 101) % Range) << e << "/" << c;
    }
}

// Every line of the element list shows whole: the element names are not cut off.
void ExpectChecklistReadable(TFormKeloFAGraph &G)
{
    QListWidget *list = G.CheckListBoxChannels;
    const int tick = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    for (int line = 0; line < list->count(); ++line)
        EXPECT_LE(list->fontMetrics().horizontalAdvance(list->item(line)->text()) + tick +
                      TFormKeloFAGraph::ChecklistLineMargin,
                  list->viewport()->width())
            << list->item(line)->text().toStdString();
}

} // namespace

TEST_F(FAGraph, RecordingGraphShowsItsAreaAndRefusesValuesWhenVisible)
{
    TTestArea a = MakeArea(2, 12, 12000);
    auto g = Recording(a, 5);
    EXPECT_EQ(g->windowTitle().toStdString(), "Door A - Norvane - Function Area 5 COM3 Q60C ");
    EXPECT_FALSE(g->ActionLoadSignalFile->isEnabled());
    EXPECT_TRUE(g->ActionSaveSignalFile->isEnabled());
    EXPECT_EQ(g->Model().MaxSamples, 40001);
    EXPECT_EQ(g->RecordingFillText(), "0%");
    // Check list: element numbers from the element count down to 1.
    ASSERT_EQ(g->ChecklistCount(), 12);
    EXPECT_EQ(g->ChecklistLineText(0).toStdString().substr(0, 8), "20-   B0");
    EXPECT_EQ(g->ChecklistLineText(11).toStdString().substr(0, 8), "00+  00 ");
    g->UpdateStatusBar(a.FA.get());
    EXPECT_EQ(g->StatusText(), "Element combination: Door A    Element count: 12    Cycle count: 5    Cycle time: "
                               "12.00ms    File version: ");
    g->TickChecklistLine(0, false);
    EXPECT_FALSE(g->SeriesActive(13));   // line 0 is element 11
    EXPECT_TRUE(g->SeriesActive(2));
    g->show();
    EXPECT_FALSE(g->AddSignalValue(0, 1, true));
    g->hide();
}

TEST_F(FAGraph, ListCaptionShowsItsAcceleratorAsALetterNotAnAmpersand)
{
    TTestArea a = MakeArea(1, 4, 12000);
    auto g = Recording(a, 1);
    // A caption whose "&" were drawn would be one character wider than the same words
    // without it.
    QLabel plain("Se    El   As");
    plain.setFont(g->LabelLeftUpper->font());
    plain.setContentsMargins(g->LabelLeftUpper->contentsMargins());
    EXPECT_EQ(g->LabelLeftUpper->sizeHint().width(), plain.sizeHint().width());
    EXPECT_EQ(g->LabelLeftUpper->buddy(), g->CheckListBoxChannels);
}

TEST_F(FAGraph, SavedRecordingReopensFromTheFileInEveryVersion)
{
    struct Case {
        int version;
        uint8_t flags;
        const char *name;
    };
    const Case cases[] = {{6, 0x11, "rec.dxr"}, {1, 0x01, "v1.sig"}, {2, 0x01, "v2.sig"}, {3, 0x11, "v3.sig"},
                          {4, 0x11, "v4.sig"}, {5, 0x11, "v5.sig"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTestArea a = MakeArea(2, 12, 12000, c.flags);
        if (c.flags == 0x01)
            a.FA->DataByteCount = 1;
        auto g = Recording(a, 300);
        const int range = c.flags == 0x01 ? 256 : 4096;
        ASSERT_TRUE(g->Model().Modified);
        ASSERT_TRUE(g->SaveSignalFile(Path(c.name), c.version)) << LastMessage();
        EXPECT_FALSE(g->Model().Modified);
        // The graph now shows the file: a file graph of its own area.
        EXPECT_TRUE(g->ActionLoadSignalFile->isEnabled());
        EXPECT_NE(g->FFA, a.FA.get());
        EXPECT_EQ(g->FFileVersion, c.version);
        EXPECT_EQ(g->FCurrentFileName, Path(c.name));
        EXPECT_EQ(g->windowTitle().toStdString(), std::string("Norvane - KELO signal graphics ") + c.name);
        ExpectValues(*g, 12, 300, range);
        EXPECT_EQ(g->TimeMin(), 0);
        EXPECT_EQ(g->TimeMax(), 299);
        EXPECT_EQ(CycleCountInFile, 300);
        if (c.version == 6) {
            ASSERT_EQ(g->Model().Door->Data->Count(), 300u);
            ASSERT_EQ(ShownMessageForms.size(), 0u);
            // The file's descriptive data was shown in a message box.
            bool shown = false;
            for (const auto &m : DialogScript::History())
                shown = shown || m.text.find("Q60Desk") != std::string::npos;
            EXPECT_TRUE(shown);
        }
        // Toggling the style keeps the visible ranges.
        g->SetBottomAxisRange(10, 50);
        g->SetLeftAxisRange(100, 300);
        g->ActionToggleGraphStyleExecute();
        EXPECT_FALSE(g->IsFastLine());
        EXPECT_EQ(g->TimeMin(), 10);
        EXPECT_EQ(g->TimeMax(), 50);
        EXPECT_EQ(g->ValueMin(), 100);
        ExpectValues(*g, 12, 300, range);
    }
}

TEST_F(FAGraph, CancelledOrFailedSaveKeepsTheRecordingUnsaved)
{
    TTestArea a = MakeArea(2, 12, 12000);
    auto g = Recording(a, 3000);

    // Yes to the question, then the save dialog is cancelled.
    g->SaveDialogHook = [](std::string &, int &) { return false; };
    DialogScript::QueueAnswer(mrYes);
    EXPECT_FALSE(g->CheckFileToSave());
    EXPECT_TRUE(g->Model().Modified);

    // Yes, and the write runs onto a full disk: the old file stays as it was.
    const std::string file = Path("keep.dxr");
    q60test::WriteFile(file, "old contents");
    g->SaveDialogHook = [&](std::string &name, int &filter) {
        name = file;
        filter = 6;
        return true;
    };
    DialogScript::QueueAnswer(mrYes);   // save first?
    DialogScript::QueueAnswer(mrYes);   // rewrite existing file?
    {
        q60test::FileSizeLimit limit(32 * 1024);
        EXPECT_FALSE(g->CheckFileToSave());
    }
    EXPECT_TRUE(g->Model().Modified);
    EXPECT_EQ(q60test::ReadFile(file), "old contents");
    EXPECT_FALSE(LastMessage().empty());
    EXPECT_TRUE(g->ActionLoadSignalFile->isEnabled() == false);

    // No: the recording is dropped, going on is allowed.
    DialogScript::QueueAnswer(mrNo);
    EXPECT_TRUE(g->CheckFileToSave());
    EXPECT_FALSE(g->Model().Modified);
}

TEST_F(FAGraph, SaveProposesTodaysFolder)
{
    TTestArea a = MakeArea(2, 12, 12000);
    auto g = Recording(a, 3);
    std::string proposed;
    g->SaveDialogHook = [&](std::string &name, int &filter) {
        proposed = name;
        EXPECT_EQ(filter, 6);
        return false;
    };
    const std::string today = GetDateStampYYYYMMDD();
    fs::create_directories(dir / "20200101");
    KeloIni->LastSignalFolder = (dir / "20200101").string() + "/";
    DialogScript::QueueAnswer(mrYes);
    g->ActionSaveSignalFileExecute();
    EXPECT_TRUE(fs::is_directory(dir / today));
    EXPECT_EQ(fs::path(proposed).parent_path(), dir / today);
    EXPECT_EQ(fs::path(proposed).filename().string(), "Copy of ");

    // A folder without a date gets today's folder below it; no answers "no".
    fs::create_directories(dir / "plain");
    KeloIni->LastSignalFolder = (dir / "plain").string() + "/";
    DialogScript::QueueAnswer(mrNo);
    g->ActionSaveSignalFileExecute();
    EXPECT_FALSE(fs::exists(dir / "plain" / today));
    EXPECT_EQ(fs::path(proposed).parent_path().string() + "/", DataFolder);
    // The folder that does not exist is not kept: the data folder takes its place.
    EXPECT_EQ(KeloIni->LastSignalFolder, DataFolder);

    // Nothing recorded: the information box and no dialog.
    TTestArea b = MakeArea(2, 12, 12000);
    TFormKeloFAGraph empty(nullptr, b.FA.get(), false);
    proposed.clear();
    empty.SaveDialogHook = g->SaveDialogHook;
    empty.ActionSaveSignalFileExecute();
    EXPECT_TRUE(proposed.empty());
    EXPECT_EQ(LastMessage(), "  No signal data available.  ");
}

// The question for today's folder, shown as the user sees it, keeps its "?" on the line of the
// folder's name however long the folder (a name that ended a line left the "?" alone on the
// next one); the text asked is the program's own.
TEST_F(FAGraph, DayFolderQuestionKeepsItsQuestionMarkWithTheName)
{
    TTestArea a = MakeArea(2, 12, 12000);
    auto g = Recording(a, 3);
    g->SaveDialogHook = [](std::string &, int &) { return false; };
    const std::string today = GetDateStampYYYYMMDD();
    DialogScript::Deactivate();
    std::vector<std::string> lines;
    std::string asked;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        auto *label = box->findChild<QLabel *>("qt_msgbox_label");
        if (label) {
            // The label's lines as it lays its text out in its width.
            QTextLayout layout(label->text(), label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
                l.setLineWidth(label->contentsRect().width());
                lines.push_back(label->text().mid(l.textStart(), l.textLength()).trimmed().toStdString());
            }
            layout.endLayout();
        }
        asked = box->text().toStdString();
        box->button(QMessageBox::No)->click();
    });
    poll.start(5);
    // Folder names of every length up to more than two lines of the box.
    for (int n = 1; n <= 110; ++n) {
        const fs::path parent = dir / ("Recordings of the " + std::string(size_t(n), 'r'));
        fs::create_directories(parent);
        KeloIni->LastSignalFolder = parent.string() + "/";
        lines.clear();
        g->ActionSaveSignalFileExecute();
        ASSERT_FALSE(lines.empty()) << n;
        EXPECT_NE(lines.back(), "?") << n << " characters: " << ::testing::PrintToString(lines);
        const std::string folder = (parent / today).string() + "/";
        ASSERT_NE(asked.find(folder), std::string::npos) << asked;
        fs::remove_all(parent);
        if (HasFailure())
            break;
    }
    poll.stop();
    DialogScript::Activate();
    const std::string question = "Create new directory " + (dir / "x" / today).string() + "/ ?";
    fs::create_directories(dir / "x");
    KeloIni->LastSignalFolder = (dir / "x").string() + "/";
    DialogScript::QueueAnswer(mrNo);
    g->ActionSaveSignalFileExecute();
    EXPECT_EQ(DialogScript::History().back().text, question);
}

TEST_F(FAGraph, OpeningMissingOrDamagedFiles)
{
    TFormKeloFAGraph g(nullptr, nullptr, false);
    EXPECT_FALSE(g.LoadSignalFile(Path("missing.dxr"), true));
    EXPECT_EQ(LastMessage(), "File not found: " + Path("missing.dxr"));
    q60test::WriteFile(dir / "bad.sig", q60test::B({0xFF, 9, 1, 2, 3}));
    EXPECT_FALSE(g.OpenSignalFile(Path("bad.sig"), true));
    EXPECT_NE(LastMessage().find("is not a signal file"), std::string::npos);
    q60test::WriteFile(dir / "bad.dxr", std::string(100, 'x'));
    EXPECT_FALSE(g.OpenSignalFile(Path("bad.dxr"), true));
    EXPECT_EQ(LastMessage(), "Signal file " + Path("bad.dxr") + " could not be opened.");
    EXPECT_EQ(g.FFA, nullptr);
    EXPECT_FALSE(g.ActionSaveSignalFile->isEnabled());
    // The chart, not drawn while a file is read, draws again after each failure.
    EXPECT_TRUE(g.FAChart->updatesEnabled());
}

// A large old signal file is read with the process window showing how far it
// has come: Esc there, or closing the graph, stops the reading and leaves the
// graph showing what it showed before, without a message; read to its end it
// is shown whole.
TEST_F(FAGraph, LargeOldFileShowsProgressAndEscOrClosingStopsIt)
{
    TTestArea a = MakeArea(2, 12, 12000);
    ASSERT_TRUE(Recording(a, 40)->SaveSignalFile(Path("small.sig"), 5)) << LastMessage();
    ASSERT_TRUE(Recording(a, 40)->SaveSignalFile(Path("large.sig"), 5)) << LastMessage();
    constexpr int Extra = 230000;   // 24 bytes a cycle: 5.5 MB in all
    {
        std::string values(size_t(Extra) * 24, '\0');
        for (size_t i = 0; i < values.size(); i += 2)
            values[i] = static_cast<char>(i / 2 % 251);
        std::ofstream out(Path("large.sig"), std::ios::binary | std::ios::app);
        out.write(values.data(), static_cast<std::streamsize>(values.size()));
    }
    TFormKeloFAGraph g(nullptr, nullptr, false);
    g.resize(1000, 600);
    g.show();
    ASSERT_TRUE(g.OpenSignalFile(Path("small.sig"), true)) << LastMessage();
    const size_t messages = DialogScript::History().size();

    struct Seen {
        bool window = false;
        std::string name, file, hint;
        bool graphEnabled = true;
    };
    // Looks at the process window once it shows (the reading lets the
    // window's messages run), then stops the reading with Stop.
    auto stopWhileReading = [&](const std::function<void()> &Stop, Seen &seen) {
        QTimer look;
        look.setInterval(0);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!ProcessWin || !ProcessWin->isVisible())
                return;
            look.stop();
            seen.window = true;
            seen.name = ProcessWin->LabelProcessName->text().toStdString();
            seen.file = ProcessWin->LabelInterface->text().toStdString();
            seen.hint = ProcessWin->LabelParams->text().toStdString();
            seen.graphEnabled = g.isEnabled();
            if (Stop)
                Stop();
        });
        look.start();
        return g.OpenSignalFile(Path("large.sig"), true);
    };
    Seen esc;
    EXPECT_FALSE(stopWhileReading(
        [] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(ProcessWin, &key);
        },
        esc));
    EXPECT_TRUE(esc.window);
    EXPECT_EQ(esc.name, "Open signal file");
    EXPECT_EQ(esc.file, "large.sig");
    EXPECT_EQ(esc.hint, "Press <Esc> to cancel.");
    EXPECT_FALSE(esc.graphEnabled);
    EXPECT_EQ(ProcessWin, nullptr);
    EXPECT_TRUE(g.isEnabled());
    EXPECT_EQ(DialogScript::History().size(), messages);
    EXPECT_EQ(g.FCurrentFileName, Path("small.sig"));
    EXPECT_EQ(g.PointCount(2), 40);

    Seen closing;
    bool closed = true;
    EXPECT_FALSE(stopWhileReading([&] { closed = g.close(); }, closing));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(g.isVisible());
    EXPECT_EQ(g.PointCount(2), 40);

    Seen whole;
    ASSERT_TRUE(stopWhileReading({}, whole)) << LastMessage();
    EXPECT_TRUE(whole.window);
    EXPECT_EQ(ProcessWin, nullptr);
    EXPECT_EQ(g.FCurrentFileName, Path("large.sig"));
    EXPECT_EQ(g.PointCount(2), 40 + Extra);
    EXPECT_EQ(g.Model().Elements[0].Data->Value(40 + 1), 12 % 251);

    // A small file is read without the window.
    Seen small;
    ASSERT_TRUE(g.OpenSignalFile(Path("small.sig"), true));
    EXPECT_EQ(ProcessWin, nullptr);
}

// A recording stops taking cycles at the last one whose time stamp fits in 32
// bits (and door changes and temperatures with it), says so once, and is
// saved whole.
TEST_F(FAGraph, RecordingStopsAtTheLastCycleWhoseTimeStampFits)
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    TKeloFACan fa(info);
    fa.CycleTime = 65530;   // 65,543 cycles, the last stamped 65,542 x 65,530 = 4,294,967,260
    TTestArea shape = MakeArea(1, 2, 65530);
    shape.FA->CycleTab->CopyTo(fa.CycleTab, false);
    fa.SensorCount = 1;
    TFormKeloFAGraph g(nullptr, &fa, false);
    ASSERT_EQ(g.Model().MaxSamples, 150001);
    for (int c = 0; c < 65543; ++c) {
        if (c == 65542)
            g.AddDoorStatus(2);
        for (int e = 0; e < 2; ++e)
            ASSERT_TRUE(g.AddSignalValue(e, (c + e) % 4096, e == 0)) << c;
    }
    EXPECT_FALSE(g.TimeStampLimitReached());
    std::string notice;
    EXPECT_FALSE(g.TakeTimeStampLimitNotice(notice));
    EXPECT_FALSE(g.AddSignalValue(0, 1, true));
    EXPECT_TRUE(g.TimeStampLimitReached());
    EXPECT_FALSE(g.AddSignalValue(1, 1, false));
    EXPECT_FALSE(g.AddSignalValue(0, 1, true));
    g.AddDoorStatus(1);
    g.AddSenTemp(0, 0x20);
    EXPECT_EQ(g.Model().SampleCount, 65543);
    EXPECT_EQ(g.Model().DoorChanges.size(), 1u);
    ASSERT_TRUE(g.TakeTimeStampLimitNotice(notice));
    EXPECT_EQ(notice, g.windowTitle().toStdString() +
                          ":\nThe recording stopped after 65543 cycles (71.6 minutes): at a cycle time of 65.5 ms "
                          "the time stamps of a signal file end there. Everything recorded so far is kept and can be "
                          "saved.");
    EXPECT_FALSE(g.TakeTimeStampLimitNotice(notice));

    ASSERT_TRUE(g.SaveSignalFile(Path("limit.dxr"), 6)) << LastMessage();
    // Saved, and shown from the file.
    EXPECT_EQ(g.FCurrentFileName, Path("limit.dxr"));
    EXPECT_EQ(CycleCountInFile, 65543);
    EXPECT_EQ(g.PointCount(2), 65543);
    ASSERT_TRUE(g.Model().Door);
    EXPECT_EQ(g.Model().Door->Data->Value(65541), 10);
    EXPECT_EQ(g.Model().Door->Data->Value(65542), 20);
}

TEST_F(FAGraph, OpeningAgainTicksEveryLineAndAnotherAreaGetsItsOwnLines)
{
    TTestArea a = MakeArea(2, 12, 12000), b = MakeArea(1, 7, 10000);
    ASSERT_TRUE(Recording(a, 400)->SaveSignalFile(Path("a.dxr"), 6));
    ASSERT_TRUE(Recording(b, 300)->SaveSignalFile(Path("b.dxr"), 6));
    auto linesOf = [](TFormKeloFAGraph &g) {
        std::vector<std::string> lines;
        for (int line = 0; line < g.ChecklistCount(); ++line)
            lines.push_back(g.ChecklistLineText(line).toStdString() + " #" +
                            std::to_string(g.ChecklistElement(line)) + " " +
                            g.CheckListBoxChannels->item(line)->foreground().color().name().toStdString());
        return lines;
    };
    // What a fresh window shows of each file.
    std::vector<std::string> freshA, freshB;
    {
        TFormKeloFAGraph fresh(nullptr, nullptr, false);
        ASSERT_TRUE(fresh.OpenSignalFile(Path("a.dxr"), true));
        freshA = linesOf(fresh);
        ASSERT_TRUE(fresh.OpenSignalFile(Path("b.dxr"), true));
        freshB = linesOf(fresh);
    }
    ASSERT_EQ(freshA.size(), 12u);
    ASSERT_EQ(freshB.size(), 7u);

    TFormKeloFAGraph g(nullptr, nullptr, false);
    g.resize(1366, 300);
    g.show();
    ASSERT_TRUE(g.OpenSignalFile(Path("a.dxr"), true));
    const QListWidgetItem *first = g.CheckListBoxChannels->item(0);
    g.TickChecklistLine(0, false);
    g.TickChecklistLine(3, false);
    g.CheckListBoxChannels->setCurrentRow(11);
    g.CheckListBoxChannels->scrollToBottom();
    EXPECT_FALSE(g.SeriesActive(g.ChecklistElement(3) + 2));

    ASSERT_TRUE(g.OpenSignalFile(Path("a.dxr"), true));
    EXPECT_TRUE(g.FAChart->updatesEnabled());
    EXPECT_EQ(linesOf(g), freshA);
    // The same lines, every one ticked and its series shown, none chosen, the first on top.
    EXPECT_EQ(g.CheckListBoxChannels->item(0), first);
    for (int line = 0; line < g.ChecklistCount(); ++line) {
        EXPECT_EQ(g.CheckListBoxChannels->item(line)->checkState(), Qt::Checked) << line;
        EXPECT_TRUE(g.SeriesActive(g.ChecklistElement(line) + 2)) << line;
    }
    EXPECT_EQ(g.CheckListBoxChannels->currentItem(), nullptr);
    EXPECT_EQ(g.CheckListBoxChannels->verticalScrollBar()->value(), 0);

    // Another area, then the first again; the alternative colours as well.
    ASSERT_TRUE(g.OpenSignalFile(Path("b.dxr"), true));
    EXPECT_EQ(linesOf(g), freshB);
    ASSERT_TRUE(g.OpenSignalFile(Path("a.dxr"), false));
    EXPECT_EQ(linesOf(g), freshA);
    const auto before = linesOf(g);
    g.ToggleColours();
    EXPECT_NE(linesOf(g), before);
    for (int line = 0; line < g.ChecklistCount(); ++line) {
        const uint32_t bgr = g.SeriesColour(g.ChecklistElement(line) + 2);
        EXPECT_EQ(g.CheckListBoxChannels->item(line)->foreground().color(),
                  QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)))
            << line;
    }
}

TEST_F(FAGraph, InteractionOnAFileGraph)
{
    auto graph = OpenRecording("i.dxr", 1000);
    ASSERT_TRUE(graph);
    TFormKeloFAGraph &g = *graph;
    q60test::PumpUntil([] { return false; }, 50);

    // Shift+Down moves only the maximum and never to or below the minimum.
    g.SetLeftAxisRange(100, 101);
    for (int i = 0; i < 5; ++i)
        g.KeyStep(Qt::Key_Down, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_GT(g.ValueMax(), g.ValueMin());
    EXPECT_EQ(g.ValueMin(), 100);
    // A step moves both ends and becomes the stored view.
    g.SetBottomAxisRange(100, 300);
    g.KeyStep(Qt::Key_Right, Qt::NoModifier);
    EXPECT_GT(g.TimeMin(), 100);
    EXPECT_NEAR(g.TimeMax() - g.TimeMin(), 200, 1e-9);
    EXPECT_EQ(g.FSavedView[0], g.TimeMin());

    // Marks: refused above 200 visible samples.
    g.SetBottomAxisRange(0, 201);
    g.SpeedButtonMarks->setChecked(true);
    g.ToggleMarks(true);
    EXPECT_FALSE(g.SpeedButtonMarks->isChecked());
    g.SetBottomAxisRange(0, 200);
    g.SpeedButtonMarks->setChecked(true);
    g.ToggleMarks(true);
    EXPECT_TRUE(g.SpeedButtonMarks->isChecked());

    // Auto scale shows every sample and the values' whole range; Y toggles full and back.
    g.ActionAutoScaleAllExecute();
    EXPECT_EQ(g.TimeMin(), 0);
    EXPECT_EQ(g.TimeMax(), 999);
    EXPECT_EQ(g.ValueMin(), 0);
    EXPECT_EQ(g.ValueMax(), 4095);
    g.SetLeftAxisRange(1000, 2000);
    g.ToggleYScale();
    EXPECT_EQ(g.ValueMax(), 4095);
    g.ToggleYScale();
    EXPECT_EQ(g.ValueMin(), 1000);
    EXPECT_EQ(g.ValueMax(), 2000);

    // Label modes.
    EXPECT_EQ(g.XAxisDescCaption(), "Sec.");
    EXPECT_EQ(g.YAxisDescCaption(), "mV");
    g.ToggleXAxisDesc();
    g.ToggleYAxisDesc();
    EXPECT_EQ(g.XAxisDescCaption(), "Idx.");
    EXPECT_EQ(g.YAxisDescCaption(), "Dig.");
    EXPECT_TRUE(g.FXIndexMode);

    // Alternative colours: the palette by series position.
    g.ToggleColours();
    EXPECT_EQ(g.SeriesColour(2), 0x0000FFu);
    EXPECT_EQ(g.SeriesColour(3), 0x00FF00u);

    // Printing to PDF. The legend holds the series only while printing: on
    // the screen every replot would lay out the names it never shows.
    ASSERT_GT(g.FAChart->plottableCount(), 3);
    EXPECT_EQ(g.FAChart->legend->itemCount(), 0);
    int visibleSeries = 0;
    // The series' plottables (beside the bundle that draws them all).
    for (int i = 2; i < g.FAChart->plottableCount(); ++i)
        visibleSeries += g.FAChart->plottable(i)->visible() && g.FAChart->plottable(i)->name() != "Signals" ? 1 : 0;
    int printedItems = -1;
    const auto watch = QObject::connect(g.FAChart, &QCustomPlot::afterReplot, [&] {
        if (g.FAChart->legend->visible())
            printedItems = std::max(printedItems, g.FAChart->legend->itemCount());
    });
    ASSERT_TRUE(g.PrintToPdf(Path("print.pdf")));
    QObject::disconnect(watch);
    EXPECT_GT(visibleSeries, 0);
    EXPECT_EQ(printedItems, visibleSeries);
    EXPECT_EQ(q60test::ReadFile(Path("print.pdf")).substr(0, 4), "%PDF");
    EXPECT_FALSE(g.FAChart->legend->visible());
    EXPECT_EQ(g.FAChart->legend->itemCount(), 0);

    // Information text of the file and of a recording.
    g.ActionShowFileInfoExecute();
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    std::string text = ShownMessageForms[0].MessageText;
    EXPECT_NE(text.find("Signal file version:"), std::string::npos);
    EXPECT_NE(text.find("\tD\r\n"), std::string::npos);
    EXPECT_EQ(LineCells(text, "Mirrored"), (std::vector<std::string>{"Mirrored", "no", "yes"}));
    // In the font the box shows it in, every value starts in one column and each sensor's
    // under its heading.
    const QFont boxFont = TFormNorvMessage().LabelMsg->font();
    EXPECT_EQ(InfoColumnsProblem(text, boxFont, "Sensor"), "");
    TTestArea b = MakeArea(3, 12, 20000, 0x11, "R4yo RNGE7.xx Other");
    b.FA->AnaData.DeviceAddress = 9;
    auto live = Recording(b, 3);
    text = live->FileInfoText();
    EXPECT_EQ(LineCells(text, "Sensor type:"), (std::vector<std::string>{"Sensor type:", "R4yo", "RNGE7.xx", "Other"}));
    EXPECT_EQ(LineCells(text, "Sensor 1"), (std::vector<std::string>{"Sensor 1", "Sensor 2", "Sensor 3"}));
    EXPECT_EQ(InfoColumnsProblem(text, boxFont, "Sensor"), "");
    // An R4yo first sensor leaves the acquisition interval empty.
    EXPECT_EQ(InfoValue(text, "[\u00b5s]:"), "");
    EXPECT_EQ(InfoValue(text, "dev. addr.:"), "9");
    EXPECT_EQ(InfoValue(text, "Function area address:"), "4");
    EXPECT_EQ(text.find("Short product name:"), std::string::npos);
    b.FA->CycleTab->SensorTypes->Clear();
    b.FA->CycleTab->SensorTypes->Add("Q7 Q7 Q7");
    text = live->FileInfoText();
    EXPECT_EQ(InfoValue(text, "[\u00b5s]:"), "1667");

    EXPECT_EQ(g.ChecklistCount(), 12);
    EXPECT_TRUE(g.CheckListBoxChannels->isVisible());
    EXPECT_GT(g.CheckListBoxChannels->height(), 12 * 12);
    const fs::path shots = q60test::FreshTestFolder("KeloFAGraphShot");
    g.ToggleColours();
    g.ApplyBackgroundScheme(0);
    g.SetBottomAxisRange(0, 999);
    g.SetLeftAxisRange(0, 4095);
    g.FAChart->replot();
    q60test::PumpUntil([] { return false; }, 50);   // the list lays its items out late
    QPixmap shot = g.grab();
    EXPECT_EQ(shot.width(), 1366);
    shot.save(QString::fromStdString((shots / "graph-white.png").string()));
    g.ApplyBackgroundScheme(4);
    g.SetBottomAxisRange(100, 160);
    g.FAChart->replot();
    q60test::PumpUntil([] { return false; }, 50);
    shot = g.grab();
    shot.save(QString::fromStdString((shots / "graph-black.png").string()));
    g.hide();
}

// The cursor line and the zoom rectangle are drawn over the chart as the
// user sees it (the widget's own picture), on a fresh graph, after a zoom and
// after another file was opened into the same window.
// A language file may give the information box's labels and the sensors' texts any length:
// the values of the box start in one column right of its widest label, however many tab
// stops that takes (four at least), and each sensor's column right of the widest entry of any
// column (two stops at least), in the font the box shows them in.
TEST_F(FAGraph, InformationColumnsMakeRoomForLongLabelsAndEntries)
{
    const QFont boxFont = TFormNorvMessage().LabelMsg->font();
    const TInfoColumns columns(boxFont);
    // Labels of about three, five and eight tab stops (the indent in front included).
    const auto wide = [&](int Stops) {
        std::string label = "Total time";
        while (columns.Width("      " + label + " [s]:") < Stops * columns.TabWidth())
            label += " of the recording";
        return label + " [s]:";
    };
    const struct {
        const char *what;
        std::string label;      // entry 38 of the window's texts
        std::string typeNames;  // the sensors' types, as the area's cycle table names them
    } cases[] = {
        {"short labels", "Total time [s]:", "Q7 Q7 Q7"},
        {"a label of five stops", wide(5), "Q7 Q7 Q7"},
        {"a label of eight stops", wide(8), "Q7 Q7 Q7"},
        {"a sensor type of three stops", "Total time [s]:", "Q7 RNGE7-DISTANCE-SENSOR-180 Q7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TTestArea b = MakeArea(3, 12, 20000, 0x11, c.typeNames);
        auto live = Recording(b, 3);
        SetMsg(live->FMsgs, 38, c.label);
        const std::string text = live->FileInfoText();
        EXPECT_EQ(InfoColumnsProblem(text, boxFont, "Sensor"), "") << text;
        const std::vector<std::vector<int>> starts = CellStarts(text, boxFont);
        const QStringList lines = QString::fromStdString(text).split("\r\n");
        bool seen = false;
        for (qsizetype l = 0; l < lines.size(); ++l) {
            if (!lines[l].contains(QString::fromStdString(c.label)))
                continue;
            // The label's value stands right of the label, never over it.
            ASSERT_FALSE(starts[size_t(l)].empty()) << lines[l].toStdString();
            EXPECT_GT(starts[size_t(l)][0], columns.Width("      " + c.label)) << lines[l].toStdString();
            seen = true;
        }
        EXPECT_TRUE(seen) << text;
    }
}

TEST_F(FAGraph, CursorLineAndZoomRectangleAppearInThePaintedChart)
{
    TTestArea a = MakeArea(2, 12, 12000);
    auto rec = Recording(a, 1000);
    ASSERT_TRUE(rec->SaveSignalFile(Path("c.dxr"), 6));
    TFormKeloFAGraph g(nullptr, nullptr, false);
    g.resize(1366, 768);
    g.show();
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    ASSERT_NE(g.FAChart->selectionRect()->pen().color().rgb(), white);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), g.FAChart->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(g.FAChart, &e);
    };
    for (const char *step : {"first open", "opened again"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(g.OpenSignalFile(Path("c.dxr"), true));
        g.ApplyBackgroundScheme(0);
        // Values far above the view: the plot area holds background and grid alone.
        g.SetLeftAxisRange(5000, 6000);
        g.FAChart->replot();
        const QRect plot = g.FAChart->axisRect()->rect();
        const QImage before = g.FAChart->grab().toImage();
        // A column away from the grid lines.
        int x = plot.center().x();
        auto background = [&](const QImage &img, int cx) {
            int n = 0;
            for (int y = plot.top() + 2; y < plot.bottom() - 2; ++y)
                n += img.pixel(cx, y) == white;
            return n;
        };
        while (x < plot.right() - 10 && background(before, x) < plot.height() - 20)
            ++x;
        ASSERT_LT(x, plot.right() - 10);

        g.SpeedButtonMeasure->setChecked(true);
        g.MoveCursorTo(x);
        ASSERT_GE(g.FCursorX, plot.left());
        QImage shot = g.FAChart->grab().toImage();
        int lineRows = 0;
        for (int y = plot.top() + 2; y < plot.bottom() - 2; ++y)
            lineRows += shot.pixel(g.FCursorX, y) == black && before.pixel(g.FCursorX, y) != black;
        EXPECT_GT(lineRows, plot.height() * 9 / 10);
        // The line moves: its old column is background again.
        const int first = g.FCursorX;
        g.MoveCursorTo(x + 40);
        EXPECT_NE(g.FCursorX, first);
        shot = g.FAChart->grab().toImage();
        EXPECT_EQ(background(shot, first), background(before, first));
        g.SpeedButtonMeasure->setChecked(false);

        // Dragging with the left button shows the zoom rectangle; letting go zooms.
        const QPoint from(plot.left() + plot.width() / 4, plot.top() + plot.height() / 4);
        const QPoint to(plot.left() + plot.width() / 2, plot.top() + plot.height() / 2);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        shot = g.FAChart->grab().toImage();
        // Its lower edge, dashed in the rectangle's colour, on the row of the
        // pointer or next to it.
        const QRgb rectColour = g.FAChart->selectionRect()->pen().color().rgb();
        auto rectOnEdge = [&](const QImage &img) {
            int most = 0;
            for (int ey = to.y() - 1; ey <= to.y() + 1; ++ey) {
                int n = 0;
                for (int ex = from.x() + 2; ex < to.x() - 2; ++ex)
                    n += img.pixel(ex, ey) == rectColour && before.pixel(ex, ey) != rectColour;
                most = std::max(most, n);
            }
            return most;
        };
        EXPECT_GT(rectOnEdge(shot), (to.x() - from.x()) / 3);
        const double oldSpan = g.TimeMax() - g.TimeMin();
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        q60test::PumpUntil([] { return false; }, 50);
        EXPECT_LT(g.TimeMax() - g.TimeMin(), oldSpan / 2);
        // The rectangle is gone once the zoomed chart is drawn.
        g.SetLeftAxisRange(5000, 6000);
        g.FAChart->replot();
        shot = g.FAChart->grab().toImage();
        EXPECT_EQ(rectOnEdge(shot), 0);
    }
    g.hide();
}

// The series are painted straight into the chart's own buffer; the chart
// drawn anew through the stock path (a picture of the series blended over
// the grid, as for a print or a saved image) has the same plot area, pixel
// for pixel, zoomed out and in, on a white and on a black background.
TEST_F(FAGraph, SeriesPaintedInPlaceEqualTheBlendedPicture)
{
    auto graph = OpenRecording("p.dxr", 3000);
    ASSERT_TRUE(graph);
    TFormKeloFAGraph &g = *graph;
    struct TStep {
        int Scheme;
        double From, To;
    };
    for (const TStep step : {TStep{0, 0, 2999}, TStep{4, 0, 2999}, TStep{0, 100, 160}}) {
        SCOPED_TRACE(step.To - step.From);
        g.ApplyBackgroundScheme(step.Scheme);
        g.SetBottomAxisRange(step.From, step.To);
        g.SetLeftAxisRange(0, 4095);
        g.FAChart->replot(QCustomPlot::rpImmediateRefresh);
        const QImage shown = g.FAChart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage blended = g.FAChart->toPixmap(g.FAChart->width(), g.FAChart->height())
                                   .toImage()
                                   .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), blended.size());
        const QRect plot = g.FAChart->axisRect()->rect().adjusted(1, 1, -1, -1);
        const QRgb background = shown.pixel(plot.left() + 1, plot.top() + 1);
        int differing = 0, series = 0;
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x) {
                differing += shown.pixel(x, y) != blended.pixel(x, y);
                series += shown.pixel(x, y) != background;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(series, plot.width());   // the series are there at all
    }
    g.hide();
}

TEST_F(FAGraph, ReplayWalksTheVisibleSamples)
{
    struct TTarget : TGraphReplayTarget {
        std::vector<std::pair<int, int>> values;
        std::string status;
        bool closed = false;
        void SetElementValue(int e, int v) override { values.emplace_back(e, v); }
        void SetStatusText(const std::string &t) override { status = t; }
        void BindReplayFA(TKeloFA *, const std::string &) override {}
        void ShowInFront() override {}
        void CloseWindow() override { closed = true; }
    } target;
    CreateGraphReplayWindow = [&](TFormKeloFAGraph *, TKeloFA *, const std::string &, bool) { return &target; };
    TTestArea a = MakeArea(2, 12, 12000);
    auto rec = Recording(a, 50);
    ASSERT_TRUE(rec->SaveSignalFile(Path("r.dxr"), 6));
    TFormKeloFAGraph g(nullptr, nullptr, false);
    ASSERT_TRUE(g.OpenSignalFile(Path("r.dxr"), true));
    g.SetBottomAxisRange(10, 12);
    g.ActionShowPlayFAWinExecute();
    ASSERT_EQ(g.FPlayWindow, &target);
    g.SetReplayStartFromView();
    EXPECT_EQ(g.FReplayPosition, 10);
    for (int tick = 0; tick < 4; ++tick)
        g.TimerReplayTimer();
    // Samples 10, 11, 12, then back to the view's start.
    ASSERT_EQ(target.values.size(), 4u * 12u);
    EXPECT_EQ(target.values[0], std::make_pair(1, (10 * 37) % 4096));
    EXPECT_EQ(target.values[12 * 2 + 11], std::make_pair(12, (12 * 37 + 11 * 101) % 4096));
    EXPECT_EQ(target.values[12 * 3], std::make_pair(1, (10 * 37) % 4096));
    EXPECT_EQ(target.status, "*");
    // A new file closes the replay window.
    ASSERT_TRUE(g.OpenSignalFile(Path("r.dxr"), true));
    EXPECT_TRUE(target.closed);
    EXPECT_EQ(g.FPlayWindow, nullptr);
    CreateGraphReplayWindow = nullptr;
}

TEST_F(FAGraph, CanRecordingKeepsTemperaturesAndSavesThem)
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    TKeloFACan fa(info);
    fa.CycleTime = 6000;
    TTestArea shape = MakeArea(2, 6, 6000);
    shape.FA->CycleTab->CopyTo(fa.CycleTab, false);
    fa.SensorCount = 2;
    TFormKeloFAGraph g(nullptr, &fa, false);
    EXPECT_EQ(g.Model().MaxSamples, 150001);
    g.AddSenTemp(1, 0x19);
    for (int c = 0; c < 20; ++c)
        for (int e = 0; e < 6; ++e)
            ASSERT_TRUE(g.AddSignalValue(e, 100 * e + c, e == 0));
    ASSERT_TRUE(g.SaveSignalFile(Path("can.dxr"), 6)) << LastMessage();
    ASSERT_EQ(g.Model().Temps.size(), 2u);
    EXPECT_EQ(g.Model().Temps[1].Data->Value(0), 25);
    EXPECT_EQ(g.Model().Temps[0].Data->Value(19), -128);
}

TEST_F(FAGraph, PointGraphShowsAMarkerBesideEachLineAndAxisButtonsKeepToTheRight)
{
    auto graph = OpenRecording("p.dxr", 300, {1366, 300}, false);   // points
    ASSERT_TRUE(graph);
    TFormKeloFAGraph &g = *graph;
    q60test::PumpUntil([] { return false; }, 50);

    // One marker per line it can show, centred on its line, in its
    // element's colour and pointer style.
    EXPECT_TRUE(g.LegendColumnShown());
    EXPECT_GE(g.PanelLeft->width(), 149);
    ExpectChecklistReadable(g);
    auto markers = g.LegendMarkers();
    ASSERT_FALSE(markers.empty());
    const int firstVisible = markers.front().Line;
    for (const TLegendMarker &m : markers) {
        const QRect line = g.CheckListBoxChannels->visualItemRect(g.CheckListBoxChannels->item(m.Line));
        const int lineCentre = g.ChartLegend->mapFromGlobal(
                                   g.CheckListBoxChannels->viewport()->mapToGlobal(line.center())).y();
        EXPECT_NEAR(m.CentreY, lineCentre, 1) << m.Line;
        EXPECT_EQ(m.Element, g.ChecklistElement(m.Line));
        EXPECT_EQ(m.Colour, g.SeriesColour(m.Element + 2));
        EXPECT_EQ(m.PointerStyle, g.Model().Elements[size_t(m.Element)].PointerStyle);
    }
    EXPECT_EQ(markers[1].CentreY - markers[0].CentreY, 14);   // item height 14
    // The markers scroll with the list.
    g.resize(1366, 200);
    q60test::PumpUntil([] { return false; }, 20);
    ASSERT_LT(g.CheckListBoxChannels->viewport()->height(), 12 * 14);
    g.CheckListBoxChannels->scrollToBottom();
    q60test::PumpUntil([] { return false; }, 20);
    markers = g.LegendMarkers();
    ASSERT_FALSE(markers.empty());
    EXPECT_GT(markers.front().Line, firstVisible);
    EXPECT_EQ(markers.back().Line, g.ChecklistCount() - 1);
    // The colours follow the palette toggle.
    g.ToggleColours();
    for (const TLegendMarker &m : g.LegendMarkers())
        EXPECT_EQ(m.Colour, g.SeriesColour(m.Element + 2));
    const QImage column = g.ChartLegend->grab().toImage();
    const TLegendMarker m = g.LegendMarkers().back();
    EXPECT_EQ(column.pixelColor(10, m.CentreY).rgb() & 0xFFFFFF,
              QColor(int(m.Colour & 0xFF), int((m.Colour >> 8) & 0xFF), int(m.Colour >> 16)).rgb() & 0xFFFFFF);

    g.resize(1366, 768);
    g.SetBottomAxisRange(100, 160);
    g.FAChart->replot();
    q60test::PumpUntil([] { return false; }, 50);
    const fs::path shots = q60test::FreshTestFolder("KeloFAGraphPointsShot");
    g.grab().save(QString::fromStdString((shots / "graph-points.png").string()));

    // Fast lines: no legend column.
    ASSERT_TRUE(g.OpenSignalFile(Path("p.dxr"), true));
    EXPECT_FALSE(g.LegendColumnShown());
    EXPECT_GE(g.PanelLeft->width(), 129);
    ExpectChecklistReadable(g);
    EXPECT_TRUE(g.LegendMarkers().empty());

    // Resizing: the axis description label at the right end, the Y button at
    // its left and the X button beside it; the file name box takes the width
    // the tool bar leaves. Below 552 pixels they stay where they were.
    auto expectAtRight = [&](int width) {
        EXPECT_EQ(g.LabelGraphAxisDesc->x(), width - g.LabelGraphAxisDesc->width());
        EXPECT_EQ(g.SpeedButtonGraphYAxisDesc->x(), g.LabelGraphAxisDesc->x());
        EXPECT_EQ(g.SpeedButtonGraphXAxisDesc->x(),
                  g.SpeedButtonGraphYAxisDesc->x() + g.SpeedButtonGraphYAxisDesc->width());
        EXPECT_LE(g.SpeedButtonGraphXAxisDesc->x() + g.SpeedButtonGraphXAxisDesc->width(), g.PanelBottom->width());
    };
    expectAtRight(1366);
    const int comboLeft = g.ComboBoxFileNameFAGraph->mapTo(&g, QPoint(0, 0)).x();
    EXPECT_EQ(g.ComboBoxFileNameFAGraph->width(), 1366 - comboLeft - 140);
    g.resize(900, 300);
    q60test::PumpUntil([] { return false; }, 20);
    expectAtRight(900);
    EXPECT_EQ(g.ComboBoxFileNameFAGraph->width(), 900 - comboLeft - 140);
    const int kept = g.SpeedButtonGraphYAxisDesc->x();
    g.resize(540, 300);
    q60test::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(g.SpeedButtonGraphYAxisDesc->x(), kept);

    // The same lines in a larger font (the file opened again) are measured again.
    const int narrow = g.PanelLeft->width();
    QFont larger = g.CheckListBoxChannels->font();
    if (larger.pointSizeF() > 0)
        larger.setPointSizeF(larger.pointSizeF() * 2);
    else
        larger.setPixelSize(larger.pixelSize() * 2);
    g.CheckListBoxChannels->setFont(larger);
    ASSERT_TRUE(g.OpenSignalFile(Path("p.dxr"), true));
    EXPECT_GT(g.PanelLeft->width(), narrow);
    ExpectChecklistReadable(g);
    g.hide();
}

TEST_F(FAGraph, AnotherAreaTakesThePlottablesAlreadyThere)
{
    // 12 elements, door and 2 temperatures; then 7 elements, door and 1.
    TTestArea a = MakeArea(2, 12, 12000), b = MakeArea(1, 7, 10000);
    ASSERT_TRUE(Recording(a, 400)->SaveSignalFile(Path("a.dxr"), 6));
    ASSERT_TRUE(Recording(b, 300)->SaveSignalFile(Path("b.dxr"), 6));
    TFormKeloFAGraph g(nullptr, nullptr, false);
    auto plottables = [&g] {
        std::vector<QCPAbstractPlottable *> all;
        for (int i = 0; i < g.FAChart->plottableCount(); ++i)
            all.push_back(g.FAChart->plottable(i));
        return all;
    };
    auto contains = [](const std::vector<QCPAbstractPlottable *> &all, const std::vector<QCPAbstractPlottable *> &some) {
        return std::all_of(some.begin(), some.end(),
                           [&all](QCPAbstractPlottable *p) { return std::find(all.begin(), all.end(), p) != all.end(); });
    };
    const int fixed = g.FAChart->plottableCount();   // the design-time series and the picture of all
    ASSERT_TRUE(g.OpenSignalFile(Path("a.dxr"), true));
    const auto ofA = plottables();
    EXPECT_EQ(ofA.size(), size_t(fixed + 15));
    ASSERT_TRUE(g.OpenSignalFile(Path("b.dxr"), true));
    const auto ofB = plottables();
    EXPECT_EQ(ofB.size(), size_t(fixed + 9));
    EXPECT_TRUE(contains(ofA, ofB));   // none made anew
    ASSERT_TRUE(g.OpenSignalFile(Path("a.dxr"), true));
    EXPECT_EQ(plottables().size(), size_t(fixed + 15));
    EXPECT_TRUE(contains(plottables(), ofB));   // only the missing ones made
    // Each chart series shows its own series of the file.
    for (int e = 0; e < 12; ++e)
        EXPECT_EQ(g.PointCount(e + 2), 400) << e;
    EXPECT_EQ(g.PointCount(g.Model().DoorSeriesIndex()), 400);
    EXPECT_EQ(g.PointCount(g.Model().TempSeriesIndex(2)), 400);
    EXPECT_EQ(g.PointCount(g.Model().TempSeriesIndex(2) + 1), 0);
}
