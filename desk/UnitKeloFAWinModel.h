#pragma once
// What a function-area window shows, without a screen: the element records with
// their two value slots, the value ranges with their bar scale and labels, the
// value texts, the desk-mode font rule, the door and temperature event texts, and
// the arrangement of the function-area windows on the screen. The window and the
// main window draw and place what these compute.

#include <cstdint>
#include <string>
#include <vector>

class TKeloSen;

// ---- Value ranges --------------------------------------------------------------
enum class TFAWinRange { R1 = 1, R2 = 2, R3 = 3, Bit8 = 4 };

struct TFAWinRangeDef {
    int Lowest;
    int Highest;
    int Divisor;   // value units across the whole bar area
};
TFAWinRangeDef FAWinRangeDef(TFAWinRange Range);
// Millivolts per value unit: 1.0 when the range reaches above 255, else 19.608.
double FAWinMillivoltFactor(TFAWinRange Range);

// ---- Element records -----------------------------------------------------------
// Records are indexed by table row 1..1439; 0 is never filled.
constexpr int FAWinRecordCount = 1440;
constexpr int FAWinMaxElements = FAWinRecordCount - 1;
constexpr uint32_t FAWinSilver = 0xC0C0C0;

struct TFAWinElemRec {
    uint32_t ValueA = 0;
    uint32_t ValueB = 0;
    uint32_t Colour = 0;   // $BBGGRR
    int GridRow = 0;
    bool HasColour = false;
    TKeloSen *Sensor = nullptr;
};

class TFAWinBarModel {
public:
    TFAWinBarModel();

    std::vector<TFAWinElemRec> ElemRecs;   // FAWinRecordCount entries
    uint32_t CycleCounter = 0;             // bit 0 picks the current slot
    TFAWinRange Range = TFAWinRange::R2;
    bool HexUnits = false;
    double BarScale = 0;   // pixels per value unit
    int RangeOffset = 0x780;

    static bool ValidRecord(int n) { return n >= 1 && n < FAWinRecordCount; }
    bool EightBit() const { return Range == TFAWinRange::Bit8; }

    // The slot the current cycle writes: ValueA when the counter is odd, else ValueB.
    uint32_t Value(int n) const;
    // Stores into the current slot; true when it differs from the other slot,
    // which holds the value drawn last.
    bool StoreValue(int n, uint32_t Value);
    // After a bar was drawn: the other slot takes the drawn value.
    void CommitDrawn(int n);

    void SelectRange(TFAWinRange R);
    // BarAreaWidth: the pixels the bars may use.
    void ComputeBarScale(int BarAreaWidth);
    // Pixels of the bar of record n: (value mod 0x1000 − offset) × scale, rounded
    // half to even; 0 or less draws no bar.
    int BarLength(int n) const;
    int BarLengthOf(uint32_t Value) const;

    // The value column's text of a value: "0D DD" or "   DD" in hexadecimal mode,
    // else millivolts with thousands separators.
    std::string ValueText(uint32_t Value) const;
    std::string LabelMinText() const;
    std::string LabelMaxText() const;
    // The value column's title: "Value" text in hexadecimal mode, "mV" otherwise.
    std::string ValsTitle(const std::string &ValueText) const;
};

// Desk mode: the grid font's height (negative: pixels) for a grid client height
// and row count; the size never falls below 4.
int FAWinDeskFontHeight(int GridClientHeight, int RowCount);

// A kind-4 event text: sensor index (0..31, else 0) and raw value (else 0).
void ParseFATemperatureEvent(const std::string &Text, int &SensorIndex, int &Raw);
// The value of a kind-0x1000 event text: 0 or 1 as given, otherwise 1.
bool ParseFAStopInterrupted(const std::string &Text);

// ---- Arrangement of the function-area windows ------------------------------------
// One window of the walk: the registry's entries from 31 down to 0 that have a window.
struct TArrangeWindow {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Maximized = false;
    bool Visible = true;
    bool BroughtToFront = false;
};

// The common width for N visible windows on a screen ScreenWidth wide (0 when
// nothing is arranged).
int ArrangeCommonWidth(int N, int ScreenWidth);
// The two walks. Windows are given in walk order (entry 31 first). With Place
// the windows that fit are moved (and the others marked as brought to the front);
// the result is the count of windows up to and including the first that overflowed.
int ArrangeFAWindowsInRows(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight, bool Place);
int ArrangeFAWindowsInColumns(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight, bool Place);
// The whole command: nothing for fewer than two visible windows; every window
// gets the common width, then the layout that fits more windows (rows on a tie)
// places them. True when the columns were used.
bool ArrangeFAWindows(std::vector<TArrangeWindow> &Windows, int ScreenWidth, int ScreenHeight);
