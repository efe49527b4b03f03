/*
 * Shows the live or replayed element values of one function area as a table with a coloured bar
 * beside each row, and starts and stops measuring. Serial values arrive in batches through
 * ShowCycleValues. CAN values are queued by another thread and taken over on the GUI thread by
 * TakeQueuedCanValues. Both paths store into the records of Bars, repaint only the rows concerned
 * and pass the value on to the hidden graph that records it. Windows whose areas share one serial
 * port are siblings: starting or stopping one also changes the others. Message boxes and delays
 * let events run, so the longer methods hold a QPointer to the window and test it afterwards.
 */
#include "UnitFormKeloFAWin.h"

#include "ScreenFit.h"
#include "UnitFormKeloCycleTabList.h"
#include "UnitFormKeloDevList.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitKeloQ60Windows.h"
#include "UnitKeloSignalFiles.h"
#include "UnitNorvError.h"
#include "UnitNorvSystem.h"
#include "WinMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

// Hook that yields the window listing the element combinations. It may be unset or return null;
// ActionOpenCycleTabListExecute tests both and then opens nothing.
std::function<TFormKeloCycleTabList *()> CycleTabListWindow;

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The lowest byte is red and the third is blue, the reverse of the usual RGB notation: 0x0000FF
// gives pure red.
QColor ColourOf(uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Two digits of the low byte only; higher bits are cut off, so 0x1A5 gives "A5" and 7 gives "07".
std::string Hex2(uint32_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Hexadecimal without leading zeros: 0x501 gives "501" and 0 gives "0".
std::string HexNoZeros(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// The position in this list is the number passed to GetMsg, counted from 0, so entries must not be
// moved or removed. Some are halves of one sentence: 6, a key and 7 together give "Press <B> to
// start.".
const char *const DefaultTexts[] = {"MS Sans Serif",
                                    "Se",
                                    "Idx",
                                    "El",
                                    "Name",
                                    "Value",
                                    "Press <",
                                    "> to start.",
                                    "> to stop.",
                                    ": Sensor Address ",
                                    "Cycle-Dur.: ",
                                    "Access denied.",
                                    " occupied by other KELO task.",
                                    "A",
                                    "F9 Mainwindow",
                                    "Replay of ",
                                    "Analyzer ",
                                    " at ",
                                    ", function area address ",
                                    ",",
                                    "starting installation mode:",
                                    "stoping installation mode:",
                                    "Error ",
                                    " occured!",
                                    "Unexpected interruption of measurement !",
                                    "Installation mode",
                                    "PC receive buffer overflow !"};

const char *const TwoWireText = "Installation mode is not supported on 2-wire bus !\r\n\r\n"
                                "Use RS-232 service interface of KELO Analyzer.\r\n\r\n";

// Null for a null area as well as for one of another kind, so callers use the result both as the
// test and as the pointer. CanFA works the same way.
TKeloFACom *ComFA(TKeloFA *FA)
{
    return dynamic_cast<TKeloFACom *>(FA);
}

TKeloFACan *CanFA(TKeloFA *FA)
{
    return dynamic_cast<TKeloFACan *>(FA);
}

// The caption of a live window: the prefix, the design-time caption and the area's number,
// the area's name where it says more than the design-time caption (an area's default name
// would repeat it: "Function Area 1 Function Area"), the area's type text when asked for,
// the device number of its analyzer and the name of its element combination.
std::string LiveCaption(TKeloFA *FA, const std::string &OriginalCaption, bool WithTypeText)
{
    // Only the low byte of the id is the area's number, as in the messages of StartStopSerial.
    // With id 3 the caption starts with the prefix and "Function Area 3".
    std::string caption = CaptionPrefix + OriginalCaption + " " + std::to_string(FA->Info.Id & 0xFF);
    const auto add = [&caption](const std::string &Part) {
        if (!Part.empty())
            caption += " " + Part;
    };
    if (FA->Info.Name.str() != OriginalCaption)
        add(FA->Info.Name.str());
    // At most the first 11 characters of the type text are taken; a shorter or empty text is taken
    // whole, and add leaves an empty one out with its blank.
    if (WithTypeText)
        add(FA->Info.TypeText.str().substr(0, 11));
    if (TKeloFACom *com = ComFA(FA); com && com->AnalyzerCom())
        add(com->AnalyzerCom()->Info.TypeText.str());
    // An empty name and a single blank are both not greater than " ", so neither leaves a dangling
    // dash in the caption.
    if (FA->GetCycleTabName() > " ")
        caption += " - " + FA->GetCycleTabName();
    return caption;
}

// May be null while no such window exists; each caller tests it.
TFormKeloCycleTabList *CycleTabWindow()
{
    return FormKeloCycleTabList;
}

} // namespace

// ---- The bar area: value column and bars beside the element table --------------------

class TFABarArea : public QWidget {
public:
    // The attribute tells Qt not to clear the background before painting, so paintEvent has to
    // fill the whole exposed rectangle itself or old bars would show through.
    explicit TFABarArea(TFormKeloFAWin *Win) : QWidget(Win), win_(Win)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // The row rectangle of record n inside this widget (empty when the row is not on view).
    QRect RowRect(int n) const
    {
        // GridRow counts table rows from 1 and is 0 for a record without a row, while Qt counts
        // rows from 0; hence the minus one below.
        const TFAWinElemRec &r = win_->Bars.ElemRecs[size_t(n)];
        if (r.GridRow < 1 || r.GridRow > win_->SortGridFA->rowCount())
            return {};
        // The position is relative to the table's viewport, below its header. It fits this widget
        // unchanged because FillElementTable gives the titles above the bars the height of that
        // header.
        const int y = win_->SortGridFA->rowViewportPosition(r.GridRow - 1);
        const int h = win_->SortGridFA->rowHeight(r.GridRow - 1);
        if (y + h < 0 || y > height())
            return {};
        return QRect(0, y, width(), h);
    }

protected:
    // Draws from the records of Bars alone, so any repaint restores the current picture. Rows
    // outside the exposed rectangle are skipped, which keeps the update of a single bar cheap.
    void paintEvent(QPaintEvent *Event) override
    {
        QPainter p(this);
        const QColor background = ColourOf(win_->BackgroundColour);
        p.fillRect(Event->rect(), background);
        const int valueWidth = win_->ValueColumnShown ? win_->ValueColumnWidth : 0;
        if (valueWidth > 0)
            p.fillRect(QRect(0, 0, valueWidth, height()).intersected(Event->rect()), palette().color(QPalette::Base));
        const int rows = win_->SortGridFA->rowCount();
        // The loop runs over record numbers, not table rows. RowRect finds where the sort has put
        // each record, so the order of drawing does not matter.
        for (int n = 1; n <= rows && n < FAWinRecordCount; ++n) {
            const QRect row = RowRect(n);
            if (row.isEmpty() || !row.intersects(Event->rect()))
                continue;
            const TFAWinElemRec &r = win_->Bars.ElemRecs[size_t(n)];
            const QColor colour = ColourOf(r.HasColour ? r.Colour : FAWinSilver);
            const uint32_t value = win_->Bars.Value(n);
            const int length = win_->Bars.BarLengthOf(value);
            if (length > 0) {
                // Centres the bar in its row: a row of 16 with a bar of 9 leaves (16 - 9) / 2 = 3
                // pixels above it. A bar taller than the row starts at the top edge, moved only by
                // BarInset.
                const int top = row.top() + win_->BarInset + std::max(0, (row.height() - win_->BarHeight) / 2);
                // The bar starts right of the value column and is cut at the widget's edge, since
                // the length for a value beyond the range may exceed the room.
                p.fillRect(QRect(valueWidth, top, std::min(length, width() - valueWidth), win_->BarHeight), colour);
            }
            if (valueWidth > 0) {
                p.setPen(colour);
                p.drawText(QRect(3, row.top(), valueWidth - 3, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                           Q(win_->Bars.ValueText(value)));
            }
        }
    }

private:
    TFormKeloFAWin *win_;
};

// ---- Creation ---------------------------------------------------------------------------

TFormKeloFAWin::TFormKeloFAWin(QWidget *Owner, TKeloFA *FA, bool DeskMode_, const std::string &ReplayTitle)
    : QWidget(Owner, Qt::Window)
{
    // The constructor cannot work without an area; the exception leaves before any component is
    // made.
    if (!FA)
        throw ESilentAbort();
    setObjectName("FormKeloFAWin");
    // The window deletes itself once it has closed. Pointers to it go stale then, which is why the
    // destructor clears those held by the area and the graph.
    setAttribute(Qt::WA_DeleteOnClose, true);
    KeepFrameOnScreen(this);
    // The built-in texts go in before LoadTexts, so every number used with GetMsg exists even when
    // there are no settings and LoadTexts does nothing.
    for (const char *t : DefaultTexts)
        Msgs.Add(t);
    CreateComponents();
    CreateActions();
    LoadTexts();
    OriginalCaption = "Function Area";
    // A title is what makes this a replay window. CreateFAReplayWindow therefore passes a blank
    // instead of an empty title.
    Replay = !ReplayTitle.empty();
    DeskMode = DeskMode_;
    if (DeskMode) {
        setFont(QFont("Arial", 9));
        SortGridFA->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        SortGridFA->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    InLayout = true;
    resize(408, 108);
    InLayout = false;
    // With fewer than 16 bits of colour the bar background becomes white. This is written into the
    // shared settings object, so other readers of that setting see it too.
    if (QScreen *s = QGuiApplication::primaryScreen(); s && s->depth() < 16 && KeloIni)
        KeloIni->FAGraphicsBackgrColor = 0xFFFFFF;
    BackgroundColour = KeloIni ? KeloIni->FAGraphicsBackgrColor : 0xDFDFDF;
    BarHeight = 9;
    BarInset = 0;
    ValueColumnWidth = 40;
    PanelValsTitle->setFixedWidth(40);
    ShownFA = FA;
    // Needs ShownFA, Replay and OriginalCaption, which are set above; the registration below then
    // picks up the finished window title.
    SetCaption(ReplayTitle);
    if (DeskMode && FA->CycleTab) {
        SortGridFA->verticalHeader()->setDefaultSectionSize(19);
        const int n = FA->CycleTab->ElemCount;
        // One line of 19 pixels for each element and one for the header, plus the upper panel: 10
        // elements give 11 * 19 + 31 + 1 = 241 pixels, to which the status bar is added.
        const int client = n > 1 ? (n + 1) * 19 + PanelUpper->height() + 1 : PanelUpper->height() + 2 * 19;
        resize(width(), client + StatusBarFAWin->sizeHint().height());
    }
    FillElementTable();
    FormCreate();
    // From here on closeEvent asks FormCloseQuery. A window closed before this point is let go
    // without any question.
    CreatedOk = true;
    Registration = std::make_unique<TWindowRegistration>("TFormKeloFAWin", windowTitle().toStdString());
    Registration->TrackWidget(this);
}

TFormKeloFAWin::~TFormKeloFAWin()
{
    // Repeats what closing does, because a window can also be destroyed without a close event. The
    // graph's pointer is cleared only if it still points here.
    UnlinkFromFA();
    if (ReplayGraph && ReplayGraph->FPlayWindow == this)
        ReplayGraph->FPlayWindow = nullptr;
    ShownFA = nullptr;
}

// Takes the lock shared with the CAN side, so the area's window pointer does not change while
// another thread holds that lock. The pointer is left alone if the area already belongs to another
// window.
void TFormKeloFAWin::UnlinkFromFA()
{
    std::lock_guard<std::recursive_mutex> g(CanFAWindowLock());
    if (ShownFA && ShownFA->Window == this)
        ShownFA->Window = nullptr;
}

void TFormKeloFAWin::CreateComponents()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    PanelUpper = new QWidget(this);
    PanelUpper->setObjectName("PanelUpper");
    PanelUpper->setFixedHeight(31);
    auto *upper = new QHBoxLayout(PanelUpper);
    upper->setContentsMargins(3, 2, 3, 2);
    upper->setSpacing(3);
    auto button = [this](const char *Name, const char *Text, const char *Hint) {
        auto *b = new QToolButton(PanelUpper);
        b->setObjectName(Name);
        b->setText(Text);
        b->setToolTip(Hint);
        b->setAutoRaise(false);
        return b;
    };
    SpeedButtonStartStopMeasureMode = button("SpeedButtonStartStopMeasureMode", "Start", "Start/Stop");
    SpeedButtonStartStopMeasureMode->setCheckable(true);
    SpeedButtonStartStopMeasureMode->setMinimumWidth(44);
    SpeedButtonToggleValue = button("SpeedButtonToggleValue", "Val.", "Toggle apperance of value column");
    SpeedButtonToggleValue->setCheckable(true);
    SpeedButtonRange1 = button("SpeedButtonRange1", "R1", "Range 000...FFF (1)");
    SpeedButtonRange2 = button("SpeedButtonRange2", "R2", "Range 780...87F (2)");
    SpeedButtonRange3 = button("SpeedButtonRange3", "R3", "Range 000...1FF (3)");
    for (QToolButton *b : {SpeedButtonRange1, SpeedButtonRange2, SpeedButtonRange3})
        b->setCheckable(true);
    SpeedButtonRange2->setChecked(true);
    SpeedButtonCycleTabList = button("SpeedButtonCycleTabList", "K", "Change element combination");
    SpeedButtonBackToReplayGraph = button("SpeedButtonBackToReplayGraph", "Graph", "Back to signal graphics window");
    SpeedButtonBackToReplayGraph->setVisible(false);
    CheckBoxConsiderDoorSignal = new QCheckBox("Door", PanelUpper);
    CheckBoxConsiderDoorSignal->setObjectName("CheckBoxConsiderDoorSignal");
    CheckBoxSignalStorage = new QCheckBox("Stor.", PanelUpper);
    CheckBoxSignalStorage->setObjectName("CheckBoxSignalStorage");
    // Shown, ticked and fixed for a CAN area: it says that every value received is drawn.
    CheckBoxDrawAnyway = new QCheckBox("Draw all", PanelUpper);
    CheckBoxDrawAnyway->setObjectName("CheckBoxDrawAnyway");
    CheckBoxDrawAnyway->setToolTip("Every value received redraws its bar, an unchanged one too");
    CheckBoxDrawAnyway->setVisible(false);
    CheckBoxDrawAnyway->setEnabled(false);
    CycleTimeSpinEdit = new QSpinBox(PanelUpper);
    CycleTimeSpinEdit->setObjectName("CycleTimeSpinEdit");
    CycleTimeSpinEdit->setSuffix(QString::fromUtf8(" µs"));
    // The largest cycle time that fits the 16-bit field StartStopSerial copies this value into.
    CycleTimeSpinEdit->setMaximum(65535);
    CycleTimeSpinEdit->setMinimumWidth(82);
    upper->addWidget(SpeedButtonStartStopMeasureMode);
    upper->addWidget(CycleTimeSpinEdit);
    upper->addWidget(SpeedButtonRange1);
    upper->addWidget(SpeedButtonRange2);
    upper->addWidget(SpeedButtonRange3);
    upper->addWidget(SpeedButtonToggleValue);
    upper->addWidget(SpeedButtonCycleTabList);
    upper->addWidget(CheckBoxConsiderDoorSignal);
    upper->addWidget(CheckBoxSignalStorage);
    upper->addWidget(CheckBoxDrawAnyway);
    upper->addWidget(SpeedButtonBackToReplayGraph);
    upper->addStretch(1);
    outer->addWidget(PanelUpper);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    SortGridFA = new QTableWidget(this);
    SortGridFA->setObjectName("SortGridFA");
    // Columns: 0 the record number, 1 the address with its sign, 2 the graph index, 3 the element
    // number in hex, 4 the kind letter, 5 the name. The sort handling relies on column 0 holding
    // the record number.
    SortGridFA->setColumnCount(6);
    SortGridFA->setShowGrid(false);
    SortGridFA->setFrameShape(QFrame::NoFrame);
    SortGridFA->verticalHeader()->setVisible(false);
    SortGridFA->verticalHeader()->setDefaultSectionSize(16);
    SortGridFA->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SortGridFA->horizontalHeader()->setHighlightSections(false);
    SortGridFA->horizontalHeader()->setSectionsClickable(true);
    SortGridFA->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SortGridFA->setSelectionBehavior(QAbstractItemView::SelectRows);
    SortGridFA->setSelectionMode(QAbstractItemView::SingleSelection);
    SortGridFA->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SortGridFA->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The table's width is set from its columns by FillElementTable or LayoutForDesk; the bars
    // take what is left.
    SortGridFA->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The table has the focus as a rule and would use up keys such as the space bar, so
    // eventFilter gets to see them first.
    SortGridFA->installEventFilter(this);
    middle->addWidget(SortGridFA);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    auto *titles = new QHBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    PanelValsTitle = new QWidget(this);
    PanelValsTitle->setObjectName("PanelValsTitle");
    auto *vals = new QHBoxLayout(PanelValsTitle);
    vals->setContentsMargins(2, 0, 2, 0);
    LabelVals = new QLabel("Value", PanelValsTitle);
    LabelVals->setObjectName("LabelVals");
    vals->addWidget(LabelVals);
    PanelBarsTitle = new QWidget(this);
    PanelBarsTitle->setObjectName("PanelBarsTitle");
    LabelMin = new QLabel(PanelBarsTitle);
    LabelMin->setObjectName("LabelMin");
    LabelMax = new QLabel(PanelBarsTitle);
    LabelMax->setObjectName("LabelMax");
    BevelMark25 = new QWidget(PanelBarsTitle);
    BevelMark50 = new QWidget(PanelBarsTitle);
    BevelMark75 = new QWidget(PanelBarsTitle);
    // Scale marks at a quarter, half and three quarters of the bar width; RepaintElements places
    // them.
    for (QWidget *m : {BevelMark25, BevelMark50, BevelMark75}) {
        m->setAutoFillBackground(true);
        QPalette p = m->palette();
        p.setColor(QPalette::Window, Qt::darkGray);
        m->setPalette(p);
    }
    titles->addWidget(PanelValsTitle);
    titles->addWidget(PanelBarsTitle, 1);
    right->addLayout(titles);
    BarArea = new TFABarArea(this);
    BarArea->setObjectName("BarArea");
    BarArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    right->addWidget(BarArea, 1);
    middle->addLayout(right, 1);
    outer->addLayout(middle, 1);

    StatusBarFAWin = new QWidget(this);
    StatusBarFAWin->setObjectName("StatusBarFAWin");
    auto *status = new QHBoxLayout(StatusBarFAWin);
    status->setContentsMargins(0, 1, 0, 1);
    status->setSpacing(2);
    // Smallest widths of the four panels: 0 the key hint or replay text, 1 the cycle time and door
    // colour, 2 the recording's fill, 3 the link data. Only the last one stretches with the
    // window.
    const int widths[4] = {200, 150, 33, 200};
    for (int i = 0; i < 4; ++i) {
        auto *l = new QLabel(" ", StatusBarFAWin);
        l->setObjectName(QString("StatusPanel%1").arg(i));
        // The hints name keys in angle brackets ("Press <B> to start."): never markup.
        l->setTextFormat(Qt::PlainText);
        l->setMinimumWidth(widths[i]);
        l->setAutoFillBackground(true);
        l->setMargin(1);
        StatusPanels[size_t(i)] = l;
        status->addWidget(l, i == 3 ? 1 : 0);
    }
    outer->addWidget(StatusBarFAWin);

    // The bars are a separate widget that does not scroll with the table, so they are redrawn at
    // the new row positions.
    connect(SortGridFA->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RepaintElements(); });
    connect(SortGridFA->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int Column) {
        // Columns 0 and 2 hold numbers (sorted as such), the others text.
        const Qt::SortOrder order = SortGridFA->horizontalHeader()->sortIndicatorOrder();
        SortGridFA->sortItems(Column, order);
        // After a sort the records have to learn their new rows. Clearing first makes sure that a
        // record not found in the table is not drawn at an old place.
        for (int n = 1; n < FAWinRecordCount; ++n)
            Bars.ElemRecs[size_t(n)].GridRow = 0;
        for (int r = 0; r < SortGridFA->rowCount(); ++r)
            if (QTableWidgetItem *it = SortGridFA->item(r, 0)) {
                // The record number in column 0 travels with its row: if record 3 is now in the
                // top row, its GridRow becomes 1.
                const int n = it->data(Qt::DisplayRole).toInt();
                if (TFAWinBarModel::ValidRecord(n))
                    Bars.ElemRecs[size_t(n)].GridRow = r + 1;
            }
        RepaintElements();
    });
    // A click on any of these titles switches between decimal and hexadecimal values, through
    // eventFilter.
    for (QWidget *w : {static_cast<QWidget *>(PanelValsTitle), static_cast<QWidget *>(LabelVals),
                       static_cast<QWidget *>(PanelBarsTitle), static_cast<QWidget *>(LabelMin),
                       static_cast<QWidget *>(LabelMax)})
        w->installEventFilter(this);
}

void TFormKeloFAWin::CreateActions()
{
    // Makes an action that belongs to the window, so its key works whichever child has the focus.
    // An empty key leaves it without a shortcut.
    auto action = [this](const char *Name, const char *Hint, const char *Key) {
        auto *a = new QAction(this);
        a->setObjectName(Name);
        a->setToolTip(Hint);
        if (*Key)
            a->setShortcut(QKeySequence(Key));
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    ActionToggleValue = action("ActionToggleValue", "Toggle apperance of value column", "V");
    // ShowStartHint reads the key back from this action, so the hint in the status bar follows a
    // change made here.
    ActionStartStopMeasuring = action("ActionStartStopMeasuring", "Start/Stop", "B");
    ActionShowHelp = action("ActionShowHelp", "", "F1");
    ActionBackToReplayGraph = action("ActionBackToReplayGraph", "Back to Signalwindow", "");
    ActionToggleSignalStorage = action("ActionToggleSignalStorage", "Enable/Disable Signal Storage", "S");
    ActionOpenCycleTabList = action("ActionOpenCycleTabList", "Choose Combination of Elements", "K");
    ActionToggleConsiderDoorSignal = action("ActionToggleConsiderDoorSignal", "Enable/Disable Door Signal", "T");
    ActionBackToReplayGraph->setVisible(false);

    connect(ActionToggleValue, &QAction::triggered, this, [this] { ActionToggleValueExecute(); });
    connect(ActionStartStopMeasuring, &QAction::triggered, this, [this] { ActionStartStopMeasuringExecute(); });
    connect(ActionBackToReplayGraph, &QAction::triggered, this, [this] { ActionBackToReplayGraphExecute(); });
    connect(ActionToggleSignalStorage, &QAction::triggered, this, [this] { ActionToggleSignalStorageExecute(); });
    connect(ActionOpenCycleTabList, &QAction::triggered, this, [this] { ActionOpenCycleTabListExecute(); });
    connect(ActionToggleConsiderDoorSignal, &QAction::triggered, this,
            [this] { ActionToggleConsiderDoorSignalExecute(); });
    // The button mirrors its action: code elsewhere enables, disables or hides the action only.
    // The same holds for the storage, door and combination controls below.
    connect(ActionStartStopMeasuring, &QAction::changed, this, [this] {
        SpeedButtonStartStopMeasureMode->setEnabled(ActionStartStopMeasuring->isEnabled());
        SpeedButtonStartStopMeasureMode->setVisible(ActionStartStopMeasuring->isVisible());
    });
    connect(ActionToggleSignalStorage, &QAction::changed, this, [this] {
        CheckBoxSignalStorage->setEnabled(ActionToggleSignalStorage->isEnabled());
    });
    connect(ActionToggleConsiderDoorSignal, &QAction::changed, this, [this] {
        CheckBoxConsiderDoorSignal->setEnabled(ActionToggleConsiderDoorSignal->isEnabled());
        CheckBoxConsiderDoorSignal->setVisible(ActionToggleConsiderDoorSignal->isVisible());
    });
    connect(ActionOpenCycleTabList, &QAction::changed, this,
            [this] { SpeedButtonCycleTabList->setEnabled(ActionOpenCycleTabList->isEnabled()); });

    // The buttons and boxes run the actions; the actions set their states.
    connect(SpeedButtonStartStopMeasureMode, &QToolButton::clicked, this, [this] {
        // The click has already flipped the checkable button. It is put back to the real state
        // first, and the action then decides whether that state changes; a start that is refused
        // must not leave the button pressed. setChecked does not emit clicked, so this does not
        // call itself.
        SpeedButtonStartStopMeasureMode->setChecked(Measuring);
        ActionStartStopMeasuring->trigger();
    });
    connect(SpeedButtonToggleValue, &QToolButton::clicked, this, [this] {
        SpeedButtonToggleValue->setChecked(ValueColumnShown);
        ActionToggleValue->trigger();
    });
    connect(SpeedButtonCycleTabList, &QToolButton::clicked, ActionOpenCycleTabList, &QAction::trigger);
    connect(SpeedButtonBackToReplayGraph, &QToolButton::clicked, ActionBackToReplayGraph, &QAction::trigger);
    connect(SpeedButtonRange1, &QToolButton::clicked, this, [this] { SelectRange(TFAWinRange::R1); });
    connect(SpeedButtonRange2, &QToolButton::clicked, this, [this] { SelectRange(TFAWinRange::R2); });
    connect(SpeedButtonRange3, &QToolButton::clicked, this, [this] { SelectRange(TFAWinRange::R3); });
    connect(CheckBoxSignalStorage, &QCheckBox::clicked, this, [this] {
        // As for the start button: undo the flip made by the click, then let the action toggle
        // StorageOn, which it may refuse.
        CheckBoxSignalStorage->setChecked(StorageOn);
        ActionToggleSignalStorage->trigger();
    });
    connect(CheckBoxConsiderDoorSignal, &QCheckBox::clicked, this, [this] {
        CheckBoxConsiderDoorSignal->setChecked(ConsiderDoor);
        ActionToggleConsiderDoorSignal->trigger();
    });
}

void TFormKeloFAWin::LoadTexts()
{
    if (KeloIni)
        LoadFormTexts(KeloIni->ProgLanguageFile, this, nullptr, &Msgs);
}

// Brings the controls and flags to their start state from the area, the device tree and the
// settings, and ends in FormActivate. The components, the actions, ShownFA and DeskMode must be
// set before.
void TFormKeloFAWin::FormCreate()
{
    TKeloFA *fa = ShownFA;
    // A CAN analyzer ahead of the area in the device tree feeds the area itself.
    CanMode = 0;
    if (FormKeloDevList && FormKeloDevList->TreeNTDev && !Replay) {
        bool analyzerSeen = false;
        // The iterator visits the items in the order of the tree, parents before their children,
        // and the walk ends at this area. Devices below the area therefore do not count.
        for (QTreeWidgetItemIterator it(FormKeloDevList->TreeNTDev); *it; ++it) {
            auto *d = reinterpret_cast<TKeloDevice *>((*it)->data(0, DevTreeDeviceRole).value<quintptr>());
            if (d == fa)
                break;
            if (dynamic_cast<TKeloAnaCan *>(d))
                analyzerSeen = true;
        }
        // With 1, StartStopCan sends no poll frames for this area.
        CanMode = analyzerSeen ? 1 : 0;
    }
    CycleTimeSpinEdit->setValue(0);
    CycleTimeSpinEdit->setVisible(ComFA(fa) != nullptr);
    ActionStartStopMeasuring->setEnabled(true);
    ActionToggleSignalStorage->setEnabled(true);
    SpeedButtonCycleTabList->setEnabled(true);
    MeasureRequested = false;
    Measuring = SpeedButtonStartStopMeasureMode->isChecked();
    StorageOn = CheckBoxSignalStorage->isChecked();
    ActionToggleConsiderDoorSignal->setEnabled(false);
    ConsiderDoor = DeskMode;
    CheckBoxConsiderDoorSignal->setChecked(ConsiderDoor);
    if (TKeloFACom *com = ComFA(fa)) {
        com->ConsiderDoorSignal = ConsiderDoor;
        // The lower limit goes to 0 before the value is set, since a limit above the area's cycle
        // time would change the value being entered.
        CycleTimeSpinEdit->setMinimum(0);
        CycleTimeSpinEdit->setValue(com->CycleTime);
        // The area's own cycle time becomes the lower limit: the user can choose a longer cycle
        // but not a shorter one.
        CycleTimeSpinEdit->setMinimum(com->CycleTime);
    }
    ActionToggleConsiderDoorSignal->setEnabled(true);
    ValueColumnShown = SpeedButtonToggleValue->isChecked();
    // ActionToggleValueExecute flips the state, so calling it only when the state differs from the
    // setting ends exactly at the setting.
    if (KeloIni && ValueColumnShown != KeloIni->ShowValuesByDefault)
        ActionToggleValueExecute();
    if (fa->DataByteCount == 2) {
        // The setting counts the ranges from 1 to 3; anything outside is moved to the nearest end,
        // so 0 gives 1 and 7 gives 3. Without settings the second range is taken.
        const int r = KeloIni ? std::clamp<int>(KeloIni->DefFAWinRange, 1, 3) : 2;
        SelectRange(static_cast<TFAWinRange>(r));
    } else {
        SelectRange(TFAWinRange::Bit8);
    }
    ValuesReceived = false;
    StopInterrupted = StopBufferOverflow = StopFrameNotSent = false;
    InLayout = false;
    Closing = false;
    Bars.HexUnits = false;
    CheckBoxSignalStorage->setVisible(true);
    CheckBoxSignalStorage->setEnabled(true);
    // Comes after the default range, because certain cycle times override it.
    SelectRangeByCycleTime();
    FormActivate();
}

// Shows the controls that fit the kind of area and hides the others. Measuring and storage are
// offered for serial areas, and for CAN areas only while CAN is running, but not in a replay.
void TFormKeloFAWin::FormActivate()
{
    TKeloFA *fa = ShownFA;
    if (!fa)
        return;
    const bool canOpen = CanFA(fa) && CanRunning;
    const bool measurable = !Replay && (ComFA(fa) || canOpen);
    ActionStartStopMeasuring->setVisible(measurable);
    ActionToggleSignalStorage->setVisible(measurable);
    CheckBoxSignalStorage->setVisible(measurable);
    ActionBackToReplayGraph->setEnabled(Replay);
    SpeedButtonBackToReplayGraph->setVisible(Replay);
    ActionToggleConsiderDoorSignal->setVisible(ComFA(fa) != nullptr && !Replay);
    // The ranges make sense for two-byte values only; other areas use the Bit8 range and show no
    // range buttons.
    const bool ranges = fa->DataByteCount == 2;
    for (QToolButton *b : {SpeedButtonRange1, SpeedButtonRange2, SpeedButtonRange3})
        b->setVisible(ranges);
    UpdateRangeLabels();
    ComputeBarScale();
    if (Measuring)
        ShowStopHint();
    else
        ShowStartHint();
    // A CAN area redraws every value it receives; the box shows it and cannot be changed.
    const bool can = CanFA(fa) != nullptr;
    CheckBoxDrawAnyway->setVisible(can);
    CheckBoxDrawAnyway->setChecked(can);
    SpeedButtonCycleTabList->setVisible(!Replay);
}

void TFormKeloFAWin::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    // The final width of the bar area is known only now that the layout has been applied, and the
    // scale depends on it.
    ComputeBarScale();
    RepaintElements();
}

// ---- Element table ----------------------------------------------------------------------

void TFormKeloFAWin::FillElementTable()
{
    TKeloFA *fa = ShownFA;
    if (!fa)
        return;
    Bars.CycleCounter = 0;
    // With sorting on, the table would move a row as soon as one of its items was set, and the
    // following items would land in the wrong row.
    SortGridFA->setSortingEnabled(false);
    SortGridFA->clearContents();
    SortGridFA->setHorizontalHeaderLabels({"#", Q(GetMsg(Msgs, 1)), Q(GetMsg(Msgs, 2)), Q(GetMsg(Msgs, 3)),
                                           Q(GetMsg(Msgs, 13)), Q(GetMsg(Msgs, 4))});
    LabelVals->setText(Q(GetMsg(Msgs, 5)));
    // Empties every record, including those past the new element count, so no value, colour or row
    // of the former combination survives.
    for (TFAWinElemRec &r : Bars.ElemRecs)
        r = TFAWinElemRec{};
    TKeloCycleTab *tab = fa->CycleTab;
    // An area without a combination counts as having no elements; more elements than the records
    // can hold are cut off.
    const int n = tab ? std::min<int>(tab->ElemCount, FAWinMaxElements) : 0;
    SortGridFA->setRowCount(std::max(n, 1));
    for (int i = 0; i < n; ++i) {
        const int r = i + 1;
        const TKeloCycleTabElem *e = tab->GetElem(i);
        // Storing the number itself, not its text, makes the table sort by value: 9 comes before
        // 10, whereas as text "10" would come first.
        auto numberItem = [](int v) {
            auto *it = new QTableWidgetItem;
            it->setData(Qt::DisplayRole, v);
            return it;
        };
        std::string address;
        // A sensor read from a function-area file has no CAN address there: the position's
        // address stands for it rather than a CAN address 0 it does not have.
        if (auto *can = dynamic_cast<TKeloSenCan *>(e->Sensor); can && can->CanAddressKnown) {
            char b[16];
            std::snprintf(b, sizeof b, "%X", can->CanAddress);
            address = b;
        } else {
            address = Hex2(e->GetAddress());
        }
        // Flag bit 0x80 chooses the sign behind the address, for example "1A -" with the bit set
        // and "1A +" without it.
        address += (e->GetFlags() & 0x80) ? " -" : " +";
        const uint32_t colour = tab->GetElemColor(i);
        SortGridFA->setItem(i, 0, numberItem(r));
        SortGridFA->setItem(i, 1, new QTableWidgetItem(Q(address)));
        // The graph index: the position's group number where the table has one.
        SortGridFA->setItem(i, 2, numberItem(e->Group > 0 ? int(e->Group) : r));
        SortGridFA->setItem(i, 3, new QTableWidgetItem(Q(Hex2(e->ElemNo))));
        SortGridFA->setItem(i, 4, new QTableWidgetItem(QString(QChar(tab->GetElemKindChar(i)))));
        SortGridFA->setItem(i, 5, new QTableWidgetItem(Q(tab->GetElemName(i))));
        for (int c = 0; c < 6; ++c)
            SortGridFA->item(i, c)->setForeground(ColourOf(colour));
        SortGridFA->item(i, 0)->setData(Qt::UserRole, QVariant::fromValue(quintptr(e->Sensor)));
        // Record numbers start at 1 and slot 0 stays unused. The row noted here is right only
        // until the sort below; the loop after the sort writes the real one.
        Bars.ElemRecs[size_t(r)] = {0, 0, colour, r, true, e->Sensor};
    }
    if (n == 0)
        SortGridFA->setRowCount(0);
    // The element number is the graph index; the table shows the highest first.
    SortGridFA->sortItems(2, Qt::DescendingOrder);
    // Rebuilds the link from record to table row after the sort, using the record number kept in
    // column 0.
    for (int row = 0; row < SortGridFA->rowCount(); ++row)
        if (QTableWidgetItem *it = SortGridFA->item(row, 0)) {
            const int rec = it->data(Qt::DisplayRole).toInt();
            if (TFAWinBarModel::ValidRecord(rec))
                Bars.ElemRecs[size_t(rec)].GridRow = row + 1;
        }
    if (SortGridFA->rowCount() > 0)
        SortGridFA->selectRow(0);
    SortGridFA->resizeColumnsToContents();
    int width = 0;
    for (int c = 0; c < 6; ++c) {
        SortGridFA->setColumnWidth(c, SortGridFA->columnWidth(c) + 4);
        width += SortGridFA->columnWidth(c);
    }
    // Leaves room for the vertical scroll bar, so that it does not cover the names when it
    // appears. In desk mode the scroll bars are switched off.
    if (!DeskMode)
        width += SortGridFA->verticalScrollBar()->sizeHint().width();
    SortGridFA->setFixedWidth(width);
    // Both titles get the height of the table header, so the bar area starts level with the first
    // table row. RowRect depends on this.
    PanelValsTitle->setFixedHeight(SortGridFA->horizontalHeader()->sizeHint().height());
    PanelBarsTitle->setFixedHeight(SortGridFA->horizontalHeader()->sizeHint().height());
    // A desk window keeps its size; LayoutForDesk fits the rows to the window instead of the
    // window to the rows.
    if (DeskMode) {
        RepaintElements();
        return;
    }
    SetWindowHeightForRows();
    RepaintElements();
}

// Adds up rows, header, upper panel and status bar. For example 20 rows of 16, a header of 20, the
// panel of 31 and a status bar of 18 give 320 + 20 + 31 + 1 + 18 + 6 = 396 pixels, with a greatest
// height of one row more.
void TFormKeloFAWin::SetWindowHeightForRows()
{
    const int rows = SortGridFA->rowCount();
    const int rowHeight = SortGridFA->verticalHeader()->defaultSectionSize();
    const int header = SortGridFA->horizontalHeader()->sizeHint().height();
    const int status = StatusBarFAWin->sizeHint().height();
    int h;
    if (rows == 0)
        h = PanelUpper->height() + 3 * rowHeight + 30;
    else
        h = rows * rowHeight + header + PanelUpper->height() + 1 + status + 6;
    // No taller than its rows need, and no taller than the screen.
    setMaximumHeight(rows > 2 ? h + rowHeight : PanelUpper->height() + 3 * rowHeight + 29 + status);
    // A long table is cut to the usable height of the screen and scrolls instead.
    if (QScreen *s = QGuiApplication::primaryScreen())
        h = std::min(h, s->availableGeometry().height() - 40);
    InLayout = true;
    // The window is at least wide enough for the table and 200 pixels beside it, and is not made
    // narrower than it is.
    resize(std::max(width(), SortGridFA->width() + 200), h);
    InLayout = false;
}

// The width left for bars: an area of 300 with a value column of 40 leaves 260. It is 0, not
// negative, in a window too narrow for both.
int TFormKeloFAWin::BarAreaWidth() const
{
    return std::max(0, BarArea->width() - (ValueColumnShown ? ValueColumnWidth : 0));
}

// Has to run again whenever the width, the range or the value column changes, and before the
// repaint, because the bar lengths are taken from this scale.
void TFormKeloFAWin::ComputeBarScale()
{
    Bars.ComputeBarScale(BarAreaWidth());
}

void TFormKeloFAWin::UpdateRangeLabels()
{
    LabelMin->setText(Q(Bars.LabelMinText()));
    LabelMax->setText(Q(Bars.LabelMaxText()));
    // The labels take the size of their new texts first, since their positions below are worked
    // out from that size.
    LabelMin->adjustSize();
    LabelMax->adjustSize();
    LabelVals->setText(Q(Bars.ValsTitle(GetMsg(Msgs, 5))));
    LabelMin->move(3, std::max(0, (PanelBarsTitle->height() - LabelMin->height()) / 2));
    LabelMax->move(PanelBarsTitle->width() - LabelMax->width() - 3,
                   std::max(0, (PanelBarsTitle->height() - LabelMax->height()) / 2));
}

// Places the titles and scale marks and asks for a repaint of all bars. update only schedules the
// painting, so several calls in a row end in one repaint.
void TFormKeloFAWin::RepaintElements()
{
    PanelValsTitle->setVisible(ValueColumnShown);
    if (ValueColumnShown)
        PanelValsTitle->setFixedWidth(ValueColumnWidth);
    const int w = PanelBarsTitle->width();
    const int h = PanelBarsTitle->height();
    // On a title 200 pixels wide the marks stand at 50, 99 and 150; the middle one is half the
    // title's height, the outer ones a quarter.
    BevelMark25->setGeometry(w / 4, h - h / 4, 1, h / 4);
    BevelMark50->setGeometry(w / 2 - 1, h - h / 2, 1, h / 2);
    BevelMark75->setGeometry(w / 4 + w / 2, h - h / 4, 1, h / 4);
    LabelMax->move(w - LabelMax->width() - 3, LabelMax->y());
    BarArea->update();
}

void TFormKeloFAWin::DrawElementBar(int n)
{
    if (!TFAWinBarModel::ValidRecord(n))
        return;
    // The record is committed even when its row is out of view. Nothing is repainted then, and
    // scrolling the row into view redraws the bar area anyway.
    Bars.CommitDrawn(n);
    const QRect row = BarArea->RowRect(n);
    if (!row.isEmpty())
        BarArea->update(row);
}

// The three buttons behave as one choice; the Bit8 range leaves all of them up. The new range must
// be in Bars before the labels and the scale are derived from it.
void TFormKeloFAWin::SelectRange(TFAWinRange Range)
{
    SpeedButtonRange1->setChecked(Range == TFAWinRange::R1);
    SpeedButtonRange2->setChecked(Range == TFAWinRange::R2);
    SpeedButtonRange3->setChecked(Range == TFAWinRange::R3);
    Bars.SelectRange(Range);
    UpdateRangeLabels();
    ComputeBarScale();
    RepaintElements();
}

void TFormKeloFAWin::SelectRangeByCycleTime()
{
    if (!ShownFA || ShownFA->DataByteCount != 2)
        return;
    // The cycle time is in microseconds. These four values select the third range for two-byte
    // areas; any other, such as 12000, leaves the range as it is.
    const uint16_t t = ShownFA->CycleTime;
    if (t == 4000 || t == 8000 || t == 20000 || t == 24000)
        SelectRange(TFAWinRange::R3);
}

void TFormKeloFAWin::ToggleValueUnits()
{
    Bars.HexUnits = !Bars.HexUnits;
    UpdateRangeLabels();
    RepaintElements();
}

void TFormKeloFAWin::ActionToggleValueExecute()
{
    ActionToggleValue->setEnabled(false);
    ValueColumnShown = !ValueColumnShown;
    SpeedButtonToggleValue->setChecked(ValueColumnShown);
    // Showing or hiding the value column changes the width left for the bars, so the scale is
    // renewed before the repaint.
    ComputeBarScale();
    RepaintElements();
    ActionToggleValue->setEnabled(true);
}

// Fits rows, font, columns and bars to the present window size, so that the whole table is seen
// without scrolling. InLayout keeps the size changes made here from starting another layout
// through resizeEvent.
void TFormKeloFAWin::LayoutForDesk()
{
    if (!DeskMode)
        return;
    InLayout = true;
    // The header counts as one more row, and client below includes its height.
    const int rows = std::max(SortGridFA->rowCount() + 1, 1);
    const int client = SortGridFA->viewport()->height() + SortGridFA->horizontalHeader()->height();
    QFont f = SortGridFA->font();
    // FAWinDeskFontHeight gives the height as a negative number, hence the sign change; the font
    // is not made smaller than 4 pixels.
    f.setPixelSize(std::max(4, -FAWinDeskFontHeight(client, rows)));
    SortGridFA->setFont(f);
    // A client height of 385 with 18 elements gives 385 / 19 = 20 pixels for each row, with 5 left
    // over below. The bar then is 20 / 2 + 1 = 11 pixels high.
    const int rowHeight = std::max(1, client / rows);
    SortGridFA->verticalHeader()->setDefaultSectionSize(rowHeight);
    const QFontMetrics fm(f);
    // The record number gets no width here, but its items stay, because the sort handling reads
    // them.
    SortGridFA->setColumnWidth(0, 0);
    // The widths come from sample texts in the new font, so the columns shrink and grow with it.
    SortGridFA->setColumnWidth(5, fm.horizontalAdvance("M0+M0") + 4);
    SortGridFA->setColumnWidth(1, fm.horizontalAdvance("Vero") + 5);
    SortGridFA->setColumnWidth(2, fm.horizontalAdvance("Idx") + 5);
    SortGridFA->setColumnWidth(3, fm.horizontalAdvance("El") + 5);
    SortGridFA->setColumnWidth(4, fm.horizontalAdvance("A") + 6);
    int width = 0;
    for (int c = 0; c < 6; ++c)
        width += SortGridFA->columnWidth(c);
    SortGridFA->setFixedWidth(width);
    ValueColumnWidth = fm.horizontalAdvance("0D DD") + 3;
    PanelValsTitle->setFixedWidth(ValueColumnWidth);
    BarHeight = rowHeight / 2 + 1;
    // With a font height of -12 this is 12 / 6 - 1 = 1 pixel.
    BarInset = -FAWinDeskFontHeight(client, rows) / 6 - 1;
    InLayout = false;
}

void TFormKeloFAWin::SetCaption(const std::string &ReplayTitle)
{
    TKeloFA *fa = ShownFA;
    if (!fa)
        return;
    const std::string tabName = fa->GetCycleTabName();
    std::string caption = CaptionPrefix;
    if (!Replay)
        caption = LiveCaption(fa, OriginalCaption, false);
    else if (tabName > " ")
        caption += GetMsg(Msgs, 15) + ReplayTitle + " - " + tabName;
    setWindowTitle(Q(caption));
}

void TFormKeloFAWin::ApplyCycleTab(TKeloCycleTab *CycleTab)
{
    TKeloFA *fa = ShownFA;
    // The start action is disabled while a start or stop is under way on the port; the combination
    // must not change in the middle of it.
    if (!CycleTab || !fa || !ActionStartStopMeasuring->isEnabled())
        return;
    // A graph on view belongs to the old combination, so it is closed first.
    if (TFormKeloFAGraph *g = Graph(); g && g->isVisible())
        g->close();
    // If the area still holds a graph, be it a hidden recording or one whose closing was refused,
    // the combination stays, because the graph's series were made for the old elements.
    if (fa->Graph)
        return;
    // The combination is copied into the area's own table. The sensor groups, the element table
    // and the caption are derived from it, so they follow in this order.
    CycleTab->CopyTo(fa->CycleTab, true);
    if (TKeloFACan *can = CanFA(fa))
        can->BuildSensorGroups();
    FillElementTable();
    if (DeskMode)
        LayoutForDesk();
    setWindowTitle(Q(LiveCaption(fa, OriginalCaption, true)));
}

int TFormKeloFAWin::GridTopRow() const
{
    // Counted from 0; -1 when the table has no row there.
    return SortGridFA->rowAt(0);
}

void TFormKeloFAWin::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    // Set while the window changes its own size; the code doing that brings the layout up to date
    // itself.
    if (InLayout)
        return;
    if (DeskMode)
        LayoutForDesk();
    // Scale before labels and repaint: both the bar lengths and the place of the right-hand label
    // depend on the new width.
    ComputeBarScale();
    UpdateRangeLabels();
    RepaintElements();
}

