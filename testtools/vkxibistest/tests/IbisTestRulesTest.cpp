// The rules of the IBIS test sweep: the telegram table and its answers, the
// address order, the result colours, the timings and the small parsers.
#include "UnitFormKeloIBISWin.h"
#include "UnitNorvIBIS.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Judges the form alone: the answer goes into a fresh receive state in one piece, without end or
// check character.
bool Matches(const std::string &pattern, const std::string &answer)
{
    TIbisRxState rx;
    rx.Text = answer;
    return MatchIbisAnswer(rx, pattern);
}

TEST(IbisTestTelegrams, AnswersJudgedByTheirPatterns)
{
    TIbisTestTelegrams t;
    struct Case {
        int n;
        std::string answer;
        bool ok;
    };
    // The cases sit at the edges of the patterns: 98 characters of text pass and 99 fail, "b?"
    // takes four or eight characters but not five, and an answer to bP that begins with "bV" is
    // refused.
    const std::vector<Case> cases = {
        {1, "bV", true},
        {1, "bV" + std::string(98, 'a'), true},
        {1, "bV" + std::string(99, 'a'), false},
        {1, "bVQ60 v1.2_x", true},
        {2, "bP" + std::string(40, 'Z'), true},
        {2, "bV1", false},
        {3, "b0?3:", true},
        {3, "b0?3", false},
        {3, "b0?3G", false},
        {4, "bF", true},
        {5, "bF", true},
        {5, "bM", false},
        {7, "bF", true},
        {9, "b?ABCD", true},
        {9, "b?ABCDEFGH", true},
        {9, "b?ABCDE", false},
        {9, "b?abcd", false},
        {10, "b0031", true},
        {11, "b7", true},
        {11, "b77", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Matches(t[c.n].Pattern, c.answer), c.ok) << c.n << " " << c.answer;
    // The empty first entry keeps these arrays in step with the table, whose entries start at 1.
    const char *kinds[] = {"", "bV", "bP", "bX", "bT", "bM", "bR", "bF", "bR", "b?", "bE", "bW"};
    const int widths[] = {0, 20, 16, 5, 2, 2, 4, 2, 4, 8, 5, 2};
    for (int n = 1; n <= IbisTestTelegramCount; ++n) {
        EXPECT_EQ(t[n].Kind, kinds[n]) << n;
        EXPECT_EQ(t[n].WidthChars, widths[n]) << n;
    }
}

TEST(IbisTestTelegrams, BusChoosesSixAndEight)
{
    // A new table is already set for the 2-wire bus, so entry 6 is checked before any SetBus call.
    TIbisTestTelegrams t;
    EXPECT_TRUE(Matches(t[6].Pattern, "bR01"));
    t.SetBus(false);
    for (int n : {6, 8}) {
        EXPECT_EQ(t[n].Kind, "bS");
        EXPECT_TRUE(Matches(t[n].Pattern, "bS3"));
        EXPECT_FALSE(Matches(t[n].Pattern, "bR01"));
    }
    // Switching back must replace the pattern as well as the Kind, hence the refused "bS3" below.
    t.SetBus(true);
    EXPECT_EQ(t[8].Kind, "bR");
    EXPECT_TRUE(Matches(t[8].Pattern, "bR01"));
    EXPECT_FALSE(Matches(t[8].Pattern, "bS3"));
}

TEST(IbisTestRules, ResultColours)
{
    // Plain numbers instead of the IbisErr names, so renumbering those constants also fails here.
    // Code 1 has no colour of its own and gives -1.
    const std::vector<std::pair<int, int32_t>> cases = {{0, -1},        {2, 0x0000FF}, {5, 0x0000FF}, {4, 0x008080},
                                                         {6, 0x008080}, {7, 0xFF00FF}, {1, -1}};
    for (auto [code, rgb] : cases)
        EXPECT_EQ(IbisResultRGB(IbisResultColour(static_cast<uint8_t>(code))), rgb) << code;
}

// Lists steps addresses, the start included, feeding each result back in as the next address.
std::vector<int> Sweep(int start, int stop, int steps)
{
    std::vector<int> out{start};
    for (int i = 1; i < steps; ++i)
        out.push_back(NextIbisTestAddress(out.back(), start, stop));
    return out;
}

TEST(IbisTestRules, AddressOrder)
{
    EXPECT_EQ(Sweep(60, 2, 8), (std::vector<int>{60, 61, 62, 63, 1, 2, 60, 61}));
    EXPECT_EQ(Sweep(3, 5, 5), (std::vector<int>{3, 4, 5, 3, 4}));
    EXPECT_EQ(Sweep(7, 7, 3), (std::vector<int>{7, 7, 7}));
    // The smallest wrapping range: 64 becomes 1, then 2 lies between stop and start and becomes
    // 63.
    EXPECT_EQ(Sweep(63, 1, 4), (std::vector<int>{63, 1, 63, 1}));
}

TEST(IbisTestRules, Timings)
{
    // 1200 Bd 7E2: 11 bits a character, about 9 ms.
    EXPECT_EQ(IbisReplyTimeoutMs(1.1f, 2.6f, 9), 286);
    // Nine characters take 81 ms here, so the product of 100 stands.
    EXPECT_EQ(IbisReplyTimeoutMs(1.0f, 1.0f, 9), 100);
    // Too short for nine characters: 1.5 x 9 x 12 = 162.
    EXPECT_EQ(IbisReplyTimeoutMs(1.0f, 1.0f, 12), 162);
    // The product 10 is below 27, and 1.5 x 27 = 40.5 rounds up to 41.
    EXPECT_EQ(IbisReplyTimeoutMs(0.1f, 1.0f, 3), 41);
    // 9 x 2.6 = 23.4 is cut to 23; unlike the reply time-out, the pause has no minimum, so a
    // character time of 0 gives 0.
    EXPECT_EQ(IbisPauseMs(1.0f, 2.6f, 9), 23);
    EXPECT_EQ(IbisPauseMs(1.0f, 1.0f, 0), 0);
}

TEST(IbisTestRules, AddressRangeParameter)
{
    struct Case {
        const char *text;
        int start, stop;
    };
    const std::vector<Case> cases = {{"60,2", 60, 2}, {"5", 5, 1},     {",9", 1, 9},      {"x,300", 1, 1},
                                     {"255,0", 255, 1}, {" 4 , 6 ", 4, 6}, {"", 1, 1}, {"-3,7", 1, 7}};
    for (const auto &c : cases) {
        // The parser can never return -1, so an output it failed to set would show up.
        int a = -1, b = -1;
        ParseIbisAddressRange(c.text, a, b);
        EXPECT_EQ(a, c.start) << c.text;
        EXPECT_EQ(b, c.stop) << c.text;
    }
}

TEST(IbisTestRules, AddressBoxText)
{
    for (const char *ok : {"1", "9", "10", "63", "07"})
        EXPECT_TRUE(IbisAddressTextAcceptable(ok)) << ok;
    // " 5" is refused because this check does not trim, whereas the range parser accepts " 4 , 6
    // ".
    for (const char *bad : {"", "0", "64", "99", "100", "a", "1a", "-1", " 5"})
        EXPECT_FALSE(IbisAddressTextAcceptable(bad)) << bad;
}

TEST(IbisTestRules, ManualReplyLines)
{
    EXPECT_EQ(IbisManualReplyLine(3, true, 286, false, "bF", 15), "FA 3 [286ms]: bF (15ms)");
    // Without the expert switch neither the interval nor the wait may appear, though both are
    // passed in.
    EXPECT_EQ(IbisManualReplyLine(4, false, 286, true, "", 1000), "FA 4:");
    EXPECT_EQ(IbisManualReplyLine(12, false, 286, false, "bF", 15), "FA 12: bF");
    // A time-out drops the answer together with its leading space, so just one space precedes the
    // wait.
    EXPECT_EQ(IbisManualReplyLine(5, true, 100, true, "", 101), "FA 5 [100ms]: (101ms)");
}

} // namespace
