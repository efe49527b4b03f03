/*
 * Runs the main window: it searches serial ports and the CAN bus for analyzers, function areas and
 * sensors and shows them as tree, device grid and property grid. The queries add a grid row per
 * device; the rows hold the objects until ClearDeviceList deletes them, while tree nodes merely
 * point at them. Selecting a node moves the grid, and the grid's row fills the properties. Rules
 * decides from the snapshot of RuleInput which actions are allowed, and ApplyActionStates carries
 * that to the QActions. The constructor builds the widgets, FormActivate does the start work once,
 * and FormCloseQuery takes everything down. TreeBuilding and SearchRunning keep these paths apart.
 */
#include "UnitFormKeloDevList.h"

#include "ComPortTable.h"
#include "Registry.h"
#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDeskCommands.h"
#include "UnitKeloWorkersDesk.h"
#include "UnitKeloIni.h"
#include "UnitKeloKfaFile.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitKeloQ60Windows.h"
#include "UnitNorvCAN.h"
#include "UnitNorvError.h"
#include "UnitNorvSystem.h"
#include "CommandLine.h"
#include "SwitchGrammar.h"
#include "TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusTipEvent>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

TFormKeloDevList *FormKeloDevList = nullptr;
QWidget *ArgumentGraphWindow = nullptr;

// Hooks for functions of other units. Each is tested before its call, and a missing one does not
// mean the same everywhere: FormCloseQuery takes a missing CloseAllFAWindows as "closed", while
// ClearDeviceList takes it as "not closed" when an area still has a window.
std::function<bool(TFormKeloDevList *, const std::string &)> TFormKeloDevList::OpenSignalFileArgument;
std::function<bool(TFormKeloDevList *, const std::string &)> TFormKeloDevList::ReadKfaFileArgument;
std::function<bool(TFormKeloDevList *)> TFormKeloDevList::CloseAllFAWindows;
std::function<bool(TFormKeloDevList *)> TFormKeloDevList::CloseOtherWindows;
std::function<void()> TFormKeloDevList::StopAllFAMeasurements;
std::function<void(TFormKeloDevList *)> TFormKeloDevList::InstallFAWindowCommands;
std::function<uint8_t(int)> TFormKeloDevList::CanFAWindowModeHook;
std::function<void(TKeloFA *, int8_t, uint16_t, int)> TFormKeloDevList::CanElementValueHook;
std::function<void(int)> TFormKeloDevList::CanFAWindowUpdateHook;
std::function<void(TFormKeloDevList *)> TFormKeloDevList::SaveMainWindowSettings;

namespace {

const std::string NoDeviceFoundText = "No KELO device was found.";

// One of the area's elements belongs to the sensor: an area read from a KFA file knows
// its sensors only through its elements.
bool FAHasSensorInCycleTab(const TKeloFA *FA, const TKeloSen *Sensor)
{
    if (!FA->CycleTab)
        return false;
    for (int i = 0; i < FA->CycleTab->ElemCount && i < KeloCycleTabSize; ++i)
        if (FA->CycleTab->GetElem(i)->Sensor == Sensor)
            return true;
    return false;
}

QString Q(const std::string &Text)
{
    return QString::fromStdString(Text);
}

// A line that says what an error code stands for, '' for a code without a known meaning.
std::string MeaningLine(int Code)
{
    const std::string meaning = ErrorCodeMeaning(uint32_t(Code));
    return meaning.empty() ? meaning : "\r\n" + meaning;
}

std::string S(const QString &Text)
{
    return Text.toStdString();
}

// The lowest byte is red and the third one blue, so 0x800000 gives a blue of 0x80, which is navy.
QColor BgrColour(uint32_t Bgr)
{
    return QColor(int(Bgr & 0xFF), int((Bgr >> 8) & 0xFF), int((Bgr >> 16) & 0xFF));
}

// Read from the low byte up this is red 0x08, green 0x48 and blue 0x48, the tone of the analyzer
// tile in DeviceIcon.
constexpr uint32_t AnalyzerColour = 0x484808;
constexpr uint32_t FAColour = 0x800000;   // navy

// A small drawn picture: a coloured tile with a short mark, so the tree and the
// tool bar read at a glance without a picture file.
QIcon TileIcon(int Size, const QColor &Fill, const QString &Mark)
{
    QPixmap pm(Size, Size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Fill.darker(150));
    p.setBrush(Fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, Size - 1, Size - 1), Size / 5.0, Size / 5.0);
    QFont f;
    f.setBold(true);
    // Two letters get a smaller face so that they fit the tile: one letter on 16 pixels gives 16 *
    // 13 / 20 = 10, and two letters on 24 pixels give 24 * 9 / 20 = 10 as well.
    f.setPixelSize(Mark.size() > 1 ? Size * 9 / 20 : Size * 13 / 20);
    p.setFont(f);
    // Light tiles get black letters and dark ones white: the white tile has lightness 255, the
    // navy one 64.
    p.setPen(Fill.lightness() > 150 ? Qt::black : Qt::white);
    p.drawText(QRect(0, 0, Size, Size), Qt::AlignCenter, Mark);
    return QIcon(pm);
}

// The device pictures by their image-list index: 1 analyzer, 2 sensor, 3 function
// area, 8 none, 9 the root, 10 the CAN bus, 11 a serial port.
QIcon DeviceIcon(int Index)
{
    // The image list goes first. The drawn tiles step in when there is no data module or the list
    // does not reach this index, and an index unknown to both gives an empty icon.
    if (DataModulePubComp && Index >= 0 && Index < DataModulePubComp->ImageListDevNormal.Count())
        return QIcon(DataModulePubComp->ImageListDevNormal.Images[size_t(Index)]);
    switch (Index) {
    case 1: return TileIcon(16, QColor(0x08, 0x48, 0x48), "A");
    case 2: return TileIcon(16, QColor(0xE0, 0xA0, 0x20), "S");
    case 3: return TileIcon(16, QColor(0x00, 0x00, 0x80), "F");
    case 8: return TileIcon(16, QColor(0xC0, 0xC0, 0xC0), "?");
    case 9: return TileIcon(16, QColor(0x80, 0x00, 0x00), "K");
    case 10: return TileIcon(16, QColor(0x00, 0x80, 0x00), "C");
    case 11: return TileIcon(16, QColor(0x60, 0x60, 0x60), "P");
    default: return QIcon();
    }
}

// The action pictures by their image-list index.
QIcon ActionIcon(int Index)
{
    if (DataModulePubComp && Index >= 0 && Index < DataModulePubComp->ImageListActionIcons.Count())
        return QIcon(DataModulePubComp->ImageListActionIcons.Images[size_t(Index)]);
    struct Tile {
        int Index;
        QColor Fill;
        const char *Mark;
    };
    // Built once at the first use. An index that is not in the table ends in an empty icon, so the
    // action has no picture.
    static const Tile tiles[] = {
        {3, QColor(0x20, 0x60, 0xC0), "G"},  {4, QColor(0x00, 0x00, 0x80), "FA"}, {5, QColor(0xF0, 0xD0, 0x60), "O"},
        {6, QColor(0x40, 0x80, 0x40), "W"},  {7, QColor(0xFF, 0xFF, 0xFF), "N"},  {9, QColor(0x80, 0x80, 0x80), "P"},
        {10, QColor(0x80, 0x40, 0xA0), "T"}, {11, QColor(0x00, 0x80, 0x00), "C"}, {12, QColor(0x60, 0x60, 0x60), "S"},
        {14, QColor(0xC0, 0x20, 0x20), "?"}, {15, QColor(0x08, 0x48, 0x48), "A"}, {16, QColor(0xE0, 0xA0, 0x20), "S"}};
    for (const Tile &t : tiles)
        if (t.Index == Index)
            return TileIcon(24, t.Fill, t.Mark);
    return QIcon();
}

// The pointer is stored in the node as a number, and 0 or a null node gives null. It is valid as
// long as the device list keeps the object, which is why ClearDeviceList empties the tree before
// it deletes devices.
TKeloDevice *NodeDevice(const QTreeWidgetItem *Node)
{
    return Node ? reinterpret_cast<TKeloDevice *>(Node->data(0, DevTreeDeviceRole).value<quintptr>()) : nullptr;
}

TKeloQ60ComPort *NodePort(const QTreeWidgetItem *Node)
{
    return Node ? reinterpret_cast<TKeloQ60ComPort *>(Node->data(0, DevTreePortRole).value<quintptr>()) : nullptr;
}

// Columns keep their designed width, and grow where a text would be cut.
void FitColumns(QTableWidget *Grid, const int *Widths, int Count)
{
    // First fitted to the contents, then raised to the designed width: with a design of 60 a
    // content of 75 gives 75 and a content of 40 gives 60.
    for (int c = 0; c < Count; ++c) {
        Grid->resizeColumnToContents(c);
        Grid->setColumnWidth(c, std::max(Widths[c], Grid->columnWidth(c)));
    }
}

constexpr int DeviceColumnWidths[DevListColumnCount] = {23, 166, 60, 46, 33, 30, 29, 15, 67, 15};
constexpr int PropertyColumnWidths[2] = {126, 213};

