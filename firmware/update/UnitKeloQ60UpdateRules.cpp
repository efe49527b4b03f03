/*
 * Holds the decisions of the update program apart from its window: what the command line asks for,
 * which controls are usable, whether a firmware file suits the analyzer, and what the user is told
 * before an update. The command line passes through a grammar into a reading, and from there into
 * the switches that set up a run. The control rules and the checks work from their arguments
 * alone, and a check that fails puts its reason into Error and returns false. Their wording comes
 * from one numbered message list, which FillQ60UpdateMainTexts must have filled before a check or
 * the warning text is used.
 */
#include "UnitKeloQ60UpdateRules.h"

#include "SafeFiles.h"
#include "SwitchGrammar.h"
#include "UnitFormAnaQueryOptions.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvIni.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"

#include <filesystem>

namespace {

// The position in this table is the message number passed to GetMsg, counted from 0: number 5 is
// the text about the KELO Pelta version, number 26 is "Please note:". An entry inserted or removed
// in the middle shifts the later numbers and mixes up the composed messages. Several entries are
// fragments whose leading or trailing blanks and quotes matter when they are joined.
const char *const MainTexts[43] = {
    "Exit Q60_Update ?",
    "Select new firmware file",
    "Firmware file name ",
    " too long.",
    "KELO Analyzer object not assigned.",
    "Q60 firmware is based upon KELO Pelta version ",
    ".",
    "Support of Q60_Update starts with KELO Pelta version ",
    ".",
    "Complete",
    "Firmware parameters and application module",
    "Application module only",
    "Firmware parameters only",
    "Evaluation of KELO Analyzer firmware file failed.",
    "KELO Analyzer ",
    " is of class ",
    "but new firmware requires class ",
    ".",
    "Device immanent configuration data contained in KELO Analyzer firmware file",
    "does not match device immanent configuration data of KELO Analyzer.",
    "Start-up protocol ",
    " found in KELO Analyzer firmware file",
    "is not suitable for system interface ",
    " of KELO Analyzer.",
    "KELO Analyzer firmware update successful",
    "KELO Analyzer firmware update aborted by user",
    "Please note:",
    "You selected option \"",
    "\".",
    "You did not select option \"",
    "\".",
    "Adaptable, i.e. on-site configurable firmware parameters like e.g.",
    "device address,",
    "function area count, function area addresses and",
    "sensor addresses",
    "of KELO Analyzer remain unchanged. According parameters of firmware file are ignored.",
    "of KELO Analyzer are replaced by according parameters read from firmware file.",
    "\"",
    "but you selected option \"",
    "\".",
    "function area count and function area addresses",
    "Sensor addresses",
    "of KELO Analyzer remain unchanged. Sensor addresses of firmware file are ignored.",
};

const std::string CrLf = "\r\n";
const std::string LfCr = "\n\r";

} // namespace

// Clears first, so that a repeated call does not append a second set and the numbers keep matching
// MainTexts.
void FillQ60UpdateMainTexts(TMsgs &Msgs)
{
    Msgs.Clear();
    for (const char *t : MainTexts)
        Msgs.Add(t);
}

// The data folder is needed only to name the AutoParams.ini file for the analyzer query switches.
TSwitchGrammar Q60UpdateSwitchGrammar(const std::string &DataFolder)
{
    TSwitchGrammar g("Q60_Update");
    g.Flag("X");
    // Expert mode without the firmware checks is not offered to whoever mistypes a switch.
    AddKeloIniSwitches(g, KeloIniExpert);
    g.Hide("KORVAN");
    // An empty parameter is what a script's empty variable gives: no file at all.
    g.Value("AUTOEXEC", "file.hex", [](const std::string &Value) {
        return Value.empty() ? std::string("-AUTOEXEC is given an empty parameter: the firmware file belongs after it.")
                             : std::string();
    });
    g.Flag("NOPRESERVATION").Flag("PRESERVESENADDRSONLY").Flag("KTLP");
    AddAnaQuerySwitches(g, DataFolder + "AutoParams.ini");
    AddSystemSwitches(g, false);
    // What only a run of -AUTOEXEC takes would be passed over without it: the caller would
    // get what it did not ask for (the parameters preserved by hand, no KTLP).
    g.Check([](TSwitchReading &R) {
        for (const char *name : {"NOPRESERVATION", "PRESERVESENADDRSONLY", "KTLP"})
            if (R.Has(name) && !R.Given("AUTOEXEC"))
                R.Refuse(name, std::string("-") + name + " is taken only with -AUTOEXEC <file.hex>, whose update it sets: "
                                                           "give both, or neither.");
        // This rule asks for AUTOEXEC too, so that -PRESERVESENADDRSONLY given alone is refused
        // once, by the loop above, and not a second time here.
        if (R.Has("PRESERVESENADDRSONLY") && R.Has("AUTOEXEC") && !R.Given("NOPRESERVATION"))
            R.Refuse("PRESERVESENADDRSONLY", "-PRESERVESENADDRSONLY is taken only beside -NOPRESERVATION: without it "
                                             "every adaptable parameter is preserved, the sensor addresses too.");
    });
    return g;
}

