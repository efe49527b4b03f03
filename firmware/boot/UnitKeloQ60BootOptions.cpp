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

// The value of ADDRESS: Text as a whole decimal number with an optional sign, of any length
// (false for a text that is no number). Value is the number where it lies in 0..65535, else -1:
// a number larger than that, or below 0, does not pass for a text that is none.
bool AddressNumber(const std::string &Text, long &Value)
{
    const size_t from = !Text.empty() && (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
    if (from == Text.size())
        return false;
    for (size_t i = from; i < Text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
    const size_t first = Text.find_first_not_of('0', from);
    const std::string digits = first == std::string::npos ? std::string("0") : Text.substr(first);
    const long n = digits.size() > 5 ? 65536 : std::strtol(digits.c_str(), nullptr, 10);
    Value = (Text[0] == '-' && n != 0) || n > 65535 ? -1 : n;
    return true;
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
    std::string v;
    if (SwitchValue("C", v) && !v.empty())
        O.ResultFileName = ExtractFilePath(v).empty() ? DataFolder + v : v;
    std::string port;
    int baud = 0;
    uint16_t address = 0;
    if (SwitchValue("PORT", v) && !v.empty()) {
        port = Upper(v);
        NormalizeComPortName(port);
    }
    std::string errors;
    auto refuse = [&errors](const std::string &Text) { errors += (errors.empty() ? "" : "\n") + Text; };
    long preset = 0;
    if (SwitchValue("ADDRESS", v) && AddressNumber(v, preset)) {
        if (preset < 0)
            refuse("ADDRESS: " + v + " is out of range (0..65535).");
        else
            address = static_cast<uint16_t>(preset);
    }
    if (SwitchValue("HEXFILE", v))
        O.PresetHexFile = v;
    std::string aPort;
    int aAddress = 0, aBaud = 0, aProtocol = 0;
    if (ParseAnalyzerOption(aPort, aAddress, aBaud, aProtocol)) {
        if (!aPort.empty())
            port = aPort;
        baud = aBaud > 0 ? aBaud : 38400;
        if (aAddress >= 1 && aAddress <= 8)
            address = static_cast<uint16_t>(aAddress);
    }
    O.Auto = HasSwitch("AUTO");
    bool autoExec = false;
    std::string autoExecError;
    if (SwitchValue("AUTOEXEC", v)) {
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
    SwitchValue("PRODUCT", O.Product);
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
    }
    O.SwitchError = errors;
}
