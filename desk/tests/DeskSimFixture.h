#pragma once
// Q60Desk's main window on the offscreen platform in front of the device
// simulator: an analyzer with a built firmware image on a pseudo-terminal, the
// port list rebuilt with the simulator's COM name, and the search settings
// pointed at it.
#include "UnitFormKeloDevList.h"
#include "Q60TestSupport.h"

#include "UnitDataModuleKeloPubComp.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"

// After the units: termios.h defines names that the units use.
#include "DefinitionFileSupport.h"
#include "Q60FirmwareImage.h"
#include "SimProgramTestSupport.h"

#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace q60test {

class DeskSim : public SimProgramTest {
protected:
    // Blocks: the lines of each [Analyzer] after its name and image.
    // CanSections: the scenario's devices on the simulated CAN bus; with them the
    // window opens CAN access through the adapter stand-in on a bus of its own.
    void StartDesk(const std::vector<std::string> &Blocks, const std::string &CanSections = std::string())
    {
        fw.Standard();
        fw.FixCrcs();
        std::string scenario;
        const std::string imageFolder = FreshImageFolder();
        const std::string image = imageFolder + "/flash.bin";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char *>(fw.Bytes.data()), std::streamsize(fw.Bytes.size()));
        for (const std::string &b : Blocks)
            scenario += "[Analyzer]\nName=KELO-Q60CL\nYear=8\nSerial=1234\nImage=" + image + "\n" + b + "\n";
        StartDeskScenario(scenario + CanSections, !CanSections.empty());
    }
    // A whole scenario text; WithCan: it describes devices on the simulated CAN bus.
    void StartDeskScenario(const std::string &scenario, bool WithCan)
    {
        if (WithCan) {
            hub = q60test::FreshSocketPath("q60desk");
            ::setenv("Q60_CAN_HUB", hub.c_str(), 1);
            ::setenv("Q60_CAN_BACKEND", "sim", 1);
        }
        ASSERT_NO_FATAL_FAILURE(StartSimProgram("q60desk", scenario, "/opt/q60/Q60Desk"));
        InitializeKeloIni(false);
        InitializeKeloQ60ComCl();
        InitializeKeloCANCl();
        InitializeKeloCANReceiver();
        CanLibraryFolder = CAN_LIBRARY_FOLDER;
        // Without CAN devices the window leaves CAN access closed.
        CanLibraryName = WithCan ? std::string("CANUSB.DLL") : std::string();
        KeloIni->CANDLL = CanLibraryName;
        for (int i = 0; i < Q60ComPortList->Count(); ++i) {
            auto *p = static_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i));
            p->IdentifyFailPauseMs = 10;
            p->RestorePauseMs = 10;
        }
        KeloIni->InterrogateCAN = WithCan;
        KeloIni->InterrogateCom = true;
        KeloIni->StartWithInterrogation = false;
        KeloIni->ComInterrogationWithIBIS = false;
        KeloIni->ComInterrogationWithJ1708 = false;
        KeloIni->InterrogatedComPorts->Clear();
        KeloIni->InterrogatedComPorts->Add(sim.ComName);
        KeloIni->ComBaudRatesInterrogationIBIS->Clear();
        // The sensor type of the image, in the definition file the window reads.
        WriteDefinitionFile(DataFolder + ExeBaseName, "[Definitions]\nVersion=test\n[sensor.RNGE7.08]\nSInfoByte=17\n");
        // No data module: its file dialogs start a file-information thread of Qt's that
        // ThreadSanitizer cannot see into, and the window draws its own pictures without it.
        form = std::make_unique<TFormKeloDevList>();
        form->ProbeWaitMs = 20;
    }
    void TearDown() override
    {
        form.reset();
        CloseCanInterface();
        FinalizeKeloCANReceiver();
        FinalizeKeloCANCl();
        CanLibraryName.clear();
        FinalizeKeloQ60ComCl();
        delete KeloCycleTabs;
        KeloCycleTabs = nullptr;
        FinalizeKeloIni();
        CloseProcessWindow();
        StopSimProgram();
        if (!images.empty())
            fs::remove_all(images);
        if (!hub.empty()) {
            ::unlink((hub + ".lock").c_str());
            ::unsetenv("Q60_CAN_HUB");
        }
    }
    std::string FreshImageFolder()
    {
        images = q60test::FreshTestFolder("q60desk-img");
        return images.string();
    }
    // Shows the window and lets its first activation run.
    void ShowAndActivate()
    {
        form->show();
        form->FormActivate();
    }
    // The definition file of these tests names the sensor type alone, so no element
    // combination describes the areas found: each gets what the combination that matched it
    // would give it (an identifier, the base of its element addresses), since a recording
    // that no signal file could hold is refused before it starts.
    static void DescribeAsACombination(TKeloFA *FA)
    {
        TKeloCycleTab *t = FA->CycleTab;
        if (!t || t->ElemCount == 0)
            return;
        if (t->ShortName.empty())
            t->ShortName = "A";
        int base = 255;
        for (int e = 0; e < t->ElemCount; ++e)
            base = std::min<int>(base, t->GetElem(e)->GetAddress());
        t->BaseAddress = uint8_t(base);
    }
    std::string Cell(int Row, int Col) const { return form->CellText(Row, Col); }
    std::vector<std::string> TreeTexts() const
    {
        std::vector<std::string> out;
        for (QTreeWidgetItemIterator it(form->TreeNTDev); *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem *p = (*it)->parent(); p; p = p->parent())
                ++depth;
            out.push_back(std::string(size_t(depth) * 2, ' ') + (*it)->text(0).toStdString());
        }
        return out;
    }
    std::string Property(const std::string &Key) const
    {
        return q60test::GridProperty(form->SortGridProperties, Key);
    }
    std::string Dialogs() const
    {
        std::string s;
        for (const auto &d : DialogScript::History())
            s += "[" + d.text + "]";
        return s;
    }

    FirmwareImage fw;
    fs::path images;
    std::string hub;
    std::unique_ptr<TFormKeloDevList> form;
};

} // namespace q60test
