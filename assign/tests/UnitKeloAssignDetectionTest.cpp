// Detection by covering sensors as data: channels, the criterion, the hold time
// and the classification of a tick; the limits switch; values arriving from another
// thread while ticks are evaluated.
#include "UnitKeloAssignDetection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// One tick's worth of values: Value on elements 1..Elements of each sensor in Covered,
// Rest on the others.
void Feed(TKeloAssignDetection &D, int Sensors, int Elements, const std::vector<int> &Covered, int Value, int Rest,
          int Cycles = 3)
{
    for (int c = 0; c < Cycles; ++c)
        for (int s = 1; s <= Sensors; ++s) {
            const bool covered = std::find(Covered.begin(), Covered.end(), s) != Covered.end();
            for (int e = 1; e <= Elements; ++e)
                D.Accumulate(covered ? Value : Rest, s, e);
        }
}

TDetectTickResult Tick(TKeloAssignDetection &D, int Assigned = 0)
{
    return D.Tick([Assigned](int s) { return s == Assigned; });
}

TEST(AssignDetection, ChannelsOfDistanceAndOtherSensors)
{
    TKeloAssignDetection d;
    d.Rnge7 = true;
    d.NineElements = true;
    const int rnge7[10] = {-1, 0, -1, 1, -1, 2, -1, 3, -1, -1};
    for (int p = 0; p <= 9; ++p)
        EXPECT_EQ(d.Channel(p), rnge7[p]) << p;
    // An RNGE7 table whose sensors do not all have nine elements counts 1..4.
    d.NineElements = false;
    EXPECT_EQ(d.Channel(3), 2);
    EXPECT_EQ(d.Channel(5), -1);
    d.Rnge7 = false;
    EXPECT_EQ(d.Channel(1), 0);
    EXPECT_EQ(d.Channel(4), 3);
    EXPECT_EQ(d.Channel(0), -1);
}

TEST(AssignDetection, ACoveredDistanceSensorIsIdentifiedAfterEightTicks)
{
    TKeloAssignDetection d;
    d.Rnge7 = true;
    d.NineElements = true;
    d.Start(3);
    for (int t = 1; t <= 7; ++t) {
        // Elements 2, 4, 6, 8 and 9 of the covered sensor stay far: they do not count.
        for (int c = 0; c < 3; ++c)
            for (int s = 1; s <= 3; ++s)
                for (int e = 1; e <= 9; ++e)
                    d.Accumulate(s == 2 && e % 2 == 1 && e < 9 ? 40 : 200, s, e);
        const TDetectTickResult r = Tick(d);
        EXPECT_EQ(r.State, dsPending1) << t;
        EXPECT_EQ(r.Pending, 2);
    }
    Feed(d, 3, 9, {2}, 40, 200);
    const TDetectTickResult r = Tick(d);
    EXPECT_EQ(r.State, dsIdentified);
    EXPECT_EQ(r.Identified, 2);
}

TEST(AssignDetection, TheStateOfATick)
{
    struct Case {
        const char *name;
        bool rnge7;
        std::vector<int> covered;
        int value, ticks, assigned;
        TDetectState state;
    } cases[] = {
        {"amplitude above the high limit", false, {1}, 3500, 8, 0, dsIdentified},
        {"amplitude at the high limit", false, {1}, 3000, 8, 0, dsIdle},
        {"distance at the low limit", true, {1}, 90, 8, 0, dsIdle},
        {"distance of 0 never counts", true, {1}, 0, 8, 0, dsIdle},
        {"two covered at once", false, {1, 3}, 4000, 8, 0, dsAmbiguous},
        {"two pending", false, {1, 3}, 4000, 3, 0, dsPendingN},
        {"already assigned", false, {3}, 4000, 8, 3, dsAlready},
        {"nothing covered", false, {}, 4000, 8, 0, dsIdle},
    };
    for (const Case &c : cases) {
        TKeloAssignDetection d;
        d.Rnge7 = c.rnge7;
        d.NineElements = false;
        d.Start(3);
        TDetectTickResult r;
        for (int t = 0; t < c.ticks; ++t) {
            Feed(d, 3, 4, c.covered, c.value, c.rnge7 ? 200 : 500);
            r = Tick(d, c.assigned);
        }
        EXPECT_EQ(r.State, c.state) << c.name;
    }
}

TEST(AssignDetection, UncoveredInTheEighthTickStartsOver)
{
    TKeloAssignDetection d;
    d.Start(2);
    for (int t = 0; t < 7; ++t) {
        Feed(d, 2, 4, {1}, 4000, 500);
        EXPECT_EQ(Tick(d).State, dsPending1);
    }
    Feed(d, 2, 4, {}, 4000, 500);
    EXPECT_EQ(Tick(d).State, dsIdle);
    EXPECT_EQ(d.Hits(1), 0u);
}

// The installer still covers the sensor just identified when the next position is prompted:
// it is already assigned, and the very next tick says so. The values that came during the
// pause count in that tick.
TEST(AssignDetection, TheNextPositionOnlyRestartsTheTicks)
{
    TKeloAssignDetection d;
    d.Start(2);
    TDetectTickResult r;
    for (int t = 0; t < 8; ++t) {
        Feed(d, 2, 4, {1}, 4000, 500);
        r = Tick(d);
    }
    ASSERT_EQ(r.State, dsIdentified);
    Feed(d, 2, 4, {1}, 4000, 500);   // during the pause before the next prompt
    d.NextPosition();
    EXPECT_EQ(d.Ticks, 0u);
    EXPECT_EQ(d.Hits(1), 8u);
    r = Tick(d, 1);
    EXPECT_EQ(r.State, dsAlready);
    EXPECT_EQ(r.Identified, 1);
    EXPECT_EQ(d.Ticks, 1u);
}

