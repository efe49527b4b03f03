// The series store against plain scans of the same values, the pixel-column
// polylines, and the recording rules of the series model.

#include "UnitKeloSignalSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace {

std::vector<int> RandomValues(size_t n, int lo, int hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int> v(n);
    for (int &x : v)
        x = d(rng);
    return v;
}

void ExpectMinMaxLikeScan(const TSignalSeriesData &s, const std::vector<int> &v, unsigned seed)
{
    ASSERT_EQ(s.Count(), v.size());
    std::mt19937 rng(seed);
    for (int k = 0; k < 300; ++k) {
        size_t a = rng() % (v.size() + 1), b = rng() % (v.size() + 20);
        if (k % 3 == 0)
            b = a + rng() % 40;   // short ranges inside one block
        int mn = 0, mx = 0;
        const bool any = s.MinMax(a, b, mn, mx);
        const size_t end = std::min(b, v.size());
        ASSERT_EQ(any, a < end) << a << ".." << b;
        if (any) {
            EXPECT_EQ(mn, *std::min_element(v.begin() + long(a), v.begin() + long(end))) << a << ".." << b;
            EXPECT_EQ(mx, *std::max_element(v.begin() + long(a), v.begin() + long(end))) << a << ".." << b;
        }
    }
}

} // namespace

TEST(SignalSeriesData, KeepsValuesInTheirWidthAndMinMaxMatchesAScan)
{
    struct Case {
        TSampleKind kind;
        int lo, hi;
        size_t n;
    };
    const Case cases[] = {{TSampleKind::U8, 0, 255, 70001},
                          {TSampleKind::U16, 0, 65535, 150001},
                          {TSampleKind::S8, -128, 127, 4099},
                          {TSampleKind::U16, 0, 4095, 1}};
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        const auto v = RandomValues(c.n, c.lo, c.hi, seed++);
        TSignalSeriesData s(c.kind);
        s.Reserve(c.n);
        for (int x : v)
            s.Append(x);
        for (size_t i = 0; i < v.size(); i += 997)
            ASSERT_EQ(s.Value(i), v[i]);
        ExpectMinMaxLikeScan(s, v, seed);
        const size_t width = c.kind == TSampleKind::U16 ? 2 : 1;
        EXPECT_LE(s.MemoryBytes(), 2 * width * c.n + 512);
    }
}

TEST(SignalSeriesData, TruncateKeepsTheLevelsRight)
{
    auto v = RandomValues(70000, 0, 4095, 7);
    TSignalSeriesData s(TSampleKind::U16);
    for (int x : v)
        s.Append(x);
    // The largest value sits in the part that is cut off.
    for (size_t cut : {size_t{65537}, size_t{4097}, size_t{300}, size_t{16}, size_t{1}}) {
        s.Truncate(cut);
        v.resize(cut);
        ExpectMinMaxLikeScan(s, v, unsigned(cut));
        s.Append(100);
        v.push_back(100);
        ExpectMinMaxLikeScan(s, v, unsigned(cut) + 1);
    }
}

TEST(SignalSeriesData, EightBitSeriesWidensForALargerValueAndRefusesOutOfRange)
{
    TSignalSeriesData s(TSampleKind::U8);
    s.Append(200);
    s.Append(4000);
    EXPECT_EQ(s.Kind(), TSampleKind::U16);
    EXPECT_EQ(s.Value(0), 200);
    EXPECT_EQ(s.Value(1), 4000);
    EXPECT_THROW(s.Append(70000), std::out_of_range);
    EXPECT_THROW(s.Append(-1), std::out_of_range);
    EXPECT_EQ(s.Count(), 2u);
    TSignalSeriesData t(TSampleKind::S8);
    EXPECT_THROW(t.Append(128), std::out_of_range);
}

