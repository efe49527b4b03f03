#include "UnitKeloSignalSeries.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <climits>
#include <limits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

const uint32_t GraphAltPalette[15] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080, 0x008000,
                                      0x008080, 0x800080, 0x800000, 0x808000, 0xC0C0C0, 0x808080, 0x000000};

namespace {

constexpr int LevelCount = 5;   // blocks of 16 up to 16^5 values

size_t BlockSize(int Level)
{
    return size_t{1} << (TSignalSeriesData::BlockShift * (Level + 1));
}

} // namespace

TSeriesArena::TSeriesArena(size_t Bytes)
{
    if (Bytes == 0)
        return;
    // Whole large pages, so that the kernel can back all of it with them.
    constexpr size_t Large = size_t{2} << 20;
    const size_t size = (Bytes + Large - 1) / Large * Large;
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;   // every Take then fails and the series use the heap
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);
#endif
    base_ = static_cast<char *>(p);
    size_ = size;
}

TSeriesArena::~TSeriesArena()
{
    StopPrefault();
    if (base_)
        ::munmap(base_, size_);
}

void TSeriesArena::StopPrefault()
{
    stopPrefault_ = true;
    for (std::thread &t : prefault_)
        t.join();
    prefault_.clear();
    stopPrefault_ = false;
}

namespace {

std::mutex KeptArenaLock;
std::unique_ptr<TSeriesArena> KeptArena;
constexpr size_t MostKept = size_t{256} << 20;

} // namespace

std::shared_ptr<TSeriesArena> TSeriesArena::ForRecording(size_t Bytes)
{
    std::unique_ptr<TSeriesArena> arena;
    {
        std::lock_guard<std::mutex> lock(KeptArenaLock);
        // Not one far larger than needed: its rest would be held for nothing.
        if (KeptArena && KeptArena->size_ >= Bytes && KeptArena->size_ / 2 <= Bytes)
            arena = std::move(KeptArena);
    }
    if (arena) {
        arena->used_ = 0;
        arena->reused_ = true;
    } else {
        arena = std::make_unique<TSeriesArena>(Bytes);
    }
    // Given back to be kept once the last series that holds a part of it is gone.
    return std::shared_ptr<TSeriesArena>(arena.release(), [](TSeriesArena *a) {
        if (!a->base_ || a->size_ > MostKept) {
            delete a;
            return;
        }
        a->StopPrefault();
        std::unique_ptr<TSeriesArena> old;
        std::lock_guard<std::mutex> lock(KeptArenaLock);
        old = std::move(KeptArena);
        KeptArena.reset(a);
    });
}

void TSeriesArena::ReleaseKept()
{
    std::unique_ptr<TSeriesArena> old;
    std::lock_guard<std::mutex> lock(KeptArenaLock);
    old = std::move(KeptArena);
}

void TSeriesArena::PrefaultInBackground()
{
#ifdef MADV_POPULATE_WRITE
    if (!base_ || !prefault_.empty() || reused_)
        return;
    constexpr size_t Step = size_t{2} << 20;
    // An arena sized by a damaged cycle count may be far larger than what is
    // ever written: no more than this is taken up in advance.
    constexpr size_t Most = size_t{256} << 20;
    const size_t steps = (std::min(size_, Most) + Step - 1) / Step;
    // The series are written side by side, so the first block of cycles
    // already reaches into every large page; several threads clearing them
    // from the front leave the reader the least to wait for.
    const size_t threads = std::min<size_t>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u), steps);
    for (size_t t = 0; t < threads; ++t) {
        try {
            prefault_.emplace_back([this, t, threads, steps] {
                for (size_t i = t; i < steps && !stopPrefault_; i += threads) {
                    const size_t begin = i * Step, end = std::min(size_, begin + Step);
                    // Pages already there are left as they are; an old kernel
                    // without this advice refuses it, and the writes fault them in.
                    if (::madvise(base_ + begin, end - begin, MADV_POPULATE_WRITE) != 0)
                        return;
                }
            });
        } catch (const std::system_error &) {
            break;   // the pages not taken up come in as they are written
        }
    }
#endif
}

void *TSeriesArena::Take(size_t Bytes)
{
    const size_t at = (used_ + 63) & ~size_t{63};
    if (!base_ || at > size_ || Bytes > size_ - at)
        return nullptr;
    used_ = at + Bytes;
    return base_ + at;
}

bool TSeriesArena::Owns(const void *Pointer) const
{
    const char *p = static_cast<const char *>(Pointer);
    return base_ && p >= base_ && p < base_ + size_;
}

TSignalSeriesData::TSignalSeriesData(TSampleKind Kind, std::shared_ptr<TSeriesArena> Arena)
    : kind_(Kind), arena_(Arena), raw8_(TSeriesAllocator<uint8_t>(Arena)), raw16_(TSeriesAllocator<uint16_t>(Arena))
{
    levels_.reserve(LevelCount);
    for (int k = 0; k < LevelCount; ++k)
        levels_.emplace_back(TSeriesAllocator<uint16_t>(Arena));
}

size_t TSignalSeriesData::ReserveBytes(TSampleKind Kind, size_t Count)
{
    size_t n = Count * (Kind == TSampleKind::U16 ? 2 : 1) + 64;
    for (int k = 0; k < LevelCount; ++k)
        n += 2 * (Count / BlockSize(k)) * sizeof(uint16_t) + 64;
    return n;
}

void TSignalSeriesData::Widen()
{
    raw16_.assign(raw8_.begin(), raw8_.begin() + static_cast<ptrdiff_t>(count_));
    raw8_.clear();
    raw8_.shrink_to_fit();
    kind_ = TSampleKind::U16;
}

void TSignalSeriesData::Append(int Value)
{
    switch (kind_) {
    case TSampleKind::U8:
        if (Value >= 0 && Value <= 255) {
            raw8_.push_back(static_cast<uint8_t>(Value));
            break;
        }
        if (Value < 0 || Value > 65535)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        Widen();
        [[fallthrough]];
    case TSampleKind::U16:
        if (Value < 0 || Value > 65535)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        raw16_.push_back(static_cast<uint16_t>(Value));
        high_ = high_ || Value > 32767;
        break;
    case TSampleKind::S8:
        if (Value < -128 || Value > 127)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        raw8_.push_back(static_cast<uint8_t>(static_cast<int8_t>(Value)));
        break;
    }
    ++count_;
    if ((count_ & 15) == 0)
        ExtendLevels();
}

void TSignalSeriesData::AppendStrided(const uint16_t *Values, size_t Count, size_t Stride)
{
    if (Count == 0)
        return;
    if (kind_ == TSampleKind::U8) {
        uint16_t largest = 0;
        for (size_t i = 0; i < Count; ++i)
            largest = std::max(largest, Values[i * Stride]);
        if (largest > 255)
            Widen();
    }
    switch (kind_) {
    case TSampleKind::U16: {
        const size_t at = raw16_.size();
        raw16_.resize(at + Count);
        uint16_t *out = raw16_.data() + at;
        uint16_t largest = 0;
        for (size_t i = 0; i < Count; ++i) {
            out[i] = Values[i * Stride];
            largest = std::max(largest, out[i]);
        }
        high_ = high_ || largest > 32767;
        break;
    }
    case TSampleKind::U8: {
        const size_t at = raw8_.size();
        raw8_.resize(at + Count);
        uint8_t *out = raw8_.data() + at;
        for (size_t i = 0; i < Count; ++i)
            out[i] = static_cast<uint8_t>(Values[i * Stride]);
        break;
    }
    case TSampleKind::S8:
        for (size_t i = 0; i < Count; ++i)
            Append(Values[i * Stride]);
        return;
    }
    count_ += Count;
    ExtendLevels();
}

