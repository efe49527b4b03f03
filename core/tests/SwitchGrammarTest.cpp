// The one reading of a command line: what each kind of switch takes, what is refused and why,
// and that the readers of the running program see only what was taken.
#include "SwitchGrammar.h"

#include "CommandLine.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Has4(const std::string &Value)
{
    int n = 0;
    return ParseSwitchNumber(Value, n) && n >= 0 && n <= 65535
               ? std::string()
               : "-ADDRESS " + Value + " is no decimal number in 0 to 65535.";
}

// A program with a switch of every kind, two jobs that exclude each other and a check of two
// switches that name the same address.
TSwitchGrammar Grammar()
{
    TSwitchGrammar g("Tool");
    g.Flag("X")
        .Flag("LOGGING")
        .PlusMinus("IBIS8N1")
        .Value("A", "port,addr,baud,link")
        .Value("ADDRESS", "n", Has4)
        .Value("AUTOEXEC", "file.hex")
        .OptionalValue("R", "file.q60")
        .Flag("Q")
        .Glued("L", "language")
        .Glued("CTF", "factor")
        .Glued("CTFX", "factor")
        .Add({"s", TSwitchTakes::Value, "kbit/s", nullptr, true})
        .Exclusive({"R", "Q"})
        .Check([](TSwitchReading &R) {
            if (R.Has("A") && R.Has("ADDRESS") && R.Value("A").find("," + R.Value("ADDRESS")) == std::string::npos)
                R.Refuse("ADDRESS", "-ADDRESS and -A name different addresses.");
        });
    return g;
}

TSwitchReading Read(const std::vector<std::string> &Params) { return ReadSwitches(Grammar(), Params); }

std::string Joined(const std::vector<std::string> &V)
{
    std::string s;
    for (const std::string &p : V)
        s += (s.empty() ? "" : "|") + p;
    return s;
}

TEST(SwitchGrammarTest, EachKindTakesWhatItIsDeclaredToTake)
{
    const TSwitchReading r = Read({"-x", "/A", "COM1,1", "-IBIS8N1-", "-R", "-LDeutsch", "-CTFX2", "-s", "250", "-s",
                                   "125", "-AUTOEXEC", "/tmp/fw.hex"});
    EXPECT_FALSE(r.Refused()) << r.RefusalText();
    EXPECT_TRUE(r.Has("X"));
    EXPECT_EQ(r.Value("A"), "COM1,1");
    EXPECT_FALSE(r.On("IBIS8N1", true));
    EXPECT_TRUE(r.Has("R"));
    EXPECT_FALSE(r.HasValue("R"));   // the next parameter is a switch
    EXPECT_EQ(r.Value("L"), "Deutsch");
    EXPECT_FALSE(r.Has("CTF"));      // the longest glued name wins
    EXPECT_EQ(r.Value("CTFX"), "2");
    EXPECT_EQ(Joined(r.Values("s")), "250|125");
    EXPECT_EQ(r.Value("AUTOEXEC"), "/tmp/fw.hex");   // a path is no switch of the "/" form
    EXPECT_FALSE(r.Given("ADDRESS"));
}

TEST(SwitchGrammarTest, ANameDeclaredOnItsOwnIsNoGluedValue)
{
    const TSwitchReading r = Read({"-LOGGING"});
    EXPECT_TRUE(r.Has("LOGGING"));
    EXPECT_FALSE(r.Given("L"));
    const TSwitchReading off = Read({"-L"});
    EXPECT_TRUE(off.Has("L"));
    EXPECT_EQ(off.Value("L"), "");
}

TEST(SwitchGrammarTest, ValuesThatBeginWithADashAreValues)
{
    const TSwitchReading r = Read({"-ADDRESS", "-5", "-R", "-x.q60"});
    EXPECT_EQ(r.Value("R"), "-x.q60");
    EXPECT_FALSE(r.Has("ADDRESS"));   // "-5" is its value, which its rule refuses
    EXPECT_EQ(Joined(r.Refusals()), "-ADDRESS -5 is no decimal number in 0 to 65535.");
}

struct TRefusedLine {
    std::vector<std::string> Params;
    std::string Refusals;   // each refusal, "|" between them
    std::string NotTaken;   // a switch whose value must not be taken
};

