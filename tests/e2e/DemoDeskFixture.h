#pragma once
// Q60Desk in this process on the simulated equipment as the README starts it: the shipped
// scenario canbus.ini, the shipped definition file in the data folder, the README's command
// line, the CAN adapter stand-in on the simulated bus. Shared by the end-to-end tests of
// the desk and of the tools started from its menus: the desk runs from the program folder
// beside the tools, and a tool it starts runs in this process with the command line the desk
// built for it (TToolProcessScope), as its own program would.
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloDeskTools.h"
#include "UnitKeloDevListActions.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvSystem.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Processes.h"
#include "Q60TestSupport.h"
#include "SimClient.h"
#include "SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace q60test {

inline const auto *const DemoDeskQtEnv = AddQtApplication("Q60DeskDemoTest");

// The folder of the built programs, where Q60Desk stands beside the tools it starts.
inline std::string ProgramFolder()
{
    return Q60_BIN_DIR;
}

// A program of the suite run in this process as Q60Desk started it: its command line (the
// program path, then the parameter text the desk built, split as the system splits it), its
// name, and what each program makes for itself at its start: its own settings (read from its
// own file and its switches), its own serial ports, its own catalogue of sensor types, its
// own end. The desk's come back when the scope ends; the tool's windows must be gone by then.
class TToolProcessScope {
public:
    TToolProcessScope(const std::string &Program, const std::string &ParamText)
        : params_(SplitCommandLine(ParamText)), deskLine_(CurrentCommandLine())
    {
        std::vector<std::string> line{Program};
        line.insert(line.end(), params_.begin(), params_.end());
        SetCommandLine(line);
        exeBaseName_ = std::exchange(ExeBaseName, ExtractFileName(Program));
        keloIni_ = std::exchange(KeloIni, nullptr);
        ibisTexts_ = std::exchange(IbisBaudRateTexts, nullptr);
        ports_ = std::exchange(Q60ComPortList, nullptr);
        portCount_ = std::exchange(ComPortCountAtStart, 0);
        tabs_ = std::exchange(KeloCycleTabs, nullptr);
        definition_ = {DefinitionBaseName, DefinitionVersion, DefinitionFileLoss};
        definitionMissing_ = DefinitionFileMissing;
        appTerminating_ = AppTerminating.exchange(false);
        InitializeKeloIni(false);
    }
    ~TToolProcessScope()
    {
        // The tool's end: its settings saved into its own file, its ports and catalogue freed.
        FinalizeKeloIni();
        delete Q60ComPortList;
        Q60ComPortList = ports_;
        ComPortCountAtStart = portCount_;
        delete KeloCycleTabs;
        KeloCycleTabs = tabs_;
        DefinitionBaseName = definition_[0];
        DefinitionVersion = definition_[1];
        DefinitionFileLoss = definition_[2];
        DefinitionFileMissing = definitionMissing_;
        KeloIni = keloIni_;
        IbisBaudRateTexts = ibisTexts_;
        ExeBaseName = exeBaseName_;
        SetCommandLine(deskLine_);
        // The tool's window, closed, ended its own program, not the desk.
        AppTerminating = appTerminating_;
    }
    TToolProcessScope(const TToolProcessScope &) = delete;
    TToolProcessScope &operator=(const TToolProcessScope &) = delete;

    // The tool's parameters (ParamStr 1..).
    const std::vector<std::string> &Params() const { return params_; }

    static std::vector<std::string> CurrentCommandLine()
    {
        std::vector<std::string> line;
        for (int i = 0; i <= ParamCount(); ++i)
            line.push_back(ParamStr(i));
        return line;
    }

private:
    std::vector<std::string> params_, deskLine_;
    std::string exeBaseName_;
    TKeloIni *keloIni_ = nullptr;
    TNorvComBaudRateStrs *ibisTexts_ = nullptr;
    TNorvComPortList *ports_ = nullptr;
    int portCount_ = 0;
    TKeloCycleTabList *tabs_ = nullptr;
    std::vector<std::string> definition_;
    bool definitionMissing_ = false;
    bool appTerminating_ = false;
};