TEST(SeriesPolyline, EverySampleWhenZoomedInMinMaxPerColumnWhenZoomedOut)
{
    const auto v = RandomValues(150001, 0, 4095, 3);
    TSignalSeriesData s(TSampleKind::U16);
    for (int x : v)
        s.Append(x);
    TSeriesView view;
    view.ValueToPixel = [](double y) { return 1000.0 - y / 4.0; };

    // 100 samples over 1000 pixels: every sample plus one beyond each edge.
    view.KeyMin = 1000;
    view.KeyMax = 1100;
    view.PixelLeft = 10;
    view.PixelWidth = 1000;
    std::vector<QPointF> pts;
    BuildSeriesPolyline(s, view, TSeriesDrawStyle::Line, pts);
    ASSERT_EQ(pts.size(), 103u);
    EXPECT_DOUBLE_EQ(pts[1].x(), 10.0);
    EXPECT_DOUBLE_EQ(pts[1].y(), view.ValueToPixel(v[1000]));
    EXPECT_DOUBLE_EQ(pts[101].x(), 1010.0);

    // Stairs: two points per sample.
    pts.clear();
    BuildSeriesPolyline(s, view, TSeriesDrawStyle::Stairs, pts);
    EXPECT_EQ(pts.size(), 206u);

    // The whole recording over 1920 columns: two points per column, the
    // column's extremes.
    view.KeyMin = 0;
    view.KeyMax = 150000;
    view.PixelLeft = 0;
    view.PixelWidth = 1920;
    pts.clear();
    BuildSeriesPolyline(s, view, TSeriesDrawStyle::Line, pts);
    ASSERT_EQ(pts.size(), 2u * 1920u);
    const double per = 150000.0 / 1920.0;
    for (int c : {0, 1, 777, 1919}) {
        const long a = long(std::ceil(c * per)), b = long(std::ceil((c + 1) * per));
        const int mn = *std::min_element(v.begin() + a, v.begin() + b);
        const int mx = *std::max_element(v.begin() + a, v.begin() + b);
        const double y1 = pts[2 * c].y(), y2 = pts[2 * c + 1].y();
        EXPECT_DOUBLE_EQ(std::max(y1, y2), view.ValueToPixel(mn)) << c;
        EXPECT_DOUBLE_EQ(std::min(y1, y2), view.ValueToPixel(mx)) << c;
    }

    // Nothing for an empty series or an empty span.
    TSignalSeriesData empty;
    pts.clear();
    EXPECT_EQ(BuildSeriesPolyline(empty, view, TSeriesDrawStyle::Line, pts), 0u);
    view.KeyMax = view.KeyMin;
    EXPECT_EQ(BuildSeriesPolyline(s, view, TSeriesDrawStyle::Line, pts), 0u);
}

TEST(SignalSeriesModel, TakesValuesUpToTheSampleLimit)
{
    TSignalSeriesModel m;
    m.CreateElementSeries(3, false);
    m.ResetRecording(2, 0);
    EXPECT_EQ(m.LastSeriesIndex(), 4);
    EXPECT_FALSE(m.AddSignalValue(3, 1, true));    // no fourth element
    EXPECT_FALSE(m.AddSignalValue(-1, 1, true));
    EXPECT_FALSE(m.Modified);
    // The call that reaches the limit is taken; every later one is refused,
    // the rest of that cycle included.
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(m.AddSignalValue(0, 10 + cycle, true), cycle < 2) << cycle;
        EXPECT_EQ(m.AddSignalValue(1, 20 + cycle, false), cycle < 1) << cycle;
        EXPECT_EQ(m.AddSignalValue(2, 30 + cycle, false), cycle < 1) << cycle;
    }
    EXPECT_EQ(m.SampleCount, 2);
    EXPECT_TRUE(m.Modified);
    EXPECT_EQ(m.MaxSeriesCount(), 2);
    EXPECT_EQ(m.MinSeriesCount(), 1);
    EXPECT_EQ(m.Elements[2].Data->Value(0), 30);
}

TEST(SignalSeriesModel, ValueThatCannotBeStoredStopsTheRecording)
{
    TSignalSeriesModel m;
    m.CreateElementSeries(1, false);
    m.ResetRecording(100, 0);
    EXPECT_THROW(m.AddSignalValue(0, 70000, true), std::out_of_range);
    EXPECT_TRUE(m.AddingStopped);
    EXPECT_FALSE(m.AddSignalValue(0, 1, true));
}

TEST(SignalSeriesModel, CorrectSeriesCutsToTheShortestElementSeries)
{
    TSignalSeriesModel m;
    m.CreateElementSeries(3, true);
    m.CreateDoorAndTemps(2);
    m.ResetRecording(100, 0);
    for (int i = 0; i < 5; ++i) {
        m.AddSignalValue(0, i, true);
        m.AddSignalValue(1, i, false);
        if (i < 3)
            m.AddSignalValue(2, i, false);
        m.Door->Data->Append(10);
    }
    m.CorrectSeries();
    EXPECT_EQ(m.MaxSeriesCount(), 3);
    EXPECT_EQ(m.MinSeriesCount(), 3);
    EXPECT_EQ(m.Door->Data->Count(), 5u);
    EXPECT_EQ(m.DoorSeriesIndex(), 5);
    EXPECT_EQ(m.TempSeriesIndex(1), 6);
    EXPECT_EQ(m.TempSeriesIndex(2), 7);
    EXPECT_EQ(m.TempSeriesIndex(3), 0);
    EXPECT_THROW(m.CreateDoorAndTemps(17), std::out_of_range);
}