bool TSignalSeriesData::Holds(int Lowest, int Highest) const
{
    return kind_ == TSampleKind::S8 ? (Lowest >= -128 && Highest <= 127)
                                    : (Lowest >= 0 && Highest <= (kind_ == TSampleKind::U8 ? 255 : 65535));
}

void TSignalSeriesData::AppendValues(const int *Values, size_t Count)
{
    if (Count == 0)
        return;
    int lo = Values[0], hi = Values[0];
    for (size_t i = 1; i < Count; ++i) {
        lo = std::min(lo, Values[i]);
        hi = std::max(hi, Values[i]);
    }
    if (!Holds(lo, hi)) {
        // Widening or the error exactly where Append would give it.
        for (size_t i = 0; i < Count; ++i)
            Append(Values[i]);
        return;
    }
    if (lo == hi) {
        AppendRun(lo, Count);
        return;
    }
    if (kind_ == TSampleKind::U16) {
        const size_t at = raw16_.size();
        raw16_.resize(at + Count);
        for (size_t i = 0; i < Count; ++i)
            raw16_[at + i] = static_cast<uint16_t>(Values[i]);
        high_ = high_ || hi > 32767;
    } else {
        const size_t at = raw8_.size();
        raw8_.resize(at + Count);
        for (size_t i = 0; i < Count; ++i)
            raw8_[at + i] = static_cast<uint8_t>(Values[i]);
    }
    count_ += Count;
    ExtendLevels();
}

void TSignalSeriesData::AppendRepeated(int Value, size_t Count)
{
    if (Count == 0)
        return;
    if (!Holds(Value, Value)) {
        // Widening or the error exactly where Append would give it.
        for (size_t i = 0; i < Count; ++i)
            Append(Value);
        return;
    }
    AppendRun(Value, Count);
}

void TSignalSeriesData::AppendRun(int Value, size_t Count)
{
    const size_t old = count_;
    if (kind_ == TSampleKind::U16) {
        raw16_.resize(old + Count);
        std::fill(raw16_.begin() + static_cast<ptrdiff_t>(old), raw16_.end(), static_cast<uint16_t>(Value));
        high_ = high_ || Value > 32767;
    } else {
        raw8_.resize(old + Count);
        std::fill(raw8_.begin() + static_cast<ptrdiff_t>(old), raw8_.end(), static_cast<uint8_t>(Value));
    }
    count_ += Count;
    // The blocks that lie wholly in the run have it as their extremes; only
    // a block begun before the run and completed by it is scanned.
    TValues<uint16_t> &l0 = levels_[0];
    const size_t have = l0.size() / 2, want = count_ >> BlockShift;
    const size_t first = (old + (size_t{1} << BlockShift) - 1) >> BlockShift;
    if (have == (old >> BlockShift) && want > first) {
        if (first > have) {
            // The one block the run completes.
            int mn = std::numeric_limits<int>::max(), mx = std::numeric_limits<int>::min();
            ScanValues(have << BlockShift, first << BlockShift, mn, mx);
            l0.push_back(static_cast<uint16_t>(mn + LevelBias()));
            l0.push_back(static_cast<uint16_t>(mx + LevelBias()));
        }
        const uint16_t entry = static_cast<uint16_t>(Value + LevelBias());
        l0.resize(2 * want, entry);
    }
    ExtendLevels();
}

