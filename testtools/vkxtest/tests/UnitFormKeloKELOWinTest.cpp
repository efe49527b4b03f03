// The answer texts, the sweep order and the report of VkxTest's main window, and
// the destination rules of its manual command window.
#include "UnitFormKeloKELOWin.h"
#include "UnitFormVKXManualControlWindow.h"

#include <gtest/gtest.h>

namespace {

// The list fills the front of the array and the remaining places stay zero. The loop has no bound
// check, so a list may hold at most 16 values.
std::array<uint8_t, 16> A16(std::initializer_list<int> v)
{
    std::array<uint8_t, 16> a{};
    size_t i = 0;
    for (int x : v)
        a[i++] = static_cast<uint8_t>(x);
    return a;
}

} // namespace

TEST(VkxTestTexts, StatusFlags)
{
    // Each of the four low bits adds its own word with a leading space, and the high bits add
    // nothing: 0x0A is 8 + 2 and gives " dfct fmmt", while 0xF0 still reads " OK".
    struct Case {
        uint16_t value;
        const char *text;
    } cases[] = {{0x00, " OK"}, {0xF0, " OK"}, {0x01, " ierr"}, {0x02, " dfct"}, {0x04, " sabo"},
                 {0x08, " fmmt"}, {0x0F, " ierr dfct sabo fmmt"}, {0x0A, " dfct fmmt"}};
    for (const Case &c : cases)
        EXPECT_EQ(VkxStatusFlagsText(c.value), c.text) << c.value;
    // Only the low byte of a status word counts; the fifth word starts a new line.
    EXPECT_EQ(VkxSystemStatusText({0x0101, 0x0200, 0, 4, 8}),
              "S1:  ierr, S2:  OK, S3:  OK, S4:  sabo\rS5:  fmmt");
}

TEST(VkxTestTexts, DoorAndCountingAnswers)
{
    const auto fas = A16({1, 2, 3});
    // Only state 2 reads as open; 1 and 0 both read as closed.
    const auto states = A16({2, 1, 0});
    // The value 2 adds "+ result", but only in a version 0x20 answer: FA 1 loses it under 0x10
    // below.
    const auto extra = A16({2, 1, 2});
    EXPECT_EQ(VkxDoorAnswerText(0x20, 3, fas, states, extra), "D1: open + result\rD2: closed\rD3: closed + result");
    EXPECT_EQ(VkxDoorAnswerText(0x10, 2, fas, states, extra), "D1: open\rD2: closed");
    EXPECT_EQ(VkxDoorAnswerText(0x20, 0, fas, states, extra), "");
    // The two spaces before OK are right: one belongs to the "D1: " label, the other to the flag
    // text.
    EXPECT_EQ(VkxCountingAnswerText(2, fas, A16({0, 3})), "D1:  OK\rD2:  ierr dfct");
    EXPECT_EQ(VkxInvalidFACountText('D', 0x20, 3), "KELO-D v2.0: Invalid function area count 3");
}

TEST(VkxTestTexts, ErrorOtherAndIdentification)
{
    // 'E' 1.0 carries the letter first and the code second.
    EXPECT_EQ(VkxErrorAnswerText(0x10, std::string("I\x05", 2)), "[E 1.0]\r" + VkxErrorText(5));
    EXPECT_EQ(VkxErrorAnswerText(0x20, std::string("\x07", 1)), "[E 2.0]\r" + VkxErrorText(7));
    // An empty payload is read as code 0.
    EXPECT_EQ(VkxErrorAnswerText(0x10, ""), "[E 1.0]\r" + VkxErrorText(0));
    EXPECT_EQ(VkxOtherAnswerText('Q', 0x12, std::string("\x01\xAB", 2)), "[Q 1.2]\r01 AB");
    EXPECT_EQ(VkxIdentificationAnswerText(7, 1234, "KELO-Q60C"), "07 1234: KELO-Q60C");
    // The prefix "07 1234: " takes 9 characters, so 69 would result and the text is cut to 48.
    EXPECT_EQ(VkxIdentificationAnswerText(7, 1234, std::string(60, 'x')).size(), 48u);
    EXPECT_TRUE(VkxIsTelematicsMaster("KELO ZORAVE"));
    EXPECT_FALSE(VkxIsTelematicsMaster("KELO-Q60C"));
}

