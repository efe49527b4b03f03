// The signal graph with the largest recording: 150,001 cycles of 88 elements.
// Prints the time to decode every cycle with the signal-file library alone,
// the time to open the file into a graph and show it whole, each open paired
// with decodes right before it on the same processor, a full redraw of all
// 88 series at 1920 pixels, zoom and scroll steps, and the bytes the loaded
// recording holds against the bytes of its raw values; the same opening of a
// recording ten times as long, in pairs with the first; each figure beside
// its aim, what the machine is (its processors and the threads a picture is
// painted on, so that figures of two machines can be compared), and its load
// average (it may be shared) at the start and the end of the paired opens.
//
// A virtual processor of a shared machine may run at half its speed for a
// while (another machine's work on the same core): the decode a pair is
// measured against is the fastest of three, each on a processor of its own,
// and the open runs on the processor of that decode, right after it.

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
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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
constexpr int LongCycles = 1500001;

// The processors this process may run on.
std::vector<int> Processors()
{
    cpu_set_t all;
    std::vector<int> cpus;
    if (pthread_getaffinity_np(pthread_self(), sizeof all, &all) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all))
                cpus.push_back(c);
    return cpus;
}

// Keeps the calling thread on one processor (the threads it starts from
// then on too), or on those given.
void RunOn(const std::vector<int> &Cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : Cpus)
        CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Has the file's pages written to the disk now: reading it while the system
// writes them back costs a few times as long, and a recording is opened long
// after it was written.
void WrittenBack(const std::string &File)
{
    const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
}

