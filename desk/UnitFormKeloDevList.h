#pragma once
// Q60Desk's main window: the device search over the CAN adapter and the serial
// ports, the device list, tree and property grid, menus, tool bar and status
// bar, and the lifecycle from the first activation to the close query. The
// enabled rules of its actions live in UnitKeloDevListActions.

#include "UnitKeloDevListActions.h"
#include "UnitKeloDevListTexts.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKeloQ60ComPort;
class TKeloAnaCom;
class TKeloAna;
class TKeloFA;
class TKeloDevice;
class TKeloSenCan;
class TStringList;

class TFormKeloDevList : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormKeloDevList(QWidget *Parent = nullptr);
    ~TFormKeloDevList() override;

    // ---- components
    QStatusBar *StatusBarDevList = nullptr;
    std::array<QLabel *, 4> StatusPanels{};
    QToolBar *ToolBarMain = nullptr;
    QToolButton *ToolButtonComUsage = nullptr;
    QToolButton *ToolButtonCANUsage = nullptr;
    QComboBox *ComboBoxFAFileName = nullptr;
    QWidget *PanelAdvancedDesk = nullptr;
    QWidget *PanelLeft = nullptr;
    QLabel *LabelKeloWindows = nullptr;
    QTreeWidget *TreeNTDev = nullptr;
    QSplitter *SplitterHorizontal = nullptr;
    QWidget *PanelRight = nullptr;
    QSplitter *SplitterVertical = nullptr;
    QWidget *PanelRightUpper = nullptr;
    QTableWidget *SortGridDeviceList = nullptr;
    QWidget *PanelRightLower = nullptr;
    QLabel *ImageDevPropsIcon = nullptr;
    QLabel *LabelDevice = nullptr;
    QLabel *LabelPropsDevDesk = nullptr;
    QTableWidget *SortGridProperties = nullptr;
    QWidget *PanelWorkersDesk = nullptr;
    QWidget *PanelWorkersFAList = nullptr;
    QTableWidget *SortGridWorkersFAList = nullptr;
    std::array<QMenu *, DevListSubMenuCount> SubMenus{};
    QAction *MenuItemPrinterSetup = nullptr;
    QAction *MenuItemExit = nullptr;
    QAction *MenuItemToggleDeskMode = nullptr;
    QMenu *PopupMenuDevTree = nullptr;
    std::array<QAction *, DevListActionCount> Actions{};
    QAction *Action(TDevListAction A) const { return Actions[size_t(A)]; }

    // ---- state
    bool FirstActivation = true;
    // What the program's command line asked that it did not take ('' for nothing): said in a
    // box at the first activation, before anything of it asks or searches.
    std::string LineRefusals;
    bool SearchRunning = false;
    bool KfaReading = false;
    bool NewRunning = false;
    bool ComUsageToggling = false;
    bool CanUsageToggling = false;
    bool TreeBuilding = false;
    bool Closing = false;
    TKeloQ60ComPort *CurrentComPort = nullptr;
    uint32_t WantedFeatureFlags = 1;
    uint32_t WantedFeatureMask = 1;
    TKeloAna *CanAnalyzer = nullptr;
    uint8_t WorkersMenuLevel = 0;
    std::array<uintptr_t, 3> ToolWindowHandles{};
    TDevListActions Rules;   // enabled states, ActionsEnabled, ActionUpdateAllowed, selection
    uint16_t DeviceRunningNumber = 0;
    uint16_t PropertyRowCounter = 0;
    int LastPropertiesRow = 0;
    // The wait before each serial probe; tests shorten it.
    int ProbeWaitMs = 600;

    // ---- lifecycle
    void FormActivate();
    void LoadDevListTexts();
    // Panel and element colours for the screen's colour depth.
    void ApplyScreenColours(int BitsPerPixel);
    bool FileTypesRegistered();
    void RegisterFileTypes();
    // The question that offers the file associations. The note that administrator rights
    // are needed (texts 133 and 134) stays out: the entries go into the user's own folders.
    static std::string FileTypeOfferText();
    static bool GetFileArgument(std::string &FileName, std::string &Extension);

    // ---- device search
    void ActionInterrogateDeviceListExecute();
    bool KeloComDeviceQuery(const TStringList &Ports, bool WithIBIS, bool WithJ1708, int MinAddress, int MaxAddress,
                            const TStringList &IbisBaudTexts);
    bool QueryAtAddress(TKeloQ60ComPort *Port, int Address, bool IsIBIS, bool IsJ1708, int Baud,
                        bool ShowNoResponse);
    void AddAnalyzerRow(TKeloDevice *Device, uint16_t *Counter);
    void AddFARow(TKeloDevice *Device, uint16_t *Counter);
    void AddSensorRow(TKeloDevice *Device, uint16_t *Counter);
    // The CAN part of the search: query, function areas, rows into the list.
    void CanDeviceQuery();
    void CheckCanAnalyzerSectors();
    TKeloSenCan *FindCanSensorOfNode(uint32_t Node) const;
    // How many probes the serial part has made on the port it searched last.
    int ProbeCount = 0;
    // The search's progress bar runs once over the whole search: the CAN part and each
    // serial probe are one step each, and the step under way moves it by what its own work
    // reports (Position of Max).
    int SearchSteps = 0;
    int SearchStep = 0;
    void SetSearchProgress(int Position, int Max);
    // What the last search looked at, one line a port or bus ("COM1 (/dev/ttyS0): VKX,
    // addresses 1 to 4"): a search that found nothing names them.
    std::vector<std::string> SearchedPlaces;

    // ---- list, tree and property grid
    void ClearDeviceList(bool &AllFAWindowsClosed);
    void ClearPropertyGrid();
    void ShowDeviceProperties(int Row);
    void ResetTree();
    // Re-lays out the left panel so that the tree's texts read in full.
    void PanelLeftResize();
    void BuildCanTreePart();
    QTreeWidgetItem *BuildComTreePart();
    int FindDeviceRow(const TKeloDevice *Device) const;
    bool SelectDeviceRow(const TKeloDevice *Device);
    void SyncGridToTreeNode(QTreeWidgetItem *Node);
    // The property grid empty under the node's text, for a node that stands for no device.
    void ShowNodeWithoutDevice(QTreeWidgetItem *Node);
    TKeloFA *FirstFAInDeviceList() const;
    // True when the list holds a serial analyzer and every one has the IBIS (J1708) flag.
    // True when there is a serial analyzer and every one has StartupFlag set.
    bool AllSerialAnalyzersStartWith(bool TKeloAnaCom::*StartupFlag) const;
    bool AllSerialAnalyzersUseIBIS() const;
    bool AllSerialAnalyzersUseJ1708() const;
    // The workers' list on the workers' desk, else the device list: row 1, column 1, focused.
    void SelectFirstRow();
    TKeloDevice *RowObject(int Row) const;
    std::string CellText(int Row, int Col) const;
    int DeviceRowCount() const;   // the grid's rows, header included

    // ---- actions
    void UpdateActions();
    void DisableAllActions();
    void RefreshWorkersMenu();
    void ApplyActionStates();

    // Where later pieces of the program plug in; each may stay empty.
    static std::function<bool(TFormKeloDevList *, const std::string &FileName)> OpenSignalFileArgument;
    static std::function<bool(TFormKeloDevList *, const std::string &FileName)> ReadKfaFileArgument;
    static std::function<bool(TFormKeloDevList *)> CloseAllFAWindows;
    // Stops every function-area window that measures, as its Start/Stop button stops it.
    static std::function<void()> StopAllFAMeasurements;
    // When the program ends: the windows that are no function area's (signal graphs of
    // files, the element-combination list); false when one of them refuses to close.
    static std::function<bool(TFormKeloDevList *)> CloseOtherWindows;
    static std::function<void(TFormKeloDevList *)> SaveMainWindowSettings;
    // The function-area windows: their commands, and the CAN handlers that feed
    // them (called on the CAN dispatch thread).
    static std::function<void(TFormKeloDevList *)> InstallFAWindowCommands;
    static std::function<uint8_t(int Slot)> CanFAWindowModeHook;
    static std::function<void(TKeloFA *, int8_t, uint16_t, int)> CanElementValueHook;
    static std::function<void(int Slot)> CanFAWindowUpdateHook;