TEST(SignalSeriesModel, DoorChangesAndTemperaturesCarryTheNextSampleNumber)
{
    TSignalSeriesModel m;
    m.CreateElementSeries(1, false);
    m.ResetRecording(100, 2);
    m.AddDoorStatus(2);
    m.AddSenTemp(1, 0x1F);
    m.AddSignalValue(0, 5, true);
    m.AddSignalValue(0, 6, true);
    m.AddDoorStatus(1);
    m.AddSenTemp(0, 0xF6);
    m.AddSenTemp(2, 0x20);   // no list for sensor 2
    ASSERT_EQ(m.DoorChanges.size(), 2u);
    EXPECT_EQ(m.DoorChanges[0], 0x80000001u);
    EXPECT_EQ(m.DoorChanges[1], 3u);
    ASSERT_EQ(m.TempLists[1]->size(), 1u);
    EXPECT_EQ((*m.TempLists[1])[0].Text, "1F");
    EXPECT_EQ((*m.TempLists[1])[0].SampleNumber, 1u);
    EXPECT_EQ((*m.TempLists[0])[0].Text, "F6");
    EXPECT_EQ((*m.TempLists[0])[0].SampleNumber, 3u);
    EXPECT_FALSE(m.TempLists[2]);
}

TEST(SeriesRaster, AllSeriesAtOnceEqualsLayeringEachSeries)
{
    constexpr int W = 300, H = 200;
    std::vector<TSignalSeriesData> series;
    for (unsigned k = 0; k < 6; ++k) {
        // Smooth, noisy and stepped series over one another.
        TSignalSeriesData s(TSampleKind::U16);
        const auto noise = RandomValues(20000, 0, 4095, 10 + k);
        for (int i = 0; i < 20000; ++i)
            s.Append(k % 3 == 0 ? noise[size_t(i)] : k % 3 == 1 ? 1000 + 400 * k + (i / 500) % 7 * 30 : (i % 900 < 80 ? 3000 : 200 * k));
        series.push_back(std::move(s));
    }
    TSeriesView view;
    view.KeyMin = 1234;
    view.KeyMax = 19000;
    view.PixelLeft = 3;
    view.PixelWidth = 290;
    view.ValueToPixel = [](double y) { return 199.0 - y / 32.0; };
    std::vector<uint32_t> layered(W * H, 0), together(W * H, 0);
    std::vector<TRasterSeries> all;
    for (size_t k = 0; k < series.size(); ++k) {
        const uint32_t colour = 0xFF000000u | uint32_t(k * 0x101010 + 1);
        RasterizeSeriesColumns(series[k], view, layered.data(), W, H, W, colour, k != 4);
        all.push_back({&series[k], colour, k != 4});
    }
    RasterizeAllSeriesColumns(all, view, together.data(), W, H, W);
    EXPECT_EQ(layered, together);
    EXPECT_GT(std::count(together.begin(), together.end(), 0u), 0);
    EXPECT_LT(std::count(together.begin(), together.end(), 0u), long(W * H));
}

TEST(SignalSeriesData, AppendStridedEqualsAppendingOneByOne)
{
    const auto v = RandomValues(5000, 0, 255, 21);
    std::vector<uint16_t> interleaved(2 * v.size());
    for (size_t i = 0; i < v.size(); ++i)
        interleaved[2 * i + 1] = uint16_t(v[i]);
    TSignalSeriesData a(TSampleKind::U8), b(TSampleKind::U8);
    for (int x : v)
        a.Append(x);
    b.AppendStrided(interleaved.data() + 1, v.size(), 2);
    ASSERT_EQ(b.Kind(), TSampleKind::U8);
    ExpectMinMaxLikeScan(b, v, 5);
    // A value beyond 8 bits widens the series as Append does.
    const uint16_t wide[2] = {7, 3000};
    b.AppendStrided(wide, 2, 1);
    EXPECT_EQ(b.Kind(), TSampleKind::U16);
    EXPECT_EQ(b.Value(b.Count() - 1), 3000);
}

