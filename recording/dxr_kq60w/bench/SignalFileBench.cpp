// The largest recording the main program keeps, 150,001 element cycles of 88
// elements with door changes and temperatures, written and read back through
// the flat functions, each side against plain buffered writes and reads of
// the full images in the same run; the nearest-cycle look-up on its handle;
// and the read time per cycle of a recording with a door change every 50
// cycles at 150,001 and at 1,500,000 cycles, which must not grow with length.
//
// Usage: SignalFileBench [folder]   (default: the temporary folder)

#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kSensors = 8;
constexpr int kElements = 88;
constexpr int kCycles = 150001;
constexpr int kLongCycles = 1500000;
constexpr long long kPeriod = 20000; // cycle time in microseconds

// Times are the CPU time of this thread: on a shared machine the wall clock
// also counts the time other processes held the core. Each figure is the best
// of several rounds.
struct CpuClock {
    using time_point = double;
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

using Clock = CpuClock;

double secondsSince(double start)
{
    return CpuClock::now() - start;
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

// Writes a recording; false when a call failed. The values come from images
// when given (as the plain writes take them), else they are made per cycle.
bool writeRecording(std::string const &fileName, RECORDING_METADATA const &m, int cycles, int doorEvery,
                    short const *images)
{
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "bench", nullptr, nullptr);
    if (!h || !writeSignalFileMetadata(h, &m))
        return false;
    short made[kElements];
    bool ok = true;
    for (int c = 0; c < cycles && ok; ++c) {
        short const *values = made;
        if (images)
            values = images + static_cast<size_t>(c) * kElements;
        else
            cycleValues(c, made);
        if (c % doorEvery == 0)
            ok = writeDoorStatusChange(h, c + 1, c * kPeriod, (c / doorEvery) % 2 ? 100 : 0,
                                       (c / doorEvery) % 2 ? 100 : 0);
        if (ok && c % 5000 == 0)
            for (int s = 1; s <= kSensors && ok; ++s)
                ok = writeTemperatureValue(h, s, c + 1, c * kPeriod, static_cast<signed char>(20 + s));
        ok = ok && writeElementCycleValues(h, c + 1, c * kPeriod, values);
    }
    return closeSignalFileBuilder(h) && ok;
}

// Reads every cycle back; the number read, or -1 when the file did not open.
// With check, every value and door state is compared with what was written.
int readRecording(std::string const &fileName, int doorEvery, bool check, bool *exact)
{
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d)
        return -1;
    RECORDING_METADATA *back = new RECORDING_METADATA;
    int count = 0;
    readSignalFileMetadata(d, back, &count);
    delete back;
    short values[kElements];
    short want[kElements];
    int read = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    while (readNextCycle(d, values, &number, &time, &left, &right)) {
        if (check) {
            cycleValues(read, want);
            unsigned char door = (read / doorEvery) % 2 ? 100 : 0;
            if (std::memcmp(values, want, sizeof want) != 0 || left != door || right != door ||
                time != read * kPeriod)
                *exact = false;
        }
        ++read;
    }
    closeSignalFileDecoder(d);
    return read;
}

struct Images {
    std::vector<short> values; // kCycles x kElements
};

// Opening alone (directory, door intervals, temperatures), best of three.
double openOnly(std::string const &fileName)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        void *d = openSignalFileDecoder(fileName.c_str());
        closeSignalFileDecoder(d);
        best = std::min(best, secondsSince(t0));
    }
    return best;
}

double plainWrite(std::string const &fileName, Images const &images)
{
    auto t0 = Clock::now();
    FILE *f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        return -1;
    for (int c = 0; c < kCycles; ++c)
        std::fwrite(images.values.data() + static_cast<size_t>(c) * kElements, sizeof(short), kElements, f);
    std::fclose(f);
    return secondsSince(t0);
}

double plainRead(std::string const &fileName)
{
    auto t0 = Clock::now();
    FILE *f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return -1;
    short values[kElements];
    long long sink = 0;
    while (std::fread(values, sizeof(short), kElements, f) == kElements)
        sink += values[kElements - 1];
    std::fclose(f);
    double s = secondsSince(t0);
    return sink == 42 ? s + 1e-9 : s;
}

} // namespace