TEST(SwitchGrammarTest, EveryUnclearLineIsRefusedByNameAndItsValueNotTaken)
{
    const std::vector<TRefusedLine> lines = {
        {{"-A", "COM1,1", "-A", "COM77,1"},
         "-A is given twice, as \"COM1,1\" and as \"COM77,1\": which one is meant is unclear (give it once).", "A"},
        {{"-R", "a.q60", "-R"},
         "-R is given twice, as \"a.q60\" and without a value: which one is meant is unclear (give it once).", "R"},
        {{"-IBIS8N1+", "-IBIS8N1-"},
         "-IBIS8N1 is given twice, as \"+\" and as \"-\": which one is meant is unclear (give it once).", "IBIS8N1"},
        {{"-ADDRESS=5"}, "\"-ADDRESS=5\" is no switch: the value of -ADDRESS is the parameter after it (-ADDRESS 5).",
         "ADDRESS"},
        {{"-CTF=2"}, "\"-CTF=2\" is no switch: the value of -CTF follows its name at once (-CTF2).", "CTF"},
        {{"-X=1"}, "\"-X=1\" is no switch: -X takes no value.", "X"},
        {{"-AUTOEXEC"}, "-AUTOEXEC is given without a value: file.hex belongs after it.", "AUTOEXEC"},
        {{"-AUTOEXEC", "-AUTOEXE", "fw.hex"},
         "-AUTOEXEC is given without a value: file.hex belongs after it.|\"-AUTOEXE\" is no switch of Tool.|"
         "\"fw.hex\" is no switch of Tool and no switch's value.",
         "AUTOEXEC"},
        {{"-AUTOEXECUTE", "fw.hex"},
         "\"-AUTOEXECUTE\" is no switch of Tool.|\"fw.hex\" is no switch of Tool and no switch's value.", ""},
        {{"-a=slave,2"}, "\"-a=slave,2\" is no switch: the value of -a is the parameter after it (-a slave,2).", "A"},
        {{"-R", "a.q60", "-Q"}, "-R and -Q ask for two jobs in one run: give one of -R, -Q.", "R"},
        {{"-A", "COM1,1", "-ADDRESS", "2"}, "-ADDRESS and -A name different addresses.", "ADDRESS"},
        {{"-Xfoo"}, "\"-Xfoo\" is no switch of Tool.", ""},
        // Switches that begin with the same letters are other switches; the "/" form is the switch.
        {{"-ADDRESSES", "5", "-ADDRESSX=5"},
         "\"-ADDRESSES\" is no switch of Tool.|\"5\" is no switch of Tool and no switch's value.|"
         "\"-ADDRESSX=5\" is no switch of Tool.",
         "ADDRESS"},
        {{"/Address", "5", "-ADDRESS"}, "-ADDRESS is given without a value: n belongs after it.", "ADDRESS"},
        {{"stray"}, "\"stray\" is no switch of Tool and no switch's value.", ""},
    };
    for (const TRefusedLine &l : lines) {
        SCOPED_TRACE(Joined(l.Params));
        const TSwitchReading r = Read(l.Params);
        EXPECT_EQ(Joined(r.Refusals()), l.Refusals);
        if (!l.NotTaken.empty()) {
            EXPECT_FALSE(r.Has(l.NotTaken));
            EXPECT_EQ(r.Value(l.NotTaken), "");
        }
        for (const std::string &p : r.TakenParams())
            EXPECT_TRUE(p == "-A" || p == "COM1,1") << p << " was taken";
    }
}

TEST(SwitchGrammarTest, TheSameValueTwiceIsOneValue)
{
    const TSwitchReading r = Read({"-A", "COM1,1", "-X", "-A", "COM1,1", "-X", "-IBIS8N1", "-IBIS8N1+"});
    EXPECT_FALSE(r.Refused()) << r.RefusalText();
    EXPECT_EQ(r.Value("A"), "COM1,1");
    EXPECT_TRUE(r.On("IBIS8N1", false));
}

