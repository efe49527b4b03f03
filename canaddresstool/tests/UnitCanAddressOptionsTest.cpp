// KeloCanAddressTool's command line: desks, automatic modes and their parameter lists,
// and the correction-table file.
#include "UnitCanAddressOptions.h"
#include "UnitKeloQ60Naming.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

TCanAddressStartup Parse(std::vector<std::string> Params) { return ParseCanAddressCommandLine(Params); }

std::vector<std::string> Texts(const TCanAddressStartup &R)
{
    std::vector<std::string> t;
    for (const auto &e : R.Errors)
        t.push_back(e.Text);
    return t;
}

// What a command line means, field by field, for comparing two of them.
std::string Meaning(const TCanAddressStartup &R)
{
    std::string m;
    for (bool b : {R.AdvancedMode, R.AutomaticMode, R.RxyoAutomaticMode, R.ReadOutOnly, R.SystemSpeedMode,
                   R.ProductionMode, R.TablesAllowed, R.PldAllowed, R.SwAllowed, R.HexEditorAllowed,
                   R.IgnorePhysicalWarnings, R.OffsetsAllowed, R.LogWrite, R.VkxAllowed, R.NoSplash, R.AutoMaster,
                   R.AutoDiscard, R.AutoParametersGiven, R.CorrTableFileRead})
        m += b ? '1' : '0';
    for (int v : {R.SystemSpeed, R.EmulationOffset, R.AutoAddress, int(R.AutoHeightRange), R.AutoOperationMode})
        m += " " + std::to_string(v);
    for (int v : R.AutoParameters)
        m += " " + std::to_string(v);
    m += " serial=" + R.AutoSerial + " type=" + R.AutoType;
    for (const std::string &s : R.SpeedSwitches)
        m += " s=" + s;
    for (const std::string &e : Texts(R))
        m += "\n" + e;
    return m;
}

// A correction-table file of four complete tables, the third one marked invalid.
std::string TableFileText()
{
    std::string text;
    for (int t = 0; t < 4; ++t) {
        text += t == 2 ? "invalid table\r\n" : " valid table\r\n";
        for (int r = 0; r < 256; ++r)
            text += std::to_string(r) + ";" + std::to_string(t) + ",\t" + std::to_string(255 - r) + " ; 7\r\n";
    }
    return text;
}

} // namespace

TEST(CanAddressOptions, Desks)
{
    auto r = Parse({});
    EXPECT_FALSE(r.AdvancedMode);
    EXPECT_FALSE(r.AutomaticMode);
    EXPECT_EQ(r.ModeLabel(), "");
    r = Parse({"/X", "-pld", "-SW", "-off", "12", "-h", "-vkx"});
    EXPECT_TRUE(r.AdvancedMode);
    EXPECT_TRUE(r.PldAllowed && r.SwAllowed && r.HexEditorAllowed && r.VkxAllowed && r.OffsetsAllowed);
    EXPECT_EQ(r.EmulationOffset, 12);
    // Without the advanced desk neither updates nor offsets are offered: each is named.
    r = Parse({"-pld", "-sw", "-off", "12"});
    EXPECT_FALSE(r.PldAllowed || r.SwAllowed || r.OffsetsAllowed);
    EXPECT_EQ(r.EmulationOffset, 27);
    EXPECT_EQ(Texts(r), (std::vector<std::string>{"-pld is a function of the advanced desk: give it with -x !",
                                                  "-sw is a function of the advanced desk: give it with -x !",
                                                  "-off is a function of the advanced desk: give it with -x !"}));
    r = Parse({"-x", "-off"});
    EXPECT_TRUE(r.OffsetsAllowed);
    EXPECT_EQ(r.EmulationOffset, 27);
    r = Parse({"-p"});
    EXPECT_TRUE(r.AdvancedMode && r.ProductionMode);
    EXPECT_EQ(r.ModeLabel(), "Production mode");
    // The production desk is an advanced one, also for the offsets.
    r = Parse({"-p", "-off", "4", "-pld"});
    EXPECT_TRUE(r.OffsetsAllowed && r.PldAllowed);
    EXPECT_EQ(r.EmulationOffset, 4);
    r = Parse({"-x", "-s", "250"});
    EXPECT_EQ(r.SpeedSwitches, (std::vector<std::string>{"250"}));
    EXPECT_TRUE(r.Errors.empty());
}

// The lines the suite itself starts the program with: Q60Desk's (its CAN speed and the
// advanced desk with every function, "-OFF" without a value), run.sh's and the demo's
// unattended run. Each is read whole, nothing refused.
TEST(CanAddressOptions, TheLinesTheSuiteStartsItWithAreTaken)
{
    auto r = Parse({"-S", "250", "-X", "-H", "-SW", "-PLD", "-TABLES", "-VKX", "-OFF", "-APPDATAINEXEDIR"});
    EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
    EXPECT_TRUE(r.AdvancedMode && r.HexEditorAllowed && r.SwAllowed && r.PldAllowed && r.TablesAllowed &&
                r.VkxAllowed && r.OffsetsAllowed);
    EXPECT_EQ(r.EmulationOffset, 27);
    EXPECT_EQ(r.SpeedSwitches, (std::vector<std::string>{"250"}));
    EXPECT_FALSE(r.AutomaticRequested);
    r = Parse({"-x", "-vkx", "-h", "-tables"});
    EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
    r = Parse({"-CANDLLCANUSB.DLL", "-a", "slave"});
    EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
    EXPECT_TRUE(r.AutomaticMode);
    EXPECT_FALSE(r.ReadOutOnly);
    r = Parse({"-CANBAUD250", "-SHOWDEBUGINFO", "-a"});
    EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
    EXPECT_TRUE(r.AutomaticMode && r.ReadOutOnly);
}