TEST(AssignDetection, ASensorWithoutValuesIsACommunicationErrorAfterTenTicks)
{
    TKeloAssignDetection d;
    d.Start(2);
    for (int t = 1; t <= 12; ++t) {
        // Sensor 2's fourth element never arrives.
        for (int e = 1; e <= 4; ++e)
            d.Accumulate(500, 1, e);
        for (int e = 1; e <= 3; ++e)
            d.Accumulate(500, 2, e);
        const TDetectTickResult r = Tick(d);
        EXPECT_EQ(r.State, t >= 10 ? dsCommError : dsIdle) << t;
        EXPECT_EQ(d.Missing(2), t >= 10);
        EXPECT_FALSE(d.Missing(1));
    }
    // Out-of-range sensors and positions are ignored.
    d.Accumulate(4000, 0, 1);
    d.Accumulate(4000, 3, 1);
    d.Accumulate(4000, 1, 5);
}

// A value with a limit that is none is named and changes no limit (the other one given neither:
// a detection with one limit of it and one of its own would find other sensors covered than
// either); a limit left out keeps its value.
TEST(AssignDetection, DetectionLimitsSwitch)
{
    const std::string none = "names no limit: give the low limit (0..255) and the high limit (0..4095), separated by a "
                             "comma: the detection keeps its limits 90 and 3000.";
    const struct {
        const char *text;
        int low, high;
        std::string said;
    } cases[] = {
        {"50,2500", 50, 2500, ""},
        {"300,2500", 90, 3000,
         "-DETECTIONLIMITS 300,2500 names the low limit \"300\", which is no whole number in 0..255: the detection "
         "keeps its limits 90 and 3000."},
        {"50", 50, 3000, ""},
        {",2000", 90, 2000, ""},
        {"50,abc", 90, 3000,
         "-DETECTIONLIMITS 50,abc names the high limit \"abc\", which is no whole number in 0..4095: the detection "
         "keeps its limits 90 and 3000."},
        {"x,y", 90, 3000,
         "-DETECTIONLIMITS x,y names the low limit \"x\", which is no whole number in 0..255, and the high limit "
         "\"y\", which is no whole number in 0..4095: the detection keeps its limits 90 and 3000."},
        {"255,4095", 255, 4095, ""},
        {"-1,4096", 90, 3000,
         "-DETECTIONLIMITS -1,4096 names the low limit \"-1\", which is no whole number in 0..255, and the high "
         "limit \"4096\", which is no whole number in 0..4095: the detection keeps its limits 90 and 3000."},
        {"+50,0x100", 90, 3000,
         "-DETECTIONLIMITS +50,0x100 names the low limit \"+50\", which is no whole number in 0..255, and the high "
         "limit \"0x100\", which is no whole number in 0..4095: the detection keeps its limits 90 and 3000."},
        {"", 90, 3000, "-DETECTIONLIMITS " + none},
        {" , ", 90, 3000, "-DETECTIONLIMITS , " + none},
        {" 60 , 2600 ", 60, 2600, ""},
    };
    for (const auto &c : cases) {
        TKeloAssignDetection d;
        // The rule of the switch's value says what the detection would say.
        EXPECT_EQ(TKeloAssignDetection::LimitsError(c.text), c.said) << c.text;
        EXPECT_EQ(d.ApplyLimitsText(c.text), c.said) << c.text;
        EXPECT_EQ(d.LowLimit, c.low) << c.text;
        EXPECT_EQ(d.HighLimit, c.high) << c.text;
    }
    // A refused value names the limits the detection has, not the defaults.
    TKeloAssignDetection d;
    ASSERT_EQ(d.ApplyLimitsText("40,1000"), "");
    EXPECT_EQ(d.ApplyLimitsText("40,x"), "-DETECTIONLIMITS 40,x names the high limit \"x\", which is no whole number in "
                                         "0..4095: the detection keeps its limits 40 and 1000.");
    EXPECT_EQ(d.LowLimit, 40);
    EXPECT_EQ(d.HighLimit, 1000);
}

TEST(AssignDetection, ValuesFromAnotherThreadWhileTicksAreEvaluated)
{
    TKeloAssignDetection d;
    d.Start(4);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0};
    std::thread producer([&] {
        while (!stop.load()) {
            for (int s = 1; s <= 4; ++s)
                for (int e = 1; e <= 4; ++e)
                    d.Accumulate(s == 3 ? 4000 : 500, s, e);
            rounds.fetch_add(1);
        }
    });
    // Each tick comes after at least one whole round of values, however the two threads are
    // scheduled: the eighth identifies sensor 3.
    TDetectTickResult r;
    for (int t = 0; t < 32 && r.State != dsIdentified; ++t) {
        const uint64_t seen = rounds.load();
        while (rounds.load() < seen + 2)
            std::this_thread::yield();
        r = d.Tick(nullptr);
    }
    stop = true;
    producer.join();
    EXPECT_EQ(r.State, dsIdentified);
    EXPECT_EQ(r.Identified, 3);
}

} // namespace
