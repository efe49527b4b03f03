// The main window's action rules without a screen: which commands a selection
// in the tree, the device list or the workers' list enables, and what it selects.
#include "UnitKeloDevListActions.h"

#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// A function area of the CAN bus, as the CAN unit registers its class.
class TestCanFA : public TKeloFA {
public:
    using TKeloFA::TKeloFA;
};

TKeloDevInfo Info(uint8_t Kind)
{
    TKeloDevInfo i;
    i.Kind = Kind;
    return i;
}

// The tool actions as letters: B boot, U update, A assign, S assistant, C CAN
// tool, O open FA window, N sniffer, M memory image, F configuration tools, P print.
std::string Letters(const TDevListActions &R)
{
    // The order of this table is the order of the letters in the result, so an expected string
    // must keep to B U A S C O N M F P. An action without an entry here goes unnoticed by the
    // string comparison.
    const std::pair<TDevListAction, char> map[] = {
        {ActionAnaRunQ60_Boot, 'B'},          {ActionAnaRunQ60_Update, 'U'}, {ActionAnaRunKeloAssign, 'A'},
        {ActionAnaRunQ60_Assistant, 'S'},     {ActionSenRunKeloCanAddressTool, 'C'}, {ActionOpenFAWin, 'O'},
        {ActionAnaRunKeloSniffer, 'N'},       {ActionAnaStoreMemImage, 'M'}, {ActionConfToolSelection, 'F'},
        {ActionPrint, 'P'}};
    std::string s;
    for (const auto &[a, c] : map)
        if (R.Enabled[a])
            s += c;
    return s;
}

// gtest builds a new fixture object for each test, so the port, the devices and the rules start
// fresh. FAClassByBus lives outside the fixture, which is why SetUp saves the slot it changes and
// TearDown puts it back.
class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedCanClass = FAClassByBus[1];
        FAClassByBus[1] = KeloClassOf<TestCanFA>();
        // Both analyzers are built from the same Info(2), so the product name is what sets them
        // apart. With CAN open, the CL one yields "BUASCNMFP" and the S one "BUSNMFP", that is,
        // without A and C.
        anaCL.ProductName = "KELO-Q60CL";
        anaS.ProductName = "KELO-Q60S";
        // comFA leads to an analyzer and loneFA to none. On the workers' desk this decides between
        // "BUASF" with the analyzer selected as well, and plain "B" with just the area selected.
        comFA.SetAnalyzerCom(&anaCL);
        loneFA.SetAnalyzerCom(nullptr);
        // UpdateActions has no effect while this flag is false, so tests that use the fixture's
        // rules rely on it being set here.
        rules.ActionUpdateAllowed = true;
    }
    void TearDown() override { FAClassByBus[1] = savedCanClass; }

    // Parent is the port above the node. An analyzer node passed without it selects nothing and
    // leaves just Print among the lettered actions.
    TDevTreeNodeInfo Node(TKeloDevice *Device, TKeloQ60ComPort *Port, const std::string &Text,
                          TKeloQ60ComPort *Parent = nullptr, bool First = false)
    {
        TDevTreeNodeInfo n;
        n.Exists = true;
        n.IsFirst = First;
        n.Device = Device;
        n.Port = Port;
        n.Text = Text;
        n.ParentPort = Parent;
        return n;
    }

    TKeloDeviceClass savedCanClass = nullptr;
    TKeloQ60ComPort port;
    TKeloAnaCom anaCL{Info(2)};
    TKeloAnaCom anaS{Info(2)};
    TKeloFACom comFA{Info(3)};
    TKeloFACom loneFA{Info(3)};
    TestCanFA canFA{Info(3)};
    TKeloSenCom sensor{Info(1)};
    TDevListActions rules;
};

// Setup gets both objects because the conditions are spread over them: the tree focus is a member
// of the rules, while the node, the grid row, the workers' object and the CAN state are in the
// input.
struct Case {
    const char *Name;
    std::function<void(TDevListActions &, TDevListRuleInput &)> Setup;
    const char *Enabled;
    // Expected selection: 'P' port, 'A' the class-CL analyzer, 'a' the class-S analyzer,
    // 'F' the serial FA, 'f' the CAN FA, 'L' the serial FA without analyzer, in this order.
    const char *Selection;
};

} // namespace

