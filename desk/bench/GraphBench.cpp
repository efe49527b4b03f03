// The signal graph with the largest recording: 150,001 cycles of 88 elements.
// Prints the time to decode every cycle with the signal-file library alone,
// the time to open the file into a graph and show it whole, each open paired
// with a decode right before it, a full redraw of all 88 series at 1920
// pixels, zoom and scroll steps, and the bytes the loaded recording holds
// against the bytes of its raw values; each figure beside its aim, what the
// machine is (its processors and the threads a picture is painted on, so
// that figures of two machines can be compared), and its load average (it
// may be shared) at the start and the end of the paired opens.

#include "BenchFigures.h"
#include "Dialogs.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloSignalFiles.h"
#include "dxr_kq60w.h"

#include <QApplication>
#include <qcustomplot.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The processors' name as the system gives it, or "".
std::string ProcessorName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return std::string();
}

constexpr int Sensors = 8;
constexpr int Elements = 88;
constexpr int Cycles = 150001;

std::unique_ptr<TKeloFACom> MakeArea()
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "COM3";
    auto fa = std::make_unique<TKeloFACom>(info);
    fa->CycleTime = 17600;
    fa->SensorCount = Sensors;
    TKeloCycleTab &t = *fa->CycleTab;
    t.SensorCount = Sensors;
    t.ElemCount = Elements;
    t.ShortName = "B8";
    t.Description = "Bench";
    t.SensorTypes->Add("RNGE7 RNGE7 RNGE7 RNGE7 RNGE7 RNGE7 RNGE7 RNGE7");
    for (int p = 0; p < Elements; ++p) {
        TKeloCycleTabElem *e = t.GetElem(p);
        e->Address = static_cast<uint8_t>(32 * (p / 11));
        e->ElemNo = static_cast<uint8_t>(16 * (p % 11));
        e->Flags = 0x11;
        e->Group = static_cast<uint32_t>(p + 1);
    }
    return fa;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogScript::Activate();
    bench::Figures figures("GraphBench: the signal graph with 150,001 cycles of 88 elements");
    std::printf("machine: %ld processors (%s), a picture painted on %d threads\n", sysconf(_SC_NPROCESSORS_ONLN),
                ProcessorName().c_str(), PaintingThreads());
    const std::string file =
        (std::filesystem::temp_directory_path() / ("graphbench_" + std::to_string(::getpid()) + ".dxr")).string();

    // The recording: a person passing now and then, a few elements change per cycle.
    auto fa = MakeArea();
    TSignalSeriesModel rec;
    rec.CreateElementSeries(Elements, false);
    rec.ResetRecording(Cycles, 0);
    for (auto &s : rec.Elements)
        s.Data->Reserve(Cycles);
    for (int c = 0; c < Cycles; ++c)
        for (int j = 0; j < Elements; ++j)
            rec.AddSignalValue(j, (j * 37 + (c / 25) * (j % 5 == c % 5) + (c % 400 < 60 ? 900 : 0)) % 4096, j == 0);
    std::string error;
    auto t = Clock::now();
    if (!WriteSignalFileData(file, 6, fa.get(), rec, false, 17600, error)) {
        std::printf("cannot write %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    std::printf("write DXR:                    %8.1f ms (%lld bytes)\n", MsSince(t),
                static_cast<long long>(std::filesystem::file_size(file)));

    // Decoding every cycle with the library alone.
    auto decodeOnce = [&] {
        const auto start = Clock::now();
        void *d = openSignalFileDecoder(file.c_str());
        RECORDING_METADATA m;
        int cycles = 0;
        readSignalFileMetadata(d, &m, &cycles);
        std::vector<short> values(Elements);
        int number = 0;
        long long stamp = 0;
        unsigned char left = 0, right = 0;
        long long sum = 0;
        while (readNextCycle(d, values.data(), &number, &stamp, &left, &right))
            sum += values[0];
        closeSignalFileDecoder(d);
        if (sum == 42)
            std::printf(" ");
        return MsSince(start);
    };
    double decodeMs = 1e9;
    for (int round = 0; round < 3; ++round)
        decodeMs = std::min(decodeMs, decodeOnce());
    std::printf("decode every cycle (library): %8.1f ms\n", decodeMs);

    // Reading the file into the series (levels of detail included), no window.
    double readMs = 1e9;
    for (int round = 0; round < 3; ++round) {
        TSignalSeriesModel model;
        TSignalFileContent content;
        t = Clock::now();
        ReadSignalFileData(file, model, content, error);
        readMs = std::min(readMs, MsSince(t));
    }
    std::printf("read into the series model:   %8.1f ms  (%.2f x decoding)\n", readMs, readMs / decodeMs);

    TFormKeloFAGraph g(nullptr, nullptr, false);
    g.resize(1920 + 129 + 60, 1080);
    g.show();
    QCoreApplication::processEvents();
    // Each open ends with one replot of the whole graph painted at once; what
    // the window still had queued from before is done outside the time. Each
    // open follows a decode of the file by the library alone, so that both
    // are measured under the same load of the machine (which may be shared):
    // the figure is the median of the pairs' ratios.
    constexpr int OpenRounds = 15;
    std::vector<double> ratios, readRatios, pictureRatios, opens, decodes;
    double firstOpenMs = 0;
    for (int round = 0; round < OpenRounds; ++round) {
        const double pairedDecodeMs = decodeOnce();
        QCoreApplication::processEvents();
        t = Clock::now();
        if (!g.OpenSignalFile(file, true)) {
            std::printf("graph cannot open %s\n", file.c_str());
            return 1;
        }
        const double readPart = MsSince(t);
        g.FAChart->replot(QCustomPlot::rpImmediateRefresh);
        const double ms = MsSince(t);
        if (round == 0)
            firstOpenMs = ms;
        opens.push_back(ms);
        decodes.push_back(pairedDecodeMs);
        ratios.push_back(ms / pairedDecodeMs);
        readRatios.push_back(readPart / pairedDecodeMs);
        pictureRatios.push_back((ms - readPart) / pairedDecodeMs);
    }
    figures.PrintLoad();
    using bench::Median;
    figures.Report("open and show whole / decode, median of pairs", Median(ratios), "x", &ratios, 1.6);
    figures.Report("  open and show whole (median)", Median(opens), " ms");
    figures.Report("  decode every cycle with the library (median)", Median(decodes), " ms");
    figures.Report("  of which opening the file / decode", Median(readRatios), "x", &readRatios, 0);
    figures.Report("  of which the first picture / decode", Median(pictureRatios), "x", &pictureRatios, 0);
    figures.Report("  the first open of all", firstOpenMs, " ms");
    std::printf("plot area width:              %8d px\n", g.FAChart->axisRect()->width());

    auto replotMs = [&](int rounds, const std::function<void()> &step) {
        double worst = 0, total = 0;
        for (int i = 0; i < rounds; ++i) {
            const auto s = Clock::now();
            step();
            g.FAChart->replot(QCustomPlot::rpImmediateRefresh);
            const double ms = MsSince(s);
            worst = std::max(worst, ms);
            total += ms;
        }
        return std::make_pair(total / rounds, worst);
    };
    auto [full, fullWorst] = replotMs(20, [] {});
    figures.Report("full redraw, 88 series (mean)", full, " ms", nullptr, 30);
    figures.Report("  the slowest", fullWorst, " ms");
    g.SetBottomAxisRange(20000, 80000);
    auto [scroll, scrollWorst] = replotMs(20, [&] { g.KeyStep(Qt::Key_Right, Qt::ControlModifier); });
    figures.Report("scroll step, Ctrl+Right (mean)", scroll, " ms", nullptr, 30);
    figures.Report("  the slowest", scrollWorst, " ms");
    double lo = 0, hi = Cycles - 1;
    auto [zoom, zoomWorst] = replotMs(20, [&] {
        const double mid = (lo + hi) / 2, half = (hi - lo) / 2 * 0.7;
        lo = mid - half;
        hi = mid + half;
        g.SetBottomAxisRange(lo, hi);
    });
    figures.Report("zoom step, 0.7 x span (mean)", zoom, " ms", nullptr, 30);
    figures.Report("  the slowest", zoomWorst, " ms");

    // The same zoom steps on a point graph (one marker per sample once
    // zoomed in).
    if (!g.OpenSignalFile(file, false)) {
        std::printf("graph cannot open %s as points\n", file.c_str());
        return 1;
    }
    lo = 0;
    hi = Cycles - 1;
    g.SetBottomAxisRange(lo, hi);
    auto [pointZoom, pointZoomWorst] = replotMs(20, [&] {
        const double mid = (lo + hi) / 2, half = (hi - lo) / 2 * 0.7;
        lo = mid - half;
        hi = mid + half;
        g.SetBottomAxisRange(lo, hi);
    });
    figures.Report("zoom step, point graph (mean)", pointZoom, " ms", nullptr, 30);
    figures.Report("  the slowest", pointZoomWorst, " ms");

    // The picture of the 88 series alone (no chart around it), on one thread
    // and on four and eight: what a redraw costs apart from the chart's own drawing.
    {
        std::vector<TRasterSeries> series;
        for (const auto &e : g.Model().Elements)
            series.push_back({e.Data.get(), 0xFF000000u | e.Colour, true});
        constexpr int W = 1920, H = 1000;
        std::vector<uint32_t> picture(size_t(W) * H);
        TSeriesView view;
        view.KeyMin = 0;
        view.KeyMax = Cycles - 1;
        view.PixelLeft = 0;
        view.PixelWidth = W;
        view.ValueToPixel = [](double y) { return 999.0 - y * 999.0 / 4095.0; };
        auto cpuMs = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
        };
        for (int threads : {1, 4, 8}) {
            double best = 1e9, bestCpu = 1e9;
            for (int round = 0; round < 10; ++round) {
                t = Clock::now();
                const double c0 = cpuMs();
                RenderSeriesImage(series, view, picture.data(), W, H, W, threads);
                bestCpu = std::min(bestCpu, cpuMs() - c0);
                best = std::min(best, MsSince(t));
            }
            if (threads == 1)
                std::printf("picture of 88 series, 1 thread: %7.2f ms (best of 10; %.2f ms processor time)\n", best,
                            bestCpu);
            else
                std::printf("picture of 88 series, %d threads: %6.2f ms (best of 10)\n", threads, best);
        }
    }

    const double raw = double(Cycles) * Elements * 2;
    const double held = double(g.Model().MemoryBytes());
    std::printf("memory held %.1f MB, raw values %.1f MB\n", held / 1e6, raw / 1e6);
    figures.Report("memory held / raw values", held / raw, "x", nullptr, 2.0);
    std::filesystem::remove(file);
    return figures.ExitCode();
}
