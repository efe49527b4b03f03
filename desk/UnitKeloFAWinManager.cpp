/*
 * Opens, closes, stops, arranges and lists the windows that belong to the areas in FARegistry. An
 * area's Window pointer is the shared state: OpenFAWindow sets it under CanFAWindowLock, and the
 * commands find the window through it. Commands gather their areas from the device tree or, in
 * workers' desk mode, from the rows selected in the workers' table. The CAN handlers start from a
 * slot or an area and queue values in its window. InitializeKeloFAWin plugs these functions into
 * the static hooks of TFormKeloDevList, so it has to run before those hooks are used;
 * FinalizeKeloFAWin clears them again.
 */
#include "UnitKeloFAWinManager.h"

#include "UnitFormKeloCycleTabList.h"
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Windows.h"
#include "UnitNorvSystem.h"
#include "WinMessages.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cctype>

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The node's column 0 carries the device's address as an integer. It has to be the address of the
// TKeloDevice base, because the cast back is unchecked; the callers then find the real class with
// dynamic_cast. A node without that data gives null.
TKeloDevice *NodeDevice(QTreeWidgetItem *Node)
{
    return Node ? reinterpret_cast<TKeloDevice *>(Node->data(0, DevTreeDeviceRole).value<quintptr>()) : nullptr;
}

// Counts the parents: a top-level node has depth 0, its child 1. Null also gives 0.
int Depth(QTreeWidgetItem *Node)
{
    int d = 0;
    for (QTreeWidgetItem *p = Node ? Node->parent() : nullptr; p; p = p->parent())
        ++d;
    return d;
}

// Null for a Window of another class too, so code that must know whether anything is still open
// tests FA->Window itself.
TFormKeloFAWin *WindowOf(TKeloFA *FA)
{
    return FA ? dynamic_cast<TFormKeloFAWin *>(FA->Window) : nullptr;
}

// Closes the area's graph window (the user may keep it) and then, when it has gone,
// its function-area window. True when the area has no window left.
bool CloseGraphThenWindow(TKeloFA *FA)
{
    try {
        if (auto *g = qobject_cast<TFormKeloFAGraph *>(FA->Graph)) {
            g->show();
            g->close();
            QCoreApplication::processEvents();
        }
        // FA->Graph is read again after the events have run: if it is still set, the graph stayed
        // and its area's window must stay with it.
        if (!FA->Graph)
            if (TFormKeloFAWin *w = WindowOf(FA)) {
                w->close();
                QCoreApplication::processEvents();
            }
    } catch (...) {
        // One area's trouble does not stop the others from closing.
    }
    return FA->Window == nullptr;
}

// The start node of the related commands: the tree focused, its selected node,
// a sensor leaf standing for its area. Null when the tree has no selection.
QTreeWidgetItem *RelatedStartNode(TFormKeloDevList *Form)
{
    QTreeWidget *tree = Form->TreeNTDev;
    if (!tree)
        return nullptr;
    if (QApplication::focusWidget() != tree && tree->isEnabled() && tree->isVisible())
        tree->setFocus();
    QTreeWidgetItem *node = tree->currentItem();
    if (!node)
        return nullptr;
    if (node->childCount() == 0 && node->parent() && dynamic_cast<TKeloSen *>(NodeDevice(node)))
        node = node->parent();
    return node;
}

// The areas of the start node: itself when it is one, else every area of its subtree.
std::vector<TKeloFA *> RelatedAreas(QTreeWidgetItem *Start)
{
    std::vector<TKeloFA *> out;
    if (!Start)
        return out;
    if (auto *fa = dynamic_cast<TKeloFA *>(NodeDevice(Start))) {
        out.push_back(fa);
        return out;
    }
    // The iterator runs in tree order and would go on past the subtree, so the first node no
    // deeper than the start ends the walk. From a start at depth 1, following nodes at depths 2,
    // 3, 2 are visited and the next one at depth 1 stops it.
    const int level = Depth(Start);
    QTreeWidgetItemIterator it(Start);
    for (++it; *it && Depth(*it) > level; ++it)
        if (auto *fa = dynamic_cast<TKeloFA *>(NodeDevice(*it)))
            out.push_back(fa);
    return out;
}

