#pragma once
// The one reading of a program's command line, for every program of the suite. A program
// declares its switches in a table (the value each takes, the rule for that value, the jobs
// that exclude each other, the checks of switches that name the same thing); the whole line
// is read against it at once, and then it is decided once whether the run goes on: a switch
// the program does not know, a value given twice or written after "=", a value its rule
// refuses, two jobs in one line are each named, and a refused switch's value is not taken.
//
// How a line is read:
// - A switch is "-" (or "/") and its name, letter case ignored. "//" ends the program's own
//   part of the line: what follows belongs to a program it starts.
// - A switch that takes a value takes the next parameter, unless that is a switch: one of the
//   program's, or a word that looks like one ("-AUTOEXE"), which is then named as unknown.
//   "-5" and "-x.q60" are values. A value written after "=" in the switch's own parameter
//   ("-ADDRESS=5") is refused: the parameter is no switch.
// - Glued switches carry their value in the same parameter ("-CTF2", "-COMCOM1"); the longest
//   declared name wins, and a name declared on its own ("-LOGGING") before a glued one ("-L").
// - The same value twice is one value; two different values (also a value and none, "+" and
//   "-") are refused.
// - A parameter that is no switch and no switch's value is refused unless the program takes
//   such parameters (Q60Desk's file to open).

#include <functional>
#include <map>
#include <string>
#include <vector>

enum class TSwitchTakes {
    Nothing,         // "-X"
    PlusMinus,       // "-LOGGING" or "-LOGGING+" on, "-LOGGING-" off
    Value,           // "-A COM1,1": the next parameter, which must be there
    OptionalValue,   // "-a [list]": the next parameter unless it is a switch or there is none
    Glued,           // "-CTF2": the rest of the same parameter (may be empty: "-L")
};

// What a value must be: '' when it is one, else the sentence that names the switch, the
// value and why it is refused.
using TSwitchRule = std::function<std::string(const std::string &Value)>;

class TSwitchReading;

struct TSwitchDecl {
    std::string Name;                  // as the program's texts write it ("AUTOEXEC", "a")
    TSwitchTakes Takes = TSwitchTakes::Nothing;
    std::string Shape;                 // how its value is written, for the list of switches
    TSwitchRule Rule;                  // nullptr: every value is taken
    bool Repeatable = false;           // values given in turn, each taken ("-s 250 -s 125")
    bool Hidden = false;               // taken, but not named in the list of switches (an expert's)
};

class TSwitchGrammar {
public:
    explicit TSwitchGrammar(std::string Program) : FProgram(std::move(Program)) {}

    // Each returns the grammar, so that a table reads as one statement.
    TSwitchGrammar &Flag(const std::string &Name);
    TSwitchGrammar &PlusMinus(const std::string &Name);
    TSwitchGrammar &Value(const std::string &Name, const std::string &Shape, TSwitchRule Rule = nullptr);
    TSwitchGrammar &OptionalValue(const std::string &Name, const std::string &Shape, TSwitchRule Rule = nullptr);
    TSwitchGrammar &Glued(const std::string &Name, const std::string &Shape, TSwitchRule Rule = nullptr);
    TSwitchGrammar &Add(TSwitchDecl Decl);
    // The switch Name, declared before, is left out of the list of switches the program knows:
    // a hidden switch stays hidden from whoever mistypes another one.
    TSwitchGrammar &Hide(const std::string &Name);
    // At most one of Names in one line: each asks for a job of its own.
    TSwitchGrammar &Exclusive(const std::vector<std::string> &Names);
    // A check over the whole reading once every switch is read (switches that name the same
    // thing must agree), which refuses what it finds with TSwitchReading::Refuse.
    using TCheck = std::function<void(TSwitchReading &Reading)>;
    TSwitchGrammar &Check(TCheck Check);
    // Parameters that are no switch and no switch's value: up to Count of them, written Shape.
    TSwitchGrammar &Parameters(int Count, const std::string &Shape);

    const std::string &Program() const { return FProgram; }
    const std::vector<TSwitchDecl> &Switches() const { return FSwitches; }
    const TSwitchDecl *Find(const std::string &Name) const;
    // "-A port,addr,baud,link, -AUTO, -AUTOEXEC file.hex, ..." in the order declared.
    std::string KnownSwitches() const;

private:
    friend TSwitchReading ReadSwitches(const TSwitchGrammar &Grammar, const std::vector<std::string> &Params);
    std::string FProgram;
    std::vector<TSwitchDecl> FSwitches;
    std::vector<std::vector<std::string>> FExclusive;
    std::vector<TCheck> FChecks;
    int FParameterCount = 0;
    std::string FParameterShape;
};