// A line with a switch the program does not know, a parameter that is nobody's, a value
// written after "=", a switch given twice with different values (also a list and none): each
// is named, and where the line asked for the automatic run it does not start. Where a switch
// is unknown the switches the program knows are named too.
TEST(CanAddressOptions, ALineTheGrammarRefusesStartsNoRunAndNamesWhy)
{
    const auto dir = q60test::FreshTestFolder("canaddroptions");
    const std::string t1 = (dir / "t1.txt").string(), t2 = (dir / "t2.txt").string();
    const std::string missing = (dir / "missing.txt").string();
    q60test::WriteFile(t1, TableFileText());
    q60test::WriteFile(t2, TableFileText());
    using P = std::vector<std::string>;
    const struct {
        P params;
        std::vector<std::string> errors;
        bool unknown;
    } lines[] = {
        {{"-a", "slave,2", "-a"},
         {"-a is given twice, as \"slave,2\" and without a value: which one is meant is unclear (give it once)."}, false},
        {{"-a", "-a", "slave,2"},
         {"-a is given twice, without a value and as \"slave,2\": which one is meant is unclear (give it once)."}, false},
        {{"-a", "-x", "-a", "slave,2"},
         {"-a is given twice, without a value and as \"slave,2\": which one is meant is unclear (give it once)."}, false},
        {{"-a", "slave,2", "-t", t1, "-t", missing},
         {"-t is given twice, as \"" + t1 + "\" and as \"" + missing + "\": which one is meant is unclear (give it once)."},
         false},
        {{"-a", "slave,2", "-t", t1, "-t", t2},
         {"-t is given twice, as \"" + t1 + "\" and as \"" + t2 + "\": which one is meant is unclear (give it once)."},
         false},
        {{"-speed=250", "-a", "slave,2"},
         {"\"-speed=250\" is no switch: the value of -speed is the parameter after it (-speed 250)."}, false},
        {{"-a", "slave,2", "-off=5"}, {"\"-off=5\" is no switch: the value of -off is the parameter after it (-off 5)."},
         false},
        {{"-a", "slave,2", "-serial=10_00009"},
         {"\"-serial=10_00009\" is no switch: the value of -serial is the parameter after it (-serial 10_00009)."}, false},
        {{"-a=slave,2"}, {"\"-a=slave,2\" is no switch: the value of -a is the parameter after it (-a slave,2)."}, false},
        {{"-a", "slave,2", "-x=1"}, {"\"-x=1\" is no switch: -x takes no value."}, false},
        {{"-a", "slave,2", "-AUTOEXE"}, {"\"-AUTOEXE\" is no switch of KeloCanAddressTool."}, true},
        {{"-a", "slave,2", "-CANEMU"}, {"\"-CANEMU\" is no switch of KeloCanAddressTool."}, true},
        {{"-a", "slave,2", "-LDeutsch"}, {"\"-LDeutsch\" is no switch of KeloCanAddressTool."}, true},
        {{"-a", "slave,2", "stray"}, {"\"stray\" is no switch of KeloCanAddressTool and no switch's value."}, false},
        {{"-a", "slave,2", "-CANBAUD300"}, {"-CANBAUD300: the CAN bit rate is 125, 250, 500 or 1000."}, false},
        {{"-a", "slave,2", "-systemspeed", "500"}, {"You must not use -systemspeed and -a at the same time ! Automatic mode disabled."},
         false},
        {{"-x", "-frobnicate"}, {"\"-frobnicate\" is no switch of KeloCanAddressTool."}, true},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(::testing::PrintToString(l.params));
        const TCanAddressStartup r = Parse(l.params);
        EXPECT_EQ(Texts(r), l.errors);
        EXPECT_FALSE(r.AutomaticMode);
        EXPECT_EQ(r.AutomaticRequested, l.params[0] != "-x");
        EXPECT_FALSE(r.CorrTableFileRead);
        if (l.unknown) {
            EXPECT_EQ(r.KnownSwitches.rfind("KeloCanAddressTool knows these switches: -a [type[,address[,...]]], -rxyo, "
                                            "-systemspeed [500|1000], -serial yy_nnnnn, -speed kbit/s, ",
                                            0),
                      0u)
                << r.KnownSwitches;
        } else {
            EXPECT_EQ(r.KnownSwitches, "");
        }
    }
    // The same value twice is one value, and switches that agree still run.
    for (const P &same : std::vector<P>{{"-a", "slave,2", "-a", "slave,2"},
                                       {"-a", "slave,2", "-t", t1, "-t", t1},
                                       {"-a", "slave,2", "-x", "-X", "/x"},
                                       {"-A", "slave,2", "-SPEED", "250", "-speed", "250"},
                                       {"-systemspeed", "1000", "-speed", "1000"},
                                       {"-systemspeed", "-speed", "1000"}}) {
        SCOPED_TRACE(::testing::PrintToString(same));
        const TCanAddressStartup r = Parse(same);
        EXPECT_TRUE(r.AutomaticMode) << ::testing::PrintToString(Texts(r));
    }
    EXPECT_TRUE(Parse({"-a", "slave,2", "-t", t1, "-t", t1}).CorrTableFileRead);
    q60test::fs::remove_all(dir);
}

