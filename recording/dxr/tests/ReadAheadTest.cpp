// The times of a long group read ahead by threads of the decoder's own, and
// the read calls of look-ups: every time read ahead is its own cycle's,
// look-ups while the threads read answer as the halving search does and
// after them read nothing; times off the group's line are left to the
// look-ups; a file not in memory is not read ahead; and a look-up that reads
// makes the one read call its few cycles need.

#include "DxrTestUtil.h"
#include "LookupSupport.h"
#include "NotInMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dxrtest;

namespace {

// The read calls the calling thread makes in fn, the count's own left out;
// -1 where the system keeps no count.
template <class Fn>
long long readCallsOf(Fn &&fn)
{
    long long const counted = ioCountSoFar("syscr:");
    long long const asking = ioCountSoFar("syscr:") - counted;
    long long const before = ioCountSoFar("syscr:");
    fn();
    long long const after = ioCountSoFar("syscr:");
    return counted < 0 ? -1 : after - before - asking;
}

int keptCount(Keeping<FileDecoder> const &d, int count)
{
    int kept = 0;
    long long t = 0;
    for (int i = 0; i < count; ++i)
        kept += d.keptTime(1, i, &t) ? 1 : 0;
    return kept;
}

} // namespace

// A group at an even pace whose chunks lie unevenly apart between those of
// another group, read ahead by one thread and by several (a range each):
// look-ups right after the opening, while the threads read, answer as the
// halving search over the times does; once they have ended every cycle's
// time is kept, each its own cycle's, within the budget, and the same
// look-ups again make no read call.
TEST(FileDecoderReadAhead, EveryTimeIsItsOwnCyclesAndLookUpsThenReadNothing)
{
    TempDir dir;
    std::string const path = dir.file("ahead.dxr");
    constexpr int count = 30000;
    std::vector<long long> const written = cycleTimes(count, true, 7);
    ASSERT_NO_FATAL_FAILURE(writeTimedCycles(path, written));
    std::vector<long long> const times = storedTimes(path);
    ASSERT_EQ(times, written);
    std::vector<long long> const targets = timesAroundRandomCycles(times, 2000, 3);
    for (int const perThread : {1 << 30, 4096}) {
        SCOPED_TRACE(perThread > count ? "one thread" : "a thread for each 4,096 cycles");
        Keeping<FileDecoder> d;
        d.setReadAheadFrom(1000, perThread);
        ASSERT_TRUE(d.reset(path.c_str()));
        ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
        d.waitForReadAhead();
        EXPECT_TRUE(d.readAheadWhole(1));
        EXPECT_EQ(keptCount(d, count), count);
        ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(d, times));
        EXPECT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1));
        long long const calls = readCallsOf([&] { ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets)); });
        if (calls >= 0) {
            EXPECT_EQ(calls, 0) << "read calls of look-ups whose times were all read ahead";
        }
    }
}

// Times off the group's line (an uneven pace with runs of equal times and a
// long pause): the threads keep only the blocks on it and end; the look-ups
// keep the rest as they read it, each time its own cycle's, within the
// budget, and answer as the halving search does, while the threads read and
// after them.
TEST(FileDecoderReadAhead, TimesOffTheLineAreLeftToTheLookUps)
{
    TempDir dir;
    std::string const path = dir.file("uneven.dxr");
    constexpr int count = 30000;
    std::vector<long long> const written = cycleTimes(count, false, 8);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, written));
    std::vector<long long> const times = storedTimes(path);
    std::vector<long long> const targets = timesAroundRandomCycles(times, 2000, 5);
    Keeping<FileDecoder> d;
    d.setReadAheadFrom(1000, 4096);
    ASSERT_TRUE(d.reset(path.c_str()));
    ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
    d.waitForReadAhead();
    EXPECT_FALSE(d.readAheadWhole(1));
    ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
    ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(d, times));
    EXPECT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1));
}

// A decoder that finds none of its file in memory reads no time ahead: its
// opening reads no more of the file than that of a decoder that does not
// read ahead, and the group's look-ups read what they need.
TEST(FileDecoderReadAhead, AFileNotInMemoryIsNotReadAhead)
{
    TempDir dir;
    std::string const path = dir.file("cold.dxr");
    constexpr int count = 12000;
    std::vector<long long> const times = cycleTimes(count, true, 9);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    auto opening = [&](Keeping<NotInMemory<FileDecoder>> &d) {
        long long const before = processIoSoFar("rchar:");
        EXPECT_TRUE(d.reset(path.c_str()));
        d.waitForReadAhead();
        return processIoSoFar("rchar:") - before;
    };
    Keeping<NotInMemory<FileDecoder>> plain;
    Keeping<NotInMemory<FileDecoder>> asked;
    asked.setReadAheadFrom(1000, 4096);
    long long const plainly = opening(plain);
    long long const read = opening(asked);
    EXPECT_FALSE(asked.readAheadWhole(1));
    if (processIoSoFar("rchar:") >= 0) {
        EXPECT_LE(read, plainly) << "bytes the opening read";
    }
    ASSERT_NO_FATAL_FAILURE(expectNearest(asked, times, timesAround(times, {0, 77, 5000, count - 1}, 1)));
}

// A long group at an even pace, shorter than what is read ahead, in memory:
// each look-up, the first after the opening among them, at a cycle's own
// time or between two cycles, at random over the group, makes at most one
// read call, through the times its few cycles' read takes in more of around
// them (a look-up for a cycle's own time read the cycles after it a second
// time, for the first cycle after the time).
TEST(FileDecoderReadAhead, ALookUpThatReadsMakesOneReadCall)
{
    TempDir dir;
    std::string const path = dir.file("once.dxr");
    constexpr int count = 60000;
    std::vector<long long> const times = cycleTimes(count, true, 10);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    for (bool const own : {true, false}) {
        SCOPED_TRACE(own ? "at the cycles' own times" : "between cycles");
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        std::mt19937 rng(own ? 11 : 12);
        int reading = 0;
        for (int k = 0; k < 1500; ++k) {
            size_t const i = rng() % (count - 1);
            long long const when = own ? times[i] : halfway(times[i], times[i + 1]) + (k % 2);
            long long const calls = readCallsOf([&] { ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, {when})); });
            if (calls < 0)
                GTEST_SKIP() << "the system keeps no count of read calls";
            ASSERT_LE(calls, 1) << "look-up " << k + 1 << " at " << when;
            reading += calls > 0 ? 1 : 0;
        }
        EXPECT_GT(reading, 100) << "look-ups that read";
    }
}
