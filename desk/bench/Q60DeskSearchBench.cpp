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

// What a silent probe may take beyond the waits the program gives it.
constexpr double SearchWorkS = 0.020;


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
        // A probe counts when its wait before it is over; from one count to the next
        // lie the read-out of a probe and the wait before the next. The first probe has
        // no wait before it (the port is not open yet) and the last none after it:
        // neither is among the silent probes measured.
        int probesSeen = 0;
        bool foundSeen = false;
        qint64 foundProbeMs = 0, probeStart = 0, silentMs = 0;
        int silent = 0;
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        sampler.setInterval(20);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (ProcessWin && ProcessWin->ProgressBar->isVisible())
                positions.insert(ProcessWin->ProgressBar->value());
            if (form.ProbeCount != probesSeen) {
                const qint64 now = clock.elapsed();
                if (probesSeen > 0) {
                    // The probe that found the analyzer is the one that added rows.
                    if (form.DeviceRunningNumber > 0 && !foundSeen) {
                        foundSeen = true;
                        foundProbeMs = now - probeStart;
                    } else {
                        silentMs += now - probeStart;
                        ++silent;
                    }
                }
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
        const bool found = form.DeviceRowCount() > 2;
        // The waits the program gives each silent VKX probe: the search's own before it,
        // then those of the open and the read-out, at the character time of the port as
        // the probes left it (the VKX rate).
        TKeloQ60ComPort *searched = nullptr;
        for (int i = 0; Q60ComPortList && i < Q60ComPortList->Count(); ++i)
            if (auto *p = dynamic_cast<TKeloQ60ComPort *>(Q60ComPortList->Items(i)); p && p->Port() == sim.ComName)
                searched = p;
        figures.Check("the searched port is in the port list", searched != nullptr);
        const double waitsPerSilent = searched ? (form.ProbeWaitMs + searched->SilentVkxQueryWaitMs()) / 1000.0 : 0;
        const double perSilent = silent > 0 ? silentMs / 1000.0 / silent : 0.0;
        std::printf("addresses %d..%d, analyzer at %d, %d probes (%d silent ones measured); search took %.1f s, "
                    "the probe that read the analyzer out ~%.1f s\n",
                    first, last, present, probes, silent, totalS, foundProbeMs / 1000.0);
        figures.PrintLoad();
        figures.Check("the analyzer is found", found);
        // The search's own work between the waits is a few milliseconds.
        figures.Report("per silent probe", perSilent, " s", nullptr, waitsPerSilent + SearchWorkS);
        figures.Report("  the waits the program gives each probe", waitsPerSilent, " s");
        if (searched)
            std::printf("  of which the echo probe %d ms at a character time of %d ms\n", searched->EchoProbeWaitMs(),
                        searched->CharTimeMs);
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
