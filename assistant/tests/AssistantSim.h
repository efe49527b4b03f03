#pragma once
// The device simulator for the assistant's tests, started on a scenario text.

#include "SimChild.h"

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
};
