#include "UnitCanAddressOptions.h"

#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnitEepromImage.h"
#include "UnitKeloQ60Naming.h"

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

// The switch words of this program. One of them after a switch that takes a value is the
// next switch, not that value: "-a -x" means what "-x -a" means.
const char *const SwitchWords[] = {"a", "nosplash", "x", "p", "off", "tables", "pld", "sw", "h", "vkx", "s", "i",
                                   "systemspeed", "logwrite", "exportcorrtables", "rxyo", "limitedtablecheck",
                                   "limitedprodnamecheck", "limiteddevnumcheck", "serial", "speed", "type", "t"};

class TSwitches {
public:
    explicit TSwitches(const std::vector<std::string> &Params) : FParams(Params) {}

    static bool IsSwitch(const std::string &Param, const std::string &Word)
    {
        const std::string p = Lower(Param);
        return p == "-" + Word || p == "/" + Word;
    }
    static bool IsAnySwitch(const std::string &Param)
    {
        return std::any_of(std::begin(SwitchWords), std::end(SwitchWords),
                           [&](const char *w) { return IsSwitch(Param, w); });
    }
    bool Present(const std::string &Word) const
    {
        return std::any_of(FParams.begin(), FParams.end(), [&](const std::string &p) { return IsSwitch(p, Word); });
    }
    // Whether the occurrence of a switch at Index has a value: it is not the last parameter,
    // and no switch of this program follows it.
    bool HasValue(size_t Index) const { return Index + 1 < FParams.size() && !IsAnySwitch(FParams[Index + 1]); }
    // Every value after an occurrence of the switch.
    std::vector<std::string> Values(const std::string &Word) const
    {
        std::vector<std::string> v;
        for (size_t i = 0; i < FParams.size(); ++i)
            if (IsSwitch(FParams[i], Word) && HasValue(i))
                v.push_back(FParams[i + 1]);
        return v;
    }
    const std::vector<std::string> &Params() const { return FParams; }

private:
    std::vector<std::string> FParams;
};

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

// What the command line gives for a switch that takes one value. Why is set where the switch
// is given twice with different values (a script that names two would have one of them used
// unseen) and, where it has no other meaning without one (Needed), where it is given without
// a value. The same value twice is the one value.
struct TSwitchValue {
    bool Present = false;   // the switch is given
    bool Given = false;     // with a value, which is Value where Why is ''
    std::string Value, Why;
};

TSwitchValue SingleValue(const TSwitches &S, const std::string &Word, bool Needed = true)
{
    TSwitchValue v;
    const std::vector<std::string> &p = S.Params();
    for (size_t i = 0; i < p.size(); ++i) {
        if (!TSwitches::IsSwitch(p[i], Word))
            continue;
        v.Present = true;
        if (!S.HasValue(i))
            continue;
        if (!v.Given) {
            v.Value = p[i + 1];
            v.Given = true;
        } else if (p[i + 1] != v.Value && v.Why.empty()) {
            v.Why = "-" + Word + " is given twice, as " + Shown(v.Value) + " and " + Shown(p[i + 1]) + " !";
        }
    }
    if (v.Present && !v.Given && Needed)
        v.Why = "-" + Word + " is given without a value !";
    return v;
}

// The speeds the configuration run can give a sensor (the advanced desk's speed choice).
bool IsSensorSpeed(int Kbit) { return Kbit == 1000 || Kbit == 500 || Kbit == 250 || Kbit == 125; }