TSwitchReading ReadQ60UpdateLine(const std::string &DataFolder)
{
    return ReadSwitches(Q60UpdateSwitchGrammar(DataFolder), ProgramParams());
}

// AUTO is evaluated before AUTOEXEC, and the order matters when both are given: a usable file then
// overwrites the preservation defaults set by AUTO, while AutoParamsFile stays set. With "-AUTO
// -AUTOEXEC f.hex", PreserveAdaptableDefault goes to false and then back to true, unless
// -NOPRESERVATION is given as well.
TQ60UpdateSwitches Q60UpdateSwitchesOf(const TSwitchReading &R, const std::string &DataFolder)
{
    TQ60UpdateSwitches s;
    const bool korvan = R.Has("KORVAN");
    // KORVAN includes expert mode, whereas X gives expert mode and leaves the firmware checks on.
    s.Expert = R.Has("X") || korvan;
    s.NoFirmwareChecks = korvan;
    s.Refusals = R.RefusalText();
    s.AskedUnattended = R.Given("AUTO") || (R.Given("A") && R.Given("AUTOEXEC"));
    s.AnalyzerOption = R.Has("A");
    if (R.Has("AUTO")) {
        s.AutoMode = true;
        s.AutoParamsFile = DataFolder + "AutoParams.ini";
        s.PreserveAdaptableDefault = false;
        s.PreserveSensorAddressesDefault = false;
    }
    if (R.Has("AUTOEXEC")) {
        const std::string file = R.Value("AUTOEXEC");
        // A non-empty text means that the file cannot be used. It is kept for the caller, and the
        // file, its preservation options and KTLP are not taken over; an automatic mode already
        // set by AUTO stays on.
        s.AutoExecError = NotARegularFile(file);
        if (s.AutoExecError.empty()) {
            s.AutoMode = true;
            s.AutoExecFile = file;
            const bool noPreservation = R.Has("NOPRESERVATION");
            s.PreserveAdaptableDefault = !noPreservation;
            s.PreserveSensorAddressesDefault = noPreservation && R.Has("PRESERVESENADDRSONLY");
            s.Ktlp = R.Has("KTLP");
        }
    }
    return s;
}

TQ60UpdateSwitches ReadQ60UpdateSwitches(const std::string &DataFolder)
{
    return Q60UpdateSwitchesOf(ReadQ60UpdateLine(DataFolder), DataFolder);
}

// Reads the line once and hands that one reading to UseSwitchReading before deriving the switches,
// so both rest on the same result. ReadQ60UpdateSwitches derives the same switches without that
// step.
TQ60UpdateSwitches TakeQ60UpdateLine(const std::string &DataFolder)
{
    const TSwitchReading line = ReadQ60UpdateLine(DataFolder);
    UseSwitchReading(line);
    return Q60UpdateSwitchesOf(line, DataFolder);
}

// After a refusal the answer tells only whether the caller wanted an unattended run. Otherwise
// automatic mode must also have a source for the analyzer: "-AUTOEXEC f.hex" alone gives false,
// since somebody has to query the analyzer by hand, and adding -A gives true.
bool Q60UpdateStartsUnattended(const TQ60UpdateSwitches &Switches)
{
    if (!Switches.Refusals.empty())
        return Switches.AskedUnattended;
    return Switches.AutoMode && (Switches.AnalyzerOption || !Switches.AutoParamsFile.empty());
}

