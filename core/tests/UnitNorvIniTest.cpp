/*
 * Checks the comma text, the typed readers on a small INI file, and the command line switch
 * queries. The INI tests share a fixture that writes a fresh file before each test. The switch
 * tests share the process-wide command line, so their fixture resets it after each one. Lists are
 * compared as one string joined with bars, and target variables start with old values, so that a
 * kept value can be told from a replaced one.
 */
#include "UnitNorvIni.h"
#include "Q60TestSupport.h"

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// A list without items and a list with one empty item both give "", so tests that care about the
// difference also compare the count.
std::string Join(const TStringList &l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += (i ? "|" : "") + l[i];
    return s;
}

TStringList ListOf(std::initializer_list<const char *> items)
{
    TStringList l;
    for (const char *s : items)
        l.Add(s);
    return l;
}

TEST(CommaText, ReadsTheListSyntax)
{
    using namespace std::string_literals;
    // The text is a std::string because the last case holds a null character: a const char * would
    // already end there and hide that the parser itself stops at it.
    struct {
        std::string text;
        const char *items;
        int count;
    } cases[] = {
        {"3, 5 ,COM7", "3|5|COM7", 3},
        {",COM2", "|COM2", 2},
        {"COM1,,COM2", "COM1||COM2", 3},
        {"a,", "a|", 2},
        {"  a b\tc", "a|b|c", 3},
        {"\"a, b\",\"say \"\"hi\"\"\",c", "a, b|say \"hi\"|c", 3},
        {"\"open", "open", 1},
        {"", "", 0},
        {"   ", "", 0},
        {"a\0b"s, "a", 1},
    };
    for (const auto &c : cases) {
        TStringList l;
        // The old item must be gone afterwards, even for empty text, which gives zero items.
        l.Add("old");
        SetCommaText(l, c.text);
        EXPECT_EQ(Join(l), c.items) << c.text;
        EXPECT_EQ(l.Count(), c.count) << c.text;
    }
}

TEST(CommaText, WritesWhatItReadsBack)
{
    TStringList l = ListOf({"COM1", "a b", "x,y", "q\"q", ""});
    const std::string text = GetCommaText(l);
    EXPECT_EQ(text, "COM1,\"a b\",\"x,y\",\"q\"\"q\",");
    TStringList back;
    SetCommaText(back, text);
    EXPECT_EQ(Join(back), Join(l));
    // A single empty item must not be written as empty text, because that reads back as no items
    // at all.
    TStringList single = ListOf({""});
    SetCommaText(back, GetCommaText(single));
    EXPECT_EQ(back.Count(), 1);
}

TEST(BlankText, ComparesWithOneBlank)
{
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText(" "));
    EXPECT_TRUE(IsBlankText("\t"));
    // The results are those of an ordering against one blank: this text sorts before it in spite
    // of its letters, while " a" is longer and sorts after it.
    EXPECT_TRUE(IsBlankText("\x01zz"));
    EXPECT_FALSE(IsBlankText(" a"));
    EXPECT_FALSE(IsBlankText("COM1"));
}

class NorvIniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = q60test::FreshTestFolder("norvini");
        name_ = (dir_ / "test.ini").string();
        std::ofstream f(name_, std::ios::binary | std::ios::trunc);
        f << "[S]\r\n"
             "ports=3, 5 ,COM7\r\n"
             "lead=,COM2\r\n"
             "gap=COM1,,COM2\r\n"
             "bauds=9600,abc,19200\r\n"
             "abc=abc\r\n"
             "negative=-9600,4800\r\n"
             "port=7\r\n"
             "portname=com4\r\n"
             "blank= \r\n"
             "rate=9600\r\n"
             "badrate=fast\r\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string name_;
};

TEST_F(NorvIniFileTest, ListReaders)
{
    TNorvIniFile ini(name_);
    // In "gap" the port reader stops at the empty second item and drops COM2, while in "bauds" the
    // rate reader skips abc and goes on to 19200.
    struct {
        const char *key;
        int kind; // 0 string list, 1 port list, 2 baud list
        const char *result;
    } cases[] = {
        {"ports", 1, "COM3|COM5|COM7"},
        {"lead", 1, "OLD1|OLD2"},       // first item empty: kept, but normalized like a read list
        {"gap", 1, "COM1"},
        {"missing", 0, "old1|old2"},
        {"bauds", 2, "9600|19200"},
        {"abc", 2, ""},                 // the item replaces the old ones and is then dropped
        {"negative", 2, "4800"},        // a negative number is no rate either
        {"lead", 0, "old1|old2"},
    };
    for (const auto &c : cases) {
        // The lower case start values show whether a kept list was normalized: OLD1 for the port
        // reader, old1 for the plain one.
        TStringList l = ListOf({"old1", "old2"});
        bool ok = c.kind == 0   ? ini.ReadStringList("S", c.key, &l)
                  : c.kind == 1 ? ini.ReadComPortList("S", c.key, &l)
                                : ini.ReadBaudRateList("S", c.key, &l);
        EXPECT_TRUE(ok) << c.key;
        EXPECT_EQ(Join(l), c.result) << c.key;
    }
    EXPECT_FALSE(ini.ReadStringList("S", "ports", nullptr));
    EXPECT_FALSE(ini.ReadBaudRateList("S", "ports", nullptr));
}

