#include "UnitCanAddressOptions.h"

#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnitEepromImage.h"
#include "UnitKeloQ60Naming.h"

#include <algorithm>
#include <cctype>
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
    // Every value after an occurrence of the switch (the last parameter, or one followed by
    // another switch of this program, has none).
    std::vector<std::string> Values(const std::string &Word) const
    {
        std::vector<std::string> v;
        for (size_t i = 0; i + 1 < FParams.size(); ++i)
            if (IsSwitch(FParams[i], Word) && !IsAnySwitch(FParams[i + 1]))
                v.push_back(FParams[i + 1]);
        return v;
    }
    bool Value(const std::string &Word, std::string &Out) const
    {
        const auto v = Values(Word);
        if (v.empty())
            return false;
        Out = v.front();
        return true;
    }
    const std::vector<std::string> &Params() const { return FParams; }

private:
    std::vector<std::string> FParams;
};

// A value of the command line as a message shows it: text that is no UTF-8 (cut in the middle
// of a character) is shown byte for byte.
std::string Shown(const std::string &Text)
{
    return "\"" + (TextCodec::IsValidUtf8(Text) ? Text : TextCodec::Win1252ToUtf8(Text)) + "\"";
}

// The one value of a switch that takes one: '' with Why when it is given without a value, or
// twice with different values (a script that names two would have one of them used unseen).
// False when the switch is not given at all.
bool SingleValue(const TSwitches &S, const std::string &Word, std::string &Value, std::string &Why)
{
    Why.clear();
    if (!S.Present(Word))
        return false;
    const std::vector<std::string> values = S.Values(Word);
    if (values.empty()) {
        Why = "-" + Word + " is given without a value !";
        return true;
    }
    for (const std::string &v : values)
        if (v != values.front()) {
            Why = "-" + Word + " is given twice, as " + Shown(values.front()) + " and " + Shown(v) + " !";
            return true;
        }
    Value = values.front();
    return true;
}

// The speeds the configuration run can give a sensor (the advanced desk's speed choice).
bool IsSensorSpeed(int Kbit) { return Kbit == 1000 || Kbit == 500 || Kbit == 250 || Kbit == 125; }

void ParseAutomaticItems(const TSwitches &S, TCanAddressStartup &R)
{
    auto fail = [&](const std::string &Text, bool Marks = true) {
        R.Errors.push_back({Text, Marks});
        R.AutomaticMode = false;
    };
    // A value that cannot go into the sensor as it was given is refused, never cut or dropped:
    // the run would write something else than its caller asked for.
    std::string text, why;
    if (SingleValue(S, "serial", text, why)) {
        if (!why.empty())
            fail(why + " Automatic mode disabled.");
        else if (!IsDeviceNumberTextValid(text))
            fail("Invalid serial number with -serial " + Shown(text) +
                 ". Valid serial numbers are written yy_nnnnn and must have a year<=15 and a sequence "
                 "number<=16383 ! Automatic mode disabled.");
        else
            R.AutoSerial = text;
    }
    if (SingleValue(S, "speed", text, why)) {
        int speed = 0;
        if (!why.empty())
            fail(why + " Automatic mode disabled.");
        else if (!ParseSwitchNumber(text, speed) || !IsSensorSpeed(speed))
            fail("Invalid speed value with -speed " + text + ". Only 1000, 500, 250 and 125 are allowed. "
                 "Automatic mode disabled.");
        else if (R.SystemSpeedMode && speed != R.SystemSpeed)
            fail("-speed " + std::to_string(speed) + " and -systemspeed " + std::to_string(R.SystemSpeed) +
                 " name different speeds ! Automatic mode disabled.");
        else
            R.SystemSpeed = speed;
    }
    if (SingleValue(S, "type", text, why)) {
        bool lossy = false;
        const std::string bytes = TextCodec::Utf8ToWin1252(text, &lossy);
        if (!why.empty())
            fail(why + " Automatic mode disabled.");
        else if (!TextCodec::IsValidUtf8(text))
            fail("Invalid product type with -type " + Shown(text) + ": it is no valid UTF-8 text ! Automatic mode disabled.");
        else if (lossy)
            fail("Invalid product type with -type " + Shown(text) +
                 ": the sensor's product name cannot hold all of its characters ! Automatic mode disabled.");
        else if (bytes.size() > ProductNameSize)
            fail("Invalid product type with -type " + Shown(text) + ": it has " + std::to_string(bytes.size()) +
                 " characters, the sensor's product name holds at most " + std::to_string(ProductNameSize) +
                 " ! Automatic mode disabled.");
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
    if (R.SystemSpeedMode || !S.Value("a", text) || (!text.empty() && (text[0] == '-' || text[0] == '/')))
        return;
    R.ReadOutOnly = false;
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    if (!text.empty() && text.back() == ',')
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

bool ParseSwitchNumber(const std::string &Text, int &Value, bool Signed)
{
    const std::string t = Trim(Text);
    const bool negative = Signed && !t.empty() && t[0] == '-';
    const std::string digits = negative ? t.substr(1) : t;
    if (!IsDecimalNumberText(digits))
        return false;
    Value = negative ? -std::stoi(digits) : std::stoi(digits);
    return true;
}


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
    R.AdvancedMode = S.Present("x") || a;
    // The offset is a signed 16-bit value of the image; one that is no such number, or two
    // different ones, would have another offset filled in than the one given.
    bool offsetRefused = false;
    if (R.AdvancedMode && S.Present("off")) {
        std::string text, why;
        int v = 0;
        const bool given = !S.Values("off").empty();
        SingleValue(S, "off", text, why);
        if (given && why.empty() && (!ParseSwitchNumber(text, v, true) || v < -32768 || v > 32767))
            why = "Invalid emulation offset with -off " + Shown(text) +
                  ". Only whole numbers from -32768 to 32767 are allowed !";
        if (given && !why.empty()) {
            offsetRefused = true;
            R.Errors.push_back({why + " Emulation offsets are not filled in." + (a ? " Automatic mode disabled." : "")});
        } else {
            R.OffsetsAllowed = true;
            if (given)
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
    if (S.Present("systemspeed")) {
        R.AutomaticMode = true;
        R.SystemSpeedMode = true;
        R.SystemSpeed = 1000;
        std::string text;
        if (S.Value("systemspeed", text)) {
            int v = 0;
            const bool number = ParseSwitchNumber(text, v);
            if (number)
                R.SystemSpeed = v;
            if (!number || (v != 500 && v != 1000)) {
                R.Errors.push_back({"Invalid speed value with -systemspeed <speed>. Only 500 and 1000 are allowed. ! "
                                    "Automatic mode disabled."});
                R.AutomaticMode = false;
                R.SystemSpeedMode = false;
            }
        }
    }
    if (a) {
        R.AutomaticMode = true;
        R.RxyoAutomaticMode = S.Present("rxyo");
    }
    R.AutomaticRequested = a || S.Present("systemspeed");
    if (R.AutomaticMode) {
        if (a && R.SystemSpeedMode) {
            R.Errors.push_back({"You must not use -systemspeed and -a at the same time ! Automatic mode disabled."});
            R.AutomaticMode = false;
        }
        ParseAutomaticItems(S, R);
    }
    if (offsetRefused)
        R.AutomaticMode = false;
    R.HexEditorAllowed = S.Present("h");
    R.VkxAllowed = S.Present("vkx");
    R.NoSplash = a || S.Present("nosplash");
    return R;
}