TEST_F(Rules, SelectionsEnableTheirCommands)
{
    // The rows cover three sources of a selection: the focused tree, the device list and the
    // workers' desk. PrintAllowed is set for every row, yet P appears just where the tree has
    // focus and a node. Opening CAN adds C for the CL analyzer, and C and F for a CAN function
    // area on the workers' desk ("B" becomes "BCF").
    const std::vector<Case> cases = {
        {"tree root", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(nullptr, nullptr, "KELO", nullptr, true); In.TreeNodeCount = 1; },
         "BP", ""},
        {"tree port node", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(nullptr, &port, "COM1"); In.TreeNodeCount = 1; },
         "BP", "P"},
        {"tree analyzer CL, CAN closed", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(&anaCL, nullptr, "#01", &port); In.TreeNodeCount = 1; },
         "BUASNMFP", "A"},
        {"tree analyzer CL, CAN open", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.CanOpen = true; In.TreeNode = Node(&anaCL, nullptr, "#01", &port); In.TreeNodeCount = 1; },
         "BUASCNMFP", "A"},
        {"tree analyzer S, CAN open", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.CanOpen = true; In.TreeNode = Node(&anaS, nullptr, "#01", &port); In.TreeNodeCount = 1; },
         "BUSNMFP", "a"},
        {"tree analyzer without a port above", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(&anaCL, nullptr, "#01"); In.TreeNodeCount = 1; },
         "P", ""},
        {"tree CAN bus node, CAN open", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.CanOpen = true; In.TreeNode = Node(nullptr, nullptr, "CAN1"); In.TreeNodeCount = 1; },
         "CFP", ""},
        {"tree CAN bus node, CAN closed", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(nullptr, nullptr, "CAN [not available]"); In.TreeNodeCount = 1; },
         "P", ""},
        {"tree serial FA node", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(&comFA, nullptr, "#02"); In.TreeNodeCount = 1; },
         "OP", "F"},
        {"tree CAN FA node", [&](auto &R, auto &In) { R.TreeHasFocus = true; In.TreeNode = Node(&canFA, nullptr, "#02"); In.TreeNodeCount = 1; },
         "OP", "f"},
        {"tree focused but empty", [&](auto &R, auto &) { R.TreeHasFocus = true; }, "", ""},
        {"list sensor row", [&](auto &, auto &In) { In.GridObject = &sensor; In.TreeNodeCount = 3; }, "", ""},
        {"list analyzer row", [&](auto &, auto &In) { In.GridObject = &anaCL; In.TreeNodeCount = 3; }, "BUASNMF", "A"},
        {"list FA row", [&](auto &, auto &In) { In.GridObject = &comFA; }, "O", "F"},
        {"workers, empty list", [&](auto &, auto &In) { In.UseingWorkersDesk = true; }, "B", ""},
        {"workers, CAN FA, CAN closed", [&](auto &, auto &In) { In.UseingWorkersDesk = true; In.WorkersObject = &canFA; }, "B", "f"},
        {"workers, CAN FA, CAN open", [&](auto &, auto &In) { In.UseingWorkersDesk = true; In.CanOpen = true; In.WorkersObject = &canFA; }, "BCF", "f"},
        {"workers, serial FA of a CL analyzer", [&](auto &, auto &In) { In.UseingWorkersDesk = true; In.WorkersObject = &comFA; }, "BUASF", "AF"},
        {"workers, serial FA without analyzer", [&](auto &, auto &In) { In.UseingWorkersDesk = true; In.WorkersObject = &loneFA; }, "B", "L"},
    };
    // New rules and a new input per row keep one row's selection and enabled commands out of the
    // next.
    for (const Case &c : cases) {
        TDevListActions r;
        r.ActionUpdateAllowed = true;
        r.PrintAllowed = true;
        TDevListRuleInput in;
        c.Setup(r, in);
        r.UpdateActions(in);
        EXPECT_EQ(Letters(r), c.Enabled) << c.Name;
        // Compares addresses, so the very object must be selected, not one with equal contents.
        // "AF" means that the analyzer was reached through its function area, as the input names
        // just the area.
        std::string sel;
        if (r.SelectedComPort == &port)
            sel += 'P';
        if (r.SelectedAnalyzer == &anaCL)
            sel += 'A';
        if (r.SelectedAnalyzer == &anaS)
            sel += 'a';
        if (r.SelectedFA == &comFA)
            sel += 'F';
        if (r.SelectedFA == &canFA)
            sel += 'f';
        if (r.SelectedFA == &loneFA)
            sel += 'L';
        EXPECT_EQ(sel, c.Selection) << c.Name;
        // These hold for every row, including those whose letter string is empty: an update
        // without a usable selection still leaves the grids and the sub menus on.
        EXPECT_TRUE(r.ActionsEnabled) << c.Name;
        EXPECT_TRUE(r.GridsEnabled) << c.Name;
        for (bool m : r.SubMenuEnabled)
            EXPECT_TRUE(m) << c.Name;
        EXPECT_FALSE(r.Enabled[ActionAnaCancelInstMode]) << c.Name;
    }
}

