// The largest recording the main program keeps, 150,001 element cycles of 88
// elements with door changes and temperatures, and one ten times as long,
// written and read back through the flat functions, each side against plain
// buffered writes and reads of the same images; the first nearest-cycle
// look-up after opening a file and the look-ups after it. Each figure is
// printed beside its aim.
//
// The machine may be shared: library and plain runs alternate (A B A B ...),
// each pair is measured within moments under one load, and a ratio is the
// median of the pairs' ratios. Times are the CPU time of this thread, which
// leaves out the time other processes held the core. The load average is
// printed at the start and at the end.
//
// Usage: SignalFileBench [folder]   (default: the temporary folder; the
// long recording and its plain images take about 0.5 GB there for a while)

#include "BenchFigures.h"
#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kSensors = 8;
constexpr int kElements = 88;
constexpr int kCycles = 150001;
constexpr int kLongCycles = 1500001;
constexpr long long kPeriod = 20000; // cycle time in microseconds
constexpr int kDoorEvery = 50;

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondsSince(double start)
{
    return cpuNow() - start;
}

std::unique_ptr<RECORDING_METADATA> makeMetadata()
{
    auto m = std::make_unique<RECORDING_METADATA>();
    std::memset(m.get(), 0, sizeof(RECORDING_METADATA));
    std::strcpy(m->mainSourceName, "Q60S");
    std::strcpy(m->elementGroupName, "Bench");
    m->sensorCount = kSensors;
    m->elementCount = kElements;
    m->cycleTime = 20000;
    for (int j = 0; j < kElements; ++j) {
        m->elements[j].number = static_cast<unsigned char>(j % 11 + 1);
        m->elements[j].sensorIndex = static_cast<unsigned char>(j / 11);
        std::snprintf(m->elementNames[j], RECORDING_TEXT_SIZE, "E%d", j + 1);
    }
    return m;
}

// The element values of cycle c: a person passing now and then, so a few
// elements change from one cycle to the next.
void cycleValues(int c, short *values)
{
    for (int j = 0; j < kElements; ++j)
        values[j] = static_cast<short>((j * 37 + (c / 25) * (j % 5 == c % 5)) % 4096);
}

// The values of cycle c: from images when given (as the plain writes take
// them), else made into made.
short const *cycleImage(int c, short const *images, short *made)
{
    if (images)
        return images + static_cast<size_t>(c) * kElements;
    cycleValues(c, made);
    return made;
}

// Writes a recording; false when a call failed.
bool writeRecording(std::string const &fileName, RECORDING_METADATA const &m, int cycles, short const *images)
{
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "bench", nullptr, nullptr);
    if (!h || !writeSignalFileMetadata(h, &m))
        return false;
    short made[kElements];
    bool ok = true;
    for (int c = 0; c < cycles && ok; ++c) {
        short const *values = cycleImage(c, images, made);
        if (c % kDoorEvery == 0)
            ok = writeDoorStatusChange(h, c + 1, c * kPeriod, (c / kDoorEvery) % 2 ? 100 : 0,
                                       (c / kDoorEvery) % 2 ? 100 : 0);
        if (ok && c % 5000 == 0)
            for (int s = 1; s <= kSensors && ok; ++s)
                ok = writeTemperatureValue(h, s, c + 1, c * kPeriod, static_cast<signed char>(20 + s));
        ok = ok && writeElementCycleValues(h, c + 1, c * kPeriod, values);
    }
    return closeSignalFileBuilder(h) && ok;
}

// Reads every cycle back; the number read, or -1 when the file did not open.
// With check, every value, door state and time is compared with what was written.
int readRecording(std::string const &fileName, bool check, bool *exact)
{
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d)
        return -1;
    auto back = std::make_unique<RECORDING_METADATA>();
    int count = 0;
    readSignalFileMetadata(d, back.get(), &count);
    short values[kElements];
    short want[kElements];
    int read = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    while (readNextCycle(d, values, &number, &time, &left, &right)) {
        if (check) {
            cycleValues(read, want);
            unsigned char door = (read / kDoorEvery) % 2 ? 100 : 0;
            if (std::memcmp(values, want, sizeof want) != 0 || left != door || right != door ||
                time != read * kPeriod || number != read + 1)
                *exact = false;
        }
        ++read;
    }
    closeSignalFileDecoder(d);
    return read;
}