// The areas of the selected table rows, from top to bottom. With no selection the current row
// stands in. Rows whose column 1 has no item, or whose device is not an area, are left out.
std::vector<TKeloFA *> SelectedWorkersAreas(TFormKeloDevList *Form)
{
    std::vector<TKeloFA *> out;
    QTableWidget *g = Form->SortGridWorkersFAList;
    if (!g)
        return out;
    std::vector<int> rows;
    for (const QTableWidgetSelectionRange &r : g->selectedRanges())
        for (int row = r.topRow(); row <= r.bottomRow(); ++row)
            rows.push_back(row);
    if (rows.empty() && g->currentRow() >= 0)
        rows.push_back(g->currentRow());
    // Ranges come in no set order and may share rows. Sorting first is what lets unique drop the
    // repeats: 3, 4, 1, 3 becomes 1, 3, 4.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        if (QTableWidgetItem *it = g->item(row, 1))
            if (auto *fa = dynamic_cast<TKeloFA *>(
                    reinterpret_cast<TKeloDevice *>(it->data(DevTreeDeviceRole).value<quintptr>())))
                out.push_back(fa);
    return out;
}

// The QPointer turns null when the window is deleted elsewhere, so the next request makes a new
// one instead of using a dead pointer.
QPointer<TFormKeloCycleTabList> CycleTabs;

} // namespace

// One window per area: an existing one is brought forward, and WorkersDesk then has no effect, as
// it is passed to the constructor alone.
TFormKeloFAWin *OpenFAWindow(TKeloFA *FA, bool WorkersDesk)
{
    if (!FA)
        return nullptr;
    if (TFormKeloFAWin *w = WindowOf(FA)) {
        if (w->isMinimized())
            w->showNormal();
        w->show();
        w->raise();
        w->activateWindow();
        return w;
    }
    TFormKeloFAWin *w = nullptr;
    try {
        // Made without a parent, so it is a top-level window. ESilentAbort from the constructor
        // ends the opening quietly with null and leaves FA->Window as it was; other exceptions
        // pass on to the caller.
        w = new TFormKeloFAWin(nullptr, FA, WorkersDesk, std::string());
    } catch (const ESilentAbort &) {
        return nullptr;
    }
    {
        // The CAN handlers read FA->Window on the dispatch thread under this same lock, so the
        // pointer must not change outside it. The block ends before show(), which keeps the lock
        // short.
        std::lock_guard<std::recursive_mutex> g(CanFAWindowLock());
        FA->Window = w;
    }
    w->show();
    return w;
}

void ActionOpenFAWinExecute(TFormKeloDevList *Form)
{
    // SelectedFA may be null; OpenFAWindow then does nothing.
    OpenFAWindow(Form->Rules.SelectedFA, KeloIni && KeloIni->UseingWorkersDesk);
}

void ActionOpenAllRelFAWinsExecute(TFormKeloDevList *Form)
{
    if (KeloIni && KeloIni->UseingWorkersDesk) {
        // The areas are collected before the first window opens, so a change of focus or selection
        // caused by opening cannot alter the list.
        for (TKeloFA *fa : SelectedWorkersAreas(Form))
            OpenFAWindow(fa, true);
        return;
    }
    for (TKeloFA *fa : RelatedAreas(RelatedStartNode(Form)))
        OpenFAWindow(fa, false);
}

void ActionCloseAllRelFAWinsExecute(TFormKeloDevList *Form)
{
    // In workers' desk mode an area is closed after its row could be selected in the form, and its
    // graph goes before its window. The tree branch below calls close() on the window directly.
    if (KeloIni && KeloIni->UseingWorkersDesk) {
        for (TKeloFA *fa : SelectedWorkersAreas(Form)) {
            if (!Form->SelectDeviceRow(fa))
                continue;
            if (WindowOf(fa))
                CloseGraphThenWindow(fa);
        }
        return;
    }
    for (TKeloFA *fa : RelatedAreas(RelatedStartNode(Form)))
        if (TFormKeloFAWin *w = WindowOf(fa))
            w->close();
}

