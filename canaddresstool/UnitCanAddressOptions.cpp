#include "UnitCanAddressOptions.h"

#include "SafeFiles.h"
#include "SwitchGrammar.h"
#include "TextCodec.h"
#include "UnitEepromImage.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string Lower(std::string Text)
{
    for (char &c : Text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

std::string Trim(const std::string &Text)
{
    size_t a = 0, b = Text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(Text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(Text[b - 1])))
        --b;
    return Text.substr(a, b - a);
}

// A number of the correction-table file: optional sign, decimal digits only.
bool ParseWholeNumber(const std::string &Text, int &Value)
{
    const std::string t = Trim(Text);
    if (t.empty())
        return false;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() || t.size() - i > 9)
        return false;
    for (size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k])))
            return false;
    Value = std::stoi(t);
    return true;
}

// A value of the command line as a message shows it: text that is no UTF-8 (cut in the middle
// of a character) is shown byte for byte, and a control character as its code ("\x09" for a
// tab), which a console line or a box would not show.
std::string Shown(const std::string &Text)
{
    const std::string utf8 = TextCodec::IsValidUtf8(Text) ? Text : TextCodec::Win1252ToUtf8(Text);
    std::string shown = "\"";
    char code[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            shown += code;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04X", next);
            shown += code;
            ++i;
        } else {
            shown += utf8[i];
        }
    }
    return shown + "\"";
}