// A recording of the given length: a person passing now and then, a few
// elements change per cycle.
void MakeRecording(TSignalSeriesModel &Rec, int Count)
{
    Rec.CreateElementSeries(Elements, false);
    Rec.ResetRecording(Count, 0);
    for (auto &s : Rec.Elements)
        s.Data->Reserve(static_cast<size_t>(Count));
    for (int c = 0; c < Count; ++c)
        for (int j = 0; j < Elements; ++j)
            Rec.AddSignalValue(j, (j * 37 + (c / 25) * (j % 5 == c % 5) + (c % 400 < 60 ? 900 : 0)) % 4096, j == 0);
}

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

    auto fa = MakeArea();
    std::string error;
    auto t = Clock::now();
    {
        TSignalSeriesModel rec;
        MakeRecording(rec, Cycles);
        t = Clock::now();
        if (!WriteSignalFileData(file, 6, fa.get(), rec, false, 17600, error)) {
            std::printf("cannot write %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
    }
    std::printf("write DXR:                    %8.1f ms (%lld bytes)\n", MsSince(t),
                static_cast<long long>(std::filesystem::file_size(file)));
    WrittenBack(file);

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
    // open follows decodes of the file by the library alone on three
    // processors, one after the other, and runs on the one of the fastest,
    // so that both are measured on the same processor under the same load
    // of the machine (which may be shared): the figure is the median of the
    // pairs' ratios.
    const std::vector<int> cpus = Processors();
    constexpr int OpenRounds = 15;
    std::vector<double> ratios, readRatios, pictureRatios, opens, decodes;
    std::vector<int> pairCpus;
    double firstOpenMs = 0;
    auto openAndShow = [&](const std::string &File, double *ReadPart) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        if (!g.OpenSignalFile(File, true))
            return -1.0;
        if (ReadPart)
            *ReadPart = MsSince(start);
        g.FAChart->replot(QCustomPlot::rpImmediateRefresh);
        return MsSince(start);
    };
    // The threads that take the cycles into the series and paint the picture
    // start with the first open and stay: started here, on every processor,
    // and not on the one processor the pairs below keep the caller to.
    if (openAndShow(file, nullptr) < 0) {
        std::printf("graph cannot open %s\n", file.c_str());
        return 1;
    }
    std::printf("pairs (processor: fastest of three decodes, open and show, of which reading the file):\n");
    for (int round = 0; round < OpenRounds; ++round) {
        int fastest = cpus.front();
        double decodeMs = 1e9;
        for (int k = 0; k < 3; ++k) {
            const int cpu = cpus[static_cast<size_t>(round * 3 + k) % cpus.size()];
            RunOn({cpu});
            const double ms = decodeOnce();
            if (ms < decodeMs) {
                decodeMs = ms;
                fastest = cpu;
            }
        }
        RunOn({fastest});
        double readPart = 0;
        const double ms = openAndShow(file, &readPart);
        RunOn(cpus);
        if (ms < 0) {
            std::printf("graph cannot open %s\n", file.c_str());
            return 1;
        }
        std::printf("  %2d: %6.2f ms, %6.2f ms (%6.2f): %.2fx\n", fastest, decodeMs, ms, readPart, ms / decodeMs);
        if (round == 0)
            firstOpenMs = ms;
        opens.push_back(ms);
        decodes.push_back(decodeMs);
        pairCpus.push_back(fastest);
        ratios.push_back(ms / decodeMs);
        readRatios.push_back(readPart / decodeMs);
        pictureRatios.push_back((ms - readPart) / decodeMs);
    }
    figures.PrintLoad();
    using bench::Median;
    std::vector<size_t> byRatio(ratios.size());
    for (size_t k = 0; k < byRatio.size(); ++k)
        byRatio[k] = k;
    std::sort(byRatio.begin(), byRatio.end(), [&](size_t a, size_t b) { return ratios[a] < ratios[b]; });
    const size_t medianPair = byRatio[byRatio.size() / 2];
    char what[128];
    std::snprintf(what, sizeof what, "open and show whole / decode, median of pairs (processor %d)",
                  pairCpus[medianPair]);
    figures.Report(what, Median(ratios), "x", &ratios, 1.6);
    figures.Report("  open and show whole (median)", Median(opens), " ms");
    figures.Report("  decode every cycle with the library (median of the pairs' fastest)", Median(decodes), " ms");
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
        for (int threads : {1, 4, 8, PaintingThreads()}) {
            double best = 1e9, bestCpu = 1e9;
            std::vector<double> times;
            for (int round = 0; round < 10; ++round) {
                t = Clock::now();
                const double c0 = cpuMs();
                RenderSeriesImage(series, view, picture.data(), W, H, W, threads);
                bestCpu = std::min(bestCpu, cpuMs() - c0);
                times.push_back(MsSince(t));
                best = std::min(best, times.back());
            }
            if (threads == 1)
                std::printf("picture of 88 series, 1 thread: %7.2f ms (best of 10; %.2f ms processor time)\n", best,
                            bestCpu);
            else
                std::printf("picture of 88 series, %d threads: %6.2f ms (best of 10, median %.2f ms)\n", threads, best,
                            bench::Median(times));
        }
    }

    const double raw = double(Cycles) * Elements * 2;
    const double held = double(g.Model().MemoryBytes());
    std::printf("memory held %.1f MB, raw values %.1f MB\n", held / 1e6, raw / 1e6);
    figures.Report("memory held / raw values", held / raw, "x", nullptr, 2.0);

    // A recording ten times as long, opened and shown in pairs with the
    // first (the side that goes first changing from pair to pair). Its
    // cycles are 2.8 ms apart, so that their time stamps stay within the 32
    // bits the writer keeps them to.
    const std::string longFile =
        (std::filesystem::temp_directory_path() / ("graphbench_long_" + std::to_string(::getpid()) + ".dxr")).string();
    {
        TSignalSeriesModel rec;
        MakeRecording(rec, LongCycles);
        if (!WriteSignalFileData(longFile, 6, fa.get(), rec, false, 2800, error)) {
            std::printf("cannot write %s: %s\n", longFile.c_str(), error.c_str());
            std::filesystem::remove(file);
            std::filesystem::remove(longFile);
            return 1;
        }
    }
    WrittenBack(longFile);
    // On any processor: the opening of a long recording has threads of its
    // own map its memory in, which would share the caller's one processor.
    // Once first, as the short recording was before its pairs: the first
    // openings of a file just written take up to three times as long.
    for (int round = 0; round < 2; ++round)
        if (openAndShow(longFile, nullptr) < 0 || openAndShow(file, nullptr) < 0) {
            std::printf("graph cannot open %s or %s\n", file.c_str(), longFile.c_str());
            std::filesystem::remove(file);
            std::filesystem::remove(longFile);
            return 1;
        }
    std::vector<double> longRatios, longOpens;
    double longHeld = 0;
    for (int round = 0; round < 8; ++round) {
        double shortMs = 0, longMs = 0;
        if (round % 2) {
            shortMs = openAndShow(file, nullptr);
            longMs = openAndShow(longFile, nullptr);
            longHeld = double(g.Model().MemoryBytes());
        } else {
            longMs = openAndShow(longFile, nullptr);
            longHeld = double(g.Model().MemoryBytes());
            shortMs = openAndShow(file, nullptr);
        }
        if (shortMs < 0 || longMs < 0) {
            std::printf("graph cannot open %s or %s\n", file.c_str(), longFile.c_str());
            std::filesystem::remove(file);
            std::filesystem::remove(longFile);
            return 1;
        }
        longOpens.push_back(longMs);
        longRatios.push_back(longMs / shortMs);
        std::printf("  long pair %d: 150,001 %6.2f ms, 1,500,001 %7.2f ms\n", round, shortMs, longMs);
    }
    const double longRaw = double(LongCycles) * Elements * 2;
    figures.Report("open and show 1,500,001 cycles / 150,001, median of pairs", Median(longRatios), "x", &longRatios,
                   10);
    figures.Report("  open and show 1,500,001 (median)", Median(longOpens), " ms");
    std::printf("memory held %.1f MB, raw values %.1f MB (1,500,001 cycles)\n", longHeld / 1e6, longRaw / 1e6);
    figures.Report("memory held / raw values, 1,500,001", longHeld / longRaw, "x", nullptr, 1.5);
    std::filesystem::remove(file);
    std::filesystem::remove(longFile);
    return figures.ExitCode();
}
