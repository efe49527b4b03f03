#pragma once
// The sensor assignment tool's command line: its switch table (the expert word from the
// program's ini file, "X", "AUTO" with its parameter file, "A", "DETECTIONLIMITS" with the
// limits of the detection criterion, the switches of the query dialog and of the settings
// object it uses), the reading of the line against it, and what the program takes from it.

#include <string>

class TSwitchGrammar;
class TSwitchReading;

struct TKeloAssignSwitches {
    bool Expert = false;          // the expert word
    bool Extended = false;        // "X" or the expert word
    bool AutoMode = false;        // "AUTO"
    std::string AutoParamsFile;   // DataFolder + "AutoParams.ini" in automatic mode, else ''
    bool LimitsGiven = false;     // "DETECTIONLIMITS" taken
    std::string LimitsText;       // its value ("low,high"), which its rule took
    // What the line refused (a switch the program does not know, a value twice or after "=", a
    // value its rule refuses, "-A" and the file of "-AUTO" naming different analyzers), one
    // refusal a line, with the switches the program knows after an unknown one; '' when the
    // whole line was taken. A refused line starts nothing by itself.
    std::string Refusals;
    // "AUTO" was given, taken or not: the caller's run that nobody watches.
    bool AskedUnattended = false;
};

// DataFolder ends in a delimiter.
TSwitchGrammar KeloAssignSwitchGrammar(const std::string &ExpertWord, const std::string &DataFolder);
// The program's line read against its table, and what the program takes from the reading.
TSwitchReading ReadKeloAssignLine(const std::string &ExpertWord, const std::string &DataFolder);
TKeloAssignSwitches KeloAssignSwitchesOf(const TSwitchReading &Reading, const std::string &ExpertWord,
                                         const std::string &DataFolder);
// Both, without touching the program's readers of the line.
TKeloAssignSwitches ReadKeloAssignSwitches(const std::string &ExpertWord, const std::string &DataFolder);
// Both, and from now on every reader of the command line sees only the switches the reading
// took (UseSwitchReading): the start of the program and of its window.
TKeloAssignSwitches TakeKeloAssignLine(const std::string &ExpertWord, const std::string &DataFolder);