bool HasPrefix(const std::string &Text, const std::string &Prefix)
{
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation

TFormKeloDevList::TFormKeloDevList(QWidget *Parent) : QMainWindow(Parent)
{
    setObjectName("FormKeloDevList");
    FormKeloDevList = this;
    // The order is fixed: CreateMenus puts the actions into the menus and into the tool bar, so
    // both must exist by then.
    CreateComponents();
    CreateActions();
    CreateMenus();
    if (AppTerminating)
        return;

    // The IBIS line format may be switched for this run.
    if (KeloIni) {
        // Starts from the present setting and is written back only when the switch was found on
        // the command line, so a missing switch changes nothing.
        bool tavo = KeloIni->ComUseTavoFormatIBIS;
        if (FindSwitchPlusMinus("IBIS8N1", tavo))
            KeloIni->ComUseTavoFormatIBIS = tavo;
    }
    WantedFeatureMask = 1;
    // The mask keeps bit 0 selected in either case; the setting decides only the value under it: 0
    // when the idle state is suppressed, 1 otherwise and without settings.
    WantedFeatureFlags = (KeloIni && KeloIni->SuppressRNGE7IdleState) ? 0 : 1;

    if (CanReceiver) {
        CanReceiver->Waiting = false;
        // The handlers look at the hooks when they are called, so a hook installed later is used
        // too. The last two are posted to the GUI thread because they touch the device list and
        // the status labels; the first three run where the receiver calls them.
        CanReceiver->SetEventHandlers(
            [](int Slot) -> uint8_t { return CanFAWindowModeHook ? CanFAWindowModeHook(Slot) : 0; },
            [](TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element) {
                if (CanElementValueHook)
                    CanElementValueHook(FA, Cycle, Value, Element);
            },
            [](int Slot) {
                if (CanFAWindowUpdateHook)
                    CanFAWindowUpdateHook(Slot);
            },
            [this](const TCanKeloFrame &Frame) {
                // The device list may be rebuilt meanwhile: look the sensor up on the GUI thread.
                PostToGuiThread(this, [this, Frame] {
                    if (CanReceiver && !AppTerminating)
                        CanReceiver->HandleStatusFrame(Frame, FindCanSensorOfNode(Frame.NodeId()));
                });
            },
            [this] {
                PostToGuiThread(this, [this] {
                    ResetCanPollState();
                    StatusPanels[1]->setText(" ");
                    StatusPanels[1]->setFrameShape(QFrame::NoFrame);
                });
            });
        CanReceiver->SetWantedFeatureFlags(WantedFeatureFlags, WantedFeatureMask);
    }

    InitDevListTexts(DevListMsgs);
    LoadDevListTexts();

    FirstActivation = true;
    // Until FormActivate sets ActionUpdateAllowed, UpdateActions returns at once, so signals
    // raised while the window is being built do not reach the rules.
    Rules.ActionsEnabled = false;
    Rules.ActionUpdateAllowed = false;
    Rules.TreeHasFocus = false;
    Rules.SelectedComPort = nullptr;
    Rules.SelectedAnalyzer = nullptr;
    Rules.SelectedFA = nullptr;
    WorkersMenuLevel = 0;

    Rules.SetInitialState();
    // Without settings the serial search starts switched on and the CAN search switched off.
    Rules.SetCreationState(KeloIni ? KeloIni->InterrogateCom : true, KeloIni ? KeloIni->InterrogateCAN : false);
    ApplyActionStates();

    setWindowTitle(Q(CaptionPrefix + DevListConstTexts.ProgramTitle));
    ArgumentGraphWindow = nullptr;
    // Comes after the texts are loaded, since the headings of the workers' list are taken from
    // them.
    WriteHeaderRows();
    PanelRightUpper->resize(PanelRightUpper->width(), 160);
    SplitterVertical->setSizes({160, 300});
    MenuItemToggleDeskMode->setEnabled(true);

    ApplyScreenColours(QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->depth() : 24);

    DefinitionBaseName = ExeBaseName;
    LoadProgramDefinitions(DataFolder + ExeBaseName);
    if (KeloIni && !KeloIni->CANDLL.empty())
        CanLibraryName = KeloIni->CANDLL;
    if (InstallFAWindowCommands)
        InstallFAWindowCommands(this);
    // Comes at the end because it is handed the finished window, with its actions, menus and grids
    // in place.
    InstallDeskCommands(this);
}

TFormKeloDevList::~TFormKeloDevList()
{
    bool closed = true;
    ClearDeviceList(closed);
    // The handlers hold a pointer to this window, so they are emptied before it is gone; a late
    // frame would otherwise call into a destroyed object.
    if (CanReceiver)
        CanReceiver->SetEventHandlers({}, {}, {}, {}, {});
    if (FormKeloDevList == this)
        FormKeloDevList = nullptr;
}

void TFormKeloDevList::ApplyScreenColours(int BitsPerPixel)
{
    if (BitsPerPixel < 16) {
        // Few colours: panels take the plain button face, the element colours stay.
        const QColor face = QApplication::palette().color(QPalette::Button);
        // Packed with red lowest, as BgrColour unpacks it: red 0xC8, green 0xD0 and blue 0xD4
        // become 0xD4D0C8.
        SharedPanelColor = uint32_t(face.red()) | uint32_t(face.green()) << 8 | uint32_t(face.blue()) << 16;
        return;
    }
    // Darker yellow, aqua and lime than the built-in ones read better on a white grid.
    ElemColorEA = 0xFF0000;   // blue
    // Red and green at 0xCD make the dark yellow. The aqua of ElemColorT2's neighbour ElemColorT1
    // has green and blue at 0xCD, and the lime of ElemColorF1 green alone.
    ElemColorEM = 0x00CDCD;
    ElemColorEI = 0xFF00FF;   // fuchsia
    ElemColorT1 = 0xCDCD00;
    ElemColorT2 = 0x800000;   // navy
    ElemColorT3 = 0x808000;   // teal
    ElemColorT4 = 0x800080;   // purple
    ElemColorF1 = 0x00CD00;
    ElemColorF = 0x008000;    // green
    ElemColorR = 0x0000FF;    // red
    ElemColorNone = 0x808080; // grey
    ElemColorAddr = 0x000000; // black
}

void TFormKeloDevList::CreateComponents()
{
    resize(850, 520);
    // Centres the window by moving it from the middle of the usable screen by half its own size.
    // Without a screen it stays where the window system puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    StatusBarDevList = new QStatusBar(this);
    StatusBarDevList->setObjectName("StatusBarDevList");
    StatusBarDevList->setSizeGripEnabled(false);
    // The widths are wishes, with the minimum capped at 200: 240 and 510 become 200, while 100 and
    // 50 stay. Panel 2 has the stretch factor and takes the rest of the bar.
    const int widths[4] = {240, 100, 510, 50};
    for (int i = 0; i < 4; ++i) {
        auto *l = new QLabel(" ", StatusBarDevList);
        l->setObjectName(QString("StatusPanel%1").arg(i));
        l->setMinimumWidth(std::min(widths[i], 200));
        if (i == 1)
            l->setAlignment(Qt::AlignCenter);
        StatusPanels[size_t(i)] = l;
        StatusBarDevList->addWidget(l, i == 2 ? 1 : 0);
    }
    setStatusBar(StatusBarDevList);

    ToolBarMain = new QToolBar(this);
    ToolBarMain->setObjectName("ToolBarMain");
    ToolBarMain->setMovable(false);
    ToolBarMain->setFixedHeight(34);
    addToolBar(ToolBarMain);
    // Shown with the developer's desk at the first activation.
    ToolBarMain->hide();
    ComboBoxFAFileName = new QComboBox(this);
    ComboBoxFAFileName->setObjectName("ComboBoxFAFileName");
    ComboBoxFAFileName->setToolTip("Name of functionarea description file");
    // The empty entry at index 0 is the one ClearDeviceList goes back to, so it has to stay first.
    ComboBoxFAFileName->addItem("");
    ComboBoxFAFileName->setMinimumWidth(120);
    ComboBoxFAFileName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);

    PanelAdvancedDesk = new QWidget(central);
    PanelAdvancedDesk->setObjectName("PanelAdvancedDesk");
    centralLayout->addWidget(PanelAdvancedDesk);
    auto *advLayout = new QHBoxLayout(PanelAdvancedDesk);
    advLayout->setContentsMargins(0, 0, 0, 0);
    SplitterHorizontal = new QSplitter(Qt::Horizontal, PanelAdvancedDesk);
    SplitterHorizontal->setObjectName("SplitterHorizontal");
    SplitterHorizontal->setChildrenCollapsible(false);
    advLayout->addWidget(SplitterHorizontal);

    PanelLeft = new QWidget(SplitterHorizontal);
    PanelLeft->setObjectName("PanelLeft");
    auto *leftLayout = new QVBoxLayout(PanelLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    LabelKeloWindows = new QLabel("KELO Devices", PanelLeft);
    LabelKeloWindows->setObjectName("LabelKeloWindows");
    LabelKeloWindows->setAutoFillBackground(true);
    {
        QFont f("Times New Roman");
        f.setPixelSize(21);
        LabelKeloWindows->setFont(f);
        QPalette p = LabelKeloWindows->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        p.setColor(QPalette::Window, QColor(0, 0, 128));
        LabelKeloWindows->setPalette(p);
    }
    leftLayout->addWidget(LabelKeloWindows);
    TreeNTDev = new QTreeWidget(PanelLeft);
    TreeNTDev->setObjectName("TreeNTDev");
    TreeNTDev->setHeaderHidden(true);
    TreeNTDev->setIndentation(19);
    TreeNTDev->setRootIsDecorated(true);
    TreeNTDev->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeNTDev->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeNTDev->setUniformRowHeights(true);
    // The filter reports the tree's gain and loss of focus to Rules.TreeHasFocus; see eventFilter.
    TreeNTDev->installEventFilter(this);
    leftLayout->addWidget(TreeNTDev);

    PanelRight = new QWidget(SplitterHorizontal);
    PanelRight->setObjectName("PanelRight");
    auto *rightLayout = new QVBoxLayout(PanelRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    SplitterVertical = new QSplitter(Qt::Vertical, PanelRight);
    SplitterVertical->setObjectName("SplitterVertical");
    SplitterVertical->setChildrenCollapsible(false);
    rightLayout->addWidget(SplitterVertical);

    PanelRightUpper = new QWidget(SplitterVertical);
    PanelRightUpper->setObjectName("PanelRightUpper");
    auto *upperLayout = new QVBoxLayout(PanelRightUpper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    // The grid's own headers are hidden and row 0 carries the headings, so the devices begin at
    // row 1. Row 1 exists even while the list is empty, and AddDeviceRow and CanDeviceQuery put
    // the first device there. Code that walks the devices therefore starts at 1, and row 0 can
    // stand for "not found".
    SortGridDeviceList = new QTableWidget(2, DevListColumnCount, PanelRightUpper);
    SortGridDeviceList->setObjectName("SortGridDeviceList");
    for (int c = 0; c < DevListColumnCount; ++c)
        SortGridDeviceList->setColumnWidth(c, DeviceColumnWidths[c]);
    SortGridDeviceList->verticalHeader()->setVisible(false);
    SortGridDeviceList->horizontalHeader()->setVisible(false);
    SortGridDeviceList->verticalHeader()->setDefaultSectionSize(17);
    SortGridDeviceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    SortGridDeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    SortGridDeviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SortGridDeviceList->setContextMenuPolicy(Qt::CustomContextMenu);
    upperLayout->addWidget(SortGridDeviceList);

    PanelRightLower = new QWidget(SplitterVertical);
    PanelRightLower->setObjectName("PanelRightLower");
    auto *lowerLayout = new QVBoxLayout(PanelRightLower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget(PanelRightLower);
    header->setObjectName("PanelPropsHeader");
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(2, 2, 2, 2);
    ImageDevPropsIcon = new QLabel(header);
    ImageDevPropsIcon->setObjectName("ImageDevPropsIcon");
    ImageDevPropsIcon->setFixedSize(16, 16);
    LabelDevice = new QLabel("Device:", header);
    LabelDevice->setObjectName("LabelDevice");
    LabelPropsDevDesk = new QLabel(header);
    LabelPropsDevDesk->setObjectName("LabelPropsDevDesk");
    headerLayout->addWidget(ImageDevPropsIcon);
    headerLayout->addWidget(LabelDevice);
    headerLayout->addWidget(LabelPropsDevDesk, 1);
    lowerLayout->addWidget(header);
    SortGridProperties = new QTableWidget(2, 2, PanelRightLower);
    SortGridProperties->setObjectName("SortGridProperties");
    SortGridProperties->setColumnWidth(0, PropertyColumnWidths[0]);
    SortGridProperties->setColumnWidth(1, PropertyColumnWidths[1]);
    SortGridProperties->horizontalHeader()->setStretchLastSection(true);
    SortGridProperties->verticalHeader()->setVisible(false);
    SortGridProperties->horizontalHeader()->setVisible(false);
    SortGridProperties->verticalHeader()->setDefaultSectionSize(17);
    SortGridProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lowerLayout->addWidget(SortGridProperties);
    SplitterHorizontal->setSizes({270, 580});
    SplitterHorizontal->setStretchFactor(1, 1);

    // The workers' desk is laid out by its own piece; here only its list for the header texts.
    PanelWorkersDesk = new QWidget(central);
    PanelWorkersDesk->setObjectName("PanelWorkersDesk");
    auto *workersLayout = new QVBoxLayout(PanelWorkersDesk);
    PanelWorkersFAList = new QWidget(PanelWorkersDesk);
    PanelWorkersFAList->setObjectName("PanelWorkersFAList");
    auto *faListLayout = new QVBoxLayout(PanelWorkersFAList);
    // Built like the device grid: row 0 for the headings and one empty row below it.
    SortGridWorkersFAList = new QTableWidget(2, 6, PanelWorkersFAList);
    SortGridWorkersFAList->setObjectName("SortGridWorkersFAList");
    SortGridWorkersFAList->verticalHeader()->setVisible(false);
    SortGridWorkersFAList->horizontalHeader()->setVisible(false);
    faListLayout->addWidget(SortGridWorkersFAList);
    workersLayout->addWidget(PanelWorkersFAList);
    centralLayout->addWidget(PanelWorkersDesk);
    PanelWorkersDesk->hide();

    // The grid follows first, because UpdateActions reads the grid's current row as well as the
    // tree's node.
    connect(TreeNTDev, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *Node, QTreeWidgetItem *) {
        SyncGridToTreeNode(Node);
        UpdateActions();
    });
    // A double click on a function area opens its window, as "Open FA window" (N) does; on
    // any other node it folds or unfolds the node.
    TreeNTDev->setExpandsOnDoubleClick(false);
    // A node without a device gives a null pointer, so the cast fails for the root and the ports
    // just as for analyzers and sensors, and the node is folded or unfolded.
    connect(TreeNTDev, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *Node, int) {
        auto *device = reinterpret_cast<TKeloDevice *>(Node->data(0, DevTreeDeviceRole).value<quintptr>());
        if (!dynamic_cast<TKeloFA *>(device)) {
            Node->setExpanded(!Node->isExpanded());
            return;
        }
        if (TreeNTDev->currentItem() != Node)
            TreeNTDev->setCurrentItem(Node);
        // The action's state is worked out for the node just made current before it is asked; an
        // action that is greyed for this node is not triggered.
        UpdateActions();
        if (QAction *open = Action(ActionOpenFAWin); open->isEnabled())
            open->trigger();
    });
    // While the tree is being built the selection moves without the user, and the properties are
    // left as they are.
    connect(SortGridDeviceList, &QTableWidget::currentCellChanged, this, [this](int Row, int, int, int) {
        if (!TreeBuilding)
            ShowDeviceProperties(Row);
    });
    // A click on the current row after the tree showed a node without a device shows the
    // row's device again (the row shown already is not rebuilt).
    connect(SortGridDeviceList, &QTableWidget::cellClicked, this, [this](int Row, int) {
        if (!TreeBuilding)
            ShowDeviceProperties(Row);
    });
    auto popup = [this](QWidget *W, const QPoint &Pos) {
        if (W == TreeNTDev)
            if (QTreeWidgetItem *n = TreeNTDev->itemAt(Pos))
                TreeNTDev->setCurrentItem(n);
        // Brought up to date right before the menu opens, so that its entries fit the present
        // selection.
        UpdateActions();
        PopupMenuDevTree->popup(W->mapToGlobal(Pos));
    };
    // A scrolling view reports the position within its viewport, so it has to be turned into a
    // screen position from there and not from the tree widget itself.
    connect(TreeNTDev, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint &p) { popup(TreeNTDev->viewport(), p); });
    connect(SortGridDeviceList, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint &p) { popup(SortGridDeviceList->viewport(), p); });
}