signals:
    // The window agreed to close: the program's message loop ends.
    void MainWindowClosed();

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateComponents();
    void CreateActions();
    void CreateMenus();
    void WriteHeaderRows();
    void SetRowTexts(int Row, TKeloDevice *Device, const TDeviceRowTexts &Texts);
    TDevListRuleInput RuleInput() const;
    bool FormCloseQuery();
    void AddDeviceRow(TKeloDevice *Device, uint16_t *Counter, const TDeviceRowTexts &Texts);
    QTreeWidgetItem *AddNode(QTreeWidgetItem *Parent, const std::string &Text, TKeloDevice *Device,
                             TKeloQ60ComPort *Port, int Image, uint32_t Colour);
    QTreeWidgetItem *FindNodeByTextPrefix(const std::string &Prefix) const;
};

extern TFormKeloDevList *FormKeloDevList;
// The graph window opened for a signal-file argument, or nullptr.
extern QWidget *ArgumentGraphWindow;
// The tree device and port data roles of a node.
constexpr int DevTreeDeviceRole = 0x0100 + 1;
constexpr int DevTreePortRole = 0x0100 + 2;

class TSwitchGrammar;
class TSwitchReading;
// Q60Desk's switches: the settings object's (the search, the CAN adapter, the desk, the
// language, ...), -IBIS8N1+/-, the system's, and the file to open.
TSwitchGrammar Q60DeskSwitchGrammar();
// Q60Desk's reading of its command line: made once (at the program's start, or at the first
// call for a window made without the program), in use from then on.
const TSwitchReading &Q60DeskSwitches();

// Q60Desk's run with Form shown: the message loop until the window has closed, the program's
// end then. SIGTERM, SIGINT and SIGHUP end the loop once the step under way (a write into an
// analyzer among them) has returned; the function areas that measure are then stopped and the
// window closed, each as a person stops and closes them, so that no analyzer is left at the run
// level of its installation mode. Whatever box comes on that way goes to the console.
int RunDeskWindow(TFormKeloDevList &Form);
