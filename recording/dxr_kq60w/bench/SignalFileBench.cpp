// The largest recording the main program keeps, 150,001 element cycles of 88
// sensor-like values (every cycle's image differs from the one before, a door
// change every 1,000 cycles, the eight temperatures every 5,000), and one ten
// times as long, written and read back through the flat functions, each side
// against plain buffered writes and reads of the same images; opening each
// file; the first look-up on the long recording just opened from the disk
// (its pages dropped from the page cache before the open, and once more
// after it) with what the opening and that look-up fetch from the disk and
// how long they take together; the memory the long recording holds while
// open. Reading is also paired with zstd level 1 decoding the same images,
// where libzstd is installed.
//
// The nearest-cycle look-ups at times spread over the whole recording, in
// the page cache, at 15,001, 150,001, 1,500,001 and 15,000,001 cycles, at
// the cycles' own times and between cycles, in one table: the first after
// the opening, each of the next 999 on its own (each one's best of the
// rounds), the mean of the first 20,000 and of look-ups 20,001 to 100,000 on
// one opening, the read calls they make (and those the library's reading
// ahead makes beside them), the read calls of each look-up that reads, the
// heap after the opening and after the 100,000, and the first 1,000 of a
// process's first opening, in fresh processes, as they are (the first of
// them, and how many took over 6 us); each length beside the same run's
// references, one 64-byte read call of the same file at a random offset
// (what the aims are measured in), the plain halving search over the file
// (a read of a chunk head per probe) and one read of the few chunks around
// each answer (what a look-up that reads once costs), in turns; beside them
// look-ups of a mapping of the file (the cycle guessed from the line through
// the first and the last time, two or three times read from the mapping),
// which the library does not make: a file cut short under a mapping stops
// the program with a bus error. And 20,000 look-ups right after the opening
// of the 1,500,001 fresh from the disk: how long they take, what they
// fetch, and the pieces of the file that hold what they need; and 10,000
// look-ups and 10,000 full-cycle reads of the 1,500,001 cut to 40 % while
// it is open, each answering from what is left or failing. Each figure is
// printed beside its aim.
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
// lie on a disk; the recordings and plain images take about 1.8 GB there for
// a while)

#include "BenchFigures.h"
#include "DxrTestUtil.h"
#include "ZstdImages.h"
#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <cmath>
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

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using bench::InTurns;
using bench::Spent;
using bench::Timed;

constexpr int kSensors = 8;
constexpr int kElements = 88;
constexpr int kCycles = 150001;
constexpr int kLongCycles = 1500001;
// Look-ups are measured from a tenth of the main program's longest
// recording to a hundred times it.
constexpr int kShortestCycles = 15001;
constexpr int kLongestCycles = 15000001;
constexpr long long kPeriod = 20000; // cycle time in microseconds
constexpr int kDoorEvery = 1000;
constexpr int kTemperatureEvery = 5000;
constexpr int kLookups = 20000;       // the first look-ups, timed as one run
constexpr int kTimedEach = 1000;      // the first look-ups, each timed on its own
constexpr int kLongLookups = 100000;  // the look-ups of a long session, after which the heap is measured
constexpr int kFreshProcesses = 3;    // fresh processes whose first look-ups are timed
constexpr int kCountedEach = 2000;    // look-ups whose read calls are counted each on its own
constexpr int kReferenceReads = 20000; // 64-byte read calls of the reference
constexpr double kSlowLookup = 6e-6;  // a look-up slower than this counts as slow
// What the library asks the disk for at once, around what a look-up reads
// of a file not in memory.
constexpr long long kDiskPiece = 128 * 1024;

// Bytes the allocator has handed out and not taken back.
long long heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

// A count of /proc/thread-self/io ("rchar:" the bytes read calls returned,
// "syscr:" the calls, "read_bytes:" the bytes read from the disk for this
// thread), or -1; and the same of the whole process (the reading ahead of the
// library on a thread of its own included).
using dxrtest::ioCountSoFar;
using dxrtest::processIoSoFar;

// CPU seconds of the whole process, every thread of it.
double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The share of a file in the page cache.
double residentShare(std::string const &fileName)
{
    int const fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto const size = static_cast<size_t>(std::filesystem::file_size(fileName));
    void *map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    double share = -1;
    if (map != MAP_FAILED) {
        long const page = sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> in((size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
        if (mincore(map, size, in.data()) == 0)
            share = static_cast<double>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) /
                    static_cast<double>(in.size());
        munmap(map, size);
    }
    ::close(fd);
    return share;
}

// Reads a file whole, so that it is in the page cache (where the machine's
// memory holds it) before look-ups that are measured on a file in memory.
void readWhole(std::string const &fileName)
{
    int const fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<unsigned char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0)
        ;
    ::close(fd);
}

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
// its last cycle), between cycles; or the own times of cycles taken at random.
std::vector<long long> lookupTimes(int cycles, unsigned seed, int count = kLookups, bool onCycles = false)
{
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<long long> any(0, static_cast<long long>(cycles) * kPeriod);
    std::uniform_int_distribution<int> cycle(0, cycles - 1);
    std::vector<long long> times(static_cast<size_t>(count));
    for (long long &t : times)
        t = onCycles ? cycle(rng) * kPeriod : any(rng);
    return times;
}

int expectedIndex(long long t, int cycles)
{
    // Times are multiples of the period; halfway ties go to the earlier cycle.
    return std::min(cycles - 1, static_cast<int>((t + kPeriod / 2 - 1) / kPeriod));
}

