// Eight function-area windows on CAN areas of 16 elements each (four sensors of
// four elements), fed every 20 ms with a cycle-data frame pair per sensor through
// the CAN receiver's own dispatch path from a thread of their own, as the CAN
// dispatch thread feeds them; every window shows its values and records them.
// Prints the GUI thread's share of one core and, per window, the cycles sent
// against the cycles recorded (a dropped cycle shows as a difference). Aims:
// the GUI thread busy at most a quarter of the time, so that the program
// still answers the user beside eight live windows, and no cycle dropped.
//
// FAWinBench [seconds] [cycle ms]   (default 10 s, 20 ms)

#include "BenchFigures.h"
#include "Dialogs.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloFAWinManager.h"
#include "UnitNorvCAN.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int Windows = 8;
constexpr int SensorsPerArea = 4;
constexpr int ElementsPerSensor = 4;   // the status element and three values

struct Area {
    std::unique_ptr<TKeloFACan> FA;
    std::vector<std::unique_ptr<TKeloSenCan>> Sensors;
};

Area MakeArea(int Index)
{
    Area a;
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    info.Id = uint32_t(0x21 + Index);
    a.FA = std::make_unique<TKeloFACan>(info);
    TKeloFACan &fa = *a.FA;
    fa.CycleTime = 20000;
    fa.FANo = uint8_t(Index + 1);
    fa.FAAddr = uint8_t(0x21 + Index);
    fa.SensorCount = SensorsPerArea;
    TKeloCycleTab &t = *fa.CycleTab;
    t.SensorCount = SensorsPerArea;
    t.ElemCount = SensorsPerArea * ElementsPerSensor;
    for (int s = 0; s < SensorsPerArea; ++s) {
        TKeloDevInfo si;
        si.Kind = KeloKindSensor;
        si.PortName = "CAN1";
        si.Id = uint32_t(0x100 * (Index + 1) + s + 1);
        auto sensor = std::make_unique<TKeloSenCan>(si);
        sensor->FramesPerCycle = (ElementsPerSensor + 2) / 3;
        sensor->TypeName = "RNGE7.08";
        fa.SetSensor(s + 1, sensor.get());
        fa.CanSensorRecords[size_t(s)] = sensor.get();
        for (int e = 0; e < ElementsPerSensor; ++e) {
            TKeloCycleTabElem *el = t.GetElem(s * ElementsPerSensor + e);
            el->ElemNo = e == 0 ? 0x80 : uint8_t(e);
            el->Group = uint32_t(s * ElementsPerSensor + e + 1);
            el->Sensor = sensor.get();
            el->Address = uint8_t(32 * s);
        }
        a.Sensors.push_back(std::move(sensor));
    }
    fa.BuildSensorGroups();
    return a;
}

// The value a sensor sends for element I in cycle C.
uint16_t SensorValue(int I, int C, int Sensor)
{
    return uint16_t(0x780 + ((I * 37 + C * 5 + Sensor * 11) & 0xFF));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogScript::Activate();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int cycleMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    InitializeKeloFAWin();
    RegisterCanDeviceClasses();
    CanReceiver = new TCanKeloReceiver;
    CanReceiver->SetEventHandlers(CanFAWindowMode, CanElementValue, CanFAWindowUpdate, {}, {});

    std::vector<Area> areas;
    std::vector<TFormKeloFAWin *> windows;
    std::vector<TFormKeloFAGraph *> graphs;
    for (int i = 0; i < Windows; ++i) {
        areas.push_back(MakeArea(i));
        TKeloFACan *fa = areas.back().FA.get();
        FARegistry[i] = fa;
        TFormKeloFAWin *w = OpenFAWindow(fa, false);
        w->ActionToggleValueExecute();   // the value column too: the most drawing
        w->Measuring = true;
        fa->WindowState = true;
        auto *g = new TFormKeloFAGraph(nullptr, fa, false);
        fa->Graph = g;
        w->move(40 * i, 30 * i);
        windows.push_back(w);
        graphs.push_back(g);
    }
    app.processEvents();

    std::atomic<bool> stop{false};
    std::atomic<int> cyclesSent{0};
    std::atomic<int> lateTicks{0};
    std::thread feeder([&] {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        for (int c = 0; !stop; ++c) {
            for (int i = 0; i < Windows; ++i)
                for (int s = 0; s < SensorsPerArea; ++s)
                    for (int p = 1; p <= (ElementsPerSensor + 2) / 3; ++p) {
                        TCanKeloFrame f;
                        f.Id = MakeCanId(CanFnCycleEven, CanClassPC, uint32_t(0x100 * (i + 1) + s + 1));
                        uint8_t d[8] = {uint8_t(p), uint8_t(c & 0x7F)};
                        int len = 2;
                        for (int e = 3 * (p - 1); e < std::min(ElementsPerSensor, 3 * p); ++e) {
                            const uint16_t v = SensorValue(e, c, s);
                            d[len++] = uint8_t(v >> 8);
                            d[len++] = uint8_t(v);
                        }
                        f.SetData(len, d);
                        CanReceiver->HandleBusFrame(f);
                    }
            ++cyclesSent;
            next += std::chrono::milliseconds(cycleMs);
            if (Clock::now() > next + std::chrono::milliseconds(cycleMs))
                ++lateTicks;
            std::this_thread::sleep_until(next);
        }
    });

    bench::Figures figures("FAWinBench: eight function-area windows fed through the CAN dispatch path");
    const double cpuStart = bench::ThreadCpu();
    const auto wallStart = std::chrono::steady_clock::now();
    // exit, not quit: quit would close the windows first.
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    app.exec();
    stop = true;
    feeder.join();
    // What was handed over before the feeder stopped still reaches the windows.
    for (int k = 0; k < 20; ++k)
        app.processEvents();
    const double cpu = bench::ThreadCpu() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    const int sent = cyclesSent;
    std::printf("%d windows x %d elements, one cycle every %d ms, %d cycles in %.1f s "
                "(feeder late %d times)\n",
                Windows, SensorsPerArea * ElementsPerSensor, cycleMs, sent, wall, int(lateTicks));
    figures.Report("GUI thread busy, share of one core (CPU / wall)", 100.0 * cpu / wall, " %", nullptr, 25);
    int dropped = 0;
    for (int i = 0; i < Windows; ++i) {
        const TSignalSeriesModel &m = graphs[size_t(i)]->Model();
        size_t fewest = m.Elements[0].Data->Count();
        for (const auto &e : m.Elements)
            fewest = std::min(fewest, e.Data->Count());
        const int lost = sent - int(fewest);
        dropped += std::max(lost, 0);
        std::printf("  window %d: %d cycles sent, %zu recorded for every element (%d samples), %d dropped\n", i + 1,
                    sent, fewest, m.SampleCount, lost);
    }
    figures.Check("no cycle dropped in any window", dropped == 0);
    figures.PrintLoad();

    for (int i = 0; i < Windows; ++i) {
        graphs[size_t(i)]->Model().Modified = false;
        delete graphs[size_t(i)];
        delete windows[size_t(i)];
        FARegistry[i] = nullptr;
    }
    delete CanReceiver;
    CanReceiver = nullptr;
    FinalizeKeloFAWin();
    return figures.ExitCode();
}