TEST(SignalSeriesData, RowsOfManySeriesInAnyBlocksEqualAppendingOneByOne)
{
    // 21 columns: two groups of eight 16-bit series and five more; column 3
    // holds values above 32767 (compared unsigned), column 10 is an 8-bit
    // series (its group of eight cannot go together) and column 12 has no
    // series. Blocks as a file read hands them over, aligned to the blocks of
    // the level of detail or not, and ones that come back into line.
    constexpr size_t Rows = 5000, Columns = 21;
    std::vector<std::vector<int>> column(Columns);
    for (size_t e = 0; e < Columns; ++e)
        column[e] = RandomValues(Rows, 0, e == 3 ? 65535 : e == 10 ? 255 : 4095, unsigned(100 + e));
    // Runs of equal values and a lone extreme value inside a block of 16.
    for (size_t r = 0; r < Rows; ++r)
        if (r % 700 < 90)
            column[5][r] = 2000;
    column[7][1234] = 4095;
    column[7][1235] = 0;
    std::vector<uint16_t> rows(Rows * Columns);
    for (size_t r = 0; r < Rows; ++r)
        for (size_t e = 0; e < Columns; ++e)
            rows[r * Columns + e] = uint16_t(column[e][r]);
    const std::vector<std::vector<size_t>> blockings = {
        {1024},               // whole blocks, a short last one
        {16, 5, 11, 1000, 37},   // out of line and back again
        {Rows},               // everything at once
        {1, 15, 32, 47, 1},
    };
    for (const auto &sizes : blockings) {
        std::vector<std::unique_ptr<TSignalSeriesData>> series;
        std::vector<TSignalSeriesData *> targets;
        for (size_t e = 0; e < Columns; ++e) {
            series.push_back(std::make_unique<TSignalSeriesData>(e == 10 ? TSampleKind::U8 : TSampleKind::U16));
            targets.push_back(e == 12 ? nullptr : series.back().get());
        }
        for (size_t at = 0, k = 0; at < Rows; ++k) {
            const size_t n = std::min(Rows - at, sizes[k % sizes.size()]);
            TSignalSeriesData::AppendRows(targets.data(), Columns, rows.data() + at * Columns, n, Columns);
            at += n;
        }
        for (size_t e = 0; e < Columns; ++e) {
            SCOPED_TRACE("column " + std::to_string(e) + ", first block " + std::to_string(sizes[0]));
            if (e == 12) {
                EXPECT_EQ(series[e]->Count(), 0u);
                continue;
            }
            ASSERT_EQ(series[e]->Count(), Rows);
            for (size_t r = 0; r < Rows; ++r)
                ASSERT_EQ(series[e]->Value(r), column[e][r]) << "row " << r;
            ExpectMinMaxLikeScan(*series[e], column[e], unsigned(e));
            // The level of detail as one-by-one appending builds it.
            TSignalSeriesData single(e == 10 ? TSampleKind::U8 : TSampleKind::U16);
            for (int v : column[e])
                single.Append(v);
            int mn = 0, mx = 0, mn1 = 0, mx1 = 0;
            for (size_t a = 0; a + 4096 <= Rows; a += 16) {
                series[e]->MinMax(a, a + 4096, mn, mx);
                single.MinMax(a, a + 4096, mn1, mx1);
                ASSERT_EQ(mn, mn1) << a;
                ASSERT_EQ(mx, mx1) << a;
            }
        }
    }
}

