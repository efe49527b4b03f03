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
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Memory for the values of many series at once (a whole recording read from
// a file), taken from the system in one piece that the kernel may back with
// large pages: tens of megabytes then cost a few dozen page faults instead of
// thousands. Handed out front to back and given back only as a whole, when
// the last series that holds a part of it is gone.
class TSeriesArena {
public:
    explicit TSeriesArena(size_t Bytes);
    ~TSeriesArena();
    // An arena for a recording read from a file. The arena of the recording
    // read before, once nothing holds it any more, is kept (one, of at most
    // 256 MB) and taken again for the next one that fits it well: the system
    // clears every fresh page it hands out, which for a large recording costs
    // about as long as decoding it, and a graph reads a file again and again
    // (another file, the other style, after saving).
    static std::shared_ptr<TSeriesArena> ForRecording(size_t Bytes);
    // Lets go of the kept arena.
    static void ReleaseKept();
    // Taken again (its pages are there already).
    bool Reused() const { return reused_; }
    TSeriesArena(const TSeriesArena &) = delete;
    TSeriesArena &operator=(const TSeriesArena &) = delete;
    // Has a few threads of their own map the pages in while the first ones
    // are being written: the kernel clears every page it hands out, and for
    // tens of megabytes that costs about as much as decoding them. The
    // contents never change by it; at most the first 256 MB are mapped in
    // this way.
    void PrefaultInBackground();
    // Bytes aligned to 64, or null when the rest is too small.
    void *Take(size_t Bytes);
    bool Owns(const void *Pointer) const;
    size_t Size() const { return size_; }
    size_t Used() const { return used_; }

private:
    void StopPrefault();

    char *base_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;
    bool reused_ = false;
    std::atomic<bool> stopPrefault_{false};
    std::vector<std::thread> prefault_;
};

enum class TSampleKind : uint8_t {
    U8,    // 0..255 (8-bit element values, door values)
    U16,   // 0..65535 (12-bit element values in 16 bits)
    S8,    // -128..127 (temperatures)
};

class TSignalSeriesData {
public:
    explicit TSignalSeriesData(TSampleKind Kind = TSampleKind::U16, std::shared_ptr<TSeriesArena> Arena = nullptr);
    // Bytes that Reserve(Count) takes for a series of Kind (for sizing an arena).
    static size_t ReserveBytes(TSampleKind Kind, size_t Count);
    // The arena the values live in (null: the heap).
    const TSeriesArena *Arena() const { return arena_.get(); }

    TSampleKind Kind() const { return kind_; }
    size_t Count() const { return count_; }
    int Value(size_t Index) const   // Index below Count
    {
        switch (kind_) {
        case TSampleKind::U8: return raw8_[Index];
        case TSampleKind::S8: return static_cast<int8_t>(raw8_[Index]);
        case TSampleKind::U16: return raw16_[Index];
        }
        return 0;
    }
    // Appends Value; a value outside the kind's range raises std::out_of_range,
    // except that an 8-bit element series widens itself to 16 bits for it.
    void Append(int Value);
    // Appends Count values taken Stride apart from Values (unsigned 16-bit),
    // as Append would one by one.
    void AppendStrided(const uint16_t *Values, size_t Count, size_t Stride);
    // Appends Count values of any kind, as Append would one by one (an
    // out-of-range value raises std::out_of_range after the ones before it).
    void AppendValues(const int *Values, size_t Count);
    // Appends Count times Value, as Append would one by one.
    void AppendRepeated(int Value, size_t Count);
    // Appends to each of Series[0 .. SeriesCount) its column of RowCount rows
    // of Stride values (Series[e] takes Rows[r * Stride + e]), as AppendStrided
    // of each would, a few rows at a time so that the rows stay in cache.
    static void AppendRows(TSignalSeriesData *const *Series, size_t SeriesCount, const uint16_t *Rows,
                           size_t RowCount, size_t Stride);
    void Truncate(size_t NewCount);
    void Clear();
    void Reserve(size_t Count);
    // Smallest and largest value of [From, To) (cut to Count); false when empty.
    bool MinMax(size_t From, size_t To, int &Min, int &Max) const;
    // MinMax of Columns ranges [From[i], To[i]) at once (cut to Count); an
    // empty range gets Min above Max.
    void ColumnMinMax(const size_t *From, const size_t *To, int Columns, int *Min, int *Max) const;
    // Bytes held by the values and their level of detail.
    size_t MemoryBytes() const;

    static constexpr int BlockShift = 4;   // each level is 16 times coarser

private:
    // Vectors whose growth leaves the new elements uninitialised (every one is
    // written right after, and a recording is tens of megabytes), with their
    // memory from the series' arena while it lasts.
    template <class T> struct TSeriesAllocator {
        using value_type = T;
        std::shared_ptr<TSeriesArena> Arena;
        TSeriesAllocator() = default;
        explicit TSeriesAllocator(std::shared_ptr<TSeriesArena> A) : Arena(std::move(A)) {}
        template <class U> TSeriesAllocator(const TSeriesAllocator<U> &Other) : Arena(Other.Arena) {}
        T *allocate(size_t N)
        {
            if (Arena)
                if (void *p = Arena->Take(N * sizeof(T)))
                    return static_cast<T *>(p);
            return std::allocator<T>().allocate(N);
        }
        void deallocate(T *P, size_t N)
        {
            if (!Arena || !Arena->Owns(P))
                std::allocator<T>().deallocate(P, N);
        }
        template <class U> void construct(U *Where) { ::new (static_cast<void *>(Where)) U; }
        template <class U, class... A> void construct(U *Where, A &&...Args)
        {
            ::new (static_cast<void *>(Where)) U(std::forward<A>(Args)...);
        }
        template <class U> bool operator==(const TSeriesAllocator<U> &Other) const { return Arena == Other.Arena; }
        template <class U> bool operator!=(const TSeriesAllocator<U> &Other) const { return Arena != Other.Arena; }
    };
    template <class T> using TValues = std::vector<T, TSeriesAllocator<T>>;

    void Widen();
    // Values from Lowest to Highest fit the kind as it is.
    bool Holds(int Lowest, int Highest) const;
    // Count times Value (in the kind's range), its level of detail filled
    // without scanning.
    void AppendRun(int Value, size_t Count);
    void ScanValues(size_t From, size_t To, int &Min, int &Max) const;
    template <class T>
    void ColumnsOf(const T *Values, const size_t *From, const size_t *To, int Columns, int *Min, int *Max) const;
    void ScanBlocks(int Level, size_t From, size_t To, int &Min, int &Max) const;
    // Adds the blocks that the values from OldCount on completed.
    void ExtendLevels();
    void CutLevels();

    TSampleKind kind_;
    std::shared_ptr<TSeriesArena> arena_;
    size_t count_ = 0;
    bool high_ = false;   // a U16 value above 32767 was stored (scans then go unsigned)
    TValues<uint8_t> raw8_;     // U8 and S8
    TValues<uint16_t> raw16_;   // U16
    // levels_[k]: min and max of each complete block of 16^(k+1) values
    // (a quarter of a byte per value at the finest level, a sixteenth of that
    // at the next); a block still filling has no entry yet. Kept in 16 bits
    // as LevelEntry makes them: every kind's values fit, in the same order.
    std::vector<TValues<uint16_t>> levels_;
    int LevelBias() const { return kind_ == TSampleKind::S8 ? 128 : 0; }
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
    // Where the series made from now on keep their values; none: the heap.
    std::shared_ptr<TSeriesArena> Arena;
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
    int PointerStyle = 0;   // the marker of each sample of a series that does not join them, zoomed in
};
void RasterizeAllSeriesColumns(const std::vector<TRasterSeries> &Series, const TSeriesView &View, uint32_t *Pixels,
                               int Width, int Height, int Stride);

// The whole picture of a view's series for the graph: every pixel of the
// Width × Height buffer is written (0 where no series is), or, with Overlay,
// only the pixels of the series, over what the buffer holds. Zoomed out the same
// pixels as RasterizeAllSeriesColumns on a cleared buffer, except that from 64
// samples a column on the ends of each column's samples move to the nearest
// block of 16 (so that only the level of detail is read; every sample still
// shows, in exactly one column, at most an eighth of a column beside its
// place). Zoomed in (fewer samples than columns) a series that joins its
// values is drawn as the pixel columns that the straight lines between its
// samples cross, and one that does not as a 5 by 5 marker of its pointer
// style on each sample (in series order, the last on top). The columns are
// split among up to Threads threads (the calling one included); the result
// does not depend on their number.
void RenderSeriesImage(const std::vector<TRasterSeries> &Series, const TSeriesView &View, uint32_t *Pixels, int Width,
                       int Height, int Stride, int Threads, bool Overlay = false);

// The threads a picture is painted on: every core, up to the 16 that the
// painting threads kept for it (the calling one included) can be.
int PaintingThreads();

// Count pixels from Pixels set to Value, split among up to Threads threads
// (the calling one included) where there are enough of them to be worth it.
void FillPixels(uint32_t *Pixels, size_t Count, uint32_t Value, int Threads);
