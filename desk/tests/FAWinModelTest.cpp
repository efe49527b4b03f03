// What a function-area window computes without a screen: value slots, ranges,
// bar lengths, value and label texts, the desk font, event texts; the arrangement
// of the windows on the screen; the grading of element combinations.
#include "UnitFormKeloCycleTabList.h"
#include "UnitKeloClLib.h"
#include "UnitKeloFAWinModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FAWinBars, RangesScaleAndBarLengths)
{
    // The scale is the width divided by the span of the range, and the length is (value - lowest)
    // × scale, rounded. R2 runs from 0x780 to 0x87F, a span of 255: at width 510 the scale is 2,
    // and 0x800 gives 128 × 2 = 256.
    struct Case {
        TFAWinRange Range;
        uint32_t Value;
        int Width;
        int Length;
    } cases[] = {
        {TFAWinRange::R2, 0x780, 255, 0},       // the lowest value draws nothing
        {TFAWinRange::R2, 0x87F, 255, 255},     // the highest fills the area
        {TFAWinRange::R2, 0x800, 510, 256},
        {TFAWinRange::R2, 0x700, 255, -128},    // below the range: no bar
        {TFAWinRange::R2, 0x1800, 255, 128},    // only the low 12 bits count
        {TFAWinRange::R1, 0xFFF, 4095, 4095},
        {TFAWinRange::R1, 0x800, 409, 205},     // 204.55 rounds up
        {TFAWinRange::R3, 0x1FF, 511, 511},
        {TFAWinRange::R3, 0x100, 1022, 512},
        {TFAWinRange::Bit8, 0xFF, 255, 255},
        {TFAWinRange::Bit8, 0x10, 255, 16},
        {TFAWinRange::R1, 1, 2 * 4095 + 4095 / 2 + 1, 3},   // 2.5001 → 3
    };
    for (const Case &c : cases) {
        TFAWinBarModel m;
        // The range has to be chosen first, because the scale is computed from its span.
        m.SelectRange(c.Range);
        m.ComputeBarScale(c.Width);
        EXPECT_EQ(m.BarLengthOf(c.Value), c.Length) << int(c.Range) << " " << c.Value;
    }
    // Half a pixel rounds to the even neighbour.
    TFAWinBarModel m;
    m.SelectRange(TFAWinRange::Bit8);
    m.ComputeBarScale(255 / 2);   // 127/255 px per unit
    // Replaces the computed scale by one that gives exact halves: 5 × 0.5 = 2.5 goes to 2 and 7 ×
    // 0.5 = 3.5 goes to 4. Rounding halves up would fail on the first.
    m.BarScale = 0.5;
    EXPECT_EQ(m.BarLengthOf(5), 2);
    EXPECT_EQ(m.BarLengthOf(7), 4);
}

TEST(FAWinBars, SlotsFollowTheCycleParityAndKeepTheDrawnValue)
{
    // Each record has two slots that swap roles with the parity of CycleCounter: one takes the new
    // value, the other holds what was last drawn. StoreValue returns whether the two differ, that
    // is, whether the bar needs drawing.
    TFAWinBarModel m;
    m.CycleCounter = 1;   // odd: ValueA is current
    EXPECT_TRUE(m.StoreValue(3, 100));
    EXPECT_EQ(m.ElemRecs[3].ValueA, 100u);
    EXPECT_EQ(m.Value(3), 100u);
    // Copies the drawn value into the other slot. Without it the next cycle would compare with an
    // older value.
    m.CommitDrawn(3);
    EXPECT_EQ(m.ElemRecs[3].ValueB, 100u);
    m.CycleCounter = 2;   // even: ValueB is current and ValueA holds what was drawn
    EXPECT_FALSE(m.StoreValue(3, 100)) << "an equal value needs no drawing";
    EXPECT_TRUE(m.StoreValue(3, 101));
    EXPECT_EQ(m.Value(3), 101u);
    EXPECT_FALSE(m.StoreValue(0, 5)) << "record 0 is never filled";
    // An index out of range is refused with false as well, so false does not by itself mean that
    // the value was unchanged.
    EXPECT_FALSE(m.StoreValue(1440, 5));
}

