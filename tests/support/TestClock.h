#pragma once
// A clock of the test's own for the suite's waits (UnitNorvSystem.h), for a test that counts
// the steps of a wait: while it lives it stands still but for the sleeps and the blocking
// passes of the waits of the code under test, which pass at once, move it as far as they
// would last and are noted in turn.

#include "UnitNorvSystem.h"

#include <cstdint>
#include <vector>

namespace q60test {

class TTestClock {
public:
    TTestClock()
    {
        Now() = 1000;
        Sleeps().clear();
        Waits().clear();
        SetTickSource(&Tick);
        SetSleepSource(&Sleep);
        SetWaitSource(&Wait);
    }
    ~TTestClock()
    {
        SetWaitSource(nullptr);
        SetSleepSource(nullptr);
        SetTickSource(nullptr);
    }
    TTestClock(const TTestClock &) = delete;
    TTestClock &operator=(const TTestClock &) = delete;

    // The sleeps and the waits' passes so far, each with the time it would have taken.
    const std::vector<uint32_t> &Slept() const { return Sleeps(); }
    const std::vector<uint32_t> &Waited() const { return Waits(); }
    void Forget()
    {
        Sleeps().clear();
        Waits().clear();
    }

private:
    static uint32_t &Now()
    {
        static uint32_t now = 0;
        return now;
    }
    static std::vector<uint32_t> &Sleeps()
    {
        static std::vector<uint32_t> sleeps;
        return sleeps;
    }
    static std::vector<uint32_t> &Waits()
    {
        static std::vector<uint32_t> waits;
        return waits;
    }
    static uint32_t Tick() { return Now(); }
    static void Sleep(uint32_t Ms)
    {
        Sleeps().push_back(Ms);
        Now() += Ms;
    }
    static void Wait(uint32_t Ms)
    {
        Waits().push_back(Ms);
        Now() += Ms;
    }
};

} // namespace q60test
