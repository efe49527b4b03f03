/*
 * Condenses a stream of sensor values into a verdict on which sensor is being covered. Accumulate
 * sums values per sensor and channel; Tick averages and empties those sums, counts the consecutive
 * ticks in which a sensor met the criterion on all channels, and classifies the outcome. Start has
 * to size the arrays first, because until then Accumulate drops what it gets. Sums, hits and
 * missing marks are shared under lock_. The last part parses the text with the two limits and
 * takes it whole or not at all.
 */
#include "UnitKeloAssignDetection.h"

#include "SysUtils.h"
#include "UnitKeloQ60Naming.h"

#include <algorithm>
#include <limits>

void TKeloAssignDetection::Start(int SensorCount)
{
    std::lock_guard<std::mutex> g(lock_);
    sensorCount_ = SensorCount > 0 ? SensorCount : 0;
    acc_.assign(size_t(sensorCount_), {});
    hits_.assign(size_t(sensorCount_), 0);
    missing_.assign(size_t(sensorCount_), false);
    Ticks = 0;
}

void TKeloAssignDetection::NextPosition()
{
    // Hits and values carry over: a sensor still covered after its identification counts as
    // already assigned at once, not only after a new hold time.
    std::lock_guard<std::mutex> g(lock_);
    // Also restarts the grace period for missing values, which Tick reports only from its tenth
    // tick on.
    Ticks = 0;
}

int TKeloAssignDetection::Channel(int Position) const
{
    // Odd positions 1, 3, 5, 7 map to channels 0 to 3; position 5 gives (5 - 1) / 2 = 2.
    if (Rnge7 && NineElements) {
        // A distance sensor's even elements and its ninth carry no distance.
        if (Position == 1 || Position == 3 || Position == 5 || Position == 7)
            return (Position - 1) / 2;
        return -1;
    }
    return Position >= 1 && Position <= 4 ? Position - 1 : -1;
}

void TKeloAssignDetection::Accumulate(int Value, int SensorNumber, int Position)
{
    const int ch = Channel(Position);
    if (ch < 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    // Checked under the lock, since Start may resize the arrays from another thread.
    if (SensorNumber < 1 || SensorNumber > sensorCount_)
        return;
    TDetectAcc &a = acc_[size_t(SensorNumber - 1)][size_t(ch)];
    // Tested before adding, because signed overflow is undefined; at the edge the sum restarts
    // with the newest value.
    if (a.Count == std::numeric_limits<int32_t>::max() ||
        (Value > 0 && a.Sum > std::numeric_limits<int64_t>::max() - Value) ||
        (Value < 0 && a.Sum < std::numeric_limits<int64_t>::min() - Value)) {
        a.Sum = Value;
        a.Count = 1;
        return;
    }
    a.Sum += Value;
    a.Count += 1;
}

TDetectTickResult TKeloAssignDetection::Tick(const std::function<bool(int Sensor)> &AlreadyAssigned)
{
    Ticks = Ticks == std::numeric_limits<uint32_t>::max() ? 1 : Ticks + 1;
    int identified = 0, pending = 0, lastIdentified = 0, lastPending = 0;
    bool anyMissing = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (int s = 0; s < sensorCount_; ++s) {
            bool all = true;
            for (TDetectAcc &a : acc_[size_t(s)]) {
                bool meets = false;
                if (a.Count != 0) {
                    // Integer division truncates towards zero: a sum of 3 over 4 values averages
                    // 0, which meets neither criterion.
                    const int64_t avg = a.Sum / a.Count;
                    if (avg < std::numeric_limits<int32_t>::min() || avg > std::numeric_limits<int32_t>::max()) {
                        a.Average = 0;
                        meets = false;
                    } else {
                        a.Average = int32_t(avg);
                        // Both comparisons are strict: with the default limits 89 meets the first
                        // and 90 does not, 3001 meets the second and 3000 does not.
                        meets = Rnge7 ? (a.Average != 0 && a.Average < int32_t(LowLimit))
                                      : (a.Average != 0 && a.Average > int32_t(HighLimit));
                    }
                } else {
                    a.Average = 0;
                }
                all = all && meets;
            }
            // A single failing or empty channel resets the count; with HoldSeconds at 2, eight
            // good ticks in a row are needed.
            hits_[size_t(s)] = all ? hits_[size_t(s)] + 1 : 0;
            bool missing = false;
            for (TDetectAcc &a : acc_[size_t(s)]) {
                if (Ticks >= 10 && a.Count == 0)
                    missing = true;
                // Emptied every tick, so the next average covers only values that arrive after
                // this one.
                a = {};
            }
            missing_[size_t(s)] = missing;
            if (missing) {
                anyMissing = true;
                continue;
            }
            if (hits_[size_t(s)] >= HoldTicks()) {
                ++identified;
                lastIdentified = s + 1;
            } else if (hits_[size_t(s)] > 0) {
                ++pending;
                lastPending = s + 1;
            }
        }
    }
    TDetectTickResult r;
    r.Identified = lastIdentified;
    r.Pending = lastPending;
    // Missing values outrank everything else, and one identified sensor wins over others still
    // pending. AlreadyAssigned runs after lock_ is released, so it may call Hits or Missing
    // without deadlocking on the non-recursive mutex.
    if (anyMissing)
        r.State = dsCommError;
    else if (identified == 1 && AlreadyAssigned && AlreadyAssigned(lastIdentified))
        r.State = dsAlready;
    else if (identified == 1)
        r.State = dsIdentified;
    else if (identified > 1)
        r.State = dsAmbiguous;
    else if (pending == 0)
        r.State = dsIdle;
    else
        r.State = pending == 1 ? dsPending1 : dsPendingN;
    return r;
}

