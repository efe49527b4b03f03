/*
 * Reads serial port names, baud rates and lists of both from an ini file or the command line. Ini
 * and switch lists take the same path: SetCommaText splits the raw text, blank or unusable items
 * end or thin the list, and the rest are normalized through the port and baud-rate helpers. The
 * caller's list doubles as the default: the readers replace its contents only once a usable first
 * item is found. The switch readers share SwitchPrefix, which accepts a name with its value
 * attached.
 */
#include "UnitNorvIni.h"

#include "CommandLine.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <climits>
#include <vector>

// The comparison is bytewise, so a text starting with a control character such as a tab counts as
// blank whatever follows, while two spaces are longer than the one-space text and do not.
bool IsBlankText(const std::string &S)
{
    return S.empty() || S.compare(" ") <= 0;
}

namespace {
// NUL is excluded, and the cast keeps bytes from 0x80 up from counting as negative and so as
// blanks.
bool IsSpaceOrControl(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}
} // namespace

void SetCommaText(TStringList &List, const std::string &Text)
{
    List.BeginUpdate();
    List.Clear();
    // A NUL ends the text, as it ends the Windows suite's character strings.
    const std::string t = Text.substr(0, Text.find('\0'));
    size_t p = 0;
    const size_t n = t.size();
    // With blanks skipped here and after each item, and no NUL left in t, every pass of the main
    // loop starts on a character that it consumes; otherwise it could stand still and add empty
    // items forever.
    while (p < n && IsSpaceOrControl(t[p]))
        ++p;
    while (p < n) {
        std::string item;
        if (t[p] == '"') {
            ++p;
            // A missing closing quote makes the item run to the end of the text.
            while (p < n) {
                if (t[p] == '"') {
                    if (p + 1 < n && t[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += t[p++];
            }
        } else {
            size_t start = p;
            while (p < n && static_cast<unsigned char>(t[p]) > ' ' && t[p] != ',')
                ++p;
            item = t.substr(start, p - start);
        }
        List.Add(item);
        while (p < n && IsSpaceOrControl(t[p]))
            ++p;
        if (p < n && t[p] == ',') {
            // "a," gives "a" and an empty item, but "a, " gives only "a", because there the comma
            // is not the last character.
            if (p + 1 == n)
                List.Add(std::string());
            // Only one comma is passed, so in "a,,b" the second one starts an empty unquoted item
            // and the result is "a", "", "b".
            do
                ++p;
            while (p < n && IsSpaceOrControl(t[p]));
        }
    }
    List.EndUpdate();
}

std::string GetCommaText(const TStringList &List)
{
    // A lone empty item needs the quotes, since an empty text would be read back as a list without
    // items.
    if (List.Count() == 1 && List[0].empty())
        return "\"\"";
    std::string out;
    for (int i = 0; i < List.Count(); ++i) {
        const std::string &s = List[i];
        bool quote = false;
        for (char c : s)
            if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"')
                quote = true;
        if (i > 0)
            out += ',';
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

void TNorvIniFile::ReadComPortName(const std::string &Section, const std::string &Key, std::string &Value,
                                   const std::string &Default)
{
    // The empty fallback makes a missing key look like a blank value; Default is then handed over
    // as it is, without normalizing.
    std::string v = ReadString(Section, Key, std::string());
    if (IsBlankText(v)) {
        Value = Default;
        return;
    }
    v = UpperCase(v);
    NormalizeComPortName(v);
    Value = v;
}

void TNorvIniFile::ReadBaudRateText(const std::string &Section, const std::string &Key, std::string &Value,
                                    const std::string &Default)
{
    std::string v = ReadString(Section, Key, std::string());
    Value = IsBlankText(v) ? Default : NormalizeBaudRateText(v);
}

namespace {
// Items from the first up to the first blank one; List is cleared only when
// at least one item is taken.
void TakeUpToFirstBlank(const TStringList &Items, TStringList &List)
{
    // Clearing waits for the first usable item, so the caller's entries survive a blank start.
    // "COM1,,COM3" yields COM1 alone.
    bool cleared = false;
    for (int i = 0; i < Items.Count(); ++i) {
        if (IsBlankText(Items[i]))
            break;
        if (!cleared) {
            List.Clear();
            cleared = true;
        }
        List.Add(Items[i]);
    }
}

// Rewritten through Clear and Add, which a sorted list allows as well.
void NormalizePortItems(TStringList &List)
{
    std::vector<std::string> names;
    for (int i = 0; i < List.Count(); ++i) {
        names.push_back(UpperCase(List[i]));
        NormalizeComPortName(names.back());
    }
    List.Clear();
    for (const std::string &s : names)
        List.Add(s);
}
} // namespace

bool TNorvIniFile::ReadStringList(const std::string &Section, const std::string &Key, TStringList *List)
{
    if (!List)
        return false;
    TStringList items;
    SetCommaText(items, ReadString(Section, Key, std::string()));
    TakeUpToFirstBlank(items, *List);
    return true;
}

bool TNorvIniFile::ReadComPortList(const std::string &Section, const std::string &Key, TStringList *List)
{
    if (!ReadStringList(Section, Key, List))
        return false;
    // This works on whatever List now holds, so entries kept from the caller are normalized too.
    NormalizePortItems(*List);
    return true;
}

bool TNorvIniFile::ReadBaudRateList(const std::string &Section, const std::string &Key, TStringList *List)
{
    if (!ReadStringList(Section, Key, List))
        return false;
    // Entries kept from the caller pass through the same filter, and List ends up empty when none
    // of them is a rate.
    std::vector<std::string> rates;
    for (int i = 0; i < List->Count(); ++i)
        // a negative number is no rate either: it would leave an empty text
        if (StrToEffectiveBaudRate((*List)[i], 0) > 0)
            rates.push_back(NormalizeBaudRateText((*List)[i]));
    List->Clear();
    for (const std::string &s : rates)
        List->Add(s);
    return true;
}

namespace {
bool IsSwitchSign(char c) { return c == '-' || c == '/'; }

// The rest of Param behind "-Name" or "/Name" when Param begins with it.
bool SwitchPrefix(const std::string &Param, const std::string &Name, std::string &Rest)
{
    // The size check guarantees a sign plus the whole name, so "-COM1,3" with the name "COM"
    // leaves "1,3" in Rest.
    if (Name.empty() || Param.size() < Name.size() + 1 || !IsSwitchSign(Param[0]))
        return false;
    if (!SameText(std::string_view(Param).substr(1, Name.size()), Name))
        return false;
    Rest = Param.substr(Name.size() + 1);
    return true;
}
} // namespace

bool FindSwitch(const std::vector<std::string> &Params, const std::string &Name)
{
    if (Name.empty())
        return false;
    for (const std::string &p : Params) {
        if (p == "//")
            return false;
        // Equal length is required, so a switch with a value or a plus or minus sign attached does
        // not count here.
        if (p.size() == Name.size() + 1 && IsSwitchSign(p[0]) && SameText(std::string_view(p).substr(1), Name))
            return true;
    }
    return false;
}

bool FindSwitch(const std::string &Name) { return FindSwitch(SwitchParams(), Name); }

void GetSwitchValue(const std::string &Name, std::string &Value)
{
    Value.clear();
    std::string rest;
    for (const std::string &p : SwitchParams())
        if (SwitchPrefix(p, Name, rest)) {
            // The first match ends the search even when its rest is empty.
            Value = UpperCase(rest);
            return;
        }
}

void GetSwitchValueNoPlusMinus(const std::string &Name, std::string &Value)
{
    Value.clear();
    std::string rest;
    for (const std::string &p : SwitchParams())
        if (SwitchPrefix(p, Name, rest)) {
            std::string v = UpperCase(rest);
            // With "-X+ -X5" the first parameter is passed over and the value is "5".
            if (v.empty() || v == "+" || v == "-")
                continue;
            Value = v;
            return;
        }
}

bool GetSwitchBool(const std::string &Name, bool Default)
{
    bool v = Default;
    FindSwitchPlusMinus(Name, v);
    return v;
}

int GetSwitchInt(const std::string &Name, int Default)
{
    std::string v;
    GetSwitchValueNoPlusMinus(Name, v);
    int64_t n = 0;
    // Parsing into 64 bits lets a number such as 3000000000 be recognized as out of range and give
    // Default instead of being cut down to an int.
    if (v.empty() || !TryStrToInt(v, n) || n < INT32_MIN || n > INT32_MAX)
        return Default;
    return static_cast<int>(n);
}

void GetSwitchComPortList(const std::string &Name, TStringList &List)
{
    std::string v;
    GetSwitchValueNoPlusMinus(Name, v);
    TStringList items;
    SetCommaText(items, v);
    // Without any item List stays exactly as it was; past this point its entries are normalized
    // even if the first item is blank and they are kept.
    if (items.Count() < 1)
        return;
    TakeUpToFirstBlank(items, List);
    NormalizePortItems(List);
}

void GetSwitchIntList(const std::string &Name, TStringList &List)
{
    std::string v;
    GetSwitchValueNoPlusMinus(Name, v);
    TStringList items;
    SetCommaText(items, v);
    if (items.Count() < 1)
        return;
    bool cleared = false;
    for (int i = 0; i < items.Count(); ++i) {
        // Unlike ReadBaudRateList, which skips over a bad item, this stops there: "9600,x,19200"
        // gives only 9600.
        if (StrToEffectiveBaudRate(items[i], 0) <= 0)
            break;
        if (!cleared) {
            List.Clear();
            cleared = true;
        }
        List.Add(NormalizeBaudRateText(items[i]));
    }
}
