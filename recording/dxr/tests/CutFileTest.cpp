// A recording cut short while a decoder has it open, as another program that
// writes the same name afresh cuts it, and growing again: every call answers
// from what the file still holds or fails at once, and what comes back is
// found again. On a decoder whose times are read ahead (in ranges, by
// threads of its own), on one whose look-ups keep what they read, and on one
// that finds none of the file in memory; each asks the system for the
// file's length at every call here (a decoder trusts it for a millisecond).

#include "DxrTestUtil.h"
#include "LookupSupport.h"
#include "NotInMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace dxrtest;

namespace {

constexpr long long kHead = 32; // a chunk's head with its cycle number, group and time stamp

// The decoders the tests run on, each told to ask the file's length at every call.
struct Decoders {
    Keeping<FileDecoder> ahead;   // its times read ahead
    Keeping<FileDecoder> keeping; // its look-ups keep what they read
    Keeping<NotInMemory<FileDecoder>> fresh;
    std::vector<FileDecoder *> all{&ahead, &keeping, &fresh};
    Decoders()
    {
        ahead.setReadAheadFrom(1000, 4096);
        for (auto *d : {static_cast<Keeping<FileDecoder> *>(&ahead), &keeping})
            d->setLengthTrustedFor(0);
        fresh.setLengthTrustedFor(0);
    }
    char const *name(FileDecoder const *d) const
    {
        return d == &ahead ? "read ahead" : d == &keeping ? "keeping what look-ups read" : "not in memory";
    }
};

// A recording of group 1 at an even pace between the chunks of group 2, its
// bytes, and where each chunk of group 1 begins and ends.
struct Recording {
    std::string path;
    std::vector<long long> times;
    std::vector<uint8_t> bytes;
    std::vector<long long> starts, ends;

    void write(std::string file, int count, long long first, long long step)
    {
        path = std::move(file);
        times.clear();
        for (int i = 0; i < count; ++i)
            times.push_back(first + step * i);
        ASSERT_NO_FATAL_FAILURE(writeTimedCycles(path, times));
        bytes = readFile(path);
        starts.clear();
        ends.clear();
        for (RawChunk const &c : walkChunks(bytes))
            if ((c.type == 0x30000 || c.type == 0x30001) && le32(bytes, static_cast<size_t>(c.position) + 20) == 1) {
                starts.push_back(c.position);
                ends.push_back(static_cast<long long>(c.position) + 16 + c.size);
            }
        ASSERT_EQ(starts.size(), times.size());
    }
    // The cycles whose heads lie in the first length bytes of the file, and
    // those whose chunks do.
    int headsWithin(long long length) const
    {
        return static_cast<int>(std::count_if(starts.begin(), starts.end(), [&](long long s) { return s + kHead <= length; }));
    }
    int wholeWithin(long long length) const
    {
        return static_cast<int>(std::count_if(ends.begin(), ends.end(), [&](long long e) { return e <= length; }));
    }
};

// Cuts the file to length bytes (or grows it back to them from bytes).
void cutTo(std::string const &path, long long length)
{
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
}

void growTo(std::string const &path, std::vector<uint8_t> const &bytes, long long length)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t const had = ::lseek(fd, 0, SEEK_END);
    ASSERT_GE(had, 0);
    ASSERT_LE(had, length);
    ASSERT_EQ(::pwrite(fd, bytes.data() + had, static_cast<size_t>(length - had), had), length - had);
    ::close(fd);
}

// Look-ups at and around cycles on both sides of where the file ends and
// anywhere else answer the cycle the halving search over the times of the
// cycles it still holds answers (none where it holds none), with its time
// stamp and position.
void expectNearestWithin(FileDecoder &d, Recording const &r, int there, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> cycles{0, static_cast<int>(r.times.size()) - 1};
    for (int i = std::max(0, there - 70); i < std::min(static_cast<int>(r.times.size()), there + 70); ++i)
        cycles.push_back(i);
    for (int k = 0; k < 300; ++k)
        cycles.push_back(static_cast<int>(rng() % r.times.size()));
    std::vector<long long> const left(r.times.begin(), r.times.begin() + there);
    for (long long when : timesAround(r.times, cycles, seed)) {
        long long ts = 0;
        int index = -2;
        int const position = d.getNearestCyclePos(1, when, &ts, &index);
        if (there == 0) {
            ASSERT_EQ(index, -1) << "at " << when << " in a file that holds none of the group's cycles";
            ASSERT_EQ(position, -1);
            continue;
        }
        int const want = nearestIndex(left, when);
        ASSERT_EQ(index, want) << "at " << when << ", " << there << " cycles left";
        ASSERT_EQ(ts, r.times[static_cast<size_t>(want)]) << "at " << when;
        ASSERT_EQ(position, r.starts[static_cast<size_t>(want)]) << "at " << when;
    }
}