TEST(SignalSeriesData, BulkAppendsEqualAppendingOneByOne)
{
    // Rows of five columns: 12-bit values, values above 32767 (compared
    // unsigned), an 8-bit series that must widen in the third block, an
    // 8-bit one that stays narrow, and a temperature series.
    constexpr size_t Rows = 3000, Columns = 5;
    const auto low = RandomValues(Rows, 0, 4095, 31);
    const auto high = RandomValues(Rows, 0, 65535, 32);
    auto byte = RandomValues(Rows, 0, 255, 33);
    byte[2500] = 700;
    const auto narrow = RandomValues(Rows, 0, 255, 34);
    const auto temp = RandomValues(Rows, -128, 127, 35);
    std::vector<uint16_t> rows(Rows * Columns);
    for (size_t r = 0; r < Rows; ++r) {
        rows[r * Columns + 0] = uint16_t(low[r]);
        rows[r * Columns + 1] = uint16_t(high[r]);
        rows[r * Columns + 2] = uint16_t(byte[r]);
        rows[r * Columns + 3] = uint16_t(narrow[r]);
    }
    TSignalSeriesData a(TSampleKind::U16), b(TSampleKind::U16), c(TSampleKind::U8), d(TSampleKind::U8);
    TSignalSeriesData *targets[] = {&a, &b, &c, &d};
    // In uneven blocks, as a file read hands them over.
    for (size_t at = 0; at < Rows;) {
        const size_t n = std::min(Rows - at, size_t(1 + at % 1023));
        TSignalSeriesData::AppendRows(targets, 4, rows.data() + at * Columns, n, Columns);
        at += n;
    }
    ExpectMinMaxLikeScan(a, low, 1);
    ExpectMinMaxLikeScan(b, high, 2);
    ExpectMinMaxLikeScan(c, byte, 3);
    ExpectMinMaxLikeScan(d, narrow, 4);
    EXPECT_EQ(c.Kind(), TSampleKind::U16);
    EXPECT_EQ(d.Kind(), TSampleKind::U8);

    TSignalSeriesData t(TSampleKind::S8);
    t.AppendValues(temp.data(), 1000);
    t.AppendValues(temp.data() + 1000, Rows - 1000);
    ExpectMinMaxLikeScan(t, temp, 5);

    // A value out of range: the ones before it are kept, then the error.
    TSignalSeriesData u(TSampleKind::S8);
    const int values[] = {5, -7, 128, 9};
    EXPECT_THROW(u.AppendValues(values, 4), std::out_of_range);
    ASSERT_EQ(u.Count(), 2u);
    EXPECT_EQ(u.Value(1), -7);
    EXPECT_THROW(u.AppendRepeated(-129, 3), std::out_of_range);
    EXPECT_EQ(u.Count(), 2u);
    // A run too large for 8 bits widens an element series, as a value of it would.
    TSignalSeriesData w(TSampleKind::U8);
    w.AppendRepeated(7, 20);
    w.AppendRepeated(700, 20);
    EXPECT_EQ(w.Kind(), TSampleKind::U16);
    ExpectMinMaxLikeScan(w, [] {
        std::vector<int> v(20, 7);
        v.insert(v.end(), 20, 700);
        return v;
    }(), 6);
}

TEST(SignalSeriesData, RunsOfOneValueKeepTheirLevelsRight)
{
    // Door states and temperatures come in long runs of one value, handed
    // over in blocks that rarely meet a level block's edge: runs that start
    // inside a block of 16, that complete one begun with other values, that
    // end inside one, and blocks of mixed values in between.
    struct TCase {
        TSampleKind Kind;
        int Lo, Hi;
    };
    for (const TCase c : {TCase{TSampleKind::U8, 0, 255}, TCase{TSampleKind::S8, -128, 127},
                          TCase{TSampleKind::U16, 0, 65535}}) {
        std::mt19937 rng(61 + int(c.Kind));
        std::uniform_int_distribution<int> value(c.Lo, c.Hi);
        TSignalSeriesData s(c.Kind);
        std::vector<int> all;
        for (int block = 0; block < 400; ++block) {
            const size_t n = 1 + rng() % (block % 5 == 0 ? 3000 : 40);
            std::vector<int> v(n, value(rng));
            if (block % 7 == 3)
                for (int &x : v)
                    x = value(rng);
            // A run as a count of one value (a temperature's), or as its values.
            if (block % 7 != 3 && block % 2 == 0)
                s.AppendRepeated(v[0], v.size());
            else
                s.AppendValues(v.data(), v.size());
            all.insert(all.end(), v.begin(), v.end());
        }
        // The extremes at the ends of the range.
        const int ends[] = {c.Lo, c.Hi};
        for (int e : ends) {
            std::vector<int> v(100, e);
            s.AppendValues(v.data(), v.size());
            all.insert(all.end(), v.begin(), v.end());
        }
        EXPECT_EQ(s.Kind(), c.Kind);
        ExpectMinMaxLikeScan(s, all, 62);
        // The whole series through its coarsest levels.
        int mn = 0, mx = 0;
        ASSERT_TRUE(s.MinMax(0, all.size(), mn, mx));
        EXPECT_EQ(mn, *std::min_element(all.begin(), all.end()));
        EXPECT_EQ(mx, *std::max_element(all.begin(), all.end()));
        for (size_t i = 0; i < all.size(); i += 101)
            ASSERT_EQ(s.Value(i), all[i]) << i;
    }
}

