/*
 * Keeps the enabled state of the main window's commands as plain flags and recomputes it from a
 * snapshot of the selection. The constructor sets the base state, SetCreationState opens most
 * commands before a selection exists, and UpdateActions then narrows them to what the selected
 * node, row or area supports. UpdateActions also leaves the selected port, analyzer and function
 * area in members and, through SetDisabledReasons, the texts for greyed tools. DisableAllActions
 * switches the commands off until the next UpdateActions that ActionUpdateAllowed lets through.
 */
#include "UnitKeloDevListActions.h"

#include "UnitKeloClLib.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"

// Rows stand in the order of TDevListAction, so a new action needs its row at the same position as
// its enumerator: ActionPrint is 12 and row 12 holds "Ctrl+P". A surplus row does not compile, but
// a missing one leaves a last row of null pointers without an error.
const std::array<TDevListActionDef, DevListActionCount> DevListActionDefs = {{
    {"ActionEditISettings", "General", "Settings", "Edit settings for KELO device list interrogation", "D", -1},
    {"ActionInterrogateDeviceList", "General", "Interrogate Device List",
     "Interrogate KELO device list using selected settings", "L", 14},
    {"ActionNew", "General", "New", "Delete device list", "Ctrl+N", 7},
    {"ActionToggleComUsage", "General", "Toggle COM Usage", "Enable/Disable interrogation of Com Ports", "Shift+O", 12},
    {"ActionToggleCANUsage", "General", "Toggle CAN Usage", "Enable/Disable interrogation of CAN Port", "Shift+A", 11},
    {"ActionOpenFAWin", "FA", "Open FA window", "Open FA window for KELO installation mode", "", 4},
    {"ActionOpenAllRelFAWins", "FA", "Open all rel. FA windows",
     "Open all related FA windows for KELO installation mode", "N", 4},
    {"ActionCloseAllRelFAWins", "FA", "Close all rel. FA windows", "Close all related FA windows", "", -1},
    {"ActionReadFAFile", "KFA", "Read KFA File", "Open functionarea description file", "Ctrl+O", 5},
    {"ActionWriteFAFile", "KFA", "Write KFA File", "Save functionarea description file", "Ctrl+S", 6},
    {"ActionShowCycleTabList", "General", "List of element comb.", "List of KELO element combinations", "K", -1},
    {"ActionOpenFAGraph", "General", "Open FA graphics window", "Read KELO signal file and show KELO signal graphics",
     "F", 3},
    {"ActionPrint", "Misc", "Print", "Print device tree, device list or property list", "Ctrl+P", 9},
    {"ActionShowHelp", "Help", "", "", "F1", -1},
    {"ActionAnaRunQ60_Boot", "Ana", "Firmware Booting",
     "Boot KELO Analyzer firmware (renew completely independently of initial state) [Q60_Boot]", "B", 15},
    {"ActionAnaRunQ60_Update", "Ana", "Firmware Update",
     "Modular update of KELO Analyzer firmware while keeping adaptable firmware parameters [Q60_Update]", "U", 15},
    {"ActionAnaRunKeloAssign", "Ana", "Sensor Assignment",
     "Assignment of CAN KELO Sensors to function areas [KeloAssign]", "A", 15},
    {"ActionToggleDeskMode", "Misc", "Toggle Desk Mode",
     "Toggle between Developer´s (Advanced) and Worker´s (Simple) Desktop", "Ctrl+F9", -1},
    {"ActionShowAbout", "Misc", "", "", "", -1},
    {"ActionAnaRunQ60_Assistant", "Ana", "Analyzer Configuration",
     "Edit adaptable firmware parameters of KELO Analyzer [Q60_Assistant]", "Alt+E", 15},
    {"ActionRestoreDefaultLayout", "Layout", "", "", "", -1},
    {"ActionLoadLastLayout", "Layout", "", "", "", -1},
    {"ActionLoadManuallyStoredLayout", "Layout", "", "", "", -1},
    {"ActionStoreLayoutOnExit", "Layout", "", "", "", -1},
    {"ActionArrangeFAWins", "FA", "Arrange FA windows", "Arrange FA windows to avoid overlapping", "Ctrl+Alt+F", -1},
    {"ActionStoreLayoutManually", "Layout", "", "", "", -1},
    {"ActionShowHelpIndex", "Help", "", "", "Ctrl+F1", -1},
    {"ActionCommuTestSelection", "WorkersDesk", "", "", "C", -1},
    {"ActionSensorSignalsSelection", "WorkersDesk", "", "", "S", -1},
    {"ActionConfToolSelection", "WorkersDesk", "", "Edit configuration data of analyzer or RNGE7.x", "E", -1},
    {"ActionAnaSoftwareDownloadSelection", "WorkersDesk", "", "", "P", -1},
    {"ActionCommunicationTestIBIS", "CommuTest", "", "", "I", 10},
    {"ActionCommunicationTestJ1708", "CommuTest", "", "", "J", 10},
    {"ActionCommunicationTestKELO", "CommuTest", "ActionCommunicationTestKELO", "", "R", 10},
    {"ActionCommuTestAdv", "CommuTest", "Communication Test",
     "Communication test using configured protocol of KELO Analyzer", "Shift+C", 10},
    {"ActionSenRunKeloCanAddressTool", "Sen", "CAN Sensor Configuration",
     "Edit CAN KELO Sensor configuration [KeloCanAddressTool]", "Ctrl+E", 16},
    {"ActionAnaCancelInstMode", "Ana", "Cancel Inst. Mode", "Installation mode is finished", "", -1},
    {"ActionAnaRunKeloSniffer", "Ana", "VKX Communication",
     "Switch to VKX without runlevel change and start KeloSniffer", "Alt+I", -1},
    {"ActionAnaStoreMemImage", "Ana", "Store Memory Image",
     "Readout of Q60 memory by means of VKX and store memory image in Intel Hex file", "Alt+M", -1},
}};

