#include "UnitKeloSignalSeries.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

const uint32_t GraphAltPalette[15] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080, 0x008000,
                                      0x008080, 0x800080, 0x800000, 0x808000, 0xC0C0C0, 0x808080, 0x000000};

namespace {

constexpr int LevelCount = 5;   // blocks of 16 up to 16^5 values

int BytesPerValue(TSampleKind Kind)
{
    return Kind == TSampleKind::U16 ? 2 : 1;
}

size_t BlockSize(int Level)
{
    return size_t{1} << (TSignalSeriesData::BlockShift * (Level + 1));
}

} // namespace

TSignalSeriesData::TSignalSeriesData(TSampleKind Kind) : kind_(Kind), levels_(LevelCount) {}

void TSignalSeriesData::Widen()
{
    std::vector<uint8_t> wide(2 * count_);
    for (size_t i = 0; i < count_; ++i)
        wide[2 * i] = raw_[i];
    raw_.swap(wide);
    kind_ = TSampleKind::U16;
}

void TSignalSeriesData::Append(int Value)
{
    switch (kind_) {
    case TSampleKind::U8:
        if (Value >= 0 && Value <= 255) {
            raw_.push_back(static_cast<uint8_t>(Value));
            break;
        }
        if (Value < 0 || Value > 65535)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        Widen();
        [[fallthrough]];
    case TSampleKind::U16:
        if (Value < 0 || Value > 65535)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        raw_.push_back(static_cast<uint8_t>(Value & 0xFF));
        raw_.push_back(static_cast<uint8_t>(Value >> 8));
        break;
    case TSampleKind::S8:
        if (Value < -128 || Value > 127)
            throw std::out_of_range("Value " + std::to_string(Value) + " out of range");
        raw_.push_back(static_cast<uint8_t>(static_cast<int8_t>(Value)));
        break;
    }
    AppendToLevels(Value);
    ++count_;
}

void TSignalSeriesData::AppendStrided(const uint16_t *Values, size_t Count, size_t Stride)
{
    const bool fits = kind_ == TSampleKind::U16 ||
                      (kind_ == TSampleKind::U8 && [&] {
                          for (size_t i = 0; i < Count; ++i)
                              if (Values[i * Stride] > 255)
                                  return false;
                          return true;
                      }());
    if (!fits || kind_ == TSampleKind::S8) {
        for (size_t i = 0; i < Count; ++i)
            Append(Values[i * Stride]);
        return;
    }
    const size_t width = kind_ == TSampleKind::U16 ? 2 : 1;
    const size_t at = raw_.size();
    raw_.resize(at + Count * width);
    uint8_t *out = raw_.data() + at;
    for (size_t i = 0; i < Count; ++i) {
        const uint16_t v = Values[i * Stride];
        if (width == 2) {
            out[2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            out[i] = static_cast<uint8_t>(v);
        }
        AppendToLevels(v);
        ++count_;
    }
}

void TSignalSeriesData::AppendToLevels(int Value)
{
    // Level 0 follows every value; a coarser level takes a finer block's
    // extremes when that block is complete, so a full block is always exact.
    std::vector<int32_t> &l0 = levels_[0];
    const size_t block = count_ >> BlockShift;
    if (2 * block == l0.size()) {
        l0.push_back(Value);
        l0.push_back(Value);
    } else {
        l0[2 * block] = std::min(l0[2 * block], Value);
        l0[2 * block + 1] = std::max(l0[2 * block + 1], Value);
    }
    const size_t done = count_ + 1;
    for (int k = 1; k < LevelCount; ++k) {
        if (done % BlockSize(k - 1) != 0)
            break;
        const size_t j = done / BlockSize(k - 1) - 1;
        const int32_t mn = levels_[k - 1][2 * j], mx = levels_[k - 1][2 * j + 1];
        std::vector<int32_t> &level = levels_[k];
        const size_t parent = j >> BlockShift;
        if (2 * parent == level.size()) {
            level.push_back(mn);
            level.push_back(mx);
        } else {
            level[2 * parent] = std::min(level[2 * parent], mn);
            level[2 * parent + 1] = std::max(level[2 * parent + 1], mx);
        }
    }
}

void TSignalSeriesData::RebuildLevels()
{
    const size_t count = count_;
    for (auto &level : levels_)
        level.clear();
    for (count_ = 0; count_ < count; ++count_)
        AppendToLevels(Value(count_));
    count_ = count;
}

void TSignalSeriesData::Truncate(size_t NewCount)
{
    if (NewCount >= count_)
        return;
    count_ = NewCount;
    raw_.resize(count_ * BytesPerValue(kind_));
    RebuildLevels();
}

void TSignalSeriesData::Clear()
{
    count_ = 0;
    raw_.clear();
    for (auto &level : levels_)
        level.clear();
}

void TSignalSeriesData::Reserve(size_t Count)
{
    raw_.reserve(Count * BytesPerValue(kind_));
    for (int k = 0; k < LevelCount; ++k)
        levels_[k].reserve(2 * ((Count + BlockSize(k) - 1) / BlockSize(k)));
}

bool TSignalSeriesData::MinMax(size_t From, size_t To, int &Min, int &Max) const
{
    To = std::min(To, count_);
    if (From >= To)
        return false;
    int mn = INT_MAX, mx = INT_MIN;
    size_t i = From;
    while (i < To) {
        int level = -1;
        size_t bs = 1;
        for (int k = 0; k < LevelCount; ++k) {
            const size_t b = BlockSize(k);
            if (i % b != 0 || i + b > To)
                break;
            level = k;
            bs = b;
        }
        if (level < 0) {
            const int v = Value(i);
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        } else {
            const size_t block = i / bs;
            mn = std::min<int>(mn, levels_[level][2 * block]);
            mx = std::max<int>(mx, levels_[level][2 * block + 1]);
        }
        i += bs;
    }
    Min = mn;
    Max = mx;
    return true;
}

size_t TSignalSeriesData::MemoryBytes() const
{
    size_t n = raw_.capacity();
    for (const auto &level : levels_)
        n += level.capacity() * sizeof(int32_t);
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
        s.Name = "S" + std::to_string(i);
        s.Data = std::make_unique<TSignalSeriesData>(EightBit ? TSampleKind::U8 : TSampleKind::U16);
    }
}

void TSignalSeriesModel::CreateDoorAndTemps(int Sensors)
{
    if (Sensors > 16)
        throw std::out_of_range("Range check error: sensor count " + std::to_string(Sensors) + " above 16");
    Door = std::make_unique<TSeries>();
    Door->Name = "Door";
    Door->Colour = 0x000000;
    Door->Data = std::make_unique<TSignalSeriesData>(TSampleKind::U8);
    Temps.clear();
    Temps.resize(static_cast<size_t>(std::max(Sensors, 0)));
    for (int s = 1; s <= Sensors; ++s) {
        TSeries &t = Temps[static_cast<size_t>(s - 1)];
        t.Name = "SenTemp" + std::to_string(s);
        t.Colour = 0x800080;
        t.Data = std::make_unique<TSignalSeriesData>(TSampleKind::S8);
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
    for (const TSeries &s : Elements)
        n += s.Data->MemoryBytes();
    if (Door)
        n += Door->Data->MemoryBytes();
    for (const TSeries &s : Temps)
        n += s.Data->MemoryBytes();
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
    std::string whole = s.substr(0, point);
    const std::string rest = point == std::string::npos ? std::string() : s.substr(point);
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
        whole.insert(static_cast<size_t>(i), ",");
    if (negative && (whole != "0" || rest.find_first_not_of(".0") != std::string::npos))
        whole.insert(0, "-");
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
