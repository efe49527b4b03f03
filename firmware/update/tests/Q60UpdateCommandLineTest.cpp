// Q60_Update's command line, read once against the program's switch table, as a script gives
// it: the program itself (no test mode answering its boxes) on the demo installation of the
// update scenario, analyzer 1 on VKX and analyzer 2 on J1708 on one line. A line it refuses
// (a switch it does not know, a stray parameter, a value after "=" or given twice, "-A" and the
// file of "-AUTO" naming different analyzers, a switch that only a run of "-AUTOEXEC" takes)
// names every refusal on the console, an unknown switch beside the switches the program knows,
// sends nothing to any analyzer and, stopped as a caller stops it, ends with exit code 1,
// unattended or by hand. A line it takes does what it says, once.
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"

#include "UnitQ60UpdateResume.h"

#include <csignal>

#include <gtest/gtest.h>

using namespace q60test;

namespace {

const char *const VkxFirmware = "Q60C_FW0513_DEMO.HEX";

// The analyzer's firmware name block: 5.12 as the scenario ships it, 5.13 after an update.
std::string FirmwareName(const DemoInstallation &Demo, int Address)
{
    const std::string f = ReadFile(Demo.State() / ("analyzer" + std::to_string(Address) + ".bin"));
    return f.size() < 0x30000 + 60 ? std::string() : std::string(f.data() + 0x30000, strnlen(f.data() + 0x30000, 59));
}

const std::string Shipped = "S1_AQ60CO_P5_I2_C512", Updated = "S1_AQ60CO_P5_I2_C513";

// AutoParams.ini naming one of the scenario's analyzers ("@" the simulator's port).
const char *const FileOfAnalyzer1 = "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=1\r\n";
const char *const FileOfAnalyzer2 = "Port Name=@\r\nProtocol=J1708\r\nBaud Rate=9600\r\nDevice Address=2\r\n";

class Q60UpdateCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App("Q60_Update"); }
    void SetUp() override
    {
        root = FreshTestFolder("q60updateline");
        ASSERT_NO_FATAL_FAILURE(demo.Start(root, "update.ini"));
    }
    void TearDown() override
    {
        demo.Stop();
        fs::remove_all(root);
    }
    // "@" the simulator's port, "<fw>" the demo firmware of VKX, "<params>" AutoParams.ini.
    std::string Filled(std::string Text) const
    {
        const std::pair<std::string, std::string> marks[] = {
            {"@", demo.Sim.ComName},
            {"<fw>", (demo.Firmware() / VkxFirmware).string()},
            {"<params>", (demo.Data() / "AutoParams.ini").string()}};
        for (const auto &[mark, by] : marks)
            for (size_t p = Text.find(mark); p != std::string::npos; p = Text.find(mark, p + by.size()))
                Text.replace(p, mark.size(), by);
        return Text;
    }
    void WriteAutoParams(const char *Interface) const
    {
        const fs::path params = demo.Data() / "AutoParams.ini";
        fs::remove(params);
        if (Interface)
            WriteFile(params, "[Interface]\r\n" + Filled(Interface));
    }
    fs::path root;
    DemoInstallation demo;
};

struct TRefusedLine {
    const char *what;
    std::vector<std::string> args;
    const char *file;                // AutoParams.ini's [Interface]; nullptr: none
    std::vector<std::string> told;   // console lines, each whole
    bool unknown = false;            // the console lists the switches the program knows
};