TEST(FAWinBars, ValueAndLabelTexts)
{
    TFAWinBarModel m;
    m.SelectRange(TFAWinRange::R1);
    m.HexUnits = true;
    EXPECT_EQ(m.ValueText(0xDDD), "0D DD");
    EXPECT_EQ(m.LabelMinText(), "000");
    EXPECT_EQ(m.LabelMaxText(), "FFF");
    EXPECT_EQ(m.ValsTitle("Value"), "Value");
    m.SelectRange(TFAWinRange::Bit8);
    EXPECT_EQ(m.ValueText(0xDD), "   DD");
    EXPECT_EQ(m.LabelMaxText(), "FF");
    // The texts read the flag when they are asked for, so the change needs no new SelectRange. In
    // mV, 0x80 is 128 × 19.608 = 2509.8, shown as "2,510".
    m.HexUnits = false;
    // 255 × 19.608 with no decimals and the thousands separator.
    EXPECT_EQ(m.LabelMinText(), "0");
    EXPECT_EQ(m.LabelMaxText(), "5,000");
    EXPECT_EQ(m.ValueText(0x80), "2,510");
    EXPECT_EQ(m.ValsTitle("Value"), "mV");
    m.SelectRange(TFAWinRange::R2);
    // In this range a unit counts as one millivolt, so the labels are the bounds themselves: 0x780
    // = 1920 and 0x87F = 2175. The value 1234 lies below them and is still shown, since texts are
    // not clipped to the range.
    EXPECT_EQ(m.LabelMinText(), "1,920");
    EXPECT_EQ(m.LabelMaxText(), "2,175");
    EXPECT_EQ(m.ValueText(1234), "1,234");
    EXPECT_DOUBLE_EQ(FAWinMillivoltFactor(TFAWinRange::R3), 1.0);
}

TEST(FAWinBars, DeskFontHeight)
{
    // The factor depends on the pixels per row, and the fraction is cut, not rounded: 12.78 gives
    // 12. Zero rows cannot be divided by and give the smallest size.
    EXPECT_EQ(FAWinDeskFontHeight(200, 10), -13);   // 20 per row: 200 × 0.66 / 10 = 13.2
    EXPECT_EQ(FAWinDeskFontHeight(180, 10), -12);   // 18 per row: 180 × 0.71 / 10 = 12.78
    EXPECT_EQ(FAWinDeskFontHeight(185, 10), -13);   // 18.5 per row still takes 0.71
    EXPECT_EQ(FAWinDeskFontHeight(20, 10), -4);     // never smaller than 4
    EXPECT_EQ(FAWinDeskFontHeight(100, 0), -4);
}

TEST(FAWinEvents, TemperatureAndStopTexts)
{
    struct Case {
        const char *Text;
        int Index, Raw;
    } temps[] = {{"03 41", 3, 0x41}, {"1F FF", 31, 255}, {"20 10", 0, 0x10}, {"xx 10", 0, 0x10},
                 {"02 zz", 2, 0}, {"", 0, 0}, {"7", 7, 7}};
    for (const Case &c : temps) {
        // Starting from -1 shows that both results are written, even for an empty text. Both parts
        // are read as hex: index 0x1F = 31 is accepted, while 0x20 = 32 falls back to 0 with the
        // raw value kept.
        int index = -1, raw = -1;
        ParseFATemperatureEvent(c.Text, index, raw);
        EXPECT_EQ(index, c.Index) << c.Text;
        EXPECT_EQ(raw, c.Raw) << c.Text;
    }
    // A number equal to zero means not interrupted; a text that cannot be read, even an empty one,
    // counts as interrupted.
    EXPECT_FALSE(ParseFAStopInterrupted("00"));
    EXPECT_FALSE(ParseFAStopInterrupted("0"));
    EXPECT_TRUE(ParseFAStopInterrupted("01"));
    EXPECT_TRUE(ParseFAStopInterrupted("1"));
    EXPECT_TRUE(ParseFAStopInterrupted("2"));
    EXPECT_TRUE(ParseFAStopInterrupted("no number"));
    EXPECT_TRUE(ParseFAStopInterrupted(""));
}