TEST(SwitchGrammarTest, AnUnknownSwitchNamesTheSwitchesTheProgramKnows)
{
    const TSwitchReading r = Read({"-A", "-RR", "a.q60", "-SS"});
    EXPECT_EQ(r.Unknown(), (std::vector<std::string>{"-RR", "-SS"}));
    EXPECT_EQ(r.RefusalText(),
              "-A is given without a value: port,addr,baud,link belongs after it.\n"
              "\"-RR\" is no switch of Tool.\n"
              "Tool knows these switches: -X, -LOGGING, -IBIS8N1[+|-], -A port,addr,baud,link, -ADDRESS n, "
              "-AUTOEXEC file.hex, -R [file.q60], -Q, -Llanguage, -CTFfactor, -CTFXfactor, -s kbit/s.\n"
              "\"a.q60\" is no switch of Tool and no switch's value.\n"
              "\"-SS\" is no switch of Tool.");
    // Without an unknown switch the list is not repeated.
    EXPECT_EQ(Read({"-A"}).RefusalText().find("knows these switches"), std::string::npos);
    // A hidden switch is taken and not listed.
    TSwitchGrammar hidden = Grammar();
    hidden.Flag("SECRET").Hide("secret");
    EXPECT_TRUE(ReadSwitches(hidden, {"-SECRET"}).Has("SECRET"));
    const std::string list = ReadSwitches(hidden, {"-RR"}).RefusalText();
    EXPECT_EQ(list.find("SECRET"), std::string::npos) << list;
    EXPECT_NE(list.find("-s kbit/s."), std::string::npos) << list;
}

TEST(SwitchGrammarTest, WhatFollowsADoubleSlashBelongsToAnotherProgram)
{
    const TSwitchReading r = Read({"-X", "//", "-AUTOEXECUTE", "anything"});
    EXPECT_FALSE(r.Refused()) << r.RefusalText();
    EXPECT_EQ(Joined(r.TakenParams()), "-X");
}

TEST(SwitchGrammarTest, AProgramThatTakesAFileTakesItOnce)
{
    TSwitchGrammar g("Desk");
    g.Flag("TEST").Parameters(1, "file");
    const TSwitchReading one = ReadSwitches(g, {"/home/me/rec.dxr", "-TEST"});
    EXPECT_FALSE(one.Refused()) << one.RefusalText();
    EXPECT_EQ(Joined(one.Parameters()), "/home/me/rec.dxr");
    EXPECT_EQ(Joined(one.TakenParams()), "/home/me/rec.dxr|-TEST");
    const TSwitchReading two = ReadSwitches(g, {"a.dxr", "b.dxr"});
    EXPECT_EQ(Joined(two.Refusals()), "\"b.dxr\" is no switch of Desk and no switch's value (Desk takes file once).");
}

TEST(SwitchGrammarTest, AProgramsOwnRefusalAfterTheReadingDropsTheValue)
{
    TSwitchReading r = Read({"-A", "COM1,1", "-X"});
    r.Refuse("A", "-A and AutoParams.ini name different analyzers.");
    EXPECT_FALSE(r.Has("A"));
    EXPECT_EQ(Joined(r.TakenParams()), "-X");
    EXPECT_EQ(Joined(r.Refusals()), "-A and AutoParams.ini name different analyzers.");
}

// The switches of the settings object and of the system, as a program with all of them reads
// them: a value each takes, and one it refuses, of every kind.
TEST(SwitchGrammarTest, TheSuitesCommonSwitchesTakeTheirValuesAndRefuseOthers)
{
    TSwitchGrammar g("Desk");
    AddKeloIniSwitches(g, ~0u);
    AddSystemSwitches(g, true);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"-LDeutsch", true},          {"-L", true},          {"-L-", true},          {"-LOGGING", false},
        {"-CTF2", true},              {"-CTF0,5", true},     {"-CTF0", false},       {"-CTF", false},
        {"-CTFabc", false},           {"-STMB-", true},      {"-BLUETOOTH", true},   {"-BLUETOOTH9600", true},
        {"-BLUETOOTHfast", false},    {"-FIXEDSPEED", true}, {"-CANDLLCANUSB.DLL", true},
        {"-CANDLL", false},           {"-CANDLL-", false},   {"-CANBAUD250", true},  {"-CANBAUD300", false},
        {"-CANEMU", true},            {"-CAN-", true},       {"-COM", true},         {"-COM-", true},
        {"-COMCOM1,3", true},         {"-COMX", false},      {"-COM0", false},       {"-II-", true},
        {"-BAUD9600,19200", true},    {"-BAUD9600,x", false}, {"-DMIN1", true},      {"-DMAX239", true},
        {"-DMIN0", false},            {"-DMAXabc", false},   {"-DMIN0x10", false},   {"-FAR3", true},
        {"-FAR4", false},             {"-EVC10", true},      {"-IMIN1", true},       {"-KEMAX-1", false},
        {"-SIG/home/me/signals", true}, {"-SIG", false},     {"-T", true},           {"-TEST", true},
        {"-KORVAN", true},            {"-APPDATAINEXEDIR", true}, {"-SHOWDEBUGINFO", true},
        {"-KELOQ60SOnly+", true},     {"-WD", true},         {"-SI-", true},
    };
    for (const auto &[param, taken] : cases) {
        SCOPED_TRACE(param);
        const TSwitchReading r = ReadSwitches(g, {param});
        EXPECT_EQ(r.Refused(), !taken) << r.RefusalText();
        EXPECT_EQ(r.TakenParams().size(), taken ? 1u : 0u);
    }
    for (const auto &[params, taken] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"-HANDLE", "12"}, true}, {{"-HANDLE", "0"}, true}, {{"-HANDLE", "x12"}, false}, {{"-HANDLE"}, false}}) {
        SCOPED_TRACE(Joined(params));
        EXPECT_EQ(ReadSwitches(g, params).Refused(), !taken);
    }
    // A program without the language switch does not know -L at all.
    TSwitchGrammar none("Tool");
    AddKeloIniSwitches(none, KeloIniCan);
    EXPECT_EQ(ReadSwitches(none, {"-LDeutsch"}).Unknown(), std::vector<std::string>{"-LDeutsch"});
}

