#pragma once
// Q60Desk in this process on the simulated equipment as the README starts it: the shipped
// scenario canbus.ini, the shipped definition file in the data folder, the README's command
// line, the CAN adapter stand-in on the simulated bus. Shared by the end-to-end tests of
// the desk and of the tools started from its menus.
#include "UnitFormKeloDevList.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvSystem.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <QApplication>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace q60test {

inline const auto *const DemoDeskQtEnv = AddQtApplication("Q60DeskDemoTest");

class DemoDesk : public ::testing::Test {
protected:
    // The README's start: run.sh copies the demo's data files into the data folder
    // (WithDefinitions) and starts the program with this command line.
    void Start(bool WithDefinitions)
    {
        root = FreshTestFolder("q60deskdemo");
        for (const char *d : {"data", "docs", "state"})
            fs::create_directories(root / d);
        const char *run = std::getenv("XDG_RUNTIME_DIR");
        hub = std::string(run && *run ? run : "/tmp") + "/q60deskdemo-" + std::to_string(::getpid()) + ".sock";
        ::setenv("Q60_CAN_HUB", hub.c_str(), 1);
        ::setenv("Q60_CAN_BACKEND", "sim", 1);
        std::string error;
        ASSERT_TRUE(sim.Start((root / "state").string(), std::string(Q60_SCENARIO_DIR) + "canbus.ini", error))
            << error;
        saved = {DataFolder, DocsFolder, ExeBaseName};
        DataFolder = (root / "data").string() + "/";
        DocsFolder = (root / "docs").string() + "/";
        ExeBaseName = "Q60Desk";
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        if (WithDefinitions)
            fs::copy_file(std::string(Q60_DEMO_DATA_DIR) + "Q60Desk.kut", DataFolder + "Q60Desk.kut");
        SetCommandLine({"/opt/q60/Q60Desk", "-COM" + sim.ComName, "-II-", "-IJ-", "-DMIN1", "-DMAX4",
                        "-CANDLLCANUSB.DLL"});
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
        QTableWidget *g = form->SortGridProperties;
        for (int r = 1; r < g->rowCount(); ++r)
            if (g->item(r, 0) && g->item(r, 0)->text().toStdString() == Key)
                return g->item(r, 1) ? g->item(r, 1)->text().toStdString() : std::string();
        return "<missing>";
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