// The nearest cycle by the halving search over the file itself, a read of
// the probed chunk's head for each probe, the positions of the library's
// decoder: what a look-up costs that reads what it compares.
class PlainSearch {
public:
    PlainSearch(std::string const &fileName, void *decoder)
        : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)), d_(decoder), count_(Decoder_getCycleCount(decoder, 2))
    {
    }
    ~PlainSearch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // One read of the few chunks around a cycle, as a look-up that reads
    // the cycles around its answer makes: 640 bytes from the cycle three
    // before on.
    bool readAround(int cycle)
    {
        unsigned char around[640];
        return pread(fd_, around, sizeof around, Decoder_getCyclePos(d_, 2, std::max(0, cycle - 3))) > 0;
    }
    // The reference the aims are measured in: one read call of 64 bytes at
    // a random offset of the file.
    bool readAnywhere(long long offset)
    {
        unsigned char bytes[64];
        return pread(fd_, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes);
    }
    int nearest(long long t, long long *stamp)
    {
        int const i = dxrtest::nearestByHalving(count_, t, [&](int k) { return timeOf(k); });
        *stamp = timeOf(i);
        return i;
    }

private:
    long long timeOf(int i)
    {
        unsigned char h[32];
        if (pread(fd_, h, sizeof h, Decoder_getCyclePos(d_, 2, i)) != static_cast<ssize_t>(sizeof h))
            return -1;
        long long t = 0;
        std::memcpy(&t, h + 24, 8);
        return t;
    }

    int fd_;
    void *d_;
    int count_;
};

// The figures of the nearest-cycle look-ups at times spread over a
// recording in the page cache, one round of them.
struct Lookups {
    double first = 0;           // CPU seconds of the first look-up after the opening
    long long firstBytes = 0;   // bytes its read calls returned
    std::vector<double> each;   // wall seconds of look-ups 2 to kTimedEach, each on its own
    double meanCpu = 0;         // of the first kLookups look-ups timed as one run, the first included
    double meanWall = 0;
    double laterCpu = 0;        // of look-ups kLookups + 1 to kLongLookups on the same opening
    double laterWall = 0;
    double calls = 0;           // read calls per look-up, over the first kLookups
    double laterCalls = 0;      // and over the later ones
    double aheadCalls = 0;      // read calls of the library's reading ahead meanwhile, per look-up (over all of them)
    double aheadCpu = 0;        // and its CPU seconds per look-up (the process's beyond the look-ups' thread)
    double readingCalls = 0;    // of the first kCountedEach look-ups, each counted on its own: calls per look-up that reads
    double readingMost = 0;     // the most calls one of them made
    double reading = 0;         // the share of them that read
    double bytes = 0;           // bytes the first kLookups' calls returned, per look-up
    double heapOpen = 0;        // bytes the opening took from the heap
    double heapAfter = 0;       // and those held after the kLongLookups look-ups
    double reference = 0;       // CPU seconds per look-up of the plain halving search over the file
    double readCall = 0;        // CPU seconds of a read of the few chunks around a look-up's answer
    double pread = 0;           // CPU seconds of a 64-byte read call at a random offset of the same file
};

