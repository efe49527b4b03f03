#pragma once
// KeloAssign's main window in front of the device simulator: an analyzer image
// made here (two doors of two and one sensor, four elements a sensor, platform
// 5.93), the simulator's sensors behind it, the window started on the offscreen
// platform with the program's command line, and the checks of the flash.

#include "UnitFormAnaQueryOptions.h"
#include "UnitFormMain.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvCAN.h"
#include "UnitFormNorvLog.h"
#include "UnitNorvLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QPlainTextEdit>

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "DefinitionFileSupport.h"
#include "KeloAssignQuickWindow.h"
#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"
#include "SimClient.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace q60test {

// One sensor of the analyzer's configuration and of the simulator's bus.
struct AssignSensor {
    uint32_t DevNo;        // 18-bit device number
    uint32_t Configured;   // node id the configuration holds
    int BusAddress;        // logical address it answers under on the bus (0: its device number)
};

// The sensor's device-number text as the analyzer and the sensor report it.
inline std::string DevNoText(uint32_t DevNo)
{
    return CanDevNoToText(DevNo);
}

class KeloAssignSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App("KELO-Assign"); }

    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        dir = FreshTestFolder("keloassign");
        saved = {DataFolder, ExeFolder, DocsFolder};
        DataFolder = dir.string() + "/";
        ExeFolder = dir.string() + "/";
        DocsFolder = dir.string() + "/";
        AppTerminating = false;
        auto *t = new TKeloSenCycleTabList;
        t->TypeName = "IRS4.08";
        t->InfoByte = 0x11;
        catalogue->SenTypes->AddObj(t->TypeName, t);
        ComBuildCatalogue = catalogue.get();
        // The tool reads the main program's definition file; the window's areas are named by it.
        WriteDefinitionFile(DataFolder + "Q60Desk", DefinitionText);
    }

    void TearDown() override
    {
        window.reset();
        FinalizeKeloQ60ComCl();
        ComBuildCatalogue = nullptr;
        delete KeloCycleTabs;
        KeloCycleTabs = nullptr;
        ResetCommandLine();
        SetComPortTableFileName(std::string());
        DataFolder = saved[0];
        ExeFolder = saved[1];
        DocsFolder = saved[2];
        AppTerminating = false;
        sim.Stop();
        DialogScript::Deactivate();
        fs::remove_all(dir);
    }

    // Doors of Layout[d] sensors each; the sensors in door order.
    void BuildImage(const std::vector<int> &Layout, const std::vector<AssignSensor> &Sensors)
    {
        fw.Standard(5, 93);
        uint8_t *chip = fw.At(KernelDataAddress) + KernelFields[10].Offset12;
        std::memset(chip, 0, 14);
        std::memcpy(chip, "AM29F400BB", 10);
        *fw.At(CfgAsc0StartupProtocol) = 0;
        PutLE32(fw.At(CfgAsc0BaudRate), 38400);
        *fw.At(CfgFunctionAreaCount) = uint8_t(Layout.size());
        *fw.At(CfgSensorCount) = uint8_t(Sensors.size());
        PutLE16(fw.At(CfgTotalElementCount), uint16_t(4 * Sensors.size()));
        std::memset(fw.At(CycleTableAddress), 0, CycleTableEntrySize * CycleTableEntryCount);
        std::memset(fw.At(SensorTypeSectionAddress), 0, 32);
        std::memcpy(fw.At(SensorTypeSectionAddress), "IRS4.08", 7);
        int sensor = 0, entry = 0;
        for (size_t d = 0; d < Layout.size(); ++d) {
            uint8_t *fa = fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize * uint32_t(d));
            std::memset(fa, 0, FunctionAreaEntrySize);
            fa[FAAddressOffset] = uint8_t(0x21 + d);
            fa[FAExtraByteOffset] = 7;
            PutLE16(fa + FACycleTimeOffset, 20000);
            fa[FASensorCountOffset] = uint8_t(Layout[d]);
            for (int j = 1; j <= Layout[d]; ++j, ++sensor) {
                uint8_t *e = fw.At(SensorEntriesAddress + SensorEntrySize * uint32_t(sensor));
                std::memset(e, 0, SensorEntrySize);
                e[SenTypeOffset] = 1;
                PutLE32(e + SenAddressOffset, Sensors[size_t(sensor)].Configured);
                e[SenAssignmentsOffset] = uint8_t(d + 1);
                e[SenAssignmentsOffset + 1] = uint8_t(j);
                for (int k = 1; k <= 4; ++k, ++entry) {
                    uint8_t *c = fw.At(CycleTableAddress + CycleTableEntrySize * uint32_t(entry));
                    c[0] = uint8_t(k);
                    c[1] = uint8_t(sensor + 1);
                }
            }
        }
        fw.FixCrcs();
    }

    // Starts the simulator with the image and the sensors on its bus.
    void StartSim(const std::vector<AssignSensor> &Sensors, const std::string &Extra = std::string())
    {
        const std::string image = (dir / "image.bin").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char *>(fw.Bytes.data()), std::streamsize(fw.Bytes.size()));
        std::string scenario = "[Analyzer]\nAddress=1\nName=KELO-Q60CL\nYear=8\nSerial=1234\nRunLevel=4\n"
                               "RestartRunLevel=4\nFlags17=1,1,1,1,1,1,1\nImage=" + image + "\n";
        // The whole-analyzer stream is never repeated by the PC: it must outlast a detection.
        scenario += "StreamValues=" + std::to_string(4 * Sensors.size()) + "\nStreamIntervalMs=20\nStreamKeepAliveMs=600000\n";
        // The analyzer reports, for each configured sensor, the one it reaches at its address.
        std::string status;
        for (size_t i = 0; i < Sensors.size(); ++i)
            status += (i ? "," : "") + std::string("1");
        scenario += "BusProducts=1\nStatusValues=" + status + "\n";
        for (const AssignSensor &s : Sensors)
            scenario += "Sensor=" + std::to_string(s.DevNo) + ",2,16," + std::to_string(s.BusAddress) +
                        ",E16,IRS4.08,V2.31\n";
        scenario += Extra;
        const std::string file = WriteFile((dir / "scenario.ini").string(), scenario);
        fs::remove_all(dir / "state");   // a flash of an earlier start would stand in for the image
        fs::create_directories(dir / "state");
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), file, error)) << error;
    }

    void StartProgram(std::vector<std::string> Args)
    {
        WriteFile((dir / "AutoParams.ini").string(), "[Interface]\r\nPort Name=" + sim.ComName +
                                                         "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n");
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        Args.insert(Args.begin(), "KeloAssign");
        SetCommandLine(Args);
        window = MakeQuickKeloAssignWindow();
        // The sensors' answers come through the simulator: the analyzer's longest collection
        // time gives them the most room a loaded machine can have.
        window->QueryDialog->SensorTimeoutMs = VkxMaxCanTimeoutMs;
        window->show();
    }

    std::string Flash()
    {
        return ReadFile(dir / "state" / "analyzer1.bin");
    }
    uint32_t FlashSensorAddress(int Index)
    {
        const std::string f = Flash();
        if (f.size() < SensorEntriesAddress + SensorEntrySize * 16)
            return 0xFFFFFFFF;
        return GetLE32(reinterpret_cast<const uint8_t *>(f.data()) + SensorEntriesAddress +
                       SensorEntrySize * uint32_t(Index) + SenAddressOffset);
    }
    std::string Cell(int Row, int Col) const { return window->Grid.Cells[size_t(Row)][size_t(Col)]; }
    // The boxes shown and the log window's lines, for a failure's message.
    std::string Boxes() const
    {
        std::string all;
        for (const auto &b : DialogScript::History())
            all += "[" + b.text + "] ";
        if (LogWindow && LogWindow->MemoLog)
            all += "\nLog:\n" + LogWindow->MemoLog->toPlainText().toStdString();
        return all;
    }
    // Waits until no action of the window runs any more and the query dialog is closed.
    bool WaitIdle(int Ms)
    {
        return PumpUntil(
            [&] {
                for (bool b : window->Busy)
                    if (b)
                        return false;
                return !window->QueryDialog->isVisible();
            },
            Ms);
    }

    fs::path dir;
    FirmwareImage fw;
    sim::SimProcess sim;
    std::unique_ptr<TKeloCycleTabList> catalogue = std::make_unique<TKeloCycleTabList>();
    std::unique_ptr<TFormMain> window;
    std::vector<std::string> saved;
    // The main program's definitions that the tool reads: the sensor type of the analyzer's sensors.
    static constexpr const char *DefinitionText = "[Definitions]\nVersion=test\n[sensor.IRS4.08]\nSInfoByte=11\n";
};

} // namespace q60test