bool CloseOtherWindows()
{
    // The graphs are collected first and held by QPointer, because the events run between two
    // closings may destroy a graph further down the list.
    std::vector<QPointer<TFormKeloFAGraph>> graphs;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *g = qobject_cast<TFormKeloFAGraph *>(w); g && g->isVisible())
            graphs.emplace_back(g);
    for (const QPointer<TFormKeloFAGraph> &g : graphs) {
        if (!g)
            continue;
        // A graph with an unsaved recording asks first; cancelled, it stays and so does the program.
        if (!g->close())
            return false;
        QCoreApplication::processEvents();
    }
    // Reached when no graph refused to close, so a cancelled end leaves this list open as well.
    if (CycleTabs && CycleTabs->isVisible())
        CycleTabs->close();
    return true;
}

// Clears the two status panels, closes graph and window area by area, and then checks what is
// left. One area that keeps its window does not stop the attempts on the following ones. Form may
// be null; then the panels and the menu are skipped.
bool CloseAllFAWindows(TFormKeloDevList *Form)
{
    if (Form) {
        Form->StatusPanels[0]->setText(" ");
        Form->StatusPanels[1]->setText(" ");
        Form->StatusPanels[1]->setFrameShape(QFrame::NoFrame);
    }
    for (int i = 0; i < FARegistrySize; ++i)
        if (TKeloFA *fa = FARegistry[i]; fa && WindowOf(fa))
            CloseGraphThenWindow(fa);
    bool result = true;
    // Tests Window directly rather than through WindowOf, so a window of another class also counts
    // as open.
    for (int i = 0; i < FARegistrySize && result; ++i)
        if (FARegistry[i] && FARegistry[i]->Window)
            result = false;
    QCoreApplication::processEvents();
    // Done last, so the menu is rebuilt from the windows that remain.
    if (Form)
        RefreshWindowsMenu(Form);
    return result;
}

// The action called is a start/stop switch, so Measuring is read when the loop reaches a window,
// not collected beforehand: a window already stopped along with another on its port is passed over
// instead of being switched again. Replay windows are skipped.
void StopAllFAMeasurements()
{
    // A serial area's stop stops the windows of the other areas on its port too.
    for (int i = 0; i < FARegistrySize; ++i)
        if (TFormKeloFAWin *w = FARegistry[i] ? WindowOf(FARegistry[i]) : nullptr; w && w->Measuring && !w->Replay)
            w->ActionStartStopMeasuringExecute();
}

void ActionArrangeFAWinsExecute(int ScreenWidth, int ScreenHeight)
{
    // One missing dimension is enough to replace both with those of the primary screen.
    if (ScreenWidth <= 0 || ScreenHeight <= 0) {
        QScreen *s = QGuiApplication::primaryScreen();
        if (!s)
            return;
        ScreenWidth = s->geometry().width();
        ScreenHeight = s->geometry().height();
    }
    // windows[i] and layout[i] describe the same window, so both vectors must be filled together
    // and keep their order. Hidden windows are included and take up a place in the layout.
    std::vector<TFormKeloFAWin *> windows;
    std::vector<TArrangeWindow> layout;
    for (int i = FARegistrySize - 1; i >= 0; --i)
        if (TFormKeloFAWin *w = WindowOf(FARegistry[i])) {
            windows.push_back(w);
            TArrangeWindow a;
            a.Left = w->x();
            a.Top = w->y();
            // The layout works with outer sizes, frame included, so that neighbouring windows meet
            // without overlapping.
            a.Width = w->frameGeometry().width();
            a.Height = w->frameGeometry().height();
            a.Maximized = w->isMaximized();
            a.Visible = w->isVisible();
            layout.push_back(a);
        }
    ArrangeFAWindows(layout, ScreenWidth, ScreenHeight);
    // The result of ArrangeFAWindows tells columns from rows, not whether anything was arranged,
    // so the test for two visible windows is repeated here. Below two, the real windows stay
    // untouched.
    if (layout.size() < 2 || std::count_if(layout.begin(), layout.end(), [](auto &a) { return a.Visible; }) < 2)
        return;
    for (size_t i = 0; i < windows.size(); ++i) {
        TFormKeloFAWin *w = windows[i];
        const TArrangeWindow &a = layout[i];
        // Must come before the frame is measured and the size is set, since both are meant for the
        // normal state.
        if (w->isMaximized())
            w->showNormal();
        // resize() takes the size without the frame, while a.Width includes it: an outer width of
        // 960 with 16 pixels of frame needs resize to 944. The height is kept.
        const int frameExtra = w->frameGeometry().width() - w->width();
        w->resize(std::max(1, a.Width - frameExtra), w->height());
        // A window that found no room gets the common width too, but keeps its position and is
        // raised so that it is not hidden behind the placed ones.
        if (a.BroughtToFront)
            w->raise();
        else
            w->move(a.Left, a.Top);
    }
}