namespace {

#if defined(__SSE2__)
// Rows [R, R + 16) of the 8 columns from Rows + E (rows Stride values apart)
// into Out[0..7] + R, and each column's smallest and largest value of them
// (unsigned) into Min and Max: the values of 8 series and the level-of-detail
// block they complete, a vector of 8 values at a time. The columns (Out[j] + R
// on a 16-byte boundary) are written past the cache: a recording is far larger
// than it, and the lines would only be fetched to be overwritten.
void TransposeSixteenRows(const uint16_t *Rows, size_t Stride, uint16_t *const *Out, size_t R, uint16_t *Min,
                          uint16_t *Max)
{
    // Unsigned order as signed order: the top bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Rows + (R + static_cast<size_t>(i)) * Stride));
    __m128i mn = _mm_xor_si128(v[0], flip), mx = mn;
    for (int i = 1; i < 16; ++i) {
        const __m128i t = _mm_xor_si128(v[i], flip);
        mn = _mm_min_epi16(mn, t);
        mx = _mm_max_epi16(mx, t);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Min), _mm_xor_si128(mn, flip));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Max), _mm_xor_si128(mx, flip));
    for (int half = 0; half < 2; ++half) {
        const __m128i *w = v + 8 * half;
        const __m128i a0 = _mm_unpacklo_epi16(w[0], w[1]), a1 = _mm_unpackhi_epi16(w[0], w[1]);
        const __m128i a2 = _mm_unpacklo_epi16(w[2], w[3]), a3 = _mm_unpackhi_epi16(w[2], w[3]);
        const __m128i a4 = _mm_unpacklo_epi16(w[4], w[5]), a5 = _mm_unpackhi_epi16(w[4], w[5]);
        const __m128i a6 = _mm_unpacklo_epi16(w[6], w[7]), a7 = _mm_unpackhi_epi16(w[6], w[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        const __m128i c[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                              _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                              _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
        for (int j = 0; j < 8; ++j)
            _mm_stream_si128(reinterpret_cast<__m128i *>(Out[j] + R + 8 * static_cast<size_t>(half)), c[j]);
    }
}
#endif

} // namespace

void TSignalSeriesData::AppendRows(TSignalSeriesData *const *Series, size_t SeriesCount, const uint16_t *Rows,
                                   size_t RowCount, size_t Stride)
{
    if (RowCount == 0)
        return;
    // Columns that a 16-bit series takes as they are go through the tiles
    // below; any other series (8 bits, temperatures) takes its column alone.
    std::vector<uint16_t *> out(SeriesCount, nullptr);
    std::vector<uint16_t> largest(SeriesCount, 0);
    std::vector<size_t> firstRow(SeriesCount, 0);   // rows before it went in whole groups of 8 series
    for (size_t e = 0; e < SeriesCount; ++e) {
        TSignalSeriesData *s = Series[e];
        if (!s)
            continue;
        if (s->kind_ != TSampleKind::U16) {
            s->AppendStrided(Rows + e, RowCount, Stride);
            continue;
        }
        const size_t at = s->raw16_.size();
        s->raw16_.resize(at + RowCount);
        out[e] = s->raw16_.data() + at;
    }
#if defined(__SSE2__)
    // Eight 16-bit series at a block boundary take every 16 rows at once,
    // with the level-of-detail block those rows complete.
    const size_t wholeRows = RowCount & ~size_t{15};
    for (size_t e = 0; wholeRows > 0 && e + 8 <= SeriesCount; e += 8) {
        bool together = true;
        for (size_t j = 0; j < 8 && together; ++j) {
            const TSignalSeriesData *s = Series[e + j];
            together = out[e + j] && (reinterpret_cast<uintptr_t>(out[e + j]) & 15) == 0 && (s->count_ & 15) == 0 &&
                       s->levels_[0].size() == 2 * (s->count_ >> BlockShift);
        }
        if (!together)
            continue;
        uint16_t *level[8];
        for (size_t j = 0; j < 8; ++j) {
            TSignalSeriesData *s = Series[e + j];
            TValues<uint16_t> &l0 = s->levels_[0];
            const size_t have = l0.size();
            l0.resize(have + 2 * (wholeRows >> BlockShift));
            level[j] = l0.data() + have;
        }
        alignas(16) uint16_t mn[8], mx[8], big[8] = {};
        for (size_t r = 0; r < wholeRows; r += 16) {
            TransposeSixteenRows(Rows + e, Stride, out.data() + e, r, mn, mx);
            for (size_t j = 0; j < 8; ++j) {
                *level[j]++ = mn[j];
                *level[j]++ = mx[j];
                big[j] = std::max(big[j], mx[j]);
            }
        }
        for (size_t j = 0; j < 8; ++j) {
            largest[e + j] = big[j];
            firstRow[e + j] = wholeRows;
        }
    }
    // The columns written past the cache are seen by every thread from here on.
    _mm_sfence();
#endif
    constexpr size_t TileRows = 64;   // 64 rows of 88 values: 11 KB
    for (size_t r0 = 0; r0 < RowCount; r0 += TileRows) {
        const size_t rows = std::min(TileRows, RowCount - r0);
        const uint16_t *tile = Rows + r0 * Stride;
        for (size_t e = 0; e < SeriesCount; ++e) {
            uint16_t *o = out[e];
            if (!o || firstRow[e] >= r0 + rows)
                continue;
            o += r0;
            uint16_t big = largest[e];
            for (size_t i = firstRow[e] > r0 ? firstRow[e] - r0 : 0; i < rows; ++i) {
                const uint16_t v = tile[i * Stride + e];
                o[i] = v;
                big = std::max(big, v);
            }
            largest[e] = big;
        }
    }
    for (size_t e = 0; e < SeriesCount; ++e) {
        if (!out[e])
            continue;
        TSignalSeriesData *s = Series[e];
        s->high_ = s->high_ || largest[e] > 32767;
        s->count_ += RowCount;
        s->ExtendLevels();
    }
}

namespace {

template <class T> void ScanRaw(const T *Values, size_t From, size_t To, int &Min, int &Max)
{
    // Plain loops over the stored type, so that the compiler does them a
    // vector at a time.
    T mn = std::numeric_limits<T>::max(), mx = std::numeric_limits<T>::lowest();
    for (size_t i = From; i < To; ++i) {
        mn = std::min(mn, Values[i]);
        mx = std::max(mx, Values[i]);
    }
    if (From < To) {
        Min = std::min<int>(Min, mn);
        Max = std::max<int>(Max, mx);
    }
}

// Min and max of each block of 16 values, as level entries (Bias added).
template <class T, class V> void BlockExtremes(const T *Values, size_t Blocks, V &Out, int Bias)
{
    const size_t at = Out.size();
    Out.resize(at + 2 * Blocks);
    uint16_t *o = Out.data() + at;
    for (size_t j = 0; j < Blocks; ++j, Values += 16) {
        T mn = Values[0], mx = Values[0];
        for (int i = 1; i < 16; ++i) {
            mn = std::min(mn, Values[i]);
            mx = std::max(mx, Values[i]);
        }
        *o++ = static_cast<uint16_t>(mn + Bias);
        *o++ = static_cast<uint16_t>(mx + Bias);
    }
}

} // namespace

void TSignalSeriesData::ExtendLevels()
{
    TValues<uint16_t> &l0 = levels_[0];
    const size_t have = l0.size() / 2, want = count_ >> BlockShift;
    if (want > have) {
        const size_t first = have << BlockShift;
        switch (kind_) {
        case TSampleKind::U8: BlockExtremes(raw8_.data() + first, want - have, l0, 0); break;
        case TSampleKind::S8:
            BlockExtremes(reinterpret_cast<const int8_t *>(raw8_.data()) + first, want - have, l0, LevelBias());
            break;
        case TSampleKind::U16: BlockExtremes(raw16_.data() + first, want - have, l0, 0); break;
        }
    }
    for (int k = 1; k < LevelCount; ++k) {
        const TValues<uint16_t> &fine = levels_[static_cast<size_t>(k - 1)];
        TValues<uint16_t> &level = levels_[static_cast<size_t>(k)];
        const size_t complete = (fine.size() / 2) >> BlockShift;
        const size_t from = level.size() / 2;
        if (complete <= from)
            continue;
        level.resize(2 * complete);
        for (size_t p = from; p < complete; ++p) {
            const uint16_t *c = fine.data() + 2 * (p << BlockShift);
            uint16_t mn = c[0], mx = c[1];
            for (int i = 1; i < 16; ++i) {
                mn = std::min(mn, c[2 * i]);
                mx = std::max(mx, c[2 * i + 1]);
            }
            level[2 * p] = mn;
            level[2 * p + 1] = mx;
        }
    }
}

void TSignalSeriesData::CutLevels()
{
    for (int k = 0; k < LevelCount; ++k) {
        const size_t blocks = count_ >> (BlockShift * (k + 1));
        TValues<uint16_t> &level = levels_[static_cast<size_t>(k)];
        if (level.size() > 2 * blocks)
            level.resize(2 * blocks);
    }
}

void TSignalSeriesData::Truncate(size_t NewCount)
{
    if (NewCount >= count_)
        return;
    count_ = NewCount;
    if (kind_ == TSampleKind::U16)
        raw16_.resize(count_);
    else
        raw8_.resize(count_);
    CutLevels();
}

void TSignalSeriesData::Clear()
{
    count_ = 0;
    high_ = false;
    raw8_.clear();
    raw16_.clear();
    for (auto &level : levels_)
        level.clear();
}

void TSignalSeriesData::Reserve(size_t Count)
{
    if (kind_ == TSampleKind::U16)
        raw16_.reserve(Count);
    else
        raw8_.reserve(Count);
    for (int k = 0; k < LevelCount; ++k)
        levels_[k].reserve(2 * (Count / BlockSize(k)));
}

void TSignalSeriesData::ScanValues(size_t From, size_t To, int &Min, int &Max) const
{
    switch (kind_) {
    case TSampleKind::U8: ScanRaw(raw8_.data(), From, To, Min, Max); break;
    case TSampleKind::S8: ScanRaw(reinterpret_cast<const int8_t *>(raw8_.data()), From, To, Min, Max); break;
    case TSampleKind::U16:
        // Signed 16-bit minima and maxima are single instructions, unsigned
        // ones are not; 12-bit values are the same either way.
        if (high_)
            ScanRaw(raw16_.data(), From, To, Min, Max);
        else
            ScanRaw(reinterpret_cast<const int16_t *>(raw16_.data()), From, To, Min, Max);
        break;
    }
}

void TSignalSeriesData::ScanBlocks(int Level, size_t From, size_t To, int &Min, int &Max) const
{
    // Blocks [From, To) of Level, all complete: the ends one by one, the
    // aligned middle through the next coarser level.
    const TValues<uint16_t> &level = levels_[static_cast<size_t>(Level)];
    const int bias = LevelBias();
    auto take = [&](size_t j) {
        Min = std::min<int>(Min, level[2 * j] - bias);
        Max = std::max<int>(Max, level[2 * j + 1] - bias);
    };
    if (Level + 1 >= LevelCount || To - From < 32) {
        for (size_t j = From; j < To; ++j)
            take(j);
        return;
    }
    const size_t a = (From + 15) >> BlockShift, b = To >> BlockShift;
    for (size_t j = From; j < (a << BlockShift); ++j)
        take(j);
    if (a < b)
        ScanBlocks(Level + 1, a, b, Min, Max);
    for (size_t j = std::max(b << BlockShift, a << BlockShift); j < To; ++j)
        take(j);
}

bool TSignalSeriesData::MinMax(size_t From, size_t To, int &Min, int &Max) const
{
    To = std::min(To, count_);
    if (From >= To)
        return false;
    int mn = INT_MAX, mx = INT_MIN;
    // A short range straight from the values (a vector at a time is faster
    // than the blocks' ragged ends); a long one from the level of detail for
    // its whole blocks of 16 and from the values for its ends.
    const size_t a = (From + 15) >> BlockShift, b = To >> BlockShift;
    if (To - From >= 64 && a < b) {
        ScanValues(From, a << BlockShift, mn, mx);
        ScanBlocks(0, a, b, mn, mx);
        ScanValues(b << BlockShift, To, mn, mx);
    } else {
        ScanValues(From, To, mn, mx);
    }
    Min = mn;
    Max = mx;
    return true;
}

template <class T>
void TSignalSeriesData::ColumnsOf(const T *Values, const size_t *From, const size_t *To, int Columns, int *Min,
                                  int *Max) const
{
    for (int c = 0; c < Columns; ++c) {
        const size_t from = std::min(From[c], count_), to = std::min(To[c], count_);
        int mn = INT_MAX, mx = INT_MIN;
        if (to - from >= 64 && from < to) {
            const size_t a = (from + 15) >> BlockShift, b = to >> BlockShift;
            ScanRaw(Values, from, a << BlockShift, mn, mx);
            ScanBlocks(0, a, b, mn, mx);
            ScanRaw(Values, b << BlockShift, to, mn, mx);
        } else {
            ScanRaw(Values, from, to, mn, mx);
        }
        Min[c] = mn;
        Max[c] = mx;
    }
}

void TSignalSeriesData::ColumnMinMax(const size_t *From, const size_t *To, int Columns, int *Min, int *Max) const
{
    switch (kind_) {
    case TSampleKind::U8: ColumnsOf(raw8_.data(), From, To, Columns, Min, Max); break;
    case TSampleKind::S8:
        ColumnsOf(reinterpret_cast<const int8_t *>(raw8_.data()), From, To, Columns, Min, Max);
        break;
    case TSampleKind::U16:
        if (high_)
            ColumnsOf(raw16_.data(), From, To, Columns, Min, Max);
        else
            ColumnsOf(reinterpret_cast<const int16_t *>(raw16_.data()), From, To, Columns, Min, Max);
        break;
    }
}

size_t TSignalSeriesData::MemoryBytes() const
{
    size_t n = raw8_.capacity() + raw16_.capacity() * sizeof(uint16_t);
    for (const auto &level : levels_)
        n += level.capacity() * sizeof(uint16_t);
    return n + sizeof(*this);
}

size_t BuildSeriesPolyline(const TSignalSeriesData &Data, const TSeriesView &View, TSeriesDrawStyle Style,
                           std::vector<QPointF> &Out)
{
    const size_t n = Data.Count();
    const double span = View.KeyMax - View.KeyMin;
    if (n == 0 || span <= 0 || View.PixelWidth <= 0 || !View.ValueToPixel)
        return 0;
    const size_t before = Out.size();
    const double scale = View.PixelWidth / span;
    auto x = [&](double key) { return View.PixelLeft + (key - View.KeyMin) * scale; };
    const double perColumn = span / View.PixelWidth;

    if (perColumn < 1.0) {
        // Fewer samples than columns: every sample, one beyond each edge so the
        // line runs out of the view.
        const long first = std::max(0L, static_cast<long>(std::floor(View.KeyMin)) - 1);
        const long last = std::min(static_cast<long>(n) - 1, static_cast<long>(std::ceil(View.KeyMax)) + 1);
        for (long i = first; i <= last; ++i) {
            const double y = View.ValueToPixel(Data.Value(static_cast<size_t>(i)));
            Out.emplace_back(x(static_cast<double>(i)), y);
            if (Style == TSeriesDrawStyle::Stairs)
                Out.emplace_back(x(static_cast<double>(i + 1)), y);
        }
        return Out.size() - before;
    }

    const int columns = static_cast<int>(std::ceil(View.PixelWidth));
    double lastY = 0;
    bool havePrevious = false;
    for (int c = 0; c < columns; ++c) {
        const double s0 = View.KeyMin + c * perColumn;
        const double s1 = s0 + perColumn;
        long a = static_cast<long>(std::ceil(s0));
        long b = static_cast<long>(std::ceil(s1));
        a = std::max(a, 0L);
        b = std::min(b, static_cast<long>(n));
        if (b <= a)
            continue;
        int mn = 0, mx = 0;
        Data.MinMax(static_cast<size_t>(a), static_cast<size_t>(b), mn, mx);
        const double px = View.PixelLeft + c + 0.5;
        const double yMin = View.ValueToPixel(mn);
        const double yMax = View.ValueToPixel(mx);
        // Enter the column at the end nearer to where the line comes from.
        if (havePrevious && std::abs(lastY - yMax) < std::abs(lastY - yMin)) {
            Out.emplace_back(px, yMax);
            Out.emplace_back(px, yMin);
            lastY = yMin;
        } else {
            Out.emplace_back(px, yMin);
            Out.emplace_back(px, yMax);
            lastY = yMax;
        }
        havePrevious = true;
    }
    return Out.size() - before;
}

// ---- Series model -----------------------------------------------------------------

void TSignalSeriesModel::ClearSeries()
{
    Elements.clear();
    Door.reset();
    Temps.clear();
}

void TSignalSeriesModel::CreateElementSeries(int Count, bool EightBit)
{
    ClearSeries();
    Elements.resize(static_cast<size_t>(std::max(Count, 0)));
    for (int i = 0; i < Count; ++i) {
        TSeries &s = Elements[static_cast<size_t>(i)];
        s.Name = std::string("S").append(std::to_string(i));
        s.Data = std::make_unique<TSignalSeriesData>(EightBit ? TSampleKind::U8 : TSampleKind::U16, Arena);
    }
}

void TSignalSeriesModel::CreateDoorAndTemps(int Sensors)
{
    if (Sensors > 16)
        throw std::out_of_range("Range check error: sensor count " + std::to_string(Sensors) + " above 16");
    Door = std::make_unique<TSeries>();
    Door->Name = "Door";
    Door->Colour = 0x000000;
    Door->Data = std::make_unique<TSignalSeriesData>(TSampleKind::U8, Arena);
    Temps.clear();
    Temps.resize(static_cast<size_t>(std::max(Sensors, 0)));
    for (int s = 1; s <= Sensors; ++s) {
        TSeries &t = Temps[static_cast<size_t>(s - 1)];
        t.Name = std::string("SenTemp").append(std::to_string(s));
        t.Colour = 0x800080;
        t.Data = std::make_unique<TSignalSeriesData>(TSampleKind::S8, Arena);
    }
}

int TSignalSeriesModel::TempSeriesIndex(int Sensor) const
{
    if (!Door || Sensor < 1 || Sensor > static_cast<int>(Temps.size()))
        return 0;
    return DoorSeriesIndex() + Sensor;
}

int TSignalSeriesModel::MinSeriesCount() const
{
    int n = 99999999;
    for (const TSeries &s : Elements)
        n = std::min(n, static_cast<int>(s.Data->Count()));
    return n;
}

int TSignalSeriesModel::MaxSeriesCount() const
{
    int n = 0;
    for (const TSeries &s : Elements)
        n = std::max(n, static_cast<int>(s.Data->Count()));
    return n;
}

void TSignalSeriesModel::CorrectSeries()
{
    if (MaxSeriesCount() < 1 || MinSeriesCount() < 1)
        return;
    const size_t keep = static_cast<size_t>(MinSeriesCount());
    for (TSeries &s : Elements)
        s.Data->Truncate(keep);
}

size_t TSignalSeriesModel::MemoryBytes() const
{
    size_t n = 0;
    std::vector<const TSeriesArena *> arenas;
    auto add = [&](const TSeries &s) {
        n += s.Data->MemoryBytes();
        if (s.Data->Arena() && std::find(arenas.begin(), arenas.end(), s.Data->Arena()) == arenas.end())
            arenas.push_back(s.Data->Arena());
    };
    for (const TSeries &s : Elements)
        add(s);
    if (Door)
        add(*Door);
    for (const TSeries &s : Temps)
        add(s);
    // An arena is held whole: its part that no series took counts too.
    for (const TSeriesArena *a : arenas)
        n += a->Size() - std::min(a->Used(), a->Size());
    return n;
}

void TSignalSeriesModel::ResetRecording(int MaxSamplesLimit, int TempSensors)
{
    MaxSamples = MaxSamplesLimit;
    SampleCount = 0;
    AddingStopped = false;
    DoorChanges.clear();
    DoorChanges.reserve(10000);
    for (int s = 0; s < 32; ++s) {
        TempLists[static_cast<size_t>(s)].reset();
        if (s < TempSensors) {
            TempLists[static_cast<size_t>(s)] = std::make_unique<std::vector<TTempEntry>>();
            TempLists[static_cast<size_t>(s)]->reserve(1000);
        }
    }
}

bool TSignalSeriesModel::AddSignalValue(int ElementIndex, int Value, bool NewCycle)
{
    if (AddingStopped || SampleCount >= MaxSamples)
        return false;
    if (ElementIndex < 0 || ElementIndex + 2 > LastSeriesIndex())
        return false;
    try {
        Elements[static_cast<size_t>(ElementIndex)].Data->Append(Value);
    } catch (...) {
        AddingStopped = true;
        throw;
    }
    if (NewCycle)
        ++SampleCount;
    Modified = true;
    return true;
}

void TSignalSeriesModel::AddDoorStatus(uint8_t State)
{
    uint32_t entry = static_cast<uint32_t>(SampleCount + 1) & 0x7FFFFFFFu;
    if (State == 2)
        entry |= 0x80000000u;
    DoorChanges.push_back(entry);
}

void TSignalSeriesModel::AddSenTemp(uint8_t SensorIndex, uint8_t Temperature)
{
    if (SensorIndex >= 32 || !TempLists[SensorIndex])
        return;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", Temperature);
    TempLists[SensorIndex]->push_back({hex, static_cast<uint32_t>(SampleCount + 1)});
}

// ---- Texts ---------------------------------------------------------------------------

std::string FormatThousands(double Value, int Decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", Decimals, Value);
    std::string s = buffer;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const size_t point = s.find('.');
    const std::string digits = s.substr(0, point);
    const std::string rest = point == std::string::npos ? std::string() : s.substr(point);
    // The digits again with a separator before each group of three from the right.
    std::string whole;
    whole.reserve(digits.size() + digits.size() / 3 + 1);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            whole += ',';
        whole += digits[i];
    }
    if (negative && (whole != "0" || rest.find_first_not_of(".0") != std::string::npos))
        return "-" + whole + rest;
    return whole + rest;
}