// The same look-ups, in a round of their own on a fresh opening each: once
// timed as runs (the first kLookups, then the rest of kLongLookups) with the
// read calls they make and the heap around them, once the first kTimedEach
// each on its own, and the plain halving search over the file and a read
// of the chunks around each answer beside them (in turns, the side that
// goes first changing from round to round). The openings are not counted.
Lookups lookups(std::string const &fileName, int cycles, int round, std::vector<long long> const &times, bool *exact)
{
    Lookups result;
    std::vector<long long> found(times.size());
    std::vector<int> indexes(times.size());
    auto check = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (indexes[i] != expectedIndex(times[i], cycles) || found[i] != indexes[i] * kPeriod)
                *exact = false;
    };
    size_t const first = std::min(times.size(), static_cast<size_t>(kLookups));
    auto library = [&] {
        long long const before = heapInUse();
        void *d = openSignalFileDecoder(fileName.c_str());
        if (!d) {
            *exact = false;
            return;
        }
        result.heapOpen = static_cast<double>(heapInUse() - before);
        long long const calls = ioCountSoFar("syscr:");
        long long const bytes = ioCountSoFar("rchar:");
        long long const allCalls = processIoSoFar("syscr:");
        double const allCpu = processCpu();
        double const ownCpu = bench::ThreadCpu();
        Spent early = Timed([&] {
            for (size_t i = 0; i < first; ++i)
                Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
        });
        long long const callsLater = ioCountSoFar("syscr:");
        result.calls = static_cast<double>(callsLater - calls) / static_cast<double>(first);
        result.bytes = static_cast<double>(ioCountSoFar("rchar:") - bytes) / static_cast<double>(first);
        Spent later = Timed([&] {
            for (size_t i = first; i < times.size(); ++i)
                Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
        });
        double const laterCount = static_cast<double>(std::max<size_t>(1, times.size() - first));
        long long const callsAfter = ioCountSoFar("syscr:");
        result.laterCalls = static_cast<double>(callsAfter - callsLater) / laterCount;
        result.aheadCalls = static_cast<double>(processIoSoFar("syscr:") - allCalls - (callsAfter - calls)) /
                            static_cast<double>(times.size());
        result.aheadCpu = ((processCpu() - allCpu) - (bench::ThreadCpu() - ownCpu)) / static_cast<double>(times.size());
        result.heapAfter = static_cast<double>(heapInUse() - before);
        result.meanCpu = early.cpu / static_cast<double>(first);
        result.meanWall = early.wall / static_cast<double>(first);
        result.laterCpu = later.cpu / laterCount;
        result.laterWall = later.wall / laterCount;
        closeSignalFileDecoder(d);
        check(times.size());
    };
    auto reference = [&] {
        void *d = openSignalFileDecoder(fileName.c_str());
        if (!d) {
            *exact = false;
            return;
        }
        PlainSearch plain(fileName, d);
        // The positions, which the plain search takes from the decoder, once
        // read before.
        for (int i = 0; i < cycles; i += 4096)
            Decoder_getCyclePos(d, 2, i);
        Spent all = Timed([&] {
            for (size_t i = 0; i < first; ++i)
                indexes[i] = plain.nearest(times[i], &found[i]);
        });
        result.reference = all.cpu / static_cast<double>(first);
        bool read = true;
        Spent reads = Timed([&] {
            for (size_t i = 0; i < first; ++i)
                read = plain.readAround(expectedIndex(times[i], cycles)) && read;
        });
        result.readCall = reads.cpu / static_cast<double>(first);
        std::mt19937_64 rng(static_cast<unsigned>(round + 1));
        long long const size = static_cast<long long>(std::filesystem::file_size(fileName));
        std::uniform_int_distribution<long long> anywhere(0, size - 64);
        std::vector<long long> offsets(kReferenceReads);
        for (long long &o : offsets)
            o = anywhere(rng);
        Spent preads = Timed([&] {
            for (long long o : offsets)
                read = plain.readAnywhere(o) && read;
        });
        result.pread = preads.cpu / static_cast<double>(offsets.size());
        *exact = *exact && read;
        closeSignalFileDecoder(d);
        check(first);
    };
    InTurns(round, library, reference);
    // Each of the first look-ups on its own, on the clock (which the system
    // reads without a call into it: the processor time is one, which costs
    // as much as a look-up).
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d) {
        *exact = false;
        return result;
    }
    long long const asking = ioCountSoFar("rchar:");
    long long const askingCost = ioCountSoFar("rchar:") - asking;
    long long const before = ioCountSoFar("rchar:");
    double const c0 = bench::ThreadCpu();
    Decoder_getNearestCyclePos(d, 2, times[0], &found[0], &indexes[0]);
    result.first = bench::ThreadCpu() - c0;
    result.firstBytes = ioCountSoFar("rchar:") - before - askingCost;
    for (size_t i = 1; i < static_cast<size_t>(kTimedEach) && i < times.size(); ++i) {
        double const w0 = bench::Wall();
        Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
        result.each.push_back(bench::Wall() - w0);
    }
    closeSignalFileDecoder(d);
    check(std::min(times.size(), static_cast<size_t>(kTimedEach)));
    // The read calls of each of the first look-ups on its own, on an opening
    // of their own: those that read, and how many calls each made.
    d = openSignalFileDecoder(fileName.c_str());
    if (!d) {
        *exact = false;
        return result;
    }
    long long const counted = ioCountSoFar("syscr:");
    long long const countCost = ioCountSoFar("syscr:") - counted; // the count's own calls
    long long readingLookups = 0, readingCalls = 0, most = 0;
    size_t const counting = std::min(times.size(), static_cast<size_t>(kCountedEach));
    for (size_t i = 0; i < counting; ++i) {
        long long const c0 = ioCountSoFar("syscr:");
        Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
        long long const calls = ioCountSoFar("syscr:") - c0 - countCost;
        if (calls > 0) {
            ++readingLookups;
            readingCalls += calls;
            most = std::max(most, calls);
        }
    }
    closeSignalFileDecoder(d);
    check(counting);
    result.readingCalls = readingLookups > 0 ? static_cast<double>(readingCalls) / static_cast<double>(readingLookups) : 0;
    result.readingMost = static_cast<double>(most);
    result.reading = static_cast<double>(readingLookups) / static_cast<double>(std::max<size_t>(1, counting));
    return result;
}

// The first kTimedEach look-ups of a process's first opening, as they are.
struct FreshLookups {
    double first = -1;   // wall seconds of the first of them
    int slow = -1;       // how many took more than kSlowLookup
    double slowest = 0;  // wall seconds
    double median = 0;
    long long fetched = 0; // bytes they had read from the disk (pages of the file the system had let go of)
};

// The look-ups at one length of recording, over the rounds and the fresh processes.
struct LookupFigures {
    int cycles = 0;
    bool onCycles = false; // the look-ups' times: the cycles' own, or between cycles
    double fileSize = 0;
    double resident = 0;   // the share of the file in the page cache when they began
    std::vector<Lookups> rounds;
    std::vector<FreshLookups> fresh;
    // Look-ups 2 to kTimedEach: each one's best of the rounds (what it costs
    // when nothing else takes the processor from it), their median and the
    // slowest of them.
    double eachMedian() const { return bench::Median(eachBest()); }
    double eachSlowest() const
    {
        std::vector<double> best = eachBest();
        return best.empty() ? 0 : *std::max_element(best.begin(), best.end());
    }
    std::vector<double> eachBest() const
    {
        std::vector<double> best;
        for (Lookups const &r : rounds)
            for (size_t i = 0; i < r.each.size(); ++i) {
                if (best.size() <= i)
                    best.push_back(r.each[i]);
                best[i] = std::min(best[i], r.each[i]);
            }
        return best;
    }
    double median(double Lookups::*field) const
    {
        std::vector<double> v;
        for (Lookups const &r : rounds)
            v.push_back(r.*field);
        return bench::Median(v);
    }
    // What look-ups keep beyond the opening, per cycle (median of the rounds).
    double keptPerCycle() const
    {
        std::vector<double> v;
        for (Lookups const &r : rounds)
            v.push_back((r.heapAfter - r.heapOpen) / cycles);
        return bench::Median(v);
    }
    // The most of a figure over the fresh processes (the slow look-ups of
    // one, the slowest of them all, what they fetched, the first look-up).
    template <class T>
    double freshMost(T FreshLookups::*field) const
    {
        double most = fresh.empty() ? -1 : 0;
        for (FreshLookups const &f : fresh)
            most = std::max(most, static_cast<double>(f.*field));
        return most;
    }
    // The first look-up of the fresh processes: the median.
    double freshFirst() const
    {
        std::vector<double> v;
        for (FreshLookups const &f : fresh)
            v.push_back(f.first);
        return bench::Median(v);
    }
    // Look-ups 20,001 to 100,000 in the same round's read calls of 64 bytes.
    double laterInReads() const
    {
        std::vector<double> v;
        for (Lookups const &r : rounds)
            v.push_back(r.laterCpu / r.pread);
        return bench::Median(v);
    }
    double most(double Lookups::*field) const
    {
        double m = 0;
        for (Lookups const &r : rounds)
            m = std::max(m, r.*field);
        return m;
    }
};

