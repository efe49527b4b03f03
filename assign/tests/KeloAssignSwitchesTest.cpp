// The command line of KeloAssign read against its switch table, and the check both programs of
// the query dialog make where "-A" and the automatic-mode file of "-AUTO" name the analyzer:
// compared as the dialog takes each of them.
#include "UnitFormAnaQueryOptions.h"
#include "UnitKeloAssignSwitches.h"

#include "CommandLine.h"
#include "Q60TestSupport.h"
#include "UnitKeloQ60Naming.h"

#include <gtest/gtest.h>

using namespace q60test;

namespace {

class AnaQuerySwitchesTest : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshTestFolder("anaqueryswitches"); }
    void TearDown() override
    {
        ResetCommandLine();
        fs::remove_all(dir);
    }
    std::string Params(const std::string &Interface) const
    {
        const std::string file = (dir / "AutoParams.ini").string();
        WriteFile(file, "[Interface]\r\n" + Interface);
        return file;
    }
    fs::path dir;
};

TEST_F(AnaQuerySwitchesTest, TheOptionAndTheFileNameOneAnalyzerAsTheDialogTakesThem)
{
    const struct {
        const char *option;
        std::string file;
        bool ibis8n1, bluetooth;
        bool same;
    } cases[] = {
        {"COM3,1,38400,-", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false, true},
        // A port by its number or in small letters, a field left to its default, a baud rate the
        // protocol does not take (VKX runs at 38400, J1708 at 9600): the same analyzer.
        {"3,1,,", "Port Name=com3\r\nProtocol=VKX\r\nBaud Rate=9600\r\nDevice Address=1\r\n", false, false, true},
        {"COM3,2,1200,j", "Port Name=3\r\nProtocol=J1708\r\nBaud Rate=9600\r\nDevice Address=2\r\n", false, false, true},
        {"COM3,5,1200,I", "Port Name=COM3\r\nProtocol=IBIS\r\nBaud Rate=1200\r\nDevice Address=5\r\n", false, false, true},
        {"COM3,5,1200,S", "Port Name=COM3\r\nProtocol=IBIS 8N1\r\nBaud Rate=1200\r\nDevice Address=5\r\n", true, false,
         true},
        // Over Bluetooth both are queried over VKX.
        {"COM3,2,9600,J", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=2\r\n", false, true, true},
        // Each field that differs names another analyzer.
        {"COM4,1,38400,-", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false, false},
        {"COM3,1", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=7\r\n", false, false, false},
        {"COM3,2,9600,J", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=2\r\n", false, false, false},
        {"COM3,5,1200,I", "Port Name=COM3\r\nProtocol=IBIS\r\nBaud Rate=9600\r\nDevice Address=5\r\n", false, false, false},
        {"COM3,5,1200,I", "Port Name=COM3\r\nProtocol=IBIS 8N1\r\nBaud Rate=1200\r\nDevice Address=5\r\n", false, false,
         false},
        // What one side cannot name is no analyzer the other names: a port left empty (a run of
        // -AUTO is watched by nobody), a link or an address that is none, a protocol the dialog
        // does not know.
        {",1,38400,-", "Port Name=COM1\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false, false},
        {"COM3,1,38400,X", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false,
         false},
        {"COM3,0x01,38400,-", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false,
         false},
        {"COM3,1,38400,-", "Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1abc\r\n", false, false,
         false},
        {"COM3,1,38400,-", "Port Name=COM3\r\nProtocol=vkx\r\nBaud Rate=38400\r\nDevice Address=1\r\n", false, false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " / " + c.file);
        TAnalyzerOptionFields option;
        ReadAnalyzerOptionValue(c.option, option);
        const std::string why = NamedAnalyzersDisagree(option, Params(c.file), c.ibis8n1, c.bluetooth);
        EXPECT_EQ(why.empty(), c.same) << why;
    }
    // The sentence names both as written and that neither is queried.
    TAnalyzerOptionFields option;
    ReadAnalyzerOptionValue("COM3,5,1200,I", option);
    const std::string file = Params("Port Name=COM3\r\nProtocol=IBIS\r\nBaud Rate=9600\r\nDevice Address=5\r\n");
    EXPECT_EQ(NamedAnalyzersDisagree(option, file, false, false),
              "-A COM3,5,1200,I names the KELO Analyzer at COM3, address 5 over IBIS at 1200 bps, the automatic-mode "
              "file " + file + " of -AUTO the one at COM3, address 5 over IBIS at 9600 bps: two analyzers, and "
              "neither is queried (name the analyzer once, with -A or in the file).");
    // A file that cannot be read is not compared: the dialog names it as it does without -A.
    EXPECT_EQ(NamedAnalyzersDisagree(option, (dir / "missing.ini").string(), false, false), "");
}

// KeloAssign's table: the line Q60Desk starts it with is taken whole, its own switches with
// their rules, the hidden expert word unlisted; what it does not know, or a value its rule
// refuses, is named and not taken.
TEST_F(AnaQuerySwitchesTest, KeloAssignTakesItsLinesAndNamesTheRest)
{
    const std::string data = dir.string() + "/";
    Params("Port Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=7\r\n");
    const struct {
        std::vector<std::string> args;
        std::string refused;   // the whole text, or its beginning before the list of switches
        bool autoMode, limits;
    } cases[] = {
        {{"-A", "3,1,38400,-", "-IBIS8N1", "-BLUETOOTH38400", "-LDeutsch", "-X", "-APPDATAINEXEDIR"}, "", false, false},
        {{"-AUTO", "-A", "COM3,7", "-DETECTIONLIMITS", "20,200", "-FIXEDSPEED", "-LOGGING", "-WORD"}, "", true, true},
        {{"-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "20,200"}, "", false, true},
        {{"-AUTO", "-A", "COM3,1"},
         "-A COM3,1 names the KELO Analyzer at COM3, address 1 over VKX, the automatic-mode file " + data +
             "AutoParams.ini of -AUTO the one at COM3, address 7 over VKX: two analyzers, and neither is queried "
             "(name the analyzer once, with -A or in the file).",
         false, false},
        {{"-DETECTIONLIMITS", "20,5000"},
         "-DETECTIONLIMITS 20,5000 names the high limit \"5000\", which is no whole number in 0..4095: the detection "
         "keeps its limits 90 and 3000.",
         false, false},
        {{"-DETECTIONLIMITS"}, "-DETECTIONLIMITS is given without a value: low,high belongs after it.", false, false},
        {{"-AUTO", "-DETECTIONLIMIT", "100,2000"},
         "\"-DETECTIONLIMIT\" is no switch of KeloAssign.\nKeloAssign knows these switches: -X, -DETECTIONLIMITS "
         "low,high, -A port,addr,baud,link, -AUTO, -IBIS8N1[+|-], -LOGGING, -Llanguage, -CTFfactor, "
         "-BLUETOOTH[rate], -COM[+|-|ports], -II[+|-], -IJ[+|-], -BAUDrates, -DMINaddress, -FIXEDSPEED, "
         "-APPDATAINEXEDIR, -SHOWDEBUGINFO.\n\"100,2000\" is no switch of KeloAssign and no switch's value.",
         true, false},
        // Another program's switch, and the default expert word of a settings file that names another.
        {{"-AUTOEXEC", "fw.hex", "-KORVAN"}, "\"-AUTOEXEC\" is no switch of KeloAssign.", false, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"KeloAssign"};
        std::string shown;
        for (const std::string &a : c.args) {
            shown += a + " ";
            args.push_back(a);
        }
        SetCommandLine(args);
        const TKeloAssignSwitches s = ReadKeloAssignSwitches("WORD", data);
        if (c.refused.find("is no switch of") == std::string::npos)
            EXPECT_EQ(s.Refusals, c.refused) << shown;
        else
            EXPECT_EQ(s.Refusals.rfind(c.refused, 0), 0u) << shown << "\n" << s.Refusals;
        EXPECT_EQ(s.AutoMode, c.autoMode) << shown;
        EXPECT_EQ(s.LimitsGiven, c.limits) << shown;
        EXPECT_EQ(s.Expert, shown.find("-WORD") != std::string::npos) << shown;
        EXPECT_EQ(s.Refusals.find("WORD"), std::string::npos) << shown;
        EXPECT_EQ(s.AskedUnattended, shown.find("-AUTO ") != std::string::npos) << shown;
    }
}

} // namespace