namespace {

std::string Hex4(double Value)
{
    const long v = std::lround(Value);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s%04lX", v < 0 ? "-" : "", static_cast<unsigned long>(std::labs(v)));
    return buffer;
}

} // namespace

std::string ValueAxisLabel(double Value, bool DigitalMode, bool EightBit)
{
    if (DigitalMode)
        return Hex4(Value);
    if (Value == 0)
        return "0";
    return FormatThousands(EightBit ? Value * 19.608 : Value, 0);
}

std::string TimeAxisLabel(double Value, bool IndexMode, double CycleTimeSec)
{
    if (IndexMode || CycleTimeSec == 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", Value);
        return buffer;
    }
    const double t = Value * CycleTimeSec;
    const double a = std::fabs(t);
    if (a >= 100)
        return FormatThousands(t, 0);
    if (a >= 10)
        return FormatThousands(t, 1);
    if (a >= 1)
        return FormatThousands(t, 2);
    if (t == 0)
        return "0";
    return FormatThousands(t, 3);
}

std::string MeasureLabelText(double TimeValue, double ValueAtMouse, bool IndexMode, bool DigitalMode,
                             double CycleTimeSec)
{
    std::string y;
    if (DigitalMode)
        y = Hex4(ValueAtMouse);
    else
        y = ValueAtMouse == 0 ? "0" : FormatThousands(ValueAtMouse, 0);
    const std::string x =
        IndexMode ? FormatThousands(TimeValue, 0) : FormatThousands(TimeValue * CycleTimeSec, 3);
    return "X=" + x + "    " + "Y=" + y;
}

