#pragma once
// The device simulator for the assistant's tests, started on a scenario text.

#include "SimChild.h"
#include "UnitKeloCommunicator.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Waits of the link shortened for the simulator on its pseudo-terminal, which answers at once.
inline void ShortenLinkTimings(TLinkTimings &T)
{
    T.AfterSendMs = 5;
    T.ReceiveMs = 1500;
    T.RetryPauseMs = 20;
    T.DebugOffWaitMs = 20;
    T.RunLevelWaitMs = 20;
}

// The bytes of a "READMEM" answer ("OK 0A 1B ...").
inline std::vector<uint8_t> ParseHex(const std::string &Answer)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(Answer.size() > 3 ? Answer.substr(3) : std::string());
    std::string b;
    while (in >> b)
        bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return bytes;
}

class TAssistantSim : public TSimChild {
public:
    // Starts q60sim in Dir on the scenario text ('' for its default analyzer at address 1).
    bool Start(const q60test::fs::path &Dir, const std::string &Scenario, std::string &Error)
    {
        std::string file;
        if (!Scenario.empty()) {
            q60test::WriteFile(Dir / "scenario.ini", Scenario);
            file = (Dir / "scenario.ini").string();
        }
        return TSimChild::Start(Dir.string(), file, Error);
    }
    // The analyzer's 8 KB configuration block at 0x4000 as the simulator holds it.
    std::vector<uint8_t> ConfigBlock()
    {
        std::vector<uint8_t> b = ParseHex(Command("READMEM 1 4000 4096"));
        const std::vector<uint8_t> high = ParseHex(Command("READMEM 1 5000 4096"));
        b.insert(b.end(), high.begin(), high.end());
        return b;
    }
    // A link with the shortened waits, connected to the simulator's analyzer over direct VKX.
    std::unique_ptr<TAnalyzerLink> ConnectLink()
    {
        auto link = std::make_unique<TAnalyzerLink>();
        ShortenLinkTimings(link->Timings);
        TConnectSettings s;
        s.PortName = ComName;
        link->ConnectAnalyzer(s);
        return link;
    }
};