// The class is looked up at run time in slot 1 of FAClassByBus, so this unit needs no CAN header.
// While that slot is empty every device gives false, as does a null device.
bool IsCanFunctionArea(const TKeloDevice *Device)
{
    return Device && FAClassByBus[1] && KeloInheritsFrom(Device, FAClassByBus[1]);
}

// A null device gives false, because dynamic_cast of a null pointer is null.
bool IsComFunctionArea(const TKeloDevice *Device)
{
    return dynamic_cast<const TKeloFACom *>(Device) != nullptr;
}

namespace {

// SetInitialState turns these on, and they stay on because none of the lists in the other methods
// contains them. Adding one of them to DisableAllActions would leave it off, since UpdateActions
// does not turn it on again.
constexpr TDevListAction AlwaysEnabled[] = {
    ActionShowHelp,          ActionShowAbout,           ActionRestoreDefaultLayout, ActionLoadLastLayout,
    ActionLoadManuallyStoredLayout, ActionStoreLayoutOnExit, ActionStoreLayoutManually, ActionShowHelpIndex,
    ActionCommuTestSelection, ActionSensorSignalsSelection, ActionAnaSoftwareDownloadSelection};

// The decision rests on the product name alone; no analyzer counts as no class C or CL.
bool AnalyzerIsClassCOrCL(const TKeloAnaCom *Analyzer)
{
    return Analyzer && IsAnalyzerClassCOrCL(Analyzer->ProductName);
}

} // namespace

TDevListActions::TDevListActions()
{
    SetInitialState();
}

// Resets only the three flag arrays. The selection pointers, the reason texts and the single flags
// such as ActionUpdateAllowed keep their values, and a call after SetCreationState would make the
// two help actions visible again.
void TDevListActions::SetInitialState()
{
    for (int i = 0; i < DevListActionCount; ++i) {
        Enabled[i] = false;
        Visible[i] = true;
    }
    for (TDevListAction a : AlwaysEnabled)
        Enabled[a] = true;
    for (bool &m : SubMenuEnabled)
        m = false;
}