// ---- Arrangement ------------------------------------------------------------------------

std::vector<TArrangeWindow> Windows(std::initializer_list<int> Heights)
{
    std::vector<TArrangeWindow> w;
    int i = 0;
    for (int h : Heights) {
        TArrangeWindow a;
        // Each window starts at its own position, so a test can tell a window left where it stood
        // from one that was moved.
        a.Left = 55 + i;
        a.Top = 66 + i;
        a.Width = 100;
        a.Height = h;
        w.push_back(a);
        ++i;
    }
    return w;
}

TEST(FAWinArrange, CommonWidth)
{
    // Zero stands for no common width, as a single window is not arranged. Three windows take a
    // half on 800 pixels but a third on 1024; two and four take a half here, five and nine a
    // third, with fractions cut: 1366 / 3 = 455.
    EXPECT_EQ(ArrangeCommonWidth(1, 1024), 0);
    EXPECT_EQ(ArrangeCommonWidth(2, 1024), 512);
    EXPECT_EQ(ArrangeCommonWidth(3, 800), 400);
    EXPECT_EQ(ArrangeCommonWidth(3, 1024), 341);
    EXPECT_EQ(ArrangeCommonWidth(4, 1366), 683);
    EXPECT_EQ(ArrangeCommonWidth(5, 1366), 455);
    EXPECT_EQ(ArrangeCommonWidth(9, 1366), 455);
}

TEST(FAWinArrange, ScreensAndWindowCounts)
{
    // Rows are kept unless columns place more windows. On 600 × 1000 each of the five windows is
    // 200 wide; by rows, the second 600-high window would start at 600 and end at 1200, below the
    // screen. By columns, 600 + 100 + 100 fits in the first and 600 + 100 in the second, so all
    // five find a place.
    struct Case {
        const char *Name;
        int ScreenW, ScreenH;
        std::vector<TArrangeWindow> Wins;
        bool Columns;
        std::vector<std::pair<int, int>> Positions;   // (-1, -1): brought to the front, not moved
    } cases[] = {
        {"three on 800: half width, rows (a tie)", 800, 600, Windows({200, 200, 200}), false,
         {{0, 0}, {400, 0}, {0, 200}}},
        {"three on 1024: a third, one row (a tie)", 1024, 768, Windows({300, 300, 300}), false,
         {{0, 0}, {341, 0}, {682, 0}}},
        {"rows overflow, columns fit more", 600, 1000, Windows({600, 100, 100, 600, 100}), true,
         {{0, 0}, {0, 600}, {0, 700}, {200, 0}, {200, 600}}},
        {"the window that does not fit is raised where it stands", 800, 300, Windows({200, 200, 200}), false,
         {{0, 0}, {400, 0}, {-1, -1}}},
        {"a taller window raises its row", 800, 900, Windows({100, 300, 100, 100}), false,
         {{0, 0}, {400, 0}, {0, 300}, {400, 300}}},
    };
    for (Case &c : cases) {
        const bool columns = ArrangeFAWindows(c.Wins, c.ScreenW, c.ScreenH);
        EXPECT_EQ(columns, c.Columns) << c.Name;
        for (size_t i = 0; i < c.Wins.size(); ++i) {
            const auto [x, y] = c.Positions[i];
            if (x < 0) {
                EXPECT_TRUE(c.Wins[i].BroughtToFront) << c.Name << " #" << i;
                EXPECT_EQ(c.Wins[i].Left, 55 + int(i)) << c.Name << " #" << i;
                EXPECT_EQ(c.Wins[i].Top, 66 + int(i)) << c.Name << " #" << i;
            } else {
                EXPECT_FALSE(c.Wins[i].BroughtToFront) << c.Name << " #" << i;
                EXPECT_EQ(c.Wins[i].Left, x) << c.Name << " #" << i;
                EXPECT_EQ(c.Wins[i].Top, y) << c.Name << " #" << i;
            }
            // Stands outside the branch: a window that is just raised takes the common width too.
            EXPECT_EQ(c.Wins[i].Width, ArrangeCommonWidth(int(c.Wins.size()), c.ScreenW)) << c.Name;
        }
    }
}

