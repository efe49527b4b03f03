// The signal ring: its counts and overwriting, and one producer with one reader
// on two threads.
#include "UnitKeloSignalRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(SignalRingBuffer, KeepsTheNewestRecordsAndMarksTheOverflow)
{
    TKeloSignalRingBuffer ring(2, 3);
    for (uint16_t i = 1; i <= 5; ++i) {
        const uint16_t record[2] = {i, uint16_t(i * 10)};
        ring.Push(record, 2);
        EXPECT_EQ(ring.Overflow(), i >= 4) << i;
    }
    EXPECT_EQ(ring.Count(), 3);
    EXPECT_EQ(ring.WriteIndex(), 2);
    std::vector<uint16_t> r;
    ASSERT_TRUE(ring.Newest(0, r));
    EXPECT_EQ(r, (std::vector<uint16_t>{5, 50}));
    ASSERT_TRUE(ring.Newest(2, r));
    EXPECT_EQ(r, (std::vector<uint16_t>{3, 30}));
    EXPECT_FALSE(ring.Newest(3, r));
    const auto all = ring.Snapshot();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front()[0], 3);
    EXPECT_EQ(all.back()[0], 5);
    // A short record is padded, a long one cut.
    const uint16_t one[1] = {7};
    ring.Push(one, 1);
    ASSERT_TRUE(ring.Newest(0, r));
    EXPECT_EQ(r, (std::vector<uint16_t>{7, 0}));
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.WriteIndex(), 0);
    EXPECT_FALSE(ring.Overflow());
}

TEST(SignalRingBuffer, RefusesSizesThatCannotBeHeld)
{
    EXPECT_THROW(TKeloSignalRingBuffer(0, 3), std::invalid_argument);
    EXPECT_THROW(TKeloSignalRingBuffer(3, 0), std::invalid_argument);
    EXPECT_THROW(TKeloSignalRingBuffer(65536, 65536), std::invalid_argument);
}

TEST(SignalRingBuffer, ProducerAndReaderOnTwoThreads)
{
    // Each record holds its number in every word: a reader that ever sees a record
    // mixed from two pushes has caught a torn write.
    constexpr int Words = 64, Records = 20000;
    TKeloSignalRingBuffer ring(Words, 50);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<uint16_t> record(Words);
        for (int i = 1; i <= Records; ++i) {
            std::fill(record.begin(), record.end(), uint16_t(i));
            ring.Push(record);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    uint16_t last = 0;
    bool backwards = false;
    std::vector<uint16_t> r;
    while (!done.load() || reads == 0) {
        if (!ring.Newest(0, r))
            continue;
        ++reads;
        for (uint16_t w : r)
            torn += w != r[0];
        backwards = backwards || r[0] < last;
        last = r[0];
        for (const auto &rec : ring.Snapshot())
            for (uint16_t w : rec)
                torn += w != rec[0];
    }
    producer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(backwards);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(ring.Count(), 50);
    ASSERT_TRUE(ring.Newest(0, r));
    EXPECT_EQ(r[0], uint16_t(Records));
}

} // namespace