TEST_F(NorvIniFileTest, ValueReaders)
{
    TNorvIniFile ini(name_);
    // The variable goes from call to call, so each expected value differs from the one before it.
    std::string v = "keep";
    ini.ReadComPortName("S", "port", v, "DEF");
    EXPECT_EQ(v, "COM7");
    ini.ReadComPortName("S", "portname", v, "DEF");
    EXPECT_EQ(v, "COM4");
    ini.ReadComPortName("S", "blank", v, "DEF");
    EXPECT_EQ(v, "DEF");
    ini.ReadBaudRateText("S", "rate", v, "1200");
    EXPECT_EQ(v, "9600");
    ini.ReadBaudRateText("S", "badrate", v, "1200");
    // Text that is no number gives an empty result; the default 1200 is used only for the missing
    // key below.
    EXPECT_EQ(v, "");
    ini.ReadBaudRateText("S", "missing", v, "1200");
    EXPECT_EQ(v, "1200");
}

class SwitchTest : public ::testing::Test {
protected:
    void TearDown() override { ResetCommandLine(); }
    void Args(std::vector<std::string> a)
    {
        // Parameter 0 is the program path, so the tests list only what follows it.
        a.insert(a.begin(), "/opt/q60/Q60Desk");
        SetCommandLine(a);
    }
};

TEST_F(SwitchTest, ValuesAndFlags)
{
    std::string v;
    Args({"-LOGGING", "-LENGLISH"});
    GetSwitchValue("L", v);
    // Reading a value matches by prefix, so L takes the rest of -LOGGING, while FindSwitch wants
    // the whole name.
    EXPECT_EQ(v, "OGGING");
    EXPECT_FALSE(FindSwitch("L"));

    Args({"-COM+", "-COM3"});
    GetSwitchValueNoPlusMinus("COM", v);
    EXPECT_EQ(v, "3");
    GetSwitchValue("COM", v);
    EXPECT_EQ(v, "+");

    Args({"-L", "-Ldeutsch"});
    GetSwitchValue("L", v);
    EXPECT_EQ(v, ""); // the first match decides, even with an empty rest
    EXPECT_TRUE(FindSwitch("l"));

    Args({"-TESTX", "/inst"});
    EXPECT_FALSE(FindSwitch("TEST"));
    EXPECT_TRUE(FindSwitch("INST"));
    EXPECT_FALSE(FindSwitch(""));

    Args({"/Q60Desk"}); // parameter 0 is never looked at
    SetCommandLine({"-X"});
    EXPECT_FALSE(FindSwitch("X"));
}

TEST_F(SwitchTest, TheSearchStopsAtADoubleSlash)
{
    // Only a parameter that is exactly two slashes ends the search; "-//" and "///" do not. Each
    // row needs two arguments, as the failure message prints both.
    struct {
        std::vector<std::string> args;
        bool found;
    } cases[] = {
        {{"-X", "//"}, true},  {{"//", "-X"}, false}, {{"-A", "//", "/x"}, false},
        {{"-//", "-X"}, true}, {{"///", "/X"}, true},
    };
    for (const auto &c : cases) {
        Args(c.args);
        EXPECT_EQ(FindSwitch("X"), c.found) << c.args[0] << " " << c.args[1];
        std::vector<std::string> list = c.args;
        // This overload searches the given list from its first item, with no program path in
        // front.
        EXPECT_EQ(FindSwitch(list, "x"), c.found);
    }
}

TEST_F(SwitchTest, Booleans)
{
    // An off form wins over an on form, a bare -M means on, and without a match the default stays.
    struct {
        std::vector<std::string> args;
        bool def, result;
    } cases[] = {
        {{"/m-"}, true, false},       {{"-M+", "-M-"}, true, false}, {{"-M"}, false, true},
        {{"-M+"}, false, true},       {{}, true, true},              {{"-MX"}, false, false},
    };
    for (const auto &c : cases) {
        Args(c.args);
        EXPECT_EQ(GetSwitchBool("M", c.def), c.result) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST_F(SwitchTest, IntegersAndLists)
{
    // DMIN+ holds no number and is passed over for DMIN12; DMAXabc leaves the default.
    Args({"-DMIN+", "-DMIN12", "-DMAXabc", "-COM1,3", "-BAUD9600,19200,x,4800", "-IBAUDx,9600"});
    EXPECT_EQ(GetSwitchInt("DMIN", 5), 12);
    EXPECT_EQ(GetSwitchInt("DMAX", 5), 5);
    EXPECT_EQ(GetSwitchInt("NONE", -1), -1);

    TStringList l = ListOf({"COM9"});
    GetSwitchComPortList("COM", l);
    EXPECT_EQ(Join(l), "COM1|COM3");
    GetSwitchIntList("BAUD", l);
    // Reading ends at the x, so 4800 is not taken.
    EXPECT_EQ(Join(l), "9600|19200");
    l = ListOf({"38400"});
    GetSwitchIntList("IBAUD", l); // no leading rate: unchanged
    EXPECT_EQ(Join(l), "38400");

    Args({"-COM,COM2"});
    l = ListOf({"COM9"});
    GetSwitchComPortList("COM", l);
    // An empty first item leaves the list as it was.
    EXPECT_EQ(Join(l), "COM9");
}

} // namespace