TEST_F(Rules, UpdateDoesNothingWhileNotAllowed)
{
    // Gives the actions a defined state to compare with. The sub menus are off after this call,
    // which the second loop below relies on.
    rules.SetCreationState(true, true);
    rules.ActionUpdateAllowed = false;
    // A leftover selection as a marker. The sensor row used as input selects nothing, so an update
    // that ran would reset this pointer to null.
    rules.SelectedComPort = &port;
    int installs = 0;
    rules.OnInstallSaveCallback = [&] { ++installs; };
    // Taken after the preparations, so that the comparison shows what UpdateActions changed and
    // not what the set-up did.
    const TDevListActions before = rules;
    TDevListRuleInput in;
    in.GridObject = &sensor;
    rules.UpdateActions(in);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(rules.SelectedComPort, &port);
    for (int i = 0; i < DevListActionCount; ++i)
        EXPECT_EQ(rules.Enabled[i], before.Enabled[i]) << DevListActionDefs[size_t(i)].Name;
    for (int i = 0; i < DevListSubMenuCount; ++i)
        EXPECT_FALSE(rules.SubMenuEnabled[i]);

    // The same input again with just the flag changed: the callback runs once and the leftover
    // port is dropped. So it was the flag that held the first call back, not the input.
    rules.ActionUpdateAllowed = true;
    rules.UpdateActions(in);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(rules.SelectedComPort, nullptr);
}

TEST_F(Rules, ListWithoutFunctionAreaAndInterrogationSwitches)
{
    TDevListRuleInput in;
    in.InterrogateCom = false;
    in.InterrogateCAN = false;
    rules.UpdateActions(in);
    EXPECT_FALSE(rules.Enabled[ActionInterrogateDeviceList]);
    EXPECT_FALSE(rules.Enabled[ActionOpenAllRelFAWins]);
    EXPECT_FALSE(rules.Enabled[ActionCloseAllRelFAWins]);
    EXPECT_FALSE(rules.Enabled[ActionToggleCANUsage]);

    in.InterrogateCAN = true;
    in.CanOpen = true;
    // InterrogateCom is still false from above, so the interrogation command comes on without it.
    // The rules get a pointer to the first function area instead of the list itself.
    in.FirstFAInDeviceList = &comFA;
    rules.UpdateActions(in);
    EXPECT_TRUE(rules.Enabled[ActionInterrogateDeviceList]);
    EXPECT_TRUE(rules.Enabled[ActionOpenAllRelFAWins]);
    EXPECT_TRUE(rules.Enabled[ActionCloseAllRelFAWins]);
    EXPECT_TRUE(rules.Enabled[ActionToggleCANUsage]);
}

