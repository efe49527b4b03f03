#include "UnitKeloQ60BootOptions.h"

#include "CPort.h"
#include "CommandLine.h"
#include "IniFiles.h"
#include "SysUtils.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char *const BootSwitchNames[] = {"X", "LOGGING", "C", "PORT", "ADDRESS", "HEXFILE", "A",
                                       "AUTO", "AUTOEXEC", "PRODUCT", "SERIAL", "APPDATAINEXEDIR"};

bool IsBootSwitch(const std::string &Param)
{
    for (const char *name : BootSwitchNames)
        if (IsSwitchParam(Param, name))
            return true;
    return false;
}

// The parameter after the switch Name ('' when it is last or is another of the
// program's switches: a value left out); false when the switch is absent. A value
// may begin with "/" (an absolute path).
bool SwitchValue(const std::string &Name, std::string &Value)
{
    Value.clear();
    for (int i = 1; i <= ParamCount(); ++i)
        if (IsSwitchParam(ParamStr(i), Name)) {
            const std::string next = ParamStr(i + 1);
            if (!IsBootSwitch(next))
                Value = next;
            return true;
        }
    return false;
}

bool HasSwitch(const std::string &Name)
{
    for (int i = 1; i <= ParamCount(); ++i)
        if (IsSwitchParam(ParamStr(i), Name))
            return true;
    return false;
}

// The address preset of ADDRESS, 0..65535 written as a decimal number (the rule of every
// switch number: digits only, at most nine); -1, with Why naming the text, for anything else.
// A text that is no number gives no preset as silently as 0 would, and the file's address
// would be programmed in place of the one meant.
long AddressSwitchValue(const std::string &Text, std::string &Why)
{
    if (Text.empty()) {
        Why = "ADDRESS: no address follows the switch (a decimal number in 0..65535).";
        return -1;
    }
    const bool digits = Text.find_first_not_of("0123456789") == std::string::npos;
    const size_t first = Text.find_first_not_of('0');
    const size_t significant = first == std::string::npos ? 0 : Text.size() - first;
    if (IsDecimalNumberText(Text) || (digits && significant > 5)) {
        const long n = significant > 5 ? 65536 : std::strtol(Text.c_str(), nullptr, 10);
        if (n <= 65535)
            return n;
        Why = "ADDRESS: " + Text + " is out of range (0..65535).";
        return -1;
    }
    Why = "ADDRESS: \"" + Text + "\" is not a decimal number in 0..65535 (digits only, at most nine).";
    return -1;
}

} // namespace

std::string BootIniFileName()
{
    return DataFolder + (ExeBaseName.empty() ? std::string("Q60_Boot") : ExeBaseName) + ".ini";
}

void ReadBootIni(TBootOptions &Options, const std::string &CurrentPort)
{
    try {
        TIniFile ini(BootIniFileName());
        std::string port = Upper(Trim(ini.ReadString("KeloQ60ComPort", "Port", "")));
        NormalizeComPortName(port);
        Options.IniPortName = port;
        Options.PortName = port.empty() ? CurrentPort : port;
        Options.BaudRate = StrToEffectiveBaudRate(ini.ReadString("KeloQ60ComPort", "BaudRate", "0"), 0);
        const std::string hexFolder = ini.ReadString("Pathes", "DefHexFileFolder", "");
        Options.DefaultHexFolder = hexFolder.empty() ? GetUserDocsDDir() : SettingFolder(hexFolder, "");
        // The monitor and the flash driver lie beside the program unless the settings name a
        // folder for them (the simulator's stand-ins, in the demo installation).
        Options.DeviceFileFolder = SettingFolder(ini.ReadString("Pathes", "DeviceFileFolder", ""), ExeFolder);
    } catch (const std::exception &e) {
        throw EComPort(CError_LoadFailed, 0, e.what());
    }
}

void WriteBootIni(const TBootOptions &Options)
{
    bool ok = true;
    try {
        TIniFile ini(BootIniFileName());
        // Written only in the place of a file: a link someone put at the name is named and left.
        ini.LeaveLinks();
        ini.WriteString("KeloQ60ComPort", "Port", Options.PortName);
        ini.WriteString("KeloQ60ComPort", "BaudRate", std::to_string(Options.BaudRate));
        ini.WriteString("Pathes", "DefHexFileFolder", Options.DefaultHexFolder);
        ok = ini.UpdateFile();
    } catch (const std::exception &e) {
        throw EComPort(CError_StoreFailed, 0, e.what());
    }
    if (!ok)
        throw EComPort(CError_StoreFailed, 0, "Cannot write " + BootIniFileName() + ".");
}