std::string WindowMenuEntryCaption(int EntryNumber, const std::string &Caption, const std::string &ClassName,
                                   bool Visible, const std::string &MainCaption)
{
    // The class test ignores case and looks at five characters: TFormKeloFAGraph gives TFORM and
    // passes. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    std::string upper = ClassName.substr(0, 5);
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // The prefix test also makes the substr below valid: a caption shorter than the prefix
    // compares unequal and leaves here.
    if (Caption.empty() || Caption == MainCaption || upper != "TFORM" || !Visible ||
        Caption.compare(0, CaptionPrefix.size(), CaptionPrefix) != 0)
        return std::string();
    return std::to_string(EntryNumber) + " " + Caption.substr(CaptionPrefix.size());
}

void RefreshWindowsMenu(TFormKeloDevList *Form)
{
    QMenu *menu = Form ? Form->SubMenus[SubMenuWindows] : nullptr;
    if (!menu)
        return;
    const QList<QAction *> entries = menu->actions();
    // The first two entries are fixed and stay; what follows is rebuilt. deleteLater keeps a
    // removed action alive until control is back in the event loop, in case it is still handling
    // its own signal.
    for (int i = 2; i < entries.size(); ++i) {
        menu->removeAction(entries[i]);
        entries[i]->deleteLater();
    }
    const std::string main = Form->windowTitle().toStdString();
    auto add = [&](const std::string &Caption, const std::string &Class, bool Visible, std::function<void()> Raise) {
        // The number comes from the menu's present size: with the two fixed entries the first
        // window gets 2 - 1 = 1. Windows that are not listed therefore leave no gap in the
        // numbering.
        const std::string text =
            WindowMenuEntryCaption(int(menu->actions().size()) - 1, Caption, Class, Visible, main);
        if (text.empty())
            return;
        QAction *a = menu->addAction(Q(text));
        // The action is its own context object, so the connection and the captured data go when
        // the action is deleted at the next rebuild.
        QObject::connect(a, &QAction::triggered, a, std::move(Raise));
    };
    // This program's windows, then those of the suite's other programs.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == Form)
            continue;
        // The window may be gone by the time its entry is chosen; the QPointer is then null and
        // the click does nothing.
        QPointer<QWidget> p(w);
        add(w->windowTitle().toStdString(), w->metaObject()->className(), w->isVisible(), [p] {
            if (!p)
                return;
            p->showNormal();
            p->raise();
            p->activateWindow();
        });
    }
    const int64_t own = QCoreApplication::applicationPid();
    for (const TWindowEntry &e : ListWindows()) {
        // Windows of this process were added above and would appear twice.
        if (e.ProcessId == own)
            continue;
        const HWND h = e.Handle;
        // A window of another process cannot be raised through Qt, so a message is posted to its
        // handle. Posting does not wait for the other program.
        add(e.Caption, e.ClassName, e.Visible, [h] { PostMessage(h, WM_APP + 3, 0, 0); });
    }
}

void RenewCanPolls()
{
    bool poll = false;
    for (int i = 0; i < FARegistrySize; ++i) {
        auto *fa = dynamic_cast<TKeloFACan *>(FARegistry[i]);
        TFormKeloFAWin *w = WindowOf(fa);
        // WindowOf(nullptr) is null, so this also skips slots without a CAN area, and fa can be
        // used below without a test of its own.
        if (!w || !w->Measuring || w->CanMode != 0)
            continue;
        // Sensors are numbered from 1. The counters of all polled sensors are set back first; then
        // a single poll frame goes out, and none when no sensor was found.
        for (int n = 1; n <= fa->GetSensorCountIfTab(); ++n)
            if (TKeloSenCan *s = fa->GetSenCan(n); s && s->PollCount > 0) {
                s->StatusPacketCounter = 0;
                poll = true;
            }
    }
    if (poll && CanReceiver)
        CanReceiver->SendPollFrame();
}

// ---- CAN handlers ---------------------------------------------------------------------------