TEST_F(Rules, InitialCreationAndDisabledStates)
{
    TDevListActions r;
    // As loaded: only the always-available actions.
    std::vector<std::string> on;
    for (int i = 0; i < DevListActionCount; ++i)
        if (r.Enabled[i])
            on.push_back(DevListActionDefs[size_t(i)].Name);
    // Comparing vectors checks the order too: the names must come in the order of
    // DevListActionDefs, and one enabled action more or fewer fails.
    EXPECT_EQ(on, (std::vector<std::string>{"ActionShowHelp", "ActionShowAbout", "ActionRestoreDefaultLayout",
                                            "ActionLoadLastLayout", "ActionLoadManuallyStoredLayout",
                                            "ActionStoreLayoutOnExit", "ActionStoreLayoutManually",
                                            "ActionShowHelpIndex", "ActionCommuTestSelection",
                                            "ActionSensorSignalsSelection", "ActionAnaSoftwareDownloadSelection"}));
    // The first argument decides on the interrogation command: off here, on after the call with
    // (true, false) below, where the second argument is unchanged.
    r.SetCreationState(false, false);
    EXPECT_FALSE(r.Enabled[ActionInterrogateDeviceList]);
    EXPECT_TRUE(r.Enabled[ActionAnaRunQ60_Boot]);
    EXPECT_TRUE(r.Enabled[ActionSenRunKeloCanAddressTool]);
    EXPECT_FALSE(r.Enabled[ActionOpenFAWin]);
    EXPECT_FALSE(r.Enabled[ActionWriteFAFile]);
    EXPECT_FALSE(r.Enabled[ActionPrint]);
    // Visible and Enabled are kept apart: ActionShowHelp was enabled in the list above and is
    // hidden here.
    EXPECT_FALSE(r.Visible[ActionShowHelp]);
    EXPECT_FALSE(r.Visible[ActionShowHelpIndex]);
    EXPECT_TRUE(r.PrinterSetupEnabled);
    for (bool m : r.SubMenuEnabled)
        EXPECT_FALSE(m);
    r.SetCreationState(true, false);
    EXPECT_TRUE(r.Enabled[ActionInterrogateDeviceList]);

    r.WorkersButtonsEnabled = true;
    r.DisableAllActions(true);
    EXPECT_FALSE(r.WorkersButtonsEnabled);
    EXPECT_FALSE(r.ActionsEnabled);
    EXPECT_FALSE(r.GridsEnabled);
    for (TDevListAction a : {ActionEditISettings, ActionInterrogateDeviceList, ActionAnaRunQ60_Boot,
                             ActionConfToolSelection, ActionToggleDeskMode, ActionCommuTestAdv})
        EXPECT_FALSE(r.Enabled[a]) << DevListActionDefs[size_t(a)].Name;
    // Help, about, layouts and the three workers' selections stay.
    for (TDevListAction a : {ActionShowAbout, ActionLoadLastLayout, ActionCommuTestSelection})
        EXPECT_TRUE(r.Enabled[a]) << DevListActionDefs[size_t(a)].Name;
}

// An action's enum value is its index into DevListActionDefs. An entry inserted or moved without
// the enum would give actions the name, caption and key of a neighbour.
TEST(DevListActionTable, EntriesStandAtTheirActions)
{
    struct Row {
        TDevListAction A;
        const char *Name, *Caption, *Key;
        int Image;
    };
    const Row rows[] = {
        {ActionEditISettings, "ActionEditISettings", "Settings", "D", -1},
        {ActionInterrogateDeviceList, "ActionInterrogateDeviceList", "Interrogate Device List", "L", 14},
        {ActionToggleCANUsage, "ActionToggleCANUsage", "Toggle CAN Usage", "Shift+A", 11},
        {ActionPrint, "ActionPrint", "Print", "Ctrl+P", 9},
        {ActionAnaRunQ60_Assistant, "ActionAnaRunQ60_Assistant", "Analyzer Configuration", "Alt+E", 15},
        {ActionArrangeFAWins, "ActionArrangeFAWins", "Arrange FA windows", "Ctrl+Alt+F", -1},
        {ActionCommunicationTestKELO, "ActionCommunicationTestKELO", "ActionCommunicationTestKELO", "R", 10},
        {ActionSenRunKeloCanAddressTool, "ActionSenRunKeloCanAddressTool", "CAN Sensor Configuration", "Ctrl+E", 16},
        {ActionAnaStoreMemImage, "ActionAnaStoreMemImage", "Store Memory Image", "Alt+M", -1},
    };
    for (const Row &r : rows) {
        const TDevListActionDef &d = DevListActionDefs[size_t(r.A)];
        EXPECT_STREQ(d.Name, r.Name);
        EXPECT_STREQ(d.Caption, r.Caption) << r.Name;
        EXPECT_STREQ(d.Key, r.Key) << r.Name;
        EXPECT_EQ(d.ImageIndex, r.Image) << r.Name;
    }
    // insert reports false in second when the name is already there, which catches an entry copied
    // and not renamed. The set holds std::string, so it compares the text and not the pointers.
    std::set<std::string> names;
    for (const TDevListActionDef &d : DevListActionDefs)
        EXPECT_TRUE(names.insert(d.Name).second) << d.Name;
}
