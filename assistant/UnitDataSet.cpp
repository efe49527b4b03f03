/*
 * Turns the quick-configuration values into named settings, writes them as an ini file and reads
 * such a file back as a flat list of lines. DataSetSettings decides which settings appear and in
 * what order; WriteDataSet splits their names at the dot into section and key, and
 * TAutoProgramParams joins them again on loading. The marker text for an unchanged value links
 * both directions: it replaces the secrets on writing and is refused by Applies on reading. The
 * batch read-out file is a plain list of numbers, and both writers go through the same replacing
 * routine.
 */
#include "UnitDataSet.h"

#include "IniFiles.h"
#include "SafeFiles.h"
#include "TextCodec.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

const char *const KeepValueText = "***";

namespace {

// Works byte by byte. The unsigned char parameter keeps bytes above 0x7F from reaching tolower as
// negative numbers, which would be undefined.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The target is replaced completely or not at all, and is never readable by others on
// the way when Mode forbids it. Only a file is replaced: a link, a folder or a pipe at the
// name is someone else's and is left as it is.
void ReplaceFile(const std::string &FileName, const std::string &Bytes, int Mode)
{
    // An empty answer means the name may be replaced; otherwise the text is the reason given in
    // the message.
    const std::string notAFile = NotAFileToReplace(FileName);
    if (!notAFile.empty())
        throw std::runtime_error("Cannot write " + FileName + ": " + notAFile + ".");
    std::string error;
    if (!ReplaceFileContents(FileName, Bytes, error, Mode))
        throw std::runtime_error(error);
}

} // namespace

const std::vector<std::string> &ModemSettingNames()
{
    // The order is binding: DataSetSettings pairs these names with V.Modem by index, so a new name
    // needs its value at the same place there.
    static const std::vector<std::string> names{
        "ism.response-delay",  "modem.channel",          "modem.system-id",         "modem.interface-timeout",
        "modem.packet-size",   "modem.cts-on",           "modem.cts-off",           "modem.transmit-retries",
        "modem.broadcast-attempts", "modem.stop-bit-delay", "modem.range-refresh"};
    return names;
}

std::vector<TDataSetting> DataSetSettings(const TDataSetValues &V, bool SecretsInClear)
{
    std::vector<TDataSetting> s;
    auto add = [&s](std::string Name, std::string Value) { s.push_back({std::move(Name), std::move(Value)}); };
    auto secret = [SecretsInClear](const std::string &Value) { return SecretsInClear ? Value : std::string(KeepValueText); };
    add("kelo.address", V.KeloAddress);
    add("com.baudrate", V.ComBaudRate);
    add("com.mode", V.ComMode);
    add("com.delay", std::to_string(V.ComDelay));
    add("startup.protocol", V.StartupProtocol);
    add("functionareas.number", std::to_string(V.FunctionAreaNumber));
    const size_t doors = std::min<size_t>(V.Doors.size(), 8);
    for (size_t n = 0; n < doors; ++n) {
        // Sections count from 1: the first door gives "door-1.address".
        const std::string section = "door-" + std::to_string(n + 1) + ".";
        add(section + "address", V.Doors[n].Address);
        add(section + "contact", V.Doors[n].Contact);
        add(section + "cycletime", std::to_string(V.Doors[n].CycleTime));
    }
    add("sensors.number", std::to_string(V.SensorsNumber));
    // Goes by the entries present, not by SensorsNumber, and has no upper limit as the doors have.
    for (size_t m = 0; m < V.Sensors.size(); ++m) {
        const std::string section = "sensor-" + std::to_string(m + 1) + ".";
        add(section + "type", V.Sensors[m].Type);
        add(section + "subtype", V.Sensors[m].Subtype);
        add(section + "address", V.Sensors[m].Address);
    }
    add("elements.number", std::to_string(V.ElementsNumber));
    if (V.CanBaudRatePresent)
        add("can.baudrate", V.CanBaudRate);
    if (V.LoggerPresent)
        add("logger.interval", V.LoggerInterval);
    // The modem settings are nested here, so their flag has no effect without telematics. If
    // V.Modem is shorter than the name list, the remaining settings get an empty value, which
    // Applies treats as nothing to apply.
    if (V.TelematicsPresent) {
        add("obc.network", V.ObcNetwork);
        add("obc.device", V.ObcDevice);
        add("gprs.pin", secret(V.GprsPin));
        add("gprs.operator", V.GprsOperator);
        add("gprs.dns", V.GprsDns);
        add("gprs.apn", V.GprsApn);
        add("gprs.user", V.GprsUser);
        add("gprs.password", secret(V.GprsPassword));
        add("zorave.server", V.ZoraveServer);
        if (V.ModemSettingsPresent)
            for (size_t i = 0; i < ModemSettingNames().size(); ++i)
                add(ModemSettingNames()[i], i < V.Modem.size() ? V.Modem[i] : std::string());
    }
    return s;
}

