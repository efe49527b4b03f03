// The largest recording the main program keeps, 150,001 element cycles of 88
// sensor-like values (every cycle's image differs from the one before, a door
// change every 1,000 cycles, the eight temperatures every 5,000), and one ten
// times as long, written and read back through the flat functions, each side
// against plain buffered writes and reads of the same images; opening each
// file; the nearest-cycle look-ups of a freshly opened file at times spread
// over the whole recording, and the first of them on a long recording just
// opened from the disk (its pages dropped from the page cache before the
// open, and once more after it) with what the opening and that look-up
// fetch from the disk and how long they take together; the memory the long
// recording holds while open. Reading is also
// paired with zstd level 1 decoding the same images, where libzstd is
// installed. Each figure is printed beside its aim.
//
// The machine may be shared. A comparison is made of pairs, both sides of a
// pair measured within moments under one load, the side that goes first
// changing from pair to pair (the first of two writes meets fewer dirty pages
// of the other); a ratio is the median of the pairs' ratios. Figures marked
// CPU are the CPU time of this thread (user and system), which leaves out the
// time other processes held the core; figures marked wall are the time on the
// clock. The load average is printed at the start and at the end.
//
// Usage: SignalFileBench [folder]   (default: the temporary folder, which must
// lie on a disk; the long recording and its plain images take about 0.7 GB
// there for a while)

#include "BenchFigures.h"
#include "DxrTestUtil.h"
#include "ZstdImages.h"
#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using bench::InTurns;
using bench::Spent;
using bench::Timed;

constexpr int kSensors = 8;
constexpr int kElements = 88;
constexpr int kCycles = 150001;
constexpr int kLongCycles = 1500001;
constexpr long long kPeriod = 20000; // cycle time in microseconds
constexpr int kDoorEvery = 1000;
constexpr int kTemperatureEvery = 5000;
constexpr int kLookups = 20000;

// Bytes the allocator has handed out and not taken back.
long long heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

// A count of /proc/self/io ("rchar:" the bytes read calls returned,
// "read_bytes:" the bytes read from the disk for this process), or -1.
using dxrtest::ioCountSoFar;

// Drops a file's pages from the page cache, written back first, as after a
// restart: the next open reads it from the disk. False when most of them
// stay (a file system in memory keeps them).
using dxrtest::dropFromPageCache;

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

// The element values cycle after cycle, as infrared sensors give them: each
// value wanders slowly between its bounds, a count of noise comes and goes
// on a few values in every cycle, and now and then a person passing moves
// eight values by a step. No two cycles in a row are alike. The same seed
// gives the same values, so a reader can check what it reads.
class Signals {
public:
    Signals()
    {
        for (int k = 0; k < kElements; ++k) {
            level_[k] = 600 + 30 * k;
            drift_[k] = (static_cast<double>(random() % 2001) - 1000) * 1e-5; // a count in 100 to 1,000 cycles
            noise_[k] = 0;
            last_[k] = -1;
        }
    }

