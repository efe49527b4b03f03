#pragma once
// The values behind a signal graph, kept in the width they were recorded in
// (one byte or two per value, never a pair of doubles per point), with a level
// of detail of min and max per block of 16, 256, 4096 ... values, so that a
// view of any width reads at most a few dozen entries per pixel column. The
// series model of one graph (element series, door and temperature series, the
// recording counters) and the polylines that draw a series into pixel columns.
// No widget here: everything is usable and testable without a screen.

#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class TSampleKind : uint8_t {
    U8,    // 0..255 (8-bit element values, door values)
    U16,   // 0..65535 (12-bit element values in 16 bits)
    S8,    // -128..127 (temperatures)
};

class TSignalSeriesData {
public:
    explicit TSignalSeriesData(TSampleKind Kind = TSampleKind::U16);

    TSampleKind Kind() const { return kind_; }
    size_t Count() const { return count_; }
    int Value(size_t Index) const   // Index below Count
    {
        switch (kind_) {
        case TSampleKind::U8: return raw_[Index];
        case TSampleKind::S8: return static_cast<int8_t>(raw_[Index]);
        case TSampleKind::U16: return raw_[2 * Index] | (raw_[2 * Index + 1] << 8);
        }
        return 0;
    }
    // Appends Value; a value outside the kind's range raises std::out_of_range,
    // except that an 8-bit element series widens itself to 16 bits for it.
    void Append(int Value);
    // Appends Count values taken Stride apart from Values (unsigned 16-bit),
    // as Append would one by one.
    void AppendStrided(const uint16_t *Values, size_t Count, size_t Stride);
    void Truncate(size_t NewCount);
    void Clear();
    void Reserve(size_t Count);
    // Smallest and largest value of [From, To) (cut to Count); false when empty.
    bool MinMax(size_t From, size_t To, int &Min, int &Max) const;
    // Bytes held by the values and their level of detail.
    size_t MemoryBytes() const;

    static constexpr int BlockShift = 4;   // each level is 16 times coarser

private:
    void Widen();
    void AppendToLevels(int Value);
    void RebuildLevels();

    TSampleKind kind_;
    size_t count_ = 0;
    std::vector<uint8_t> raw_;
    // levels_[k]: min and max of blocks of 16^(k+1) values (half a byte per
    // value at the finest level, a sixteenth of that at the next).
    std::vector<std::vector<int32_t>> levels_;
};

// How a series is drawn into pixel columns.
enum class TSeriesDrawStyle : uint8_t { Line, Stairs, Points };

// A view of a series: keys are sample indices (0-based); KeyToPixel and
// ValueToPixel map into the widget. Adds to Out the polyline that shows the
// series between KeyMin and KeyMax in Columns pixel columns from PixelLeft:
// every sample while there are fewer samples than columns, else the min and max
// of each column (for stairs the step points). Returns the number of samples
// read from the raw values (not counting the level of detail).
struct TSeriesView {
    double KeyMin = 0, KeyMax = 1;
    double PixelLeft = 0, PixelWidth = 1;
    std::function<double(double)> ValueToPixel;
};
size_t BuildSeriesPolyline(const TSignalSeriesData &Data, const TSeriesView &View, TSeriesDrawStyle Style,
                           std::vector<QPointF> &Out);

// One temperature reading taken while recording: two hexadecimal digits and
// the number of the sample it belongs to (from 1).
struct TTempEntry {
    std::string Text;
    uint32_t SampleNumber = 0;
};

// The series of one graph. Element i is chart series i + 2 (the chart's first
// two series are the design-time ones, never holding values).
class TSignalSeriesModel {
public:
    struct TSeries {
        std::string Name;
        std::unique_ptr<TSignalSeriesData> Data;
        uint32_t Colour = 0;   // $BBGGRR
        bool Active = true;
        int PointerStyle = 0;  // 0..7: rectangle, circle, triangle, down triangle, cross, diagonal cross, star, diamond
    };