// Expects SetInitialState to have run, since actions named in neither list here, such as
// ActionOpenFAWin, keep their value. The tools are enabled without regard to any selection; the
// first effective UpdateActions replaces that with the real rules.
void TDevListActions::SetCreationState(bool InterrogateCom, bool InterrogateCAN)
{
    for (TDevListAction a :
         {ActionEditISettings, ActionNew, ActionToggleComUsage, ActionToggleCANUsage, ActionShowCycleTabList,
          ActionOpenFAGraph, ActionReadFAFile, ActionAnaRunQ60_Boot, ActionAnaRunQ60_Update, ActionAnaRunKeloAssign,
          ActionAnaRunQ60_Assistant, ActionAnaRunKeloSniffer, ActionAnaStoreMemImage, ActionSenRunKeloCanAddressTool,
          ActionConfToolSelection, ActionCommunicationTestIBIS, ActionCommunicationTestJ1708,
          ActionCommunicationTestKELO, ActionCommuTestAdv, ActionStoreLayoutManually, ActionRestoreDefaultLayout,
          ActionLoadLastLayout, ActionLoadManuallyStoredLayout, ActionArrangeFAWins, ActionToggleDeskMode})
        Enabled[a] = true;
    // One interrogated bus is enough; with both switched off there is nothing to search.
    Enabled[ActionInterrogateDeviceList] = InterrogateCAN || InterrogateCom;
    PrintAllowed = true;
    PrinterSetupEnabled = PrintAllowed;
    // Printing is permitted from here on, yet ActionPrint starts disabled because UpdateActions
    // also wants the focus in a tree that has nodes.
    for (TDevListAction a : {ActionOpenAllRelFAWins, ActionCloseAllRelFAWins, ActionWriteFAFile, ActionPrint})
        Enabled[a] = false;
    // Hiding does not disable: both keep the enabled state SetInitialState gave them.
    Visible[ActionShowHelp] = false;
    Visible[ActionShowHelpIndex] = false;
}

// Leaves ActionUpdateAllowed, the selection pointers and the reason texts alone. An UpdateActions
// call made while updates are allowed therefore undoes the disabling, so a caller that needs the
// commands to stay off has to hold ActionUpdateAllowed at false.
void TDevListActions::DisableAllActions(bool UseingWorkersDesk)
{
    for (TDevListAction a :
         {ActionEditISettings, ActionInterrogateDeviceList, ActionNew, ActionToggleComUsage, ActionToggleCANUsage,
          ActionShowCycleTabList, ActionOpenFAGraph, ActionReadFAFile, ActionWriteFAFile, ActionAnaRunQ60_Boot,
          ActionAnaRunQ60_Update, ActionAnaRunKeloAssign, ActionAnaRunQ60_Assistant, ActionAnaRunKeloSniffer,
          ActionAnaStoreMemImage, ActionSenRunKeloCanAddressTool, ActionConfToolSelection, ActionOpenFAWin,
          ActionOpenAllRelFAWins, ActionCloseAllRelFAWins, ActionArrangeFAWins, ActionCommunicationTestIBIS,
          ActionCommunicationTestJ1708, ActionCommunicationTestKELO, ActionCommuTestAdv, ActionPrint,
          ActionToggleDeskMode})
        Enabled[a] = false;
    GridsEnabled = false;
    for (bool &m : SubMenuEnabled)
        m = false;
    // UpdateActions does not set this flag again, so turning the workers' buttons back on is left
    // to the caller.
    if (UseingWorkersDesk)
        WorkersButtonsEnabled = false;
    ActionsEnabled = false;
}

