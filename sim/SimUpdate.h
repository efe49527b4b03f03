#pragma once
// What the analyzer does for a firmware update: its RAM window 0x80000..0x9FFFF
// that takes an update module, the module started there (which then answers the
// run-level, erase, write and read requests in place of the firmware), the rule
// that the running firmware cannot erase or program the sectors it runs from
// (0, 3 and 4), and the faults a test injects: the n-th memory write or sector
// erase answered with an error, the n-th restart lost, or the line cut after n
// received bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// An update module is recognised by this text at its start address; a run
// request to RAM that does not find it is refused.
constexpr char kUpdateModuleMark[] = "KELO-UPDATE-MODULE";
constexpr uint32_t kUpdateRamStart = 0x80000;
constexpr uint32_t kUpdateRamEnd = 0x9FFFF;   // inclusive

// A run of requests (the n-th from now and the k-1 after it) that fail.
struct FaultRun {
    long first = 0;   // 0: off
    long count = 0;
    long seen = 0;
    // Counts one request; true when it is to fail.
    bool Hit()
    {
        if (first <= 0)
            return false;
        ++seen;
        return seen >= first && seen < first + count;
    }
    void Set(long n, long k)
    {
        first = n;
        count = k;
        seen = 0;
    }
};

struct UpdateState {
    std::vector<uint8_t> ram = std::vector<uint8_t>(kUpdateRamEnd - kUpdateRamStart + 1, 0);
    bool moduleRunning = false;
    uint32_t moduleStart = 0;
    FaultRun failWrite;
    FaultRun failErase;
    // Run-level 0 requests that are lost: nothing restarts and nothing answers, so a
    // running update module goes on running (the restart of an update that never came).
    FaultRun failRestart;
};

// The line between the PC and the analyzers: after a cut nothing passes either way.
struct LineCut {
    long remaining = -1;   // bytes still passed; -1: the line is whole
    // Set when a cut line is whole again: what the analyzers had half received
    // before the cut is dropped, as their receivers time out such a frame.
    bool restored = false;
    bool Cut() const { return remaining == 0; }
    void Restore()
    {
        restored = restored || remaining >= 0;
        remaining = -1;
    }
    bool TakeRestored()
    {
        const bool r = restored;
        restored = false;
        return r;
    }
    // Shortens In to what still passes before the cut.
    void Pass(std::string &In)
    {
        if (remaining < 0)
            return;
        if (static_cast<long>(In.size()) > remaining)
            In.resize(static_cast<size_t>(remaining));
        remaining -= static_cast<long>(In.size());
    }
};

class Link;
// The update commands of the control channel (FAILWRITE, FAILERASE, FAILRESTART, CUT, FLASHCHIP,
// UPDATEMODULE, READMEM in the RAM window, and RESET of the faults). Empty when the
// line is not one of them, or, for RESET, so that the common reset runs as well.
std::string UpdateCommand(Link &link, const std::vector<std::string> &words);

} // namespace sim
