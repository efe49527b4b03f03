// The rules of the sensor update dialogs that need no window.
#include "UnitUpdateRules.h"

#include <gtest/gtest.h>

namespace {

using Plan = std::vector<std::pair<int, uint8_t>>;

// Builds an image with eight signed 16-bit offsets, two bytes apart from byte 48 to byte 63. It
// stores no checksum, so a test that needs one must have it computed.
TEepromImage Offsets(std::array<int, 8> v)
{
    TEepromImage m{};
    m[1] = 16;
    for (int i = 0; i < 8; ++i)
        SetImageSmallInt(m, 48 + 2 * i, v[static_cast<size_t>(i)]);
    return m;
}

} // namespace

TEST(UpdateRulesTest, DistinctAddressesTakeTheRowsOutOfPlace)
{
    // Addresses that already are 1 to n in some order need no plan, even when they do not follow
    // the rows.
    EXPECT_FALSE(DistinctAddressPlan({1, 2, 3}).has_value());
    EXPECT_FALSE(DistinctAddressPlan({3, 2, 1}).has_value());
    // Row 1 already holds 2, the address of its position, and is left out; rows 0 and 2 get 1 and
    // 3.
    EXPECT_EQ(DistinctAddressPlan({4, 2, 1}), (Plan{{0, 1}, {2, 3}}));
    EXPECT_EQ(DistinctAddressPlan({5, 5}), (Plan{{0, 1}, {1, 2}}));
    // The addresses differ, but 3 lies beyond the two rows, so row 1 is renumbered to 2.
    EXPECT_EQ(DistinctAddressPlan({1, 3}), (Plan{{1, 2}}));
    // Positions above 31 are no logical addresses: those rows are left alone.
    std::vector<uint8_t> many(33, 0);
    const auto plan = DistinctAddressPlan(many);
    ASSERT_TRUE(plan.has_value());
    // Of 33 rows, the first 31 get the addresses 1 to 31; rows 31 and 32 are missing from the
    // plan.
    EXPECT_EQ(plan->size(), 31u);
    EXPECT_EQ(plan->back(), (std::pair<int, uint8_t>{30, 31}));
}

TEST(UpdateRulesTest, LogicalAddressRowsDifferInAddressOrRole)
{
    // Row 0 is equal in both lists, row 1 differs in the second value and row 2 in the first.
    EXPECT_EQ(LogicalAddressRows({{1, 1}, {2, 2}, {3, 1}}, {{1, 1}, {2, 1}, {4, 1}}), (std::vector<int>{1, 2}));
    EXPECT_TRUE(LogicalAddressRows({{1, 1}}, {{1, 1}}).empty());
}

TEST(UpdateRulesTest, EmulationOffsetsAreJudgedAsTheirUsersNeed)
{
    // One set of offsets with the verdict of each check. The two plausibility columns differ in
    // the entry's Atmel flag, and complete applies with that flag set.
    struct Case {
        std::array<int, 8> values;
        bool valid, plausibleAtmel, plausiblePlain, complete;
    };
    // The cases vary one thing at a time: equal pairs with a zero second value, one pair that
    // deviates (26), a second value of -3, and all zeros, which pass just for an entry without the
    // Atmel flag.
    const std::vector<Case> cases = {
        {{27, 0, 27, 0, 27, 0, 27, 0}, true, true, false, false},
        {{27, 0, 27, 0, 26, 0, 27, 0}, false, false, false, false},
        {{27, -3, 27, -3, 27, -3, 27, -3}, false, true, false, true},
        {{0, 0, 0, 0, 0, 0, 0, 0}, false, false, true, false},
    };
    for (const Case &c : cases) {
        TSensorEntry e;
        e.WorkImage = Offsets(c.values);
        EXPECT_EQ(HasValidOffsets(e.WorkImage), c.valid) << OffsetsText(e.WorkImage);
        e.Atmel = 1;
        EXPECT_EQ(EmulationOffsetsPlausible(e).first, c.plausibleAtmel) << OffsetsText(e.WorkImage);
        EXPECT_EQ(CorrectionParamsComplete(e).first, c.complete) << OffsetsText(e.WorkImage);
        // The same image is judged again without the flag, where the correction parameters are
        // incomplete in each case.
        e.Atmel = 0;
        EXPECT_EQ(EmulationOffsetsPlausible(e).first, c.plausiblePlain) << OffsetsText(e.WorkImage);
        EXPECT_FALSE(CorrectionParamsComplete(e).first);
    }
    TSensorEntry e;
    // -32768 is the lowest 16-bit value and shows that the sign survives storing and reading.
    e.WorkImage = Offsets({27, -3, 1, 2, 3, 4, 5, -32768});
    EXPECT_EQ(CorrectionParamsComplete(e).second, "27,-3,1,2,3,4,5,-32768");
    // Writes 27 and 0 into each pair and also renews the checksum, which the image did not have
    // before.
    FillInOffsets(e.WorkImage, 27);
    EXPECT_EQ(OffsetsText(e.WorkImage), "27,0,27,0,27,0,27,0");
    EXPECT_TRUE(IsImageChecksumValid(e.WorkImage));
}

TEST(UpdateRulesTest, ProgressSegmentsAndHints)
{
    // 5 of 10 segments: 1 of 4 is 2.5, rounded to the even 2, truncated to 2; 3 of 8 is 3.75.
    EXPECT_EQ(FilledSegments(1, 10, 4, false), 2);
    // 10 * 3 / 8 = 3.75 is rounded to 4 here and cut to 3 in the next line.
    EXPECT_EQ(FilledSegments(3, 10, 8, false), 4);
    EXPECT_EQ(FilledSegments(3, 10, 8, true), 3);
    // A total of zero gives no segments instead of a division by zero.
    EXPECT_EQ(FilledSegments(3, 10, 0, false), 0);
    // 10 * 9 / 8 = 11.25 is capped at the 10 segments there are.
    EXPECT_EQ(FilledSegments(9, 10, 8, true), 10);
    EXPECT_EQ(UpdateRowHint(0, 1, 2, ""), "");
    // One step of three is 33.3 %.
    EXPECT_EQ(UpdateRowHint(1, 1, 3, ""), "The update procedure is in progress... (currently at 33.3 %)");
    EXPECT_EQ(UpdateRowHint(2, 3, 3, ""), "The update procedure has been successfully finished.");
    EXPECT_EQ(UpdateRowHint(3, 0, 3, "Boom"), "The update procedure has been aborted due to an error:\n\rBoom");
    EXPECT_EQ(MasterSlaveText(2), "Slave");
    EXPECT_EQ(MasterSlaveText(0), "?");
    EXPECT_EQ(CanSpeedText(3), "125 kBit/s");
    EXPECT_EQ(CanSpeedText(4), "???");
}