// The bench run again to make a process's first opening of a recording in
// the page cache and time its first kTimedEach look-ups (the opening not
// counted): prints the first, how many took over kSlowLookup, the slowest
// and the median. Ends with 2 when an answer was not the expected one.
int firstLookupsAsChild(char const *fileName, int cycles, unsigned seed, bool onCycles)
{
    std::vector<long long> const times = lookupTimes(cycles, seed, kTimedEach, onCycles);
    std::vector<double> each(times.size());
    void *d = openSignalFileDecoder(fileName);
    if (!d)
        return 1;
    bool exact = true;
    long long const disk = ioCountSoFar("read_bytes:");
    for (size_t i = 0; i < times.size(); ++i) {
        long long found = 0;
        int index = -1;
        double const w0 = bench::Wall();
        Decoder_getNearestCyclePos(d, 2, times[i], &found, &index);
        each[i] = bench::Wall() - w0;
        exact = exact && index == expectedIndex(times[i], cycles) && found == index * kPeriod;
    }
    long long const fetched = disk >= 0 ? ioCountSoFar("read_bytes:") - disk : 0;
    closeSignalFileDecoder(d);
    long const slow = std::count_if(each.begin(), each.end(), [](double t) { return t > kSlowLookup; });
    std::printf("%.9f %ld %.9f %.9f %lld\n", each.front(), slow, *std::max_element(each.begin(), each.end()),
                bench::Median(each), fetched);
    return exact ? 0 : 2;
}

FreshLookups freshLookups(std::string const &self, std::string const &fileName, int cycles, unsigned seed,
                          bool onCycles)
{
    FreshLookups f;
    bench::Run run = bench::RunProcess(
        {self, "--first-lookups", fileName, std::to_string(cycles), std::to_string(seed), onCycles ? "on" : "between"});
    if (!run.ok ||
        std::sscanf(run.out.c_str(), "%lf %d %lf %lf %lld", &f.first, &f.slow, &f.slowest, &f.median, &f.fetched) != 5)
        f.slow = -1;
    return f;
}

// The look-ups of one recording in the page cache: rounds of the same
// kLongLookups look-ups, and the first look-ups of fresh processes.
LookupFigures measureLookups(std::string const &self, std::string const &fileName, int cycles, unsigned seed,
                             int rounds, bool onCycles, bool *exact)
{
    LookupFigures g;
    g.cycles = cycles;
    g.onCycles = onCycles;
    g.fileSize = static_cast<double>(std::filesystem::file_size(fileName));
    readWhole(fileName);
    g.resident = residentShare(fileName);
    std::vector<long long> const times = lookupTimes(cycles, seed, kLongLookups, onCycles);
    for (int round = 0; round < rounds; ++round)
        g.rounds.push_back(lookups(fileName, cycles, round, times, exact));
    for (int p = 0; p < kFreshProcesses; ++p) {
        g.fresh.push_back(freshLookups(self, fileName, cycles, seed + 100 + static_cast<unsigned>(p), onCycles));
        if (g.fresh.back().slow < 0)
            *exact = false;
    }
    return g;
}

// Look-ups of a mapping of the file, which the library does not make: the
// cycle guessed from the line through the first and the last time, its time
// and its neighbours' read from the mapping where the chunks lie (the
// positions taken from the library beforehand). The seconds to map the
// file, the CPU seconds per look-up of the first pass (which takes the
// mapping's pages) and of a second (the mapping populated), and the page
// tables the populated mapping takes.
struct MappedLookups {
    double map = -1;
    double first = -1;
    double again = -1;
    double pageTables = -1; // bytes
};

long long pageTableBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long long kb = 0;
        if (key == "VmPTE:" && status >> kb)
            return kb * 1024;
    }
    return -1;
}

MappedLookups mappedLookups(std::string const &fileName, int cycles, std::vector<long long> const &times, bool *exact)
{
    MappedLookups result;
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d)
        return result;
    std::vector<int> at(static_cast<size_t>(cycles));
    for (int i = 0; i < cycles; ++i)
        at[static_cast<size_t>(i)] = Decoder_getCyclePos(d, 2, i);
    closeSignalFileDecoder(d);
    int const fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    auto const size = static_cast<size_t>(std::filesystem::file_size(fileName));
    long long const tablesBefore = pageTableBytes();
    unsigned char const *map = nullptr;
    result.map = Timed([&] {
                     void *m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
                     map = m == MAP_FAILED ? nullptr : static_cast<unsigned char const *>(m);
                 }).wall;
    ::close(fd);
    if (!map)
        return MappedLookups{};
    auto timeOf = [&](int i) {
        long long t = 0;
        std::memcpy(&t, map + at[static_cast<size_t>(i)] + 24, 8);
        return t;
    };
    long long const t0 = timeOf(0);
    double const step = static_cast<double>(timeOf(cycles - 1) - t0) / (cycles - 1);
    std::vector<int> indexes(times.size());
    auto pass = [&] {
        for (size_t k = 0; k < times.size(); ++k) {
            long long const t = times[k];
            int i = std::clamp(static_cast<int>(static_cast<double>(t - t0) / step), 0, cycles - 1);
            // To the last cycle at or before the time, then the nearer of it
            // and the next (ties to the earlier).
            while (i > 0 && timeOf(i) > t)
                --i;
            while (i + 1 < cycles && timeOf(i + 1) <= t)
                ++i;
            if (i + 1 < cycles && timeOf(i + 1) - t < t - timeOf(i))
                ++i;
            indexes[k] = i;
        }
    };
    result.first = Timed(pass).cpu / static_cast<double>(times.size());
    result.again = Timed(pass).cpu / static_cast<double>(times.size());
    long long const tablesAfter = pageTableBytes();
    if (tablesBefore >= 0 && tablesAfter >= 0)
        result.pageTables = static_cast<double>(tablesAfter - tablesBefore);
    munmap(const_cast<unsigned char *>(map), size);
    for (size_t k = 0; k < times.size(); ++k)
        if (indexes[k] != expectedIndex(times[k], cycles))
            *exact = false;
    return result;
}