// What Q60Desk handed a tool it started, the boxes shown while the tool ran, and whether the
// desk's CAN access ran on meanwhile.
struct TToolStart {
    int Starts = 0;
    std::string Program, Params;
    std::vector<std::string> Boxes;
    bool CanRanMeanwhile = false;
};

// The end of a tool's program sets AppTerminating, which here is the desk's as well: the
// desk's CAN threads, which end on it, would end with the tool, as they never do beside a
// tool in a process of its own. Once the tool has ended, CAN access that ran before it is
// given fresh threads, as the desk opens it.
inline void RenewDeskCanAfterTool(bool CanRanBefore)
{
    if (!CanRanBefore)
        return;
    CloseCanInterface();
    ASSERT_EQ(OpenCanInterface(nullptr, false,
                               [] {
                                   if (CanReceiver)
                                       CanReceiver->DispatchFrames();
                               }),
              0);
    RenewCanPolls();
}

class DemoDesk : public ::testing::Test {
protected:
    // The README's start: run.sh copies the demo's data files into the data folder
    // (WithDefinitions) and starts the program with this command line. EditScenario, when
    // given, makes a test's own equipment out of the demo's scenario text.
    void Start(bool WithDefinitions, const std::function<std::string(std::string)> &EditScenario = {})
    {
        root = FreshTestFolder("q60deskdemo");
        for (const char *d : {"data", "docs", "state"})
            fs::create_directories(root / d);
        hub = FreshSocketPath("q60deskdemo");
        ::setenv("Q60_CAN_HUB", hub.c_str(), 1);
        ::setenv("Q60_CAN_BACKEND", "sim", 1);
        std::string error;
        std::string scenario = std::string(Q60_SCENARIO_DIR) + "canbus.ini";
        if (EditScenario) {
            const std::string edited = EditScenario(ReadFile(scenario));
            scenario = (root / "canbus-test.ini").string();
            WriteFile(scenario, edited);
        }
        ASSERT_TRUE(sim.Start((root / "state").string(), scenario, error)) << error;
        saved = {DataFolder, DocsFolder, ExeBaseName, ExeFolder};
        DataFolder = (root / "data").string() + "/";
        DocsFolder = (root / "docs").string() + "/";
        ExeBaseName = "Q60Desk";
        ExeFolder = ProgramFolder();
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        // The demo's data files, as run.sh copies them: the definition file, the tools'
        // settings and the firmware they name.
        if (WithDefinitions)
            fs::copy(Q60_DEMO_DATA_DIR, DataFolder, fs::copy_options::recursive);
        SetCommandLine(DeskCommandLine());
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        InitializeKeloIni(false);
        InitializeKeloCycleTabList();
        InitializeKeloQ60ComCl();
        InitializeKeloCANCl();
        InitializeKeloCANReceiver();
        InitializeKeloFAWin();
        CanLibraryFolder = CAN_LIBRARY_FOLDER;
        for (int i = 0; i < Q60ComPortList->Count(); ++i) {
            auto *p = static_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
            p->IdentifyFailPauseMs = 10;
            p->RestorePauseMs = 10;
        }
        form = std::make_unique<TFormKeloDevList>();
        form->ProbeWaitMs = 20;
        form->resize(1366, 768);
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *g = qobject_cast<TFormKeloFAGraph *>(w))
                g->Model().Modified = false;
        if (form)
            TFormKeloDevList::CloseAllFAWindows(form.get());
        QApplication::processEvents();
        // The graphs go before the areas they may show.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormKeloFAGraph *>(w))
                delete w;
        QApplication::processEvents();
        form.reset();
        CloseCanInterface();
        FinalizeKeloFAWin();
        FinalizeKeloCANReceiver();
        FinalizeKeloCANCl();
        FinalizeKeloQ60ComCl();
        FinalizeKeloCycleTabList();
        FinalizeKeloIni();
        CloseProcessWindow();
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        if (!saved.empty()) {
            DataFolder = saved[0];
            DocsFolder = saved[1];
            ExeBaseName = saved[2];
            ExeFolder = saved[3];
        }
        SetComPortTableFileName(std::string());
        sim.Stop();
        if (!hub.empty()) {
            ::unlink((hub + ".lock").c_str());
            ::unsetenv("Q60_CAN_HUB");
        }
        if (!root.empty())
            fs::remove_all(root);
    }

    // The README's command line of Q60Desk for the simulator's port.
    std::vector<std::string> DeskCommandLine() const
    {
        return {ProgramFolder() + "Q60Desk", "-COM" + sim.ComName, "-II-", "-IJ-", "-DMIN1", "-DMAX4",
                "-CANDLLCANUSB.DLL"};
    }

    // The README's start of the desk with the demo's files and its first search, which finds
    // the demo's devices without a box; the tree of what it found.
    std::vector<std::string> StartAndSearchTheDemo()
    {
        Start(true);
        if (::testing::Test::HasFatalFailure())
            return {};
        EXPECT_TRUE(ActivateAndSearch().empty()) << ::testing::PrintToString(Boxes());
        EXPECT_TRUE(IsCanOpen());
        return TreeTexts();
    }
    // Counts the searches that follow the desk's tools; Run: each runs as the desk's own.
    void CountSearchesAfterTools(int &Count, bool Run)
    {
        const std::function<void()> search = DeskTools->Search;
        DeskTools->Search = [&Count, Run, search] {
            ++Count;
            if (Run)
                search();
        };
    }

    // Q60Desk's tools, which it waits for, run Tool in this process instead of their programs,
    // with the command line the desk built (in a TToolProcessScope) while the desk waits, as
    // StartProcessAndWait does. Start gets what the desk handed over.
    void RunWaitedToolsHere(TToolStart &Start, std::function<void(TToolProcessScope &Tool)> Tool)
    {
        DeskTools->DelayAfterMs = 10;
        DeskTools->RequireActiveForm = false;
        DeskTools->RunWaitedTool = [&Start, Tool](const std::string &Program, const std::string &Params, uint32_t &) {
            ++Start.Starts;
            Start.Program = Program;
            Start.Params = Params;
            const size_t before = DialogScript::History().size();
            const bool canRan = CanRunning && !CanThreadsHalt;
            {
                TToolProcessScope scope(Program, Params);
                Tool(scope);
                Start.CanRanMeanwhile = canRan && CanRunning && !CanThreadsHalt && IsCanOpen();
            }
            for (size_t i = before; i < DialogScript::History().size(); ++i)
                Start.Boxes.push_back(DialogScript::History()[i].text);
            RenewDeskCanAfterTool(canRan);
            return true;
        };
    }

    // The desk's selection of the demo's analyzer, as the user clicks it in the tree; its
    // tool Action triggered (its menu entry, its key).
    void TriggerForTheAnalyzer(TDevListAction Action)
    {
        ASSERT_NO_FATAL_FAILURE(SelectNode("Analyzer 07 1234"));
        ASSERT_NE(form->Rules.SelectedAnalyzer, nullptr);
        ASSERT_TRUE(form->Action(Action)->isEnabled()) << DevListActionDefs[size_t(Action)].Name;
        DialogScript::ClearHistory();
        form->Action(Action)->trigger();
    }

    // The program the desk started is the built one of that name beside Q60Desk.
    static void ExpectProgramBesideTheDesk(const std::string &Program, const std::string &Name)
    {
        EXPECT_EQ(Program, ProgramFolder() + Name);
        EXPECT_EQ(::access(Program.c_str(), X_OK), 0) << Program;
        EXPECT_EQ(::access((ProgramFolder() + "Q60Desk").c_str(), X_OK), 0);
    }

    // The "-A" option of the demo's analyzer: the simulator's COM number, address 1, 38400 Bd,
    // VKX (no start-up link).
    std::string AnalyzerOption() const { return sim.ComName.substr(3) + ",1,38400,-"; }

    // The first activation: the file types are offered (no thanks) unless this user has
    // them already, then the search runs. The boxes it showed, the offer left out.
    std::vector<std::string> ActivateAndSearch()
    {
        const bool offered = !form->FileTypesRegistered();
        if (offered)
            DialogScript::QueueAnswer(mrNo);
        const size_t before = DialogScript::History().size();
        form->show();
        form->FormActivate();
        EXPECT_FALSE(form->SearchRunning);
        std::vector<std::string> boxes = Boxes();
        boxes.erase(boxes.begin(), boxes.begin() + std::ptrdiff_t(std::min(boxes.size(), before + (offered ? 1 : 0))));
        return boxes;
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> out;
        for (const auto &d : DialogScript::History())
            out.push_back(d.text);
        return out;
    }
    // The value the property grid shows for Key, "<missing>" without such a row.
    std::string Property(const std::string &Key) const
    {
        return q60test::GridProperty(form->SortGridProperties, Key);
    }
    std::vector<std::string> TreeTexts() const
    {
        std::vector<std::string> out;
        for (QTreeWidgetItemIterator it(form->TreeNTDev); *it; ++it)
            out.push_back((*it)->text(0).toStdString());
        return out;
    }
    QTreeWidgetItem *Node(const std::string &Text) const
    {
        for (QTreeWidgetItemIterator it(form->TreeNTDev); *it; ++it)
            if ((*it)->text(0).toStdString().find(Text) != std::string::npos)
                return *it;
        return nullptr;
    }
    // The user clicks a tree node: the tree has the focus, the actions follow.
    void SelectNode(const std::string &Text)
    {
        QTreeWidgetItem *n = Node(Text);
        ASSERT_NE(n, nullptr) << Text << ::testing::PrintToString(TreeTexts());
        form->Rules.TreeHasFocus = true;
        form->TreeNTDev->setCurrentItem(n);
        form->UpdateActions();
    }
    template <class FA> std::vector<FA *> Areas() const
    {
        std::vector<FA *> out;
        for (int r = 1; r < form->DeviceRowCount(); ++r)
            if (auto *fa = dynamic_cast<FA *>(form->RowObject(r)))
                out.push_back(fa);
        return out;
    }
    TFormKeloFAWin *OpenWithStorage(TKeloFA *FA)
    {
        TFormKeloFAWin *w = OpenFAWindow(FA, false);
        if (w) {
            w->StartPauseMs = 10;
            w->ActionToggleSignalStorageExecute();
        }
        return w;
    }
    static std::vector<uint32_t> Shown(const TFormKeloFAWin *W, int First, int Last)
    {
        std::vector<uint32_t> v;
        for (int e = First; e <= Last; ++e)
            v.push_back(W->Bars.Value(e));
        return v;
    }
    // Every value lies inside the window's scale and draws a bar shorter than the full width.
    static void ExpectInsideTheScale(const TFormKeloFAWin *W, const std::vector<uint32_t> &Values)
    {
        const uint32_t top = W->Bars.RangeOffset + (W->Bars.Range == TFAWinRange::R2   ? 0xFF
                                                    : W->Bars.Range == TFAWinRange::R3 ? 0x1FF
                                                                                       : 0xFFF);
        for (uint32_t v : Values) {
            EXPECT_GT(v & 0xFFF, uint32_t(W->Bars.RangeOffset)) << std::hex << v;
            EXPECT_LT(v & 0xFFF, top) << std::hex << v;
        }
    }

    fs::path root;
    std::string hub;
    sim::SimProcess sim;
    std::vector<std::string> saved;
    std::unique_ptr<TFormKeloDevList> form;
};

} // namespace q60test
