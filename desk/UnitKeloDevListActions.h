#pragma once
// The commands of the main window as plain data: the action list with captions,
// hints, keys and images, and the rules that decide which are enabled and what
// the current selection is. The window turns these states into QActions; the
// rules need no screen, so they are tested on their own.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TKeloDevice;
class TKeloQ60ComPort;
class TKeloAnaCom;
class TKeloFA;

enum TDevListAction : int {
    ActionEditISettings,
    ActionInterrogateDeviceList,
    ActionNew,
    ActionToggleComUsage,
    ActionToggleCANUsage,
    ActionOpenFAWin,
    ActionOpenAllRelFAWins,
    ActionCloseAllRelFAWins,
    ActionReadFAFile,
    ActionWriteFAFile,
    ActionShowCycleTabList,
    ActionOpenFAGraph,
    ActionPrint,
    ActionShowHelp,
    ActionAnaRunQ60_Boot,
    ActionAnaRunQ60_Update,
    ActionAnaRunKeloAssign,
    ActionToggleDeskMode,
    ActionShowAbout,
    ActionAnaRunQ60_Assistant,
    ActionRestoreDefaultLayout,
    ActionLoadLastLayout,
    ActionLoadManuallyStoredLayout,
    ActionStoreLayoutOnExit,
    ActionArrangeFAWins,
    ActionStoreLayoutManually,
    ActionShowHelpIndex,
    ActionCommuTestSelection,
    ActionSensorSignalsSelection,
    ActionConfToolSelection,
    ActionAnaSoftwareDownloadSelection,
    ActionCommunicationTestIBIS,
    ActionCommunicationTestJ1708,
    ActionCommunicationTestKELO,
    ActionCommuTestAdv,
    ActionSenRunKeloCanAddressTool,
    ActionAnaCancelInstMode,
    ActionAnaRunKeloSniffer,
    ActionAnaStoreMemImage,
    DevListActionCount
};

struct TDevListActionDef {
    const char *Name;
    const char *Category;
    const char *Caption;
    const char *Hint;
    const char *Key;     // Qt key sequence text, '' for none
    int ImageIndex;      // -1 for none
};
extern const std::array<TDevListActionDef, DevListActionCount> DevListActionDefs;

// The four sub-menus of the main menu.
enum TDevListSubMenu : int { SubMenuFile, SubMenuView, SubMenuWindows, SubMenuHelp, DevListSubMenuCount };

// What a tree node shows the rules: its data object (a device or a port, or
// neither), its text, whether it is the tree's first node, and its parent's port.
struct TDevTreeNodeInfo {
    bool Exists = false;
    bool IsFirst = false;
    TKeloDevice *Device = nullptr;
    TKeloQ60ComPort *Port = nullptr;
    std::string Text;
    TKeloQ60ComPort *ParentPort = nullptr;
};

// Everything outside the rules that they read.
struct TDevListRuleInput {
    bool InterrogateCom = true;
    bool InterrogateCAN = true;
    bool UseingWorkersDesk = false;
    bool CanOpen = false;
    TDevTreeNodeInfo TreeNode;       // the selected node of the device tree
    int TreeNodeCount = 0;
    TKeloDevice *GridObject = nullptr;         // column 0 of the device list's current row
    TKeloDevice *WorkersObject = nullptr;      // column 1 of the workers' list's current row
    TKeloFA *FirstFAInDeviceList = nullptr;
};

class TDevListActions {
public:
    TDevListActions();

    // As the window is loaded: only the always-available actions enabled, sub-menus off.
    void SetInitialState();
    // The enabling at window creation.
    void SetCreationState(bool InterrogateCom, bool InterrogateCAN);
    void DisableAllActions(bool UseingWorkersDesk);
    // Nothing at all while ActionUpdateAllowed is False.
    void UpdateActions(const TDevListRuleInput &In);

    bool Enabled[DevListActionCount] = {};
    // Why a tool action that the selection greys is greyed ('' while it is enabled): the
    // window adds it to the action's hint, so the greyed entry says what it needs.
    std::string DisabledReason[DevListActionCount];
    // The same in a few words, for the status bar, which one line of the window's width
    // holds: the tooltip gives the whole reason.
    std::string DisabledShortReason[DevListActionCount];
    bool Visible[DevListActionCount] = {};
    bool SubMenuEnabled[DevListSubMenuCount] = {};
    bool GridsEnabled = false;             // SortGridDeviceList and SortGridProperties
    bool WorkersButtonsEnabled = false;    // WorkersButton1..6
    bool PrinterSetupEnabled = false;      // MenuItemPrinterSetup

    bool ActionsEnabled = false;
    bool ActionUpdateAllowed = false;
    bool TreeHasFocus = false;
    bool PrintAllowed = false;

    TKeloQ60ComPort *SelectedComPort = nullptr;
    TKeloAnaCom *SelectedAnalyzer = nullptr;
    TKeloFA *SelectedFA = nullptr;

private:
    void SetDisabledReasons(bool WorkersDesk, bool CanOpen, bool AnalyzerSelected);

public:
    // Run by the first working UpdateActions and every later one: the window
    // installs its settings save call-back here.
    std::function<void()> OnInstallSaveCallback;
};

// True for a function area of the CAN bus (the class the CAN unit registers).
bool IsCanFunctionArea(const TKeloDevice *Device);
// True for a function area of the service port.
bool IsComFunctionArea(const TKeloDevice *Device);