// The order matters: the selection is worked out first, the tool states follow from it, and the
// reasons and the combined states then read those tool states.
void TDevListActions::UpdateActions(const TDevListRuleInput &In)
{
    // Returning here also skips the call-back and keeps the previous selection pointers, so they
    // may describe an older selection.
    if (!ActionUpdateAllowed)
        return;
    // Calling an empty std::function throws, hence the test.
    if (OnInstallSaveCallback)
        OnInstallSaveCallback();

    for (TDevListAction a : {ActionEditISettings, ActionNew, ActionToggleComUsage, ActionShowCycleTabList,
                             ActionOpenFAGraph, ActionReadFAFile, ActionWriteFAFile})
        Enabled[a] = true;
    Enabled[ActionInterrogateDeviceList] = In.InterrogateCAN || In.InterrogateCom;
    Enabled[ActionToggleCANUsage] = In.CanOpen;

    // Cleared on every pass, so a selection that matches no rule below leaves null and not the
    // device chosen before. The pointers own nothing and are valid only as long as the caller's
    // objects live.
    SelectedComPort = nullptr;
    SelectedAnalyzer = nullptr;
    SelectedFA = nullptr;
    bool rootSelected = false, canBusSelected = false, portSelected = false, analyzerSelected = false;
    bool faSelected = false, canFASelected = false, faWithAnalyzer = false, classCOrCL = false;

    if (In.UseingWorkersDesk) {
        TKeloDevice *obj = In.WorkersObject;
        // The cast below is unchecked, so the class registered in FAClassByBus[1] must derive from
        // TKeloFA.
        if (IsCanFunctionArea(obj)) {
            SelectedFA = static_cast<TKeloFA *>(obj);
            canFASelected = true;
        } else if (auto *fa = dynamic_cast<TKeloFACom *>(obj)) {
            SelectedFA = fa;
            // An area can be without an analyzer. SelectedFA is then still set, but Update, Assign
            // and Assistant stay disabled.
            if (TKeloAnaCom *ana = fa->AnalyzerCom()) {
                faWithAnalyzer = true;
                SelectedAnalyzer = ana;
                classCOrCL = AnalyzerIsClassCOrCL(ana);
            }
        }
        // Booting needs no selection on the workers' desk. ActionOpenFAWin,
        // ActionAnaRunKeloSniffer and ActionAnaStoreMemImage are not assigned in this branch and
        // keep their earlier state.
        Enabled[ActionAnaRunQ60_Boot] = true;
        Enabled[ActionAnaRunQ60_Update] = faWithAnalyzer;
        Enabled[ActionAnaRunKeloAssign] = classCOrCL;
        Enabled[ActionAnaRunQ60_Assistant] = faWithAnalyzer;
        Enabled[ActionSenRunKeloCanAddressTool] = (canFASelected || classCOrCL) && In.CanOpen;
    } else {
        // The focus decides which selection counts: the tree's node or the list's current row, not
        // both.
        if (TreeHasFocus) {
            const TDevTreeNodeInfo &n = In.TreeNode;
            if (n.Exists) {
                rootSelected = n.IsFirst;
                // The bus node carries no device and no port, so its text is the only mark. "CAN1"
                // matches because the comparison is made at position 0 only; a caption that began
                // differently would disable the CAN tool for this node.
                canBusSelected = !n.Device && !n.Port && n.Text.rfind("CAN", 0) == 0;
                if (n.Port) {
                    portSelected = true;
                    SelectedComPort = n.Port;
                }
                // An analyzer counts in the tree only when its parent node has a port; the list
                // branch below makes no such demand.
                if (auto *ana = dynamic_cast<TKeloAnaCom *>(n.Device); ana && n.ParentPort) {
                    analyzerSelected = true;
                    SelectedAnalyzer = ana;
                    classCOrCL = AnalyzerIsClassCOrCL(ana);
                }
                // Any function area enables ActionOpenFAWin, but SelectedFA is set for COM and CAN
                // areas only. It can therefore be null while that action is enabled.
                if (auto *fa = dynamic_cast<TKeloFA *>(n.Device)) {
                    faSelected = true;
                    if (IsComFunctionArea(fa) || IsCanFunctionArea(fa))
                        SelectedFA = fa;
                }
            }
        } else {
            // A list row cannot stand for the root, a port or the CAN bus, so Boot needs an
            // analyzer here and the CAN tool a class C or CL one.
            if (auto *ana = dynamic_cast<TKeloAnaCom *>(In.GridObject)) {
                analyzerSelected = true;
                SelectedAnalyzer = ana;
                classCOrCL = AnalyzerIsClassCOrCL(ana);
            }
            if (auto *fa = dynamic_cast<TKeloFA *>(In.GridObject)) {
                faSelected = true;
                if (IsComFunctionArea(fa) || IsCanFunctionArea(fa))
                    SelectedFA = fa;
            }
        }
        // With the root node selected Boot is enabled and Update is not, since Update needs one
        // particular analyzer.
        Enabled[ActionAnaRunQ60_Boot] = portSelected || analyzerSelected || rootSelected;
        Enabled[ActionAnaRunQ60_Update] = analyzerSelected;
        Enabled[ActionAnaRunKeloAssign] = classCOrCL;
        Enabled[ActionAnaRunQ60_Assistant] = analyzerSelected;
        // With "CAN1" selected and CAN access open this gives true; with CAN access closed it
        // gives false whatever is selected.
        Enabled[ActionSenRunKeloCanAddressTool] = (canBusSelected || classCOrCL) && In.CanOpen;
        Enabled[ActionOpenFAWin] = faSelected;
        Enabled[ActionAnaRunKeloSniffer] = analyzerSelected;
        Enabled[ActionAnaStoreMemImage] = Enabled[ActionAnaRunKeloSniffer];
    }

    // Has to follow the tool states above, because a text is kept only for a tool that is disabled
    // at this moment.
    SetDisabledReasons(In.UseingWorkersDesk, In.CanOpen, SelectedAnalyzer != nullptr);
    // Opens when at least one of its three tools can run. A workers' area whose analyzer is not
    // class C or CL enables the Assistant, and that alone is enough.
    Enabled[ActionConfToolSelection] = Enabled[ActionAnaRunKeloAssign] || Enabled[ActionAnaRunQ60_Assistant] ||
                                       Enabled[ActionSenRunKeloCanAddressTool];
    // Depends on the device list holding any function area, not on the selection.
    Enabled[ActionOpenAllRelFAWins] = In.FirstFAInDeviceList != nullptr;
    Enabled[ActionCloseAllRelFAWins] = Enabled[ActionOpenAllRelFAWins];
    for (TDevListAction a : {ActionArrangeFAWins, ActionCommunicationTestIBIS, ActionCommunicationTestJ1708,
                             ActionCommunicationTestKELO, ActionCommuTestAdv})
        Enabled[a] = true;
    Enabled[ActionPrint] = TreeHasFocus && In.TreeNodeCount > 0 && PrintAllowed;
    Enabled[ActionToggleDeskMode] = true;
    GridsEnabled = true;
    for (bool &m : SubMenuEnabled)
        m = true;
    ActionsEnabled = true;
}