// Plain buffered writes of the images, from memory or made per cycle.
bool plainWrite(std::string const &fileName, int cycles, short const *images)
{
    FILE *f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        return false;
    short made[kElements];
    bool ok = true;
    for (int c = 0; c < cycles && ok; ++c)
        ok = std::fwrite(cycleImage(c, images, made), sizeof(short), kElements, f) == kElements;
    return std::fclose(f) == 0 && ok;
}

// Plain buffered reads of the images, one cycle at a time; the cycles read.
int plainRead(std::string const &fileName)
{
    FILE *f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return -1;
    short values[kElements];
    long long sink = 0;
    int read = 0;
    while (std::fread(values, sizeof(short), kElements, f) == kElements) {
        sink += values[kElements - 1];
        ++read;
    }
    std::fclose(f);
    return sink == 42 ? read + 1 : read;
}

// The CPU seconds of fn.
double timed(const std::function<void()> &fn)
{
    double t0 = cpuNow();
    fn();
    return secondsSince(t0);
}

long long randomTime(std::mt19937 &rng, int cycles)
{
    return static_cast<long long>(rng() % (static_cast<unsigned long long>(cycles) * kPeriod));
}

int expectedIndex(long long t, int cycles)
{
    // Times are multiples of the period; halfway ties go to the earlier cycle.
    return std::min(cycles - 1, static_cast<int>((t + kPeriod / 2 - 1) / kPeriod));
}

// The first nearest-cycle look-up on a freshly opened file, in seconds (the
// opening not counted), for several random times: their median and largest.
void firstLookups(std::string const &fileName, int cycles, int rounds, std::vector<double> &out, bool *exact)
{
    std::mt19937 rng(static_cast<unsigned>(cycles));
    for (int round = 0; round < rounds; ++round) {
        void *d = Decoder_openFileDecoder(fileName.c_str());
        if (!d) {
            *exact = false;
            return;
        }
        long long t = randomTime(rng, cycles);
        long long ts = 0;
        int index = -1;
        double t0 = cpuNow();
        Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
        out.push_back(secondsSince(t0));
        if (index != expectedIndex(t, cycles) || ts != index * kPeriod)
            *exact = false;
        Decoder_closeFileDecoder(d);
    }
}