size_t RasterizeSeriesColumns(const TSignalSeriesData &Data, const TSeriesView &View, uint32_t *Pixels, int Width,
                              int Height, int Stride, uint32_t Colour, bool Connect)
{
    const size_t n = Data.Count();
    const double span = View.KeyMax - View.KeyMin;
    if (n == 0 || span <= 0 || View.PixelWidth <= 0 || !View.ValueToPixel || !Pixels || Width <= 0 || Height <= 0)
        return 0;
    const double perColumn = span / View.PixelWidth;
    size_t written = 0;
    bool havePrevious = false;
    int prevTop = 0, prevBottom = 0;
    const int firstColumn = std::max(0, static_cast<int>(std::floor(View.PixelLeft)));
    const int lastColumn = std::min(Width - 1, static_cast<int>(std::ceil(View.PixelLeft + View.PixelWidth)) - 1);
    for (int x = firstColumn; x <= lastColumn; ++x) {
        const double s0 = View.KeyMin + (x - View.PixelLeft) * perColumn;
        const double s1 = s0 + perColumn;
        long a = std::max(static_cast<long>(std::ceil(s0)), 0L);
        long b = std::min(static_cast<long>(std::ceil(s1)), static_cast<long>(n));
        if (b <= a)
            continue;
        int mn = 0, mx = 0;
        Data.MinMax(static_cast<size_t>(a), static_cast<size_t>(b), mn, mx);
        const double yA = View.ValueToPixel(mn), yB = View.ValueToPixel(mx);
        int top = static_cast<int>(std::lround(std::min(yA, yB)));
        int bottom = static_cast<int>(std::lround(std::max(yA, yB)));
        const int spanTop = top, spanBottom = bottom;
        if (Connect && havePrevious) {
            if (prevBottom < top)
                top = prevBottom;
            if (prevTop > bottom)
                bottom = prevTop;
        }
        prevTop = spanTop;
        prevBottom = spanBottom;
        havePrevious = true;
        top = std::max(top, 0);
        bottom = std::min(bottom, Height - 1);
        uint32_t *p = Pixels + static_cast<ptrdiff_t>(top) * Stride + x;
        for (int y = top; y <= bottom; ++y, p += Stride)
            *p = Colour;
        if (bottom >= top)
            written += static_cast<size_t>(bottom - top + 1);
    }
    return written;
}

