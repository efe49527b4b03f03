/*
 * Matches a command line against a program's table of switches and keeps what was taken, what was
 * refused and why. The declaring calls fill the table. ReadSwitches then classes each parameter up
 * to "//" with Match, gathers the occurrences of each switch, and afterwards settles repeats,
 * value rules and exclusive groups before the program's own checks run on the result. A refusal
 * marks the switch's entry, and Rebuild derives the list of taken parameters from those marks.
 * UseSwitchReading stores one reading for the process, which SwitchParams uses only while the
 * program's parameters equal those it was read from.
 */
#include "SwitchGrammar.h"

#include "CommandLine.h"
#include "UnitKeloQ60Naming.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace {

std::string Upper(std::string Text)
{
    // The cast to unsigned char is needed because toupper is undefined for a negative char, which
    // a byte above 0x7F can be.
    for (char &c : Text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

bool IsSign(char c) { return c == '-' || c == '/'; }

// A word that can only be meant as a switch: "-" and a letter, then letters, digits and "_",
// perhaps "+" or "-" at its end, or "=" and anything ("-AUTOEXE", "-a=slave,2").
bool LooksLikeSwitch(const std::string &Param)
{
    if (Param.size() < 2 || Param[0] != '-' || !std::isalpha(static_cast<unsigned char>(Param[1])))
        return false;
    // "-a=slave,2" is accepted at the "=", whatever follows it. "-AUTO+" is accepted because its
    // sign stands last, while "-a-b" fails at the inner "-" and "-x.q60" at the dot, so those two
    // can serve as values.
    for (size_t i = 2; i < Param.size(); ++i) {
        const auto c = static_cast<unsigned char>(Param[i]);
        if (c == '=')
            return true;
        if ((c == '+' || c == '-') && i + 1 == Param.size())
            return true;
        if (!std::isalnum(c) && c != '_')
            return false;
    }
    return true;
}

// A text as a message quotes it; a control character as its code, which a console line or a
// box would not show.
std::string Quoted(const std::string &Text)
{
    std::string q = "\"";
    char code[8];
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        // A tab comes out as \x09. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
        // readable.
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            q += code;
        } else {
            q += ch;
        }
    }
    return q + "\"";
}

// Completes the sentence "is given twice, ...", as in: as "1" and without a value.
std::string ShownValue(const std::string &Value)
{
    return Value.empty() ? std::string("without a value") : "as " + Quoted(Value);
}

// What one parameter is to the grammar.
struct TMatch {
    // Points into the grammar's own vector, so it holds only while the grammar lives and gets no
    // further declarations. Null with Unknown false means an ordinary parameter: a value or a
    // stray word.
    const TSwitchDecl *Decl = nullptr;
    std::string Value;          // a glued value, or "+"/"-" of a plus-minus switch
    bool Equals = false;        // "-NAME=value" of a declared name: no switch
    bool Unknown = false;       // looks like a switch and is none of the program's
};