// Every line refused before anything is sent: the refusals on the console, the window kept
// (unattended: its run stopped at the start; by hand: the box that names them waits), nothing
// sent to either analyzer, no unfinished-update file, and exit code 1 after SIGTERM.
TEST_F(Q60UpdateCommandLine, ARefusedLineSendsNothingAndEndsWithOne)
{
    const std::string twoAnalyzers =
        "Q60_Update: -A @,1,38400,- names the KELO Analyzer at @, address 1 over VKX, the automatic-mode file "
        "<params> of -AUTO the one at @, address 2 over J1708: two analyzers, and neither is queried (name the "
        "analyzer once, with -A or in the file).";
    const std::string otherWayRound =
        "Q60_Update: -A @,2,9600,J names the KELO Analyzer at @, address 2 over J1708, the automatic-mode file "
        "<params> of -AUTO the one at @, address 1 over VKX: two analyzers, and neither is queried (name the "
        "analyzer once, with -A or in the file).";
    const std::vector<TRefusedLine> lines = {
        {"-A and a file of analyzer 2", {"-A", "@,1,38400,-", "-AUTO", "-AUTOEXEC", "<fw>"}, FileOfAnalyzer2,
         {twoAnalyzers}},
        {"the same, -AUTO first", {"-AUTO", "-AUTOEXEC", "<fw>", "-A", "@,1,38400,-"}, FileOfAnalyzer2, {twoAnalyzers}},
        {"the other way round", {"-A", "@,2,9600,J", "-AUTO", "-AUTOEXEC", "<fw>"}, FileOfAnalyzer1, {otherWayRound}},
        {"-AUTO alone beside -A of another analyzer", {"-AUTO", "-A", "@,2,9600,J"}, FileOfAnalyzer1, {otherWayRound}},
        // By hand: nothing asks for a run that nobody watches.
        {"a switch it does not know, and its value", {"-AUTOEXECUTE", "<fw>"}, nullptr,
         {"Q60_Update: \"-AUTOEXECUTE\" is no switch of Q60_Update.",
          "Q60_Update: \"<fw>\" is no switch of Q60_Update and no switch's value."},
         true},
        {"a switch cut short", {"-A", "@,1,38400,-", "-AUTOEXEC", "<fw>", "-AUTOEXE"}, nullptr,
         {"Q60_Update: \"-AUTOEXE\" is no switch of Q60_Update."}, true},
        {"KeloAssign's switch misspelt", {"-AUTO", "-AUTOEXEC", "<fw>", "-DETECTIONLIMIT", "100,2000"}, FileOfAnalyzer1,
         {"Q60_Update: \"-DETECTIONLIMIT\" is no switch of Q60_Update.",
          "Q60_Update: \"100,2000\" is no switch of Q60_Update and no switch's value."},
         true},
        {"a stray parameter", {"-A", "@,1,38400,-", "-AUTOEXEC", "<fw>", "again"}, nullptr,
         {"Q60_Update: \"again\" is no switch of Q60_Update and no switch's value."}},
        {"a value after =", {"-A=@,1,38400,-", "-AUTOEXEC", "<fw>"}, nullptr,
         {"Q60_Update: \"-A=@,1,38400,-\" is no switch: the value of -A is the parameter after it (-A @,1,38400,-)."}},
        {"-A twice", {"-A", "@,1,38400,-", "-AUTOEXEC", "<fw>", "-A", "@,2,9600,J"}, nullptr,
         {"Q60_Update: -A is given twice, as \"@,1,38400,-\" and as \"@,2,9600,J\": which one is meant is unclear "
          "(give it once)."}},
        {"a firmware switch without -AUTOEXEC", {"-A", "@,1,38400,-", "-NOPRESERVATION"}, nullptr,
         {"Q60_Update: -NOPRESERVATION is taken only with -AUTOEXEC <file.hex>, whose update it sets: give both, or "
          "neither."}},
        {"sensor addresses only without -NOPRESERVATION", {"-AUTO", "-AUTOEXEC", "<fw>", "-PRESERVESENADDRSONLY"},
         FileOfAnalyzer1,
         {"Q60_Update: -PRESERVESENADDRSONLY is taken only beside -NOPRESERVATION: without it every adaptable "
          "parameter is preserved, the sensor addresses too."}},
    };
    const std::string log = (demo.Data() / "Q60_Update.log").string();
    for (const TRefusedLine &l : lines) {
        SCOPED_TRACE(l.what);
        WriteAutoParams(l.file);
        fs::remove(log);
        std::vector<std::string> args;
        for (const std::string &a : l.args)
            args.push_back(Filled(a));
        const std::string frames = demo.Sim.Command("FRAMES");
        QProcess p;
        StartUnattended(p, "Q60_Update", args);
        std::string err = WaitForConsole(p, Filled(l.told.back()));
        for (const std::string &t : l.told)
            EXPECT_NE(err.find(Filled(t) + "\n"), std::string::npos) << err;
        // Each said once: the stopped run does not say it again.
        EXPECT_EQ(err.find(Filled(l.told.front()), err.find(Filled(l.told.front())) + 1), std::string::npos) << err;
        const std::string known = "Q60_Update: Q60_Update knows these switches: -X, -AUTOEXEC file.hex, "
                                  "-NOPRESERVATION, -PRESERVESENADDRSONLY, -KTLP, -A port,addr,baud,link, -AUTO, ";
        EXPECT_EQ(err.find(known) != std::string::npos, l.unknown) << err;
        EXPECT_EQ(err.find("KORVAN"), std::string::npos) << err;
        // The window takes the refusal (its log says so, as it goes): it stays, for a person or
        // for the caller to stop.
        const std::string why = Filled(l.told.front()).substr(std::string("Q60_Update: ").size());
        EXPECT_TRUE(WaitForFileText(log, why)) << ReadFile(log);
        EXPECT_EQ(p.state(), QProcess::Running) << err;
        EXPECT_EQ(StopWithSignal(p, SIGTERM), 1) << err << p.readAllStandardError().toStdString();
        EXPECT_EQ(demo.Sim.Command("FRAMES"), frames);
        EXPECT_EQ(FirmwareName(demo, 1), Shipped);
        EXPECT_EQ(FirmwareName(demo, 2), Shipped);
        for (int a : {1, 2})
            EXPECT_FALSE(fs::exists(Q60UpdateResumeFileName(demo.Data().string() + "/", demo.Sim.ComName, a)));
        // No firmware was taken for an update.
        EXPECT_EQ(ReadFile(log).find("Firmware file "), std::string::npos) << ReadFile(log);
    }
}

