// The fill level of the CAN frame rings, as the status shows it: whole per cent,
// rounded down (a single entry is not yet 1 %, one short of full is not yet 100 %).
#include "UnitKeloCANCl.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CanBufferFill, PercentIsTruncated)
{
    struct {
        int capacity, entries, percent;
    } cases[] = {
        {1000, 0, 0}, {1000, 1, 0}, {1000, 9, 0}, {1000, 10, 1}, {1000, 999, 99}, {1000, 1000, 100},
        {6000, 59, 0}, {6000, 60, 1}, {3, 2, 66},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " of " + std::to_string(c.capacity));
        std::vector<CanFrameEntry> store(static_cast<size_t>(c.capacity) + 1);
        TCanEvent *event = nullptr;
        TCANBuffer ring(store.data(), c.capacity, &event);
        for (int i = 0; i < c.entries; ++i)
            ring.Put(CanFrameEntry{});
        EXPECT_EQ(ring.Count(), c.entries);
        EXPECT_EQ(ring.FillPercent(), c.percent);
    }
}
