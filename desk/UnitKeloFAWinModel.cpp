/*
 * Computes what an area window shows and where the windows go, without touching the screen.
 * TFAWinBarModel holds two value slots per record: the cycle counter's lowest bit picks the one to
 * write, and the other holds the value drawn last, so comparing them tells whether a bar needs
 * redrawing. The selected range supplies the offset, scale, labels and millivolt factor for bars
 * and texts. The arrangement functions try rows and columns on copies first and then place the
 * windows with the layout that fits more.
 */
#include "UnitKeloFAWinModel.h"

#include "UnitKeloSignalSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

int RoundToEven(double v)
{
    return static_cast<int>(std::nearbyint(v));   // the default rounding mode rounds half to even
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A text of hexadecimal digits (at least one, nothing else) as a number; -1 otherwise.
long HexTextValue(const std::string &Text)
{
    // Seven digits are at most 0xFFFFFFF, which fits a 32-bit long, so the loop cannot overflow.
    // "1F" gives 1 * 16 + 15 = 31.
    if (Text.empty() || Text.size() > 7)
        return -1;
    long v = 0;
    for (char c : Text) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

TFAWinRangeDef FAWinRangeDef(TFAWinRange Range)
{
    switch (Range) {
    case TFAWinRange::R1:
        return {0x000, 0xFFF, 4095};
    case TFAWinRange::R2:
        // The range starts at 0x780, so its bar spans 255 units although its values go up to 2175.
        return {0x780, 0x87F, 0x87F - 0x780};
    case TFAWinRange::R3:
        return {0x000, 0x1FF, 511};
    case TFAWinRange::Bit8:
        break;
    }
    // Serves Bit8 and also a value outside the enumeration.
    return {0x00, 0xFF, 255};
}

double FAWinMillivoltFactor(TFAWinRange Range)
{
    // Bit8 ends at 255 and takes 19.608, so its highest value gives 255 * 19.608 = 5000.04 mV. The
    // other three ranges reach above 255 and count one millivolt per unit.
    return FAWinRangeDef(Range).Highest > 255 ? 1.0 : 19.608;
}

// The table gets its full size here; ValidRecord checks against the same constant, so an index it
// accepts is inside the vector as long as nobody resizes it.
TFAWinBarModel::TFAWinBarModel() : ElemRecs(FAWinRecordCount) {}

uint32_t TFAWinBarModel::Value(int n) const
{
    // An invalid record reads as 0, the same as a stored zero.
    if (!ValidRecord(n))
        return 0;
    const TFAWinElemRec &r = ElemRecs[static_cast<size_t>(n)];
    return (CycleCounter & 1) ? r.ValueA : r.ValueB;
}

// With counter 3, storing 100 goes to ValueA; if ValueB holds 90 the result is true and the bar is
// due for drawing. After CommitDrawn both hold 100, so at counter 4 another 100, now stored in
// ValueB, gives false.
bool TFAWinBarModel::StoreValue(int n, uint32_t Value)
{
    if (!ValidRecord(n))
        return false;
    TFAWinElemRec &r = ElemRecs[static_cast<size_t>(n)];
    (CycleCounter & 1 ? r.ValueA : r.ValueB) = Value;
    return r.ValueA != r.ValueB;
}

// Must run before CycleCounter moves on, since the counter decides which slot counts as the drawn
// one.
void TFAWinBarModel::CommitDrawn(int n)
{
    if (!ValidRecord(n))
        return;
    TFAWinElemRec &r = ElemRecs[static_cast<size_t>(n)];
    if (CycleCounter & 1)
        r.ValueB = r.ValueA;
    else
        r.ValueA = r.ValueB;
}

// Sets the offset but leaves BarScale alone; ComputeBarScale has to follow, or lengths would mix
// the new offset with the old scale.
void TFAWinBarModel::SelectRange(TFAWinRange R)
{
    Range = R;
    RangeOffset = FAWinRangeDef(R).Lowest;
}

void TFAWinBarModel::ComputeBarScale(int BarAreaWidth)
{
    const TFAWinRangeDef d = FAWinRangeDef(Range);
    // A negative width counts as 0 and gives scale 0. For R2, 510 pixels give 510 / 255 = 2 pixels
    // per unit.
    BarScale = static_cast<double>(std::max(BarAreaWidth, 0)) / d.Divisor;
    RangeOffset = d.Lowest;
}

int TFAWinBarModel::BarLengthOf(uint32_t Value) const
{
    // The cast to int comes before the subtraction so that a value below the range turns negative
    // instead of wrapping. In R2 at scale 2, 0x1800 is masked to 0x800 and gives (2048 - 1920) * 2
    // = 256 pixels, while 0x700 gives -256. A value above the range gives more than the bar area's
    // width.
    return RoundToEven((static_cast<int>(Value & 0xFFF) - RangeOffset) * BarScale);
}

int TFAWinBarModel::BarLength(int n) const
{
    return BarLengthOf(Value(n));
}

std::string TFAWinBarModel::ValueText(uint32_t Value) const
{
    char b[32];
    if (HexUnits) {
        // Both forms are five characters wide, so the column stays aligned: 0x081F reads "08 1F",
        // and "   1F" in the 8-bit range. Unlike the bar, the text keeps the upper four of the 16
        // bits.
        if (!EightBit())
            std::snprintf(b, sizeof b, "%02X %02X", (Value >> 8) & 0xFF, Value & 0xFF);
        else
            std::snprintf(b, sizeof b, "   %02X", Value & 0xFF);
        return b;
    }
    return FormatThousands(Value * FAWinMillivoltFactor(Range), 0);
}

std::string TFAWinBarModel::LabelMinText() const
{
    const TFAWinRangeDef d = FAWinRangeDef(Range);
    if (HexUnits) {
        char b[16];
        // The digit count follows the range's highest value here too, so both labels have equal
        // width: "000" beside "1FF" in R3, "00" beside "FF" in Bit8.
        std::snprintf(b, sizeof b, "%0*X", d.Highest > 255 ? 3 : 2, d.Lowest);
        return b;
    }
    return FormatThousands(d.Lowest * FAWinMillivoltFactor(Range), 0);
}

std::string TFAWinBarModel::LabelMaxText() const
{
    const TFAWinRangeDef d = FAWinRangeDef(Range);
    if (HexUnits) {
        char b[16];
        std::snprintf(b, sizeof b, "%0*X", d.Highest > 255 ? 3 : 2, d.Highest);
        return b;
    }
    return FormatThousands(d.Highest * FAWinMillivoltFactor(Range), 0);
}

std::string TFAWinBarModel::ValsTitle(const std::string &ValueText) const
{
    return HexUnits ? ValueText : std::string("mV");
}

int FAWinDeskFontHeight(int GridClientHeight, int RowCount)
{
    if (RowCount <= 0)
        return -4;
    // Rows up to 18.5 pixels high get the larger share. A height of 360 with 20 rows is 18 per
    // row: 18 * 0.71 = 12.78, cut to -12. At 400 it is 20 * 0.66 = 13.2, giving -13.
    const double perRow = static_cast<double>(GridClientHeight) / RowCount;
    const double k = perRow <= 18.5 ? 0.71 : 0.66;
    const int h = -static_cast<int>(std::trunc(GridClientHeight * k / RowCount));
    // Sizes are negative, so min is what keeps the font from getting smaller than 4 pixels.
    return std::min(h, -4);
}

void ParseFATemperatureEvent(const std::string &Text, int &SensorIndex, int &Raw)
{
    // The index is read from the first two characters and the raw value from the last two: "1F80"
    // gives 31 and 128. Shorter texts share characters, so "1F" gives 31 for both. An empty text
    // gives 0 and 0, and an index such as "20" (32) falls back to 0.
    const long index = HexTextValue(Text.substr(0, std::min<size_t>(2, Text.size())));
    SensorIndex = index >= 0 && index <= 31 ? static_cast<int>(index) : 0;
    const long raw = HexTextValue(Text.substr(Text.size() - std::min<size_t>(2, Text.size())));
    Raw = raw >= 0 ? static_cast<int>(raw) : 0;
}

bool ParseFAStopInterrupted(const std::string &Text)
{
    // The serial link sends "00" or "01", the CAN side "0" or "1".
    if (!Text.empty() && Text.size() <= 9 && std::all_of(Text.begin(), Text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        // Nine digits at most fit a 32-bit long, so stol cannot throw here. "00" gives false; "2",
        // letters and an empty text end in true.
        const long v = std::stol(Text);
        if (v == 0 || v == 1)
            return v == 1;
    }
    return true;
}

// ---- Arrangement ----------------------------------------------------------------------

int ArrangeCommonWidth(int N, int ScreenWidth)
{
    if (N < 2)
        return 0;
    // On a screen 1920 wide, 2 or 4 windows get 960, while 3, 5 or more get 640. Three windows on
    // 800 pixels still get half, 400.
    if (N <= 4)
        return (N == 3 && ScreenWidth > 800) ? ScreenWidth / 3 : ScreenWidth / 2;
    return ScreenWidth / 3;
}

int ArrangeFAWindowsInRows(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight, bool Place)
{
    int x = 0, y = 0, rowHeight = 0, count = 0;
    bool overflowed = false;
    for (TArrangeWindow &w : Windows) {
        w.Maximized = false;
        // A trial run stops here, with the first window that did not fit already counted. A
        // placing run goes on to mark the rest for raising, without counting them.
        if (overflowed) {
            if (!Place)
                return count;
            w.BroughtToFront = true;
            continue;
        }
        // The first window is placed without a test, even when it is larger than the screen.
        if (count == 0) {
            rowHeight = w.Height;
        } else if (x + w.Width > ScreenWidth) {
            x = 0;
            y += rowHeight;
            rowHeight = w.Height;
            // Height is tested when a row begins. With windows of 640 by 500 on 1920 by 900, the
            // fourth starts a row at y = 500, and 500 + 500 > 900 marks the overflow; the count is
            // then 4.
            overflowed = y + w.Height > ScreenHeight;
        }
        if (Place) {
            if (!overflowed) {
                w.Left = x;
                w.Top = y;
                rowHeight = std::max(rowHeight, w.Height);
            } else {
                w.BroughtToFront = true;
            }
        }
        x += w.Width;
        ++count;
    }
    return count;
}

int ArrangeFAWindowsInColumns(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight, bool Place)
{
    int x = 0, y = 0, columnWidth = 0, count = 0;
    size_t columnStart = 0;
    bool firstColumn = true;
    bool overflowed = false;
    for (size_t i = 0; i < Windows.size(); ++i) {
        TArrangeWindow &w = Windows[i];
        w.Maximized = false;
        if (overflowed) {
            if (!Place)
                return count;
            w.BroughtToFront = true;
            continue;
        }
        if (count == 0) {
            // The same walk turned by 90 degrees: a full column moves x on by its width, and the
            // overflow test is against the screen's width.
            columnWidth = w.Width;
        } else if (y + w.Height > ScreenHeight) {
            // A finished inner column takes one width; the first and the last keep theirs.
            if (Place && !firstColumn && columnWidth >= 1)
                for (size_t k = columnStart; k < i; ++k)
                    Windows[k].Width = columnWidth;
            firstColumn = false;
            // Remembers where the new column begins, so that its windows can be given one width
            // once it is full.
            columnStart = i;
            y = 0;
            x += columnWidth;
            columnWidth = w.Width;
            overflowed = x + w.Width > ScreenWidth;
        }
        if (Place) {
            if (!overflowed) {
                w.Left = x;
                w.Top = y;
                columnWidth = std::max(columnWidth, w.Width);
            } else {
                w.BroughtToFront = true;
            }
        }
        y += w.Height;
        ++count;
    }
    return count;
}

bool ArrangeFAWindows(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight)
{
    const int n = static_cast<int>(std::count_if(Windows.begin(), Windows.end(),
                                                 [](const TArrangeWindow &w) { return w.Visible; }));
    if (n < 2)
        return false;
    const int width = ArrangeCommonWidth(n, ScreenWidth);
    // Hidden windows get the width too, though they did not count towards n.
    for (TArrangeWindow &w : Windows)
        w.Width = width;
    // The walks change the entries even without Place, so both trials work on a fresh copy.
    std::vector<TArrangeWindow> probe = Windows;
    const int rows = ArrangeFAWindowsInRows(probe, ScreenWidth, ScreenHeight, false);
    probe = Windows;
    const int columns = ArrangeFAWindowsInColumns(probe, ScreenWidth, ScreenHeight, false);
    // Four windows 960 wide with heights 700, 300, 700, 300 on 1920 by 1000: rows stop at the
    // third with count 3, columns take 700 + 300 twice and reach 4, so columns are used.
    if (columns > rows) {
        ArrangeFAWindowsInColumns(Windows, ScreenWidth, ScreenHeight, true);
        return true;
    }
    ArrangeFAWindowsInRows(Windows, ScreenWidth, ScreenHeight, true);
    // False stands for rows here and for nothing arranged above.
    return false;
}