// A switch that only another switch gives a meaning is refused without it: the values of the
// automatic run without the run, the tables of "-t" where no configuration writes them, a
// speed the desk's speed list does not offer.
TEST(CanAddressOptions, ASwitchThatSetsNothingInTheLineIsNamed)
{
    const auto dir = q60test::FreshTestFolder("canaddroptions");
    const std::string t1 = (dir / "t1.txt").string();
    q60test::WriteFile(t1, TableFileText());
    using P = std::vector<std::string>;
    const std::string tables = "-t names a correction table file for the configuration of -a <list>: ";
    const struct {
        P params;
        std::string error;
    } lines[] = {
        {{"-x", "-serial", "10_00001"}, "-serial is a value of the automatic run: without -a or -systemspeed nothing takes it !"},
        {{"-speed", "250"}, "-speed is a value of the automatic run: without -a or -systemspeed nothing takes it !"},
        {{"-type", "RNGE7"}, "-type is a value of the automatic run: without -a or -systemspeed nothing takes it !"},
        {{"-rxyo"}, "-rxyo chooses the automatic run for Rxyo sensors: without -a nothing takes it !"},
        {{"-rxyo", "-systemspeed", "500"}, "-rxyo chooses the automatic run for Rxyo sensors: without -a nothing takes it !"},
        {{"-x", "-t", t1}, tables + "without -a nothing takes them !"},
        {{"-systemspeed", "500", "-t", t1}, tables + "without -a nothing takes them !"},
        {{"-rxyo", "-a", "slave,2", "-t", t1}, tables + "the automatic run for Rxyo sensors (-rxyo) writes no correction tables !"},
        {{"-a", "-t", t1}, tables + "-a without a list only reads the sensor out and writes no correction tables !"},
        {{"-s", "250"}, "-s 250: 250 kBit/s is in the speed list of the advanced desk only: give it with -x !"},
        {{"-x", "-s", "250", "-s", "500"},
         "-s is given twice, as \"250\" and as \"500\": which one is meant is unclear (give it once)."},
        {{"-x", "-s", "x"}, "Invalid speed value with -s \"x\". Only 1000, 500, 250 and 125 are allowed."},
        {{"-x", "-s", "300"}, "Invalid speed value with -s \"300\". Only 1000, 500, 250 and 125 are allowed."},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(::testing::PrintToString(l.params));
        const TCanAddressStartup r = Parse(l.params);
        EXPECT_EQ(Texts(r), std::vector<std::string>{l.error});
        EXPECT_FALSE(r.AutomaticMode);
        EXPECT_FALSE(r.CorrTableFileRead);
        EXPECT_EQ(r.SystemSpeed, -1);
        EXPECT_TRUE(r.SpeedSwitches.empty());
        EXPECT_EQ(r.AutoSerial, "");
    }
    // Beside the run each of them is taken.
    auto r = Parse({"-a", "slave,2", "-serial", "10_00001", "-speed", "250", "-type", "RNGE7", "-t", t1, "-s", "125"});
    EXPECT_TRUE(r.AutomaticMode) << ::testing::PrintToString(Texts(r));
    EXPECT_TRUE(r.CorrTableFileRead);
    EXPECT_EQ(r.SpeedSwitches, (std::vector<std::string>{"125"}));
    r = Parse({"-systemspeed", "500", "-serial", "10_00001", "-type", "RNGE7", "-speed", "500"});
    EXPECT_TRUE(r.AutomaticMode) << ::testing::PrintToString(Texts(r));
    EXPECT_EQ(r.AutoSerial, "10_00001");
    q60test::fs::remove_all(dir);
}

TEST(CanAddressOptions, AutomaticListsOfTheRnge7Family)
{
    auto r = Parse({"-a"});   // as last parameter: read-out only
    EXPECT_TRUE(r.AutomaticMode && r.ReadOutOnly && r.AdvancedMode && r.TablesAllowed && r.NoSplash);
    EXPECT_EQ(r.ModeLabel(), "Automatic mode");
    EXPECT_TRUE(r.Errors.empty());

    r = Parse({"-a", "master,3,b,2"});
    EXPECT_TRUE(r.AutomaticMode);
    EXPECT_FALSE(r.ReadOutOnly);
    EXPECT_TRUE(r.AutoMaster);
    EXPECT_EQ(r.AutoAddress, 3);
    EXPECT_EQ(r.AutoHeightRange, 'B');
    EXPECT_EQ(r.AutoOperationMode, 2);

    r = Parse({"-a", "discard"});
    EXPECT_TRUE(r.AutoMaster && r.AutoDiscard);
    r = Parse({"-a", "master"});
    EXPECT_EQ(r.AutoAddress, -1);
    r = Parse({"-a", "SLAVE,0"});
    EXPECT_FALSE(r.AutoMaster);
    EXPECT_EQ(r.AutoAddress, 0);

    struct Case { std::vector<std::string> params; std::vector<std::string> errors; };
    const Case cases[] = {
        {{"-a", "master,3,A"}, {"Wrong number of parameters for automatic mode ! Mode disabled."}},
        {{"-a", "master,17"}, {"Invalid address for automatic mode ! Mode disabled."}},
        {{"-a", "master,x"}, {"Invalid address for automatic mode ! Mode disabled."}},
        // A negative number in the list is a value, not the next switch.
        {{"-a", "slave,-1"}, {"Invalid address for automatic mode ! Mode disabled."}},
        {{"-a", "master,1,A,-1"}, {"Invalid sensor operation mode for automatic mode ! Mode disabled."}},
        {{"-a", "boss,1"}, {"Invalid type for automatic mode ! Mode disabled."}},
        {{"-a", "master,1,C,4"},
         {"Invalid height range for automatic mode ! Mode disabled.",
          "Invalid sensor operation mode for automatic mode ! Mode disabled."}},
    };
    for (const Case &c : cases) {
        r = Parse(c.params);
        EXPECT_FALSE(r.AutomaticMode) << c.params[1];
        EXPECT_EQ(Texts(r), c.errors) << c.params[1];
    }
}