// Whether a UTF-8 text holds a control character (C0, DEL or C1).
bool HasControlCharacter(const std::string &Utf8)
{
    for (size_t i = 0; i < Utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(Utf8[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        const auto next = i + 1 < Utf8.size() ? static_cast<unsigned char>(Utf8[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F)
            return true;
    }
    return false;
}

// A number of the command line that its switch's rule has taken, as that rule reads it (the
// rule trims what a number does not hold, which a plain conversion would not).
int TakenNumber(const std::string &Text)
{
    int v = 0;
    ParseSwitchNumber(Text, v, true);
    return v;
}

// The speeds the configuration run can give a sensor (the advanced desk's speed choice).
bool IsSensorSpeed(int Kbit) { return Kbit == 1000 || Kbit == 500 || Kbit == 250 || Kbit == 125; }

// The box texts of the start that the program shows as they stand.
const char *const TogetherText = "You must not use -systemspeed and -a at the same time ! Automatic mode disabled.";
const char *const SystemSpeedText =
    "Invalid speed value with -systemspeed <speed>. Only 500 and 1000 are allowed. ! Automatic mode disabled.";
// The one refusal of the list that does not count as an error box of the run.
const char *const RxyoParameterText = "Invalid parameter value for automatic mode ! Mode disabled.";

// A value that cannot go into the sensor as it was given is refused, never cut or dropped:
// the run would write something else than its caller asked for.
std::string SerialRule(const std::string &Value)
{
    return IsDeviceNumberTextValid(Value) ? std::string()
                                          : "Invalid serial number with -serial " + Shown(Value) +
                                                ". Valid serial numbers are written yy_nnnnn and must have a year<=15 "
                                                "and a sequence number<=16383 !";
}

// A speed of the sensor's (the configuration's "-speed", the window's first speed "-s").
TSwitchRule SpeedRule(const std::string &Switch)
{
    return [Switch](const std::string &Value) {
        int kbit = 0;
        return ParseSwitchNumber(Value, kbit) && IsSensorSpeed(kbit)
                   ? std::string()
                   : "Invalid speed value with -" + Switch + " " + Shown(Value) + ". Only 1000, 500, 250 and 125 are allowed.";
    };
}

// An empty type would leave the product name as it is, which its caller did not ask for; a
// control character would go into the sensor's text as it stands.
std::string TypeRule(const std::string &Text)
{
    bool lossy = false;
    const std::string bytes = TextCodec::Utf8ToWin1252(Text, &lossy);
    const std::string invalid = "Invalid product type with -type " + Shown(Text) + ": ";
    if (!TextCodec::IsValidUtf8(Text))
        return invalid + "it is no valid UTF-8 text !";
    if (Text.empty())
        return invalid + "it is empty !";
    if (HasControlCharacter(Text))
        return invalid + "it holds a control character !";
    if (lossy)
        return invalid + "the sensor's product name cannot hold all of its characters !";
    if (bytes.size() > ProductNameSize)
        return invalid + "it has " + std::to_string(bytes.size()) + " characters, the sensor's product name holds at most " +
               std::to_string(ProductNameSize) + " !";
    return {};
}

// The offset is a signed 16-bit value of the image: another number would have another offset
// filled in than the one given.
std::string OffsetRule(const std::string &Value)
{
    int v = 0;
    return ParseSwitchNumber(Value, v, true) && v >= -32768 && v <= 32767
               ? std::string()
               : "Invalid emulation offset with -off " + Shown(Value) +
                     ". Only whole numbers from -32768 to 32767 are allowed ! Emulation offsets are not filled in.";
}

// The advanced desk: "-x", "-p", and "-a" (whose run needs it), also where the run is refused.
bool AdvancedDesk(const TSwitchReading &R) { return R.Has("x") || R.Has("p") || R.Given("a"); }

// The switches of a line that name the same thing, or that ask for something only another
// switch does, each refused by name where they do not agree.
void CheckTheLine(TSwitchReading &R)
{
    const bool a = R.Given("a"), speedChange = R.Given("systemspeed");
    // Two runs in one line: whatever the speed, it is refused beside "-a".
    if (a && speedChange) {
        R.Refuse("systemspeed", TogetherText);
    } else if (R.HasValue("systemspeed")) {
        int v = 0;
        if (!ParseSwitchNumber(R.Value("systemspeed"), v) || (v != 500 && v != 1000))
            R.Refuse("systemspeed", SystemSpeedText);
    }
    if (R.Has("speed") && R.Has("systemspeed")) {
        const std::string change = R.HasValue("systemspeed") ? R.Value("systemspeed") : "1000";
        const int speed = TakenNumber(R.Value("speed")), target = TakenNumber(change);
        if (speed != target)
            R.Refuse("speed", "-speed " + std::to_string(speed) + " and -systemspeed " + std::to_string(target) +
                                  " name different speeds !");
    }
    // What only the automatic run takes, given without it, would be taken and set nothing.
    for (const char *name : {"serial", "speed", "type"})
        if (R.Has(name) && !a && !speedChange)
            R.Refuse(name, std::string("-") + name + " is a value of the automatic run: without -a or -systemspeed "
                                                     "nothing takes it !");
    if (R.Has("rxyo") && !a)
        R.Refuse("rxyo", "-rxyo chooses the automatic run for Rxyo sensors: without -a nothing takes it !");
    // The tables of "-t" are written by the configuration that a list of "-a" asks for.
    if (R.Has("t")) {
        std::string why;
        if (!a)
            why = "without -a nothing takes them";
        else if (R.Has("rxyo"))
            why = "the automatic run for Rxyo sensors (-rxyo) writes no correction tables";
        else if (R.Has("a") && !R.HasValue("a") && !speedChange)
            why = "-a without a list only reads the sensor out and writes no correction tables";
        if (!why.empty())
            R.Refuse("t", "-t names a correction table file for the configuration of -a <list>: " + why + " !");
    }
    // The functions of the advanced desk are offered on it only.
    for (const char *name : {"pld", "sw", "off"})
        if (R.Has(name) && !AdvancedDesk(R))
            R.Refuse(name, std::string("-") + name + " is a function of the advanced desk: give it with -x !");
    if (const int kbit = TakenNumber(R.Value("s")); R.Has("s") && !AdvancedDesk(R) && kbit < 500)
        R.Refuse("s", "-s " + std::to_string(kbit) + ": " + std::to_string(kbit) +
                          " kBit/s is in the speed list of the advanced desk only: give it with -x !");
}

// The parameter list of "-a" for the family the line chose. Every item the list has is judged
// (also after a wrong count), each refusal named in Errors.
void ParseAutomaticList(const std::string &List, TCanAddressStartup &R, std::vector<std::string> &Errors)
{
    auto fail = [&](const char *Text) { Errors.push_back(Text); };
    std::vector<std::string> items;
    std::stringstream in(List);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    if (!List.empty() && List.back() == ',')
        items.push_back("");
    const size_t n = items.size();
    const bool countOk = R.RxyoAutomaticMode ? (n == 1 || n == 2 || n == 3 || n == 11) : (n == 1 || n == 2 || n == 4);
    if (!countOk)
        fail("Wrong number of parameters for automatic mode ! Mode disabled.");
    if (n >= 1) {
        const std::string type = Lower(items[0]);
        if (!R.RxyoAutomaticMode && type == "master") {
            R.AutoMaster = true;
        } else if (type == "slave") {
            R.AutoMaster = false;
        } else if (type == "discard") {
            R.AutoDiscard = true;
            R.AutoMaster = !R.RxyoAutomaticMode;
        } else {
            fail("Invalid type for automatic mode ! Mode disabled.");
        }
    }
    if (n >= 2) {
        int address = 0;
        if (ParseSwitchNumber(items[1], address) && address >= 0 && address <= 16)
            R.AutoAddress = address;
        else
            fail("Invalid address for automatic mode ! Mode disabled.");
    }
    if (!R.RxyoAutomaticMode && n == 4) {
        const std::string h = items[2];
        if (h.size() == 1 && (h[0] == 'a' || h[0] == 'A' || h[0] == 'b' || h[0] == 'B'))
            R.AutoHeightRange = static_cast<char>(std::toupper(static_cast<unsigned char>(h[0])));
        else
            fail("Invalid height range for automatic mode ! Mode disabled.");
        int mode = 0;
        if (ParseSwitchNumber(items[3], mode) && mode >= 0 && mode <= 3)
            R.AutoOperationMode = mode;
        else
            fail("Invalid sensor operation mode for automatic mode ! Mode disabled.");
    }
    if (R.RxyoAutomaticMode && n >= 3) {
        int mode = 0;
        if (ParseSwitchNumber(items[2], mode) && (mode == 0 || mode == 5))
            R.AutoOperationMode = mode;
        else
            fail("Invalid sensor operation mode for automatic mode ! Mode disabled.");
    }
    if (R.RxyoAutomaticMode && n == 11) {
        bool ok = true;
        for (size_t i = 0; i < 8; ++i)
            ok = ParseSwitchNumber(items[3 + i], R.AutoParameters[i], true) && ok;
        if (ok)
            R.AutoParametersGiven = true;
        else
            fail(RxyoParameterText);
    }
}

} // namespace

bool ReadCorrectionTableFile(const std::string &FileName, TFileTables &Tables)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    for (int t = 0; t < 4; ++t) {
        if (!std::getline(in, line))
            return false;
        std::string head = Trim(line);
        for (char &c : head)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Tables.Valid[static_cast<size_t>(t)] = head.substr(0, 5) == "VALID";
        for (int r = 0; r < 256; ++r) {
            if (!std::getline(in, line))
                return false;
            for (char &c : line)
                if (c == ';' || c == ',' || c == '\t')
                    c = ' ';
            std::istringstream fields(line);
            for (int c = 0; c < 4; ++c) {
                std::string field;
                int v = 0;
                if (!(fields >> field) || !ParseWholeNumber(field, v) || v < 0 || v > 255)
                    return false;
                Tables.Bytes[static_cast<size_t>(t)][static_cast<size_t>(c)][static_cast<size_t>(r)] = static_cast<uint8_t>(v);
            }
        }
    }
    return true;
}

std::string TCanAddressStartup::ModeLabel() const
{
    if (AutomaticMode && SystemSpeedMode)
        return "Automatic system-wide speed change to " + std::to_string(SystemSpeed) + " kbps";
    if (AutomaticMode)
        return "Automatic mode";
    if (ProductionMode)
        return "Production mode";
    return {};
}

TSwitchGrammar CanAddressSwitchGrammar()
{
    TSwitchGrammar g("KeloCanAddressTool");
    g.OptionalValue("a", "type[,address[,...]]")
        .Flag("rxyo")
        .OptionalValue("systemspeed", "500|1000")
        .Value("serial", "yy_nnnnn", SerialRule)
        .Value("speed", "kbit/s", SpeedRule("speed"))
        .Value("type", "product type", TypeRule)
        .Value("t", "table file")
        .Flag("x")
        .Flag("p")
        .Flag("nosplash")
        .Flag("tables")
        .Flag("pld")
        .Flag("sw")
        .Flag("h")
        .Flag("vkx")
        .OptionalValue("off", "offset", OffsetRule)
        .Value("s", "kbit/s", SpeedRule("s"))
        .Flag("i")
        .Flag("logwrite")
        .Flag("exportcorrtables")
        .Flag("limitedtablecheck")
        .Flag("limitedprodnamecheck")
        .Flag("limiteddevnumcheck");
    // The adapter's library and its first speed; the emulation switch of the group sets
    // nothing in this program.
    TSwitchGrammar can(g.Program());
    AddKeloIniSwitches(can, KeloIniCan);
    for (const TSwitchDecl &d : can.Switches())
        if (d.Name != "CANEMU")
            g.Add(d);
    AddSystemSwitches(g, false);
    g.Check(CheckTheLine);
    return g;
}

TCanAddressStartup ParseCanAddressCommandLine(const std::vector<std::string> &Params)
{
    TSwitchReading reading;
    return ParseCanAddressCommandLine(Params, reading);
}

TCanAddressStartup ParseCanAddressCommandLine(const std::vector<std::string> &Params, TSwitchReading &Reading)
{
    TSwitchReading &S = Reading;
    S = ReadSwitches(CanAddressSwitchGrammar(), Params);
    TCanAddressStartup R;
    const bool a = S.Given("a");
    R.AutomaticRequested = a || S.Given("systemspeed");
    R.AdvancedMode = AdvancedDesk(S);
    R.ProductionMode = S.Has("p");
    R.TablesAllowed = S.Has("tables") || a;
    R.LimitedTableCheck = S.Has("limitedtablecheck");
    R.LimitedProductNameCheck = S.Has("limitedprodnamecheck");
    R.LimitedDeviceNumberCheck = S.Has("limiteddevnumcheck");
    R.PldAllowed = S.Has("pld");
    R.SwAllowed = S.Has("sw");
    R.OffsetsAllowed = S.Has("off");
    if (S.HasValue("off"))
        R.EmulationOffset = TakenNumber(S.Value("off"));
    if (S.Has("s"))
        R.SpeedSwitches = {S.Value("s")};
    R.IgnorePhysicalWarnings = S.Has("i");
    R.LogWrite = S.Has("logwrite");
    R.ExportCorrTables = S.Has("exportcorrtables");
    R.HexEditorAllowed = S.Has("h");
    R.VkxAllowed = S.Has("vkx");
    R.NoSplash = a || S.Has("nosplash");
    // "-systemspeed" without a speed means 1000.
    R.SystemSpeedMode = S.Has("systemspeed");
    if (R.SystemSpeedMode)
        R.SystemSpeed = S.HasValue("systemspeed") ? TakenNumber(S.Value("systemspeed")) : 1000;
    R.RxyoAutomaticMode = a && S.Has("rxyo");
    if (a || R.SystemSpeedMode) {
        R.AutoSerial = S.Value("serial");
        R.AutoType = S.Value("type");
        if (S.Has("speed"))
            R.SystemSpeed = TakenNumber(S.Value("speed"));
        R.AutoMaster = !R.RxyoAutomaticMode;
        // Without a list the run reads the sensor out; the speed change takes none, also
        // where it stands refused beside "-a".
        R.ReadOutOnly = true;
        if (S.HasValue("a") && !S.Given("systemspeed")) {
            R.ReadOutOnly = false;
            std::vector<std::string> errors;
            ParseAutomaticList(S.Value("a"), R, errors);
            for (const std::string &e : errors)
                S.Refuse("a", e);
        }
    }
    if (S.Has("t")) {
        const std::string file = S.Value("t");
        const std::string notRegular = NotARegularFile(file);
        R.CorrTableFileRead = notRegular.empty() && ReadCorrectionTableFile(file, R.FileTables);
        if (!R.CorrTableFileRead)
            S.Refuse("t", "Error reading given correction table file for automatic mode. Mode disabled.\r\n" +
                              (notRegular.empty() ? file + " is not a complete correction table file" : notRegular));
    }
    for (const std::string &e : S.Refusals())
        R.Errors.push_back({e, e != RxyoParameterText});
    if (!S.Unknown().empty())
        R.KnownSwitches = S.KnownLine();
    // Whether the run goes on is decided here, once every switch is read: any switch or value
    // refused ends it, wherever it stood in the line.
    R.AutomaticMode = R.AutomaticRequested && !S.Refused();
    if (S.Refused()) {
        // The desk a refused line leaves configures by hand what its technician chooses:
        // nothing of the run's values goes into a sensor there.
        R.SystemSpeed = -1;
        R.SystemSpeedMode = false;
        R.AutoSerial.clear();
        R.AutoType.clear();
        R.CorrTableFileRead = false;
        R.FileTables = {};
    }
    return R;
}
