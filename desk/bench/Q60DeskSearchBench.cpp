// How long Q60Desk's serial device search takes over a range of VKX addresses at
// one baud rate, with one analyzer of the device simulator present, against the
// sum of the waits each probe is given; and whether the progress bar moves.
//   Q60DeskSearchBench [first address] [last address] [analyzer address]
#include "BenchFigures.h"
#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitFormKeloDevList.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitNorvSystem.h"

#include "ComPortTable.h"
#include "Q60FirmwareImage.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "SimClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;


int main(int argc, char *argv[])
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int first = argc > 1 ? std::atoi(argv[1]) : 1;
    const int last = argc > 2 ? std::atoi(argv[2]) : 239;
    const int present = argc > 3 ? std::atoi(argv[3]) : 120;

    const fs::path root = fs::temp_directory_path() / ("q60desk-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "state");
    // An analyzer with a complete configuration, as the tests build it.
    q60test::FirmwareImage fw;
    fw.Standard();
    fw.FixCrcs();
    const std::string image = (root / "flash.bin").string();
    std::FILE *img = std::fopen(image.c_str(), "wb");
    std::fwrite(fw.Bytes.data(), 1, fw.Bytes.size(), img);
    std::fclose(img);
    const std::string scenario = (root / "scenario.ini").string();
    std::FILE *f = std::fopen(scenario.c_str(), "w");
    // Every sector of the image holds its right checksum, and the analyzer
    // reports them so: the search meets no message box.
    std::fprintf(f,
                 "[Analyzer]\nName=KELO-Q60CL\nYear=8\nSerial=1234\nImage=%s\nAddress=%d\nRunLevel=5\n"
                 "Flags17=1,1,1,1,1,1,1\n",
                 image.c_str(), present);
    std::fclose(f);

    sim::SimProcess sim;
    std::string error;
    if (!sim.Start((root / "state").string(), scenario, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    DataFolder = (root / "data").string() + "/";
    SetComPortTableFileName(DataFolder + "ComPorts.ini");
    std::string assigned;
    if (!RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) {
        std::fprintf(stderr, "ports table: %s\n", error.c_str());
        return 1;
    }
    SetCommandLine({"Q60Desk"});
    DialogScript::Activate();
    InitializeKeloIni(false);
    InitializeKeloQ60ComCl();
    InitializeKeloCANReceiver();
    KeloIni->InterrogateCAN = false;
    KeloIni->InterrogateCom = true;
    KeloIni->StartWithInterrogation = false;
    KeloIni->ComInterrogationWithIBIS = false;
    KeloIni->ComInterrogationWithJ1708 = false;
    KeloIni->ComMinDevAddrInterrogation = first;
    KeloIni->ComMaxDevAddrInterrogation = last;
    KeloIni->InterrogatedComPorts->Clear();
    KeloIni->InterrogatedComPorts->Add(sim.ComName);
    KeloCycleTabs = new TKeloCycleTabList;
    auto *sensorType = new TKeloSenCycleTabList;
    sensorType->TypeName = "RNGE7.08";
    KeloCycleTabs->SenTypes->AddObj(sensorType->TypeName, sensorType);

    int result = 0;
    bench::Figures figures("Q60DeskSearchBench: Q60Desk's serial device search on the simulator");
    {
        TDataModulePubComp dataModule;
        TFormKeloDevList form;
        form.show();
        form.FormActivate();
        // The start's own question (file types) is not the search's.
        DialogScript::ClearHistory();

        std::set<int> positions;
        int probesSeen = 0;
        qint64 foundProbeMs = 0, probeStart = 0;
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setInterval(20);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (ProcessWin && ProcessWin->ProgressBar->isVisible())
                positions.insert(ProcessWin->ProgressBar->value());
            if (form.ProbeCount != probesSeen) {
                // The probe that found the analyzer is the one that added rows.
                const qint64 now = clock.elapsed();
                if (form.DeviceRunningNumber > 0 && foundProbeMs == 0)
                    foundProbeMs = now - probeStart;
                probesSeen = form.ProbeCount;
                probeStart = now;
            }
        });
        clock.start();
        sampler.start();
        form.ActionInterrogateDeviceListExecute();
        sampler.stop();
        const double totalS = clock.elapsed() / 1000.0;

        const int probes = form.ProbeCount;
        const int silent = probes - 1;
        const bool found = form.DeviceRowCount() > 2;
        // The waits each silent VKX probe is given: the search's 600 ms before it, 150 ms
        // for the line to settle after the port opens, the 40 ms echo probe, 50 ms before
        // the query, the identification's 1000 ms time-out and the 800 ms pause after it.
        const double waitsPerSilent = 0.600 + 0.150 + 0.040 + 0.050 + 1.000 + 0.800;
        const double perSilent = silent > 0 ? (totalS - foundProbeMs / 1000.0) / silent : 0.0;
        std::printf("addresses %d..%d, analyzer at %d, %d probes; search took %.1f s, the probe that read the "
                    "analyzer out ~%.1f s\n",
                    first, last, present, probes, totalS, foundProbeMs / 1000.0);
        figures.PrintLoad();
        figures.Check("the analyzer is found", found);
        // The search itself may add a little to the waits.
        figures.Report("per silent probe", perSilent, " s", nullptr, waitsPerSilent + 0.05);
        figures.Report("  the waits each probe is given", waitsPerSilent, " s");
        figures.Check("the progress bar moves (distinct positions > 2)", positions.size() > 2);
        for (const auto &d : DialogScript::History())
            std::printf("message: %s\n", d.text.c_str());
        figures.Check("no message box", DialogScript::History().empty());
        result = figures.ExitCode();
    }
    FinalizeKeloCANReceiver();
    FinalizeKeloQ60ComCl();
    delete KeloCycleTabs;
    KeloCycleTabs = nullptr;
    FinalizeKeloIni();
    CloseProcessWindow();
    sim.Stop();
    fs::remove_all(root);
    return result;
}