uint32_t TKeloAssignDetection::Hits(int Sensor) const
{
    std::lock_guard<std::mutex> g(lock_);
    return Sensor >= 1 && Sensor <= sensorCount_ ? hits_[size_t(Sensor - 1)] : 0;
}

bool TKeloAssignDetection::Missing(int Sensor) const
{
    std::lock_guard<std::mutex> g(lock_);
    return Sensor >= 1 && Sensor <= sensorCount_ && missing_[size_t(Sensor - 1)];
}

namespace {

constexpr int MaxLowLimit = 255;
constexpr int MaxHighLimit = 4095;

// The limits Text names over Low and High, or why it names none that can be taken ('' when
// it can).
std::string LimitsOf(const std::string &Text, uint16_t &Low, uint16_t &High)
{
    // Without a comma the whole text is the low limit, so "80" leaves the high one unchanged.
    const size_t comma = Text.find(',');
    const std::string low = Trim(Text.substr(0, comma));
    const std::string high = comma == std::string::npos ? std::string() : Trim(Text.substr(comma + 1));
    const std::string given = Trim(Text).empty() ? std::string("-DETECTIONLIMITS") : "-DETECTIONLIMITS " + Trim(Text);
    const std::string kept = "the detection keeps its limits " + std::to_string(Low) + " and " + std::to_string(High) + ".";
    if (low.empty() && high.empty())
        return given + " names no limit: give the low limit (0.." + std::to_string(MaxLowLimit) +
               ") and the high limit (0.." + std::to_string(MaxHighLimit) + "), separated by a comma: " + kept;
    std::string refused;
    // Working copies keep a refusal free of side effects: "80,5000" fails on 5000, and the valid
    // 80 is not taken either.
    uint16_t newLow = Low, newHigh = High;
    auto take = [&](const std::string &Item, const char *Name, int Max, uint16_t &Limit) {
        int v = 0;
        if (Item.empty())
            return;
        if (ParseSwitchNumber(Item, v) && v <= Max) {
            Limit = uint16_t(v);
            return;
        }
        // Collects instead of returning, so one sentence can name both bad items.
        refused += std::string(refused.empty() ? "" : ", and ") + "the " + Name + " \"" + Item +
                   "\", which is no whole number in 0.." + std::to_string(Max);
    };
    take(low, "low limit", MaxLowLimit, newLow);
    take(high, "high limit", MaxHighLimit, newHigh);
    if (!refused.empty())
        return given + " names " + refused + ": " + kept;
    Low = newLow;
    High = newHigh;
    return std::string();
}

} // namespace

std::string TKeloAssignDetection::LimitsError(const std::string &Text)
{
    // Checks against local copies of the defaults, so no detection object is needed or changed.
    uint16_t low = DefaultLowLimit, high = DefaultHighLimit;
    return LimitsOf(Text, low, high);
}

std::string TKeloAssignDetection::ApplyLimitsText(const std::string &Text)
{
    return LimitsOf(Text, LowLimit, HighLimit);
}