// A switch means the same wherever it stands: another switch of the program after a switch
// that takes a value is not that value ("-a -x" reads the sensor out, as "-x -a" does).
TEST(CanAddressOptions, TheOrderOfSwitchesDoesNotChangeTheirMeaning)
{
    using P = std::vector<std::string>;
    const struct {
        P one, other;
    } orders[] = {
        {{"-a", "-x"}, {"-x", "-a"}},
        {{"-a", "/X", "-h"}, {"-h", "-x", "-a"}},
        {{"-a", "-rxyo"}, {"-rxyo", "-a"}},
        {{"-a", "-systemspeed", "500"}, {"-systemspeed", "500", "-a"}},
        {{"-serial", "-a", "slave,2"}, {"-a", "slave,2", "-serial"}},
        {{"-type", "-x", "-a"}, {"-x", "-a", "-type"}},
        {{"-s", "-x", "-off", "-a"}, {"-x", "-a", "-off", "-s"}},
        {{"-a", "slave,2", "-speed", "-logwrite"}, {"-logwrite", "-a", "slave,2", "-speed"}},
    };
    for (const auto &o : orders) {
        SCOPED_TRACE(::testing::PrintToString(o.one) + " / " + ::testing::PrintToString(o.other));
        EXPECT_EQ(Meaning(Parse(o.one)), Meaning(Parse(o.other)));
    }
    const auto r = Parse({"-a", "-x"});
    EXPECT_TRUE(r.AutomaticMode && r.ReadOutOnly && r.AdvancedMode);
    EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
    // A value that begins as a switch does, but is none of this program's, is no list either.
    EXPECT_TRUE(Parse({"-a", "-APPDATAINEXEDIR"}).ReadOutOnly);
    EXPECT_TRUE(Parse({"-a", "-APPDATAINEXEDIR"}).AutomaticMode);
    // A value that is no switch of the program stays the value (and is judged as one).
    EXPECT_EQ(Texts(Parse({"-a", "slave", "-serial", "-12"})),
              std::vector<std::string>{"Invalid serial number with -serial \"-12\". Valid serial numbers are written "
                                       "yy_nnnnn and must have a year<=15 and a sequence number<=16383 !"});
}