// A recording cut short while it is open, as a program that writes the same
// name afresh cuts it: the file cut to 40 % of its length after look-ups
// over all of it, then look-ups and full-cycle reads of cycles anywhere in
// it. The seconds each set took on the clock, and whether every call
// answered from what is left (a look-up the cycle nearest among those whose
// chunk heads are left, a full-cycle read its cycle where the chunk is
// whole, a failure where it is gone). The file is cut for good.
struct CutFile {
    double lookups = -1;
    double reads = -1;
    bool fromWhatIsLeft = false;
    int failed = 0; // full-cycle reads that failed
};

CutFile cutFile(std::string const &fileName, int cycles, int calls)
{
    CutFile result;
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d)
        return result;
    long long ts = 0;
    int index = 0;
    for (long long t : lookupTimes(cycles, 61))
        Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
    auto const length = static_cast<long long>(std::filesystem::file_size(fileName));
    long long const cut = length * 2 / 5;
    if (::truncate(fileName.c_str(), cut) != 0) {
        closeSignalFileDecoder(d);
        return result;
    }
    // The library takes the file's length as it last found it for a
    // millisecond at most.
    usleep(2000);
    // The cycles whose chunk heads are left, and those whose chunks are.
    int heads = 0;
    while (heads < cycles && Decoder_getCyclePos(d, 2, heads) + 32 <= cut)
        ++heads;
    std::mt19937_64 rng(67);
    std::vector<long long> const times = lookupTimes(cycles, 71, calls);
    bool fine = true;
    result.lookups = Timed([&] {
                         for (long long t : times) {
                             int const position = Decoder_getNearestCyclePos(d, 2, t, &ts, &index);
                             int const want = std::min(expectedIndex(t, cycles), heads - 1);
                             fine = fine && index == want && ts == want * kPeriod &&
                                    position == Decoder_getCyclePos(d, 2, want);
                         }
                     }).wall;
    std::vector<int> cyclesRead(static_cast<size_t>(calls));
    std::uniform_int_distribution<int> anyCycle(0, cycles - 1);
    for (int &c : cyclesRead)
        c = anyCycle(rng);
    std::vector<unsigned char> image(static_cast<size_t>(std::max(1, Decoder_getCycleSize(d, 2))));
    result.reads = Timed([&] {
                       for (int c : cyclesRead) {
                           int number = 0;
                           long long stamp = 0;
                           bool const ok = Decoder_getFullyDecodedCycle(d, 2, c, &number, &stamp, image.data()) == 1;
                           // Whole where the next cycle's chunk lies before the end; gone
                           // where its own head does not.
                           bool const whole = c + 1 < cycles && Decoder_getCyclePos(d, 2, c + 1) <= cut;
                           bool const gone = c >= heads;
                           if (ok)
                               fine = fine && !gone && number == c + 1 && stamp == c * kPeriod;
                           else
                               fine = fine && !whole;
                           result.failed += ok ? 0 : 1;
                       }
                   }).wall;
    closeSignalFileDecoder(d);
    result.fromWhatIsLeft = fine;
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

// Where the positions of a group's cycles lie in the file: the values of its
// group directory, found from the stop chunk back (the group directories
// come last before the directory). -1 when not found.
long long groupPositionsAt(std::string const &fileName, int groupId)
{
    int const fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto int32 = [](unsigned char const *b) {
        return static_cast<int>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    };
    long long at = static_cast<long long>(std::filesystem::file_size(fileName)) - 21;
    long long found = -1;
    for (int step = 0; step < 64 && at > 0 && found < 0; ++step) {
        unsigned char h[20];
        if (pread(fd, h, sizeof h, at) != static_cast<ssize_t>(sizeof h))
            break;
        if (int32(h + 4) == 0x20004 && int32(h + 16) == groupId)
            found = at + 24;
        at -= int32(h + 12);
    }
    ::close(fd);
    return found;
}

// The part of a recording that kLookups look-ups at these times need, as the
// library asks the disk for it: the pieces of kDiskPiece of the file that
// hold the chunk heads of the cycles around each look-up's answer (eight on
// each side, which the look-up's few cycles lie within) and of the first
// and the last cycle, and those that hold their positions in the group
// directory (read 256 at a time). With pages, the 4 KB pages of those heads
// and positions alone.
double neededByLookups(std::string const &fileName, int cycles, std::vector<long long> const &times, long long unit,
                       long long listFrom)
{
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d || listFrom < 0)
        return -1;
    std::vector<bool> held(static_cast<size_t>(std::filesystem::file_size(fileName) / unit + 1));
    auto hold = [&](long long from, long long length) {
        for (long long k = from / unit; k <= (from + length - 1) / unit; ++k)
            held[static_cast<size_t>(k)] = true;
    };
    auto need = [&](int cycle) {
        hold(Decoder_getCyclePos(d, 2, cycle), 32);
        long long const piece = listFrom + 4LL * (cycle / 256 * 256);
        hold(piece, 4LL * std::min(256, cycles - cycle / 256 * 256));
    };
    need(0);
    need(cycles - 1);
    for (long long t : times) {
        int const answer = expectedIndex(t, cycles);
        for (int c = std::max(0, answer - 8); c <= std::min(cycles - 1, answer + 8); ++c)
            need(c);
    }
    closeSignalFileDecoder(d);
    double const fileSize = static_cast<double>(std::filesystem::file_size(fileName));
    double bytes = 0;
    for (size_t k = 0; k < held.size(); ++k)
        if (held[k])
            bytes += std::min<double>(static_cast<double>(unit), fileSize - static_cast<double>(k) * static_cast<double>(unit));
    return bytes;
}

