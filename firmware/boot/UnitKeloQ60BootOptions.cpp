#include "UnitKeloQ60BootOptions.h"

#include "CPort.h"
#include "CommandLine.h"
#include "IniFiles.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "UnitKeloIni.h"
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

std::string AddressRule(const std::string &Text)
{
    std::string why;
    AddressSwitchValue(Text, why);
    return why;
}

// The address field of -A: none (empty, or 0 as Q60Desk passes it without an analyzer) or an
// analyzer's address.
bool AnalyzerAddressNone(const TAnalyzerOptionFields &A)
{
    return A.AddressText.empty() ||
           (IsDecimalNumberText(A.AddressText) && A.AddressText.find_first_not_of('0') == std::string::npos);
}

std::string AnalyzerRule(const std::string &Value)
{
    TAnalyzerOptionFields a;
    ReadAnalyzerOptionValue(Value, a);
    if (!AnalyzerAddressNone(a) && a.Address == 0)
        return "A: the address \"" + a.AddressText + "\" of -A " + a.Value +
               " is no analyzer address (a decimal number in 1..239).";
    return std::string();
}

// "file[,n]": the power-control port COMn after the comma. A number that names no port
// switches nothing: another port's lines would be guessed.
std::string AutoExecRule(const std::string &Value)
{
    const size_t comma = Value.find(',');
    if (comma == std::string::npos)
        return std::string();
    const std::string n = Value.substr(comma + 1);
    const long number = IsDecimalNumberText(n) ? std::strtol(n.c_str(), nullptr, 10) : 0;
    if (number >= 1 && number <= 255)
        return std::string();
    return "AUTOEXEC: \"" + Value.substr(comma) +
           "\" after the file is no power-control port number (1..255, for COM1..COM255).";
}

std::string PortOf(const std::string &Name)
{
    std::string port = Upper(Name);
    NormalizeComPortName(port);
    return port;
}