    void next(short *values)
    {
        if (cycle_ % 9973 == 500)
            for (int k = 0; k < 8; ++k)
                level_[(cycle_ / 9973 * 8 + k) % kElements] += (cycle_ / 9973) % 2 ? -400 : 400;
        bool changed = false;
        for (int k = 0; k < kElements; ++k) {
            level_[k] += drift_[k];
            if (level_[k] < 200 || level_[k] > 3800)
                drift_[k] = -drift_[k];
            uint64_t r = random();
            if ((r & 0xFFFF) < 5243) // 8 %
                noise_[k] = static_cast<int>((r >> 16) % 3) - 1;
            values[k] = static_cast<short>(static_cast<int>(level_[k]) + noise_[k]);
            changed = changed || values[k] != last_[k];
        }
        if (!changed) {
            int k = static_cast<int>(cycle_ % kElements);
            noise_[k] = noise_[k] == 1 ? 0 : noise_[k] + 1;
            values[k] = static_cast<short>(static_cast<int>(level_[k]) + noise_[k]);
        }
        std::memcpy(last_, values, sizeof last_);
        ++cycle_;
    }

private:
    uint64_t random()
    {
        // splitmix64: cheap next to the values it makes.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t state_ = 2026;
    long long cycle_ = 0;
    double level_[kElements];
    double drift_[kElements];
    int noise_[kElements];
    short last_[kElements];
};

unsigned char doorState(int c)
{
    return (c / kDoorEvery) % 2 ? 100 : 0;
}

// The images of the cycles one after the other: from memory when given (as
// the timed writes take them), else made.
class Images {
public:
    explicit Images(short const *stored) : stored_(stored) {}
    short const *next()
    {
        if (stored_)
            return stored_ + static_cast<size_t>(cycle_++) * kElements;
        signals_.next(made_);
        return made_;
    }

private:
    short const *stored_;
    Signals signals_;
    short made_[kElements];
    long long cycle_ = 0;
};

// Writes a recording; false when a call failed.
bool writeRecording(std::string const &fileName, RECORDING_METADATA const &m, int cycles, short const *images)
{
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "bench", nullptr, nullptr);
    if (!h)
        return false;
    bool ok = writeSignalFileMetadata(h, &m);
    Images source(images);
    for (int c = 0; c < cycles && ok; ++c) {
        short const *values = source.next();
        if (c % kDoorEvery == 0)
            ok = writeDoorStatusChange(h, c + 1, c * kPeriod, doorState(c), doorState(c));
        if (ok && c % kTemperatureEvery == 0)
            for (int s = 1; s <= kSensors && ok; ++s)
                ok = writeTemperatureValue(h, s, c + 1, c * kPeriod, static_cast<signed char>(20 + s));
        ok = ok && writeElementCycleValues(h, c + 1, c * kPeriod, values);
    }
    return closeSignalFileBuilder(h) && ok;
}

// Reads every cycle back; the number read, or -1 when the file did not open.
// With check, every value, door state, time and number is compared with what
// was written, and the temperatures are counted.
int readRecording(std::string const &fileName, int cycles, bool check, bool *exact)
{
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d)
        return -1;
    auto back = std::make_unique<RECORDING_METADATA>();
    int count = 0;
    readSignalFileMetadata(d, back.get(), &count);
    short values[kElements];
    short want[kElements];
    Signals signals;
    int read = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    while (readNextCycle(d, values, &number, &time, &left, &right)) {
        if (check) {
            signals.next(want);
            if (std::memcmp(values, want, sizeof want) != 0 || left != doorState(read) || right != doorState(read) ||
                time != read * kPeriod || number != read + 1)
                *exact = false;
        }
        ++read;
    }
    if (check) {
        int const temperatures = (cycles + kTemperatureEvery - 1) / kTemperatureEvery;
        for (int s = 1; s <= kSensors; ++s)
            if (getTemperatureCount(d, s) != temperatures)
                *exact = false;
        if (count != cycles || getDoorStatusChangeCount(d) != (cycles + kDoorEvery - 1) / kDoorEvery)
            *exact = false;
    }
    closeSignalFileDecoder(d);
    return read;
}