void TFormKeloDevList::CreateActions()
{
    // The number of an action is its place in DevListActionDefs, in Actions and in the arrays of
    // Rules alike. A new action has to be entered at the same place in all of them.
    for (int i = 0; i < DevListActionCount; ++i) {
        const TDevListActionDef &d = DevListActionDefs[size_t(i)];
        auto *a = new QAction(Q(d.Caption), this);
        a->setObjectName(d.Name);
        a->setToolTip(Q(d.Hint));
        a->setStatusTip(Q(d.Hint));
        // An empty key text leaves the action without a shortcut.
        if (*d.Key)
            a->setShortcut(QKeySequence(Q(d.Key)));
        a->setIcon(ActionIcon(d.ImageIndex));
        // Added to the window itself, so that the shortcut also works for an action whose menu is
        // closed or whose tool bar is hidden.
        addAction(a);
        Actions[size_t(i)] = a;
    }
    Action(ActionToggleComUsage)->setCheckable(true);
    Action(ActionToggleCANUsage)->setCheckable(true);
    connect(Action(ActionInterrogateDeviceList), &QAction::triggered, this,
            [this] { ActionInterrogateDeviceListExecute(); });
    // Not started twice, nor during a search, since both empty the same list. The actions are
    // greyed while the list is cleared, and UpdateActions brings them back for the tree that holds
    // just its root.
    connect(Action(ActionNew), &QAction::triggered, this, [this] {
        if (NewRunning || SearchRunning)
            return;
        NewRunning = true;
        DisableAllActions();
        bool closed = true;
        ClearDeviceList(closed);
        ResetTree();
        UpdateActions();
        RefreshWorkersMenu();
        NewRunning = false;
    });
    // The box is written to the settings at once, and the actions are judged again because
    // RuleInput passes this setting to the rules.
    connect(Action(ActionToggleComUsage), &QAction::triggered, this, [this](bool On) {
        if (KeloIni)
            KeloIni->InterrogateCom = On;
        UpdateActions();
    });
    connect(Action(ActionToggleCANUsage), &QAction::triggered, this, [this](bool On) {
        if (KeloIni)
            KeloIni->InterrogateCAN = On;
        UpdateActions();
    });
}

void TFormKeloDevList::CreateMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName("MainMenuDevList");
    // The order must follow the constants SubMenuFile, SubMenuView, SubMenuWindows and
    // SubMenuHelp: they index SubMenus here, and ApplyActionStates pairs the same places with
    // Rules.SubMenuEnabled.
    const char *names[DevListSubMenuCount] = {"SubMenuFile", "SubMenuView", "SubMenuWindows", "SubMenuHelp"};
    const char *captions[DevListSubMenuCount] = {"File", "View", "Windows", "?"};
    for (int i = 0; i < DevListSubMenuCount; ++i) {
        SubMenus[size_t(i)] = bar->addMenu(captions[i]);
        SubMenus[size_t(i)]->setObjectName(names[i]);
    }
    QMenu *file = SubMenus[SubMenuFile];
    file->addAction(Action(ActionEditISettings));
    file->addAction(Action(ActionInterrogateDeviceList));
    file->addSeparator();
    file->addAction(Action(ActionNew));
    file->addAction(Action(ActionReadFAFile));
    file->addAction(Action(ActionWriteFAFile));
    file->addSeparator();
    file->addAction(Action(ActionAnaRunKeloAssign));
    file->addAction(Action(ActionAnaRunQ60_Assistant));
    file->addAction(Action(ActionAnaRunQ60_Update));
    file->addAction(Action(ActionAnaRunQ60_Boot));
    file->addAction(Action(ActionSenRunKeloCanAddressTool));
    file->addSeparator();
    file->addAction(Action(ActionPrint));
    // This entry is no numbered action; ApplyActionStates enables it separately from
    // Rules.PrintAllowed.
    MenuItemPrinterSetup = file->addAction("Printer Setup");
    MenuItemPrinterSetup->setObjectName("MenuItemPrinterSetup");
    file->addSeparator();
    MenuItemExit = file->addAction("Exit Q60Desk");
    MenuItemExit->setObjectName("MenuItemExit");
    connect(MenuItemExit, &QAction::triggered, this, [this] { close(); });

    QMenu *view = SubMenus[SubMenuView];
    view->addAction(Action(ActionOpenAllRelFAWins));
    view->addAction(Action(ActionCloseAllRelFAWins));
    view->addAction(Action(ActionOpenFAGraph));
    view->addSeparator();
    view->addAction(Action(ActionShowCycleTabList));
    view->addSeparator();
    view->addAction(Action(ActionCommuTestAdv));
    view->addSeparator();
    MenuItemToggleDeskMode = Action(ActionToggleDeskMode);
    view->addAction(MenuItemToggleDeskMode);
    view->addSeparator();
    const std::pair<TDevListAction, const char *> layouts[] = {
        {ActionRestoreDefaultLayout, "Restore Default Layout"},
        {ActionLoadLastLayout, "Load Last Layout"},
        {ActionLoadManuallyStoredLayout, "Load Stored Layout"},
        {ActionStoreLayoutManually, "Store Current Layout"}};
    // The text is set on the shared action, so it changes wherever that action is shown.
    for (const auto &[a, caption] : layouts) {
        Action(a)->setText(caption);
        view->addAction(Action(a));
    }

    QMenu *windows = SubMenus[SubMenuWindows];
    windows->addAction(Action(ActionArrangeFAWins));
    windows->addSeparator();

    QMenu *help = SubMenus[SubMenuHelp];
    Action(ActionShowHelpIndex)->setText("Help Index");
    Action(ActionShowHelp)->setText("Help");
    Action(ActionShowAbout)->setText("About");
    help->addAction(Action(ActionShowHelpIndex));
    help->addAction(Action(ActionShowHelp));
    help->addSeparator();
    help->addAction(Action(ActionShowAbout));

    ToolBarMain->addAction(Action(ActionInterrogateDeviceList));
    ToolBarMain->addSeparator();
    ToolBarMain->addAction(Action(ActionToggleComUsage));
    ToolBarMain->addAction(Action(ActionToggleCANUsage));
    // The tool bar makes the button when the action is added, so asking for it earlier would give
    // null.
    ToolButtonComUsage = qobject_cast<QToolButton *>(ToolBarMain->widgetForAction(Action(ActionToggleComUsage)));
    ToolButtonCANUsage = qobject_cast<QToolButton *>(ToolBarMain->widgetForAction(Action(ActionToggleCANUsage)));
    ToolBarMain->addSeparator();
    ToolBarMain->addAction(Action(ActionNew));
    ToolBarMain->addAction(Action(ActionReadFAFile));
    ToolBarMain->addAction(Action(ActionWriteFAFile));
    ToolBarMain->addSeparator();
    ToolBarMain->addAction(Action(ActionOpenAllRelFAWins));
    ToolBarMain->addAction(Action(ActionOpenFAGraph));
    ToolBarMain->addAction(Action(ActionCommuTestAdv));
    ToolBarMain->addSeparator();
    ToolBarMain->addAction(Action(ActionPrint));
    ToolBarMain->addSeparator();
    ToolBarMain->addWidget(ComboBoxFAFileName);
    ToolBarMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBarMain->setIconSize(QSize(24, 24));

    PopupMenuDevTree = new QMenu(this);
    PopupMenuDevTree->setObjectName("PopupMenuDevTree");
    PopupMenuDevTree->addAction(Action(ActionOpenFAWin));
    PopupMenuDevTree->addAction(Action(ActionOpenAllRelFAWins));
    PopupMenuDevTree->addAction(Action(ActionCloseAllRelFAWins));
    PopupMenuDevTree->addSeparator();
    PopupMenuDevTree->addAction(Action(ActionAnaCancelInstMode));
    PopupMenuDevTree->addSeparator();
    for (TDevListAction a : {ActionAnaRunKeloAssign, ActionAnaRunQ60_Assistant, ActionAnaRunQ60_Update,
                             ActionAnaRunQ60_Boot, ActionSenRunKeloCanAddressTool, ActionAnaRunKeloSniffer,
                             ActionAnaStoreMemImage})
        PopupMenuDevTree->addAction(Action(a));
    PopupMenuDevTree->addSeparator();
    PopupMenuDevTree->addAction("(In&fo)")->setObjectName("Info1");
    // A greyed entry under the mouse puts its hint, which says what it needs, into the
    // status bar too: the menus show the hints of enabled entries only.
    for (QMenu *m : {SubMenus[SubMenuFile], SubMenus[SubMenuView], PopupMenuDevTree})
        m->installEventFilter(this);
}

void TFormKeloDevList::LoadDevListTexts()
{
    // Starts from the built-in texts, so that a change of language does not keep texts of the one
    // before it. With no language file named they stay in force.
    InitDevListTexts(DevListMsgs);
    const std::string language = KeloIni ? KeloIni->LanguageFileName : std::string();
    if (language.empty())
        return;
    TMsgs consts;
    LoadFormTexts(GetProgLanguageFileName(language), this, &consts, &DevListMsgs);
    // The order here is the order of the texts in the language file. An empty text leaves the
    // built-in one in place, so a missing entry does not blank a title.
    std::string *targets[5] = {&DevListConstTexts.ProgramTitle, &DevListConstTexts.InvalidAddressText,
                               &DevListConstTexts.KfaHeaderSection, &DevListConstTexts.KfaCompanyLine,
                               &DevListConstTexts.KfaVersionText};
    for (int i = 0; i < 5; ++i) {
        const std::string t = GetMsg(consts, i);
        if (!t.empty())
            *targets[i] = t;
    }
}

void TFormKeloDevList::WriteHeaderRows()
{
    for (int c = 0; c < DevListColumnCount; ++c)
        SortGridDeviceList->setItem(0, c, new QTableWidgetItem(DevListHeaderTexts[size_t(c)]));
    SortGridProperties->setItem(0, 0, new QTableWidgetItem("Property"));
    SortGridProperties->setItem(0, 1, new QTableWidgetItem("Value"));
    // Message numbers for the six columns; the -1 gives the first one an empty heading.
    const int workers[6] = {-1, 94, 95, 96, 100, 97};
    for (int c = 0; c < 6; ++c)
        SortGridWorkersFAList->setItem(0, c, new QTableWidgetItem(workers[c] < 0 ? "" : Q(DevListMsg(workers[c]))));
    for (QTableWidget *g : {SortGridDeviceList, SortGridProperties, SortGridWorkersFAList})
        for (int c = 0; c < g->columnCount(); ++c)
            if (QTableWidgetItem *it = g->item(0, c)) {
                QFont f = it->font();
                f.setBold(true);
                it->setFont(f);
                it->setBackground(palette().button());
            }
    FitColumns(SortGridDeviceList, DeviceColumnWidths, DevListColumnCount);
    FitColumns(SortGridProperties, PropertyColumnWidths, 1);
}

// ---------------------------------------------------------------------------
// Lifecycle

std::string TFormKeloDevList::FileTypeOfferText()
{
    return DevListMsg(130) + ExeBaseName + DevListMsg(131) + "\r\n" + DevListMsg(132) + "\r\n\r\n" + DevListMsg(135);
}

TSwitchGrammar Q60DeskSwitchGrammar()
{
    TSwitchGrammar g("Q60Desk");
    AddKeloIniSwitches(g, KeloIniLanguage | KeloIniLink | KeloIniCan | KeloIniSearch | KeloIniDesk | KeloIniLinkTests);
    // The constructor reads this switch through FindSwitchPlusMinus, so the name must be the same
    // in both places.
    g.PlusMinus("IBIS8N1");
    AddSystemSwitches(g, false);
    // A recording or function-area file, as the desktop opens it: an absolute path, which a
    // switch of the "/" form never is.
    g.Parameters(1, "file");
    return g;
}

// The command line is read when there is no reading yet or when the current one was made for
// another program name. Later calls get the same stored reading, so callers may ask for it as
// often as they like.
const TSwitchReading &Q60DeskSwitches()
{
    if (CurrentSwitchReading() == nullptr || CurrentSwitchReading()->Program() != "Q60Desk")
        UseSwitchReading(ReadSwitches(Q60DeskSwitchGrammar(), CommandLineParams()));
    return *CurrentSwitchReading();
}

bool TFormKeloDevList::GetFileArgument(std::string &FileName, std::string &Extension)
{
    FileName.clear();
    Extension.clear();
    const std::vector<std::string> &files = Q60DeskSwitches().Parameters();
    // Whatever is given is taken as the file, and its reading says why it is none to open.
    if (files.empty() || files.front().empty())
        return false;
    std::filesystem::path p(files.front());
    // A bare name is looked for in the documents folder, while a name with a directory is taken as
    // given: "a.KFA" gets DocsFolder in front, "data/a.KFA" does not.
    if (!p.has_parent_path())
        p = std::filesystem::path(DocsFolder) / p;
    FileName = p.string();
    Extension = p.extension().string();
    return true;
}

namespace {

std::string FileTypeParams()
{
    // Both the registration and its check take the parameters from here. When this text changes,
    // an existing registration no longer matches and FormActivate offers to renew it.
    return std::string("/M-") + (IsAppDataInExeDir() ? " -APPDATAINEXEDIR" : "");
}

struct TFileType {
    const char *Ext;
    int Icon;
};
constexpr TFileType DeskFileTypes[] = {{".DXR", 1}, {".SIG", 1}, {".KFA", 2}};

std::string OpenCommandText()
{
    // The quotes keep paths with blanks together as one argument each; the shell puts the file's
    // name in place of %1.
    return "\"" + ExeFullPath + "\" \"%1\" " + FileTypeParams();
}

std::string ProgramFileName()
{
    return std::filesystem::path(ExeFullPath).filename().string();
}

} // namespace

