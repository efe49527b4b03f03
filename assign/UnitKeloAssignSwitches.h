#pragma once
// The sensor assignment tool's own command-line switches: the expert word (from the
// program's ini file), "X", "AUTO" with its parameter file, and "DETECTIONLIMITS" with the
// limits of the detection criterion. Read from the program's command line.

#include <string>

struct TKeloAssignSwitches {
    bool Expert = false;          // the expert word
    bool Extended = false;        // "X" or the expert word
    bool AutoMode = false;        // "AUTO"
    std::string AutoParamsFile;   // DataFolder + "AutoParams.ini" in automatic mode, else ''
    bool LimitsGiven = false;     // "DETECTIONLIMITS" with a parameter after it
    std::string LimitsText;       // that parameter ("low,high")
    // "A" or "DETECTIONLIMITS" given twice with different values, or written "-NAME=value": one
    // line each, '' when none. Such a value is not taken.
    std::string SwitchError;
};

// DataFolder ends in a delimiter.
TKeloAssignSwitches ReadKeloAssignSwitches(const std::string &ExpertWord, const std::string &DataFolder);