// A program that uses what one switch of a group sets takes that switch alone, with its rule,
// and does not know the rest of the group.
TEST(SwitchGrammarTest, ASingleSwitchOfTheSettingsObjectKeepsItsRule)
{
    TSwitchGrammar g("Tool");
    AddKeloIniSwitches(g, {"CTF", "dmin"});
    EXPECT_FALSE(ReadSwitches(g, {"-CTF2", "-DMIN3"}).Refused());
    EXPECT_EQ(Joined(ReadSwitches(g, {"-CTF0"}).Refusals()),
              "-CTF0: the character-time factor must be a number from 0.1 to 100.");
    EXPECT_EQ(Joined(ReadSwitches(g, {"-DMIN0"}).Refusals()), "-DMIN0: the value must be a decimal number from 1 to 239.");
    EXPECT_EQ(ReadSwitches(g, {"-STMB"}).Unknown(), std::vector<std::string>{"-STMB"});
    EXPECT_THROW(AddKeloIniSwitches(g, {"NOSUCH"}), std::invalid_argument);
}

// The readers of the running program see what the reading took, and only while the parameter
// list is the one it was read from.
class SwitchReadersTest : public ::testing::Test {
protected:
    void TearDown() override { ResetCommandLine(); }
};

TEST_F(SwitchReadersTest, ReadersSeeOnlyTheSwitchesTaken)
{
    const std::vector<std::string> params = {"-DETECTIONLIMITS", "100,200", "-DETECTIONLIMITS", "90,300", "-X", "-LDeutsch"};
    SetCommandLine({"/p/Tool", params[0], params[1], params[2], params[3], params[4], params[5]});
    TSwitchGrammar g("Tool");
    g.Value("DETECTIONLIMITS", "low,high").Flag("X").Glued("L", "language");
    UseSwitchReading(ReadSwitches(g, CommandLineParams()));
    ASSERT_NE(CurrentSwitchReading(), nullptr);
    std::string v;
    EXPECT_FALSE(GetSwitchNextParam("DETECTIONLIMITS", v));
    EXPECT_TRUE(FindSwitch("X"));
    EXPECT_TRUE(SwitchOn("X"));
    GetSwitchValueNoPlusMinus("L", v);
    EXPECT_EQ(v, "DEUTSCH");
    EXPECT_EQ(Joined(CommandLineParams()), "-X|-LDeutsch");
    // What a reading is made of stays the whole line.
    EXPECT_EQ(Joined(ProgramParams()), "-DETECTIONLIMITS|100,200|-DETECTIONLIMITS|90,300|-X|-LDeutsch");

    // Another parameter list (a test's, or a program's restart) is read as it is.
    SetCommandLine({"/p/Tool", "-DETECTIONLIMITS", "100,200"});
    EXPECT_EQ(CurrentSwitchReading(), nullptr);
    EXPECT_TRUE(GetSwitchNextParam("DETECTIONLIMITS", v));
    EXPECT_EQ(v, "100,200");
}

} // namespace