    // Removes every series; keeps the recording state.
    void ClearSeries();
    // Count element series "S0".."S<n-1>", one or two bytes per value.
    void CreateElementSeries(int Count, bool EightBit);
    // "Door" and "SenTemp1".."SenTemp<n>"; more than 16 sensors raise std::out_of_range.
    void CreateDoorAndTemps(int Sensors);

    int ElementSeriesCount() const { return static_cast<int>(Elements.size()); }
    // Chart index of the last element series (element count + 1); 0 without one.
    int LastSeriesIndex() const { return Elements.empty() ? 0 : ElementSeriesCount() + 1; }
    // Chart index of the door series (0 without) and of sensor s's temperature series (1..16).
    int DoorSeriesIndex() const { return Door ? LastSeriesIndex() + 1 : 0; }
    int TempSeriesIndex(int Sensor) const;
    int MinSeriesCount() const;   // 99999999 without element series
    int MaxSeriesCount() const;   // 0 without element series
    void CorrectSeries();
    size_t MemoryBytes() const;

    // Recording into the model. False (and nothing taken) at the sample limit,
    // after a failure, or for an element without a series; a value that cannot
    // be stored stops the recording for good and raises its error.
    bool AddSignalValue(int ElementIndex, int Value, bool NewCycle);
    void AddDoorStatus(uint8_t State);
    void AddSenTemp(uint8_t SensorIndex, uint8_t Temperature);
    void ResetRecording(int MaxSamples, int TempSensors);

    std::vector<TSeries> Elements;
    std::unique_ptr<TSeries> Door;
    std::vector<TSeries> Temps;   // sensor s at index s - 1

    int MaxSamples = 0;
    int SampleCount = 0;
    bool AddingStopped = false;
    bool Modified = false;
    std::vector<uint32_t> DoorChanges;   // bit 31 open, bits 0..30 sample number from 1
    std::array<std::unique_ptr<std::vector<TTempEntry>>, 32> TempLists;
};

// The fixed alternative palette ($BBGGRR) and the eight pointer styles.
extern const uint32_t GraphAltPalette[15];

// ---- Texts of the graph's axes and measuring label -----------------------------------
// A number with Decimals decimals and thousands separators ("%1.<d>n").
std::string FormatThousands(double Value, int Decimals);
// Value axis label: four hexadecimal digits ("-" before negative values) in
// digital mode; else millivolts ("0" for 0): 8-bit values × 19.608, 12-bit unchanged.
std::string ValueAxisLabel(double Value, bool DigitalMode, bool EightBit);
// Time axis label: the sample index in index mode or without a cycle time;
// else the time in seconds with 0 to 3 decimals by its size.
std::string TimeAxisLabel(double Value, bool IndexMode, double CycleTimeSec);
// The measuring label "X=...    Y=...".
std::string MeasureLabelText(double TimeValue, double ValueAtMouse, bool IndexMode, bool DigitalMode,
                             double CycleTimeSec);

// Draws Data zoomed out straight into a 32-bit pixel buffer (Width × Height,
// Stride pixels per row): for each pixel column of the view the span from the
// column's min to its max, reaching the previous column's span when Connect so
// the line stays closed. View.PixelLeft is relative to the buffer's left edge
// and ValueToPixel to its top. Returns the number of pixels written.
size_t RasterizeSeriesColumns(const TSignalSeriesData &Data, const TSeriesView &View, uint32_t *Pixels, int Width,
                              int Height, int Stride, uint32_t Colour, bool Connect);

// All series of a view at once, each over the ones before it (the last series
// on top), the same pixels as RasterizeSeriesColumns of each series in order.
// Works column by column in a small buffer from the top series down and skips
// what an upper series already covers, so many series of noisy values cost
// about one pass over the plot's pixels. Colours must be opaque (alpha 255).
struct TRasterSeries {
    const TSignalSeriesData *Data = nullptr;
    uint32_t Colour = 0;
    bool Connect = true;
};
void RasterizeAllSeriesColumns(const std::vector<TRasterSeries> &Series, const TSeriesView &View, uint32_t *Pixels,
                               int Width, int Height, int Stride);
