// What reaches the simulator from outside: bytes from the program on its
// pseudo-terminal (through the VKX, IBIS and J1708 scanners into an analyzer)
// and scenario files. Neither may crash it or make it read out of bounds.
#include "FuzzSupport.h"
#include "SimAnalyzer.h"
#include "SimIbis.h"
#include "SimJ1708.h"
#include "SimScenario.h"
#include "SimVkx.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
sim::Analyzer &TheAnalyzer()
{
    static sim::Analyzer *a = [] {
        auto *an = new sim::Analyzer;
        std::string error;
        if (!an->Open(sim::AnalyzerSetting{}, q60fuzz::ScratchFolder(), error))
            std::abort();
        return an;
    }();
    return *a;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    sim::FrameScanner scanner;
    scanner.Feed(bytes);
    while (auto f = scanner.Next()) {
        for (const auto &r : TheAnalyzer().HandleAll(*f))
            if (sim::EncodeFrame(f->src, 1, r.type, r.version, r.payload).empty())
                __builtin_trap();   // an answer too long for a frame
        TheAnalyzer().StreamTick();
    }
    if (scanner.Pending() > 199)
        __builtin_trap();

    sim::IbisScanner ibis;
    ibis.Feed(bytes);
    while (auto t = ibis.Next())
        if (auto answer = TheAnalyzer().HandleIbis(*t))
            if (sim::FinishIbis(*answer).size() > 103)
                __builtin_trap();   // longer than an IBIS answer may be
    if (ibis.Pending() > 101)
        __builtin_trap();

    sim::J1708Scanner j1708;
    j1708.Feed(bytes);
    while (auto m = j1708.Next())
        for (const auto &body : TheAnalyzer().HandleJ1708(*m))
            if (sim::FinishJ1708(body).empty())
                __builtin_trap();   // an answer too long for a J1708 message
    if (j1708.Pending() > 20)
        __builtin_trap();
    sim::Scenario s;
    std::string error;
    sim::ParseScenario(bytes, ".", s, error);
    return 0;
}
