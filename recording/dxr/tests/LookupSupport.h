#pragma once
// Helpers of the tests of nearest-cycle look-ups: recordings of cycles at
// given times, times at and around cycles, the halving search over the
// times as the answer to expect, and what a decoder keeps of them.

#include "DxrSample.h"
#include "DxrTestUtil.h"
#include "FileBuilder.h"
#include "FileDecoder.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own allocator: what it has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dxrtest {

// A recording of one group of one 1-byte value at the given times.
inline void writeOneByteCycles(const std::string &path, const std::vector<long long> &times)
{
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 1, 1)}));
    for (size_t i = 0; i < times.size(); ++i) {
        unsigned char value = static_cast<unsigned char>(i * 7);
        ASSERT_TRUE(b.writeCycle(1, static_cast<int>(i), times[i], &value));
    }
    ASSERT_TRUE(b.close());
}

// Writes a recording of two groups whose cycles alternate irregularly: group 1
// at the given times (any number of group 2 cycles between two of its own),
// so that the chunks of group 1 lie unevenly apart in the file.
inline void writeTimedCycles(const std::string &path, const std::vector<long long> &times)
{
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 3, 1)}));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(2, 1, 40, 1)}));
    std::mt19937 rng(static_cast<unsigned>(times.size()));
    unsigned char image[6] = {};
    unsigned char other[40] = {};
    for (size_t i = 0; i < times.size(); ++i) {
        image[i % 6] = static_cast<unsigned char>(rng());
        ASSERT_TRUE(b.writeCycle(1, static_cast<int>(i), times[i], image));
        for (unsigned k = rng() % 4; k > 0; --k) {
            other[rng() % 40] = static_cast<unsigned char>(rng());
            ASSERT_TRUE(b.writeCycle(2, static_cast<int>(i), times[i], other));
        }
    }
    ASSERT_TRUE(b.close());
}

// The nearest cycle by the halving search over the times themselves, ties
// to the earlier cycle: what a look-up must answer, however it reads them.
inline int nearestIndex(const std::vector<long long> &times, long long t)
{
    return nearestByHalving(static_cast<int>(times.size()), t, [&](int i) { return times[static_cast<size_t>(i)]; });
}

// Cycle times at an even pace, or uneven: steps of 1 to 40 and now and then
// none (runs of equal times), and once a long pause.
inline std::vector<long long> cycleTimes(int count, bool even, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<long long> times;
    long long t = even ? 1000 : -3000;
    for (int i = 0; i < count; ++i) {
        times.push_back(t);
        if (even)
            t += 20;
        else
            t += i == count / 3 ? 5000000 : rng() % 6 == 0 ? 0 : 1 + static_cast<long long>(rng() % 40);
    }
    return times;
}

// Times to look up around the given cycles: each cycle's own, one before
// and after it, halfway to the next; and before the first and after the last
// cycle. In random order.
inline std::vector<long long> timesAround(const std::vector<long long> &times, const std::vector<int> &cycles, unsigned seed)
{
    std::vector<long long> targets{timeBeside(times.front(), -5), timeBeside(times.back(), 5),
                                   std::numeric_limits<long long>::min(),
                                   std::numeric_limits<long long>::max()};
    for (int i : cycles) {
        long long const t = times[static_cast<size_t>(i)];
        targets.insert(targets.end(), {timeBeside(t, -1), t, timeBeside(t, 1)});
        if (static_cast<size_t>(i) + 1 < times.size())
            targets.push_back(halfway(t, times[static_cast<size_t>(i) + 1]));
    }
    std::mt19937 rng(seed);
    std::shuffle(targets.begin(), targets.end(), rng);
    return targets;
}

// Times to look up around n cycles taken at random (timesAround).
inline std::vector<long long> timesAroundRandomCycles(const std::vector<long long> &times, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> cycles;
    for (int k = 0; k < n; ++k)
        cycles.push_back(static_cast<int>(rng() % times.size()));
    return timesAround(times, cycles, seed + 1);
}