void RasterizeAllSeriesColumns(const std::vector<TRasterSeries> &Series, const TSeriesView &View, uint32_t *Pixels,
                               int Width, int Height, int Stride)
{
    const double span = View.KeyMax - View.KeyMin;
    if (Series.empty() || span <= 0 || View.PixelWidth <= 0 || !View.ValueToPixel || !Pixels || Width <= 0 ||
        Height <= 0)
        return;
    const double perColumn = span / View.PixelWidth;
    const int firstColumn = std::max(0, static_cast<int>(std::floor(View.PixelLeft)));
    const int lastColumn = std::min(Width - 1, static_cast<int>(std::ceil(View.PixelLeft + View.PixelWidth)) - 1);
    struct TState {
        bool HavePrevious = false;
        int PrevTop = 0, PrevBottom = 0;
    };
    std::vector<TState> state(Series.size());
    std::vector<uint32_t> column(static_cast<size_t>(Height));
    // Pixel rows of a value, computed once per distinct value would need a
    // table per range; the mapping is linear, so two points give it.
    const double y0 = View.ValueToPixel(0), y1 = View.ValueToPixel(1);
    const double slope = y1 - y0;
    for (int x = firstColumn; x <= lastColumn; ++x) {
        const double s0 = View.KeyMin + (x - View.PixelLeft) * perColumn;
        const long a0 = std::max(static_cast<long>(std::ceil(s0)), 0L);
        const long b0 = static_cast<long>(std::ceil(s0 + perColumn));
        std::fill(column.begin(), column.end(), 0u);
        int coveredTop = 1, coveredBottom = 0;   // empty
        bool any = false;
        // The spans of every series first (each series' joining needs its previous column).
        for (size_t k = Series.size(); k-- > 0;) {
            const TRasterSeries &s = Series[k];
            TState &st = state[k];
            const long n = static_cast<long>(s.Data ? s.Data->Count() : 0);
            const long b = std::min(b0, n);
            if (b <= a0)
                continue;
            int mn = 0, mx = 0;
            s.Data->MinMax(static_cast<size_t>(a0), static_cast<size_t>(b), mn, mx);
            const double yA = y0 + slope * mn, yB = y0 + slope * mx;
            int top = static_cast<int>(std::lround(std::min(yA, yB)));
            int bottom = static_cast<int>(std::lround(std::max(yA, yB)));
            const int spanTop = top, spanBottom = bottom;
            if (s.Connect && st.HavePrevious) {
                if (st.PrevBottom < top)
                    top = st.PrevBottom;
                if (st.PrevTop > bottom)
                    bottom = st.PrevTop;
            }
            st.PrevTop = spanTop;
            st.PrevBottom = spanBottom;
            st.HavePrevious = true;
            top = std::max(top, 0);
            bottom = std::min(bottom, Height - 1);
            if (bottom < top)
                continue;
            any = true;
            if (top >= coveredTop && bottom <= coveredBottom)
                continue;   // wholly under the series above
            for (int y = top; y <= bottom; ++y) {
                if (y >= coveredTop && y <= coveredBottom) {
                    y = coveredBottom;
                    continue;
                }
                uint32_t &p = column[static_cast<size_t>(y)];
                if (p == 0)
                    p = s.Colour;
            }
            // Grow the known-full run when this span touches it.
            if (coveredBottom < coveredTop) {
                coveredTop = top;
                coveredBottom = bottom;
            } else if (top <= coveredBottom + 1 && bottom >= coveredTop - 1) {
                coveredTop = std::min(coveredTop, top);
                coveredBottom = std::max(coveredBottom, bottom);
            } else if (bottom - top > coveredBottom - coveredTop) {
                // A larger separate run: every pixel of it is written now.
                coveredTop = top;
                coveredBottom = bottom;
            }
        }
        if (!any)
            continue;
        uint32_t *p = Pixels + x;
        for (int y = 0; y < Height; ++y, p += Stride)
            if (column[static_cast<size_t>(y)] != 0)
                *p = column[static_cast<size_t>(y)];
    }
}

namespace {

// std::lround inline: the picture rounds two pixel rows per series and column,
// and the library call cost a tenth of the picture.
int RoundToPixel(double Y)
{
    if (!(std::fabs(Y) < 1e15))
        return static_cast<int>(std::lround(Y));
    const long t = static_cast<long>(Y);              // toward zero
    const double rest = Y - static_cast<double>(t);   // exact below 2^52
    return static_cast<int>(rest >= 0.5 ? t + 1 : rest <= -0.5 ? t - 1 : t);
}

// One series' state from column to column: the span of the previous column
// with samples, which the next column reaches to keep the line closed.
struct TJoinState {
    bool HavePrevious = false;
    int PrevTop = 0, PrevBottom = 0;
};

class TSeriesPainter {
public:
    TSeriesPainter(const std::vector<TRasterSeries> &Series, const TSeriesView &View, int Height)
        : series_(Series), view_(View), height_(Height)
    {
        perColumn_ = (View.KeyMax - View.KeyMin) / View.PixelWidth;
        zoomedIn_ = perColumn_ < 1.0;
        y0_ = View.ValueToPixel(0);
        slope_ = View.ValueToPixel(1) - y0_;
    }

