// A file of arbitrary bytes opened as a signal file, which holds the chunks
// of its door changes and temperatures in memory while it opens, and then
// asked for the cycle nearest to times at and around its cycles' own, in an
// order taken from the input, on a reader of the file in memory, on one that
// finds none of it there (reading long group directories piece by piece,
// and its look-ups' times from the disk's larger pieces) and on one that
// finds only part of each read there. Where a group's times, as its chunks
// give them, are in order, every answer must be the one the halving search
// over those times gives; where they are not, a cycle the rule for such
// times allows (of that very time, or of two neighbours around it the
// nearer, or the first or the last for a time beyond it); on every reader
// the same cycle, with its own time stamp and position. The target stops the
// run when one is not. Times to look up beside cycles at the ends of the
// 64-bit range are held there, never taken past them.
//
// The seeds are signal files the library wrote: cycles at an even pace, at
// an uneven one with runs of equal times, with a time that steps back, with
// door changes and temperatures, with times at the ends of the 64-bit range,
// and some of them damaged.

#include "DxrTestUtil.h"
#include "FuzzSupport.h"
#include "NotInMemory.h"
#include "SignalFileDecoder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The order of the look-ups, from the input's bytes.
class Stream {
public:
    Stream(uint8_t const *data, size_t size) : m_data(data), m_size(size) {}
    unsigned next()
    {
        if (m_size == 0)
            return 0;
        unsigned v = 0;
        for (int k = 0; k < 3; ++k, ++m_at)
            v = (v << 8) | m_data[(m_size - 1 - m_at % m_size)];
        return v;
    }

private:
    uint8_t const *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The times of group g as the halving search reads them, a chunk at a time;
// empty for a group the target leaves out.
std::vector<long long> timesOf(FileDecoder &d, int g)
{
    int const n = d.getCycleCount(g);
    std::vector<long long> times;
    if (n <= 0 || n > 200000)
        return times;
    times.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        times[static_cast<size_t>(i)] = d.readTimestampForChunk(d.getCyclePos(g, i));
    return times;
}

// The times to look up in a group: the ends of the range, beside its first
// and last cycle, and at, beside and halfway after cycles taken from the input.
std::vector<long long> targetsOf(std::vector<long long> const &times, uint8_t const *data, size_t size)
{
    Stream order(data, size);
    std::vector<long long> targets{std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                                   dxrtest::timeBeside(times.front(), -1), dxrtest::timeBeside(times.back(), 1)};
    for (int k = 0; k < 300; ++k) {
        size_t const i = order.next() % static_cast<unsigned>(times.size());
        long long const t = times[i];
        long long const next = i + 1 < times.size() ? times[i + 1] : t;
        switch (order.next() % 4) {
        case 0: targets.push_back(t); break;
        case 1: targets.push_back(dxrtest::timeBeside(t, -1)); break;
        case 2: targets.push_back(dxrtest::timeBeside(t, 1)); break;
        default: targets.push_back(dxrtest::halfway(t, next)); break;
        }
    }
    return targets;
}

struct Answer {
    int position;
    long long stamp;
    int index;
};

void lookUp(std::vector<FileDecoder *> const &decoders, uint8_t const *data, size_t size)
{
    FileDecoder &first = *decoders.front();
    int const groups = first.getGroupInfoCount();
    for (int g = 1; g <= groups && g <= 4; ++g) {
        std::vector<long long> const times = timesOf(first, g);
        if (times.empty())
            continue;
        int const n = static_cast<int>(times.size());
        bool const inOrder = std::is_sorted(times.begin(), times.end());
        for (long long const t : targetsOf(times, data, size)) {
            std::vector<Answer> answers;
            for (FileDecoder *d : decoders) {
                Answer a{0, 0, -1};
                a.position = d->getNearestCyclePos(g, t, &a.stamp, &a.index);
                q60fuzz::Check(a.index >= 0 && a.index < n && a.position == d->getCyclePos(g, a.index) &&
                                   a.stamp == times[static_cast<size_t>(a.index)],
                               "SignalFileLookupFuzz",
                               "a look-up answers a cycle the group does not have, or not its time stamp or position");
                answers.push_back(a);
            }
            int const index = answers.front().index;
            if (inOrder) {
                int const want = dxrtest::nearestByHalving(n, t, [&](int i) { return times[static_cast<size_t>(i)]; });
                q60fuzz::Check(index == want, "SignalFileLookupFuzz",
                               "a look-up in times in order answers another cycle than the halving search");
            } else {
                q60fuzz::Check(dxrtest::answersOutOfOrder(times, t, index), "SignalFileLookupFuzz",
                               "a look-up in times out of order answers a cycle that lies around no passing of the time");
            }
            for (Answer const &a : answers)
                q60fuzz::Check(a.index == index, "SignalFileLookupFuzz",
                               "readers that find more or less of the file in memory answer different cycles");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string const fileName =
        q60fuzz::ScratchFile("lookup.dxr", std::string(reinterpret_cast<char const *>(data), size));
    SignalFileDecoder held;
    dxrtest::NotInMemory<SignalFileDecoder> fresh;
    dxrtest::PartlyInMemory<SignalFileDecoder> part;
    std::vector<FileDecoder *> const decoders{&held, &fresh, &part};
    bool const opened = held.open(fileName.c_str());
    q60fuzz::Check(fresh.open(fileName.c_str()) == opened && part.open(fileName.c_str()) == opened,
                   "SignalFileLookupFuzz", "readers that find more or less of the file in memory open it differently");
    if (opened)
        lookUp(decoders, data, size);
    return 0;
}