// Plain buffered writes of the images.
bool plainWrite(std::string const &fileName, int cycles, short const *images)
{
    FILE *f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        return false;
    Images source(images);
    bool ok = true;
    for (int c = 0; c < cycles && ok; ++c)
        ok = std::fwrite(source.next(), sizeof(short), kElements, f) == kElements;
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

// Look-up times spread evenly over the whole recording (and a little past
// its last cycle).
std::vector<long long> lookupTimes(int cycles, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<long long> any(0, static_cast<long long>(cycles) * kPeriod);
    std::vector<long long> times(kLookups);
    for (long long &t : times)
        t = any(rng);
    return times;
}

int expectedIndex(long long t, int cycles)
{
    // Times are multiples of the period; halfway ties go to the earlier cycle.
    return std::min(cycles - 1, static_cast<int>((t + kPeriod / 2 - 1) / kPeriod));
}

struct Lookups {
    double first = 0;         // CPU seconds of the first look-up
    long long firstBytes = 0; // bytes its read calls returned
    double slowestLater = 0;  // CPU seconds of the slowest of the others
    double meanCpu = 0;       // of all of them, the first included, timed as one run
    double meanWall = 0;
    std::vector<double> each; // CPU seconds of look-ups 2 to 1,000
};

// kLookups nearest-cycle look-ups on a freshly opened recording, twice: once
// timed as one run (the mean), once each timed on its own (the first and the
// slowest of the others). The opening is not counted.
Lookups lookups(std::string const &fileName, int cycles, unsigned seed, bool *exact)
{
    Lookups result;
    std::vector<long long> const times = lookupTimes(cycles, seed);
    std::vector<long long> found(times.size());
    std::vector<int> indexes(times.size());
    for (int run = 0; run < 2; ++run) {
        void *d = openSignalFileDecoder(fileName.c_str());
        if (!d) {
            *exact = false;
            return result;
        }
        if (run == 0) {
            Spent all = Timed([&] {
                for (size_t i = 0; i < times.size(); ++i)
                    Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
            });
            result.meanCpu = all.cpu / static_cast<double>(times.size());
            result.meanWall = all.wall / static_cast<double>(times.size());
        } else {
            // What reading the count itself adds to it.
            long long const asking = -ioCountSoFar("rchar:") + ioCountSoFar("rchar:");
            for (size_t i = 0; i < times.size(); ++i) {
                long long const before = i == 0 ? ioCountSoFar("rchar:") : 0;
                double c0 = bench::ThreadCpu();
                Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
                double spent = bench::ThreadCpu() - c0;
                if (i == 0) {
                    result.first = spent;
                    result.firstBytes = ioCountSoFar("rchar:") - before - asking;
                } else {
                    result.slowestLater = std::max(result.slowestLater, spent);
                }
                if (i >= 1 && i < 1000)
                    result.each.push_back(spent);
            }
        }
        closeSignalFileDecoder(d);
        for (size_t i = 0; i < times.size(); ++i)
            if (indexes[i] != expectedIndex(times[i], cycles) || found[i] != indexes[i] * kPeriod)
                *exact = false;
    }
    return result;
}

struct ColdLookup {
    double wall = -1;         // seconds on the clock of the first look-up
    long long diskBytes = -1; // bytes it had read from the disk
    long long readBytes = -1; // bytes its read calls returned
    double openWall = -1;     // seconds on the clock of the opening
    long long openDisk = -1;  // bytes the opening had read from the disk
};

// The first look-up on a recording opened after its pages were dropped from
// the page cache, and the opening before it. Opening a recording reads its
// door changes and temperatures, spread over the whole file, and what the
// opening fetched from the disk may serve the look-up; with againAfterOpen
// the pages are dropped once more after the opening, so that the look-up
// finds none of the file's pages but what it reads itself.
ColdLookup coldLookup(std::string const &fileName, int cycles, unsigned seed, bool againAfterOpen, bool *exact)
{
    ColdLookup result;
    if (!dropFromPageCache(fileName))
        return result;
    long long const opening = ioCountSoFar("read_bytes:");
    void *d = nullptr;
    result.openWall = Timed([&] { d = openSignalFileDecoder(fileName.c_str()); }).wall;
    if (!d) {
        *exact = false;
        return result;
    }
    if (opening >= 0)
        result.openDisk = ioCountSoFar("read_bytes:") - opening;
    if (againAfterOpen && !dropFromPageCache(fileName)) {
        closeSignalFileDecoder(d);
        return ColdLookup{};
    }
    long long const t = lookupTimes(cycles, seed).front();
    long long found = 0;
    int index = -1;
    long long const disk0 = ioCountSoFar("read_bytes:");
    long long const read0 = ioCountSoFar("rchar:");
    Spent s = Timed([&] { Decoder_getNearestCyclePos(d, 2, t, &found, &index); });
    long long const disk1 = ioCountSoFar("read_bytes:");
    long long const read1 = ioCountSoFar("rchar:");
    closeSignalFileDecoder(d);
    if (index != expectedIndex(t, cycles) || found != index * kPeriod)
        *exact = false;
    result.wall = s.wall;
    if (disk0 >= 0 && disk1 >= 0)
        result.diskBytes = disk1 - disk0;
    if (read0 >= 0 && read1 >= 0)
        result.readBytes = read1 - read0;
    return result;
}

// The bench run again to open a recording: prints the CPU seconds the
// opening took.
int openAsChild(char const *fileName)
{
    void *d = nullptr;
    Spent s = Timed([&] { d = openSignalFileDecoder(fileName); });
    if (!d)
        return 1;
    closeSignalFileDecoder(d);
    std::printf("%.9f\n", s.cpu);
    return 0;
}

// Opens a recording in a process of its own (the bench run again); the CPU
// seconds of the opening, or -1.
double openInProcess(std::string const &self, std::string const &fileName)
{
    bench::Run run = bench::RunProcess({self, "--open", fileName});
    return run.ok ? std::atof(run.out.c_str()) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return openAsChild(argv[2]);
    std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::string stem = "signalbench_" + std::to_string(::getpid());
    bench::OwnFiles files;
    for (char const *suffix : {".dxr", ".bin", "_long.dxr", "_long.bin", ".zst", "_long.zst"})
        files.Names.push_back((folder / (stem + suffix)).string());
    std::string const &signalName = files.Names[0];
    std::string const &plainName = files.Names[1];
    std::string const &longName = files.Names[2];
    std::string const &longPlainName = files.Names[3];
    std::string const &zstdName = files.Names[4];
    std::string const &longZstdName = files.Names[5];
    auto m = makeMetadata();
    bool exact = true;
    bench::Figures figures("SignalFileBench: the recording libraries against plain writes and reads");

    std::vector<short> images(static_cast<size_t>(kCycles) * kElements);
    {
        Signals signals;
        for (int c = 0; c < kCycles; ++c)
            signals.next(images.data() + static_cast<size_t>(c) * kElements);
    }

    // Writing, plain and library in pairs; each pair starts on files that
    // are gone, so neither side pays for freeing the other's old pages.
    std::vector<double> writeRatios, writeWallRatios, writeTimes;
    for (int round = 0; round < 9; ++round) {
        std::remove(plainName.c_str());
        std::remove(signalName.c_str());
        bool plainOk = false, libraryOk = false;
        auto [plain, library] = InTurns(
            round, [&] { plainOk = plainWrite(plainName, kCycles, images.data()); },
            [&] { libraryOk = writeRecording(signalName, *m, kCycles, images.data()); });
        if (!plainOk || !libraryOk) {
            std::printf("cannot write %s or %s\n", plainName.c_str(), signalName.c_str());
            return 1;
        }
        writeRatios.push_back(library.cpu / plain.cpu);
        writeWallRatios.push_back(library.wall / plain.wall);
        writeTimes.push_back(library.cpu);
    }
    if (!plainWrite(longPlainName, kLongCycles, nullptr) || !writeRecording(longName, *m, kLongCycles, nullptr)) {
        std::printf("cannot write %s or %s\n", longPlainName.c_str(), longName.c_str());
        return 1;
    }
    bool const withZstd =
        bench::HaveZstd && bench::ZstdCompressFile(plainName, zstdName) && bench::ZstdCompressFile(longPlainName, longZstdName);
    if (!bench::HaveZstd)
        std::printf("zstd not available: reading is not compared with zstd-1\n");
    else if (!withZstd)
        std::printf("cannot compress %s or %s with zstd\n", plainName.c_str(), longPlainName.c_str());

    // Reading every cycle, short and long, each beside its plain read. The
    // first round also checks every value read.
    std::vector<double> readRatios, longReadRatios, perCycleRatios, plainPerCycleRatios, readWallRatios,
        longReadWallRatios, shortTimes, longTimes, zstdRatios, longZstdRatios;
    int read = 0, longRead = 0;
    for (int round = 0; round < 7; ++round) {
        int plainCycles = 0, plainLongCycles = 0;
        auto [library, plain] = InTurns(
            round, [&] { read = readRecording(signalName, kCycles, round == 0, &exact); },
            [&] { plainCycles = plainRead(plainName); });
        auto [libraryLong, plainLong] = InTurns(
            round, [&] { longRead = readRecording(longName, kLongCycles, round == 0, &exact); },
            [&] { plainLongCycles = plainRead(longPlainName); });
        if (plainCycles < kCycles || plainLongCycles < kLongCycles)
            exact = false;
        readRatios.push_back(library.cpu / plain.cpu);
        longReadRatios.push_back(libraryLong.cpu / plainLong.cpu);
        readWallRatios.push_back(library.wall / plain.wall);
        longReadWallRatios.push_back(libraryLong.wall / plainLong.wall);
        perCycleRatios.push_back((libraryLong.cpu / kLongCycles) / (library.cpu / kCycles));
        plainPerCycleRatios.push_back((plainLong.cpu / kLongCycles) / (plain.cpu / kCycles));
        shortTimes.push_back(library.cpu);
        longTimes.push_back(libraryLong.cpu);
        if (withZstd) {
            long long zstdCycles = 0, zstdLongCycles = 0;
            auto [again, zstd] = InTurns(
                round + 1, [&] { readRecording(signalName, kCycles, false, &exact); },
                [&] { zstdCycles = bench::ZstdReadImages(zstdName, kElements * 2); });
            auto [againLong, zstdLong] = InTurns(
                round + 1, [&] { readRecording(longName, kLongCycles, false, &exact); },
                [&] { zstdLongCycles = bench::ZstdReadImages(longZstdName, kElements * 2); });
            if (zstdCycles != kCycles || zstdLongCycles != kLongCycles)
                exact = false;
            zstdRatios.push_back(again.cpu / zstd.cpu);
            longZstdRatios.push_back(againLong.cpu / zstdLong.cpu);
        }
    }

    // Opening, short and long in pairs, each in a process of its own: a
    // program opens a recording once, and in one process the allocator would
    // hand the short file's opening the memory of the one before while the
    // long file's, larger than what it keeps, always comes new from the system.
    std::vector<double> openShort, openLong, openPerCycle;
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int round = 0; round < 9; ++round) {
        double shortCpu = -1, longCpu = -1;
        if (round % 2 == 0) {
            shortCpu = openInProcess(self, signalName);
            longCpu = openInProcess(self, longName);
        } else {
            longCpu = openInProcess(self, longName);
            shortCpu = openInProcess(self, signalName);
        }
        if (shortCpu <= 0 || longCpu <= 0) {
            std::printf("cannot open %s or %s in a process of its own\n", signalName.c_str(), longName.c_str());
            return 1;
        }
        openShort.push_back(shortCpu);
        openLong.push_back(longCpu);
        openPerCycle.push_back((longCpu / kLongCycles) / (shortCpu / kCycles));
    }

    // Look-ups on freshly opened files.
    std::vector<Lookups> shortLookups, longLookups;
    for (unsigned round = 0; round < 3; ++round) {
        shortLookups.push_back(lookups(signalName, kCycles, 11 + 2 * round, &exact));
        longLookups.push_back(lookups(longName, kLongCycles, 17 + 2 * round, &exact));
    }

    // The first look-up on the long recording just opened from the disk, and
    // with the pages the opening read dropped again.
    std::vector<double> coldWall, coldDisk, coldRead, openDisk, openAndFirstWall, openAndFirstDisk, bareWall, bareDisk,
        bareRead;
    bool coldMeasured = true;
    for (unsigned round = 0; round < 7 && coldMeasured; ++round) {
        ColdLookup cold = coldLookup(longName, kLongCycles, 31 + 2 * round, false, &exact);
        ColdLookup bare = coldLookup(longName, kLongCycles, 32 + 2 * round, true, &exact);
        for (ColdLookup const *c : {&cold, &bare})
            if (c->wall < 0 || c->diskBytes < 0 || c->readBytes < 0 || c->openDisk < 0)
                coldMeasured = false;
        coldWall.push_back(cold.wall);
        coldDisk.push_back(static_cast<double>(cold.diskBytes));
        coldRead.push_back(static_cast<double>(cold.readBytes));
        openDisk.push_back(static_cast<double>(cold.openDisk));
        openAndFirstWall.push_back(cold.openWall + cold.wall);
        openAndFirstDisk.push_back(static_cast<double>(cold.openDisk + cold.diskBytes));
        bareWall.push_back(bare.wall);
        bareDisk.push_back(static_cast<double>(bare.diskBytes));
        bareRead.push_back(static_cast<double>(bare.readBytes));
    }

    // What the long recording holds in memory while it is open: opened, then
    // after look-ups over all of it, then after reading every cycle.
    long long heldMost = 0;
    {
        long long const before = heapInUse();
        void *d = openSignalFileDecoder(longName.c_str());
        if (!d) {
            exact = false;
        } else {
            heldMost = heapInUse() - before;
            long long ts = 0;
            int index = 0;
            for (long long t : lookupTimes(kLongCycles, 5))
                Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
            heldMost = std::max(heldMost, heapInUse() - before);
            short values[kElements];
            int number = 0;
            unsigned char left = 0, right = 0;
            while (readNextCycle(d, values, &number, &ts, &left, &right))
                ;
            heldMost = std::max(heldMost, heapInUse() - before);
            closeSignalFileDecoder(d);
        }
    }

    auto const shortSize = static_cast<double>(std::filesystem::file_size(signalName));
    auto const longSize = static_cast<double>(std::filesystem::file_size(longName));
    std::printf("%d cycles x %d values, every image new, a door change every %d cycles: file %.1f MB (plain %.1f "
                "MB); %d cycles: file %.1f MB (plain %.1f MB)\n",
                kCycles, kElements, kDoorEvery, shortSize / 1e6, std::filesystem::file_size(plainName) / 1e6,
                kLongCycles, longSize / 1e6, std::filesystem::file_size(longPlainName) / 1e6);
    using bench::Median;
    auto medianOf = [](std::vector<Lookups> const &runs, double Lookups::*field) {
        std::vector<double> v;
        for (Lookups const &r : runs)
            v.push_back(r.*field);
        return Median(v);
    };
    auto laterOverFirst = [](std::vector<Lookups> const &runs) {
        std::vector<double> v;
        for (Lookups const &r : runs)
            v.push_back(r.first > 0 ? r.slowestLater / r.first : 1e9);
        return v;
    };
    auto eachRange = [](std::vector<Lookups> const &runs, bool largest) {
        std::vector<double> all;
        for (Lookups const &r : runs)
            all.insert(all.end(), r.each.begin(), r.each.end());
        if (all.empty())
            return 0.0;
        return largest ? *std::max_element(all.begin(), all.end()) : Median(all);
    };

    figures.Report("write 150,001 cycles / plain fwrite (CPU)", Median(writeRatios), "x", &writeRatios, 1.5);
    figures.Report("  the same on the clock (wall)", Median(writeWallRatios), "x", &writeWallRatios);
    figures.Report("  write 150,001 cycles (CPU, median)", Median(writeTimes) * 1e3, " ms");
    figures.Report("read every cycle, 150,001 / plain fread (CPU)", Median(readRatios), "x", &readRatios, 1.3);
    figures.Report("  the same on the clock (wall)", Median(readWallRatios), "x", &readWallRatios);
    figures.Report("read every cycle, 1,500,001 / plain fread (CPU)", Median(longReadRatios), "x", &longReadRatios,
                   1.3);
    figures.Report("  the same on the clock (wall)", Median(longReadWallRatios), "x", &longReadWallRatios);
    if (withZstd) {
        figures.Report("read every cycle, 150,001 / zstd-1 (CPU)", Median(zstdRatios), "x", &zstdRatios, 1.0);
        figures.Report("read every cycle, 1,500,001 / zstd-1 (CPU)", Median(longZstdRatios), "x", &longZstdRatios, 1.0);
    }
    figures.Report("read per cycle, 1,500,001 / 150,001 (CPU)", Median(perCycleRatios), "x", &perCycleRatios, 1.2);
    figures.Report("  plain fread per cycle, 1,500,001 / 150,001 (CPU)", Median(plainPerCycleRatios), "x",
                   &plainPerCycleRatios);
    figures.Report("  read per cycle at 150,001 (CPU, median)", Median(shortTimes) / kCycles * 1e6, " us");
    figures.Report("  read per cycle at 1,500,001 (CPU, median)", Median(longTimes) / kLongCycles * 1e6, " us");
    figures.Report("opening per cycle, 1,500,001 / 150,001 (CPU)", Median(openPerCycle), "x", &openPerCycle, 1.2);
    figures.Report("  opening 150,001 cycles (CPU, median)", Median(openShort) * 1e3, " ms");
    figures.Report("  opening 1,500,001 cycles (CPU, median)", Median(openLong) * 1e3, " ms");
    figures.Report("first look-up after opening, 150,001 (CPU, median)", medianOf(shortLookups, &Lookups::first) * 1e3,
                   " ms", nullptr, 5);
    figures.Report("first look-up after opening, 1,500,001 (CPU, median)", medianOf(longLookups, &Lookups::first) * 1e3,
                   " ms", nullptr, 50);
    std::vector<double> firstShares;
    for (Lookups const &r : longLookups)
        firstShares.push_back(static_cast<double>(r.firstBytes) / longSize * 100);
    figures.Report("  bytes it reads / the file, 1,500,001 (most)", *std::max_element(firstShares.begin(), firstShares.end()),
                   " %", nullptr, 1);
    if (coldMeasured) {
        figures.Report("opening and first look-up, 1,500,001 fresh from disk (wall, median)",
                       Median(openAndFirstWall) * 1e3, " ms", nullptr, 20);
        figures.Report("  the slowest of 7 (wall)", *std::max_element(openAndFirstWall.begin(), openAndFirstWall.end()) * 1e3,
                       " ms");
        figures.Report("  bytes they read from the disk / the file (most)",
                       *std::max_element(openAndFirstDisk.begin(), openAndFirstDisk.end()) / longSize * 100, " %", nullptr,
                       20);
        figures.Report("first look-up, 1,500,001 fresh from disk (wall, median)", Median(coldWall) * 1e3, " ms", nullptr,
                       20);
        figures.Report("  the slowest of 7 (wall)", *std::max_element(coldWall.begin(), coldWall.end()) * 1e3, " ms");
        figures.Report("  bytes it reads from the disk / the file (median)", Median(coldDisk) / longSize * 100, " %",
                       nullptr, 1);
        figures.Report("  bytes its read calls return (median)", Median(coldRead) / 1e3, " kB");
        figures.Report("  bytes the opening reads from the disk / the file (median)", Median(openDisk) / longSize * 100,
                       " %");
        figures.Report("first look-up, 1,500,001, pages dropped after the opening too (wall, median)",
                       Median(bareWall) * 1e3, " ms", nullptr, 20);
        figures.Report("  the slowest of 7 (wall)", *std::max_element(bareWall.begin(), bareWall.end()) * 1e3, " ms");
        figures.Report("  bytes it reads from the disk / the file (median)", Median(bareDisk) / longSize * 100, " %",
                       nullptr, 1);
        figures.Report("  bytes its read calls return (median)", Median(bareRead) / 1e3, " kB");
    } else {
        std::printf("the page cache keeps the files of %s (or /proc/self/io is not there): no first look-up from "
                    "disk; give a folder on a disk\n",
                    folder.c_str());
    }
    // At 150,001 cycles the first look-up takes about a millisecond, which a
    // single interruption of a later one can match: shown, not aimed at.
    std::vector<double> shortLater = laterOverFirst(shortLookups);
    std::vector<double> longLater = laterOverFirst(longLookups);
    figures.Report("slowest later look-up / the first, 150,001 (CPU, most)",
                   *std::max_element(shortLater.begin(), shortLater.end()), "x");
    // The aim is on the median of the rounds: a cost the first look-up leaves
    // to a later one is there in every round, an interruption in one.
    figures.Report("slowest later look-up / the first, 1,500,001 (CPU, median of the rounds)", Median(longLater), "x",
                   &longLater, 1);
    figures.Report("  look-ups 2 to 1,000 at 1,500,001, each (CPU, median)", eachRange(longLookups, false) * 1e6, " us");
    figures.Report("  look-ups 2 to 1,000 at 1,500,001, the slowest (CPU)", eachRange(longLookups, true) * 1e6, " us");
    char what[96];
    std::snprintf(what, sizeof what, "first %d look-ups at 150,001, mean (CPU)", kLookups);
    figures.Report(what, medianOf(shortLookups, &Lookups::meanCpu) * 1e6, " us", nullptr, 10);
    std::snprintf(what, sizeof what, "first %d look-ups at 150,001, mean (wall)", kLookups);
    figures.Report(what, medianOf(shortLookups, &Lookups::meanWall) * 1e6, " us", nullptr, 10);
    std::snprintf(what, sizeof what, "first %d look-ups at 1,500,001, mean (CPU)", kLookups);
    figures.Report(what, medianOf(longLookups, &Lookups::meanCpu) * 1e6, " us", nullptr, 3);
    std::snprintf(what, sizeof what, "first %d look-ups at 1,500,001, mean (wall)", kLookups);
    figures.Report(what, medianOf(longLookups, &Lookups::meanWall) * 1e6, " us", nullptr, 3);
    figures.Report("memory held by the open 1,500,001 / its file size", static_cast<double>(heldMost) / longSize, "x",
                   nullptr, 1);
    figures.Report("  memory held by the open 1,500,001 (most)", static_cast<double>(heldMost) / 1e6, " MB");
    if (!exact || read != kCycles || longRead != kLongCycles)
        std::printf("MISMATCH: a value, door state, time, count or look-up differs from what was written\n");
    figures.PrintLoad();
    return exact && read == kCycles && longRead == kLongCycles && coldMeasured ? figures.ExitCode() : 1;
}