// Both name the same thing (the port, the address, the firmware file): the line is clear only
// where they agree.
void CheckBootSwitches(TSwitchReading &R)
{
    TAnalyzerOptionFields a;
    if (R.Has("A"))
        ReadAnalyzerOptionValue(R.Value("A"), a);
    if (R.Has("PORT") && !a.Port.empty() && PortOf(R.Value("PORT")) != PortOf(a.Port))
        R.Refuse("PORT", "-PORT " + R.Value("PORT") + " and -A " + a.Value + " name different ports (" +
                             PortOf(R.Value("PORT")) + " and " + PortOf(a.Port) +
                             "): the port to boot over is unclear. Give it once, or the same in both.");
    if (R.Has("ADDRESS") && R.Has("A") && a.Address != 0) {
        std::string why;
        const long preset = AddressSwitchValue(R.Value("ADDRESS"), why);
        if (preset != a.Address)
            R.Refuse("ADDRESS", "ADDRESS " + std::to_string(preset) + " and -A " + a.Value +
                                    " name different addresses (" + std::to_string(preset) + " and " +
                                    std::to_string(a.Address) +
                                    "): the address to program is unclear. Give it once, or the same in both.");
    }
    // A run another program waits for takes no preset: the firmware file's address would be
    // programmed in place of the one given.
    if (R.Has("ADDRESS") && R.Has("C"))
        R.Refuse("ADDRESS", "-ADDRESS " + R.Value("ADDRESS") +
                                " presets no address in a run with -C (the run another program waits for programs "
                                "the address of the firmware file): give one of them.");
    if (R.Has("HEXFILE") && R.Has("AUTOEXEC")) {
        const std::string file = R.Value("AUTOEXEC").substr(0, R.Value("AUTOEXEC").find(','));
        if (!file.empty() && file != R.Value("HEXFILE"))
            R.Refuse("HEXFILE", "-HEXFILE " + R.Value("HEXFILE") + " and -AUTOEXEC " + R.Value("AUTOEXEC") +
                                    " name different firmware files: give it once, or the same in both.");
    }
    // By hand an empty port field is the port of -PORT or the settings; a run that nobody
    // watches was given none.
    if (R.Given("AUTOEXEC") && R.Has("A")) {
        const std::string why = AnalyzerOptionPortError(a);
        if (!why.empty())
            R.Refuse("A", why);
    }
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

TSwitchGrammar Q60BootSwitchGrammar()
{
    TSwitchGrammar g("Q60_Boot");
    g.Flag("X")
        .Flag("LOGGING")
        .Value("C", "file")
        .Value("PORT", "COMn")
        .Value("ADDRESS", "n", AddressRule)
        .Value("HEXFILE", "file.hex")
        .Value("A", "port,addr,baud,link", AnalyzerRule)
        .Flag("AUTO")
        .OptionalValue("AUTOEXEC", "file.hex[,n]", AutoExecRule)
        .Value("PRODUCT", "text")
        .Value("SERIAL", "text");
    // The language of its windows; the link and search settings of the others it does not use.
    AddKeloIniSwitches(g, KeloIniLanguage);
    AddSystemSwitches(g, false);
    // The run another program waits for (its result file) is one a person works in.
    g.Exclusive({"C", "AUTOEXEC"});
    g.Check(CheckBootSwitches);
    return g;
}

void ReadBootSwitches(TBootOptions &O)
{
    if (const TSwitchReading *current = CurrentSwitchReading()) {
        ReadBootSwitches(O, *current);
        return;
    }
    std::vector<std::string> params;
    for (int i = 1; i <= ParamCount(); ++i)
        params.push_back(ParamStr(i));
    ReadBootSwitches(O, ReadSwitches(Q60BootSwitchGrammar(), params));
}

void ReadBootSwitches(TBootOptions &O, const TSwitchReading &R)
{
    O.Expert = R.Has("X");
    O.Logging = R.Has("LOGGING");
    if (R.Has("C") && !R.Value("C").empty()) {
        const std::string v = R.Value("C");
        O.ResultFileName = ExtractFilePath(v).empty() ? DataFolder + v : v;
    }
    std::string port;
    int baud = 0;
    uint16_t address = 0;
    if (R.Has("PORT") && !R.Value("PORT").empty())
        port = PortOf(R.Value("PORT"));
    if (R.Has("ADDRESS")) {
        std::string why;
        address = static_cast<uint16_t>(AddressSwitchValue(R.Value("ADDRESS"), why));
    }
    if (R.Has("HEXFILE"))
        O.PresetHexFile = R.Value("HEXFILE");
    std::string aAddressLeft;
    if (R.Has("A")) {
        TAnalyzerOptionFields a;
        ReadAnalyzerOptionValue(R.Value("A"), a);
        // Where -PORT or -ADDRESS named something else, neither is taken.
        if (!a.Port.empty() && !(R.Given("PORT") && !R.Has("PORT")))
            port = a.Port;
        baud = a.Baud > 0 ? a.Baud : 38400;
        if (!(R.Given("ADDRESS") && !R.Has("ADDRESS"))) {
            if (a.Address >= 1 && a.Address <= 8)
                address = static_cast<uint16_t>(a.Address);
            else if (a.Address != 0 && !R.Given("ADDRESS"))
                aAddressLeft = "-A " + a.Value + " names the address " + std::to_string(a.Address) +
                               ", which -A does not preset (it presets 1 to 8): the KELO address of the firmware file "
                               "is programmed.";
        }
    }
    O.Auto = R.Has("AUTO");
    // An automatic execution asked for has nobody at the screen, also where its value or the
    // line was refused: the run then ends before anything is switched.
    const bool autoExec = R.Given("AUTOEXEC");
    O.AutoExecValueRefused = autoExec && !R.Has("AUTOEXEC");
    if (R.Has("AUTOEXEC")) {
        const std::string v = R.Value("AUTOEXEC");
        const size_t comma = v.find(',');
        const std::string file = v.substr(0, comma);
        if (!file.empty())
            O.PresetHexFile = file;
        // Without ",n" the port the own ini file names (its rule took only 1..255 after the comma).
        if (comma == std::string::npos)
            O.PowerCtrlPort = O.IniPortName;
        else
            O.PowerCtrlPort = "COM" + std::to_string(std::strtol(v.c_str() + comma + 1, nullptr, 10));
    }
    O.Product = R.Value("PRODUCT");
    O.Serial = R.Value("SERIAL");
    if (!port.empty()) {
        O.PortName = port;
        O.PortFixed = true;
    }
    if (baud > 0) {
        O.BaudRate = baud;
        O.BaudFixed = true;
    }
    // A result file means another program waits for this run: no preset from -A.
    if (O.ResultFileName.empty()) {
        O.PresetAddress = address;
        O.SwitchNotice = aAddressLeft;
    }
    O.AutoExec = autoExec;
    O.SwitchError = R.RefusalText();
    O.SwitchRefusals.clear();
    for (const std::string &why : R.Refusals())
        O.SwitchRefusals += (O.SwitchRefusals.empty() ? "" : "\n") + why;
}