void ReadBootSwitches(TBootOptions &O)
{
    O.Expert = HasSwitch("X");
    O.Logging = HasSwitch("LOGGING");
    std::string errors;
    auto refuse = [&errors](const std::string &Text) { errors += (errors.empty() ? "" : "\n") + Text; };
    // A switch with two values, or with its value after "=", is refused before any value is
    // taken: a script that gave both would have one of them done unseen.
    const std::vector<std::string> params = CommandLineParams();
    auto clear = [&](const char *Name) {
        const std::string why = UnclearSwitchValue(params, Name, IsBootSwitch);
        if (!why.empty())
            refuse(why);
        return why.empty();
    };
    const bool cClear = clear("C"), portClear = clear("PORT"), addressClear = clear("ADDRESS"),
               hexClear = clear("HEXFILE"), aClear = clear("A"), autoExecClear = clear("AUTOEXEC");
    const bool productClear = clear("PRODUCT"), serialClear = clear("SERIAL");
    std::string v;
    if (cClear && SwitchValue("C", v) && !v.empty())
        O.ResultFileName = ExtractFilePath(v).empty() ? DataFolder + v : v;
    std::string port;
    int baud = 0;
    uint16_t address = 0;
    if (portClear && SwitchValue("PORT", v) && !v.empty()) {
        port = Upper(v);
        NormalizeComPortName(port);
    }
    // ADDRESS as given: -1 when it is absent or refused.
    long preset = -1;
    if (addressClear && SwitchValue("ADDRESS", v)) {
        std::string why;
        preset = AddressSwitchValue(v, why);
        if (preset < 0)
            refuse(why);
        else
            address = static_cast<uint16_t>(preset);
    }
    if (hexClear && SwitchValue("HEXFILE", v))
        O.PresetHexFile = v;
    // The address field of -A as given (0 is none, as Q60Desk passes it without an analyzer).
    TAnalyzerOptionFields a;
    std::string aAddressError, addressClash, clashCounts, aPortError, aAddressLeft;
    if (ReadAnalyzerOption(a) && aClear) {
        if (!a.Port.empty())
            port = a.Port;
        baud = a.Baud > 0 ? a.Baud : 38400;
        const bool aPreset = a.Address >= 1 && a.Address <= 8;
        const bool aNone = a.AddressText.empty() ||
                           (IsDecimalNumberText(a.AddressText) && a.AddressText.find_first_not_of('0') == std::string::npos);
        if (!aNone && a.Address == 0) {
            aAddressError = "A: the address \"" + a.AddressText + "\" of -A " + a.Value +
                            " is no analyzer address (a decimal number in 1..239).";
        } else if (a.Address != 0 && preset >= 0 && a.Address != preset) {
            addressClash = "ADDRESS " + std::to_string(preset) + " and -A " + a.Value + " name different addresses (" +
                           std::to_string(preset) + " and " + std::to_string(a.Address) + ")";
            clashCounts = aPreset ? "the address of -A, " + std::to_string(a.Address) + ", is preset."
                                  : "the address of ADDRESS, " + std::to_string(preset) +
                                        ", is preset (-A presets only 1 to 8).";
        }
        if (aPreset)
            address = static_cast<uint16_t>(a.Address);
        else if (a.Address != 0 && preset < 0)
            aAddressLeft = "-A " + a.Value + " names the address " + std::to_string(a.Address) +
                           ", which -A does not preset (it presets 1 to 8): the KELO address of the firmware file "
                           "is programmed.";
        aPortError = AnalyzerOptionPortError(a);
    }
    O.Auto = HasSwitch("AUTO");
    bool autoExec = false;
    std::string autoExecError;
    O.AutoExecValueRefused = !autoExecClear;
    if (!autoExecClear) {
        autoExec = true;
    } else if (SwitchValue("AUTOEXEC", v)) {
        autoExec = true;
        const size_t comma = v.find(',');
        const std::string file = v.substr(0, comma);
        if (!file.empty())
            O.PresetHexFile = file;
        if (comma == std::string::npos) {
            O.PowerCtrlPort = O.IniPortName;
        } else {
            // A number that names no port switches nothing: another port's lines would be guessed.
            const std::string n = v.substr(comma + 1);
            const long number = IsDecimalNumberText(n) ? std::strtol(n.c_str(), nullptr, 10) : 0;
            if (number >= 1 && number <= 255)
                O.PowerCtrlPort = "COM" + std::to_string(number);
            else
                autoExecError = "AUTOEXEC: \"" + v.substr(comma) + "\" after the file is no power-control port " +
                                "number (1..255, for COM1..COM255).";
        }
    }
    if (productClear)
        SwitchValue("PRODUCT", O.Product);
    if (serialClear)
        SwitchValue("SERIAL", O.Serial);
    if (!port.empty()) {
        O.PortName = port;
        O.PortFixed = true;
    }
    if (baud > 0) {
        O.BaudRate = baud;
        O.BaudFixed = true;
    }
    // A result file means another program waits for this run: no preset, no automatic execution.
    if (O.ResultFileName.empty()) {
        O.PresetAddress = address;
        O.AutoExec = autoExec;
        if (!autoExecError.empty())
            refuse(autoExecError);
        if (!aAddressError.empty())
            refuse(aAddressError);
        // By hand an empty port field is the port of -PORT or the settings; a run that nobody
        // watches was given none.
        if (autoExec && !aPortError.empty())
            refuse(aPortError);
        O.SwitchNotice = aAddressLeft;
        // By hand the switches' order decides and the box says which address counts; an
        // unattended run cannot know which one was meant and programs neither.
        if (!addressClash.empty())
            refuse(addressClash + (autoExec ? ": the address to program is unclear. Give it once, or the same in both."
                                            : ": " + clashCounts));
    }
    O.SwitchError = errors;
}