TEST(FAWinArrange, NothingHappensForFewerThanTwoVisibleWindows)
{
    for (auto wins : {Windows({}), Windows({200}), Windows({200, 200})}) {
        // What counts is the number of visible windows, not the length of the list.
        if (wins.size() == 2)
            wins[1].Visible = false;
        auto before = wins;
        EXPECT_FALSE(ArrangeFAWindows(wins, 1024, 768));
        for (size_t i = 0; i < wins.size(); ++i) {
            EXPECT_EQ(wins[i].Left, before[i].Left);
            EXPECT_EQ(wins[i].Width, before[i].Width);
        }
    }
}

TEST(FAWinArrange, MaximizedWindowsBecomeNormalAndInnerColumnsTakeOneWidth)
{
    auto wins = Windows({600, 100, 100, 600, 100});
    wins[2].Maximized = true;
    // The widths become 100, 110, 120, 130 and 140. In 750 pixels, 600 + 100 fits but another 100
    // does not, so window 2 opens the second column at 110, and window 4 the third at 110 + 130 =
    // 240.
    for (size_t i = 0; i < wins.size(); ++i)
        wins[i].Width = 100 + 10 * int(i);
    // Columns of a screen 750 high: [0, 1], [2, 3], [4].
    EXPECT_EQ(ArrangeFAWindowsInColumns(wins, 2000, 750, true), 5);
    EXPECT_FALSE(wins[2].Maximized);
    EXPECT_EQ(wins[1].Top, 600);
    EXPECT_EQ(wins[2].Left, 110) << "the first column is as wide as its widest window";
    EXPECT_EQ(wins[3].Left, 110);
    EXPECT_EQ(wins[3].Top, 100);
    EXPECT_EQ(wins[4].Left, 240);
    // The inner column takes its widest window's width; the first and the last keep theirs.
    EXPECT_EQ(wins[2].Width, 130);
    EXPECT_EQ(wins[3].Width, 130);
    EXPECT_EQ(wins[0].Width, 100);
    EXPECT_EQ(wins[4].Width, 140);
}

// ---- Grading ----------------------------------------------------------------------------

struct Catalogue {
    // These vectors keep the objects alive while lists and tests point to them with raw pointers.
    // Growing a vector moves the unique_ptrs and not the objects, so pointers handed out earlier
    // stay valid.
    std::vector<std::unique_ptr<TKeloSenCycleTabList>> Types;
    std::vector<std::unique_ptr<TKeloStringList>> Alternatives;
    std::vector<std::unique_ptr<TKeloCycleTab>> Tabs;

