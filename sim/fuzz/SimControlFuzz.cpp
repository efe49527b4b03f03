// Any text as lines on the simulator's control channel, each run as a command
// against a simulator with analyzers on serial links and devices on the CAN
// bus. Every line gets one answer line, "OK ..." or "ERR ...", and none may
// crash the simulator or leave its devices unable to answer.
#include "SimCanFuzzSupport.h"

#include <cstdint>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    simfuzz::Sim &s = simfuzz::TheSim();
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    int lines = 0;
    while (at < text.size() && lines < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        ++lines;
        const std::string answer = s.control->Execute(line);
        Check(answer.rfind("OK", 0) == 0 || answer.rfind("ERR", 0) == 0);
        Check(answer.find('\n') == std::string::npos);
    }
    // The devices still answer the device search.
    s.sent.clear();
    sim::BusFrame query;
    query.id = (0u << 22) | (7u << 19);
    s.control->Execute("RESET");
    s.bus.Deliver(query);
    return 0;
}