    // Pixel rows of series S in column X before joining; false without samples.
    bool Span(const TRasterSeries &S, int X, int &Top, int &Bottom) const
    {
        if (!S.Data)
            return false;
        const long n = static_cast<long>(S.Data->Count());
        const double k0 = view_.KeyMin + (X - view_.PixelLeft) * perColumn_;
        const double k1 = k0 + perColumn_;
        double lo = 0, hi = 0;
        if (!zoomedIn_) {
            size_t from = 0, to = 0, exact = 0;
            ColumnRange(X, from, to, exact);
            const long a = static_cast<long>(from);
            const long b = std::min(static_cast<long>(EndFor(to, exact, static_cast<size_t>(n))), n);
            if (b <= a)
                return false;
            int mn = 0, mx = 0;
            S.Data->MinMax(static_cast<size_t>(a), static_cast<size_t>(b), mn, mx);
            lo = mn;
            hi = mx;
        } else {
            if (!S.Connect || n == 0 || k1 < 0 || k0 > static_cast<double>(n - 1))
                return false;
            const double c0 = std::max(k0, 0.0), c1 = std::min(k1, static_cast<double>(n - 1));
            auto at = [&](double c) {
                const long i = static_cast<long>(std::floor(c));
                if (i >= n - 1)
                    return static_cast<double>(S.Data->Value(static_cast<size_t>(n - 1)));
                const double v0 = S.Data->Value(static_cast<size_t>(i));
                return v0 + (S.Data->Value(static_cast<size_t>(i + 1)) - v0) * (c - static_cast<double>(i));
            };
            const double v0 = at(c0), v1 = at(c1);
            lo = std::min(v0, v1);
            hi = std::max(v0, v1);
            for (long i = static_cast<long>(std::ceil(c0)); static_cast<double>(i) <= c1; ++i) {
                const double v = S.Data->Value(static_cast<size_t>(i));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        const double yA = y0_ + slope_ * lo, yB = y0_ + slope_ * hi;
        Top = static_cast<int>(std::lround(std::min(yA, yB)));
        Bottom = static_cast<int>(std::lround(std::max(yA, yB)));
        return true;
    }

    // The samples [From, To) of column X zoomed out. From 64 samples a column
    // on, the ends are moved to the nearest block of 16, so that a column is
    // read from the level of detail alone (a sample is then drawn at most 8
    // samples, an eighth of a column, beside its place, and still in exactly
    // one column).
    // Exact is the unmoved end: a series that ends before it ends in this
    // column, whatever the block.
    void ColumnRange(int X, size_t &From, size_t &To, size_t &Exact) const
    {
        const double k0 = view_.KeyMin + (X - view_.PixelLeft) * perColumn_;
        long a = std::max(static_cast<long>(std::ceil(k0)), 0L);
        long b = std::max(static_cast<long>(std::ceil(k0 + perColumn_)), 0L);
        Exact = static_cast<size_t>(b);
        if (perColumn_ >= 64) {
            a = (a + 8) & ~15L;
            b = (b + 8) & ~15L;
        }
        From = static_cast<size_t>(a);
        To = static_cast<size_t>(b);
    }
    static size_t EndFor(size_t To, size_t Exact, size_t Count) { return Exact >= Count ? Count : To; }

    // The state of every series as the column before X leaves it.
    void StartAt(int X, int FirstColumn, std::vector<TJoinState> &State) const
    {
        State.assign(series_.size(), TJoinState{});
        if (X <= FirstColumn)
            return;
        for (size_t k = 0; k < series_.size(); ++k) {
            int top = 0, bottom = 0;
            if (Span(series_[k], X - 1, top, bottom))
                State[k] = {true, top, bottom};
        }
    }

    // The spans of every series in columns [X, X + Columns) (Columns at most
    // TileWidth): Tops[k * TileWidth + i] and Bottoms likewise, Bottom below
    // Top where series k has no samples in the column. Zoomed out the ranges
    // of all columns go to the series at once.
    void TileSpans(int X, int Columns, int *Tops, int *Bottoms) const
    {
        if (zoomedIn_) {
            for (size_t k = 0; k < series_.size(); ++k)
                for (int i = 0; i < Columns; ++i) {
                    int top = 1, bottom = 0;
                    if (!Span(series_[k], X + i, top, bottom)) {
                        top = 1;
                        bottom = 0;
                    }
                    Tops[k * TileWidth + static_cast<size_t>(i)] = top;
                    Bottoms[k * TileWidth + static_cast<size_t>(i)] = bottom;
                }
            return;
        }
        size_t from[TileWidth], to[TileWidth], exact[TileWidth], end[TileWidth];
        for (int i = 0; i < Columns; ++i)
            ColumnRange(X + i, from[i], to[i], exact[i]);
        int mn[TileWidth], mx[TileWidth];
        for (size_t k = 0; k < series_.size(); ++k) {
            int *tops = Tops + k * TileWidth, *bottoms = Bottoms + k * TileWidth;
            if (!series_[k].Data) {
                std::fill_n(tops, Columns, 1);
                std::fill_n(bottoms, Columns, 0);
                continue;
            }
            const size_t n = series_[k].Data->Count();
            for (int i = 0; i < Columns; ++i)
                end[i] = EndFor(to[i], exact[i], n);
            series_[k].Data->ColumnMinMax(from, end, Columns, mn, mx);
            for (int i = 0; i < Columns; ++i) {
                if (mn[i] > mx[i]) {
                    tops[i] = 1;
                    bottoms[i] = 0;
                    continue;
                }
                const double yA = y0_ + slope_ * mn[i], yB = y0_ + slope_ * mx[i];
                tops[i] = RoundToPixel(std::min(yA, yB));
                bottoms[i] = RoundToPixel(std::max(yA, yB));
            }
        }
    }

    // Column I of the tile into Column (Height pixels, Step apart, all 0 on
    // entry), the top series first; the pixels an upper series already
    // covers are skipped.
    void PaintColumn(int I, const int *Tops, const int *Bottoms, std::vector<TJoinState> &State, uint32_t *Column,
                     int Step) const
    {
        int coveredTop = 1, coveredBottom = 0;   // empty
        for (size_t k = series_.size(); k-- > 0;) {
            const TRasterSeries &s = series_[k];
            TJoinState &st = State[k];
            int top = Tops[k * TileWidth + static_cast<size_t>(I)];
            int bottom = Bottoms[k * TileWidth + static_cast<size_t>(I)];
            if (bottom < top)
                continue;
            const int spanTop = top, spanBottom = bottom;
            if (s.Connect && st.HavePrevious) {
                if (st.PrevBottom < top)
                    top = st.PrevBottom;
                if (st.PrevTop > bottom)
                    bottom = st.PrevTop;
            }
            st = {true, spanTop, spanBottom};
            top = std::max(top, 0);
            bottom = std::min(bottom, height_ - 1);
            if (bottom < top)
                continue;
            if (top >= coveredTop && bottom <= coveredBottom)
                continue;
            for (int y = top; y <= bottom; ++y) {
                if (y >= coveredTop && y <= coveredBottom) {
                    y = coveredBottom;
                    continue;
                }
                uint32_t &p = Column[static_cast<ptrdiff_t>(y) * Step];
                if (p == 0)
                    p = s.Colour;
            }
            if (coveredBottom < coveredTop) {
                coveredTop = top;
                coveredBottom = bottom;
            } else if (top <= coveredBottom + 1 && bottom >= coveredTop - 1) {
                coveredTop = std::min(coveredTop, top);
                coveredBottom = std::max(coveredBottom, bottom);
            } else if (bottom - top > coveredBottom - coveredTop) {
                coveredTop = top;
                coveredBottom = bottom;
            }
        }
    }

    static constexpr int TileWidth = 16;

private:
    const std::vector<TRasterSeries> &series_;
    const TSeriesView &view_;
    int height_;
    double perColumn_ = 1;
    bool zoomedIn_ = false;
    double y0_ = 0, slope_ = 0;
};

} // namespace

namespace {

// The eight pointer styles as 5 by 5 stamps, a row a string: rectangle,
// circle, triangle, down triangle, cross, diagonal cross, star, diamond.
const char *const MarkerStamps[8][5] = {
    {"#####", "#####", "#####", "#####", "#####"}, {".###.", "#####", "#####", "#####", ".###."},
    {"..#..", ".###.", ".###.", "#####", "#####"}, {"#####", "#####", ".###.", ".###.", "..#.."},
    {"..#..", "..#..", "#####", "..#..", "..#.."}, {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"},
    {"#.#.#", ".###.", "#####", ".###.", "#.#.#"}, {"..#..", ".###.", "#####", ".###.", "..#.."}};

// The markers of the series that do not join their values, zoomed in, over
// the columns [From, To) of the picture.
void StampMarkers(const std::vector<TRasterSeries> &Series, const TSeriesView &View, int From, int To, uint32_t *Pixels,
                  int Height, int Stride)
{
    const double scale = View.PixelWidth / (View.KeyMax - View.KeyMin);
    const double y0 = View.ValueToPixel(0), slope = View.ValueToPixel(1) - y0;
    for (const TRasterSeries &s : Series) {
        if (s.Connect || !s.Data || s.Data->Count() == 0)
            continue;
        const char *const *stamp = MarkerStamps[s.PointerStyle & 7];
        // Samples whose marker reaches into the columns.
        const long n = static_cast<long>(s.Data->Count());
        const long first = std::max(0L, static_cast<long>(std::floor(View.KeyMin + (From - 3 - View.PixelLeft) / scale)));
        const long last = std::min(n - 1, static_cast<long>(std::ceil(View.KeyMin + (To + 2 - View.PixelLeft) / scale)));
        for (long i = first; i <= last; ++i) {
            const int cx = static_cast<int>(std::lround(View.PixelLeft + (static_cast<double>(i) - View.KeyMin) * scale));
            const int cy = static_cast<int>(std::lround(y0 + slope * s.Data->Value(static_cast<size_t>(i))));
            for (int dy = -2; dy <= 2; ++dy) {
                const int y = cy + dy;
                if (y < 0 || y >= Height)
                    continue;
                const char *row = stamp[dy + 2];
                for (int dx = -2; dx <= 2; ++dx) {
                    const int x = cx + dx;
                    if (x >= From && x < To && row[dx + 2] == '#')
                        Pixels[static_cast<ptrdiff_t>(y) * Stride + x] = s.Colour;
                }
            }
        }
    }
}

} // namespace

namespace {

// Threads that paint the stripes of a picture, kept from one picture to the
// next: a redraw, scroll or zoom step then does not start and end threads
// (each with fresh memory for its stack and its allocations) every time.
class TStripePool {
public:
    static TStripePool &Instance()
    {
        static TStripePool pool;
        return pool;
    }
    ~TStripePool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    // Job(k) for every k below Count on Threads threads at most, k = 0 and
    // whatever no pool thread has taken on the calling thread; returns when
    // all are done. A second picture painted at the same time from another
    // thread is painted by that thread alone.
    void Run(int Count, int Threads, const std::function<void(int)> &Job)
    {
        std::unique_lock<std::mutex> run(runMutex_, std::try_to_lock);
        if (!run.owns_lock() || Count <= 1 || Threads <= 1) {
            for (int k = 0; k < Count; ++k)
                Job(k);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (static_cast<int>(threads_.size()) < std::min({Count - 1, Threads - 1, MaxThreads})) {
                try {
                    threads_.emplace_back([this] { Serve(); });
                } catch (const std::system_error &) {
                    break;   // the calling thread takes the stripes left over
                }
            }
            job_ = &Job;
            next_ = 1;
            count_ = Count;
            pending_ = Count - 1;
            error_ = nullptr;
        }
        wake_.notify_all();
        std::exception_ptr own;
        try {
            Job(0);
        } catch (...) {
            own = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_ < count_) {
            const int k = next_++;
            lock.unlock();
            Finish(k);
            lock.lock();
        }
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
        const std::exception_ptr error = own ? own : error_;
        lock.unlock();
        if (error)
            std::rethrow_exception(error);
    }