// Tries the readings from the strictest to the loosest and returns at the first that fits: whole
// name, name with a sign, name before "=", glued value, unknown word. Changing the order changes
// what a line means.
TMatch Match(const TSwitchGrammar &G, const std::string &Param)
{
    TMatch m;
    if (Param.size() < 2 || !IsSign(Param[0]))
        return m;
    const std::string word = Param.substr(1);
    const bool slash = Param[0] == '/';
    for (const TSwitchDecl &d : G.Switches()) {
        if (Upper(word) == Upper(d.Name)) {
            m.Decl = &d;
            return m;
        }
    }
    for (const TSwitchDecl &d : G.Switches()) {
        if (d.Takes == TSwitchTakes::PlusMinus && word.size() == d.Name.size() + 1 &&
            (word.back() == '+' || word.back() == '-') && Upper(word.substr(0, d.Name.size())) == Upper(d.Name)) {
            m.Decl = &d;
            m.Value = word.substr(d.Name.size());
            return m;
        }
    }
    // Comes before the glued search, or "-CTF=2" would be taken as the glued switch CTF with the
    // value "=2" instead of being reported as a misplaced value.
    const size_t eq = word.find('=');
    if (eq != std::string::npos && G.Find(word.substr(0, eq)) != nullptr) {
        m.Decl = G.Find(word.substr(0, eq));
        m.Equals = true;
        return m;
    }
    // A path ("/home/...") is no switch of the Windows form, whatever its first letters.
    if (!slash) {
        const TSwitchDecl *best = nullptr;
        for (const TSwitchDecl &d : G.Switches())
            if (d.Takes == TSwitchTakes::Glued && word.size() > d.Name.size() &&
                Upper(word.substr(0, d.Name.size())) == Upper(d.Name) && (!best || d.Name.size() > best->Name.size()))
                best = &d;
        if (best) {
            m.Decl = best;
            m.Value = word.substr(best->Name.size());
            return m;
        }
    }
    // Only a "-" word can be unknown. An undeclared "/name" stays an ordinary parameter, as a path
    // must.
    m.Unknown = LooksLikeSwitch(Param);
    return m;
}

// Tells whether a parameter may not serve as the value of the switch before it. Declared names
// written with "=" count as switches too, so in "-A -B=2" the switch A is left without a value.
bool IsSwitchForValue(const TSwitchGrammar &G, const std::string &Param)
{
    const TMatch m = Match(G, Param);
    return m.Decl != nullptr || m.Unknown;
}

std::string SwitchText(const TSwitchDecl &D) { return "-" + D.Name; }

std::string Written(const TSwitchDecl &D)
{
    switch (D.Takes) {
    case TSwitchTakes::Nothing:
        return SwitchText(D);
    case TSwitchTakes::PlusMinus:
        return SwitchText(D) + "[+|-]";
    case TSwitchTakes::Value:
        return SwitchText(D) + " " + D.Shape;
    case TSwitchTakes::OptionalValue:
        return SwitchText(D) + " [" + D.Shape + "]";
    case TSwitchTakes::Glued:
        return SwitchText(D) + D.Shape;
    }
    return SwitchText(D);
}

struct TCurrent {
    std::unique_ptr<TSwitchReading> Reading;
};
// Made at the first call, so it can be used at any point of the program's start. An empty pointer
// means that no reading is in use.
TCurrent &Current()
{
    static TCurrent current;
    return current;
}

std::vector<std::string> OwnParams()
{
    std::vector<std::string> params;
    for (int i = 1; i <= ParamCount(); ++i)
        params.push_back(ParamStr(i));
    return params;
}

} // namespace

// May move the whole vector, so pointers got from Find or Switches before this call must not be
// used after it. Of two declarations with the same name, Find returns the first.
TSwitchGrammar &TSwitchGrammar::Add(TSwitchDecl Decl)
{
    FSwitches.push_back(std::move(Decl));
    return *this;
}

// The closing false is Repeatable; Hidden keeps its default. A repeatable switch has to be
// declared through Add.
TSwitchGrammar &TSwitchGrammar::Flag(const std::string &Name) { return Add({Name, TSwitchTakes::Nothing, "", nullptr, false}); }

TSwitchGrammar &TSwitchGrammar::PlusMinus(const std::string &Name)
{
    return Add({Name, TSwitchTakes::PlusMinus, "", nullptr, false});
}

TSwitchGrammar &TSwitchGrammar::Value(const std::string &Name, const std::string &Shape, TSwitchRule Rule)
{
    return Add({Name, TSwitchTakes::Value, Shape, std::move(Rule), false});
}

TSwitchGrammar &TSwitchGrammar::OptionalValue(const std::string &Name, const std::string &Shape, TSwitchRule Rule)
{
    return Add({Name, TSwitchTakes::OptionalValue, Shape, std::move(Rule), false});
}

