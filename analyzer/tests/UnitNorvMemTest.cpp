/*
 * Checks InsertSegment and DeleteSegment on the plain segment table, whose places count from 1 to
 * Count and which refuses a place outside its range.
 */
#include "UnitNorvMem.h"

#include <gtest/gtest.h>

namespace {
TNorvMemSegment Seg(uint32_t s, uint32_t e, uint8_t t = 2) { return TNorvMemSegment{s, e, t}; }
}

TEST(SegmentTable, InsertMovesTheRestUpAndRefusesBadPlaces)
{
    TNorvMemSegmentTable t;
    EXPECT_FALSE(InsertSegment(Seg(1, 2), 0, t));
    EXPECT_FALSE(InsertSegment(Seg(1, 2), 2, t)); // beyond Count + 1
    ASSERT_TRUE(InsertSegment(Seg(10, 19), 1, t));
    ASSERT_TRUE(InsertSegment(Seg(30, 39), 2, t));
    // Place 2 is taken, so 30..39 has to move to place 3 before the new entry goes in.
    ASSERT_TRUE(InsertSegment(Seg(20, 29), 2, t));
    ASSERT_EQ(t.Count, 3);
    EXPECT_EQ(t.Items[1], Seg(10, 19));
    EXPECT_EQ(t.Items[2], Seg(20, 29));
    EXPECT_EQ(t.Items[3], Seg(30, 39));
}

TEST(SegmentTable, FullTableTakesNoMore)
{
    TNorvMemSegmentTable t;
    // The place goes in as a uint8_t, which just holds 255, the size of the table.
    for (int i = 1; i <= MaxMemSegments; ++i)
        ASSERT_TRUE(InsertSegment(Seg(uint32_t(i) * 16, uint32_t(i) * 16 + 1), uint8_t(i), t));
    EXPECT_EQ(t.Count, 255);
    const TNorvMemSegment last = t.Items[255];
    // Place 1 would push out the last entry; the table stays as it was instead.
    EXPECT_FALSE(InsertSegment(Seg(0, 1), 1, t));
    EXPECT_EQ(t.Count, 255);
    EXPECT_EQ(t.Items[1], Seg(16, 17));
    EXPECT_EQ(t.Items[255], last);
}

TEST(SegmentTable, DeleteMovesTheRestDownAndEmptiesTheLastPlace)
{
    TNorvMemSegmentTable t;
    EXPECT_FALSE(DeleteSegment(1, t)); // empty table
    InsertSegment(Seg(10, 19), 1, t);
    InsertSegment(Seg(20, 29), 2, t);
    InsertSegment(Seg(30, 39), 3, t);
    EXPECT_FALSE(DeleteSegment(0, t));
    // Count + 1 is a place to insert at, but not one to delete.
    EXPECT_FALSE(DeleteSegment(4, t));
    ASSERT_TRUE(DeleteSegment(1, t));
    EXPECT_EQ(t.Count, 2);
    EXPECT_EQ(t.Items[1], Seg(20, 29));
    EXPECT_EQ(t.Items[2], Seg(30, 39));
    EXPECT_EQ(t.Items[3], TNorvMemSegment{});
}