void TDevListActions::SetDisabledReasons(bool WorkersDesk, bool CanOpen, bool AnalyzerSelected)
{
    // The developer's desk starts a tool for the device its tree or list selects; an area
    // or a sensor selects none there (the workers' desk takes an area's analyzer).
    const std::string analyzer = WorkersDesk ? "select a function area of an analyzer on a service port"
                                             : "select an analyzer below its port in the tree, or its row in the "
                                               "list; a function area or a sensor selects no analyzer here";
    // A selected analyzer is tested first: if KeloAssign is still disabled then, the analyzer has
    // the wrong class, and asking for a selection would mislead.
    const std::string classC =
        AnalyzerSelected ? "the selected analyzer is no Q60C or Q60CL, whose sensors are on a CAN bus"
        : WorkersDesk    ? "select a function area of a Q60C or Q60CL analyzer"
                         : "select a Q60C or Q60CL analyzer below its port in the tree, or its row in the list";
    // Closed CAN access comes first, because no selection could enable the tool while it lasts.
    const std::string can = !CanOpen      ? "CAN access is not running"
                            : WorkersDesk ? "select a CAN function area or one of a Q60C or Q60CL analyzer"
                                          : "select the CAN bus node (CAN1) or a Q60C or Q60CL analyzer in the tree; "
                                            "a CAN function area or sensor selects no bus here";
    const std::string analyzerShort = WorkersDesk ? "select an analyzer's function area" : "select an analyzer";
    const std::string classCShort = AnalyzerSelected ? "no Q60C or Q60CL analyzer"
                                    : WorkersDesk    ? "select a Q60C or Q60CL function area"
                                                     : "select a Q60C or Q60CL analyzer";
    const std::string canShort = !CanOpen      ? "CAN access is not running"
                                 : WorkersDesk ? "select a CAN function area"
                                               : "select the CAN bus or a Q60C or Q60CL analyzer";
    // The Boot row has one text for both desks, since UpdateActions enables Boot on the workers'
    // desk and the text is dropped there.
    const struct {
        TDevListAction Action;
        std::string Reason, Short;
    } rules[] = {
        {ActionAnaRunQ60_Boot, "select the tree's root, a port or an analyzer", "select the root, a port or an analyzer"},
        {ActionAnaRunQ60_Update, analyzer, analyzerShort},
        {ActionAnaRunQ60_Assistant, analyzer, analyzerShort},
        {ActionAnaRunKeloSniffer, analyzer, analyzerShort},
        {ActionAnaStoreMemImage, analyzer, analyzerShort},
        {ActionAnaRunKeloAssign, classC, classCShort},
        {ActionSenRunKeloCanAddressTool, can, canShort},
    };
    for (const auto &r : rules) {
        // An enabled tool gets an empty text, so a reason from an earlier selection does not
        // linger.
        DisabledReason[r.Action] = Enabled[r.Action] ? std::string() : r.Reason;
        DisabledShortReason[r.Action] = Enabled[r.Action] ? std::string() : r.Short;
    }
}