TSwitchGrammar &TSwitchGrammar::Glued(const std::string &Name, const std::string &Shape, TSwitchRule Rule)
{
    return Add({Name, TSwitchTakes::Glued, Shape, std::move(Rule), false});
}

// Affects only KnownSwitches: Match does not look at Hidden, so the switch is still read. A name
// that is not declared changes nothing.
TSwitchGrammar &TSwitchGrammar::Hide(const std::string &Name)
{
    const std::string u = Upper(Name);
    for (TSwitchDecl &d : FSwitches)
        if (Upper(d.Name) == u)
            d.Hidden = true;
    return *this;
}

// Each call adds a separate group, and switches of different groups may be combined. A name in no
// declaration never counts as given.
TSwitchGrammar &TSwitchGrammar::Exclusive(const std::vector<std::string> &Names)
{
    FExclusive.push_back(Names);
    return *this;
}

TSwitchGrammar &TSwitchGrammar::Check(TCheck Check)
{
    FChecks.push_back(std::move(Check));
    return *this;
}

TSwitchGrammar &TSwitchGrammar::Parameters(int Count, const std::string &Shape)
{
    FParameterCount = Count;
    FParameterShape = Shape;
    return *this;
}

const TSwitchDecl *TSwitchGrammar::Find(const std::string &Name) const
{
    const std::string u = Upper(Name);
    for (const TSwitchDecl &d : FSwitches)
        if (Upper(d.Name) == u)
            return &d;
    return nullptr;
}

std::string TSwitchGrammar::KnownSwitches() const
{
    std::string text;
    for (const TSwitchDecl &d : FSwitches)
        if (!d.Hidden)
            text += (text.empty() ? "" : ", ") + Written(d);
    if (FParameterCount > 0)
        text += (text.empty() ? "" : ", ") + FParameterShape;
    return text;
}

// Null when there is no entry. An entry alone does not prove that the switch was written, since
// Refuse makes one for any name it is passed; the callers therefore test Given as well.
const TSwitchReading::TTaken *TSwitchReading::Item(const std::string &Name) const
{
    const auto it = FItems.find(Upper(Name));
    return it == FItems.end() ? nullptr : &it->second;
}

bool TSwitchReading::Given(const std::string &Name) const
{
    const TTaken *t = Item(Name);
    return t && t->Given;
}

bool TSwitchReading::Has(const std::string &Name) const
{
    const TTaken *t = Item(Name);
    return t && t->Given && !t->Refused;
}

std::string TSwitchReading::Value(const std::string &Name) const
{
    const TTaken *t = Item(Name);
    return t && t->Given && !t->Refused && !t->Values.empty() ? t->Values.front() : std::string();
}

bool TSwitchReading::HasValue(const std::string &Name) const
{
    const TTaken *t = Item(Name);
    return t && t->Given && !t->Refused && t->HasValue;
}

std::vector<std::string> TSwitchReading::Values(const std::string &Name) const
{
    const TTaken *t = Item(Name);
    return t && t->Given && !t->Refused ? t->Values : std::vector<std::string>();
}

// The plain "-NAME" has an empty value and so counts as on, like "+". A refused switch falls back
// to Default.
bool TSwitchReading::On(const std::string &Name, bool Default) const
{
    if (!Has(Name))
        return Default;
    return Value(Name) != "-";
}

std::string TSwitchReading::RefusalText() const
{
    // The program's switches beside the first it does not know, where they are looked for.
    std::string text;
    // With no unknown switch FFirstUnknown stays at the largest size_t, which no index reaches, so
    // the known switches are not listed.
    for (size_t i = 0; i < FRefusals.size(); ++i) {
        text += (text.empty() ? "" : "\n") + FRefusals[i];
        if (i == FFirstUnknown)
            text += "\n" + KnownLine();
    }
    return text;
}

std::string TSwitchReading::KnownLine() const { return FProgram + " knows these switches: " + FKnown + "."; }