// Every extension and then the two application keys must hold exactly what RegisterFileTypes would
// write; the first difference ends with false and leads to the offer. An empty value name means
// the default value of a key. A registry error is reported and also counts as not registered.
bool TFormKeloDevList::FileTypesRegistered()
{
    try {
        TRegistry reg;
        reg.RootKey = HKEY_CLASSES_ROOT;
        for (const TFileType &t : DeskFileTypes)
            if (!FileTypeRegistrationMatches(reg, t.Ext, t.Icon, FileTypeParams()))
                return false;
        const std::string app = "Applications\\" + ProgramFileName();
        if (!reg.OpenKeyReadOnly(app + "\\Shell") || reg.ReadString("") != "Open")
            return false;
        reg.CloseKey();
        if (!reg.OpenKeyReadOnly(app + "\\Shell\\Open\\Command") || reg.ReadString("") != OpenCommandText())
            return false;
        reg.CloseKey();
        return true;
    } catch (const std::exception &) {
        ShowWarningMsg(DevListMsg(137));
        return false;
    }
}

void TFormKeloDevList::RegisterFileTypes()
{
    try {
        TRegistry reg;
        reg.RootKey = HKEY_CLASSES_ROOT;
        for (const TFileType &t : DeskFileTypes)
            RegisterFileType(reg, t.Ext, t.Icon, FileTypeParams());
        const std::string app = "Applications\\" + ProgramFileName();
        // The parts are chained with "and": when the first key cannot be written the second is not
        // tried, and a failure of either ends in the same message.
        bool ok = reg.OpenKey(app + "\\Shell", true) && reg.WriteString("", "Open");
        reg.CloseKey();
        ok = ok && reg.OpenKey(app + "\\Shell\\Open\\Command", true) && reg.WriteString("", OpenCommandText());
        reg.CloseKey();
        if (!ok)
            ShowWarningMsg(DevListMsg(136));
    } catch (const std::exception &) {
        ShowWarningMsg(DevListMsg(136));
    }
}

void TFormKeloDevList::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    // Put off until the event loop runs again, so that the window is up before FormActivate opens
    // boxes or starts a search. Several show events may queue several calls; the later ones end at
    // its first test.
    if (FirstActivation)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
}

// Does the work that needs a visible window, in this order: messages, desk layout, file from the
// command line, CAN access, and then either the search or the tree of what is already there. The
// order counts, because the file decides whether a search is run and the CAN result decides what
// may be searched.
void TFormKeloDevList::FormActivate()
{
    if (AppTerminating || !FirstActivation)
        return;
    // Cleared before anything else, because the boxes below let events through and a second call
    // could arrive during them.
    FirstActivation = false;

    if (!LineRefusals.empty())
        ShowErrorMsg(LineRefusals);
    if (!FileTypesRegistered()) {
        if (AskYesNo(FileTypeOfferText()))
            RegisterFileTypes();
    }

    const bool workers = KeloIni && KeloIni->UseingWorkersDesk;
    ToolBarMain->setVisible(!workers);
    PanelAdvancedDesk->setVisible(!workers);
    PanelWorkersDesk->setVisible(workers);
    PanelWorkersFAList->setVisible(false);

    Rules.ActionsEnabled = true;
    Rules.ActionUpdateAllowed = true;
    bool kfaRead = false, kfaFailed = false, graphShown = false;
    int canResult = 0;

    std::string file, ext;
    if (GetFileArgument(file, ext)) {
        std::string up = ext;
        // The detour over unsigned char is needed because toupper is undefined for negative
        // values, which a plain char can hold.
        std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        // A name without extension is taken as a KFA file: "area" becomes "area.KFA".
        if (up.empty() || up == ".KFA") {
            if (up.empty())
                file += ".KFA";
            // A file of CAN devices finds them only with CAN access open.
            if (KeloIni && KeloIni->InterrogateCAN && KfaFileHasCanDevices(file)) {
                const auto dispatch = [] {
                    if (CanReceiver)
                        CanReceiver->DispatchFrames();
                };
                // If the first opening fails, the interface is closed and opened once more with
                // the second argument set. The outcome is not examined here; the file is read
                // either way, and the block below judges CAN access.
                if (OpenCanInterface(nullptr, false, dispatch) != 0) {
                    CloseCanInterface();
                    OpenCanInterface(nullptr, true, dispatch);
                }
            }
            kfaRead = ReadKfaFileArgument && ReadKfaFileArgument(this, file);
            // Set only when a file was given, which separates "no file" from "file not read".
            // Either a read or a failed file keeps the search from starting.
            kfaFailed = !kfaRead;
        } else if (up == ".SIG" || up == ".DXR") {
            graphShown = OpenSignalFileArgument && OpenSignalFileArgument(this, file);
        }
        if (kfaFailed)
            ShowWarningMsg(DevListMsg(98) + file);
    }

    if (!AppTerminating) {
        // A comparison of texts: an empty name or a single blank is not greater than " ", and then
        // no library is loaded.
        if (CanLibraryName > " ") {
            canResult = OpenCanInterface(nullptr, false, [] {
                if (CanReceiver)
                    CanReceiver->DispatchFrames();
            });
            if (canResult != 0) {
                CloseCanInterface();
                // The second try passes the user's wish for CAN instead of false; its result
                // replaces the first one.
                canResult = OpenCanInterface(nullptr, KeloIni && KeloIni->InterrogateCAN, [] {
                    if (CanReceiver)
                        CanReceiver->DispatchFrames();
                });
            }
        } else {
            // Anything but 0 counts as no access, so the CAN search is switched off below as it is
            // after a failed opening.
            canResult = -1;
        }
        // Joined with the earlier state, so that an open bus does not release an action the rules
        // had barred.
        Rules.Enabled[ActionToggleCANUsage] = Rules.Enabled[ActionToggleCANUsage] && canResult == 0;
    }
    if (KeloIni) {
        KeloIni->InterrogateCAN = KeloIni->InterrogateCAN && canResult == 0;
        // With CAN gone the serial search is switched on, so that at least one of the two remains.
        if (!KeloIni->InterrogateCAN)
            KeloIni->InterrogateCom = true;
    }
    ApplyActionStates();
    // setChecked does not raise triggered, so the handlers of CreateActions do not run and the
    // settings keep their values.
    Action(ActionToggleComUsage)->setChecked(Rules.Enabled[ActionToggleComUsage] && KeloIni && KeloIni->InterrogateCom);
    Action(ActionToggleCANUsage)->setChecked(Rules.Enabled[ActionToggleCANUsage] && KeloIni && KeloIni->InterrogateCAN);

    const bool startSearch = KeloIni && KeloIni->StartWithInterrogation;
    if (startSearch && !kfaRead && !kfaFailed && !graphShown) {
        // Lets the window be painted first; the search occupies the GUI thread for a long time.
        QCoreApplication::processEvents();
        ActionInterrogateDeviceListExecute();
    } else {
        // Without a search at the start the list is emptied, unless a KFA file has just filled it.
        // With the search wanted but held back by a file, the tree is built from the rows there
        // are.
        if (!startSearch) {
            if (!kfaRead) {
                bool closed = true;
                ClearDeviceList(closed);
                ResetTree();
            }
        } else {
            if (KeloIni && KeloIni->InterrogateCAN)
                BuildCanTreePart();
            if (KeloIni && KeloIni->InterrogateCom)
                BuildComTreePart();
        }
        PanelLeftResize();
        if (TreeNTDev->isVisible() && TreeNTDev->isEnabled())
            TreeNTDev->setFocus();
        UpdateActions();
        RefreshWorkersMenu();
    }
    if (DataModulePubComp && DataModulePubComp->TimerShowChildForm) {
        if (graphShown)
            DataModulePubComp->TimerShowChildForm->start();
        else
            DataModulePubComp->TimerShowChildForm->stop();
    }
}

void TFormKeloDevList::resizeEvent(QResizeEvent *Event)
{
    QMainWindow::resizeEvent(Event);
    // The file-name box takes what the tool bar leaves, but never less than 120 pixels
    // (it expands within the bar; see CreateComponents).
    RefreshWorkersMenu();
}

void TFormKeloDevList::keyPressEvent(QKeyEvent *Event)
{
    // Escape leads from a lower level of the workers' menu back to the first one. In any other
    // state the key goes on to the main window.
    if (Event->modifiers() == Qt::NoModifier && Event->key() == Qt::Key_Escape && KeloIni &&
        KeloIni->UseingWorkersDesk && WorkersMenuLevel != 0) {
        WorkersMenuLevel = 0;
        RefreshWorkersMenu();
        return;
    }
    QMainWindow::keyPressEvent(Event);
}