// A value of the automatic mode goes into the sensor as it was given, or the mode is refused
// by name: a serial number is one the sensor can hold, a type fits the product name's 16
// Windows-1252 characters, a speed is one of the sensor's, an offset a signed 16-bit number.
// A switch given twice must say the same twice, and "-speed" the same as "-systemspeed".
TEST(CanAddressOptions, ValuesTheSensorCannotHoldAsGivenAreRefused)
{
    using P = std::vector<std::string>;
    const struct {
        P params;
        std::string error;   // '' when taken
    } cases[] = {
        {{"-a", "slave", "-serial", "10_00001"}, ""},
        {{"-a", "slave", "-serial", "15_16383"}, ""},
        {{"-a", "slave", "-serial", "XYZ"}, "Invalid serial number with -serial \"XYZ\"."},
        {{"-a", "slave", "-serial", "16_00001"}, "Invalid serial number with -serial \"16_00001\"."},
        {{"-a", "slave", "-serial", "10_16384"}, "Invalid serial number with -serial \"10_16384\"."},
        {{"-a", "slave", "-serial", "00_00005"}, "Invalid serial number with -serial \"00_00005\"."},
        {{"-a", "slave", "-serial", "10_000012"}, "Invalid serial number with -serial \"10_000012\"."},
        {{"-a", "slave", "-serial", "10_0000\xC3"}, "Invalid serial number with -serial \"10_0000\xC3\x83\"."},
        {{"-a", "slave", "-serial"}, "-serial is given without a value: yy_nnnnn belongs after it."},
        {{"-a", "slave", "-serial", "10_00001", "-serial", "10_00001"}, ""},
        {{"-a", "slave", "-serial", "10_00001", "-serial", "10_00002"},
         "-serial is given twice, as \"10_00001\" and as \"10_00002\": which one is meant is unclear (give it once)."},
        {{"-a", "slave", "-type", "RNGE7.08"}, ""},
        {{"-a", "slave", "-type", "0123456789abcdef"}, ""},
        {{"-a", "slave", "-type", "T\xC3\xBCrsensor \xE2\x82\xAC"}, ""},   // "Türsensor €": Windows-1252 has both
        {{"-a", "slave", "-type", "0123456789abcdefg"},
         "Invalid product type with -type \"0123456789abcdefg\": it has 17 characters, the sensor's product name "
         "holds at most 16 !"},
        {{"-a", "slave", "-type", "\xE6\x97\xA5"},
         "Invalid product type with -type \"\xE6\x97\xA5\": the sensor's product name cannot hold all of its "
         "characters !"},
        {{"-a", "slave", "-type", "RNGE7.0\xC3"},
         "Invalid product type with -type \"RNGE7.0\xC3\x83\": it is no valid UTF-8 text !"},
        {{"-a", "slave", "-type", "A", "-type", "B"},
         "-type is given twice, as \"A\" and as \"B\": which one is meant is unclear (give it once)."},
        // A script's empty variable, and characters that would go into the name as they stand.
        {{"-a", "slave", "-type", ""}, "Invalid product type with -type \"\": it is empty !"},
        {{"-a", "slave", "-type", "RNGE7\t08"},
         "Invalid product type with -type \"RNGE7\\x0908\": it holds a control character !"},
        {{"-a", "slave", "-type", "RNGE7.08\r\n"},
         "Invalid product type with -type \"RNGE7.08\\x0D\\x0A\": it holds a control character !"},
        {{"-a", "slave", "-type", "RNGE7\x7F"}, "Invalid product type with -type \"RNGE7\\x7F\": it holds a control"},
        {{"-a", "slave", "-type", "RNGE7\xC2\x85"},   // U+0085, a control of the range Windows-1252 keeps
         "Invalid product type with -type \"RNGE7\\u0085\": it holds a control character !"},
        {{"-a", "slave", "-type", " "}, ""},
        {{"-a", "slave", "-speed", "250"}, ""},
        {{"-a", "slave", "-speed", "7"}, "Invalid speed value with -speed \"7\". Only 1000, 500, 250 and 125 are allowed."},
        {{"-a", "slave", "-speed", "999999999"}, "Invalid speed value with -speed \"999999999\"."},
        {{"-a", "slave", "-speed", "0"}, "Invalid speed value with -speed \"0\"."},
        {{"-a", "slave", "-speed", "500", "-speed", "1000"},
         "-speed is given twice, as \"500\" and as \"1000\": which one is meant is unclear (give it once)."},
        {{"-systemspeed", "500", "-speed", "500"}, ""},
        {{"-systemspeed", "500", "-speed", "1000"}, "-speed 1000 and -systemspeed 500 name different speeds !"},
        {{"-a", "slave", "-off", "5"}, ""},
        {{"-a", "slave", "-off", "-32768"}, ""},
        {{"-a", "slave", "-off", "5", "-off", "5"}, ""},
        {{"-a", "slave", "-off"}, ""},
        {{"-a", "slave", "-off", "abc"},
         "Invalid emulation offset with -off \"abc\". Only whole numbers from -32768 to 32767 are allowed ! "
         "Emulation offsets are not filled in."},
        {{"-a", "slave", "-off", "32768"}, "Invalid emulation offset with -off \"32768\"."},
        {{"-a", "slave", "-off", "+5"}, "Invalid emulation offset with -off \"+5\"."},
        {{"-a", "slave", "-off", "5", "-off", "7"}, "-off is given twice, as \"5\" and as \"7\": which one is meant"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.params));
        const TCanAddressStartup r = Parse(c.params);
        const std::vector<std::string> texts = Texts(r);
        if (c.error.empty()) {
            EXPECT_TRUE(r.AutomaticMode) << ::testing::PrintToString(texts);
            EXPECT_TRUE(texts.empty()) << texts[0];
            continue;
        }
        EXPECT_FALSE(r.AutomaticMode);
        EXPECT_TRUE(r.AutomaticRequested);
        EXPECT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
        if (!texts.empty()) {
            EXPECT_EQ(texts[0].substr(0, c.error.size()), c.error);
        }
        // Nothing of the refused run is kept for a configuration by hand on the desk it leaves.
        EXPECT_EQ(r.AutoSerial, "");
        EXPECT_EQ(r.AutoType, "");
        EXPECT_EQ(r.SystemSpeed, -1);
    }
    // What is taken, as it was given (texts stay UTF-8 until they are written).
    auto r = Parse({"-a", "slave", "-serial", "10_00001", "-type", "T\xC3\xBCrsensor", "-speed", "125", "-off", "-3"});
    EXPECT_EQ(r.AutoSerial, "10_00001");
    EXPECT_EQ(r.AutoType, "T\xC3\xBCrsensor");
    EXPECT_EQ(r.SystemSpeed, 125);
    EXPECT_EQ(r.EmulationOffset, -3);
    EXPECT_TRUE(r.OffsetsAllowed);
    // By hand an offset that is refused names itself too, and offsets are not offered.
    r = Parse({"-x", "-off", "abc"});
    EXPECT_FALSE(r.OffsetsAllowed);
    EXPECT_EQ(r.EmulationOffset, 27);
    EXPECT_EQ(Texts(r), std::vector<std::string>{"Invalid emulation offset with -off \"abc\". Only whole numbers "
                                                 "from -32768 to 32767 are allowed ! Emulation offsets are not filled "
                                                 "in."});
}