// An empty Why refuses the switch without adding a sentence. The values stay in the entry, but
// Value, Values and HasValue hide them once Refused is set, and the rebuild drops the switch from
// TakenParams.
void TSwitchReading::Refuse(const std::string &Name, const std::string &Why)
{
    if (!Why.empty())
        FRefusals.push_back(Why);
    if (!Name.empty()) {
        TTaken &t = FItems[Upper(Name)];
        t.Refused = true;
    }
    Rebuild();
}

// Works by position, so the order of the line is kept and a value leaves together with its switch.
// For "-A", "COM1,1", "-B" with A refused, only position 2 is kept and FTaken is "-B".
void TSwitchReading::Rebuild()
{
    std::vector<bool> keep(FEnd, false);
    for (const auto &[name, t] : FItems)
        if (t.Given && !t.Refused)
            for (size_t at : t.At)
                keep[at] = true;
    for (size_t at : FParameterAt)
        keep[at] = true;
    FTaken.clear();
    for (size_t i = 0; i < FEnd; ++i)
        if (keep[i])
            FTaken.push_back(FParams[i]);
}

TSwitchReading ReadSwitches(const TSwitchGrammar &G, const std::vector<std::string> &Params)
{
    TSwitchReading r;
    r.FProgram = G.Program();
    r.FParams = Params;
    r.FKnown = G.KnownSwitches();
    // Without "//" the search ends at Params.end(), so FEnd is the full count.
    r.FEnd = std::find(Params.begin(), Params.end(), "//") - Params.begin();

    // Each switch's values as written, with the parameters they came from; the refusals of a
    // switch are made once it is read whole, so that a value twice is named once.
    struct TSeen {
        std::vector<std::string> Values;
        // Runs parallel to Values: both get one entry for each occurrence not written with "=". It
        // tells a missing value from one that is an empty string.
        std::vector<bool> WithValue;
        // "-A COM1,1" at the start of the line gives one value but two positions, 0 and 1.
        std::vector<size_t> At;
        bool Bad = false;   // written so that it is no switch, or without the value it needs
    };
    std::map<const TSwitchDecl *, TSeen> seen;
    // The map is sorted by address, which says nothing about the line. This list keeps the order
    // of first appearance, so the refusals of the second pass follow the line.
    std::vector<const TSwitchDecl *> order;
    // The same sentence is kept once, so an unknown switch written twice in the same way is named
    // once.
    auto refuse = [&r](const std::string &Why) {
        if (std::find(r.FRefusals.begin(), r.FRefusals.end(), Why) == r.FRefusals.end())
            r.FRefusals.push_back(Why);
    };

    for (size_t i = 0; i < r.FEnd; ++i) {
        const std::string &p = Params[i];
        const TMatch m = Match(G, p);
        if (m.Decl == nullptr) {
            if (m.Unknown) {
                // Cuts at "=", so "-FOO=1" and "-FOO=2" give two refusals but one unknown word,
                // "-FOO". Without "=", find returns npos and the whole parameter is kept.
                const std::string word = p.substr(0, std::min(p.find('='), p.size()));
                // Taken before the refusal is added, so it is the index that sentence will get. It
                // stays right because refusals are only appended.
                if (r.FUnknown.empty())
                    r.FFirstUnknown = r.FRefusals.size();
                refuse(Quoted(p) + " is no switch of " + G.Program() + ".");
                if (std::find(r.FUnknown.begin(), r.FUnknown.end(), word) == r.FUnknown.end())
                    r.FUnknown.push_back(word);
            } else if (static_cast<int>(r.FParameters.size()) < G.FParameterCount) {
                r.FParameters.push_back(p);
                r.FParameterAt.push_back(i);
            } else {
                refuse(Quoted(p) + " is no switch of " + G.Program() + " and no switch's value" +
                       (G.FParameterCount > 0 ? " (" + G.Program() + " takes " + G.FParameterShape + " once)" : "") + ".");
            }
            continue;
        }
        const TSwitchDecl &d = *m.Decl;
        if (seen.find(&d) == seen.end())
            order.push_back(&d);
        TSeen &s = seen[&d];
        if (m.Equals) {
            // For "-ADDRESS=5" the "=" is at 8, so the 7 characters after the sign give "ADDRESS"
            // and the rest gives "5".
            const std::string word = p.substr(1, p.find('=') - 1);
            const std::string value = p.substr(p.find('=') + 1);
            if (d.Takes == TSwitchTakes::Glued)
                refuse(Quoted(p) + " is no switch: the value of -" + word + " follows its name at once (-" + word +
                       value + ").");
            else if (d.Takes == TSwitchTakes::Value || d.Takes == TSwitchTakes::OptionalValue)
                refuse(Quoted(p) + " is no switch: the value of -" + word + " is the parameter after it (-" + word + " " +
                       value + ").");
            else
                refuse(Quoted(p) + " is no switch: -" + word + " takes no value.");
            // One bad occurrence refuses the switch as a whole: in "-A 5 -A=5" the well-formed 5
            // is dropped too.
            s.Bad = true;
            continue;
        }
        s.At.push_back(i);
        switch (d.Takes) {
        case TSwitchTakes::Nothing:
            s.Values.push_back(std::string());
            s.WithValue.push_back(false);
            break;
        case TSwitchTakes::PlusMinus:
        case TSwitchTakes::Glued:
            s.Values.push_back(m.Value);
            s.WithValue.push_back(!m.Value.empty());
            break;
        case TSwitchTakes::Value:
        case TSwitchTakes::OptionalValue: {
            // The bound is FEnd, not the end of Params, so a switch right before "//" cannot take
            // a value from the other program's part.
            const bool hasValue = i + 1 < r.FEnd && !IsSwitchForValue(G, Params[i + 1]);
            if (hasValue) {
                s.Values.push_back(Params[i + 1]);
                // Steps over the value, which the loop would otherwise class again as a parameter
                // of its own.
                s.At.push_back(++i);
            } else {
                // The empty entry lets the later comparison see that one occurrence had a value
                // and another had none.
                s.Values.push_back(std::string());
            }
            s.WithValue.push_back(hasValue);
            if (!hasValue && d.Takes == TSwitchTakes::Value) {
                refuse(SwitchText(d) + " is given without a value: " + d.Shape + " belongs after it.");
                s.Bad = true;
            }
            break;
        }
        }
    }

    // Settles each switch once all its occurrences are known. Entries are stored under the
    // upper-cased name, the key Item looks up.
    for (const TSwitchDecl *d : order) {
        TSeen &s = seen[d];
        TSwitchReading::TTaken &t = r.FItems[Upper(d->Name)];
        t.Given = true;
        t.At = s.At;
        if (s.Bad || s.Values.empty()) {
            t.Refused = true;
            continue;
        }
        if (d->Repeatable) {
            t.Values = s.Values;
            t.HasValue = std::find(s.WithValue.begin(), s.WithValue.end(), true) != s.WithValue.end();
        } else {
            // "-X" and "-X+" say the same; a value and none do not.
            auto meaning = [d](const std::string &V) { return d->Takes == TSwitchTakes::PlusMinus && V == "+" ? std::string() : V; };
            // Every occurrence is compared with the first: "-A 1 -A 1" is one value, while "-A 1
            // -A 2" is refused, naming 1 and the first value that differs.
            const std::string first = meaning(s.Values.front());
            const auto other = std::find_if(s.Values.begin(), s.Values.end(),
                                            [&](const std::string &V) { return meaning(V) != first; });
            if (other != s.Values.end()) {
                refuse(SwitchText(*d) + " is given twice, " + ShownValue(s.Values.front()) + " and " + ShownValue(*other) +
                       ": which one is meant is unclear (give it once).");
                t.Refused = true;
                continue;
            }
            t.Values = {s.Values.front()};
            t.HasValue = s.WithValue.front();
        }
        // An optional value left out has nothing for the rule; a glued one is always there.
        if (d->Rule && (t.HasValue || d->Takes == TSwitchTakes::Glued))
            for (const std::string &v : t.Values)
                if (const std::string why = d->Rule(v); !why.empty()) {
                    // Each bad value of a repeatable switch gets its own sentence, and one is
                    // enough to refuse all its values.
                    refuse(why);
                    t.Refused = true;
                }
    }

    // Counts with Given, not Has, so a job already refused for another reason still conflicts with
    // a second one.
    for (const std::vector<std::string> &group : G.FExclusive) {
        std::vector<std::string> given;
        for (const std::string &name : group)
            if (r.Given(name))
                given.push_back("-" + G.Find(name)->Name);
        if (given.size() > 1) {
            std::string all;
            for (const std::string &name : group)
                all += (all.empty() ? "" : ", ") + ("-" + (G.Find(name) ? G.Find(name)->Name : name));
            std::string both;
            // Three switches read "-A, -B and -C": nothing before the first, " and " before the
            // last, a comma between.
            for (size_t k = 0; k < given.size(); ++k)
                both += (k == 0 ? "" : k + 1 == given.size() ? " and " : ", ") + given[k];
            refuse(both + " ask for " + (given.size() == 2 ? "two" : std::to_string(given.size())) +
                   " jobs in one run: give one of " + all + ".");
            // The whole group is refused, so neither job runs by being written first.
            for (const std::string &name : group)
                if (auto it = r.FItems.find(Upper(name)); it != r.FItems.end())
                    it->second.Refused = true;
        }
    }
    // Must come before the checks, which may read TakenParams. They run in the order declared, and
    // each sees what earlier ones refused.
    r.Rebuild();
    for (const TSwitchGrammar::TCheck &check : G.FChecks)
        check(r);
    return r;
}