// The steps unlock one another: a listed analyzer enables the selection, and a listed file on top
// of it enables the update and the options that depend on it. The default button is the furthest
// step available. With an analyzer but no file that is Select, and update type, preservation and
// KTLP are all disabled.
TQ60UpdateControlState Q60UpdateControlRules(const TQ60UpdateControlInput &In)
{
    TQ60UpdateControlState s;
    s.QueryEnabled = true;
    s.SelectEnabled = In.AnalyzerListed;
    s.UpdateEnabled = In.AnalyzerListed && In.FileListed;
    s.DefaultButton = s.UpdateEnabled ? TQ60UpdateButton::Update
                      : s.SelectEnabled ? TQ60UpdateButton::Select
                                        : TQ60UpdateButton::Query;
    s.UpdateTypeEnabled = s.UpdateEnabled;
    s.PreserveEnabled = In.ConfigEvaluated && s.UpdateEnabled;
    s.SensorsOnlyEnabled = s.PreserveEnabled && In.ClassCOrCL && In.Expert && !In.PreserveTicked;
    s.KtlpEnabled = s.UpdateEnabled && In.OnlyJ1708Analyzers;
    // A disabled box is shown unticked whatever was asked for. When enabled, automatic mode takes
    // the command line switch and manual mode keeps the user's tick; with KtlpSwitch set but other
    // than J1708 analyzers possible, the result is false.
    s.KtlpTicked = s.KtlpEnabled && In.AutoMode ? In.KtlpSwitch : (s.KtlpEnabled && In.KtlpTicked);
    return s;
}

// Expects In.PreserveTicked to hold the new state already. Ticking preservation clears and locks
// the sensor address box, as the addresses are then kept anyway. Unticking it ticks that box for
// class C or CL even where the user may not change it: without expert mode it ends up ticked but
// disabled.
void Q60UpdatePreserveToggled(const TQ60UpdateControlInput &In, bool &SensorsOnlyTicked, bool &SensorsOnlyEnabled)
{
    if (In.PreserveTicked) {
        SensorsOnlyTicked = false;
        SensorsOnlyEnabled = false;
        return;
    }
    SensorsOnlyTicked = In.ClassCOrCL;
    SensorsOnlyEnabled = Q60UpdateControlRules(In).SensorsOnlyEnabled;
}

bool CheckQ60UpdatePlatform(uint16_t PlatformVersion, const TMsgs &Msgs, std::string &Error)
{
    const uint16_t first = MemVersionWord(3, 25);
    if (CompareVersionWords(PlatformVersion, first) != 0)
        return true;
    Error = GetMsg(Msgs, 5) + VersionWordToText(PlatformVersion) + GetMsg(Msgs, 6) + CrLf + GetMsg(Msgs, 7) +
            VersionWordToText(first) + GetMsg(Msgs, 8);
    return false;
}

bool CheckQ60UpdateFileName(const std::string &FileName, const TMsgs &Msgs, std::string &Error)
{
    // Only the name counts, without its folder and last extension. 59 characters pass; 60 are
    // refused with "60 > 59".
    const std::string name = std::filesystem::path(FileName).stem().string();
    if (name.size() < 60)
        return true;
    Error = GetMsg(Msgs, 2) + name + GetMsg(Msgs, 3) + CrLf + std::to_string(name.size()) + " > " + "59";
    return false;
}

// Compares model, hardware data and start-up protocol in this order and stops at the first
// mismatch, so Error names one reason only. Error is left untouched when the image fits.
bool CheckQ60UpdateFirmware(const TKeloQ60Mem &Image, const TKeloAnaCom &Analyzer, const TMsgs &Msgs,
                            std::string &Error)
{
    std::string analyzerModel;
    const int analyzerCode = Analyzer.ModelName(analyzerModel);
    const int imageCode = Image.GetModelCode();
    if (imageCode != analyzerCode) {
        Error = GetMsg(Msgs, 14) + Analyzer.DeviceNumberText() + GetMsg(Msgs, 15) + analyzerModel + CrLf +
                GetMsg(Msgs, 16) + AnalyzerModelName(imageCode) + GetMsg(Msgs, 17);
        return false;
    }
    TKeloQ60KernelInfo k;
    Image.ReadKernelInfo(k);
    if (k.CpuClock != Analyzer.CpuClock || k.SramSize != Analyzer.SramSize ||
        k.SensorInterfaceType != Analyzer.SensorInterfaceType) {
        Error = GetMsg(Msgs, 18) + CrLf + GetMsg(Msgs, 19);
        return false;
    }
    const int code = Image.GetAsc0ProtocolCode();
    const std::string &iface = Analyzer.SystemInterfaceType;
    std::string name;
    // Stays false unless a case below accepts the interface, so an image with CLP or an unlisted
    // protocol code is refused on every interface.
    bool suitable = false;
    switch (code) {
    case 1: {
        std::string inherent, s, a, p, i, c;
        Image.GetInherentFirmwareName(inherent);
        SplitFirmwareName(inherent, s, a, p, i, c);
        // Protocol code 1 covers two variants, told apart by the last part of the inherent
        // firmware name. If that part begins with W in either case, an SW interface is required;
        // otherwise an ASC0 interface or a Zorave module is accepted.
        if (!c.empty() && (c[0] == 'W' || c[0] == 'w')) {
            name = "VKX-SW";
            suitable = IsSwSystemInterface(iface);
        } else {
            name = "VKX";
            suitable = IsAsc0SystemInterface(iface) || IsZoraveModuleName(iface);
        }
        break;
    }
    case 2: name = "CLP"; break;
    case 3:
        name = "IBIS";
        suitable = IsAsc0SystemInterface(iface);
        break;
    case 4:
        name = "J1708";
        suitable = iface == "ASC0-J1708";
        break;
    default: name = UnknownText; break;
    }
    if (suitable)
        return true;
    Error = GetMsg(Msgs, 20) + name + GetMsg(Msgs, 21) + CrLf + GetMsg(Msgs, 22) + iface + GetMsg(Msgs, 23);
    return false;
}

