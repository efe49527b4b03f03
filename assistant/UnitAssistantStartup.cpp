#include "UnitAssistantStartup.h"

#include "Classes.h"
#include "IniFiles.h"
#include "SafeFiles.h"
#include "UnitNorvComPort.h"
#include "UnitNorvIni.h"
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

bool IsSign(char c) { return c == '-' || c == '/'; }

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

// The index of the first parameter that is exactly "-Name" or "/Name"; -1 when none.
int ValueSwitchIndex(const std::vector<std::string> &P, const std::string &Name)
{
    for (size_t i = 0; i < P.size(); ++i)
        if (P[i].size() == Name.size() + 1 && IsSign(P[i][0]) && SameTextNoCase(P[i].substr(1), Name))
            return static_cast<int>(i);
    return -1;
}

std::string After(const std::vector<std::string> &P, int Index)
{
    return Index >= 0 && static_cast<size_t>(Index) + 1 < P.size() ? P[static_cast<size_t>(Index) + 1] : std::string();
}

// A switch as this program and its settings take them: a sign, a letter, letters and digits,
// perhaps a closing "+" or "-" ("-X", "-IBIS8N1+", "-LENGLISH").
bool IsSwitchWord(const std::string &Param)
{
    if (Param.size() < 2 || Param[0] != '-' || !std::isalpha(static_cast<unsigned char>(Param[1])))
        return false;
    const size_t end = Param.size() - ((Param.back() == '+' || Param.back() == '-') ? 1 : 0);
    for (size_t i = 2; i < end; ++i)
        if (!std::isalnum(static_cast<unsigned char>(Param[i])))
            return false;
    return true;
}

// The file after "-R" or "-Q", or Default when none follows: the switch last, or another
// switch after it (the data folder itself, or a switch taken for a name, cannot be written).
// A name is one in the data folder; a full name ("/home/depot/out.q60") already says where
// the file goes, and is taken as it is: put behind the data folder it would name a folder
// nobody asked for. What begins with "-" and is no switch ("-x.q60") is neither a name nor a
// switch here: Refused says so, and the default file is not written in its place.
std::string BatchFileNameAfter(const std::vector<std::string> &P, int Index, const std::string &Default,
                               const std::string &DataFolder, std::string &Refused)
{
    const std::string name = After(P, Index);
    if (!name.empty() && name[0] == '-' && !IsSwitchWord(name))
        Refused = P[static_cast<size_t>(Index)] + " is followed by \"" + name +
                  "\", which is no switch and is not taken for the file's name: write such a name as ./" + name + ".";
    if (name.empty() || name[0] == '-')
        return DataFolder + Default;
    return name[0] == '/' ? name : DataFolder + name;
}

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

TAssistantRunState ParseAssistantCommandLine(const std::vector<std::string> &P, const std::string &DataFolder)
{
    TAssistantRunState s;
    s.Expert = FindSwitch(P, "X");
    s.LogFileName = DataFolder + "SerialLog.txt";
    s.TypeFileName = DataFolder + "q60-typen.ini";
    std::error_code ec;
    s.Logging = FindSwitch(P, "LOGGING") || fs::exists(DataFolder + "EnableLogging.txt", ec);
    s.Ibis8N1 = FindSwitch(P, "IBIS8N1");

    // A switch with two values, or with its value after "=", is taken with neither: a script that
    // gave both would have one of them done unseen.
    auto refuse = [&s](const std::string &Why) { s.SwitchError += (s.SwitchError.empty() ? "" : "\n") + Why; };
    auto clear = [&](const char *Name, const TIsSwitchParam &IsSwitch) {
        const std::string why = UnclearSwitchValue(P, Name, IsSwitch);
        if (!why.empty())
            refuse(why);
        return why.empty();
    };
    const auto isSwitch = [](const std::string &Param) { return !Param.empty() && Param[0] == '-'; };
    const bool aClear = clear("A", nullptr), cClear = clear("C", nullptr), rClear = clear("R", isSwitch),
               qClear = clear("Q", isSwitch);

    const int a = ValueSwitchIndex(P, "A");
    if (a >= 0 && aClear) {
        s.Analyzer = ParseAssistantAnalyzerOption(After(P, a));
        s.StartedWithAddress = s.Analyzer.Accepted;
    }
    const int c = ValueSwitchIndex(P, "C");
    if (c >= 0 && cClear) {
        s.ImageFlag = true;
        s.ImageFileName = After(P, c);
    }

    // Bluetooth: as a switch of its own, or with the baud rate written after its name.
    if (FindSwitch(P, "BLUETOOTH")) {
        s.Bluetooth = true;
        s.BluetoothBaud = 38400;
    } else {
        for (const std::string &p : P) {
            if (p == "//")
                break;
            if (p.size() > 10 && IsSign(p[0]) && SameTextNoCase(p.substr(1, 9), "BLUETOOTH")) {
                int rate = 0;
                if (!ParseInt(p.substr(10), rate) || rate <= 0)
                    rate = 38400;
                // The UART reaches 115200 / n only; above twice 115200 the divisor would be 0.
                const long divisor = std::max(1L, std::lround(115200.0 / rate));
                const int achievable = static_cast<int>(115200 / divisor);
                if (achievable > 0) {
                    s.Bluetooth = true;
                    s.BluetoothBaud = achievable;
                }
                break;
            }
        }
    }

    std::string notAName;
    // A refused -R or -Q ("-R=out.q60") still says that nobody is at the screen.
    if (FindSwitch(P, "R") || !rClear) {
        s.Batch = true;
        s.DataSet = false;
        // The image flag stays until the image has been read (and its file deleted) at
        // start; the window drops it then, so that no result file is written.
        s.StartedWithAddress = false;
        if (rClear)
            s.BatchFileName = BatchFileNameAfter(P, ValueSwitchIndex(P, "R"), "readoutconfig.q60", DataFolder, notAName);
    }
    if (FindSwitch(P, "Q") || !qClear) {
        s.Batch = true;
        s.DataSet = true;
        s.StartedWithAddress = false;
        s.BatchFileName.clear();
        if (qClear)
            s.BatchFileName = BatchFileNameAfter(P, ValueSwitchIndex(P, "Q"), "Q60SoftwParams.ini", DataFolder, notAName);
    }
    if (!notAName.empty())
        refuse(notAName);
    if (FindSwitch(P, "AUTOPROGRAM")) {
        s.AutoProgram = true;
        s.Batch = s.DataSet = false;
        s.StartedWithAddress = false;
    }
    // By hand an empty port field is COM1, as in every program; a run that nobody watches was
    // given no port.
    if ((s.Batch || s.AutoProgram) && s.Analyzer.Accepted) {
        TAnalyzerOptionFields f;
        ReadAnalyzerOptionValue(After(P, a), f);
        const std::string why = AnalyzerOptionPortError(f);
        if (!why.empty()) {
            s.Analyzer.Error = why;
            s.Analyzer.Accepted = false;
        }
    }
    if (!s.SwitchError.empty())
        s.StartedWithAddress = false;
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