TEST(SignalSeriesData, ValuesInAnArenaAndBeyondIt)
{
    const auto v = RandomValues(20000, 0, 4095, 41);
    auto arena = std::make_shared<TSeriesArena>(TSignalSeriesData::ReserveBytes(TSampleKind::U16, 10000));
    TSignalSeriesData s(TSampleKind::U16, arena);
    s.Reserve(10000);
    for (size_t i = 0; i < 10000; ++i)
        s.Append(v[i]);
    EXPECT_EQ(s.Arena(), arena.get());
    EXPECT_GE(arena->Used(), 20000u);
    // Twice what was reserved: the values move to the heap and stay right.
    for (size_t i = 10000; i < v.size(); ++i)
        s.Append(v[i]);
    ExpectMinMaxLikeScan(s, v, 42);
    s.Truncate(777);
    ExpectMinMaxLikeScan(s, std::vector<int>(v.begin(), v.begin() + 777), 43);

    // A model counts the part of its arena that no series took.
    TSignalSeriesModel m;
    m.Arena = std::make_shared<TSeriesArena>(size_t(4) << 20);
    m.CreateElementSeries(2, false);
    m.Elements[0].Data->Reserve(1000);
    EXPECT_GE(m.MemoryBytes(), size_t(4) << 20);
}

TEST(SignalSeriesData, ArenaPagesComingInLeaveTheValuesAlone)
{
    // Values written before and while another thread maps the pages in.
    constexpr size_t N = size_t(3) << 20;
    const auto v = RandomValues(N, 0, 4095, 44);
    auto arena = std::make_shared<TSeriesArena>(TSignalSeriesData::ReserveBytes(TSampleKind::U16, N));
    TSignalSeriesData s(TSampleKind::U16, arena);
    s.Reserve(N);
    s.AppendValues(v.data(), N / 3);
    arena->PrefaultInBackground();
    arena->PrefaultInBackground();   // once is enough; a second call does nothing
    for (size_t at = N / 3; at < N; at += 4096)
        s.AppendValues(v.data() + at, std::min<size_t>(4096, N - at));
    EXPECT_EQ(s.Arena(), arena.get());
    for (size_t i = 0; i < N; i += 997)
        ASSERT_EQ(s.Value(i), v[i]) << i;
    ExpectMinMaxLikeScan(s, v, 45);
    // An arena given up at once stops its thread first.
    for (int i = 0; i < 3; ++i) {
        TSeriesArena big(size_t(64) << 20);
        big.PrefaultInBackground();
    }
}

// The arena of a recording given up is taken again for the next recording of
// about its size, with its memory, and the values written into it are the new
// ones; one far smaller, or one too large to be kept, gets an arena of its own.
TEST(SignalSeriesData, ArenaOfARecordingGivenUpIsTakenForTheNextOfItsSize)
{
    TSeriesArena::ReleaseKept();
    constexpr size_t N = 3000000;
    const size_t bytes = TSignalSeriesData::ReserveBytes(TSampleKind::U16, N);
    auto first = TSeriesArena::ForRecording(bytes);
    EXPECT_FALSE(first->Reused());
    const void *memory = first->Take(64);
    {
        TSignalSeriesData s(TSampleKind::U16, first);
        s.Reserve(N);
        s.AppendValues(RandomValues(N, 0, 4095, 60).data(), N);
    }
    first.reset();

    {
        auto again = TSeriesArena::ForRecording(bytes - 1000);
        EXPECT_TRUE(again->Reused());
        EXPECT_EQ(again->Used(), 0u);
        EXPECT_EQ(again->Take(64), memory);
        const auto v = RandomValues(N, 0, 4095, 61);
        TSignalSeriesData s(TSampleKind::U16, again);
        s.Reserve(N);
        s.AppendValues(v.data(), N);
        EXPECT_EQ(s.Arena(), again.get());
        ExpectMinMaxLikeScan(s, v, 62);
        // While it is held, the next recording gets one of its own.
        EXPECT_FALSE(TSeriesArena::ForRecording(bytes)->Reused());
    }
    // Far smaller ones get their own (and are kept in turn), as do ones too
    // large to be kept at all.
    EXPECT_FALSE(TSeriesArena::ForRecording(bytes / 4)->Reused());
    EXPECT_FALSE(TSeriesArena::ForRecording(size_t(300) << 20)->Reused());
    EXPECT_FALSE(TSeriesArena::ForRecording(size_t(300) << 20)->Reused());
    EXPECT_TRUE(TSeriesArena::ForRecording(bytes / 4)->Reused());
    TSeriesArena::ReleaseKept();
    EXPECT_FALSE(TSeriesArena::ForRecording(bytes / 4)->Reused());
}