// The emulation offset fills a signed 16-bit field of the sensor: its ends are taken as given,
// a number beyond either end is refused (it would wrap around in the field), by hand and in
// the automatic run.
TEST(CanAddressOptions, TheEmulationOffsetIsTakenWithinSixteenBits)
{
    const struct {
        std::string off;
        bool taken;
    } bounds[] = {{"-32769", false}, {"-32768", true}, {"32767", true}, {"32768", false}, {"-99999", false},
                  {"65535", false}};
    for (const auto &b : bounds) {
        for (const char *desk : {"-x", "-a"}) {
            SCOPED_TRACE(std::string(desk) + " -off " + b.off);
            const TCanAddressStartup r = Parse({desk, "-off", b.off});
            EXPECT_EQ(r.OffsetsAllowed, b.taken);
            EXPECT_EQ(r.EmulationOffset, b.taken ? std::stoi(b.off) : 27);
            EXPECT_EQ(r.AutomaticMode, b.taken && std::string(desk) == "-a");
            if (b.taken) {
                EXPECT_TRUE(r.Errors.empty()) << Texts(r)[0];
            } else {
                EXPECT_EQ(Texts(r), std::vector<std::string>{"Invalid emulation offset with -off \"" + b.off +
                                                             "\". Only whole numbers from -32768 to 32767 are allowed "
                                                             "! Emulation offsets are not filled in."});
            }
        }
    }
}

// Every switch or value that is refused ends the automatic run for good, wherever it stands
// among the switches: before "-a" or after it, beside "-systemspeed" where that reads the
// value too. No switch read after the refusal starts the run again, and what the run was
// given for the sensor is not kept for the desk it leaves.
TEST(CanAddressOptions, ARefusedSwitchEndsTheAutomaticRunWhereverItStands)
{
    using P = std::vector<std::string>;
    const auto dir = q60test::FreshTestFolder("canaddroptions");
    const std::string missing = (dir / "missing.txt").string();
    const struct {
        P args;
        std::string error;        // the beginning of the one refusal named
        bool besideSystemSpeed;   // refused beside "-systemspeed 500" as well
    } refused[] = {
        // Beside "-a" the speed change is refused whatever its speed, and only for that.
        {{"-systemspeed", "250"}, "You must not use -systemspeed and -a at the same time !", false},
        {{"-systemspeed", "abc"}, "You must not use -systemspeed and -a at the same time !", false},
        {{"-systemspeed", "250", "-speed", "500"}, "You must not use -systemspeed and -a at the same time !", false},
        {{"-systemspeed", "500"}, "You must not use -systemspeed and -a at the same time !", false},
        {{"-systemspeed"}, "You must not use -systemspeed and -a at the same time !", false},
        {{"-serial", "XYZ"}, "Invalid serial number with -serial \"XYZ\".", true},
        {{"-serial", ""}, "Invalid serial number with -serial \"\".", true},
        {{"-serial"}, "-serial is given without a value:", true},
        {{"-serial", "10_00001", "-serial", "10_00002"}, "-serial is given twice", true},
        {{"-speed", "7"}, "Invalid speed value with -speed \"7\".", true},
        {{"-speed", "abc"}, "Invalid speed value with -speed \"abc\".", true},
        {{"-speed"}, "-speed is given without a value:", true},
        {{"-speed", "500", "-speed", "1000"}, "-speed is given twice", true},
        {{"-type", ""}, "Invalid product type with -type \"\": it is empty !", true},
        {{"-type", "A\tB"}, "Invalid product type with -type \"A\\x09B\": it holds a control character !", true},
        {{"-type", "0123456789abcdefg"}, "Invalid product type with -type \"0123456789abcdefg\": it has 17", true},
        {{"-type", "\xE6\x97\xA5"}, "Invalid product type with -type \"\xE6\x97\xA5\": the sensor's", true},
        {{"-type", "RNGE7.0\xC3"}, "Invalid product type with -type \"RNGE7.0\xC3\x83\": it is no valid UTF-8", true},
        {{"-type"}, "-type is given without a value:", true},
        {{"-type", "A", "-type", "B"}, "-type is given twice", true},
        {{"-t", missing}, "Error reading given correction table file for automatic mode. Mode disabled.", false},
        {{"-x", "-off", "abc"}, "Invalid emulation offset with -off \"abc\".", true},
        {{"-x", "-off", "-32769"}, "Invalid emulation offset with -off \"-32769\".", true},
        {{"-x", "-off", "1", "-off", "2"}, "-off is given twice", true},
        {{"-a", "slave,3"}, "-a is given twice, as \"slave,", false},
    };
    for (const auto &c : refused) {
        auto join = [](P First, const P &Then) {
            First.insert(First.end(), Then.begin(), Then.end());
            return First;
        };
        std::vector<P> lines{join({"-a", "slave,2"}, c.args), join(c.args, {"-a", "slave,2"})};
        if (c.besideSystemSpeed)
            lines.push_back(join({"-systemspeed", "500"}, c.args));
        for (const P &params : lines) {
            SCOPED_TRACE(::testing::PrintToString(params));
            const TCanAddressStartup r = Parse(params);
            EXPECT_TRUE(r.AutomaticRequested);
            EXPECT_FALSE(r.AutomaticMode);
            EXPECT_EQ(r.ModeLabel(), "");
            // Each refusal is named once, with what is refused and why.
            const std::vector<std::string> texts = Texts(r);
            ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
            EXPECT_EQ(texts[0].substr(0, c.error.size()), c.error) << texts[0];
            EXPECT_EQ(r.SystemSpeed, -1);
            EXPECT_EQ(r.AutoSerial, "");
            EXPECT_EQ(r.AutoType, "");
        }
    }
    // The values that were taken beside a refused one are not kept either.
    const TCanAddressStartup r =
        Parse({"-a", "slave,x", "-serial", "10_00005", "-speed", "250", "-type", "RNGE7.08"});
    EXPECT_FALSE(r.AutomaticMode);
    EXPECT_EQ(Texts(r), std::vector<std::string>{"Invalid address for automatic mode ! Mode disabled."});
    EXPECT_EQ(r.SystemSpeed, -1);
    EXPECT_EQ(r.AutoSerial, "");
    EXPECT_EQ(r.AutoType, "");
    // The same switch with the same value twice is one value.
    EXPECT_TRUE(Parse({"-a", "slave,2", "-a", "slave,2"}).AutomaticMode);
    EXPECT_TRUE(Parse({"-systemspeed", "500", "-systemspeed", "500"}).AutomaticMode);
    // An empty list is no list that reads the sensor out: it is refused.
    EXPECT_EQ(Texts(Parse({"-a", ""})),
              std::vector<std::string>{"Wrong number of parameters for automatic mode ! Mode disabled."});
    q60test::fs::remove_all(dir);
}