TEST(VkxTestTexts, BoardingsAndAlightings)
{
    TVkxFAResults plain;
    plain.FA = 2;
    plain.Entries = 1;
    // The third number is the one shown for true, the fourth the one shown for false.
    plain.Records[0] = {0, 0, 3, 4};
    plain.Show = true;
    TVkxFAResults classes;
    classes.FA = 5;
    // With height classes each entry prints its own range, taken from the first two numbers of its
    // record.
    classes.Entries = 2;
    classes.HeightClasses = true;
    classes.Records[0] = {0, 100, 7, 8};
    classes.Records[1] = {100, 250, 9, 10};
    classes.Show = true;
    // A hidden FA between two shown ones must leave neither text nor an empty line behind.
    TVkxFAResults hidden = plain;
    hidden.FA = 9;
    hidden.Show = false;
    EXPECT_EQ(VkxOnOffText({plain, hidden, classes}, true), "D2: 3\rD5: 0-100cm: 7, 100-250cm: 9");
    EXPECT_EQ(VkxOnOffText({plain, hidden, classes}, false), "D2: 4\rD5: 0-100cm: 8, 100-250cm: 10");
    EXPECT_EQ(VkxOnOffText({hidden}, true), "");
}

TEST(VkxTestSweep, AddressOrder)
{
    // The step count includes the start address, and each next address follows from the previous
    // one alone.
    auto sweep = [](int start, int stop, int steps) {
        std::vector<int> seen{start};
        for (int i = 1; i < steps; ++i)
            seen.push_back(VkxNextSweepAddress(start, stop, seen.back()));
        return seen;
    };
    EXPECT_EQ(sweep(1, 3, 5), (std::vector<int>{1, 2, 3, 1, 2}));
    EXPECT_EQ(sweep(5, 5, 3), (std::vector<int>{5, 5, 5}));
    // A start above the stop wraps after 239: 200 to 239 fill places 0 to 39, 1 to 5 fill places
    // 40 to 44, and place 45 is 200 again.
    std::vector<int> wrap = sweep(200, 5, 46);
    ASSERT_EQ(wrap.size(), 46u);
    EXPECT_EQ(wrap[39], 239);
    EXPECT_EQ(wrap[40], 1);
    EXPECT_EQ(wrap[44], 5);
    EXPECT_EQ(wrap[45], 200);
}

TEST(VkxTestReport, MultiLineCellsBecomeSeveralLines)
{
    // The tallest cell sets the number of lines for its row; the other columns stay empty on the
    // added lines, so the separators still match the heading.
    const std::string report = VkxReportText({{"Addr.", "I 1.1", "D 2.0"}, {"1", "a", "D1: open\rD2: closed\rD3: open"}});
    EXPECT_EQ(report, "Addr.;I 1.1;D 2.0\r\n1;a;D1: open\r\n;;D2: closed\r\n;;D3: open\r\n");
    EXPECT_EQ(VkxCellLineCount("a\rb\rc"), 3);
    EXPECT_EQ(VkxCellLineCount(""), 1);
}

TEST(VkxManualWindowRules, Destinations)
{
    const std::vector<std::pair<int, bool>> addresses{{5, true}, {6, false}, {7, true}};
    // Only both flags together give the single address 255; either one alone gives the addresses
    // marked true.
    EXPECT_EQ(VkxManualDestinations(true, true, addresses), (std::vector<int>{255}));
    EXPECT_EQ(VkxManualDestinations(true, false, addresses), (std::vector<int>{5, 7}));
    EXPECT_EQ(VkxManualDestinations(false, true, addresses), (std::vector<int>{5, 7}));
    EXPECT_EQ(VkxManualDestinations(false, false, {}), (std::vector<int>{}));
    for (int a : {1, 239, 255})
        EXPECT_TRUE(VkxManualAddressAllowed(a)) << a;
    for (int a : {0, 240, 254})
        EXPECT_FALSE(VkxManualAddressAllowed(a)) << a;
}