    TKeloSenCycleTabList *Type(uint8_t Info)
    {
        Types.push_back(std::make_unique<TKeloSenCycleTabList>());
        Types.back()->InfoByte = Info;
        Types.back()->TypeName = "T" + std::to_string(Info);
        return Types.back().get();
    }
    // Elements: (address, element code, flags). Alternatives: info bytes per sensor.
    TKeloCycleTab *Tab(int Sensors, uint8_t Base, std::vector<std::array<int, 3>> Elements,
                       std::vector<std::vector<uint8_t>> Alts)
    {
        Tabs.push_back(std::make_unique<TKeloCycleTab>());
        TKeloCycleTab *t = Tabs.back().get();
        t->SensorCount = uint8_t(Sensors);
        t->BaseAddress = Base;
        t->ElemCount = uint16_t(Elements.size());
        for (size_t i = 0; i < Elements.size(); ++i) {
            t->GetElem(int(i))->Address = uint8_t(Elements[i][0]);
            t->GetElem(int(i))->ElemNo = uint8_t(Elements[i][1]);
            t->GetElem(int(i))->Flags = uint8_t(Elements[i][2]);
        }
        // Each inner vector is one alternative, with one info byte per sensor. An empty Alts
        // leaves SensorTypes without entries, which does for the area but gives a compared table
        // grade 0.
        for (const auto &alt : Alts) {
            Alternatives.push_back(std::make_unique<TKeloStringList>());
            for (uint8_t info : alt)
                Alternatives.back()->AddObj("T" + std::to_string(info), Type(info));
            t->SensorTypes->AddObj("alt", Alternatives.back().get());
        }
        return t;
    }
};

TEST(CycleTabGrading, ExactPartialAndNone)
{
    Catalogue c;
    // The area: two sensors at 0 and 32, the second turned (bit 7).
    const TKeloCycleTab *fa = c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x97}, {32, 2, 0x97}}, {});
    struct Row {
        const char *Name;
        const TKeloCycleTab *Tab;
        int Grade;
    };
    // Grade 2 needs the same element codes at the same addresses relative to the base, in whatever
    // order, the same bit 7 in the flags, and one alternative that fits both sensors; 0x97 equals
    // 0x17 without bit 7. Failing that, one sensor whose type fits is enough for 1, as in {0x17,
    // 0x21}, while {0x30, 0x31} fits neither and gives 0.
    const std::vector<Row> rows = {
        {"same elements and types (bit 7 of the types not compared)",
         c.Tab(2, 0, {{0, 2, 0x17}, {0, 1, 0x17}, {32, 2, 0x97}, {32, 1, 0x97}}, {{0x17, 0x97}}), 2},
        {"the second alternative fits", c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x97}, {32, 2, 0x97}},
                                              {{0x20, 0x20}, {0x17, 0x17}}),
         2},
        {"other base, same relative addresses",
         c.Tab(2, 64, {{64, 1, 0}, {64, 2, 0}, {96, 1, 0x80}, {96, 2, 0x80}}, {{0x17, 0x17}}), 2},
        {"a type differs: partial", c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x97}, {32, 2, 0x97}},
                                          {{0x17, 0x21}}),
         1},
        {"flag bit differs: partial", c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x17}, {32, 2, 0x17}},
                                            {{0x17, 0x17}}),
         1},
        {"sensors swapped by address", c.Tab(2, 0, {{32, 1, 0x17}, {32, 2, 0x17}, {0, 1, 0x97}, {0, 2, 0x97}},
                                             {{0x17, 0x17}}),
         1},
        {"no common type: none", c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x97}, {32, 2, 0x97}},
                                       {{0x30, 0x31}}),
         0},
        {"other element count: partial at most", c.Tab(2, 0, {{0, 1, 0x17}, {32, 1, 0x97}}, {{0x17, 0x17}}), 1},
        {"no sensor-type list", c.Tab(2, 0, {{0, 1, 0x17}, {0, 2, 0x17}, {32, 1, 0x97}, {32, 2, 0x97}}, {}), 0},
        {"not a cycle table", nullptr, 0},
    };
    std::vector<const TKeloCycleTab *> tabs;
    for (const Row &r : rows)
        tabs.push_back(r.Tab);
    std::vector<int> grades;
    // The grades stand at the positions of their tables, so the null entry keeps its place and
    // gets 0. The call returns true when a table was graded 2, as the next test shows as well.
    EXPECT_TRUE(GradeCycleTabs(tabs, fa, 0, grades));
    ASSERT_EQ(grades.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(grades[i], rows[i].Grade) << rows[i].Name;
}