TEST(SeriesRaster, PictureOfTheGraphZoomedOutAndIn)
{
    constexpr int W = 333, H = 120;
    std::vector<TSignalSeriesData> series;
    for (unsigned k = 0; k < 5; ++k) {
        TSignalSeriesData s(TSampleKind::U16);
        const auto noise = RandomValues(30000, 0, 4095, 50 + k);
        for (int i = 0; i < 30000; ++i)
            s.Append(k % 2 ? noise[size_t(i)] : 500 * k + (i % 700 < 90 ? 1500 : 0));
        series.push_back(std::move(s));
    }
    std::vector<TRasterSeries> all;
    for (size_t k = 0; k < series.size(); ++k)
        all.push_back({&series[k], 0xFF000000u | uint32_t(0x203040 * (k + 1)), k != 3});
    TSeriesView view;
    view.KeyMin = 777;
    view.KeyMax = 777 + 320 * 50.3;
    view.PixelLeft = 5;
    view.PixelWidth = 320;
    view.ValueToPixel = [](double y) { return 119.0 - y / 36.0; };

    // Zoomed out below 64 samples a column: the pixels of the column
    // rasterizer, every other pixel cleared, whatever the number of threads.
    std::vector<uint32_t> expected(W * H, 0);
    RasterizeAllSeriesColumns(all, view, expected.data(), W, H, W);
    for (int threads : {1, 2, 4, 7}) {
        std::vector<uint32_t> picture(W * H, 0xDEADBEEF);
        RenderSeriesImage(all, view, picture.data(), W, H, W, threads);
        EXPECT_EQ(picture, expected) << threads << " threads";
    }
    // Further out the same picture on any number of threads.
    view.KeyMax = 29000;
    std::vector<uint32_t> one(W * H), four(W * H);
    RenderSeriesImage(all, view, one.data(), W, H, W, 1);
    RenderSeriesImage(all, view, four.data(), W, H, W, 4);
    EXPECT_EQ(one, four);
    // Over a picture already there, only the series' pixels change.
    std::vector<uint32_t> over(W * H, 0xDEADBEEF), expectedOver(W * H);
    RenderSeriesImage(all, view, over.data(), W, H, W, 3, true);
    for (size_t i = 0; i < one.size(); ++i)
        expectedOver[i] = one[i] != 0 ? one[i] : 0xDEADBEEF;
    EXPECT_EQ(over, expectedOver);

    // A single high sample among zeros shows in exactly one column, its own
    // or (within 8 samples of the column's edge) the neighbour, wherever it is.
    {
        TSeriesView wide = view;
        wide.KeyMin = 0;
        wide.KeyMax = 29999;
        const double per = 29999.0 / 320.0;
        for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(1000), size_t(12345), size_t(29999)}) {
            // The series ends within a block, one sample after the view.
            TSignalSeriesData s(TSampleKind::U16);
            for (int i = 0; i < 30001; ++i)
                s.Append(size_t(i) == at ? 3600 : 0);
            std::vector<uint32_t> picture(W * H);
            RenderSeriesImage({{&s, 0xFF0000FFu, false}}, wide, picture.data(), W, H, W, 2);
            std::vector<int> columns;
            for (int x = 0; x < W; ++x)
                if (picture[size_t(19 * W + x)] == 0xFF0000FFu)   // 3600 / 36 = 100 rows up
                    columns.push_back(x);
            ASSERT_EQ(columns.size(), 1u) << at;
            const int own = 5 + int(std::floor(double(at) / per));
            EXPECT_LE(std::abs(columns[0] - own), 1) << at;
            if (std::abs(double(at) - std::round(double(at) / per) * per) > 8) {
                EXPECT_EQ(columns[0], own) << at;
            }
        }
    }

    // Zoomed in (10 samples over 320 columns): a rising line from value 0 to
    // 4000 is one unbroken run of pixels from the bottom up, each column's
    // span touching the next; the series that does not join its values
    // (points) has a 5 by 5 marker on each sample, over the line.
    TSignalSeriesData ramp(TSampleKind::U16);
    for (int i = 0; i < 30; ++i)
        ramp.Append(i < 10 ? 0 : (i - 10) * 400);
    TSignalSeriesData points(TSampleKind::U16);
    for (int i = 0; i < 30; ++i)
        points.Append(2000);
    view.KeyMin = 10;
    view.KeyMax = 20;
    std::vector<uint32_t> picture(W * H, 0xDEADBEEF);
    RenderSeriesImage({{&ramp, 0xFF0000FFu, true}, {&points, 0xFF00FF00u, false}}, view, picture.data(), W, H, W, 3);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xFF00FF00u), 11 * 25);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xDEADBEEFu), 0);
    for (int k = 0; k <= 10; ++k)
        for (int d = -2; d <= 2; ++d) {
            EXPECT_EQ(picture[size_t(63 * W + 5 + 32 * k + d)], 0xFF00FF00u) << k;   // 2000 / 36 = 56 rows up
            EXPECT_EQ(picture[size_t((63 + d) * W + 5 + 32 * k)], 0xFF00FF00u) << k;
        }
    RenderSeriesImage({{&ramp, 0xFF0000FFu, true}}, view, picture.data(), W, H, W, 3);
    int previousTop = -1;
    for (int x = 5; x < 325; ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < H; ++y)
            if (picture[size_t(y * W + x)] == 0xFF0000FFu) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        ASSERT_GE(top, 0) << x;
        for (int y = top; y <= bottom; ++y) {
            ASSERT_EQ(picture[size_t(y * W + x)], 0xFF0000FFu) << x << "," << y;
        }
        if (previousTop >= 0) {
            EXPECT_GE(bottom, previousTop - 1) << x;   // joined to the column before
        }
        previousTop = top;
    }
    EXPECT_EQ(picture[size_t(119 * W + 5)], 0xFF0000FFu);   // value 0 at the left edge
    EXPECT_EQ(picture[size_t(8 * W + 324)], 0xFF0000FFu);   // 4000 / 36 = 111 rows up at the right
    EXPECT_EQ(picture[size_t(119 * W + 2)], 0u);            // left of the plot
}