struct ColdLookups {
    double meanWall = -1; // seconds per look-up on the clock
    double meanCpu = -1;
    double fetched = -1;  // bytes read from the disk
};

// kLookups look-ups right after the opening of a recording dropped from the
// page cache (the opening not counted): what they fetch from the disk and
// how long they take.
ColdLookups coldLookups(std::string const &fileName, int cycles, std::vector<long long> const &times, bool *exact)
{
    ColdLookups result;
    if (!dropFromPageCache(fileName))
        return result;
    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d) {
        *exact = false;
        return result;
    }
    std::vector<long long> found(times.size());
    std::vector<int> indexes(times.size());
    long long const disk0 = ioCountSoFar("read_bytes:");
    Spent all = Timed([&] {
        for (size_t i = 0; i < times.size(); ++i)
            Decoder_getNearestCyclePos(d, 2, times[i], &found[i], &indexes[i]);
    });
    long long const disk1 = ioCountSoFar("read_bytes:");
    closeSignalFileDecoder(d);
    for (size_t i = 0; i < times.size(); ++i)
        if (indexes[i] != expectedIndex(times[i], cycles) || found[i] != indexes[i] * kPeriod)
            *exact = false;
    result.meanWall = all.wall / static_cast<double>(times.size());
    result.meanCpu = all.cpu / static_cast<double>(times.size());
    if (disk0 >= 0 && disk1 >= 0)
        result.fetched = static_cast<double>(disk1 - disk0);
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
    if (argc == 6 && std::strcmp(argv[1], "--first-lookups") == 0)
        return firstLookupsAsChild(argv[2], std::atoi(argv[3]), static_cast<unsigned>(std::atoi(argv[4])),
                                   std::strcmp(argv[5], "on") == 0);
    std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::string stem = "signalbench_" + std::to_string(::getpid());
    bench::OwnFiles files;
    for (char const *suffix : {".dxr", ".bin", "_long.dxr", "_long.bin", ".zst", "_long.zst", "_shortest.dxr",
                               "_longest.dxr"})
        files.Names.push_back((folder / (stem + suffix)).string());
    std::string const &signalName = files.Names[0];
    std::string const &plainName = files.Names[1];
    std::string const &longName = files.Names[2];
    std::string const &longPlainName = files.Names[3];
    std::string const &zstdName = files.Names[4];
    std::string const &longZstdName = files.Names[5];
    std::string const &shortestName = files.Names[6];
    std::string const &longestName = files.Names[7];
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
    if (!plainWrite(longPlainName, kLongCycles, nullptr) || !writeRecording(longName, *m, kLongCycles, nullptr) ||
        !writeRecording(shortestName, *m, kShortestCycles, nullptr) ||
        !writeRecording(longestName, *m, kLongestCycles, nullptr)) {
        std::printf("cannot write %s, %s, %s or %s\n", longPlainName.c_str(), longName.c_str(), shortestName.c_str(),
                    longestName.c_str());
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
    // The shortest and the longest recording are opened beside them.
    std::vector<double> openShort, openLong, openPerCycle, openShortest, openLongest;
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
        double const shortestCpu = openInProcess(self, shortestName);
        double const longestCpu = openInProcess(self, longestName);
        if (shortCpu <= 0 || longCpu <= 0 || shortestCpu <= 0 || longestCpu <= 0) {
            std::printf("cannot open %s, %s, %s or %s in a process of its own\n", signalName.c_str(), longName.c_str(),
                        shortestName.c_str(), longestName.c_str());
            return 1;
        }
        openShort.push_back(shortCpu);
        openLong.push_back(longCpu);
        openShortest.push_back(shortestCpu);
        openLongest.push_back(longestCpu);
        openPerCycle.push_back((longCpu / kLongCycles) / (shortCpu / kCycles));
    }

    // Look-ups on recordings in the page cache, from a tenth of the longest
    // the main program keeps to a hundred times it: rounds of the same
    // look-ups, what they keep, and the first look-ups of fresh processes.
    int const lengths[] = {kShortestCycles, kCycles, kLongCycles, kLongestCycles};
    char const *const lengthTexts[] = {"15,001", "150,001", "1,500,001", "15,000,001"};
    std::string const *lengthNames[] = {&shortestName, &signalName, &longName, &longestName};
    // Look-ups between cycles (growth) and at cycles' own times (owns).
    std::vector<LookupFigures> growth, owns;
    for (size_t k = 0; k < 4; ++k) {
        growth.push_back(
            measureLookups(self, *lengthNames[k], lengths[k], static_cast<unsigned>(17 + k), 5, false, &exact));
        owns.push_back(
            measureLookups(self, *lengthNames[k], lengths[k], static_cast<unsigned>(27 + k), 5, true, &exact));
    }
    // Beside them a mapping of the file, at 1,500,001 and 15,000,001.
    MappedLookups mapped[2];
    for (size_t k = 2; k < 4; ++k) {
        readWhole(*lengthNames[k]);
        mapped[k - 2] = mappedLookups(*lengthNames[k], lengths[k], lookupTimes(lengths[k], 37, kLongLookups), &exact);
    }
    // What look-ups right after the opening of the 1,500,001 from the disk
    // will need of it.
    std::vector<long long> const coldTimes = lookupTimes(kLongCycles, 41);
    long long const listFrom = groupPositionsAt(longName, 2);
    double const coldNeeded = neededByLookups(longName, kLongCycles, coldTimes, kDiskPiece, listFrom);
    double const coldNeededPages = neededByLookups(longName, kLongCycles, coldTimes, 4096, listFrom);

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

    // Look-ups right after the opening of the 1,500,001 fresh from the disk.
    std::vector<double> coldMean, coldCpu, coldFetched;
    for (int round = 0; round < 3 && coldMeasured; ++round) {
        ColdLookups c = coldLookups(longName, kLongCycles, coldTimes, &exact);
        if (c.fetched < 0 || coldNeeded < 0) {
            coldMeasured = false;
            break;
        }
        coldMean.push_back(c.meanWall);
        coldCpu.push_back(c.meanCpu);
        coldFetched.push_back(c.fetched);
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
    figures.Report("  opening 15,001 cycles (CPU, median)", Median(openShortest) * 1e3, " ms");
    figures.Report("  opening 15,000,001 cycles (CPU, median)", Median(openLongest) * 1e3, " ms");
    figures.Report("first look-up after opening, 150,001 (CPU, median)", growth[1].median(&Lookups::first) * 1e3, " ms",
                   nullptr, 5);
    figures.Report("first look-up after opening, 1,500,001 (CPU, median)", growth[2].median(&Lookups::first) * 1e3,
                   " ms", nullptr, 50);
    std::vector<double> firstShares;
    for (Lookups const &r : growth[2].rounds)
        firstShares.push_back(static_cast<double>(r.firstBytes) / longSize * 100);
    figures.Report("  bytes it reads / the file, 1,500,001 (most)", *std::max_element(firstShares.begin(), firstShares.end()),
                   " %", nullptr, 1);
    figures.Report("first look-up after opening, 15,000,001 (CPU, median)", growth[3].median(&Lookups::first) * 1e3,
                   " ms", nullptr, 1.5);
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
    // The look-ups at every length, between cycles and at cycles' own
    // times, each beside the same run's references: a read call of 64
    // bytes at a random offset of the same file (what the aims of look-ups
    // 20,001 to 100,000 are measured in), a read of the few chunks around
    // the answer (what a look-up that reads once costs) and the halving
    // search over the file.
    double const meanAims[] = {0.6, 0.9, 2.5, 2.8};
    double const laterInReadsAims[] = {0, 0, 0.5, 0.75};
    double const freshFirstAims[] = {0, 0, 25, 70};
    for (size_t k = 0; k < growth.size(); ++k) {
        for (LookupFigures const *kind : {&growth[k], &owns[k]}) {
            LookupFigures const &g = *kind;
            char length[64];
            std::snprintf(length, sizeof length, "%s, %s", lengthTexts[k], g.onCycles ? "cycles' own times" : "between cycles");
            char what[160];
            std::snprintf(what, sizeof what, "first %d look-ups at %s, mean (CPU)", kLookups, length);
            figures.Report(what, g.median(&Lookups::meanCpu) * 1e6, " us", nullptr, meanAims[k]);
            figures.Report("  the same on the clock (wall)", g.median(&Lookups::meanWall) * 1e6, " us");
            figures.Report("  their read calls, per look-up", g.median(&Lookups::calls), "");
            std::snprintf(what, sizeof what, "look-ups %d to %d at %s / a 64-byte read call (CPU)", kLookups + 1,
                          kLongLookups, length);
            figures.Report(what, g.laterInReads(), "x", nullptr, laterInReadsAims[k]);
            figures.Report("  the look-ups (CPU, median)", g.median(&Lookups::laterCpu) * 1e6, " us");
            figures.Report("  the same on the clock (wall)", g.median(&Lookups::laterWall) * 1e6, " us");
            figures.Report("  the same run's 64-byte read call at a random offset (CPU)", g.median(&Lookups::pread) * 1e6,
                           " us");
            figures.Report("  their read calls, per look-up", g.median(&Lookups::laterCalls), "");
            figures.Report("  the reading ahead's read calls beside them, per look-up", g.median(&Lookups::aheadCalls),
                           "");
            figures.Report("  the reading ahead's CPU beside them, per look-up", g.median(&Lookups::aheadCpu) * 1e6, " us");
            std::snprintf(what, sizeof what, "read calls of each of the first %d look-ups that read, at %s (mean)",
                          kCountedEach, length);
            figures.Report(what, g.most(&Lookups::readingCalls), "", nullptr, 1.0);
            figures.Report("  the most of one look-up", g.most(&Lookups::readingMost), "");
            figures.Report("  the share of them that read (median)", g.median(&Lookups::reading) * 100, " %");
            figures.Report("  the same run's read of the chunks around the answer (CPU)",
                           g.median(&Lookups::readCall) * 1e6, " us");
            figures.Report("  the same run's halving search over the file, a read per probe (CPU)",
                           g.median(&Lookups::reference) * 1e6, " us");
            figures.Report("  the file in the page cache when they began", g.resident * 100, " %");
            std::snprintf(what, sizeof what, "heap after %d look-ups beyond the opening's, %s, per cycle", kLongLookups,
                          length);
            figures.Report(what, g.keptPerCycle(), " bytes", nullptr, 2);
            figures.Report("  the heap after the opening (median)", g.median(&Lookups::heapOpen) / 1e6, " MB");
            figures.Report("  the heap after the look-ups (median)", g.median(&Lookups::heapAfter) / 1e6, " MB");
            std::snprintf(what, sizeof what, "first look-up of a fresh process at %s (wall, median of %zu)", length,
                          g.fresh.size());
            figures.Report(what, g.freshFirst() * 1e6, " us", nullptr, freshFirstAims[k]);
            figures.Report("  the slowest of them (wall)", g.freshMost(&FreshLookups::first) * 1e6, " us");
            std::snprintf(what, sizeof what, "first %d look-ups of a fresh process at %s: over %.0f us (most of %zu)",
                          kTimedEach, length, kSlowLookup * 1e6, g.fresh.size());
            figures.Report(what, g.freshMost(&FreshLookups::slow), "", nullptr, k >= 2 ? kTimedEach / 100 : 0);
            figures.Report("  the slowest of them (wall)", g.freshMost(&FreshLookups::slowest) * 1e6, " us");
            figures.Report("  what they fetched from the disk (most; pages the system let go of)", g.freshMost(&FreshLookups::fetched) / 1e3,
                           " kB");
            if (k >= 2) {
                std::snprintf(what, sizeof what, "look-ups 2 to %d at %s, each: the slowest (wall, best of %zu)",
                              kTimedEach, length, g.rounds.size());
                figures.Report(what, g.eachSlowest() * 1e6, " us", nullptr, 6);
                figures.Report("  their median", g.eachMedian() * 1e6, " us");
            }
        }
    }
    for (size_t k = 2; k < 4; ++k) {
        MappedLookups const &m = mapped[k - 2];
        char what[160];
        std::snprintf(what, sizeof what, "a mapping of the file at %s (not used): look-ups between cycles (CPU)",
                      lengthTexts[k]);
        figures.Report(what, m.first * 1e6, " us");
        figures.Report("  the same, the mapping populated (CPU)", m.again * 1e6, " us");
        figures.Report("  mapping the file (wall)", m.map * 1e3, " ms");
        figures.Report("  the page tables of the populated mapping", m.pageTables / 1e6, " MB");
    }
    if (coldMeasured) {
        char what[112];
        std::snprintf(what, sizeof what, "%d look-ups after opening 1,500,001 fresh from disk, mean (wall)", kLookups);
        figures.Report(what, Median(coldMean) * 1e6, " us", nullptr, 10);
        figures.Report("  the same, CPU", Median(coldCpu) * 1e6, " us");
        double const fetchedMost = *std::max_element(coldFetched.begin(), coldFetched.end());
        figures.Report("  bytes they read from the disk / the file (most)", fetchedMost / longSize * 100, " %");
        figures.Report("  the 128 KB pieces holding their cycles and positions / the file", coldNeeded / longSize * 100,
                       " %");
        figures.Check("  they read no more than those pieces from the disk", fetchedMost <= coldNeeded);
        figures.Report("  those cycles' and positions' own 4 KB pages / the file", coldNeededPages / longSize * 100,
                       " %");
    }
    std::printf("look-ups by length, in the page cache, between cycles and at cycles' own times (first: in a fresh "
                "process, the median of %zu, on the clock; the first %d and look-ups %d to %d: CPU, the median of %zu "
                "rounds, and in the same round's 64-byte read calls at a random offset; each: look-ups 2 to %d, the "
                "slowest of each one's best of the rounds, on the clock; calls: per look-up, of the first %d and of "
                "the later ones, and of each look-up that reads; ahead: the library's reading ahead beside the later "
                "look-ups, its read calls and CPU per look-up; fresh: the first %d of a process's first opening, the "
                "most over %.0f us; mapped: look-ups of a mapping of the file, which the library does not make):\n",
                growth.front().fresh.size(), kLookups, kLookups + 1, kLongLookups, growth.front().rounds.size(),
                kTimedEach, kLookups, kTimedEach, kSlowLookup * 1e6);
    std::printf("  %10s %7s %7s %7s %7s %7s %8s %7s %7s %6s %6s %7s %6s %7s %7s %7s %6s\n", "cycles", "targets",
                "pread", "first", "each", "mean", "later", "/pread", "calls", "later", "read", "ahead", "cpu",
                "B/cycle", "heap MB", "fresh", "mapped");
    for (size_t k = 0; k < growth.size(); ++k)
        for (LookupFigures const *kind : {&growth[k], &owns[k]}) {
            LookupFigures const &g = *kind;
            std::printf("  %10d %7s %7.2f %7.1f %7.2f %7.2f %8.2f %7.3f %7.3f %6.3f %6.3f %7.3f %6.2f %7.3f %7.2f %7.0f %6.2f\n",
                        g.cycles, g.onCycles ? "own" : "between", g.median(&Lookups::pread) * 1e6, g.freshFirst() * 1e6,
                        g.eachSlowest() * 1e6, g.median(&Lookups::meanCpu) * 1e6, g.median(&Lookups::laterCpu) * 1e6,
                        g.laterInReads(), g.median(&Lookups::calls), g.median(&Lookups::laterCalls),
                        g.most(&Lookups::readingCalls), g.median(&Lookups::aheadCalls),
                        g.median(&Lookups::aheadCpu) * 1e6, g.keptPerCycle(), g.median(&Lookups::heapAfter) / 1e6,
                        g.freshMost(&FreshLookups::slow), k >= 2 && !g.onCycles ? mapped[k - 2].again * 1e6 : 0.0);
        }
    // Last: the 1,500,001 cut to 40 % while it is open (for good).
    CutFile const cut = cutFile(longName, kLongCycles, 10000);
    figures.Report("10,000 look-ups of the 1,500,001 cut to 40 % while open (wall)", cut.lookups, " s", nullptr, 1);
    figures.Report("10,000 full-cycle reads of it (wall)", cut.reads, " s", nullptr, 1);
    figures.Report("  of them failed (their cycles gone)", cut.failed, "");
    figures.Check("  each call answered from what is left or failed", cut.fromWhatIsLeft);
    figures.Report("memory held by the open 1,500,001 / its file size", static_cast<double>(heldMost) / longSize, "x",
                   nullptr, 1);
    figures.Report("  memory held by the open 1,500,001 (most)", static_cast<double>(heldMost) / 1e6, " MB");
    if (!exact || read != kCycles || longRead != kLongCycles)
        std::printf("MISMATCH: a value, door state, time, count or look-up differs from what was written\n");
    figures.PrintLoad();
    return exact && read == kCycles && longRead == kLongCycles && coldMeasured ? figures.ExitCode() : 1;
}