    static constexpr int MaxThreads = 15;   // besides the calling one

private:
    void Serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || next_ < count_; });
            if (stop_)
                return;
            const int k = next_++;
            lock.unlock();
            Finish(k);
            lock.lock();
        }
    }
    // Runs stripe K and counts it done (called without the lock held).
    void Finish(int K)
    {
        std::exception_ptr error;
        try {
            (*job_)(K);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (error && !error_)
            error_ = error;
        if (--pending_ == 0)
            done_.notify_all();
    }

    std::mutex runMutex_;   // one picture at a time
    std::mutex mutex_;      // everything below
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(int)> *job_ = nullptr;
    int next_ = 0, count_ = 0, pending_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
};

} // namespace

int PaintingThreads()
{
    static const int threads =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{TStripePool::MaxThreads} + 1));
    return threads;
}

void FillPixels(uint32_t *Pixels, size_t Count, uint32_t Value, int Threads)
{
    // Pieces of whole cache lines, a few for each thread, as the stripes of a picture.
    constexpr size_t Smallest = size_t{256} << 10;
    const int pieces = static_cast<int>(std::clamp<size_t>(Count * 4 / Smallest, 1, static_cast<size_t>(std::max(Threads, 1)) * 2));
    const size_t each = (Count / static_cast<size_t>(pieces) + 15) & ~size_t{15};
    TStripePool::Instance().Run(pieces, Threads, [&](int k) {
        const size_t from = std::min(Count, each * static_cast<size_t>(k));
        const size_t to = k + 1 == pieces ? Count : std::min(Count, from + each);
        std::fill(Pixels + from, Pixels + to, Value);
    });
}

void RenderSeriesImage(const std::vector<TRasterSeries> &Series, const TSeriesView &View, uint32_t *Pixels, int Width,
                       int Height, int Stride, int Threads, bool Overlay)
{
    if (!Pixels || Width <= 0 || Height <= 0)
        return;
    const double span = View.KeyMax - View.KeyMin;
    if (Series.empty() || span <= 0 || View.PixelWidth <= 0 || !View.ValueToPixel) {
        for (int y = 0; !Overlay && y < Height; ++y)
            std::fill_n(Pixels + static_cast<ptrdiff_t>(y) * Stride, Width, 0u);
        return;
    }
    const TSeriesPainter painter(Series, View, Height);
    const int firstColumn = std::max(0, static_cast<int>(std::floor(View.PixelLeft)));
    const int lastColumn = std::min(Width - 1, static_cast<int>(std::ceil(View.PixelLeft + View.PixelWidth)) - 1);

    // Columns go through a small tile of rows TileWidth pixels wide, so that
    // the spans are written into cache and the picture a row at a time.
    constexpr int TileWidth = TSeriesPainter::TileWidth;
    auto paintStripe = [&](int From, int To) {   // columns [From, To)
        std::vector<TJoinState> state;
        painter.StartAt(From, firstColumn, state);
        // Kept by each painting thread from one picture to the next.
        thread_local std::vector<uint32_t> tile;
        thread_local std::vector<int> tops, bottoms;
        tile.resize(static_cast<size_t>(TileWidth) * static_cast<size_t>(Height));
        tops.resize(Series.size() * TileWidth);
        bottoms.resize(Series.size() * TileWidth);
        for (int x0 = From; x0 < To; x0 += TileWidth) {
            const int w = std::min(TileWidth, To - x0);
            std::fill(tile.begin(), tile.end(), 0u);
            // Only the columns of the plot.
            const int c0 = std::max(x0, firstColumn), c1 = std::min(x0 + w - 1, lastColumn);
            if (c0 <= c1) {
                painter.TileSpans(c0, c1 - c0 + 1, tops.data(), bottoms.data());
                for (int x = c0; x <= c1; ++x)
                    painter.PaintColumn(x - c0, tops.data(), bottoms.data(), state, tile.data() + (x - x0), TileWidth);
            }
            if (Overlay) {
                for (int y = 0; y < Height; ++y) {
                    const uint32_t *from = tile.data() + static_cast<ptrdiff_t>(y) * TileWidth;
                    uint32_t *to = Pixels + static_cast<ptrdiff_t>(y) * Stride + x0;
                    // Every pixel rewritten, its own value where no series is:
                    // a loop without branches, a vector at a time.
                    for (int i = 0; i < w; ++i)
                        to[i] = from[i] != 0 ? from[i] : to[i];
                }
            } else {
                for (int y = 0; y < Height; ++y)
                    std::copy_n(tile.data() + static_cast<ptrdiff_t>(y) * TileWidth, w,
                                Pixels + static_cast<ptrdiff_t>(y) * Stride + x0);
            }
        }
        if (View.KeyMax - View.KeyMin < View.PixelWidth)
            StampMarkers(Series, View, From, To, Pixels, Height, Stride);
    };
    // Stripes of whole tiles, four for each thread: a thread that the system
    // holds up (on a busy machine) then keeps a small part of the picture
    // from the others, which take the rest. A narrow picture is not worth a
    // thread.
    const int tiles = (Width + TileWidth - 1) / TileWidth;
    const int stripes = std::clamp(std::min(Threads * 4, tiles / 2), 1, 64);
    TStripePool::Instance().Run(stripes, Threads, [&](int k) {
        paintStripe(std::min(Width, tiles * k / stripes * TileWidth),
                    std::min(Width, tiles * (k + 1) / stripes * TileWidth));
    });
}
