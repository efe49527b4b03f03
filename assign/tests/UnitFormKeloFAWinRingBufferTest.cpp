// The invisible function-area window: decoding a batch of cycles, the element
// positions handed to the owner, the ring it keeps, and the events it takes,
// among them a counting piece cut short.
#include "UnitFormKeloFAWinRingBuffer.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Value {
    uint16_t value, index, position;
    uint8_t sensor, element, areaElement, fa;
};

class FAWinRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTerminating = false;
        TKeloDevInfo info;
        info.Kind = KeloKindFA;
        fa = std::make_unique<TKeloFACom>(info);
        fa->FANo = 2;
        fa->CycleTime = 20000;
        info.Kind = KeloKindSensor;
        for (int s = 0; s < 2; ++s) {
            sensors[s] = std::make_unique<TKeloSenCom>(info);
            sensors[s]->AnaIndex = uint8_t(s + 3);
            sensors[s]->SetAreaElement(1, uint8_t(s + 1));
        }
        // Sensor 3 with elements 1, 2 and again 1; sensor 4 with element 7.
        const struct {
            int sensor;
            uint8_t elemNo;
        } layout[4] = {{0, 1}, {0, 2}, {0, 1}, {1, 7}};
        fa->CycleTab->ElemCount = 4;
        for (int i = 0; i < 4; ++i) {
            TKeloCycleTabElem *e = fa->CycleTab->GetElem(i);
            e->Sensor = sensors[layout[i].sensor].get();
            e->ElemNo = layout[i].elemNo;
        }
    }
    std::unique_ptr<TFormKeloFAWinRingBuffer> Make(uint32_t DurationUs)
    {
        auto w = std::make_unique<TFormKeloFAWinRingBuffer>(
            false, DurationUs, 0, 0, 0,
            [this](uint16_t v, uint16_t i, uint16_t p, uint8_t s, uint8_t e, uint8_t a, uint8_t f) {
                values.push_back({v, i, p, s, e, a, f});
            },
            fa.get());
        fa->Window = w.get();
        return w;
    }
    static std::string Cycle(std::initializer_list<uint16_t> v)
    {
        std::string s;
        for (uint16_t x : v) {
            s += char(x & 0xFF);
            s += char(x >> 8);
        }
        return s;
    }
    std::unique_ptr<TKeloFACom> fa;
    std::unique_ptr<TKeloSenCom> sensors[2];
    std::vector<Value> values;
};

TEST_F(FAWinRing, OnlyTheLastCycleOfABatchReachesTheOwnerAndAllReachTheRing)
{
    auto w = Make(3 * 20000);
    ASSERT_TRUE(w->Ring);
    EXPECT_EQ(w->Ring->Capacity(), 3);
    EXPECT_EQ(w->Ring->RecordWords(), 4);
    std::string data = Cycle({1, 2, 3, 4}) + Cycle({5, 6, 7, 8}) + Cycle({0x1FF, 0x800, 300, 4095});
    w->ShowCycleValues(3, data);
    EXPECT_TRUE(values.empty());   // not receiving yet
    w->StartReceiving();
    w->ShowCycleValues(3, data);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].value, 0x1FF);
    EXPECT_EQ(values[1].value, 0x800);
    EXPECT_EQ(values[3].value, 4095);
    // Positions within the sensor: the repeated element 1 takes the first one's place.
    EXPECT_EQ(values[0].position, 1);
    EXPECT_EQ(values[1].position, 2);
    EXPECT_EQ(values[2].position, 1);
    EXPECT_EQ(values[3].position, 1);
    EXPECT_EQ(values[0].sensor, 3);
    EXPECT_EQ(values[3].sensor, 4);
    EXPECT_EQ(values[3].element, 7);
    EXPECT_EQ(values[3].areaElement, 2);
    EXPECT_EQ(values[0].fa, 2);
    EXPECT_EQ(w->Cycles, 3u);
    EXPECT_EQ(w->Ring->Count(), 3);
    std::vector<uint16_t> oldest;
    ASSERT_TRUE(w->Ring->Newest(2, oldest));
    EXPECT_EQ(oldest, (std::vector<uint16_t>{1, 2, 3, 4}));
    // Data shorter than the table: the missing values are 0.
    values.clear();
    std::string shortData = Cycle({9, 10}) + std::string(1, '\x05');
    w->ShowCycleValues(1, shortData);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1].value, 10);
    EXPECT_EQ(values[2].value, 5);
    EXPECT_EQ(values[3].value, 0);
    w->CloseWindow();
    EXPECT_EQ(fa->Window, nullptr);
}

TEST_F(FAWinRing, DoorAndCountingEvents)
{
    auto w = Make(0);
    EXPECT_FALSE(w->Ring);
    w->StartReceiving();
    std::string open("\x02", 1), closed("\x01", 1);
    w->HandleFAEvent(1, open);
    w->HandleFAEvent(1, open);   // the same state again: no entry
    ASSERT_EQ(w->DoorChanges.size(), 1u);
    EXPECT_EQ(w->DoorChanges[0], 0x80000001u);
    EXPECT_TRUE(w->DoorOpen);
    w->HandleFAEvent(1, closed);
    EXPECT_FALSE(w->DoorOpen);
    EXPECT_EQ(w->DoorChanges.size(), 2u);
    std::string announce("\x02", 1);
    w->HandleFAEvent(2, announce);
    EXPECT_TRUE(w->CountExpected);
    // The last piece of a text cut for all areas can be shorter than a count: it is no count.
    std::string piece("\x01\x00\x00\x05\x00", 5);
    w->HandleFAEvent(3, piece);
    EXPECT_TRUE(w->CountExpected);
    EXPECT_EQ(w->CountIn, 0);
    std::string count("\x01\x02\x03\x05\x01\x07\x00", 7);
    w->HandleFAEvent(3, count);
    EXPECT_FALSE(w->CountExpected);
    EXPECT_EQ(w->CountIn, 0x105);
    EXPECT_EQ(w->CountOut, 7);
    EXPECT_EQ(w->CountBytes[2], 3);
    // Without an announcement a count is not taken.
    std::string again("\x01\x02\x03\x09\x00\x09\x00", 7);
    w->HandleFAEvent(3, again);
    EXPECT_EQ(w->CountIn, 0x105);
    std::string empty;
    w->HandleFAEvent(1, empty);
    w->HandleFAEvent(4, empty);
}

TEST(FAWinRingCreate, AWindowNeedsAnArea)
{
    EXPECT_THROW(TFormKeloFAWinRingBuffer(false, 0, 0, 0, 0, nullptr, nullptr), std::invalid_argument);
}

} // namespace