namespace {

// What an update loses, one a line, and whether to update anyway.
std::string LostParametersAndQuestion(const std::vector<std::string> &Dropped)
{
    // Each entry ends with a line break, so the one added before the question leaves a blank line
    // between list and question.
    std::string s;
    for (const std::string &d : Dropped)
        s += "- " + d + CrLf;
    return s + CrLf + "Update the KELO Analyzer anyway, without them?";
}

} // namespace

// Preserve takes precedence over SensorsOnly, which is looked at only when Preserve is false.
// Dropped changes the closing sentence of those two cases: when it is empty they promise unchanged
// parameters, otherwise they list the losses and ask whether to go on. The last case replaces the
// adaptable parameters from the file, so it has nothing to lose and ignores Dropped.
std::string Q60UpdateWarningText(const TMsgs &M, bool Preserve, bool SensorsOnly, bool ClassCOrCL,
                                 const std::string &PreserveCaption, const std::string &SensorsCaption,
                                 const std::vector<std::string> &Dropped)
{
    const auto t = [&](int i) { return GetMsg(M, i); };
    // Kept as they are only where the new firmware can take them: the note says which it cannot.
    const std::string kept = Dropped.empty() ? std::string()
                                             : "of KELO Analyzer remain unchanged only where the parameter sector of "
                                               "the new firmware can take them. Updated with this file, the KELO "
                                               "Analyzer loses:" +
                                                   CrLf + LostParametersAndQuestion(Dropped);
    std::string s = t(26) + CrLf + CrLf;
    if (Preserve) {
        s += t(27) + PreserveCaption + t(28) + CrLf + CrLf + t(31) + CrLf + CrLf;
        // Sensor addresses are named as adaptable only for class C or CL; other classes get the
        // shorter list.
        s += ClassCOrCL ? t(32) + CrLf + t(33) + CrLf + t(34) : t(32) + CrLf + t(40);
        s += CrLf + CrLf + (kept.empty() ? t(35) : kept);
    } else if (SensorsOnly) {
        // Message 37 closes the quotation without a full stop, because the sentence runs on into
        // "but you selected option".
        s += t(29) + PreserveCaption + t(37) + CrLf + t(38) + SensorsCaption + t(39) + CrLf + CrLf + t(31) + CrLf +
             CrLf + t(32) + CrLf + t(40) + CrLf + CrLf + t(36) + CrLf + CrLf + t(41) + CrLf + CrLf +
             (kept.empty() ? t(42) : kept);
    } else {
        s += t(29) + PreserveCaption + t(30) + CrLf + CrLf + t(31) + CrLf + CrLf + t(32) + CrLf + t(33) + CrLf +
             t(34) + CrLf + CrLf + t(36);
    }
    return s;
}

// Asks about the losses without the notes on the chosen options. The list is not tested here, so
// call it only with at least one entry; an empty one would still announce a loss.
std::string Q60UpdateDroppedParametersQuestion(const std::vector<std::string> &Dropped)
{
    return "The parameter sector of the new firmware cannot take all adaptable parameters of the KELO Analyzer. "
           "Updated with this file, it loses:" +
           CrLf + LostParametersAndQuestion(Dropped);
}