// A number given with a switch is decimal digits, as the analyzer option "-A" takes it: no
// "+", no hexadecimal; a "-" only where a value may be negative (the emulation offset and
// the eight parameters of the Rxyo list).
TEST(CanAddressOptions, NumbersInSwitchesAreDecimalDigits)
{
    const struct {
        std::string text;
        bool Signed;
        bool taken;
        int value;
    } numbers[] = {
        {"2", false, true, 2},          {" 16 ", false, true, 16},   {"+2", false, false, 0},
        {"-2", false, false, 0},        {"0x2", false, false, 0},    {"$2", false, false, 0},
        {"2a", false, false, 0},        {"", false, false, 0},       {"1234567890", false, false, 0},
        {"-3", true, true, -3},         {"+3", true, false, 0},      {"-", true, false, 0},
        {"--3", true, false, 0},        {"- 3", true, false, 0},     {"999999999", false, true, 999999999},
    };
    for (const auto &n : numbers) {
        SCOPED_TRACE("\"" + n.text + "\"" + (n.Signed ? " signed" : ""));
        int v = 77;
        EXPECT_EQ(ParseSwitchNumber(n.text, v, n.Signed), n.taken);
        EXPECT_EQ(v, n.taken ? n.value : 77);
    }
    // The same rule for every number of the command line.
    const std::string address = "Invalid address for automatic mode ! Mode disabled.";
    const std::string mode = "Invalid sensor operation mode for automatic mode ! Mode disabled.";
    EXPECT_EQ(Texts(Parse({"-a", "slave,+2"})), std::vector<std::string>{address});
    EXPECT_EQ(Texts(Parse({"-a", "slave,0x2"})), std::vector<std::string>{address});
    EXPECT_EQ(Parse({"-a", "slave, 2"}).AutoAddress, 2);
    EXPECT_EQ(Texts(Parse({"-a", "master,1,A,+1"})), std::vector<std::string>{mode});
    EXPECT_EQ(Texts(Parse({"-rxyo", "-a", "slave,1,+5"})), std::vector<std::string>{mode});
    auto r = Parse({"-rxyo", "-a", "slave,3,5,27,-3,27,-3,27,-3,27,-3"});
    EXPECT_TRUE(r.AutomaticMode && r.AutoParametersGiven);
    EXPECT_EQ(r.AutoParameters[1], -3);
    r = Parse({"-rxyo", "-a", "slave,3,5,27,+3,27,-3,27,-3,27,-3"});
    EXPECT_FALSE(r.AutomaticMode || r.AutoParametersGiven);
    EXPECT_EQ(Parse({"-x", "-off", "-5"}).EmulationOffset, -5);
    EXPECT_EQ(Parse({"-x", "-off", "+5"}).EmulationOffset, 27);
    EXPECT_FALSE(Parse({"-x", "-off", "+5"}).OffsetsAllowed);
    // What the number rule trims around a number (blanks, control characters) is read as it
    // reads it, in the checks between switches as well.
    r = Parse({"-s", std::string("\x01\0", 2) + "250", "-x", "-off", "\t-5", "-systemspeed", " 500", "-speed", "500\x02"});
    EXPECT_EQ(r.SpeedSwitches.size(), 1u);
    EXPECT_EQ(r.EmulationOffset, -5);
    EXPECT_TRUE(r.AutomaticMode) << ::testing::PrintToString(Texts(r));
    EXPECT_EQ(r.SystemSpeed, 500);
    EXPECT_EQ(Texts(Parse({"-s", std::string("\x01\0", 2) + "250"})),
              std::vector<std::string>{"-s 250: 250 kBit/s is in the speed list of the advanced desk only: give it with -x !"});
    r = Parse({"-systemspeed", "+500"});
    EXPECT_FALSE(r.AutomaticMode || r.SystemSpeedMode);
    r = Parse({"-a", "slave", "-speed", "+500"});
    EXPECT_FALSE(r.AutomaticMode);
    EXPECT_EQ(r.SystemSpeed, -1);
}

