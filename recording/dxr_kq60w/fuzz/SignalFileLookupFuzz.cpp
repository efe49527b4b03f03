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
// the same cycle, with its own time stamp and position. Then the file is cut
// short under the readers, at a length taken from the input, as a program
// that writes the same name afresh cuts it: each look-up answers a cycle
// whose chunk head the file still holds (none where it holds none), where
// the positions and the times are in order the one the halving search over
// the cycles left answers; full-cycle reads and reads in order stop at the
// cut; and once the file is whole again the look-ups answer as before the
// cut. The target stops the run when one is not. Times to look up beside
// cycles at the ends of the 64-bit range are held there, never taken past
// them.
//
// The seeds are signal files the library wrote: cycles at an even pace, at
// an uneven one with runs of equal times, with a time that steps back, with
// door changes and temperatures, with times at the ends of the 64-bit range,
// and some of them damaged.

#include "DxrTestUtil.h"
#include "FuzzSupport.h"
#include "NotInMemory.h"
#include "SignalFileDecoder.h"

#include <fcntl.h>
#include <unistd.h>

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

// A reader that asks the system for the file's length at every call (one
// trusts it for a millisecond), so that each learns of the cut at once.
template <class Decoder>
class Untrusting : public Decoder {
public:
    Untrusting() { this->setLengthTrustedFor(0); }
};