TEST(SeriesRaster, PicturesPaintedFromSeveralThreadsAtOnce)
{
    // The painting threads are shared: pictures asked for at the same time
    // (and one after the other, with other sizes) each come out whole.
    constexpr int W = 301, H = 90;
    std::vector<TSignalSeriesData> series;
    for (unsigned k = 0; k < 6; ++k) {
        TSignalSeriesData s(TSampleKind::U16);
        const auto v = RandomValues(20000, 0, 4095, 70 + k);
        s.AppendValues(v.data(), v.size());
        series.push_back(std::move(s));
    }
    std::vector<TRasterSeries> all;
    for (size_t k = 0; k < series.size(); ++k)
        all.push_back({&series[k], 0xFF000000u | uint32_t(0x102030 * (k + 1)), true});
    auto viewOf = [](double keyMax) {
        TSeriesView v;
        v.KeyMin = 0;
        v.KeyMax = keyMax;
        v.PixelLeft = 0;
        v.PixelWidth = 300;
        v.ValueToPixel = [](double y) { return 89.0 - y / 46.0; };
        return v;
    };
    const double spans[] = {19999, 5000, 300};
    std::vector<std::vector<uint32_t>> expected;
    for (double span : spans) {
        std::vector<uint32_t> p(W * H);
        RenderSeriesImage(all, viewOf(span), p.data(), W, H, W, 1);
        expected.push_back(std::move(p));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> painters;
    for (int t = 0; t < 4; ++t)
        painters.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                const size_t which = size_t(t + round) % 3;
                std::vector<uint32_t> p(W * H, 0xDEADBEEF);
                RenderSeriesImage(all, viewOf(spans[which]), p.data(), W, H, W, 2 + t);
                wrong[size_t(t)] += p != expected[which];
            }
        });
    for (std::thread &t : painters)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(SeriesRaster, FillReachesEveryPixelAndNoneBeyond)
{
    // Sizes from none to a whole plot, ragged ends included; the threads share
    // the larger ones out in pieces.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{17}, size_t{65535}, size_t{65536 * 4 + 3},
                               size_t{2100} * 1080})
        for (const int threads : {1, 3, 8}) {
            std::vector<uint32_t> pixels(count + 2, 0x12345678u);
            FillPixels(pixels.data() + 1, count, 0xFF00FF00u, threads);
            EXPECT_EQ(pixels.front(), 0x12345678u) << count << " " << threads;
            EXPECT_EQ(pixels.back(), 0x12345678u) << count << " " << threads;
            EXPECT_EQ(static_cast<size_t>(std::count(pixels.begin() + 1, pixels.end() - 1, 0xFF00FF00u)), count)
                << count << " " << threads;
        }
}