TSwitchRule NumberRule(const std::string &Written, int Min, int Max)
{
    // Captures by copy, since the rule is kept in the grammar and outlives the arguments. With
    // "-ADDRESS ", 1 and 250, the value 300 gives "-ADDRESS 300: the value must be a decimal
    // number from 1 to 250."
    return [=](const std::string &Value) {
        int n = 0;
        if (ParseSwitchNumber(Value, n, Min < 0) && n >= Min && n <= Max)
            return std::string();
        return Written + Value + ": the value must be a decimal number from " + std::to_string(Min) + " to " +
               std::to_string(Max) + ".";
    };
}

// Stores a copy: a later Refuse on the caller's reading does not reach it. Replacing it destroys
// the former one, so pointers from CurrentSwitchReading must not be kept across this call.
void UseSwitchReading(const TSwitchReading &Reading) { Current().Reading = std::make_unique<TSwitchReading>(Reading); }

const TSwitchReading *CurrentSwitchReading()
{
    const TSwitchReading *r = Current().Reading.get();
    // Compares with the parameters as they are now, at each call, so a reading made of another
    // list is passed over.
    return r && r->Params() == OwnParams() ? r : nullptr;
}

std::vector<std::string> ProgramParams() { return OwnParams(); }

std::vector<std::string> SwitchParams()
{
    const TSwitchReading *r = CurrentSwitchReading();
    return r ? r->TakenParams() : OwnParams();
}

void TellRefusals(const TSwitchReading &Reading)
{
    const std::string text = Reading.RefusalText();
    for (size_t a = 0; a < text.size();) {
        // The last line has no newline, so b becomes the text's size and a ends beyond it, which
        // stops the loop. An empty text prints nothing.
        const size_t b = std::min(text.find('\n', a), text.size());
        std::fprintf(stderr, "%s: %s\n", Reading.Program().c_str(), text.substr(a, b - a).c_str());
        a = b + 1;
    }
    std::fflush(stderr);
}