TEST(CanAddressOptions, AutomaticListsOfTheRxyoFamily)
{
    auto r = Parse({"-rxyo", "-a", "slave,3,5"});
    EXPECT_TRUE(r.AutomaticMode && r.RxyoAutomaticMode);
    EXPECT_FALSE(r.AutoMaster);
    EXPECT_EQ(r.AutoOperationMode, 5);
    r = Parse({"-rxyo", "-a", "master,3"});
    EXPECT_EQ(Texts(r), std::vector<std::string>{"Invalid type for automatic mode ! Mode disabled."});
    r = Parse({"-rxyo", "-a", "slave,3,5,1,2,3,4,5,6,7,8"});
    EXPECT_TRUE(r.AutoParametersGiven);
    EXPECT_EQ(r.AutoParameters[7], 8);
    r = Parse({"-rxyo", "-a", "slave,3,5,1,2,3,4,5,6,7,z"});
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_FALSE(r.Errors[0].Marks);   // this box does not count as an error of the run
    EXPECT_FALSE(r.AutomaticMode);
    r = Parse({"-rxyo", "-a", "slave,3,5,1"});
    EXPECT_EQ(Texts(r), std::vector<std::string>{"Wrong number of parameters for automatic mode ! Mode disabled."});
}

TEST(CanAddressOptions, SystemSpeed)
{
    auto r = Parse({"-systemspeed", "500"});
    EXPECT_TRUE(r.AutomaticMode && r.SystemSpeedMode);
    EXPECT_EQ(r.ModeLabel(), "Automatic system-wide speed change to 500 kbps");
    r = Parse({"-systemspeed"});
    EXPECT_EQ(r.SystemSpeed, 1000);
    EXPECT_TRUE(r.AutomaticMode);
    r = Parse({"-systemspeed", "750"});
    EXPECT_FALSE(r.AutomaticMode || r.SystemSpeedMode);
    EXPECT_EQ(Texts(r), std::vector<std::string>{"Invalid speed value with -systemspeed <speed>. Only 500 and 1000 "
                                                 "are allowed. ! Automatic mode disabled."});
    // Two runs in one line: neither starts, and the list is not evaluated.
    r = Parse({"-systemspeed", "500", "-a", "master,x"});
    EXPECT_FALSE(r.AutomaticMode || r.SystemSpeedMode);
    EXPECT_EQ(Texts(r), std::vector<std::string>{"You must not use -systemspeed and -a at the same time ! Automatic "
                                                 "mode disabled."});
    r = Parse({"-systemspeed", "500", "-systemspeed", "1000"});
    EXPECT_FALSE(r.AutomaticMode || r.SystemSpeedMode);
    EXPECT_EQ(Texts(r), std::vector<std::string>{"-systemspeed is given twice, as \"500\" and as \"1000\": which one is "
                                                 "meant is unclear (give it once)."});
    r = Parse({"-a", "-speed", "fast"});
    EXPECT_FALSE(r.AutomaticMode);
    EXPECT_EQ(r.SystemSpeed, -1);
}

TEST(CanAddressOptions, CorrectionTableFile)
{
    const auto dir = q60test::FreshTestFolder("canaddroptions");
    const std::string text = TableFileText();
    q60test::WriteFile(dir / "t.txt", text);
    TFileTables tables;
    ASSERT_TRUE(ReadCorrectionTableFile((dir / "t.txt").string(), tables));
    EXPECT_EQ(tables.Valid, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(tables.Bytes[1][0][200], 200);
    EXPECT_EQ(tables.Bytes[1][1][200], 1);
    EXPECT_EQ(tables.Bytes[3][2][10], 245);
    EXPECT_EQ(tables.Bytes[3][3][10], 7);
    auto r = Parse({"-t", (dir / "t.txt").string(), "-a", "slave,2"});
    EXPECT_TRUE(r.CorrTableFileRead && r.AutomaticMode);

    q60test::WriteFile(dir / "short.txt", text.substr(0, text.size() / 2));
    EXPECT_FALSE(ReadCorrectionTableFile((dir / "short.txt").string(), tables));
    std::string big = text;
    big.replace(big.find("7\r\n"), 1, "256");
    q60test::WriteFile(dir / "big.txt", big);
    EXPECT_FALSE(ReadCorrectionTableFile((dir / "big.txt").string(), tables));
    EXPECT_FALSE(ReadCorrectionTableFile((dir / "missing.txt").string(), tables));
    // A file that cannot be had is named with the reason; a pipe in its place is not waited on.
    const std::string fifo = (dir / "fifo.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file, why;
    } bad[] = {{(dir / "missing.txt").string(), (dir / "missing.txt").string() + " does not exist"},
               {fifo, fifo + " is a named pipe, not a file"},
               {(dir / "short.txt").string(), (dir / "short.txt").string() + " is not a complete correction table file"}};
    for (const auto &b : bad) {
        r = Parse({"-t", b.file, "-a", "slave"});
        EXPECT_FALSE(r.AutomaticMode);
        EXPECT_TRUE(r.AutomaticRequested);
        EXPECT_EQ(Texts(r), std::vector<std::string>{"Error reading given correction table file for automatic mode. "
                                                     "Mode disabled.\r\n" + b.why});
    }
    q60test::fs::remove_all(dir);
}
