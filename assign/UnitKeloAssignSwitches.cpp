#include "UnitKeloAssignSwitches.h"

#include "SwitchGrammar.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitKeloAssignDetection.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

TSwitchGrammar KeloAssignSwitchGrammar(const std::string &ExpertWord, const std::string &DataFolder)
{
    TSwitchGrammar g("KeloAssign");
    g.Flag("X");
    g.Value("DETECTIONLIMITS", "low,high", [](const std::string &Value) {
        return TKeloAssignDetection::LimitsError(Value);
    });
    AddAnaQuerySwitches(g, DataFolder + "AutoParams.ini");
    // The detection's installation mode takes its fixed rate from the settings object.
    AddKeloIniSwitches(g, {"FIXEDSPEED"});
    AddSystemSwitches(g, false);
    // The expert switch is the settings file's word, hidden from whoever mistypes another
    // switch; a word that names another switch makes that one the expert switch too.
    if (!g.Find(ExpertWord))
        g.Flag(ExpertWord).Hide(ExpertWord);
    return g;
}

TSwitchReading ReadKeloAssignLine(const std::string &ExpertWord, const std::string &DataFolder)
{
    return ReadSwitches(KeloAssignSwitchGrammar(ExpertWord, DataFolder), ProgramParams());
}

TKeloAssignSwitches KeloAssignSwitchesOf(const TSwitchReading &R, const std::string &ExpertWord,
                                         const std::string &DataFolder)
{
    TKeloAssignSwitches s;
    s.Expert = R.Has(ExpertWord);
    s.Extended = R.Has("X") || s.Expert;
    s.AutoMode = R.Has("AUTO");
    if (s.AutoMode)
        s.AutoParamsFile = DataFolder + "AutoParams.ini";
    s.LimitsGiven = R.Has("DETECTIONLIMITS");
    s.LimitsText = R.Value("DETECTIONLIMITS");
    s.Refusals = R.RefusalText();
    s.AskedUnattended = R.Given("AUTO");
    return s;
}

TKeloAssignSwitches ReadKeloAssignSwitches(const std::string &ExpertWord, const std::string &DataFolder)
{
    return KeloAssignSwitchesOf(ReadKeloAssignLine(ExpertWord, DataFolder), ExpertWord, DataFolder);
}

TKeloAssignSwitches TakeKeloAssignLine(const std::string &ExpertWord, const std::string &DataFolder)
{
    const TSwitchReading line = ReadKeloAssignLine(ExpertWord, DataFolder);
    UseSwitchReading(line);
    return KeloAssignSwitchesOf(line, ExpertWord, DataFolder);
}
