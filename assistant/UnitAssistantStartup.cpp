#include "UnitAssistantStartup.h"

#include "Classes.h"
#include "IniFiles.h"
#include "SafeFiles.h"
#include "SwitchGrammar.h"
#include "UnitNorvComPort.h"
#include "UnitConfigReadOut.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvSystem.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

const char *const MemoryImageErrorText = "Error when reading config file from Q60Desk !";

namespace {

bool SameTextNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A whole decimal number (optional sign); false for anything else.
bool ParseInt(const std::string &Text, int &Value)
{
    if (Text.empty())
        return false;
    size_t i = Text[0] == '-' || Text[0] == '+' ? 1 : 0;
    if (i == Text.size())
        return false;
    long long v = 0;
    for (; i < Text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
        v = v * 10 + (Text[i] - '0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    Value = static_cast<int>(Text[0] == '-' ? -v : v);
    return true;
}

// The file of a batch run: the name given, or Default when none follows the switch. A name is
// one in the data folder; a full name ("/home/depot/out.q60") already says where the file
// goes, and is taken as it is: put behind the data folder it would name a folder nobody
// asked for.
std::string BatchFileName(const std::string &Name, const std::string &Default, const std::string &DataFolder)
{
    if (Name.empty())
        return DataFolder + Default;
    return Name[0] == '/' ? Name : DataFolder + Name;
}

// What begins with "-" after -R or -Q and is no switch ("-x.q60") is neither a name nor a
// switch: the default file is not written in its place.
TSwitchRule BatchNameRule(const std::string &Switch)
{
    return [Switch](const std::string &Name) {
        if (Name.empty() || Name[0] != '-')
            return std::string();
        return "-" + Switch + " is followed by \"" + Name +
               "\", which is no switch and is not taken for the file's name: write such a name as ./" + Name + ".";
    };
}

// The Bluetooth rate written after the name: a decimal number that the UART makes a rate of
// (115200 / n for a whole n: from 1 up to twice 115200, where the divisor would be 0).
std::string BluetoothRateRule(const std::string &Value)
{
    int rate = 0;
    if (Value.empty() || (ParseSwitchNumber(Value, rate) && EffectiveUartBaudRate(rate) > 0))
        return std::string();
    return "-BLUETOOTH" + Value + ": the Bluetooth baud rate written after the name must be a decimal number from 1 "
           "to 230399 (the serial port then takes the nearest rate it can make).";
}

const char *const JobSwitches[] = {"R", "Q", "AUTOPROGRAM"};

// The number n of a port named "COMn" (in any case); false for any other name.
bool ComPortNumber(const std::string &Name, int &Number)
{
    if (Name.size() < 4 || Name.size() > 12 || !SameTextNoCase(Name.substr(0, 3), "COM"))
        return false;
    const std::string digits = Name.substr(3);
    return IsDecimalNumberText(digits) && ParseInt(digits, Number);
}

} // namespace

TAnalyzerOption ParseAssistantAnalyzerOption(const std::string &Value)
{
    // The reading of "-A" that every program shares, so that one value names the same
    // analyzer here as in the others; the welcome page then names what its lists lack.
    TAnalyzerOptionFields f;
    ReadAnalyzerOptionValue(Value, f);
    TAnalyzerOption o;
    auto refuse = [&](const std::string &Field, const char *What) {
        o.Error = "'" + Field + "' is not a valid " + What + " in \"-A " + Value + "\"";
        return o;
    };
    // A field left empty takes the default of every program: COM1, address 1, 38400 bps, VKX.
    if (!ComPortNumber(f.Port.empty() ? std::string("COM1") : f.Port, o.Port))
        return refuse(f.PortText, "port number");
    o.AnyAddress = f.AnyAddress;
    if (f.AddressText.empty())
        o.Address = 1;
    else if (!o.AnyAddress && !(IsDecimalNumberText(f.AddressText) && ParseInt(f.AddressText, o.Address)))
        return refuse(f.AddressText, "device address");
    // The rate the UART makes of the number; one it cannot make stays as written, for the
    // welcome page to name it as none of its rates.
    if (f.BaudText.empty())
        o.Baud = 38400;
    else if (!(IsDecimalNumberText(f.BaudText) && ParseInt(f.BaudText, o.Baud)))
        return refuse(f.BaudText, "baud rate");
    else if (f.Baud != 0)
        o.Baud = f.Baud;
    if (!f.LinkValid) {
        o.Error = AnalyzerOptionLinkError(f);
        return o;
    }
    o.Switch = f.Protocol == 3 ? TAnalyzerOption::Ibis : f.Protocol == 4 ? TAnalyzerOption::J1708 : TAnalyzerOption::None;
    o.Accepted = true;
    return o;
}

TSwitchGrammar Q60AssistantSwitchGrammar()
{
    TSwitchGrammar g("Q60_Assistant");
    g.Value("A", "port,addr,baud,link",
            [](const std::string &Value) { return ParseAssistantAnalyzerOption(Value).Error; })
        .Value("C", "file")
        .OptionalValue("R", "file.q60", BatchNameRule("R"))
        .OptionalValue("Q", "file.ini", BatchNameRule("Q"))
        .Flag("AUTOPROGRAM")
        .PlusMinus("IBIS8N1")
        .Glued("BLUETOOTH", "[rate]", BluetoothRateRule)
        .Flag("LOGGING")
        .Flag("X");
    // Q60Desk's line carries these; the assistant does nothing with them.
    for (const char *passed : {"F", "U", "P", "D", "W"})
        g.Flag(passed);
    AddSystemSwitches(g, false);
    // Each job reads the analyzer and ends the run: one of them a run.
    g.Exclusive({"R", "Q", "AUTOPROGRAM"});
    g.Check([](TSwitchReading &R) {
        std::string job;
        for (const char *name : JobSwitches)
            if (R.Given(name))
                job = name;
        if (job.empty())
            return;
        // By hand an empty port field is COM1, as in every program, and without -A the welcome
        // page's first port is read; a run that nobody watches was given no port then.
        if (!R.Given("A")) {
            R.Refuse("", "-" + job + " reads the analyzer that -A names: give -A port,addr,baud,link with it (a run "
                                     "that nobody watches takes no default port).");
            return;
        }
        if (!R.Has("A"))
            return;
        TAnalyzerOptionFields f;
        ReadAnalyzerOptionValue(R.Value("A"), f);
        const std::string why = AnalyzerOptionPortError(f);
        if (!why.empty())
            R.Refuse("A", why);
    });
    return g;
}

TAssistantRunState ParseAssistantCommandLine(const std::vector<std::string> &Params, const std::string &DataFolder)
{
    return ParseAssistantCommandLine(ReadSwitches(Q60AssistantSwitchGrammar(), Params), DataFolder);
}

TAssistantRunState ParseAssistantCommandLine(const TSwitchReading &R, const std::string &DataFolder)
{
    TAssistantRunState s;
    s.Expert = R.Has("X");
    s.LogFileName = DataFolder + "SerialLog.txt";
    s.TypeFileName = DataFolder + "q60-typen.ini";
    std::error_code ec;
    s.Logging = R.Has("LOGGING") || fs::exists(DataFolder + "EnableLogging.txt", ec);
    s.Ibis8N1 = R.On("IBIS8N1", false);
    if (R.Has("A")) {
        s.Analyzer = ParseAssistantAnalyzerOption(R.Value("A"));
        s.StartedWithAddress = s.Analyzer.Accepted;
    }
    if (R.Has("C")) {
        s.ImageFlag = true;
        s.ImageFileName = R.Value("C");
    }
    if (R.Has("BLUETOOTH")) {
        s.Bluetooth = true;
        int rate = 0;
        s.BluetoothBaud = ParseSwitchNumber(R.Value("BLUETOOTH"), rate) ? EffectiveUartBaudRate(rate) : 38400;
    }

    // A job given, even one refused ("-R=out.q60"), says that nobody is at the screen.
    for (const char *name : JobSwitches)
        if (R.Given(name)) {
            s.Unattended = true;
            s.RunSwitches += (s.RunSwitches.empty() ? "-" : " and -") + std::string(name);
        }
    if (s.Unattended)
        s.StartedWithAddress = false;
    if (R.Refused()) {
        // Nothing of a refused line runs by itself: a person at the window starts anew.
        s.SwitchError = R.RefusalText();
        s.StartedWithAddress = false;
        return s;
    }
    // The image flag stays until the image has been read (and its file deleted) at start; the
    // window drops it then for the jobs, so that no result file is written.
    if (R.Has("R")) {
        s.Batch = true;
        s.BatchFileName = BatchFileName(R.Value("R"), "readoutconfig.q60", DataFolder);
    } else if (R.Has("Q")) {
        s.Batch = s.DataSet = true;
        s.BatchFileName = BatchFileName(R.Value("Q"), "Q60SoftwParams.ini", DataFolder);
    } else if (R.Has("AUTOPROGRAM")) {
        s.AutoProgram = true;
    }
    return s;
}

void RotateSerialLog(const std::string &LogFileName) { RotateLogFiles(LogFileName, SerialLogGenerations); }

bool ReadMemoryImageFile(const std::string &FileName, std::vector<uint8_t> &Image, std::string &Error)
{
    // Only Q60Desk's own hand-over file is read and deleted: a device, a pipe or a
    // user's file named by mistake is left alone.
    std::string bytes;
    if (!TakeHandOverFile(FileName, MemoryImageSize, bytes, Error))
        return false;
    Image.assign(bytes.begin(), bytes.end());
    return true;
}

std::string SensorTypeSlots(const std::string &Types, const std::string &Addrs)
{
    std::string slots(16, '\xF7');
    for (size_t k = 0; k < Types.size(); ++k) {
        if (Types[k] == ' ')
            continue;
        const std::string hex = k < Addrs.size() ? Addrs.substr(k, 2) : std::string();
        const int32_t a = HexTextToInt(hex);
        const int slot = a / 16;   // 0-based: address 0x20 lands in the third slot
        if (slot >= 0 && slot < 16)
            slots[static_cast<size_t>(slot)] = Types[k];
    }
    return slots;
}

TTypeFile ReadTypeFile(const std::string &FileName)
{
    TTypeFile t;
    std::error_code ec;
    if (!fs::exists(FileName, ec))
        return t;
    TMemIniFile ini(FileName);
    auto lines = [&](const std::string &section) {
        std::vector<std::pair<std::string, std::string>> out;
        TStringList l;
        ini.ReadSectionValues(section, l);
        for (int i = 0; i < l.Count(); ++i) {
            const std::string &line = l[i];
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    };
    auto coded = [&](const std::string &section, std::vector<TTypeFileItem> &items, bool keyIsText) {
        for (const auto &[key, value] : lines(section)) {
            TTypeFileItem item;
            const std::string &number = keyIsText ? value : key;
            if (!ParseInt(number, item.Number))
                throw std::runtime_error("'" + number + "' is not a valid integer value (\"" + section + "\" in " +
                                         FileName + ")");
            item.Text = keyIsText ? key : value;
            items.push_back(item);
        }
    };
    for (const auto &[key, value] : lines("Typen"))
        t.Types.emplace_back(value, key);
    coded("CPUs", t.Cpus, false);
    coded("Prozessor-Frequenzen", t.ProcessorFrequencies, false);
    coded("Oszillator-Frequenzen", t.OscillatorFrequencies, false);
    coded("Flash-EPROMs", t.FlashEproms, false);
    coded("SRAMs", t.Srams, true);
    TStringList sections;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
        const std::string &name = sections[i];
        if (name.size() < 7 || name.compare(0, 7, "Sensor.") != 0)
            continue;
        TSensorTypeRow row;
        row.Name = name.substr(7);
        try {
            row.Slots = SensorTypeSlots(ini.ReadString(name, "Types", ""), ini.ReadString(name, "Addrs", ""));
        } catch (const std::invalid_argument &e) {
            throw std::runtime_error(std::string(e.what()) + " (\"" + name + "\" in " + FileName + ")");
        }
        row.Names = ini.ReadString(name, "Names", "");
        t.SensorTypes.push_back(row);
    }
    return t;
}
