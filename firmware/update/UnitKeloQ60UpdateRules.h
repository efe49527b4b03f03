#pragma once
// What the update program decides without a window: its switches, which of its
// controls are enabled after each step, and the checks of a selected firmware
// file against the queried analyzer. The main window applies the results.

#include "UnitKeloLanguage.h"

#include <cstdint>
#include <string>
#include <vector>

class TKeloAnaCom;
class TKeloQ60Mem;

// The main window's 43 texts with their English defaults.
void FillQ60UpdateMainTexts(TMsgs &Msgs);

class TSwitchGrammar;
class TSwitchReading;

struct TQ60UpdateSwitches {
    bool Expert = false;             // "X" or "KORVAN"
    bool NoFirmwareChecks = false;   // "KORVAN"
    bool AutoMode = false;
    std::string AutoParamsFile;      // "AUTO": AutoParams.ini in the data folder
    std::string AutoExecFile;        // "AUTOEXEC" <file>, when that file exists
    // "AUTOEXEC" given with a file that is not there, or is no regular file: why, naming it.
    std::string AutoExecError;
    bool AnalyzerOption = false;     // "A" port,address,baud,link
    bool Ktlp = false;               // "KTLP" with AUTOEXEC
    bool PreserveAdaptableDefault = true;
    bool PreserveSensorAddressesDefault = false;
    // What the line refused (a switch the program does not know, a value twice or after "=",
    // a value its rule refuses, switches that disagree), one refusal a line, with the switches
    // the program knows after an unknown one; '' when the whole line was taken. A refused line
    // starts nothing by itself.
    std::string Refusals;
    // The line asks for a run that nobody watches ("-AUTO", or "-A" with "-AUTOEXEC"), whatever
    // became of these switches: a refused one, too, is the caller's and not a person's.
    bool AskedUnattended = false;
};
// The program's switch table: every switch it takes, the rule of each value, and the checks of
// switches that only count together or name the same analyzer. DataFolder ends in a delimiter.
TSwitchGrammar Q60UpdateSwitchGrammar(const std::string &DataFolder);
// The program's command line read against its table (AutoParams.ini in DataFolder looked at for
// the analyzer it names), and what the program takes from that reading.
TSwitchReading ReadQ60UpdateLine(const std::string &DataFolder);
TQ60UpdateSwitches Q60UpdateSwitchesOf(const TSwitchReading &Reading, const std::string &DataFolder);
// Both, without touching the program's readers of the line.
TQ60UpdateSwitches ReadQ60UpdateSwitches(const std::string &DataFolder);
// Both, and from now on every reader of the command line sees only the switches the reading
// took (UseSwitchReading): the start of the program and of its window.
TQ60UpdateSwitches TakeQ60UpdateLine(const std::string &DataFolder);
// An automatic run whose query runs by itself ("-A" or "-AUTO"): nobody is at the screen from
// the program's start on. "-AUTOEXEC" alone shows the query dialog to the user first. A refused
// line that asked for such a run is unattended as well: it stops at its start.
bool Q60UpdateStartsUnattended(const TQ60UpdateSwitches &Switches);

struct TQ60UpdateControlInput {
    bool AnalyzerListed = false;
    bool FileListed = false;
    bool ConfigEvaluated = false;   // the analyzer's configuration was read and evaluated
    bool ClassCOrCL = false;
    bool Expert = false;
    bool PreserveTicked = false;
    bool OnlyJ1708Analyzers = false;
    bool AutoMode = false;
    bool KtlpSwitch = false;
    bool KtlpTicked = false;
};
enum class TQ60UpdateButton { Query, Select, Update };
struct TQ60UpdateControlState {
    bool QueryEnabled = true;
    bool SelectEnabled = false;
    bool UpdateEnabled = false;
    TQ60UpdateButton DefaultButton = TQ60UpdateButton::Query;
    bool UpdateTypeEnabled = false;
    bool PreserveEnabled = false;
    bool SensorsOnlyEnabled = false;
    bool KtlpEnabled = false;
    bool KtlpTicked = false;
};
TQ60UpdateControlState Q60UpdateControlRules(const TQ60UpdateControlInput &In);
// Ticking "Preserve adaptable firmware parameters" clears the sensor box; unticking
// ticks it for a class C or CL analyzer. Enabled as the control rules say.
void Q60UpdatePreserveToggled(const TQ60UpdateControlInput &In, bool &SensorsOnlyTicked, bool &SensorsOnlyEnabled);

// The steps' checks; each false with the error text built from Msgs.
bool CheckQ60UpdatePlatform(uint16_t PlatformVersion, const TMsgs &Msgs, std::string &Error);
bool CheckQ60UpdateFileName(const std::string &FileName, const TMsgs &Msgs, std::string &Error);
bool CheckQ60UpdateFirmware(const TKeloQ60Mem &Image, const TKeloAnaCom &Analyzer, const TMsgs &Msgs,
                            std::string &Error);
// The warning shown before an update outside automatic mode. With Dropped (what the new firmware
// cannot take of the parameters kept) it names them instead of saying they remain unchanged, and
// asks whether to update anyway.
std::string Q60UpdateWarningText(const TMsgs &Msgs, bool Preserve, bool SensorsOnly, bool ClassCOrCL,
                                 const std::string &PreserveCaption, const std::string &SensorsCaption,
                                 const std::vector<std::string> &Dropped = {});
// The question before an update that would lose the adaptable parameters named in Dropped.
std::string Q60UpdateDroppedParametersQuestion(const std::vector<std::string> &Dropped);