TEST(CycleTabGrading, ParameterVersionSingleSensorAndNothingToCompare)
{
    Catalogue c;
    const TKeloCycleTab *three =
        c.Tab(3, 0, {{0, 1, 0x17}, {32, 1, 0x17}, {64, 1, 0x17}}, {});
    const TKeloCycleTab *t3 = c.Tab(3, 0, {{0, 1, 0x17}, {32, 1, 0x17}, {64, 1, 0x17}}, {{0x17, 0x17, 0x17}});
    std::vector<int> grades;
    // On the CAN bus (version 0) three sensors are no exact match, but partial.
    EXPECT_FALSE(GradeCycleTabs({t3}, three, 0, grades));
    EXPECT_EQ(grades, std::vector<int>{1});
    // Just the version differs from the call before, so it alone lifts the grade from 1 to 2. The
    // new results replace the old ones in grades.
    EXPECT_TRUE(GradeCycleTabs({t3}, three, 5, grades));
    EXPECT_EQ(grades, std::vector<int>{2});

    // One sensor: its elements match wherever their addresses lie.
    const TKeloCycleTab *one = c.Tab(1, 0x40, {{0x40, 3, 0x05}, {0x41, 4, 0x05}}, {});
    // Codes 3 and 4 are found at 9 and 7 instead of 0x40 and 0x41, in the other order.
    const TKeloCycleTab *t1 = c.Tab(1, 0, {{7, 4, 0x05}, {9, 3, 0x05}}, {{0x05}});
    EXPECT_TRUE(GradeCycleTabs({t1}, one, 0, grades));
    EXPECT_EQ(grades, std::vector<int>{2});

    // An element record is used once only.
    const TKeloCycleTab *twice = c.Tab(1, 0, {{5, 3, 0x05}, {6, 3, 0x05}}, {{0x05}});
    // The first 3 uses up the area's element 3, so the second 3 finds no partner. The common type
    // 0x05 still gives a partial match.
    const TKeloCycleTab *area = c.Tab(1, 0x40, {{0x40, 3, 0x05}, {0x41, 4, 0x05}}, {});
    EXPECT_FALSE(GradeCycleTabs({twice}, area, 0, grades));
    EXPECT_EQ(grades, std::vector<int>{1});

    // No element at any sensor's base address: nothing is graded.
    const TKeloCycleTab *offBase = c.Tab(2, 0, {{1, 1, 0x17}, {33, 1, 0x17}}, {});
    const TKeloCycleTab *t = c.Tab(2, 0, {{1, 1, 0x17}, {33, 1, 0x17}}, {{0x17, 0x17}});
    EXPECT_FALSE(GradeCycleTabs({t}, offBase, 5, grades));
    EXPECT_EQ(grades, std::vector<int>{0});
}

TEST(CycleTabGrading, ListRowTexts)
{
    Catalogue c;
    TKeloCycleTab *t = c.Tab(2, 0, {{0, 1, 0x17}, {32, 2, 0x97}}, {{0x17, 0x97}});
    t->ShortName = "A7";
    t->Description = "Door A";
    t->Category = "Bus";
    t->Analyzer = "Q60C";
    // The index 4 counts from zero and is shown as "5". T23 and T151 in the last cell are the info
    // bytes 0x17 and 0x97 in decimal, as Catalogue::Type names them.
    const std::vector<std::string> texts = CycleTabListRowTexts(*t, 4);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "5");
    EXPECT_EQ(texts[1], "A7");
    EXPECT_EQ(texts[2], "Door A");
    EXPECT_EQ(texts[3], "Bus");
    EXPECT_EQ(texts[4], "2 + -");
    EXPECT_EQ(texts[5], "2");
    EXPECT_EQ(texts[9], "T23 T151 [Q60C]");
}

} // namespace