class TSwitchReading {
public:
    const std::string &Program() const { return FProgram; }
    // The switch was written, whatever became of it (refused ones too).
    bool Given(const std::string &Name) const;
    // Given and taken: not refused.
    bool Has(const std::string &Name) const;
    // The value taken: '' when the switch is not taken or has none; "+" or "-" for a
    // plus-minus switch written so ('' for the plain "-NAME").
    std::string Value(const std::string &Name) const;
    // An optional value was given with the switch taken.
    bool HasValue(const std::string &Name) const;
    // Every value taken of a repeatable switch, in the order given.
    std::vector<std::string> Values(const std::string &Name) const;
    // A plus-minus switch: Default when not taken, false for "-NAME-", else true.
    bool On(const std::string &Name, bool Default) const;
    // The parameters that are no switch and no switch's value, as taken.
    const std::vector<std::string> &Parameters() const { return FParameters; }

    // What was refused, in the order of the line, each a sentence; the program's own refusals
    // (Refuse) after them.
    const std::vector<std::string> &Refusals() const { return FRefusals; }
    bool Refused() const { return !FRefusals.empty(); }
    // The words named as switches the program does not know.
    const std::vector<std::string> &Unknown() const { return FUnknown; }
    // The refusals one a line, and after the first switch the program does not know, the
    // switches it knows.
    std::string RefusalText() const;
    // "<Program> knows these switches: -A port,addr,baud,link, -AUTO, ...".
    std::string KnownLine() const;
    // A refusal of the program's own, made after the reading (a value that disagrees with a
    // file the program reads): the switch's value is no longer taken ('' Name: none).
    void Refuse(const std::string &Name, const std::string &Why);

    // The parameters of the switches taken, in their order, each switch with its value as it
    // was written ("-A", "COM1,1"); refused and unknown ones and "//" with the rest left out.
    const std::vector<std::string> &TakenParams() const { return FTaken; }
    // The parameter list the reading was made of.
    const std::vector<std::string> &Params() const { return FParams; }
    // "-A port,addr,baud,link, -AUTO, ..."
    const std::string &KnownSwitches() const { return FKnown; }

private:
    friend TSwitchReading ReadSwitches(const TSwitchGrammar &Grammar, const std::vector<std::string> &Params);
    struct TTaken {
        bool Given = false;
        bool Refused = false;
        bool HasValue = false;
        std::vector<std::string> Values;
        std::vector<size_t> At;   // the parameters it takes (the switch and its value)
    };
    const TTaken *Item(const std::string &Name) const;
    void Rebuild();
    std::string FProgram;
    std::map<std::string, TTaken> FItems;   // by upper-cased name
    std::vector<std::string> FParameters;
    std::vector<size_t> FParameterAt;
    std::vector<std::string> FRefusals, FUnknown, FTaken, FParams;
    std::string FKnown;
    size_t FEnd = 0;   // the parameters from here on belong to another program ("//")
    size_t FFirstUnknown = size_t(-1);   // the refusal of the first switch not known
};

// Reads Params (the parameters after the program's path) against Grammar: every switch, then
// the exclusive jobs and the checks; nothing of the reading depends on the order of the line
// but the order of its refusals.
TSwitchReading ReadSwitches(const TSwitchGrammar &Grammar, const std::vector<std::string> &Params);

// The rule of a number given with a switch (the suite's one rule: decimal digits, a "-" in
// front only where Min is negative), from Min to Max. Written is how the switch is written in
// front of its value ("-ADDRESS ", "-DMIN").
TSwitchRule NumberRule(const std::string &Written, int Min, int Max);

// The reading of the running program: from now on the readers of the command line
// (CommandLineParams, FindSwitch, GetSwitchNextParam, FindSwitchPlusMinus, GetSwitchValue,
// ...) see only the switches it took, so that no refused value is used anywhere, as long as
// the program's parameter list is the one it was read from.
void UseSwitchReading(const TSwitchReading &Reading);
// The reading in use for the current parameter list, nullptr when none is.
const TSwitchReading *CurrentSwitchReading();
// The parameters 1..n the readers see: those of the reading in use, else the program's own.
std::vector<std::string> SwitchParams();
// The program's own parameters 1..n, all of them, whatever reading is in use: what a reading is
// made of.
std::vector<std::string> ProgramParams();
// Writes each line of the refusal text on the console, "<Program>: <line>".
void TellRefusals(const TSwitchReading &Reading);