// Sees the events of the table and of the titles before they do. Returning true uses the event up;
// false lets the watched widget have it.
bool TFormKeloFAWin::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::MouseButtonPress && Watched != SortGridFA) {
        ToggleValueUnits();
        return true;
    }
    if (Event->type() == QEvent::KeyPress && Watched == SortGridFA) {
        auto *k = static_cast<QKeyEvent *>(Event);
        switch (k->key()) {
        case Qt::Key_Space:
        case Qt::Key_Escape:
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
        case Qt::Key_F9:
            keyPressEvent(k);
            // keyPressEvent marks a key it does not use as ignored, for example Esc while nothing
            // is being measured. The table then still receives it.
            return k->isAccepted();
        default:
            if ((k->key() == Qt::Key_V && k->modifiers() == Qt::ControlModifier) ||
                (k->key() == Qt::Key_W && k->modifiers() == Qt::AltModifier)) {
                keyPressEvent(k);
                return k->isAccepted();
            }
            break;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFormKeloFAWin::keyPressEvent(QKeyEvent *Event)
{
    const int key = Event->key();
    const auto mods = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // Accepted in advance, so the branches below need not do it; the last branch takes it back for
    // keys without a meaning here.
    Event->accept();
    if (key == Qt::Key_V && mods == Qt::ControlModifier) {
        ToggleValueUnits();
    } else if (key == Qt::Key_F9 || (key == Qt::Key_W && mods == Qt::AltModifier)) {
        if (FormKeloDevList) {
            FormKeloDevList->showNormal();
            FormKeloDevList->raise();
            FormKeloDevList->activateWindow();
        }
    } else if (key == Qt::Key_1 && SpeedButtonRange1->isVisible() && SpeedButtonRange1->isEnabled()) {
        SelectRange(TFAWinRange::R1);
    } else if (key == Qt::Key_2 && SpeedButtonRange2->isVisible() && SpeedButtonRange2->isEnabled()) {
        SelectRange(TFAWinRange::R2);
    } else if (key == Qt::Key_3 && SpeedButtonRange3->isVisible() && SpeedButtonRange3->isEnabled()) {
        SelectRange(TFAWinRange::R3);
    } else if (key == Qt::Key_Space && SpeedButtonRange1->isVisible() && SpeedButtonRange2->isVisible() &&
               SpeedButtonRange3->isVisible() && !qobject_cast<QCheckBox *>(QApplication::focusWidget())) {
        // The space bar steps through the ranges in a circle: first, second, third, first. It is
        // left alone while a check box has the focus, because there it ticks the box.
        SelectRange(Bars.Range == TFAWinRange::R1   ? TFAWinRange::R2
                    : Bars.Range == TFAWinRange::R2 ? TFAWinRange::R3
                                                    : TFAWinRange::R1);
    } else if (key == Qt::Key_Escape && Measuring) {
        ActionStartStopMeasuringExecute();
    } else {
        Event->ignore();
        QWidget::keyPressEvent(Event);
    }
}

// ---- Status bar -------------------------------------------------------------------------

void TFormKeloFAWin::SetStatusPanel(int Panel, const std::string &Text)
{
    StatusPanels[size_t(Panel)]->setText(Q(Text));
}

std::string TFormKeloFAWin::StatusPanelText(int Panel) const
{
    return StatusPanels[size_t(Panel)]->text().toStdString();
}

// Paints the second panel by door state: 1 is red and raised, 2 is green and sunken, anything else
// takes the colours of the status bar. A bevel of 0 also removes the frame.
void TFormKeloFAWin::SetDoorPanel(int Bevel, bool OwnerDrawn, const std::string &Text)
{
    QLabel *l = StatusPanels[1];
    QPalette p = l->palette();
    if (OwnerDrawn && Bevel == 1) {
        p.setColor(QPalette::Window, QColor(0xFF, 0, 0));
        p.setColor(QPalette::WindowText, Qt::white);
    } else if (OwnerDrawn && Bevel == 2) {
        p.setColor(QPalette::Window, QColor(0, 0x80, 0));
        p.setColor(QPalette::WindowText, Qt::white);
    } else {
        p = StatusBarFAWin->palette();
    }
    l->setPalette(p);
    l->setFrameShape(Bevel == 0 ? QFrame::NoFrame : QFrame::Panel);
    l->setFrameShadow(Bevel == 1 ? QFrame::Raised : QFrame::Sunken);
    // An empty text means "leave the text": a door change then recolours the panel without wiping
    // the cycle time in it. A blank is passed to clear it.
    if (!Text.empty())
        l->setText(Q(Text));
}

void TFormKeloFAWin::SetRecordingPanel(bool On, const std::string &Text)
{
    QLabel *l = StatusPanels[2];
    // The frame doubles as the sign that a recording is shown; RecordValue looks at it to see
    // whether the panel still has to be switched on.
    if (On && l->frameShape() == QFrame::NoFrame) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
    } else if (!On) {
        l->setFrameShape(QFrame::NoFrame);
    }
    if (l->text().toStdString() != Text)
        l->setText(Q(Text));
}

void TFormKeloFAWin::ShowStartHint()
{
    // Gives "Press <B> to start." with the built-in texts and the key set in CreateActions.
    SetStatusPanel(0, GetMsg(Msgs, 6) + ActionStartStopMeasuring->shortcut().toString().toStdString() +
                          GetMsg(Msgs, 7));
    SetDoorPanel(0, false, "");
    SetRecordingPanel(false, " ");
    SetStatusPanel(3, " ");
}

void TFormKeloFAWin::ShowStopHint()
{
    SetStatusPanel(0, GetMsg(Msgs, 6) + "Esc" + GetMsg(Msgs, 8));
    TKeloFA *fa = ShownFA;
    if (CanFA(fa) || ComFA(fa)) {
        // A CAN area brings its own cycle time, while a serial one uses the value set in the box.
        // Both are in microseconds: 12500 is shown as "12.5 ms".
        const double us = CanFA(fa) ? fa->CycleTime : CycleTimeSpinEdit->value();
        char b[64];
        std::snprintf(b, sizeof b, "%1.1f ms", us / 1000.0);
        // Uses the door state last received, so writing the cycle time does not lose the door
        // colour.
        SetDoorPanel(DoorBevel, DoorOwnerDrawn, GetMsg(Msgs, 10) + b);
    } else {
        SetDoorPanel(0, false, " ");
    }
    if (ComFA(fa))
        SetStatusPanel(3, std::to_string(LinkBaud) + "bps, former runlevel = " + std::to_string(FormerRunLevel));
}

void TFormKeloFAWin::SetStatusText(const std::string &Text)
{
    SetStatusPanel(0, Text);
}

// ---- Values -----------------------------------------------------------------------------

TFormKeloFAGraph *TFormKeloFAWin::Graph() const
{
    // Null without an area, without a graph, or when the area's graph is not a window of this
    // class.
    return ShownFA ? qobject_cast<TFormKeloFAGraph *>(ShownFA->Graph) : nullptr;
}

// Hands one value to the hidden recording graph. A graph on view is a finished recording and takes
// no more values. When the graph refuses a value, storage is switched off here while measuring and
// drawing go on.
void TFormKeloFAWin::RecordValue(int ElementIndex, int Value, bool NewCycle, bool ShowWhenFull)
{
    TFormKeloFAGraph *g = Graph();
    if (!g || g->isVisible())
        return;
    if (g->AddSignalValue(ElementIndex, Value, NewCycle)) {
        // The fill text changes once per percent: set it only then.
        if (NewCycle || StatusPanels[2]->frameShape() == QFrame::NoFrame)
            SetRecordingPanel(true, g->RecordingFillText());
        return;
    }
    StorageOn = false;
    CheckBoxSignalStorage->setChecked(false);
    SetRecordingPanel(false, g->TimeStampLimitReached() ? "Recording stopped" : " ");
    std::string notice;
    // Said once the values being handled are taken care of: a box opened
    // here would run the next values inside this one.
    if (g->TakeTimeStampLimitNotice(notice))
        QTimer::singleShot(0, this, [notice] { ShowWarningMsg(notice); });
    // Serial measuring shows the full recording at once. The CAN path passes false, and
    // StartStopCan shows the graph when measuring stops.
    if (ShowWhenFull)
        g->show();
}

// Data holds Count cycles one after the other, each with one two-byte value for every element of
// the combination. Every cycle is recorded, but only the last one is drawn.
void TFormKeloFAWin::ShowCycleValues(int Count, std::string &Data)
{
    TKeloFA *fa = ShownFA;
    if (AppTerminating || !Measuring || !fa || Count <= 0)
        return;
    ValuesReceived = true;
    const int n = fa->CycleTab ? std::min<int>(fa->CycleTab->ElemCount, 255) : 0;
    TFormKeloFAGraph *g = Graph();
    const bool record = g && !g->isVisible();
    // The graph may have fewer element series than the combination has elements; the elements
    // beyond that are drawn but not recorded.
    const int series = record ? g->Model().ElementSeriesCount() : 0;
    const bool drawAnyway = CheckBoxDrawAnyway->isChecked();
    size_t p = 0;
    for (int c = 1; c <= Count; ++c) {
        for (int e = 1; e <= n; ++e) {
            if (p + 2 > Data.size())
                return;   // a short text ends here: what was read is kept
            // Low byte first: the bytes 7F 08 give 0x087F = 2175.
            const uint32_t value = uint8_t(Data[p]) + 256u * uint8_t(Data[p + 1]);
            p += 2;
            // Only the last cycle of a batch is shown; its value is compared with the
            // one drawn last (the other slot), so the earlier cycles leave the slots alone.
            if (c == Count && (Bars.StoreValue(e, value) || drawAnyway))
                DrawElementBar(e);
            // Element 1 opens a new cycle in the recording. The graph counts elements from 0 and
            // gets the low 12 bits only, so 0x1234 is drawn as it is but recorded as 0x234.
            // RecordValue looks at the graph's visibility again, since it may itself have shown
            // the graph earlier in this batch.
            if (record && e <= series)
                RecordValue(e - 1, int(value & 0xFFF), e == 1, true);
        }
        ++Bars.CycleCounter;
    }
}

// Takes one CAN value on the GUI thread. Values that were still queued when measuring stopped or
// the window began to close are dropped here.
void TFormKeloFAWin::CanCycleValue(int8_t CycleCounter, int ElementNo, int Value, bool NewCycleFlag)
{
    if (!CanFA(ShownFA) || !Measuring || Closing || ElementNo < 1 || ElementNo > FAWinMaxElements)
        return;
    const bool first = !ValuesReceived;
    ValuesReceived = true;
    // The signed counter is read as a byte, so -1 becomes 255 and not a huge number.
    Bars.CycleCounter = uint32_t(uint8_t(CycleCounter));
    if (Bars.StoreValue(ElementNo, uint32_t(Value)) || CheckBoxDrawAnyway->isChecked())
        DrawElementBar(ElementNo);
    // The first value after a start does not open a new cycle even if it is flagged as one,
    // because no cycle has been recorded before it.
    const bool newCycle = !first && NewCycleFlag;
    TFormKeloFAGraph *g = Graph();
    if (g && !g->isVisible()) {
        RecordValue(ElementNo - 1, Value & 0xFFF, newCycle, false);
        // Noted for CanCycleDone, which waits until every element has delivered a value.
        if (ElementNo <= 255)
            ElementReceived[size_t(ElementNo)] = true;
    }
}

void TFormKeloFAWin::CanCycleDone()
{
    if (!Measuring || Closing || !ShownFA)
        return;
    const int count = int(std::count(ElementReceived.begin(), ElementReceived.end(), true));
    // Until each element has been received once, the marks are kept and go on filling over the
    // following cycles.
    if (count != ShownFA->GetCycleTabElemCount())
        return;
    // Cleared as soon as the set is complete, so the next round counts from nothing even when the
    // return below skips the correction.
    ElementReceived.fill(false);
    if (CanReceiver && CanReceiver->IsWaiting())
        return;
    if (TFormKeloFAGraph *g = Graph(); g && !g->isVisible() && ValuesReceived)
        g->CorrectSeries();
}

// Only appends to the queue under its lock and touches no widget, so it can run outside the GUI
// thread. It does not wake the GUI thread; QueueCanCycleDone does that once for a whole cycle.
void TFormKeloFAWin::QueueCanValue(int8_t CycleCounter, int ElementNo, uint16_t Value, bool NewCycleFlag)
{
    std::lock_guard<std::mutex> g(QueueLock);
    Queued.push_back({CycleCounter, int16_t(ElementNo), Value, NewCycleFlag});
}

void TFormKeloFAWin::QueueCanCycleDone()
{
    {
        std::lock_guard<std::mutex> g(QueueLock);
        // Element 0 marks the end of a cycle in the queue, which works because real elements are
        // numbered from 1.
        Queued.push_back({0, 0, 0, false});
    }
    // One queued call takes everything that arrived until it runs.
    if (!TakeScheduled.exchange(true))
        QMetaObject::invokeMethod(this, [this] { TakeQueuedCanValues(); }, Qt::QueuedConnection);
}

void TFormKeloFAWin::TakeQueuedCanValues()
{
    std::vector<TQueuedCanValue> batch;
    {
        std::lock_guard<std::mutex> g(QueueLock);
        // The whole queue is taken in one step and handled without the lock, so the sending thread
        // does not have to wait for the drawing.
        batch.swap(Queued);
        // Cleared under the same lock as the swap: whatever is appended after it finds the flag
        // down and schedules a new call, so no value is left lying. At worst a call finds an empty
        // queue.
        TakeScheduled = false;
    }
    // Values and end marks are handled in the order they arrived, so an end mark comes after the
    // values of its cycle.
    for (const TQueuedCanValue &v : batch) {
        if (v.Element == 0)
            CanCycleDone();
        else
            CanCycleValue(v.Cycle, v.Element, v.Value, v.NewCycle);
    }
}

// Events by kind: 1 is the door state, 4 a sensor temperature, 0x100 to 0xFFF a text for the
// second panel, and 0x1000 and above the end of the measurement.
void TFormKeloFAWin::HandleFAEvent(int Kind, std::string &Text)
{
    // The CAN dispatch thread raises door and temperature events: they reach the
    // window on the GUI thread (and not at all once it has gone).
    if (QThread::currentThread() != thread()) {
        // The queued call gets its own copy of the text, as the caller's string may be gone by
        // then. Changes to it do not reach the caller.
        QMetaObject::invokeMethod(
            this, [this, Kind, Text]() mutable { HandleFAEvent(Kind, Text); }, Qt::QueuedConnection);
        return;
    }
    TKeloFA *fa = ShownFA;
    if (AppTerminating || !Measuring || !fa)
        return;
    auto *q60 = dynamic_cast<TKeloFAQ60 *>(fa);
    TFormKeloFAGraph *g = Graph();
    const bool record = g && !g->isVisible();
    if (Kind == 1) {
        if (Text.empty() || !q60)
            return;
        const uint8_t s = uint8_t(Text[0]);
        // A state the area does not take up changes neither the panel nor the recording.
        if (!q60->SetStatusFlag(s))
            return;
        // State 0 returns the panel to its plain look and is not recorded; only 1 and 2 enter the
        // graph.
        if (s == 0) {
            DoorBevel = 0;
            DoorOwnerDrawn = false;
            SetDoorPanel(0, false, "");
        } else if (s == 1 || s == 2) {
            // Kept in fields as well, because ShowStopHint writes the same panel and needs the
            // colour.
            DoorBevel = s == 1 ? 1 : 2;
            DoorOwnerDrawn = true;
            SetDoorPanel(DoorBevel, true, "");
            if (record)
                g->AddDoorStatus(s);
        }
    } else if (Kind == 4) {
        int index = 0, raw = 0;
        ParseFATemperatureEvent(Text, index, raw);
        // Temperatures are taken from an area with marked values, or from a CAN area whose flag is
        // set.
        const bool temperatures = q60 && (q60->MarkedValues != 0 || (CanFA(fa) && CanFA(fa)->CanFlag));
        int celsius = 0;
        if (record && temperatures && q60->SetSensorTemperature(index, uint8_t(raw), celsius))
            g->AddSenTemp(uint8_t(index), uint8_t(celsius));
    } else if (Kind >= 0x1000) {
        // The reason has to be noted before the stop below, because StartStopSerial picks its
        // message by these flags. A kind above 0x1002 stops without a reason.
        if (Kind == 0x1000)
            StopInterrupted = ParseFAStopInterrupted(Text);
        else if (Kind == 0x1001)
            StopBufferOverflow = true;
        else if (Kind == 0x1002)
            StopFrameNotSent = true;
        if (Measuring)
            ActionStartStopMeasuringExecute();
    } else if (Kind >= 0x100) {
        // Kind 0x1A0 with the text "x" is shown as "1A0 x".
        SetStatusPanel(1, HexNoZeros(uint32_t(Kind)) + " " + Text);
    }
}

// ---- Measuring --------------------------------------------------------------------------

void TFormKeloFAWin::SetCycleTabApplyEnabled(bool Enabled)
{
    TFormKeloCycleTabList *w = CycleTabWindow();
    // The list window serves one function-area window at a time; its apply action is touched only
    // while that is this window.
    if (w && w->TargetWindow == this && w->ActionApplyCycleTabToFAWin)
        w->ActionApplyCycleTabToFAWin->setEnabled(Enabled);
}

// Sets button, switches, flag and hints together, so that they agree. Storage and door handling
// cannot be switched while measuring. The state is also written to the area in WindowState.
void TFormKeloFAWin::SetMeasuringState(bool On)
{
    SpeedButtonStartStopMeasureMode->setChecked(On);
    SpeedButtonStartStopMeasureMode->setText(On ? "Stop" : "Start");
    ActionToggleSignalStorage->setEnabled(!On);
    ActionToggleConsiderDoorSignal->setEnabled(!On);
    Measuring = On;
    if (ShownFA)
        ShownFA->WindowState = On;
    if (On) {
        ShowStopHint();
    } else {
        SetDoorPanel(0, false, " ");
        ShowStartHint();
    }
}

void TFormKeloFAWin::ActionStartStopMeasuringExecute()
{
    if (Replay)
        return;
    // Start and stop can open boxes and let events run. The actions of all windows on the same
    // port are disabled meanwhile, so that no second start or stop cuts in.
    EnableSiblingActions(false);
    StartStopMeasuring();
    EnableSiblingActions(true);
    CheckBoxSignalStorage->setVisible(true);
    // Takes the switch over from the box again, except at cycle times of 20000 and 24000, where
    // StorageOn keeps its value.
    if (!ShownFA || (ShownFA->CycleTime != 20000 && ShownFA->CycleTime != 24000))
        StorageOn = CheckBoxSignalStorage->isChecked();
}

void TFormKeloFAWin::StartStopMeasuring()
{
    // Both a start and a stop begin with no element marked as received, so CanCycleDone does not
    // mix two measurements.
    ElementReceived.fill(false);
    if (!ShownFA)
        return;
    if (ComFA(ShownFA))
        StartStopSerial();
    else if (CanFA(ShownFA))
        StartStopCan();
}

// Ends the installation mode if the port is in it, then starts anew unless this window was the one
// measuring. Text for a possible message is gathered in msg and shown at the end.
void TFormKeloFAWin::StartStopSerial()
{
    TKeloFACom *fa = ComFA(ShownFA);
    TKeloQ60ComPort *port = fa->Port;
    // The port calls, delays and boxes below let events run in which the window may be closed and
    // deleted. After each of them self is tested before a member is used.
    QPointer<TFormKeloFAWin> self(this);
    TKeloAnaCom *ana = fa->AnalyzerCom();
    std::string msg = GetMsg(Msgs, 16) + (ana ? ana->Info.TypeText.str() : std::string()) + GetMsg(Msgs, 17) +
                      (ana ? ana->Info.Name.str() : std::string()) + GetMsg(Msgs, 18) +
                      std::to_string(fa->Info.Id & 0xFF) + GetMsg(Msgs, 19) + "\r\n";
    if (!port) {
        // An area read from a function-area file names a port this computer may not have.
        ShowWarningMsg(msg + "The port " + fa->Info.PortName.str() + " is not installed in this computer.");
        if (self)
            SpeedButtonStartStopMeasureMode->setChecked(false);
        return;
    }
    // Taken before SetMeasuringState changes it: a window that was measuring only stops, and must
    // not run on into the start below.
    const bool wasMeasuring = Measuring;
    bool ok = true;
    int code = 0;
    // The port may be in installation mode because of a sibling window while this one is idle. Its
    // measurement is ended here for all of them, and the start below then begins one for this
    // window.
    if (port->InInstallationMode()) {
        uint8_t level = 0;
        ok = port->RestoreAnalyzerAndClose(level, code);
        FormerRunLevel = level;
        if (!self)
            return;
        if (wasMeasuring)
            SetMeasuringState(false);
        SetCycleTabApplyEnabled(true);
        StopSiblingMeasurements();
        // After a stop without trouble the recordings are shown at once; otherwise they follow the
        // warning at the end of the method.
        if (ok && !StopInterrupted && !StopBufferOverflow && !StopFrameNotSent)
            ShowSiblingRecordings();
        if (StopInterrupted)
            msg += GetMsg(Msgs, 24);
        else if (StopBufferOverflow)
            msg += GetMsg(Msgs, 26);
        else if (StopFrameNotSent)
            msg += "KELO frame not sended !";
        else if (!ok)
            msg += GetMsg(Msgs, 21) + "\r\n";
    }
    if (ok && !wasMeasuring) {
        if (port->AnalyzerEngaged) {
            ShowMessageForm(GetMsg(Msgs, 25), GetMsg(Msgs, 11), port->Port() + GetMsg(Msgs, 12));
            SpeedButtonStartStopMeasureMode->setChecked(false);
            return;
        }
        // An analyzer read from a function-area file is known without its configuration,
        // which the installation mode needs: it is read out of the analyzer first.
        if (ana && !ana->IsConfigurationRead()) {
            std::string why;
            const bool read = ReadAnalyzerConfiguration(*ana, *port, FormKeloDevList ? FormKeloDevList->WantedFeatureFlags : 1,
                                                        FormKeloDevList ? FormKeloDevList->WantedFeatureMask : 1, why);
            if (!self)
                return;
            if (!read) {
                ShowWarningMsg(msg + why);
                if (self)
                    SpeedButtonStartStopMeasureMode->setChecked(false);
                return;
            }
        }
        bool twoWire = false;
        try {
            // A trial opening that only looks for the echo of the port's own bytes, which a
            // two-wire bus returns. If it fails, twoWire stays false and the real start further
            // down decides.
            port->Open();
            twoWire = port->DetectLocalEcho();
        } catch (...) {
        }
        port->Close();
        if (twoWire) {
            // Replaces the gathered text by the two-wire explanation; the common end then adds
            // "Error 501 occured!" and the meaning of the code if there is one.
            code = 0x501;
            msg = TwoWireText;
            ok = false;
        } else {
            DelayWithMessages(uint32_t(StartPauseMs));
            if (!self)
                return;
            // Checked before the recording is renewed, so that no graph is made for an area whose
            // recording could not be saved.
            CheckRecordingCanBeSaved();
            // A recording the user keeps unsaved is not replaced: the start ends here.
            if (StorageOn && !RenewRecording()) {
                SpeedButtonStartStopMeasureMode->setChecked(false);
                return;
            }
            if (!self)
                return;
            // The window counts as measuring before the link starts, because ShowCycleValues drops
            // whatever arrives while Measuring is false.
            SetMeasuringState(true);
            ResetCycleCounter();
            SetCycleTabApplyEnabled(false);
            if (StorageOn) {
                if (TFormKeloFAGraph *g = Graph()) {
                    // The recording gets the cycle time twice, in seconds and in microseconds:
                    // 12000 gives 0.012 and 12000.
                    g->FCycleTimeSec = CycleTimeSpinEdit->value() / 1000000.0;
                    g->FMeasuredCycleTimeUs = uint16_t(CycleTimeSpinEdit->value());
                }
            }
            RenewSiblingRecordings();
            fa->Reset();
            ValuesReceived = StopInterrupted = StopBufferOverflow = false;
            uint8_t level = 0;
            int baud = 0;
            const std::string product = ana ? ana->ProductName : std::string();
            // Also returns the error code, the analyzer's former run level and the baud rate
            // reached; the last two go into the status bar.
            ok = port->StartInstallationForFA(fa, CycleTimeSpinEdit->value(), code, level, baud, false,
                                              ServiceBaudRateOfModel(product));
            if (!self)
                return;
            FormerRunLevel = level;
            LinkBaud = uint32_t(baud);
            if (ok) {
                DoorBevel = 0;
                DoorOwnerDrawn = false;
                // Written a second time: SetMeasuringState showed the hint before the new baud
                // rate and run level were known.
                ShowStopHint();
            } else {
                msg += GetMsg(Msgs, 20) + "\r\n";
            }
        }
    }
    if (ok && !StopInterrupted && !StopBufferOverflow)
        return;
    // The code is added only when no interruption or overflow explains the end already.
    if (!StopInterrupted && !StopBufferOverflow) {
        msg += GetMsg(Msgs, 22) + HexNoZeros(uint32_t(code)) + GetMsg(Msgs, 23);
        if (const std::string meaning = ErrorCodeMeaning(uint32_t(code)); !meaning.empty())
            msg += "\r\n" + meaning;
    }
    // For codes of this class the device list window is closed after the message, and nothing
    // further is done here.
    if (IsErrorCode(uint32_t(code))) {
        ShowErrorMsg(msg);
        if (FormKeloDevList)
            FormKeloDevList->close();
        return;
    }
    ShowWarningMsg(msg);
    if (!self)
        return;
    // Takes back the measuring state set before the failed start, for this window and its
    // siblings.
    if (!wasMeasuring) {
        SetMeasuringState(false);
        SetCycleTabApplyEnabled(true);
        StopSiblingMeasurements();
    }
    // What was recorded up to the interruption is shown after the warning.
    ShowSiblingRecordings();
}

void TFormKeloFAWin::StartStopCan()
{
    TKeloFACan *fa = CanFA(ShownFA);
    // While the receiver is still waiting, a click changes nothing; the button was already put
    // back by its click handler.
    if (CanReceiver && CanReceiver->IsWaiting())
        return;
    MeasureRequested = !MeasureRequested;
    if (MeasureRequested)
        CheckRecordingCanBeSaved();
    // A recording that filled up, or reached the end of its time stamps, has
    // switched storage off: it is shown all the same when measuring stops.
    TFormKeloFAGraph *filled = Graph();
    // Only a hidden graph with changed data whose storage has been switched off counts as filled;
    // anything else is left to the normal path.
    if (filled && (StorageOn || filled->isVisible() || !filled->Model().Modified))
        filled = nullptr;
    if (StorageOn || (filled && !MeasureRequested)) {
        if (!MeasureRequested) {
            TFormKeloFAGraph *g = Graph();
            if (g && !g->isVisible() && ValuesReceived) {
                // The series are corrected before the graph appears, and the scale is fitted once
                // it is on view. In desk mode saving follows at once.
                g->CorrectSeries();
                g->show();
                g->AutoScaleIfPossible();
                if (DeskMode)
                    g->ActionSaveSignalFileExecute();
            }
        } else if (!RenewRecording()) {
            // The user kept an unsaved recording, so the request is taken back and no sensor is
            // polled for it.
            MeasureRequested = false;
            SpeedButtonStartStopMeasureMode->setChecked(false);
            return;
        }
    }
    const int sensors = fa->GetSensorCountIfTab();
    for (int i = 1; i <= sensors; ++i) {
        TKeloSenCan *s = fa->GetSenCan(i);
        if (!s)
            continue;
        // Sensors are numbered from 1. The count goes up by one with a start and down by one with
        // a stop, so a sensor used by two measuring windows stands at 2 and is still wanted at 1.
        s->SetPollCount(s->PollCount + (MeasureRequested ? 1 : -1));
        if (s->PollCount > 0) {
            s->StatusPacketCounter = 0;
            if (CanMode == 0 && CanReceiver)
                MeasureRequested = CanReceiver->SendPollFrame();
        }
    }
    if (MeasureRequested) {
        // Makes CanCycleValue treat the next value as the first one, which does not open a new
        // cycle.
        ValuesReceived = false;
        // The dispatch thread marks the area's elements while it decodes a frame.
        std::lock_guard<std::recursive_mutex> g(CanFAWindowLock());
        fa->Reset();
    }
    SpeedButtonStartStopMeasureMode->setChecked(MeasureRequested);
    SpeedButtonStartStopMeasureMode->setText(MeasureRequested ? "Stop" : "Start");
    ActionToggleSignalStorage->setEnabled(!MeasureRequested);
    Measuring = MeasureRequested;
    fa->WindowState = MeasureRequested;
    if (MeasureRequested) {
        SetCycleTabApplyEnabled(false);
        ValuesReceived = StopInterrupted = StopBufferOverflow = false;
        ShowStopHint();
    } else {
        SetCycleTabApplyEnabled(true);
        ShowStartHint();
    }
}

void TFormKeloFAWin::CheckRecordingCanBeSaved()
{
    if (!StorageOn)
        return;
    // The area may have changed since storage was switched on (another element combination).
    const std::string why = RecordingUnsavableReason(ShownFA);
    if (why.empty())
        return;
    StorageOn = false;
    CheckBoxSignalStorage->setChecked(false);
    ShowWarningMsg(why + "\r\n\r\nThe values are shown, but they are not recorded: a recording of this function "
                         "area could not be saved.");
}

// Replaces the area's graph by a new hidden one to record into. False means there is no area, or
// the user keeps the old recording; the callers then do not start.
bool TFormKeloFAWin::RenewRecording()
{
    TKeloFA *fa = ShownFA;
    if (!fa)
        return false;
    if (TFormKeloFAGraph *g = Graph()) {
        // The user may keep an unsaved recording: then it stays, and no new one starts
        // over it (it would be lost with its window).
        if (!g->CheckFileToSave())
            return false;
        if (fa->Graph == g) {
            g->close();
            // Closing normally releases the graph from the area. If the area still holds it, the
            // link is cut here and the graph is deleted later from the event loop, as it may still
            // be in the middle of handling an event.
            if (fa->Graph == g) {
                fa->Graph = nullptr;
                g->deleteLater();
            }
        }
    }
    // The graph has no parent and deletes itself on closing; the area's Graph pointer is how this
    // window finds it again.
    auto *g = new TFormKeloFAGraph(nullptr, fa, false);
    g->setAttribute(Qt::WA_DeleteOnClose, true);
    fa->Graph = g;
    return true;
}

// ---- Sibling windows (one serial port) ------------------------------------------------------

std::vector<TFormKeloFAWin *> TFormKeloFAWin::SiblingWindows(bool WithThis) const
{
    std::vector<TFormKeloFAWin *> out;
    TKeloFACom *own = ComFA(ShownFA);
    // CAN areas and replay windows have no siblings, so the loops over this list do nothing for
    // them, not even for the window itself.
    if (!own || Replay)
        return out;
    for (TKeloFA *fa : FARegistry) {
        TKeloFACom *com = ComFA(fa);
        // Siblings are serial areas on the very same port object that have a window open.
        if (!com || com->Port != own->Port || !com->Window)
            continue;
        auto *w = dynamic_cast<TFormKeloFAWin *>(com->Window);
        if (w && (WithThis || w != this))
            out.push_back(w);
    }
    return out;
}

void TFormKeloFAWin::EnableSiblingActions(bool Enable)
{
    for (TFormKeloFAWin *w : SiblingWindows(true)) {
        w->ActionStartStopMeasuring->setEnabled(Enable);
        w->ActionOpenCycleTabList->setEnabled(Enable);
    }
}

void TFormKeloFAWin::RenewSiblingRecordings()
{
    TKeloFACom *own = ComFA(ShownFA);
    for (TFormKeloFAWin *w : SiblingWindows(false)) {
        TKeloFACom *other = ComFA(w->ShownFA);
        // Narrower than the sibling list: only areas of the same analyzer get a new recording, not
        // others that merely share the port.
        if (!own || !other || !own->AnalyzerCom() || other->AnalyzerCom() != own->AnalyzerCom())
            continue;
        w->SetCycleTabApplyEnabled(false);
        if (w->Measuring && w->StorageOn)
            (void)w->RenewRecording();   // a kept recording simply stays
    }
}

void TFormKeloFAWin::StopSiblingMeasurements()
{
    // This window is left out, because the callers set its state themselves.
    for (TFormKeloFAWin *w : SiblingWindows(false)) {
        w->SetMeasuringState(false);
        w->SetCycleTabApplyEnabled(true);
    }
}

void TFormKeloFAWin::ShowSiblingRecordings()
{
    // Includes this window. Graphs already on view are skipped, so a second call does no harm.
    for (TFormKeloFAWin *w : SiblingWindows(true)) {
        TFormKeloFAGraph *g = w->Graph();
        if (!g || g->isVisible())
            continue;
        g->CorrectSeries();
        g->show();
        g->AutoScaleIfPossible();
        if (w->DeskMode)
            g->ActionSaveSignalFileExecute();
    }
}

// ---- Other actions ----------------------------------------------------------------------------

void TFormKeloFAWin::ActionToggleSignalStorageExecute()
{
    if (Replay)
        return;
    // Disabling the action also disables its box, which loses the focus. The focus is given back
    // at the end, if the widget still exists.
    QPointer<QWidget> focused = QApplication::focusWidget();
    ActionToggleSignalStorage->setEnabled(false);
    // A recording that could not be saved is refused before it starts, never after it.
    const std::string why = ShownFA && !StorageOn ? RecordingUnsavableReason(ShownFA) : std::string();
    if (ShownFA) {
        if (why.empty())
            StorageOn = !StorageOn;
        CheckBoxSignalStorage->setVisible(true);
        CheckBoxSignalStorage->setChecked(StorageOn);
    }
    ActionToggleSignalStorage->setEnabled(true);
    // Shown after the action is enabled again, so the switch is not left disabled while the box is
    // open.
    if (!why.empty())
        ShowWarningMsg(why + "\r\n\r\nSignal storage stays off: a recording of this function area could not be saved.");
    if (focused)
        focused->setFocus();
}

void TFormKeloFAWin::ActionToggleConsiderDoorSignalExecute()
{
    if (Replay)
        return;
    QPointer<QWidget> focused = QApplication::focusWidget();
    ActionToggleConsiderDoorSignal->setEnabled(false);
    if (ShownFA) {
        ConsiderDoor = !ConsiderDoor;
        CheckBoxConsiderDoorSignal->setChecked(ConsiderDoor);
        // A serial area keeps the setting itself, so it must be told of each change.
        if (TKeloFACom *com = ComFA(ShownFA))
            com->ConsiderDoorSignal = ConsiderDoor;
    }
    ActionToggleConsiderDoorSignal->setEnabled(true);
    if (focused)
        focused->setFocus();
}

void TFormKeloFAWin::ActionOpenCycleTabListExecute()
{
    if (Replay)
        return;
    ActionOpenCycleTabList->setEnabled(false);
    // Nothing opens when there are no combinations to choose from or the hook is unset.
    if (KeloCycleTabs && KeloCycleTabs->Count() > 0 && CycleTabListWindow) {
        if (TFormKeloCycleTabList *w = CycleTabListWindow()) {
            w->ShowCycleTabList(KeloCycleTabs, this);
            w->show();
            w->raise();
        }
    }
    ActionOpenCycleTabList->setEnabled(true);
}

void TFormKeloFAWin::ActionBackToReplayGraphExecute()
{
    TFormKeloFAGraph *g = ReplayGraph;
    if (!g)
        return;
    // A minimised graph is restored first, since raising it alone would leave it minimised.
    if (g->isMinimized())
        g->showNormal();
    g->show();
    g->raise();
}

// ---- Replay ---------------------------------------------------------------------------------

void TFormKeloFAWin::SetElementValue(int Element, int Value)
{
    if (!Replay || !ShownFA || !TFAWinBarModel::ValidRecord(Element))
        return;
    TFAWinElemRec &r = Bars.ElemRecs[size_t(Element)];
    // Both slots get the value, so it does not matter which of them is read for drawing. Only the
    // low 16 bits are kept.
    r.ValueA = r.ValueB = uint32_t(Value) & 0xFFFF;
    DrawElementBar(Element);
}

// Points the replay window to another area, for example after a new file, and derives table,
// caption and range from it as at creation. The former area is not touched, so it need no longer
// exist.
void TFormKeloFAWin::BindReplayFA(TKeloFA *FA, const std::string &ReplayTitle)
{
    if (!FA)
        return;
    ShownFA = FA;
    FillElementTable();
    if (DeskMode)
        LayoutForDesk();
    SetCaption(ReplayTitle);
    const bool ranges = FA->DataByteCount == 2;
    for (QToolButton *b : {SpeedButtonRange1, SpeedButtonRange2, SpeedButtonRange3})
        b->setVisible(ranges);
    if (ranges) {
        const int r = KeloIni ? std::clamp<int>(KeloIni->DefFAWinRange, 1, 3) : 2;
        SelectRange(static_cast<TFAWinRange>(r));
    } else {
        SelectRange(TFAWinRange::Bit8);
    }
    SelectRangeByCycleTime();
    ComputeBarScale();
    RepaintElements();
}

void TFormKeloFAWin::ShowInFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TFormKeloFAWin::CloseWindow()
{
    // The graph has let go of this window already. The area shown is the graph's own (made
    // from its file): a graph being destroyed frees it before this window's deletion comes.
    ReplayGraph = nullptr;
    // Must come before ShownFA is cleared, as it needs the area to cut the link.
    UnlinkFromFA();
    // Without an area FormCloseQuery agrees at once and closeEvent finds nothing to restore, so
    // closing does not reach into the area again.
    ShownFA = nullptr;
    close();
}

TGraphReplayTarget *CreateFAReplayWindow(TFormKeloFAGraph *Graph, TKeloFA *FA, const std::string &Title,
                                         bool WorkersDesk)
{
    if (!FA)
        return nullptr;
    // The constructor takes an empty title for a live window, so a blank stands in for it.
    // BindReplayFA then sets the caption with the title as given. The window deletes itself on
    // closing, and the caller only borrows the pointer.
    auto *w = new TFormKeloFAWin(nullptr, FA, WorkersDesk, Title.empty() ? std::string(" ") : Title);
    w->ReplayGraph = Graph;
    w->BindReplayFA(FA, Title);
    return w;
}

// ---- Closing ----------------------------------------------------------------------------------

bool TFormKeloFAWin::FormCloseQuery()
{
    // Set before anything else, so that CAN values arriving during the questions below are
    // dropped.
    Closing = true;
    bool canClose = true;
    TKeloFA *fa = ShownFA;
    if (!fa)
        return true;
    QPointer<TFormKeloFAWin> self(this);
    if (TKeloFACom *com = ComFA(fa); com && com->Port)
        canClose = !com->Port->Busy;
    MeasureRequested = false;
    if (TKeloFACan *can = CanFA(fa); can && !Replay) {
        const int sensors = can->GetSensorCountIfTab();
        for (int i = 1; i <= sensors; ++i)
            if (TKeloSenCan *s = can->GetSenCan(i))
                s->SetPollCount(s->PollCount - 1);
    }
    if (canClose) {
        if (TFormKeloCycleTabList *w = CycleTabWindow(); w && w->isVisible() && w->TargetWindow == this)
            w->close();
        if (Replay) {
            if (TFormKeloFAGraph *g = ReplayGraph) {
                // The timer is stopped before the graph lets go of this window, so no replay step
                // runs without its target.
                g->TimerReplay->stop();
                if (g->FPlayWindow == this)
                    g->FPlayWindow = nullptr;
                g->update();
                if (g->FFA == fa && fa->Graph == g)
                    fa->Graph = nullptr;
            }
            ReplayGraph = nullptr;
        } else if (TFormKeloFAGraph *g = Graph()) {
            // The recording is brought on view and then told to close. If the area still holds it
            // afterwards, its closing was refused, and this window stays open as well.
            g->show();
            g->close();
            if (!self)
                return false;
            canClose = fa->Graph == nullptr;
        }
    }
    if (canClose && !Replay) {
        // The link is cut first, so that nothing new finds its way to this window while the queued
        // calls run out.
        UnlinkFromFA();
        // Values and events already handed to the GUI thread are let through
        // (they find the window closing and are dropped).
        if (CanFA(fa))
            QCoreApplication::processEvents();
    }
    Closing = canClose;
    // The window stays open, so CAN values are to be taken again.
    if (!canClose && self)
        Closing = false;
    return canClose;
}

void TFormKeloFAWin::closeEvent(QCloseEvent *Event)
{
    if (!CreatedOk || !FormCloseQuery()) {
        if (CreatedOk) {
            Event->ignore();
            return;
        }
    }
    // Closing during a serial measurement takes the analyzer out of the installation mode and
    // closes the port; otherwise it would be left in that mode with no window to end it.
    if (TKeloFACom *com = ComFA(ShownFA); com && com->Port && Measuring && !Replay) {
        uint8_t level = 0;
        int code = 0;
        com->Port->RestoreAnalyzerAndClose(level, code);
        Measuring = false;
        com->WindowState = false;
    }
    if (TKeloFACan *can = CanFA(ShownFA); can && !Replay)
        can->WindowState = false;
    Event->accept();
}