void WriteDataSet(const std::string &FileName, const std::vector<TDataSetting> &Settings)
{
    // Built in memory through the ini class, so that sections keep their order of first
    // use and values are written as the profile files write them.
    TMemIniFile ini(std::string{});
    for (const TDataSetting &s : Settings) {
        // Split at the first dot: "door-1.address" becomes section "door-1" and key "address". A
        // name without a dot is taken as the section, with an empty key.
        const size_t dot = s.Name.find('.');
        ini.WriteString(s.Name.substr(0, dot), dot == std::string::npos ? std::string() : s.Name.substr(dot + 1), s.Value);
    }
    TStringList lines;
    ini.GetStrings(lines);
    std::string text;
    for (int i = 0; i < lines.Count(); ++i)
        text += lines[i] + "\r\n";
    bool lossy = false;
    // If a character has no place in Windows-1252, the whole text is written as UTF-8 instead, so
    // that nothing is lost.
    std::string bytes = TextCodec::Utf8ToWin1252(text, &lossy);
    if (lossy)
        bytes = text;
    // Owner-only, because the settings can hold the PIN and the password in clear.
    ReplaceFile(FileName, bytes, 0600);
}

std::string SensorTypeName(const TQ60Configuration &C, int TypeNo)
{
    if (TypeNo < 1 || TypeNo > 6)
        throw std::out_of_range("Sensor type " + std::to_string(TypeNo) + " out of range 1..6");
    // An entry takes 32 bytes and starts with its 16-byte name: type 3 is read from byte 64.
    return C.Sensor_Type_ROM.Text(32u * static_cast<uint32_t>(TypeNo - 1), 16);
}

std::string SensorSubtype(const TQ60Configuration &C, int Index)
{
    // An index out of range gives an empty text here, whereas SensorTypeName raises.
    if (!C.HasVersion17Sections() || Index < 0 || Index > 15)
        return std::string();
    // Entries are 16 bytes apart: index 2 is read from byte 32.
    const uint8_t b = C.Ext_Sen_Config_ROM.U8(16u * static_cast<uint32_t>(Index));
    // No subtype: a zero byte, the erased flash's 0xFF of an entry no configuration wrote,
    // or a control byte, which is no text and would break the data set's line.
    if (b < 0x20 || b == 0x7F || b == 0xFF)
        return std::string();
    // One Windows-1252 character, carried as UTF-8 inside the program.
    return TextCodec::Win1252ToUtf8(std::string(1, static_cast<char>(b)));
}

void TAutoProgramParams::Load(const std::string &FileName)
{
    // Cleared before the file is looked for, so a second load does not keep the values of the
    // first.
    FLines.clear();
    if (::access(FileName.c_str(), F_OK) != 0)
        return;
    TMemIniFile ini(FileName);
    TStringList sections;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
        TStringList values;
        ini.ReadSectionValues(sections[i], values);
        for (int k = 0; k < values.Count(); ++k) {
            const std::string &line = values[k];
            const size_t eq = line.find('=');
            // Just the name is lowered and the value keeps its case: "User=AbC" in section "GPRS"
            // becomes "gprs.user=AbC". A line without an equals sign gets an empty value.
            FLines.push_back(Lower(sections[i] + "." + line.substr(0, eq)) + "=" +
                             (eq == std::string::npos ? std::string() : line.substr(eq + 1)));
        }
    }
}

bool TAutoProgramParams::Find(const std::string &Name, std::string &Value) const
{
    // The equals sign is part of the key, so a name that is merely the beginning of a longer one
    // does not match it.
    const std::string key = Lower(Name) + "=";
    for (const std::string &line : FLines)
        if (line.compare(0, key.size(), key) == 0) {
            // Value is written on a hit and otherwise left as the caller set it.
            Value = line.substr(key.size());
            return true;
        }
    return false;
}

bool TAutoProgramParams::Applies(const std::string &Value)
{
    return !Value.empty() && Value != KeepValueText;
}

std::vector<int64_t> ReadOutFileLines(const std::vector<TReadOutArea> &Areas)
{
    // Two areas with the addresses 10 and 11, the first with sensors 5 and 6 and the second with
    // none, give 2, 2, 5, 6, 0, 10, 11.
    std::vector<int64_t> lines{static_cast<int64_t>(Areas.size())};
    for (const TReadOutArea &a : Areas) {
        lines.push_back(static_cast<int64_t>(a.SensorAddresses.size()));
        lines.insert(lines.end(), a.SensorAddresses.begin(), a.SensorAddresses.end());
    }
    for (const TReadOutArea &a : Areas)
        lines.push_back(a.Address);
    return lines;
}

void WriteReadOutFile(const std::string &FileName, const std::vector<int64_t> &Lines)
{
    std::string text;
    for (int64_t v : Lines)
        text += std::to_string(v) + "\r\n";
    // Readable by other users, unlike the data set: it holds just counts and addresses.
    ReplaceFile(FileName, text, 0644);
}