// Full-cycle reads of cycles anywhere: a cycle whose chunk, and those before
// it back to a full cycle, the file still holds is read with its number and
// time; one whose chunk it does not fails, at once: at most one read call
// for each (a read of each chunk before it, one by one, made thousands).
void expectFullCyclesWithin(FileDecoder &d, Recording const &r, long long length, unsigned seed)
{
    std::mt19937 rng(seed);
    unsigned char image[6];
    long long const counted = ioCountSoFar("syscr:");
    long long const asking = ioCountSoFar("syscr:") - counted; // the count's own calls
    long long failedCalls = 0;
    int failed = 0;
    for (int k = 0; k < 600; ++k) {
        int const c = static_cast<int>(rng() % r.times.size());
        int number = -1;
        long long ts = -1;
        long long const before = ioCountSoFar("syscr:");
        bool const ok = d.getFullyDecodedCycle(1, c, &number, &ts, image);
        long long const calls = ioCountSoFar("syscr:") - before - asking;
        // The chunks before it back to its full cycle lie before it, at
        // most 21 cycles back.
        bool const whole = r.ends[static_cast<size_t>(c)] <= length;
        if (ok) {
            ASSERT_TRUE(whole) << "cycle " << c << " read from a file that no longer holds it";
            ASSERT_EQ(number, c) << "cycle " << c;
            ASSERT_EQ(ts, r.times[static_cast<size_t>(c)]) << "cycle " << c;
        } else {
            ASSERT_FALSE(whole) << "cycle " << c << " not read, though the file holds it";
            ++failed;
            failedCalls += calls;
        }
    }
    if (counted >= 0) {
        EXPECT_LE(failedCalls, failed) << "read calls of " << failed << " full-cycle reads that failed";
    }
}

} // namespace

// A file cut to 40 % after look-ups all over it (and its times read ahead
// whole, or its positions all read): look-ups answer from the cycles it
// still holds, full-cycle reads of cycles before the cut are read and those
// after it fail at once, reading in order ends at the cut; grown back to
// 70 % and then whole, the cycles that came back are found again, by
// look-ups and reads alike. (Positions not read before the cut could not be
// read after it: the group directories lie at the end.)
TEST(FileDecoderCut, CallsAnswerFromWhatTheFileStillHoldsAndFindWhatComesBack)
{
    TempDir dir;
    Recording r;
    ASSERT_NO_FATAL_FAILURE(r.write(dir.file("cut.dxr"), 20000, 1000, 20));
    auto const length = static_cast<long long>(r.bytes.size());
    Decoders decoders;
    for (FileDecoder *d : decoders.all) {
        SCOPED_TRACE(decoders.name(d));
        ASSERT_NO_FATAL_FAILURE(growTo(r.path, r.bytes, length));
        ASSERT_TRUE(d->reset(r.path.c_str()));
        if (d == &decoders.ahead) {
            decoders.ahead.waitForReadAhead();
            ASSERT_TRUE(decoders.ahead.readAheadWhole(1));
        }
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(d->getCyclePos(1, i), r.starts[static_cast<size_t>(i)]);
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, r, 20000, 1));

        long long const cut = length * 2 / 5;
        ASSERT_NO_FATAL_FAILURE(cutTo(r.path, cut));
        int const there = r.headsWithin(cut);
        ASSERT_GT(there, 1000);
        ASSERT_LT(there, 19000);
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, r, there, 2));
        ASSERT_NO_FATAL_FAILURE(expectFullCyclesWithin(*d, r, cut, 3));
        // In order from the first on: up to the last whole chunk, then no more.
        unsigned char image[6];
        int number = 0;
        long long ts = 0;
        ASSERT_TRUE(d->getFullyDecodedCycle(1, 0, &number, &ts, image));
        int read = 1;
        while (read < 20000 && d->decodeNextCycle(1, &number, &ts, image)) {
            ASSERT_EQ(ts, r.times[static_cast<size_t>(read)]);
            ++read;
        }
        EXPECT_EQ(read, r.wholeWithin(cut));

        long long const most = length * 7 / 10;
        ASSERT_NO_FATAL_FAILURE(growTo(r.path, r.bytes, most));
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, r, r.headsWithin(most), 5));
        ASSERT_NO_FATAL_FAILURE(expectFullCyclesWithin(*d, r, most, 6));
        ASSERT_NO_FATAL_FAILURE(growTo(r.path, r.bytes, length));
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, r, 20000, 7));
        ASSERT_NO_FATAL_FAILURE(expectFullCyclesWithin(*d, r, length, 8));
    }
}

// A file written afresh under its reader, by a program that cuts it to
// nothing and writes another recording of the same cycles at other times:
// while it is empty nothing is found, and then every look-up answers by the
// times it holds now, none by the times its reader kept of the first.
TEST(FileDecoderCut, AFileWrittenAfreshIsReadAsItNowIs)
{
    TempDir dir;
    Recording first, second;
    ASSERT_NO_FATAL_FAILURE(first.write(dir.file("first.dxr"), 12000, 1000, 20));
    ASSERT_NO_FATAL_FAILURE(second.write(dir.file("second.dxr"), 12000, 5000, 30));
    ASSERT_EQ(first.bytes.size(), second.bytes.size());
    ASSERT_EQ(first.starts, second.starts);
    second.path = first.path;
    Decoders decoders;
    for (FileDecoder *d : decoders.all) {
        SCOPED_TRACE(decoders.name(d));
        writeFile(first.path, first.bytes);
        ASSERT_TRUE(d->reset(first.path.c_str()));
        if (d == &decoders.ahead)
            decoders.ahead.waitForReadAhead();
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ(d->getCyclePos(1, i), first.starts[static_cast<size_t>(i)]);
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, first, 12000, 1));
        ASSERT_NO_FATAL_FAILURE(cutTo(first.path, 0));
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, first, 0, 2));
        unsigned char image[6];
        EXPECT_FALSE(d->getFullyDecodedCycle(1, 5000, nullptr, nullptr, image));
        ASSERT_NO_FATAL_FAILURE(growTo(first.path, second.bytes, static_cast<long long>(second.bytes.size())));
        ASSERT_NO_FATAL_FAILURE(expectNearestWithin(*d, second, 12000, 3));
        ASSERT_NO_FATAL_FAILURE(expectFullCyclesWithin(*d, second, static_cast<long long>(second.bytes.size()), 4));
    }
}