bool TFormKeloDevList::eventFilter(QObject *Watched, QEvent *Event)
{
    if (auto *menu = qobject_cast<QMenu *>(Watched); menu && Event->type() == QEvent::MouseMove) {
        QAction *a = menu->actionAt(static_cast<QMouseEvent *>(Event)->position().toPoint());
        if (a && !a->isSeparator() && !a->isEnabled())
            a->showStatusText(this);
    } else if (menu && Event->type() == QEvent::Hide) {
        // An empty tip takes the hint out of the status bar when the menu goes; otherwise the text
        // of the last greyed entry would remain.
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(this, &tip);
    }
    // Watches only and passes the event on, so the tree itself still handles its change of focus.
    // The grid is put on the tree's node before the rules learn that the tree has the focus.
    if (Watched == TreeNTDev) {
        if (Event->type() == QEvent::FocusIn) {
            SyncGridToTreeNode(TreeNTDev->currentItem());
            Rules.TreeHasFocus = true;
        } else if (Event->type() == QEvent::FocusOut) {
            Rules.TreeHasFocus = false;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TFormKeloDevList::closeEvent(QCloseEvent *Event)
{
    // The signal goes out only after FormCloseQuery has agreed; RunDeskWindow ties the end of the
    // program to it.
    if (FormCloseQuery()) {
        Event->accept();
        emit MainWindowClosed();
    } else {
        Event->ignore();
    }
}

// Quitting is queued, so the close event is finished before the event loop ends. When a
// termination signal ended the loop instead, the window is still visible and is closed here, which
// runs the same steps as a close by the user.
int RunDeskWindow(TFormKeloDevList &Form)
{
    // The program ends with its main window, whatever other windows are still about.
    QObject::connect(&Form, &TFormKeloDevList::MainWindowClosed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    Form.show();
    const int result = TerminationSignals::RunEventLoop();
    if (TerminationSignals::Caught() && Form.isVisible()) {
        // Stopped first: a recording's question on the window's close, which nobody answers,
        // would keep its area measuring.
        if (TFormKeloDevList::StopAllFAMeasurements)
            TFormKeloDevList::StopAllFAMeasurements();
        Form.close();
    }
    return result;
}

// Closes in stages, and each stage can stop the next: when a function-area window refuses, the
// other windows are not asked, and when either group refuses, devices and bus stay as they are and
// the main window remains open.
bool TFormKeloDevList::FormCloseQuery()
{
    // Closing windows can let events through, and a second close request arriving meanwhile is
    // refused instead of starting the sequence again.
    if (Closing)
        return false;
    Closing = true;
    CloseProcessWindow();
    // Triggered before the windows close, so that it still finds them open.
    Action(ActionStoreLayoutOnExit)->trigger();
    StatusPanels[2]->setText(Q(DevListMsg(66)));
    // The graphs of files and the other windows close too, so that nothing keeps the program
    // (and the simulator started with it) running once the main window is gone.
    const bool allClosed =
        (!CloseAllFAWindows || CloseAllFAWindows(this)) && (!CloseOtherWindows || CloseOtherWindows(this));
    bool canClose = false;
    if (allClosed) {
        for (uintptr_t h : ToolWindowHandles)
            PostCloseRequest(HWND(h));
        bool closed = true;
        ClearDeviceList(closed);
        // From here on the queries, the search and the handlers that test this flag return without
        // touching the list that was just emptied.
        AppTerminating = true;
        StatusPanels[2]->setText(" ");
        // Has to come before CloseCanInterface, since a frame can be sent only while the bus is
        // open.
        if (IsCanOpen() && CanReceiver)
            CanReceiver->SendModeFrameClass7(0);
        CloseCanInterface();
        canClose = true;
    } else {
        AppTerminating = false;
        StatusPanels[2]->setText(" ");
    }
    Closing = false;
    return canClose;
}

// ---------------------------------------------------------------------------
// Actions

TDevListRuleInput TFormKeloDevList::RuleInput() const
{
    // A snapshot of everything the rules look at, so that they need no access to the widgets.
    // Without settings the fields keep the defaults of the structure.
    TDevListRuleInput in;
    if (KeloIni) {
        in.InterrogateCom = KeloIni->InterrogateCom;
        in.InterrogateCAN = KeloIni->InterrogateCAN;
        in.UseingWorkersDesk = KeloIni->UseingWorkersDesk;
    }
    in.CanOpen = IsCanOpen();
    if (QTreeWidgetItem *n = TreeNTDev->currentItem()) {
        in.TreeNode.Exists = true;
        // The first top-level node is the root; it carries neither device nor port, so the rules
        // are told separately that it is the one.
        in.TreeNode.IsFirst = n == TreeNTDev->topLevelItem(0);
        in.TreeNode.Device = NodeDevice(n);
        in.TreeNode.Port = NodePort(n);
        in.TreeNode.Text = S(n->text(0));
        in.TreeNode.ParentPort = NodePort(n->parent());
    }
    in.TreeNodeCount = TreeNTDev->topLevelItemCount();
    in.GridObject = RowObject(SortGridDeviceList->currentRow());
    // Row 0 is the heading. In this list the device hangs on column 1, not on column 0 as in the
    // device grid.
    if (SortGridWorkersFAList->currentRow() > 0)
        if (QTableWidgetItem *it = SortGridWorkersFAList->item(SortGridWorkersFAList->currentRow(), 1))
            in.WorkersObject = reinterpret_cast<TKeloDevice *>(it->data(DevTreeDeviceRole).value<quintptr>());
    in.FirstFAInDeviceList = FirstFAInDeviceList();
    return in;
}

void TFormKeloDevList::UpdateActions()
{
    // The search holds this back while it adds rows and builds the tree, so the actions stay
    // greyed in spite of the selection signals.
    if (!Rules.ActionUpdateAllowed)
        return;
    Rules.OnInstallSaveCallback = [this] {
        if (SaveMainWindowSettings)
            SaveMainWindowSettings(this);
    };
    Rules.UpdateActions(RuleInput());
    ApplyActionStates();
}

void TFormKeloDevList::DisableAllActions()
{
    // Greys the actions but does not bar the next UpdateActions, which would bring them back. The
    // search therefore clears ActionUpdateAllowed after this call.
    Rules.DisableAllActions(KeloIni && KeloIni->UseingWorkersDesk);
    ApplyActionStates();
}

void TFormKeloDevList::RefreshWorkersMenu()
{
    RefreshWorkersDeskMenu(this);
}

void TFormKeloDevList::ApplyActionStates()
{
    for (int i = 0; i < DevListActionCount; ++i) {
        QAction *a = Actions[size_t(i)];
        a->setEnabled(Rules.Enabled[i]);
        a->setVisible(Rules.Visible[i]);
        // The hint (the action's own, or the language file's) and, while the selection
        // greys the entry, what it needs.
        QString hint = a->toolTip();
        const QString old = a->property("q60HintReason").toString();
        // The reason added last time is remembered in a property and cut off first, or each update
        // would append another one. If the hint was replaced meanwhile, for instance by a language
        // file, it no longer ends with that reason and nothing is cut.
        if (!old.isEmpty() && hint.endsWith(old))
            hint.chop(old.size());
        const QString reason =
            Rules.DisabledReason[i].empty() ? QString() : Q(" (greyed: " + Rules.DisabledReason[i] + ")");
        a->setProperty("q60HintReason", reason);
        a->setToolTip(hint + reason);
        // The status bar cuts its line at the window's width: a greyed entry puts its name
        // and the short reason there.
        a->setStatusTip(Rules.DisabledShortReason[i].empty()
                            ? hint
                            : QString(a->text()).remove('&') + Q(" greyed: " + Rules.DisabledShortReason[i]));
    }
    for (int i = 0; i < DevListSubMenuCount; ++i)
        SubMenus[size_t(i)]->setEnabled(Rules.SubMenuEnabled[i]);
    SortGridDeviceList->setEnabled(Rules.GridsEnabled);
    SortGridProperties->setEnabled(Rules.GridsEnabled);
    MenuItemPrinterSetup->setEnabled(Rules.PrintAllowed);
}

// ---------------------------------------------------------------------------
// Device search

namespace {

// The bar's units of one step of the search.
constexpr int SearchStepUnits = 100;

// The probes of the serial part on one port: the IBIS baud rates tried at each address (a
// rate that is no positive number is left out, as opening a port with it cannot succeed)
// and how many probes a port takes.
struct TSerialProbes {
    std::vector<int> IbisRates;
    int PerPort = 0;
};

// Counts the probes so that the bar knows its length before the search starts. For addresses 0 to
// 10: J1708 goes to 3 and gives 4, IBIS with the seven standard rates gives 11 * 7 = 77, both
// together 81, and neither of them 11 for VKX. The limits must stay the same as in the loops of
// KeloComDeviceQuery, or the bar ends early or late.
TSerialProbes SerialProbes(bool WithIBIS, bool WithJ1708, int MinAddress, int MaxAddress,
                           const TStringList &IbisBaudTexts)
{
    TSerialProbes p;
    if (IbisBaudTexts.Count() > 0) {
        for (int i = 0; i < IbisBaudTexts.Count(); ++i) {
            // A text that is no usable rate falls back to 0 and is left out.
            const int rate = StrToEffectiveBaudRate(IbisBaudTexts[i], 0);
            if (rate > 0)
                p.IbisRates.push_back(rate);
        }
    } else {
        p.IbisRates = {1200, 2400, 4800, 9600, 14400, 19200, 38400};
    }
    // A reversed range gives no probes at all, and the query itself returns false for it.
    if (MinAddress > MaxAddress)
        return p;
    // A lower limit above 3 would make this negative: 3 - 5 + 1 = -1, which becomes 0.
    const int j1708 = WithJ1708 ? std::max(0, std::min(MaxAddress, 3) - MinAddress + 1) : 0;
    const int ibis = WithIBIS ? std::max(0, std::min(MaxAddress, 63) - MinAddress + 1) * int(p.IbisRates.size()) : 0;
    const int vkx = (!WithIBIS && !WithJ1708) ? MaxAddress - MinAddress + 1 : 0;
    p.PerPort = j1708 + ibis + vkx;
    return p;
}

// The ports of the port list the serial part probes (Ports empty: all of them), up to the
// first entry that is no service port.
int PortsToProbe(const TStringList &Ports)
{
    int n = 0;
    // Stops at the same entry and uses the same port test as the loop of KeloComDeviceQuery, so
    // that the count fits the work.
    for (int i = 0; Q60ComPortList && i < Q60ComPortList->Count(); ++i) {
        auto *port = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
        if (!port)
            break;
        if (Ports.Count() == 0 || Ports.IndexOf(port->Port()) >= 0)
            ++n;
    }
    return n;
}

} // namespace

// Every step has 100 units, and Position is a share of the current one: in step 1 of 4, position 5
// of 10 gives 100 + 50 = 150 of 400. Position and step are clamped and the sum is capped, so late
// or odd reports cannot push the bar past its end. Without a process window or steps nothing
// happens.
void TFormKeloDevList::SetSearchProgress(int Position, int Max)
{
    if (!ProcessWin || SearchSteps <= 0)
        return;
    const int step = std::clamp(SearchStep, 0, SearchSteps);
    const int within = Max > 0 ? std::clamp(Position, 0, Max) * SearchStepUnits / Max : 0;
    ProcessWin->ProgressBar->setMaximum(SearchSteps * SearchStepUnits);
    ProcessWin->ProgressBar->setValue(std::min(step * SearchStepUnits + within, SearchSteps * SearchStepUnits));
}

// Runs the whole search: close windows, empty the list, query CAN and then the serial ports, build
// the tree part of each, and select the first serial analyzer. Events are processed on the way, so
// the user may cancel or the program may end in the middle; SearchRunning turns away a second
// start, and AppTerminating is tested again after each stage.
void TFormKeloDevList::ActionInterrogateDeviceListExecute()
{
    if (SearchRunning)
        return;
    SearchRunning = true;
    StatusPanels[1]->setFrameShape(QFrame::NoFrame);
    for (int i = 0; i < 3; ++i)
        StatusPanels[size_t(i)]->setText(" ");
    if (CanReceiver && CanReceiver->IsWaiting()) {
        SearchRunning = false;
        return;
    }
    // Asked before the list is emptied, because that deletes the devices the windows show. If a
    // window stays open there is no search and the list is kept.
    if (CloseAllFAWindows && !CloseAllFAWindows(this)) {
        SearchRunning = false;
        return;
    }
    DisableAllActions();
    QCoreApplication::processEvents();
    // Stays off until the process window is closed again. There is no return in between, so the
    // later line that sets it back is reached on each path.
    Rules.ActionUpdateAllowed = false;
    bool closed = true;
    ClearDeviceList(closed);

    const bool withCan = KeloIni && KeloIni->InterrogateCAN;
    const bool withCom = KeloIni && KeloIni->InterrogateCom;
    if (withCan || withCom)
        ShowProcessWindow(DevListConstTexts.ProgramTitle, DevListMsg(92), true);
    SearchStep = 0;
    // The whole CAN query counts as one step and each serial probe as one more: CAN and two ports
    // with 81 probes each make 1 + 2 * 81 = 163.
    SearchSteps = (withCan ? 1 : 0);
    if (withCom)
        SearchSteps += SerialProbes(KeloIni->ComInterrogationWithIBIS, KeloIni->ComInterrogationWithJ1708,
                                    KeloIni->ComMinDevAddrInterrogation, KeloIni->ComMaxDevAddrInterrogation,
                                    *KeloIni->ComBaudRatesInterrogationIBIS)
                           .PerPort *
                       PortsToProbe(*KeloIni->InterrogatedComPorts);
    SearchedPlaces.clear();
    if (withCan)
        SearchedPlaces.push_back((IsCanOpen() ? DevListMsg(13) : DevListMsg(14)) + ": " +
                                 std::to_string(KeloIni->CANBaudRate) + " kbps");

    QTreeWidgetItem *firstAnalyzerNode = nullptr;
    std::string firstPortName;
    if (withCan && !AppTerminating) {
        UpdateProcessWindow(DevListMsg(13), std::to_string(KeloIni->CANBaudRate) + "kbps");
        // The callback is taken back right after the query, so that a later query from elsewhere
        // does not move this bar.
        if (CanReceiver)
            CanReceiver->OnQueryProgress = [this](int Done, int Total) { SetSearchProgress(Done, Total); };
        CanDeviceQuery();
        if (CanReceiver)
            CanReceiver->OnQueryProgress = nullptr;
        ++SearchStep;
        // Position 0 of the new step puts the bar exactly on the end of the one just finished.
        SetSearchProgress(0, 1);
        if (!AppTerminating)
            BuildCanTreePart();
    }
    if (withCom && !AppTerminating) {
        TStringList none;
        KeloComDeviceQuery(*KeloIni->InterrogatedComPorts, KeloIni->ComInterrogationWithIBIS,
                           KeloIni->ComInterrogationWithJ1708, KeloIni->ComMinDevAddrInterrogation,
                           KeloIni->ComMaxDevAddrInterrogation, *KeloIni->ComBaudRatesInterrogationIBIS);
        // A severe error may have closed the window during the serial part.
        if (!AppTerminating) {
            firstAnalyzerNode = BuildComTreePart();
            // Without a serial analyzer the node is null, the cast gives null too, and the port
            // name stays empty.
            if (auto *ana = dynamic_cast<TKeloAnaCom *>(NodeDevice(firstAnalyzerNode)); ana && ana->Port)
                firstPortName = ana->Port->Port();
        }
    }
    CloseProcessWindow();
    SearchStep = SearchSteps = 0;
    Rules.ActionUpdateAllowed = true;
    if (CanReceiver && CanReceiver->IsWaiting()) {
        SearchRunning = false;
        return;
    }
    if (AppTerminating) {
        SearchRunning = false;
        return;
    }
    // Filled before the selection below, which searches this list for the port name.
    FillWorkersFAList(this);
    if (firstAnalyzerNode) {
        // The calls after this one repeat what the signal does, for the case that the node was
        // current already and no signal comes. A row whose properties are on show is not built
        // again.
        TreeNTDev->setCurrentItem(firstAnalyzerNode);
        SyncGridToTreeNode(firstAnalyzerNode);
        ShowDeviceProperties(SortGridDeviceList->currentRow());
        // The workers' desk starts on the first area of the port that analyzer sits on.
        QTableWidget *workers = SortGridWorkersFAList;
        for (int r = 1; r < workers->rowCount(); ++r)
            if (QTableWidgetItem *port = workers->item(r, 5); port && S(port->text()) == firstPortName) {
                workers->setCurrentCell(r, 1);
                break;
            }
    }
    if (QTableWidgetItem *current = SortGridWorkersFAList->currentItem())
        SortGridWorkersFAList->update(SortGridWorkersFAList->visualItemRect(current));
    PanelLeftResize();
    if (TreeNTDev->isVisible() && TreeNTDev->isEnabled())
        TreeNTDev->setFocus();
    UpdateActions();
    RefreshWorkersMenu();
    // A search of a minute that ends in an empty list must not look like one that did not
    // run: it says where it looked, with the serial devices behind the COM names (a search
    // the user cancelled needs no such word).
    bool found = false;
    // The empty row 1 is there in any case, so the number of rows proves nothing; a row counts
    // when it holds a device.
    for (int r = 1; r < DeviceRowCount() && !found; ++r)
        found = RowObject(r) != nullptr;
    if (!found && !SearchedPlaces.empty() && !AppTerminating && !ProcessAbortRequested) {
        std::string places;
        for (const std::string &p : SearchedPlaces)
            places += "\r\n" + p;
        StatusPanels[0]->setText(Q(NoDeviceFoundText));
        ShowInfoMsg(NoDeviceFoundText + "\r\n\r\nSearched:" + places +
                    "\r\n\r\nThe COM names stand for the serial devices given in " + ComPortTableFileName() +
                    "; the ports, addresses and protocols searched are set in Settings (D).");
    }
    SearchRunning = false;
}

// Probes the chosen ports address by address, with J1708 first and then IBIS at every rate; VKX is
// used when neither is wanted. An empty port list means all ports. The result says that the range
// was valid and the search ran, not that something was found.
bool TFormKeloDevList::KeloComDeviceQuery(const TStringList &Ports, bool WithIBIS, bool WithJ1708, int MinAddress,
                                          int MaxAddress, const TStringList &IbisBaudTexts)
{
    // Returned before the wait cursor is set, so that each override has its restore at the end.
    if (MinAddress > MaxAddress)
        return false;
    ProcessAbortRequested = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);

    const TSerialProbes probes = SerialProbes(WithIBIS, WithJ1708, MinAddress, MaxAddress, IbisBaudTexts);
    const std::vector<int> &ibisRates = probes.IbisRates;
    const int perPort = probes.PerPort;
    ProbeCount = 0;
    // Called on its own (not from the search), the serial part's probes are the whole bar.
    if (!SearchRunning)
        SearchStep = SearchSteps = 0;
    // Within the search the count is already made and the larger value leaves it alone; on its own
    // call it grows from 0 to the probes of the chosen ports.
    SearchSteps = std::max(SearchSteps, SearchStep + perPort * PortsToProbe(Ports));

    // Asked in the head of every loop, so a cancelled or ending search stops after the probe in
    // hand and never within one.
    auto stop = [] { return ProcessAbortRequested || AppTerminating; };
    // One probe: show where it is, pause, ask, advance the bar. The step is counted whether or not
    // anything answered, so the bar keeps an even pace.
    auto probe = [&](TKeloQ60ComPort *Port, int Address, bool Ibis, bool J1708, int Baud) {
        SetSearchProgress(0, 1);
        StatusPanels[0]->setText(Q(Port->Port() + DevListMsg(22) + std::to_string(Address)));
        Port->WaitMs(ProbeWaitMs);
        ++ProbeCount;
        QueryAtAddress(Port, Address, Ibis, J1708, Baud, false);
        ++SearchStep;
        SetSearchProgress(0, 1);
        // The user's answer becomes the new state: yes keeps the request and the loops end, no
        // withdraws it and the search goes on with the next probe.
        if (ProcessAbortRequested && !AppTerminating)
            ProcessAbortRequested = AskYesNo(DevListMsg(25));
    };

    for (int i = 0; Q60ComPortList && i < Q60ComPortList->Count() && !stop(); ++i) {
        auto *port = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
        if (!port)
            break;
        if (Ports.Count() > 0 && Ports.IndexOf(port->Port()) < 0)
            continue;
        ProbeCount = 0;
        // The marks are cleared before the probes, and RemoveUnmarkedAnalyzers acts on them
        // afterwards.
        port->ClearFoundMarks();
        if (perPort > 0) {
            TComPortMapping mapping;
            std::string error;
            // When the port cannot be resolved, the line names the COM port alone, without a
            // device behind it.
            const std::string device = ResolveComPort(port->Port(), mapping, error) ? " (" + mapping.Device + ")" : "";
            std::string what;
            if (WithJ1708)
                what += "J1708";
            if (WithIBIS)
                what += std::string(what.empty() ? "" : " and ") + "IBIS";
            if (what.empty())
                what = "VKX";
            SearchedPlaces.push_back(port->Port() + device + ": " + what + ", addresses " +
                                     std::to_string(MinAddress) + " to " + std::to_string(MaxAddress));
        }
        if (WithJ1708)
            for (int a = MinAddress; a <= std::min(MaxAddress, 3) && !stop(); ++a)
                probe(port, a, false, true, 0);
        // Each address is tried at every rate before the next one: with addresses 0 and 1 and two
        // rates the order is 0 at the first, 0 at the second, 1 at the first, 1 at the second.
        if (WithIBIS)
            for (int a = MinAddress; a <= std::min(MaxAddress, 63) && !stop(); ++a)
                for (size_t r = 0; r < ibisRates.size() && !stop(); ++r)
                    probe(port, a, true, false, ibisRates[r]);
        if (!WithJ1708 && !WithIBIS)
            for (int a = MinAddress; a <= MaxAddress && !stop(); ++a)
                probe(port, a, false, false, 0);
        // An ending program leaves the port at once. After a mere cancel the link is still closed
        // and the analyzers are sorted out before the loop ends.
        if (AppTerminating)
            break;
        int code = 0;
        port->CloseLink(code);
        port->RemoveUnmarkedAnalyzers();
    }
    StatusPanels[0]->setText(" ");
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    return true;
}

// Opens the port for one protocol, reads the analyzer at one address and builds its devices, which
// enter the grid through callbacks. True means that the port opened and the analyzer was read; it
// does not promise that every device could be built, which is reported in a box of its own.
bool TFormKeloDevList::QueryAtAddress(TKeloQ60ComPort *Port, int Address, bool IsIBIS, bool IsJ1708, int Baud,
                                      bool ShowNoResponse)
{
    if (AppTerminating || !Port)
        return false;
    int code = 0;
    const std::string protocol = IsIBIS ? "IBIS" : IsJ1708 ? "J1708" : "VKX";
    TComLineSettings settings;
    std::string lineText;
    bool ok = false;
    // This text serves the message when the port cannot be opened. Once it is open, a text with
    // the line settings takes its place.
    std::string params = protocol + ", " + DevListMsg(22) + std::to_string(Address);
    const bool opened = Port->OpenForProtocol(IsIBIS, IsJ1708, Baud, settings, lineText, code);
    if (opened) {
        params = protocol + ", " + lineText + DevListMsg(22) + std::to_string(Address);
        // The bar runs over the whole search: the probe's lines leave it where it is, and the
        // read-out of an analyzer that answers moves it within the probe's step.
        SetProcessInterfaceText(Port->Port());
        SetProcessParamsText(params);
        CurrentComPort = Port;
        TQ60ReadOut out;
        TQ60QueryProgress progress;
        progress.SetLabel = [](const std::string &Text) {
            if (ProcessWin)
                ProcessWin->LabelAction->setText(Q(Text));
        };
        progress.SetProgress = [this](int Position, int Max) { SetSearchProgress(Position, Max); };
        ok = Port->QueryAnalyzer(uint8_t(Address), IsIBIS, out, &progress, WantedFeatureMask, WantedFeatureFlags,
                                 false, IsJ1708);
        if (ok) {
            code = 0;
            // The builders report each object they create through these three, and that adds its
            // row. They are taken back after building, so that objects made elsewhere add no rows
            // to this list.
            OnComAnalyzerCreated = [this](void *, TKeloDevice *D, uint16_t *C) { AddAnalyzerRow(D, C); };
            OnComFACreated = [this](void *, TKeloDevice *D, uint16_t *C) { AddFARow(D, C); };
            OnComSensorCreated = [this](void *, TKeloDevice *D, uint16_t *C) { AddSensorRow(D, C); };
            TKeloAnaCom *analyzer = nullptr;
            int buildCode = 0;
            std::string unbuilt;
            // The running number is also the last row in use. With 3 before and 7 after the
            // building, rows 4 to 7 are the new ones, and their type column is written again
            // below.
            const uint16_t rowsBefore = DeviceRunningNumber;
            // The read-out configuration decides which of the two builders fits; both get the same
            // running number and report through the same callbacks.
            const bool layout2 = HasCanBaudButNoSensors(out.Config);
            const bool built =
                layout2 ? BuildAnalyzerObjects2(uint8_t(Address), WantedFeatureFlags, WantedFeatureMask, buildCode,
                                                &DeviceRunningNumber, analyzer, Port, out, &unbuilt)
                        : BuildAnalyzerObjects(uint8_t(Address), WantedFeatureFlags, WantedFeatureMask, buildCode,
                                               &DeviceRunningNumber, analyzer, Port, out, &unbuilt);
            OnComAnalyzerCreated = nullptr;
            OnComFACreated = nullptr;
            OnComSensorCreated = nullptr;
            // A sensor's device number arrives with its identity, after its row was made: the
            // column shows what its properties show.
            for (int r = rowsBefore + 1; r <= DeviceRunningNumber && r < SortGridDeviceList->rowCount(); ++r)
                if (TKeloDevice *d = RowObject(r); d && SortGridDeviceList->item(r, 2))
                    SortGridDeviceList->item(r, 2)->setText(Q(d->Info.TypeText.str()));
            // The list keeps what was made of the analyzer; the box names what is missing.
            if (!built || buildCode != 0)
                ShowWarningMsg(DevListMsg(108) + Port->Port() + DevListMsg(23) + params + DevListMsg(105) + "\n\r" +
                               DevListMsg(106) + ErrorCodeToHex(uint32_t(buildCode)) + DevListMsg(107) +
                               MeaningLine(buildCode) + (unbuilt.empty() ? std::string() : "\r\n" + unbuilt));
        } else if (!out.ErrorText.empty() && out.Identified) {
            // Shown only for an analyzer that did identify itself; an address where nothing was
            // identified does not raise this box.
            ShowWarningMsg(out.ErrorText);
        }
    }
    // Three outcomes: a code of the error class is shown as an error and closes the window, any
    // other code but 0 gives a warning, and 0 means no answer, which is reported only on request.
    // The search does not request it, or every empty address would open a box.
    if (!opened || !ok) {
        std::string text = DevListMsg(114) + Port->Port() + DevListMsg(23) + params + DevListMsg(105) + "\n\r";
        const std::string codeText = ErrorCodeToHex(uint32_t(code));
        if (IsErrorCode(uint32_t(code))) {
            ShowErrorMsg(text + DevListMsg(112) + codeText + DevListMsg(107) + MeaningLine(code) + "\r\n" +
                         DevListMsg(77));
            // This runs FormCloseQuery, which sets AppTerminating if the window may close; the
            // loops of the search end through that flag.
            close();
            return false;
        }
        if (code != 0)
            text += DevListMsg(106) + codeText + DevListMsg(107) + MeaningLine(code);
        else
            text += DevListMsg(113);
        if (code != 0 || ShowNoResponse)
            ShowWarningMsg(text);
    }
    return opened && ok;
}

// The first device goes into the empty row 1 that is already there, later ones extend the grid:
// with a counter of 0 nothing is added and row 1 is used, with a counter of 1 two rows become
// three and row 2 is used. The second size test covers a counter that runs ahead of the grid. A
// null counter adds no row.
void TFormKeloDevList::AddDeviceRow(TKeloDevice *Device, uint16_t *Counter, const TDeviceRowTexts &Texts)
{
    if (!Counter)
        return;
    if (*Counter != 0)
        SortGridDeviceList->setRowCount(SortGridDeviceList->rowCount() + 1);
    *Counter = uint16_t(*Counter + 1);
    const int row = *Counter;
    if (SortGridDeviceList->rowCount() <= row)
        SortGridDeviceList->setRowCount(row + 1);
    SetRowTexts(row, Device, Texts);
    FitColumns(SortGridDeviceList, DeviceColumnWidths, DevListColumnCount);
}

// Storing the pointer on column 0 hands the device to the list: ClearDeviceList finds it there and
// deletes it. The grid deletes any item that stood in the cell before.
void TFormKeloDevList::SetRowTexts(int Row, TKeloDevice *Device, const TDeviceRowTexts &Texts)
{
    for (int c = 0; c < DevListColumnCount; ++c) {
        auto *it = new QTableWidgetItem(Q(Texts[size_t(c)]));
        if (c == 0)
            it->setData(DevTreeDeviceRole, QVariant::fromValue(quintptr(Device)));
        SortGridDeviceList->setItem(Row, c, it);
    }
}

void TFormKeloDevList::AddAnalyzerRow(TKeloDevice *Device, uint16_t *Counter)
{
    AddDeviceRow(Device, Counter, AnalyzerRowTexts(Device));
}

void TFormKeloDevList::AddFARow(TKeloDevice *Device, uint16_t *Counter)
{
    AddDeviceRow(Device, Counter, FARowTexts(Device));
}

void TFormKeloDevList::AddSensorRow(TKeloDevice *Device, uint16_t *Counter)
{
    AddDeviceRow(Device, Counter, SensorRowTexts(Device));
}

// ---------------------------------------------------------------------------
// List, tree and property grid

TKeloDevice *TFormKeloDevList::RowObject(int Row) const
{
    // Row 0 holds headings, and rows outside the grid or without an item give null, so callers may
    // pass any row number.
    if (Row < 1 || Row >= SortGridDeviceList->rowCount())
        return nullptr;
    QTableWidgetItem *it = SortGridDeviceList->item(Row, 0);
    return it ? reinterpret_cast<TKeloDevice *>(it->data(DevTreeDeviceRole).value<quintptr>()) : nullptr;
}

std::string TFormKeloDevList::CellText(int Row, int Col) const
{
    QTableWidgetItem *it = SortGridDeviceList->item(Row, Col);
    return it ? S(it->text()) : std::string();
}

int TFormKeloDevList::DeviceRowCount() const
{
    return SortGridDeviceList->rowCount();
}

void TFormKeloDevList::ClearPropertyGrid()
{
    // takeItem hands the item over to the caller, so it has to be deleted here. The headings in
    // row 0 stay. LastPropertiesRow is left to the callers.
    for (int r = 1; r < SortGridProperties->rowCount(); ++r)
        for (int c = 0; c < 2; ++c)
            delete SortGridProperties->takeItem(r, c);
    PropertyRowCounter = 0;
    SortGridProperties->setRowCount(2);
    LabelPropsDevDesk->clear();
}

// The order protects the raw pointers: registry, tree and CanAnalyzer let go of the devices first,
// then the rows delete them, and the grid shrinks at the end. AllFAWindowsClosed tells whether any
// function-area window stayed open.
void TFormKeloDevList::ClearDeviceList(bool &AllFAWindowsClosed)
{
    ClearPropertyGrid();
    setWindowTitle(Q(CaptionPrefix + DevListConstTexts.ProgramTitle));
    for (int i = 0; i < 3; ++i)
        StatusPanels[size_t(i)]->setText(" ");
    StatusPanels[1]->setFrameShape(QFrame::NoFrame);
    ComboBoxFAFileName->setCurrentIndex(0);
    SortGridWorkersFAList->setRowCount(2);
    for (int c = 0; c < SortGridWorkersFAList->columnCount(); ++c)
        delete SortGridWorkersFAList->takeItem(1, c);

    AllFAWindowsClosed = true;
    for (int i = 0; i < FARegistrySize; ++i) {
        TKeloFA *fa = FARegistry[i];
        // One call closes all the windows, not just this one. If one stays open the loop ends, and
        // this entry and those after it remain.
        if (fa && fa->Window) {
            // The function-area windows close through their own piece; one still
            // open keeps its entry.
            AllFAWindowsClosed = CloseAllFAWindows ? CloseAllFAWindows(this) : false;
            if (!AllFAWindowsClosed)
                break;
        }
        FARegistry[i] = nullptr;
    }

    DeviceRunningNumber = 0;
    // The nodes hold bare pointers to the devices deleted below, so they have to go first.
    TreeNTDev->clear();
    CanAnalyzer = nullptr;
    for (int r = 1; r < SortGridDeviceList->rowCount(); ++r) {
        TKeloDevice *obj = RowObject(r);
        if (!obj)
            continue;
        if (dynamic_cast<TKeloFACom *>(obj) && CurrentComPort) {
            // A port still in installation mode is brought back and closed while the objects
            // exist, and it gets 150 ms before anything else happens.
            if (CurrentComPort->InInstallationMode()) {
                uint8_t level = 0;
                int code = 0;
                CurrentComPort->RestoreAnalyzerAndClose(level, code);
                CurrentComPort->WaitMs(150);
            }
            // The port must not keep a pointer to an analyzer that is about to be deleted.
            CurrentComPort->CurrentAnalyzer = nullptr;
            CurrentComPort->AnalyzerEngaged = false;
        }
        delete obj;
        // Set to 0 right after the delete: shrinking the grid can raise a selection signal, and
        // RowObject must not give out the deleted device then.
        SortGridDeviceList->item(r, 0)->setData(DevTreeDeviceRole, QVariant::fromValue(quintptr(0)));
    }
    DeviceRunningNumber = 0;
    SortGridDeviceList->setRowCount(2);
    for (int c = 0; c < DevListColumnCount; ++c)
        delete SortGridDeviceList->takeItem(1, c);
    LabelPropsDevDesk->clear();
    ImageDevPropsIcon->clear();
    // With 0 no row counts as shown, so the first row of the next search is built even though it
    // has the same number as the old one.
    LastPropertiesRow = 0;
}

// A row already on show is not built again. The test of the first property text lets an emptied
// grid be filled anew for the same row.
void TFormKeloDevList::ShowDeviceProperties(int Row)
{
    if (LastPropertiesRow > 0 && Row == LastPropertiesRow && SortGridProperties->item(1, 0) &&
        !SortGridProperties->item(1, 0)->text().isEmpty())
        return;
    if (Row < 1 || Row > SortGridDeviceList->rowCount())
        return;
    ClearPropertyGrid();
    LastPropertiesRow = Row;
    TKeloDevice *device = RowObject(Row);
    if (!device) {
        ImageDevPropsIcon->setPixmap(DeviceIcon(8).pixmap(16, 16));
        return;
    }
    // The texts are taken from the grid and not made again, so the properties show the same as the
    // row, including a type column that was filled in later.
    TDeviceRowTexts cells;
    for (int c = 0; c < DevListColumnCount; ++c)
        cells[size_t(c)] = CellText(Row, c);
    const TPropertyRows rows = DevicePropertyRows(device, cells);
    // One row for the heading plus one per property: five properties give six rows, and the grid
    // never has fewer than two.
    SortGridProperties->setRowCount(std::max<int>(2, int(rows.size()) + 1));
    for (size_t i = 0; i < rows.size(); ++i) {
        SortGridProperties->setItem(int(i) + 1, 0, new QTableWidgetItem(Q(rows[i].first)));
        SortGridProperties->setItem(int(i) + 1, 1, new QTableWidgetItem(Q(rows[i].second)));
    }
    PropertyRowCounter = uint16_t(rows.size());
    FitColumns(SortGridProperties, PropertyColumnWidths, 1);
    LabelPropsDevDesk->setText(Q(cells[0] + "  " + cells[1]));
    uint32_t colour = 0;
    int icon = 0;
    // Function areas are navy and analyzers have their own tone; sensors and other devices keep
    // colour 0, which is black.
    if (dynamic_cast<TKeloFA *>(device)) {
        colour = FAColour;
        icon = 3;
    } else if (dynamic_cast<TKeloAna *>(device)) {
        colour = AnalyzerColour;
        icon = 1;
    } else if (dynamic_cast<TKeloSen *>(device)) {
        icon = 2;
    }
    QPalette p = LabelPropsDevDesk->palette();
    p.setColor(QPalette::WindowText, BgrColour(colour));
    LabelPropsDevDesk->setPalette(p);
    ImageDevPropsIcon->setPixmap(DeviceIcon(icon).pixmap(16, 16));
}

// Puts the tree back to its root, under which the CAN and serial parts are hung.
void TFormKeloDevList::ResetTree()
{
    TreeNTDev->clear();
    AddNode(nullptr, DevListMsg(12), nullptr, nullptr, 9, 0);
    PanelLeftResize();
}

// A null Parent makes a top-level node. The node only refers to Device and Port. Colour 0 means
// the normal text colour, so black cannot be asked for explicitly.
QTreeWidgetItem *TFormKeloDevList::AddNode(QTreeWidgetItem *Parent, const std::string &Text, TKeloDevice *Device,
                                           TKeloQ60ComPort *Port, int Image, uint32_t Colour)
{
    auto *n = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(TreeNTDev);
    n->setText(0, Q(Text));
    n->setData(0, DevTreeDeviceRole, QVariant::fromValue(quintptr(Device)));
    n->setData(0, DevTreePortRole, QVariant::fromValue(quintptr(Port)));
    n->setIcon(0, DeviceIcon(Image));
    if (Colour)
        n->setForeground(0, BgrColour(Colour));
    return n;
}

QTreeWidgetItem *TFormKeloDevList::FindNodeByTextPrefix(const std::string &Prefix) const
{
    for (QTreeWidgetItemIterator it(TreeNTDev); *it; ++it)
        if (HasPrefix(S((*it)->text(0)), Prefix))
            return *it;
    return nullptr;
}

// Adds the bus node in two passes over the grid: first the analyzers with their areas, or the
// single area of a bus without an analyzer, then the sensors under the areas. The second pass
// finds the areas again by the running number in their text, so the form of that text matters.
void TFormKeloDevList::BuildCanTreePart()
{
    TreeBuilding = true;
    // With sorting on, each added node could move the others while they are still being filled.
    TreeNTDev->setSortingEnabled(false);
    if (TreeNTDev->topLevelItemCount() == 0)
        ResetTree();
    QTreeWidgetItem *root = TreeNTDev->topLevelItem(0);
    QTreeWidgetItem *canNode = AddNode(root, IsCanOpen() ? DevListMsg(13) : DevListMsg(14), nullptr, nullptr, 10, 0);
    const int rows = SortGridDeviceList->rowCount();
    bool anyAnalyzer = false;
    for (int r = 1; r < rows && !anyAnalyzer; ++r)
        anyAnalyzer = dynamic_cast<TKeloAnaCan *>(RowObject(r)) != nullptr;
    if (!anyAnalyzer) {
        // Sensors found directly: one node for the function area made of them.
        int firstSensorRow = 0, sensorCount = 0;
        for (int r = 1; r < rows; ++r)
            if (dynamic_cast<TKeloSenCan *>(RowObject(r))) {
                if (!firstSensorRow)
                    firstSensorRow = r;
                ++sensorCount;
            }
        if (sensorCount > 0) {
            TKeloFACan *fa = nullptr;
            for (int r = 1; r < rows && !fa; ++r)
                fa = dynamic_cast<TKeloFACan *>(RowObject(r));
            // The area's name is read from the row behind the block of sensors: with the first
            // sensor in row 1 and four sensors that is row 5. This relies on the sensors lying
            // together with the area right after them.
            if (fa)
                AddNode(canNode, RunningNumberPrefix(fa) + CellText(firstSensorRow + sensorCount, 1), fa, nullptr, 3,
                        FAColour);
            else
                AddNode(canNode, "", nullptr, nullptr, 3, FAColour);
        }
    } else {
        for (int r = 1; r < rows; ++r) {
            auto *ana = dynamic_cast<TKeloAnaCan *>(RowObject(r));
            if (!ana)
                continue;
            QTreeWidgetItem *anaNode =
                AddNode(canNode, RunningNumberPrefix(ana) + CellText(r, 1), ana, nullptr, 1, AnalyzerColour);
            // Column 9 ties an area to its analyzer: the first 11 characters of the area's text
            // must equal the analyzer's whole text.
            const std::string key = CellText(r, 9);
            for (int s2 = 1; s2 < rows; ++s2) {
                auto *fa = dynamic_cast<TKeloFACan *>(RowObject(s2));
                if (fa && CellText(s2, 9).substr(0, 11) == key)
                    AddNode(anaNode, RunningNumberPrefix(fa) + CellText(s2, 1), fa, nullptr, 3, FAColour);
            }
        }
    }
    for (int r = 1; r < rows; ++r) {
        auto *fa = dynamic_cast<TKeloFACan *>(RowObject(r));
        if (!fa || !fa->Valid)
            continue;
        // The running number stands in characters 1 and 2 of a node's text, behind one leading
        // character, and is compared as text with column 0. A change to RunningNumberPrefix has to
        // keep that place.
        const std::string number = CellText(r, 0);
        QTreeWidgetItem *faNode = nullptr;
        for (QTreeWidgetItemIterator it(TreeNTDev); *it && !faNode; ++it)
            if (S((*it)->text(0)).substr(1, 2) == number)
                faNode = *it;
        if (!faNode)
            continue;
        // Positions count from 1, and an empty one is passed over, so the gaps of an area do not
        // show in the tree.
        for (int pos = 1; pos <= 8; ++pos) {
            TKeloSenCan *sen = fa->GetSenCan(pos);
            if (!sen)
                continue;
            AddNode(faNode, RunningNumberPrefix(sen) + sen->DisplayName(), sen, nullptr, 2, 0);
        }
    }
    TreeNTDev->expandAll();
    TreeNTDev->scrollToTop();
    // Done while TreeBuilding is still set, so that moving to the root does not clear the
    // properties or touch the grid.
    TreeNTDev->setCurrentItem(TreeNTDev->topLevelItem(0));
    TreeNTDev->setSortingEnabled(true);
    TreeNTDev->sortItems(0, Qt::AscendingOrder);
    TreeBuilding = false;
}

// Asks the bus, lets the receiver build the areas and moves its device rows into the grid, which
// owns the objects from then on. An ending program returns before anything is taken over.
void TFormKeloDevList::CanDeviceQuery()
{
    if (!CanReceiver)
        return;
    bool failed = false;
    std::string text;
    CanReceiver->QueryAnalyzer(DeviceRunningNumber, failed, text);
    if (AppTerminating)
        return;
    if (!failed) {
        // The area made over a bus of sensors alone is registered after the query
        // counted the running numbers: the serial rows must follow it, not take its row.
        const uint16_t registered = CanReceiver->RegisteredCount;
        CanReceiver->BuildFunctionAreas(failed, text);
        // Adds just what the building registered: with a running number of 5 and one new area it
        // becomes 6, and the first serial device goes into row 7.
        DeviceRunningNumber = uint16_t(DeviceRunningNumber + (CanReceiver->RegisteredCount - registered));
    }
    // The receiver's table goes into the device list from its last row on; the
    // list takes the device objects over.
    TCanDeviceTable table;
    CanAnalyzer = CanReceiver->CopyDeviceRows(table);
    // In a cleared grid of two rows this is the empty row 1. The first device fills it, and each
    // further one extends the grid: the third needs row 3, which makes four rows.
    int row = SortGridDeviceList->rowCount() - 1;
    int copied = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        // Blank rows of the receiver's table are left out without a gap, because only copied ones
        // advance the target row.
        if (!table[r].Object && table[r].Cells[0].empty())
            continue;
        if (row + copied >= SortGridDeviceList->rowCount())
            SortGridDeviceList->setRowCount(row + copied + 1);
        TDeviceRowTexts texts;
        for (int c = 0; c < DevListColumnCount; ++c)
            texts[size_t(c)] = table[r].Cells[c];
        SetRowTexts(row + copied, table[r].Object, texts);
        ++copied;
    }
    // The receiver keeps no claim on the objects it handed over.
    for (int r = 0; r < CanReceiver->DeviceTable.RowCount(); ++r)
        CanReceiver->DeviceTable[r].Object = nullptr;
    if (copied > 0)
        FitColumns(SortGridDeviceList, DeviceColumnWidths, DevListColumnCount);
    if (failed)
        ShowErrorMsg(text);
    else
        CheckCanAnalyzerSectors();
}

// Reports flash sectors whose checksum flag is not set. Nothing is said without a CAN analyzer,
// without sector data, or when all of them are valid.
void TFormKeloDevList::CheckCanAnalyzerSectors()
{
    auto *ana = dynamic_cast<TKeloAnaCan *>(CanAnalyzer);
    if (!ana)
        return;
    // Limited to the 11 places of the array below; a larger count from the device must not write
    // past its end.
    const int count = std::min<int>(ana->Identification17.Count, 11);
    if (count <= 0)
        return;
    bool valid[11] = {};
    for (int i = 0; i < count; ++i)
        valid[i] = ana->Identification17.Flags[size_t(i)] != 0;
    if (!AllFlashSectorsValid(ana->PlatformVersion, count, valid))
        ShowWarningMsg(BuildSectorChecksumReport(ana->PlatformVersion, count, valid));
}

// Called for each status frame that reaches the GUI thread, so it always works on the list as it
// is then. Besides the node number it wants a text in column 9 longer than the 11 characters by
// which BuildCanTreePart compares areas; otherwise the answer is null.
TKeloSenCan *TFormKeloDevList::FindCanSensorOfNode(uint32_t Node) const
{
    for (int r = 1; r < SortGridDeviceList->rowCount(); ++r) {
        auto *sen = dynamic_cast<TKeloSenCan *>(RowObject(r));
        if (sen && sen->Info.Id == Node && CellText(r, 9).size() > 11)
            return sen;
    }
    return nullptr;
}

// Builds ports, analyzers, areas and sensors from the grid rows and returns the node of the first
// analyzer, or null without one. The search uses it for its first selection.
QTreeWidgetItem *TFormKeloDevList::BuildComTreePart()
{
    TreeBuilding = true;
    TreeNTDev->setSortingEnabled(false);
    if (TreeNTDev->topLevelItemCount() == 0)
        ResetTree();
    QTreeWidgetItem *root = TreeNTDev->topLevelItem(0);
    // The old port nodes go first, so that a repeated call does not double them. The loop runs
    // backwards because removing a child moves the later ones up, and takeChild leaves the
    // deleting to the caller.
    for (int i = root->childCount() - 1; i >= 0; --i)
        if (HasPrefix(S(root->child(i)->text(0)), "COM"))
            delete root->takeChild(i);

    QTreeWidgetItem *first = nullptr;
    const int rows = SortGridDeviceList->rowCount();
    for (int r = 1; r < rows; ++r) {
        auto *ana = dynamic_cast<TKeloAnaCom *>(RowObject(r));
        if (!ana)
            continue;
        TKeloQ60ComPort *port = ana->Port;
        // An analyzer without a port object is named by the port text in its own data.
        const std::string portName = port ? port->Port() : ana->Info.PortName.str();
        QTreeWidgetItem *portNode = FindNodeByTextPrefix(portName);
        if (!portNode)
            portNode = AddNode(root, portName, nullptr, port, 11, 0);
        // Written in full each time, so marks for a failed opening or a local echo follow the
        // port's present state.
        std::string text = portName;
        if (port && port->OpenFailed)
            text += DevListMsg(15);
        if (port && port->TwoWireBus)
            text += " [local echo]";
        portNode->setText(0, Q(text));
        // VKX stays without a port, with link mode 1, and when neither startup flag is set.
        // Otherwise the flags decide, and IBIS goes before J1708.
        std::string protocol = "VKX";
        if (port && port->AnalyzerLinkMode(uint8_t(ana->Info.Id)) != 1) {
            if (ana->StartupIsIbis)
                protocol = "IBIS";
            else if (ana->StartupIsJ1708)
                protocol = "J1708";
        }
        QTreeWidgetItem *anaNode =
            AddNode(portNode,
                    RunningNumberPrefix(ana) + CellText(r, 1) + " [" + std::to_string(ana->Info.Id & 0xFF) + ", " +
                        protocol + "]",
                    ana, nullptr, 1, AnalyzerColour);
        if (!first)
            first = anaNode;
        for (int s = 1; s < rows; ++s) {
            auto *fa = dynamic_cast<TKeloFACom *>(RowObject(s));
            // Compared by object and not by name or number, so areas of two analyzers on one port
            // stay apart.
            if (!fa || fa->AnalyzerCom() != ana)
                continue;
            QTreeWidgetItem *faNode =
                AddNode(anaNode, RunningNumberPrefix(fa) + CellText(s, 1), fa, nullptr, 3, FAColour);
            // A sensor belongs to the area when the area lists it or when one of the area's
            // elements points to it. A sensor used by several areas appears under each of them.
            for (int t = 1; t < rows; ++t) {
                auto *sen = dynamic_cast<TKeloSenCom *>(RowObject(t));
                if (sen && (fa->IndexOfSensor(sen) > 0 || FAHasSensorInCycleTab(fa, sen)))
                    AddNode(faNode, RunningNumberPrefix(sen) + CellText(t, 1), sen, nullptr, 2, 0);
            }
        }
    }
    // Ports chosen for the search get a node even when nothing answered there, so that the user
    // sees they were included. A port already named in column 3 of a device row is left out.
    if (KeloIni && KeloIni->InterrogatedComPorts->Count() > 0 && Q60ComPortList) {
        for (int i = 0; i < Q60ComPortList->Count(); ++i) {
            auto *port = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
            if (!port || KeloIni->InterrogatedComPorts->IndexOf(port->Port()) < 0)
                continue;
            bool named = false;
            for (int r = 1; r < rows && !named; ++r)
                named = CellText(r, 3) == port->Port();
            if (named || FindNodeByTextPrefix(port->Port()))
                continue;
            AddNode(root, port->Port() + (port->OpenFailed ? DevListMsg(15) : std::string()), nullptr, port, 11, 0);
        }
    }
    TreeNTDev->expandAll();
    TreeNTDev->scrollToTop();
    TreeNTDev->setCurrentItem(TreeNTDev->topLevelItem(0));
    TreeNTDev->setSortingEnabled(true);
    TreeNTDev->sortItems(0, Qt::AscendingOrder);
    // Cleared last, after sorting and the move to the root, so that the handlers ignore all these
    // changes.
    TreeBuilding = false;
    return first;
}

void TFormKeloDevList::PanelLeftResize()
{
    // The left panel keeps its 270 pixels and grows until the widest node reads in full.
    int widest = 0;
    for (QTreeWidgetItemIterator it(TreeNTDev); *it; ++it) {
        // The indentation grows with the depth: the root counts as 1, a port as 2, an analyzer as
        // 3.
        int depth = 1;
        for (QTreeWidgetItem *p = (*it)->parent(); p; p = p->parent())
            ++depth;
        widest = std::max(widest, depth * TreeNTDev->indentation() + TreeNTDev->iconSize().width() + 24 +
                                      TreeNTDev->fontMetrics().horizontalAdvance((*it)->text(0)));
    }
    widest += 2 * TreeNTDev->frameWidth() + TreeNTDev->verticalScrollBar()->sizeHint().width();
    // Before the first layout the splitter may have no width yet; the window's width stands in for
    // it.
    const int total = SplitterHorizontal->width() > 0 ? SplitterHorizontal->width() : width();
    // The panel takes at most 45 percent of the width: at 850 pixels it lies between 270 and 382.
    // At 500 pixels 45 percent would be 225, so the upper limit is raised to 270, because
    // std::clamp needs a lower limit that is not above the upper one.
    const int left = std::clamp(widest + 8, 270, std::max(270, total * 45 / 100));
    SplitterHorizontal->setSizes({left, std::max(1, total - left - SplitterHorizontal->handleWidth())});
}

int TFormKeloDevList::FindDeviceRow(const TKeloDevice *Device) const
{
    // Must be caught here: an empty row gives null as well, and the search would report it as a
    // match. The 0 for "not found" is the heading row, so it is no device row.
    if (!Device)
        return 0;
    for (int r = 1; r < SortGridDeviceList->rowCount(); ++r)
        if (RowObject(r) == Device)
            return r;
    return 0;
}

// Moves the grid, and the grid's signal then shows the properties. An unknown device leaves the
// selection as it is and gives false.
bool TFormKeloDevList::SelectDeviceRow(const TKeloDevice *Device)
{
    const int row = FindDeviceRow(Device);
    if (row <= 0)
        return false;
    SortGridDeviceList->setCurrentCell(row, 1);
    return true;
}

// Carries the tree's selection over to the grid in one of three ways, depending on whether the
// node has a row and whether that row is current already. Nothing happens while the tree is being
// built.
void TFormKeloDevList::SyncGridToTreeNode(QTreeWidgetItem *Node)
{
    if (TreeBuilding || !Node)
        return;
    const int row = FindDeviceRow(NodeDevice(Node));
    if (row <= 0) {
        // The root, a port or the bus is no device: the properties must not stay those of
        // the device selected before it.
        ShowNodeWithoutDevice(Node);
    } else if (row != SortGridDeviceList->currentRow()) {
        // The properties follow through the grid's signal, so no direct call is needed in this
        // branch.
        SortGridDeviceList->setCurrentCell(row, 1);
        SortGridDeviceList->viewport()->update();
    } else {
        // The list's row did not change, but a node without a device may have been shown.
        ShowDeviceProperties(row);
    }
}

void TFormKeloDevList::ShowNodeWithoutDevice(QTreeWidgetItem *Node)
{
    ClearPropertyGrid();
    // Without this, going back to the device shown before could be taken for a row already on
    // show.
    LastPropertiesRow = 0;
    LabelPropsDevDesk->setText(Node->text(0));
    QPalette p = LabelPropsDevDesk->palette();
    p.setColor(QPalette::WindowText, BgrColour(0));
    LabelPropsDevDesk->setPalette(p);
    ImageDevPropsIcon->setPixmap(DeviceIcon(8).pixmap(16, 16));
}

// The first in the order of the grid rows, which is the order in which the devices were added; the
// sorting of the tree has no influence.
TKeloFA *TFormKeloDevList::FirstFAInDeviceList() const
{
    for (int r = 1; r < SortGridDeviceList->rowCount(); ++r)
        if (auto *fa = dynamic_cast<TKeloFA *>(RowObject(r)))
            return fa;
    return nullptr;
}

// StartupFlag names the member to be tested, so one loop serves both protocols. A single analyzer
// without the flag gives false, and so does a list without serial analyzers, where "all of them"
// would otherwise be true of none.
bool TFormKeloDevList::AllSerialAnalyzersStartWith(bool TKeloAnaCom::*StartupFlag) const
{
    bool any = false;
    for (int r = 1; r < SortGridDeviceList->rowCount(); ++r)
        if (auto *ana = dynamic_cast<TKeloAnaCom *>(RowObject(r))) {
            if (!(ana->*StartupFlag))
                return false;
            any = true;
        }
    return any;
}

bool TFormKeloDevList::AllSerialAnalyzersUseIBIS() const
{
    return AllSerialAnalyzersStartWith(&TKeloAnaCom::StartupIsIbis);
}

bool TFormKeloDevList::AllSerialAnalyzersUseJ1708() const
{
    return AllSerialAnalyzersStartWith(&TKeloAnaCom::StartupIsJ1708);
}

// Acts on the grid of the desk in use. A hidden or greyed grid gets neither selection nor focus,
// and a grid with the heading alone has no row to select.
void TFormKeloDevList::SelectFirstRow()
{
    QTableWidget *grid = KeloIni && KeloIni->UseingWorkersDesk ? SortGridWorkersFAList : SortGridDeviceList;
    if (!grid->isVisible() || !grid->isEnabled() || grid->rowCount() < 2)
        return;
    grid->setCurrentCell(1, 1);
    grid->viewport()->update();
    grid->setFocus();
}
