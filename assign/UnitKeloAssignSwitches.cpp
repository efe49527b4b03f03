#include "UnitKeloAssignSwitches.h"

#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

TKeloAssignSwitches ReadKeloAssignSwitches(const std::string &ExpertWord, const std::string &DataFolder)
{
    TKeloAssignSwitches s;
    s.Expert = FindSwitch(ExpertWord);
    s.Extended = FindSwitch("X") || s.Expert;
    s.AutoMode = FindSwitch("AUTO");
    if (s.AutoMode)
        s.AutoParamsFile = DataFolder + "AutoParams.ini";
    const std::vector<std::string> params = CommandLineParams();
    s.SwitchError = UnclearSwitchValues(params, {"A", "DETECTIONLIMITS"});
    if (UnclearSwitchValue(params, "DETECTIONLIMITS").empty())
        s.LimitsGiven = GetSwitchNextParam("DETECTIONLIMITS", s.LimitsText);
    return s;
}