// Every look-up in group g answers as the halving search over its times
// does (the rule for times out of order where they are not in order), the
// same on every reader.
void lookUpIn(std::vector<FileDecoder *> const &decoders, int g, std::vector<long long> const &times,
              uint8_t const *data, size_t size)
{
    int const n = static_cast<int>(times.size());
    bool const inOrder = std::is_sorted(times.begin(), times.end());
    {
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

void lookUp(std::vector<FileDecoder *> const &decoders, uint8_t const *data, size_t size)
{
    FileDecoder &first = *decoders.front();
    int const groups = first.getGroupInfoCount();
    for (int g = 1; g <= groups && g <= 4; ++g) {
        std::vector<long long> const times = timesOf(first, g);
        if (!times.empty())
            lookUpIn(decoders, g, times, data, size);
    }
}

// The file cut to a length taken from the input while the readers have it
// open, then whole again.
void cutAndGrow(std::vector<FileDecoder *> const &decoders, std::string const &fileName, uint8_t const *data,
                size_t size)
{
    FileDecoder &first = *decoders.front();
    int const groups = std::min(4, first.getGroupInfoCount());
    // The times and positions of each group, every position read before the
    // cut on every reader (the group directories lie at the end).
    std::vector<std::vector<long long>> times(static_cast<size_t>(groups + 1));
    std::vector<std::vector<int>> positions(static_cast<size_t>(groups + 1));
    for (int g = 1; g <= groups; ++g) {
        times[static_cast<size_t>(g)] = timesOf(first, g);
        for (size_t i = 0; i < times[static_cast<size_t>(g)].size(); ++i)
            positions[static_cast<size_t>(g)].push_back(first.getCyclePos(g, static_cast<int>(i)));
        for (FileDecoder *d : decoders)
            for (size_t i = 0; i < positions[static_cast<size_t>(g)].size(); ++i)
                d->getCyclePos(g, static_cast<int>(i));
    }
    Stream order(data, size);
    long long const cut = static_cast<long long>(order.next() % (size + 1));
    if (::truncate(fileName.c_str(), cut) != 0)
        return;
    for (int g = 1; g <= groups; ++g) {
        std::vector<long long> const &all = times[static_cast<size_t>(g)];
        std::vector<int> const &at = positions[static_cast<size_t>(g)];
        if (all.empty())
            continue;
        // The cycles left, where the positions are in file order: those
        // before the first whose chunk head the file no longer holds.
        bool const inFileOrder = std::is_sorted(at.begin(), at.end()) && at.front() >= 0;
        size_t there = 0;
        while (there < at.size() && at[there] >= 0 && at[there] + 32LL <= cut)
            ++there;
        std::vector<long long> const left(all.begin(), all.begin() + static_cast<long>(there));
        for (long long const t : targetsOf(all, data, size)) {
            int first = -2;
            for (FileDecoder *d : decoders) {
                long long stamp = 0;
                int index = -2;
                int const position = d->getNearestCyclePos(g, t, &stamp, &index);
                bool const valid = index == -1 ? position == -1
                                               : index >= 0 && index < static_cast<int>(at.size()) &&
                                                     position == at[static_cast<size_t>(index)];
                q60fuzz::Check(valid, "SignalFileLookupFuzz", "a look-up of a cut file answers a cycle the group does not have");
                if (first == -2)
                    first = index;
                q60fuzz::Check(index == first, "SignalFileLookupFuzz",
                               "readers that find more or less of the cut file in memory answer different cycles");
                if (!valid || index < 0)
                    continue;
                // Its time as the cut file gives it: -1 where the head is gone.
                long long const p = at[static_cast<size_t>(index)];
                bool const held = p >= 0 && p + 32LL <= cut;
                q60fuzz::Check(stamp == (held ? all[static_cast<size_t>(index)] : -1), "SignalFileLookupFuzz",
                               "a look-up of a cut file answers another time stamp than the file gives");
                // Where the positions lie in file order, the cycles left are
                // those before the first one gone (in a damaged group the
                // look-ups answer by the rule for times out of order).
                if (inFileOrder)
                    q60fuzz::Check(held, "SignalFileLookupFuzz", "a look-up of a cut file answers a cycle the file no longer holds");
                if (inFileOrder && !left.empty() && std::is_sorted(left.begin(), left.end()))
                    q60fuzz::Check(index == dxrtest::nearestByHalving(static_cast<int>(left.size()), t,
                                                                       [&](int i) { return left[static_cast<size_t>(i)]; }) &&
                                       stamp == left[static_cast<size_t>(index)],
                                   "SignalFileLookupFuzz",
                                   "a look-up of a cut file answers another cycle than the halving search over those left");
                q60fuzz::Check(!inFileOrder || !left.empty(), "SignalFileLookupFuzz",
                               "a look-up of a file cut before the group's cycles answers one");
            }
        }
        // Reads of the cycles past the cut fail; none reads past the end.
        std::vector<unsigned char> image(static_cast<size_t>(std::max(1, first.getCycleSize(g))));
        for (FileDecoder *d : decoders)
            for (size_t i = 0; i < at.size() && i < 64; ++i) {
                size_t const c = (i * 7919 + order.next()) % at.size();
                int number = 0;
                long long stamp = 0;
                bool const read = d->getFullyDecodedCycle(g, static_cast<int>(c), &number, &stamp, image.data());
                q60fuzz::Check(!read || (at[c] >= 0 && at[c] + 32LL <= cut), "SignalFileLookupFuzz",
                               "a full-cycle read of a cut file reads a cycle the file no longer holds");
            }
    }
    // Whole again: the look-ups answer as before the cut.
    q60fuzz::WriteNewFile(fileName, std::string(reinterpret_cast<char const *>(data), size));
    for (int g = 1; g <= groups; ++g)
        if (!times[static_cast<size_t>(g)].empty())
            lookUpIn(decoders, g, times[static_cast<size_t>(g)], data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string const fileName =
        q60fuzz::ScratchFile("lookup.dxr", std::string(reinterpret_cast<char const *>(data), size));
    Untrusting<SignalFileDecoder> held;
    Untrusting<dxrtest::NotInMemory<SignalFileDecoder>> fresh;
    Untrusting<dxrtest::PartlyInMemory<SignalFileDecoder>> part;
    std::vector<FileDecoder *> const decoders{&held, &fresh, &part};
    bool const opened = held.open(fileName.c_str());
    q60fuzz::Check(fresh.open(fileName.c_str()) == opened && part.open(fileName.c_str()) == opened,
                   "SignalFileLookupFuzz", "readers that find more or less of the file in memory open it differently");
    if (opened) {
        lookUp(decoders, data, size);
        cutAndGrow(decoders, fileName, data, size);
    }
    return 0;
}
