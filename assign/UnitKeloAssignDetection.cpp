#include "UnitKeloAssignDetection.h"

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
    Ticks = 0;
}

int TKeloAssignDetection::Channel(int Position) const
{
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
    if (SensorNumber < 1 || SensorNumber > sensorCount_)
        return;
    TDetectAcc &a = acc_[size_t(SensorNumber - 1)][size_t(ch)];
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
                    const int64_t avg = a.Sum / a.Count;
                    if (avg < std::numeric_limits<int32_t>::min() || avg > std::numeric_limits<int32_t>::max()) {
                        a.Average = 0;
                        meets = false;
                    } else {
                        a.Average = int32_t(avg);
                        meets = Rnge7 ? (a.Average != 0 && a.Average < int32_t(LowLimit))
                                      : (a.Average != 0 && a.Average > int32_t(HighLimit));
                    }
                } else {
                    a.Average = 0;
                }
                all = all && meets;
            }
            hits_[size_t(s)] = all ? hits_[size_t(s)] + 1 : 0;
            bool missing = false;
            for (TDetectAcc &a : acc_[size_t(s)]) {
                if (Ticks >= 10 && a.Count == 0)
                    missing = true;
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

bool ParseLimit(const std::string &Text, long Max, long &Value)
{
    size_t b = Text.find_first_not_of(' '), e = Text.find_last_not_of(' ');
    if (b == std::string::npos)
        return false;
    const std::string t = Text.substr(b, e - b + 1);
    if (t.empty() || t.size() > 6)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    Value = std::stol(t);
    return Value >= 0 && Value <= Max;
}

} // namespace

void TKeloAssignDetection::ApplyLimitsText(const std::string &Text)
{
    const size_t comma = Text.find(',');
    long v = 0;
    if (ParseLimit(Text.substr(0, comma), 255, v))
        LowLimit = uint16_t(v);
    if (comma != std::string::npos && ParseLimit(Text.substr(comma + 1), 4095, v))
        HighLimit = uint16_t(v);
}