// Lines that name the analyzer twice alike, or give a value twice: one analyzer, one value,
// and the run does its job with exit code 0, the other analyzer untouched.
TEST_F(Q60UpdateCommandLine, SwitchesThatAgreeRunOnce)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *file;
    } lines[] = {
        // The port by its number and in small letters, the baud rate left to VKX's own.
        {"-A and the file name analyzer 1", {"-AUTO", "-A", "@,1,,-", "-AUTOEXEC", "<fw>"},
         "Port Name=@\r\nProtocol=VKX\r\nBaud Rate=9600\r\nDevice Address=1\r\n"},
        {"-AUTOEXEC twice with one file", {"-A", "@,1,38400,-", "-AUTOEXEC", "<fw>", "-AUTOEXEC", "<fw>"}, nullptr},
    };
    const fs::path log = demo.Data() / "Q60_Update.log";
    for (const auto &l : lines) {
        SCOPED_TRACE(l.what);
        fs::remove(log);
        std::string file = l.file ? l.file : "";
        if (l.file)
            file.replace(file.find('@'), 1, "com" + demo.Sim.ComName.substr(3));
        WriteAutoParams(l.file ? file.c_str() : nullptr);
        std::vector<std::string> args;
        for (const std::string &a : l.args)
            args.push_back(Filled(a));
        const std::string frames = demo.Sim.Command("FRAMES");
        const auto run = RunUnattended("Q60_Update", args, 240000);
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_EQ(run.Err.find("no switch"), std::string::npos) << run.Err;
        EXPECT_NE(demo.Sim.Command("FRAMES"), frames);
        // This run's own update, once (the firmware was 5.13 already after the first line).
        const std::string said = ReadFile(log);
        const size_t at = said.find("Q60 firmware updated successfully.");
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find("Q60 firmware updated successfully.", at + 1), std::string::npos) << said;
        EXPECT_EQ(FirmwareName(demo, 1), Updated);
        EXPECT_EQ(FirmwareName(demo, 2), Shipped);
    }
}

} // namespace
