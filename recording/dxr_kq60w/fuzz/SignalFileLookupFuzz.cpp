// A file of arbitrary bytes opened as a signal file, which holds the chunks
// of its door changes and temperatures in memory while it opens, and then
// asked for the cycle nearest to times at and around its cycles' own, in an
// order taken from the input, on a reader of the file in memory and on one
// that finds none of it there (reading long group directories piece by
// piece, and its look-ups' times from the disk's larger pieces). Where a
// group's times, as its chunks give them, are in order, every answer must be
// the one the halving search over those times gives; the target stops the
// run when one is not.
//
// The seeds are signal files the library wrote: cycles at an even pace, at
// an uneven one with runs of equal times, with a time that steps back, with
// door changes and temperatures, and some of them damaged.

#include "DxrTestUtil.h"
#include "FuzzSupport.h"
#include "NotInMemory.h"
#include "SignalFileDecoder.h"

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

void lookUp(FileDecoder &d, uint8_t const *data, size_t size)
{
    Stream order(data, size);
    int const groups = d.getGroupInfoCount();
    for (int g = 1; g <= groups && g <= 4; ++g) {
        int const n = d.getCycleCount(g);
        if (n <= 0 || n > 200000)
            continue;
        // The times as the halving search reads them, a chunk at a time.
        std::vector<long long> times(static_cast<size_t>(n));
        bool inOrder = true;
        for (int i = 0; i < n; ++i) {
            times[static_cast<size_t>(i)] = d.readTimestampForChunk(d.getCyclePos(g, i));
            inOrder = inOrder && (i == 0 || times[static_cast<size_t>(i)] >= times[static_cast<size_t>(i) - 1]);
        }
        std::vector<long long> targets{std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                                       times.front() - 1, times.back() + 1};
        for (int k = 0; k < 300; ++k) {
            size_t const i = order.next() % static_cast<unsigned>(n);
            long long const t = times[i];
            long long const next = i + 1 < times.size() ? times[i + 1] : t;
            switch (order.next() % 4) {
            case 0: targets.push_back(t); break;
            case 1: targets.push_back(t - 1); break;
            case 2: targets.push_back(t + 1); break;
            default: targets.push_back(t + (next - t) / 2); break;
            }
        }
        for (long long const t : targets) {
            long long stamp = 0;
            int index = -1;
            int const position = d.getNearestCyclePos(g, t, &stamp, &index);
            q60fuzz::Check(index >= 0 && index < n && position == d.getCyclePos(g, index), "SignalFileLookupFuzz",
                           "a look-up answers a cycle the group does not have, or not its position");
            int const want = dxrtest::nearestByHalving(n, t, [&](int i) { return times[static_cast<size_t>(i)]; });
            q60fuzz::Check(!inOrder || (index == want && stamp == times[static_cast<size_t>(index)]),
                           "SignalFileLookupFuzz", "a look-up in times in order answers another cycle than the halving search");
        }
    }
}

template <class Decoder>
void openAndLookUp(std::string const &fileName, uint8_t const *data, size_t size)
{
    Decoder d;
    if (d.open(fileName.c_str()))
        lookUp(d, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string const fileName =
        q60fuzz::ScratchFile("lookup.dxr", std::string(reinterpret_cast<char const *>(data), size));
    openAndLookUp<SignalFileDecoder>(fileName, data, size);
    openAndLookUp<dxrtest::NotInMemory<SignalFileDecoder>>(fileName, data, size);
    return 0;
}
