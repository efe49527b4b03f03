#pragma once
// Detection by covering sensors, as data: the values of every element of the
// newest cycle are summed per sensor and channel; each tick (250 ms) the averages
// are compared with the criterion and a sensor whose four channels all met it for
// 4 x HoldSeconds consecutive ticks counts as identified. The accumulators are
// guarded by one lock: values and ticks may come from different threads. Qt-free.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TDetectAcc {
    int64_t Sum = 0;
    int32_t Count = 0;
    int32_t Average = 0;
};

// The classification of a tick, in the order the first applying one wins.
enum TDetectState : uint8_t {
    dsIdle = 0,        // no sensor pending
    dsPending1 = 1,    // exactly one sensor pending
    dsPendingN = 2,    // several sensors pending
    dsAmbiguous = 3,   // more than one sensor identified
    dsIdentified = 4,  // exactly one sensor identified
    dsCommError = 5,   // some sensor misses values
    dsAlready = 6,     // the one identified sensor is already assigned
};

struct TDetectTickResult {
    TDetectState State = dsIdle;
    int Identified = 0;   // sensor number 1..n of the last identified sensor (0: none)
    int Pending = 0;      // sensor number of the last pending sensor (0: none)
};

class TKeloAssignDetection {
public:
    static constexpr uint16_t DefaultLowLimit = 90, DefaultHighLimit = 3000;
    uint16_t LowLimit = DefaultLowLimit;     // RNGE7: a channel counts while 0 < average < LowLimit
    uint16_t HighLimit = DefaultHighLimit;   // others: while average > HighLimit
    uint8_t HoldSeconds = 2;
    bool Rnge7 = false;         // the table of the position being detected names an RNGE7 combination
    bool NineElements = false;  // every sensor has 9 elements
    uint32_t Ticks = 0;

    // Fresh accumulators for n sensors.
    void Start(int SensorCount);
    int SensorCount() const { return sensorCount_; }
    // Hold ticks needed for an identification.
    uint32_t HoldTicks() const { return 4u * HoldSeconds; }
    // The channel 0..3 of an element position, -1 when it does not count.
    int Channel(int Position) const;
    void Accumulate(int Value, int SensorNumber, int Position);
    // One tick: averages, hits and missing marks, then the classification.
    // AlreadyAssigned tells whether a sensor (1..n) already stands in the grid.
    TDetectTickResult Tick(const std::function<bool(int Sensor)> &AlreadyAssigned);
    // The next position is prompted: the ticks count from 0 again.
    void NextPosition();
    uint32_t Hits(int Sensor) const;
    bool Missing(int Sensor) const;

    // The value of "DETECTIONLIMITS", "low,high" (an item left out or empty keeps its limit):
    // '' when it names a limit and every limit it names is a whole number in its range, else the
    // sentence that names what is none and that the detection keeps its limits (the defaults).
    static std::string LimitsError(const std::string &Text);
    // Takes such a value; one that LimitsError refuses changes no limit (a detection with one
    // limit of it and one of its own finds other sensors covered than either), and its sentence,
    // with the limits kept, is the result ('' when it was taken).
    std::string ApplyLimitsText(const std::string &Text);

private:
    mutable std::mutex lock_;
    int sensorCount_ = 0;
    std::vector<std::array<TDetectAcc, 4>> acc_;
    std::vector<uint32_t> hits_;
    std::vector<bool> missing_;
};