// Every target's nearest cycle from the decoder against the halving search
// over the times themselves: index, time stamp and position.
inline void expectNearest(FileDecoder &d, const std::vector<long long> &times, const std::vector<long long> &targets)
{
    for (long long when : targets) {
        long long ts = 0;
        int index = -2;
        int const position = d.getNearestCyclePos(1, when, &ts, &index);
        int const want = nearestIndex(times, when);
        ASSERT_EQ(index, want) << "at " << when;
        ASSERT_EQ(ts, times[static_cast<size_t>(want)]) << "at " << when;
        ASSERT_EQ(position, d.getCyclePos(1, want)) << "at " << when;
    }
}

// A decoder that shows what its look-ups keep, and whose reading ahead and
// trust in the file's length a test sets.
template <class Decoder>
class Keeping : public Decoder {
public:
    using Decoder::keptTime;
    using Decoder::keptTimeBudget;
    using Decoder::keptTimeBytes;
    using Decoder::readAheadWhole;
    using Decoder::setLengthTrustedFor;
    using Decoder::setReadAheadFrom;
    using Decoder::waitForReadAhead;
};

// The times of a group's cycles as the halving search over them reads them:
// the time stamp of the chunk at each cycle's position, -1 where there is
// no cycle chunk there.
inline std::vector<long long> storedTimes(const std::string &path)
{
    FileDecoder d;
    EXPECT_TRUE(d.reset(path.c_str()));
    std::vector<long long> times(static_cast<size_t>(std::max(0, d.getCycleCount(1))));
    for (size_t i = 0; i < times.size(); ++i)
        times[i] = d.readTimestampForChunk(d.getCyclePos(1, static_cast<int>(i)));
    return times;
}

// Bytes the allocator has handed out and not taken back.
inline long long heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 const m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

// Every time a decoder keeps is the one of its own cycle.
template <class Decoder>
inline void expectKeptAsStored(const Keeping<Decoder> &d, const std::vector<long long> &times)
{
    int kept = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        long long t = 0;
        if (d.keptTime(1, static_cast<int>(i), &t)) {
            ++kept;
            ASSERT_EQ(t, times[i]) << "the time kept for cycle " << i;
        }
    }
    EXPECT_GT(kept, 0) << "times kept";
}

// A recording of one-byte cycles at an even pace, its bytes in memory to be
// damaged: the positions of its cycles as its group directory lists them.
struct DamageableGroup {
    explicit DamageableGroup(std::string file) : path(std::move(file)) {}
    std::string path;
    std::vector<long long> written;
    std::vector<uint8_t> bytes;
    size_t positions = 0; // where group 1's positions lie in its group directory chunk

    void write(int count, unsigned seed)
    {
        written = cycleTimes(count, true, seed);
        ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, written));
        bytes = readFile(path);
        for (RawChunk const &c : walkChunks(bytes))
            if (c.type == 0x20004 && le32(bytes, static_cast<size_t>(c.position) + 16) == 1)
                positions = static_cast<size_t>(c.position) + 24;
        ASSERT_NE(positions, 0u) << "no group directory of group 1";
    }
    int32_t position(int i) const { return le32(bytes, positions + 4 * static_cast<size_t>(i)); }
    void setPosition(int i, int32_t p) { put32(bytes, positions + 4 * static_cast<size_t>(i), p); }
    void save() const { writeFile(path, bytes); }
};

// Times in order far apart: steps of up to 2^bits, from start on.
inline std::vector<long long> farApartTimes(int count, int bits, long long start, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<long long> times;
    unsigned long long t = static_cast<unsigned long long>(start);
    for (int i = 0; i < count; ++i) {
        times.push_back(static_cast<long long>(t));
        t += 1 + rng() % (1ULL << bits);
    }
    return times;
}

} // namespace dxrtest