uint8_t CanFAWindowMode(int Slot)
{
    // An invalid slot and an area without a window both give 0, which a caller cannot tell from a
    // window whose CanMode is 0.
    if (Slot < 0 || Slot >= FARegistrySize)
        return 0;
    TFormKeloFAWin *w = WindowOf(FARegistry[Slot]);
    return w ? w->CanMode : 0;
}

// Hands the value to the window's queue instead of drawing it, as this runs on the dispatch
// thread. Without a window the value is dropped; for an area that is not a TKeloFACan the mark
// flag is false.
void CanElementValue(TKeloFA *FA, int8_t CycleCounter, uint16_t Value, int ElementNo)
{
    auto *can = dynamic_cast<TKeloFACan *>(FA);
    if (TFormKeloFAWin *w = WindowOf(FA))
        // Whether this value opened a new cycle is known only now: the marks move on.
        w->QueueCanValue(CycleCounter, ElementNo, Value, can && can->SingleMark);
}

void CanFAWindowUpdate(int Slot)
{
    if (Slot < 0 || Slot >= FARegistrySize)
        return;
    if (TFormKeloFAWin *w = WindowOf(FARegistry[Slot]))
        w->QueueCanCycleDone();
}

// ---- Start ------------------------------------------------------------------------------------

void InitializeKeloFAWin()
{
    TFormKeloDevList::CloseAllFAWindows = [](TFormKeloDevList *Form) { return CloseAllFAWindows(Form); };
    TFormKeloDevList::CloseOtherWindows = [](TFormKeloDevList *) { return CloseOtherWindows(); };
    TFormKeloDevList::StopAllFAMeasurements = StopAllFAMeasurements;
    TFormKeloDevList::CanFAWindowModeHook = CanFAWindowMode;
    TFormKeloDevList::CanElementValueHook = CanElementValue;
    TFormKeloDevList::CanFAWindowUpdateHook = CanFAWindowUpdate;
    // Runs later, once per form. Form is the context of the connections, so they end when it is
    // destroyed.
    TFormKeloDevList::InstallFAWindowCommands = [](TFormKeloDevList *Form) {
        QObject::connect(Form->Action(ActionOpenFAWin), &QAction::triggered, Form,
                         [Form] { ActionOpenFAWinExecute(Form); });
        QObject::connect(Form->Action(ActionOpenAllRelFAWins), &QAction::triggered, Form,
                         [Form] { ActionOpenAllRelFAWinsExecute(Form); });
        QObject::connect(Form->Action(ActionCloseAllRelFAWins), &QAction::triggered, Form,
                         [Form] { ActionCloseAllRelFAWinsExecute(Form); });
        QObject::connect(Form->Action(ActionArrangeFAWins), &QAction::triggered, Form,
                         [] { ActionArrangeFAWinsExecute(); });
        // Rebuilt whenever the main window becomes active.
        QObject::connect(qApp, &QApplication::focusWindowChanged, Form, [Form](QWindow *W) {
            // Qt reports null when no window of the program has the focus. Without the test of W
            // that null would match a form whose windowHandle() is still null.
            if (!AppTerminating && W && Form->windowHandle() == W)
                RefreshWindowsMenu(Form);
        });
    };
    CreateGraphReplayWindow = CreateFAReplayWindow;
    CycleTabListWindow = [] {
        // Made on first request. The global pointer is set in the same step, so both refer to the
        // same window.
        if (!CycleTabs) {
            CycleTabs = new TFormKeloCycleTabList;
            FormKeloCycleTabList = CycleTabs;
        }
        return CycleTabs.data();
    };
}

void FinalizeKeloFAWin()
{
    // The window goes first, then the pointers and hooks to it and to this code. Connections
    // already made on a form are not undone here; they last as long as the form.
    delete CycleTabs.data();
    CycleTabs = nullptr;
    FormKeloCycleTabList = nullptr;
    CycleTabListWindow = nullptr;
    CreateGraphReplayWindow = nullptr;
    TFormKeloDevList::CanFAWindowModeHook = nullptr;
    TFormKeloDevList::CanElementValueHook = nullptr;
    TFormKeloDevList::CanFAWindowUpdateHook = nullptr;
    TFormKeloDevList::InstallFAWindowCommands = nullptr;
    TFormKeloDevList::CloseAllFAWindows = nullptr;
    TFormKeloDevList::CloseOtherWindows = nullptr;
    TFormKeloDevList::StopAllFAMeasurements = nullptr;
}