// The mean time of many look-ups at random times after the first, in seconds.
double steadyLookup(std::string const &fileName, int cycles, bool *exact)
{
    void *d = Decoder_openFileDecoder(fileName.c_str());
    if (!d) {
        *exact = false;
        return 0;
    }
    std::mt19937 rng(7);
    int const lookups = 20000;
    long long ts = 0;
    int index = 0;
    double t0 = cpuNow();
    for (int i = 0; i < lookups; ++i) {
        long long t = randomTime(rng, cycles);
        Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
        if (index != expectedIndex(t, cycles))
            *exact = false;
    }
    double s = secondsSince(t0) / lookups;
    Decoder_closeFileDecoder(d);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::string stem = "signalbench_" + std::to_string(::getpid());
    std::string signalName = (folder / (stem + ".dxr")).string();
    std::string plainName = (folder / (stem + ".bin")).string();
    std::string longName = (folder / (stem + "_long.dxr")).string();
    std::string longPlainName = (folder / (stem + "_long.bin")).string();
    auto m = makeMetadata();
    bool exact = true;
    bench::Figures figures("SignalFileBench: the recording libraries against plain writes and reads");

    std::vector<short> images(static_cast<size_t>(kCycles) * kElements);
    for (int c = 0; c < kCycles; ++c)
        cycleValues(c, images.data() + static_cast<size_t>(c) * kElements);

    // Writing, plain and library in turns.
    std::vector<double> writeRatios, writeTimes;
    for (int round = 0; round < 7; ++round) {
        bool ok = true;
        double plain = timed([&] { ok = plainWrite(plainName, kCycles, images.data()); });
        double library = timed([&] { ok = ok && writeRecording(signalName, *m, kCycles, images.data()); });
        if (!ok) {
            std::printf("cannot write %s or %s\n", plainName.c_str(), signalName.c_str());
            return 1;
        }
        writeRatios.push_back(library / plain);
        writeTimes.push_back(library);
    }
    if (!plainWrite(longPlainName, kLongCycles, nullptr) || !writeRecording(longName, *m, kLongCycles, nullptr)) {
        std::printf("cannot write %s or %s\n", longPlainName.c_str(), longName.c_str());
        return 1;
    }

    // Reading every cycle, short and long, each beside its plain read. The
    // first round also checks every value read.
    std::vector<double> readRatios, longReadRatios, perCycleRatios, shortTimes, longTimes;
    int read = 0, longRead = 0;
    for (int round = 0; round < 7; ++round) {
        int plainCycles = 0, plainLongCycles = 0;
        double plain = timed([&] { plainCycles = plainRead(plainName); });
        double library = timed([&] { read = readRecording(signalName, round == 0, &exact); });
        double plainLong = timed([&] { plainLongCycles = plainRead(longPlainName); });
        double libraryLong = timed([&] { longRead = readRecording(longName, round == 0, &exact); });
        if (plainCycles < kCycles || plainLongCycles < kLongCycles)
            exact = false;
        readRatios.push_back(library / plain);
        longReadRatios.push_back(libraryLong / plainLong);
        perCycleRatios.push_back((libraryLong / kLongCycles) / (library / kCycles));
        shortTimes.push_back(library);
        longTimes.push_back(libraryLong);
    }

    std::vector<double> firstShort, firstLong;
    for (int round = 0; round < 3; ++round) {
        firstLookups(signalName, kCycles, 3, firstShort, &exact);
        firstLookups(longName, kLongCycles, 3, firstLong, &exact);
    }
    double steadyShort = steadyLookup(signalName, kCycles, &exact);
    double steadyLong = steadyLookup(longName, kLongCycles, &exact);

    std::printf("%d cycles x %d values, a door change every %d cycles: file %.1f MB (plain %.1f MB); %d cycles: "
                "file %.1f MB (plain %.1f MB)\n",
                kCycles, kElements, kDoorEvery, std::filesystem::file_size(signalName) / 1e6,
                std::filesystem::file_size(plainName) / 1e6, kLongCycles, std::filesystem::file_size(longName) / 1e6,
                std::filesystem::file_size(longPlainName) / 1e6);
    figures.PrintLoad();
    using bench::Median;
    figures.Report("write 150,001 cycles / plain fwrite", Median(writeRatios), "x", &writeRatios, 1.5);
    figures.Report("  write 150,001 cycles (median)", Median(writeTimes) * 1e3, " ms");
    figures.Report("read every cycle, 150,001 / plain fread", Median(readRatios), "x", &readRatios, 1.5);
    figures.Report("read every cycle, 1,500,001 / plain fread", Median(longReadRatios), "x", &longReadRatios, 1.5);
    figures.Report("read per cycle, 1,500,001 / 150,001", Median(perCycleRatios), "x", &perCycleRatios, 1.2);
    figures.Report("  read per cycle at 150,001 (median)", Median(shortTimes) / kCycles * 1e6, " us");
    figures.Report("  read per cycle at 1,500,001 (median)", Median(longTimes) / kLongCycles * 1e6, " us");
    figures.Report("first nearest-cycle look-up at 150,001 (median)", Median(firstShort) * 1e3, " ms", nullptr, 5);
    figures.Report("  the slowest of them", *std::max_element(firstShort.begin(), firstShort.end()) * 1e3, " ms");
    figures.Report("first nearest-cycle look-up at 1,500,001 (median)", Median(firstLong) * 1e3, " ms", nullptr, 50);
    figures.Report("  the slowest of them", *std::max_element(firstLong.begin(), firstLong.end()) * 1e3, " ms");
    figures.Report("later look-ups at 150,001 (mean of 20,000)", steadyShort * 1e6, " us", nullptr, 10);
    figures.Report("later look-ups at 1,500,001 (mean of 20,000)", steadyLong * 1e6, " us", nullptr, 10);
    if (!exact || read != kCycles || longRead != kLongCycles)
        std::printf("MISMATCH: a value, door state, time, count or look-up differs from what was written\n");
    for (std::string const &p : {signalName, plainName, longName, longPlainName})
        std::remove(p.c_str());
    return exact && read == kCycles && longRead == kLongCycles ? figures.ExitCode() : 1;
}