int main(int argc, char **argv)
{
    std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::string stem = "signalbench_" + std::to_string(::getpid());
    std::string signalName = (folder / (stem + ".dxr")).string();
    std::string plainName = (folder / (stem + ".bin")).string();
    std::string longName = (folder / (stem + "_long.dxr")).string();
    auto m = makeMetadata();
    int const doorEvery = 50;

    Images images;
    images.values.resize(static_cast<size_t>(kCycles) * kElements);
    for (int c = 0; c < kCycles; ++c)
        cycleValues(c, images.values.data() + static_cast<size_t>(c) * kElements);

    // Write and read side by side, best of five rounds each.
    double plainW = 1e9, signalW = 1e9, plainR = 1e9, signalR = 1e9;
    bool exact = true;
    int read = 0;
    for (int round = 0; round < 7; ++round) {
        plainW = std::min(plainW, plainWrite(plainName, images));
        auto t0 = Clock::now();
        if (!writeRecording(signalName, *m, kCycles, doorEvery, images.values.data())) {
            std::printf("cannot write %s\n", signalName.c_str());
            return 1;
        }
        signalW = std::min(signalW, secondsSince(t0));
        plainR = std::min(plainR, plainRead(plainName));
        t0 = Clock::now();
        read = readRecording(signalName, doorEvery, round == 0, &exact);
        signalR = std::min(signalR, secondsSince(t0));
    }

    // Nearest-cycle look-ups at random times on a signal-file handle.
    double lookupUs = 0;
    {
        void *d = openSignalFileDecoder(signalName.c_str());
        std::mt19937 rng(7);
        int const lookups = 20000;
        long long sink = 0;
        long long ts = 0;
        int index = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < lookups; ++i) {
            long long t = static_cast<long long>(rng() % (static_cast<unsigned long long>(kCycles) * kPeriod));
            sink += Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
            if (index != std::min(kCycles - 1, static_cast<int>((t + kPeriod / 2 - 1) / kPeriod)))
                exact = false;
        }
        lookupUs = secondsSince(t0) * 1e6 / lookups;
        closeSignalFileDecoder(d);
        if (sink == 42)
            std::printf(" ");
    }

    // Read time per cycle, short against long recording, door change every 50 cycles.
    double shortPerCycle = signalR / kCycles;
    double longPerCycle = 0;
    int longRead = 0;
    if (!writeRecording(longName, *m, kLongCycles, doorEvery, nullptr)) {
        std::printf("cannot write %s\n", longName.c_str());
        return 1;
    }
    {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            longRead = readRecording(longName, doorEvery, false, &exact);
            best = std::min(best, secondsSince(t0));
        }
        longPerCycle = best / kLongCycles;
    }

    double openShort = openOnly(signalName);
    double openLong = openOnly(longName);
    std::printf("%d cycles x %d values, door change every %d cycles, file %.1f MB (plain %.1f MB)\n", kCycles,
                kElements, doorEvery, std::filesystem::file_size(signalName) / 1e6,
                std::filesystem::file_size(plainName) / 1e6);
    std::printf("write: signal file %.3f s, plain buffered writes %.3f s: ratio %.2f\n", signalW, plainW,
                signalW / plainW);
    std::printf("read:  every cycle %.3f s, plain read %.3f s: ratio %.2f (%d cycles read)\n", signalR, plainR,
                signalR / plainR, read);
    std::printf("nearest-cycle look-up at %d cycles: %.2f us\n", kCycles, lookupUs);
    std::printf("read per cycle: %.3f us at %d cycles, %.3f us at %d cycles: ratio %.2f (%d cycles read)\n",
                shortPerCycle * 1e6, kCycles, longPerCycle * 1e6, kLongCycles, longPerCycle / shortPerCycle,
                longRead);
    std::printf("of which opening: %.1f ms at %d cycles, %.1f ms at %d cycles\n", openShort * 1e3, kCycles,
                openLong * 1e3, kLongCycles);
    if (!exact)
        std::printf("MISMATCH: a value, door state, time or look-up differs from what was written\n");
    for (std::string const &p : {signalName, plainName, longName})
        std::remove(p.c_str());
    return exact && read == kCycles && longRead == kLongCycles ? 0 : 1;
}