// The values and the parameter list of the automatic run; List is the value of "-a" where
// HasList. A refusal is added to the errors and the evaluation goes on, so that every
// refused value is named; whether the run goes on is decided by the caller once all is read.
void ParseAutomaticItems(const TSwitches &S, bool HasList, const std::string &List, TCanAddressStartup &R)
{
    auto fail = [&](const std::string &Text, bool Marks = true) { R.Errors.push_back({Text, Marks}); };
    // A value that cannot go into the sensor as it was given is refused, never cut or dropped:
    // the run would write something else than its caller asked for.
    if (const TSwitchValue serial = SingleValue(S, "serial"); serial.Present) {
        if (!serial.Why.empty())
            fail(serial.Why + " Automatic mode disabled.");
        else if (!IsDeviceNumberTextValid(serial.Value))
            fail("Invalid serial number with -serial " + Shown(serial.Value) +
                 ". Valid serial numbers are written yy_nnnnn and must have a year<=15 and a sequence "
                 "number<=16383 ! Automatic mode disabled.");
        else
            R.AutoSerial = serial.Value;
    }
    if (const TSwitchValue given = SingleValue(S, "speed"); given.Present) {
        int speed = 0;
        if (!given.Why.empty())
            fail(given.Why + " Automatic mode disabled.");
        else if (!ParseSwitchNumber(given.Value, speed) || !IsSensorSpeed(speed))
            fail("Invalid speed value with -speed " + given.Value + ". Only 1000, 500, 250 and 125 are allowed. "
                 "Automatic mode disabled.");
        else if (R.SystemSpeedMode && speed != R.SystemSpeed)
            fail("-speed " + std::to_string(speed) + " and -systemspeed " + std::to_string(R.SystemSpeed) +
                 " name different speeds ! Automatic mode disabled.");
        else
            R.SystemSpeed = speed;
    }
    // An empty type would leave the product name as it is, which its caller did not ask for;
    // a control character would go into the sensor's text as it stands.
    if (const TSwitchValue type = SingleValue(S, "type"); type.Present) {
        const std::string &text = type.Value;
        bool lossy = false;
        const std::string bytes = TextCodec::Utf8ToWin1252(text, &lossy);
        const std::string invalid = "Invalid product type with -type " + Shown(text) + ": ";
        if (!type.Why.empty())
            fail(type.Why + " Automatic mode disabled.");
        else if (!TextCodec::IsValidUtf8(text))
            fail(invalid + "it is no valid UTF-8 text ! Automatic mode disabled.");
        else if (text.empty())
            fail(invalid + "it is empty ! Automatic mode disabled.");
        else if (HasControlCharacter(text))
            fail(invalid + "it holds a control character ! Automatic mode disabled.");
        else if (lossy)
            fail(invalid + "the sensor's product name cannot hold all of its characters ! Automatic mode disabled.");
        else if (bytes.size() > ProductNameSize)
            fail(invalid + "it has " + std::to_string(bytes.size()) + " characters, the sensor's product name holds "
                 "at most " + std::to_string(ProductNameSize) + " ! Automatic mode disabled.");
        else
            R.AutoType = text;
    }
    if (!R.RxyoAutomaticMode && S.Present("t")) {
        bool any = false;
        std::string why;
        for (const std::string &file : S.Values("t")) {
            const std::string notRegular = NotARegularFile(file);
            if (notRegular.empty() && ReadCorrectionTableFile(file, R.FileTables))
                any = true;
            else
                why += "\r\n" + (notRegular.empty() ? file + " is not a complete correction table file" : notRegular);
        }
        R.CorrTableFileRead = any;
        if (!any)
            fail("Error reading given correction table file for automatic mode. Mode disabled." + why);
    }
    R.AutoMaster = !R.RxyoAutomaticMode;
    R.AutoDiscard = false;
    R.AutoAddress = -1;
    R.AutoHeightRange = 0;
    R.AutoOperationMode = -1;
    R.AutoParameters.fill(0);
    R.AutoParametersGiven = false;
    R.ReadOutOnly = true;
    // A value that begins with "-" or "/" is a switch ("-a -APPDATAINEXEDIR"), never a list,
    // which begins with the type: "-a" then has no list and reads the sensor out, wherever
    // it stands. Inside a list such an item is a value of its own ("slave,-1": an address
    // that is refused).
    if (R.SystemSpeedMode || !HasList || (!List.empty() && (List[0] == '-' || List[0] == '/')))
        return;
    R.ReadOutOnly = false;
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
            fail("Invalid parameter value for automatic mode ! Mode disabled.", false);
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

TCanAddressStartup ParseCanAddressCommandLine(const std::vector<std::string> &Params)
{
    TSwitches S(Params);
    TCanAddressStartup R;
    const bool a = S.Present("a");
    R.AutomaticRequested = a || S.Present("systemspeed");
    R.AdvancedMode = S.Present("x") || a;
    const std::string disabled = R.AutomaticRequested ? " Automatic mode disabled." : "";
    // The offset is a signed 16-bit value of the image; one that is no such number, or two
    // different ones, would have another offset filled in than the one given.
    if (const TSwitchValue off = SingleValue(S, "off", false); R.AdvancedMode && off.Present) {
        std::string why = off.Why;
        int v = 0;
        if (off.Given && why.empty() && (!ParseSwitchNumber(off.Value, v, true) || v < -32768 || v > 32767))
            why = "Invalid emulation offset with -off " + Shown(off.Value) +
                  ". Only whole numbers from -32768 to 32767 are allowed !";
        if (!why.empty()) {
            R.Errors.push_back({why + " Emulation offsets are not filled in." + disabled});
        } else {
            R.OffsetsAllowed = true;
            if (off.Given)
                R.EmulationOffset = v;
        }
    }
    R.TablesAllowed = S.Present("tables") || a;
    if (S.Present("p")) {
        R.ProductionMode = true;
        R.AdvancedMode = true;
    }
    R.LimitedTableCheck = S.Present("limitedtablecheck");
    R.LimitedProductNameCheck = S.Present("limitedprodnamecheck");
    R.LimitedDeviceNumberCheck = S.Present("limiteddevnumcheck");
    if (R.AdvancedMode) {
        R.PldAllowed = S.Present("pld");
        R.SwAllowed = S.Present("sw");
    }
    R.SpeedSwitches = S.Values("s");
    R.IgnorePhysicalWarnings = S.Present("i");
    R.LogWrite = S.Present("logwrite");
    R.ExportCorrTables = S.Present("exportcorrtables");
    // "-systemspeed" as the last parameter means 1000.
    const TSwitchValue speed = SingleValue(S, "systemspeed", false);
    if (speed.Present) {
        R.SystemSpeedMode = true;
        R.SystemSpeed = 1000;
        int v = 0;
        if (!speed.Why.empty()) {
            R.Errors.push_back({speed.Why + disabled});
            R.SystemSpeedMode = false;
        } else if (speed.Given) {
            const bool number = ParseSwitchNumber(speed.Value, v);
            if (number)
                R.SystemSpeed = v;
            if (!number || (v != 500 && v != 1000)) {
                // Beside "-a" no speed at all is taken, which the refusal below says: this one
                // would offer 500 and 1000 there.
                if (!a)
                    R.Errors.push_back({"Invalid speed value with -systemspeed <speed>. Only 500 and 1000 are "
                                        "allowed. ! Automatic mode disabled."});
                R.SystemSpeedMode = false;
            }
        }
    }
    if (a)
        R.RxyoAutomaticMode = S.Present("rxyo");
    if (a && speed.Present && speed.Why.empty())
        R.Errors.push_back({"You must not use -systemspeed and -a at the same time ! Automatic mode disabled."});
    // The values and the list are read for "-a" and for a speed change that was taken, also
    // after a refusal above, so that each refused value is named.
    if (a || R.SystemSpeedMode) {
        const TSwitchValue list = SingleValue(S, "a", false);
        if (!list.Why.empty())
            R.Errors.push_back({list.Why + " Automatic mode disabled."});
        ParseAutomaticItems(S, list.Given && list.Why.empty(), list.Value, R);
    }
    // Whether the run goes on is decided here, once every switch is read: any switch or value
    // refused above ends it, and none read after the refusal can start it again.
    R.AutomaticMode = R.AutomaticRequested && R.Errors.empty();
    if (R.AutomaticRequested && !R.AutomaticMode) {
        // The desk the refused run leaves configures by hand what its technician chooses:
        // nothing of the run's values goes into a sensor there.
        R.SystemSpeed = -1;
        R.AutoSerial.clear();
        R.AutoType.clear();
    }
    R.HexEditorAllowed = S.Present("h");
    R.VkxAllowed = S.Present("vkx");
    R.NoSplash = a || S.Present("nosplash");
    return R;
}
