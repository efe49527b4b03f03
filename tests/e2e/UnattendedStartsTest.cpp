// Every program with an unattended start, started as a depot script starts it (the program
// itself, no test mode answering its boxes) on the demo installation of scripts/run.sh, with a
// settings file brought from another installation: language support on and a language whose
// files are not beside the program, or language files there and no language chosen, where a
// person would get the language dialog. The run is known to be unattended before anything can
// show: it says the language on the console, does its job in its built-in texts and ends by
// itself with the exit code of a run without the language problem; the settings keep the
// user's language. A box or the dialog left on the screen would hold the run until the time
// limit ends it.
#include "DemoTestSupport.h"
#include "UnattendedProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace q60test;

namespace {

const auto *const qtEnv = AddQtCoreApplication("UnattendedStartsTest");

const char *const DemoFirmware = "Q60C_FW0513_DEMO.HEX";

// A settings file from an installation that had German texts; this one has none.
const char *const MissingLanguage = "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=Deutsch\r\n";
// Language support on and no language chosen yet: with language files beside the program a
// person is asked to choose one.
const char *const NoLanguageChosen = "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=\r\n";

std::string Replaced(std::string Text, const std::string &What, const std::string &By)
{
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + By.size()))
        Text.replace(p, What.size(), By);
    return Text;
}

bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::string NameAt(const std::string &Flash, size_t Address)
{
    if (Flash.size() < Address + 60)
        return std::string();
    return std::string(Flash.data() + Address, strnlen(Flash.data() + Address, 59));
}

// One program's unattended start on the demo's equipment. In Args and DataText "@COM" is the
// simulator's port, "@NUM" its number, "@FW" the demo's firmware folder, "@ROOT" the test's
// folder.
struct TStart {
    const char *Program;
    const char *Scenario;
    std::vector<std::string> Args;
    bool HasLanguages;      // the program has language files and a language choice
    const char *DataFile;   // written into the data folder before the start ('' for none)
    const char *DataText;
    int Code;               // as without the language problem
    const char *Said;       // a line of the run's own on its console ('' for none)
    // What the run did, once it has ended; Before is the simulator's state folder's analyzer
    // flash before the run.
    std::function<void(DemoInstallation &Demo, const fs::path &Root, const std::string &Before)> Done;
};

const std::vector<TStart> &Starts()
{
    static const std::vector<TStart> starts = {
        {"Q60_Update", "update.ini", {"-A", "@COM,1,38400,-", "-AUTOEXEC", std::string("@FW/") + DemoFirmware}, true,
         "", "", 0, "",
         [](DemoInstallation &Demo, const fs::path &, const std::string &Before) {
             const std::string now = ReadFile(Demo.State() / "analyzer1.bin");
             EXPECT_NE(now, Before);
             EXPECT_EQ(NameAt(now, 0x30000), "S1_AQ60CO_P5_I2_C513");
         }},
        // An automatic start that cannot begin (no parameter file) ends by itself, failed.
        {"KeloAssign", "assign.ini", {"-AUTO"}, true, "", "", 1,
         "The automatic-mode file cannot be read: @DATA/AutoParams.ini does not exist.",
         [](DemoInstallation &Demo, const fs::path &, const std::string &) {
             EXPECT_EQ(Demo.Sim.Command("FRAMES"), "OK 0");
         }},
        {"Q60_Boot", "boot.ini", {"-PORT", "@COM", "-AUTOEXEC", std::string("@FW/") + DemoFirmware + ",41"}, true, "",
         "", 0, "Q60_Boot: Programming of Q60 Flash EPROM successfully finished.",
         [](DemoInstallation &Demo, const fs::path &, const std::string &) {
             EXPECT_EQ(ReadFile(Demo.Data() / "AutoExecSuccess.txt"), "OK\r\n");
         }},
        {"VkxTest", "vkx.ini", {"-CTF2"}, true, "VKXAutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=@ROOT/VkxTest.log\r\n"
         "[Iterations]\r\nCount=1\r\n",
         0, "",
         [](DemoInstallation &, const fs::path &Root, const std::string &) {
             const std::string log = ReadFile(Root / "VkxTest.log");
             EXPECT_EQ(log.rfind("1\t07 1234: KELO-Q60C\t", 0), 0u) << log;
         }},
        {"VkxJ1708Test", "j1708.ini", {"-CTF4"}, true, "J1708AutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Logfile]\r\nName=@ROOT/VkxJ1708Test.log\r\n[Iterations]\r\nCount=1\r\n", 0, "",
         [](DemoInstallation &, const fs::path &Root, const std::string &) {
             EXPECT_FALSE(ReadFile(Root / "VkxJ1708Test.log").empty());
         }},
        {"VkxIbisTest", "ibis.ini", {"-CTF4"}, true, "IBISAutoComm.ini",
         "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=@ROOT/VkxIbisTest.log\r\n"
         "[Iterations]\r\nCount=1\r\n",
         0, "",
         [](DemoInstallation &, const fs::path &Root, const std::string &) {
             EXPECT_FALSE(ReadFile(Root / "VkxIbisTest.log").empty());
         }},
        // The assistant and the CAN tool carry their texts built in: the language keys of the
        // settings file change nothing for them.
        {"Q60_Assistant", "assistant.ini", {"-A", "@NUM,1,1200,I", "-Q"}, false, "", "", 0, "",
         [](DemoInstallation &Demo, const fs::path &, const std::string &) {
             EXPECT_TRUE(Has(ReadFile(Demo.Data() / "Q60SoftwParams.ini"), "[door-1]"));
         }},
        {"KeloCanAddressTool", "cantool-one.ini", {"-CANDLLCANUSB.DLL", "-a", "slave"}, false, "", "", 0, "",
         [](DemoInstallation &Demo, const fs::path &, const std::string &) {
             const std::string result = ReadFile(Demo.Data() / "KeloCanAddressToolAutomaticMode.ini");
             EXPECT_TRUE(Has(result, "ConfigutationSuccessful=yes\r\n")) << result;
             EXPECT_TRUE(Has(result, "DeviceNumber=10_00001\r\n")) << result;
         }},
    };
    return starts;
}

class UnattendedStarts : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = FreshTestFolder("unattendedstarts");
        fs::create_directories(root / "docs");
    }
    void TearDown() override { fs::remove_all(root); }

    // S from the program file Exe (the built one, or one in a program folder of the test's own)
    // to its end: Settings makes its settings file Ini (below the demo's own, where there is one)
    // before the start, Check looks at the console and at Ini once the run has ended.
    void Run(const TStart &S, const fs::path &Exe, const std::function<void(const fs::path &Ini)> &Settings,
             const std::function<void(const std::string &Err, const fs::path &Ini)> &Check)
    {
        const fs::path run = root / (std::string(S.Program) + "-" + std::to_string(++runs));
        const ScopedEnv docs({{"XDG_DOCUMENTS_DIR", (root / "docs").c_str()}});
        DemoInstallation demo;
        ASSERT_NO_FATAL_FAILURE(demo.Start(run, S.Scenario));
        const std::string port = demo.Sim.ComName;
        const auto fill = [&](std::string Text) {
            Text = Replaced(Text, "@COM", port);
            Text = Replaced(Text, "@NUM", port.substr(3));
            Text = Replaced(Text, "@FW", demo.Firmware().string());
            Text = Replaced(Text, "@DATA", demo.Data().string());
            return Replaced(Text, "@ROOT", root.string());
        };
        const fs::path ini = demo.Data() / (std::string(S.Program) + ".ini");
        Settings(ini);
        if (*S.DataFile)
            WriteFile(demo.Data() / S.DataFile, fill(S.DataText));
        std::vector<std::string> args;
        for (const std::string &a : S.Args)
            args.push_back(fill(a));
        const std::string before = ReadFile(demo.State() / "analyzer1.bin");

        const auto r = RunUnattendedProgram(Exe, args, 60000);
        if (r.Code == -1) {
            ADD_FAILURE() << S.Program << " did not end by itself: " << r.Err;
            return;
        }
        EXPECT_EQ(r.Code, S.Code) << r.Err;
        if (*S.Said) {
            EXPECT_TRUE(Has(r.Err, fill(S.Said))) << r.Err;
        }
        Check(r.Err, ini);
        S.Done(demo, root, before);
    }

    // S with Settings as its settings file's language section: Told is what it says of the
    // language ('' for nothing); the user's setting stays as it was, as the run chose none.
    void RunWithLanguage(const TStart &S, const fs::path &Exe, const std::string &Settings, const std::string &Told)
    {
        Run(
            S, Exe, [&](const fs::path &Ini) { WriteFile(Ini, ReadFile(Ini) + Settings); },
            [&](const std::string &Err, const fs::path &Ini) {
                if (!Told.empty()) {
                    EXPECT_TRUE(Has(Err, std::string(S.Program) + ": " + Told + "\n")) << Err;
                } else {
                    EXPECT_FALSE(Has(Err, "anguage")) << Err;
                }
                EXPECT_TRUE(Has(ReadFile(Ini), Settings)) << ReadFile(Ini);
            });
    }

    fs::path root;
    int runs = 0;
};

} // namespace

// The language named in the settings has no files here: the run names both files it looked
// for, goes on in its built-in texts and ends as it would without the language problem.
TEST_F(UnattendedStarts, AMissingLanguageIsToldAndTheRunGoesOn)
{
    for (const TStart &s : Starts()) {
        SCOPED_TRACE(s.Program);
        const fs::path exe = fs::canonical(BuiltProgram(s.Program));
        const std::string folder = exe.parent_path().string() + "/";
        const std::string told = s.HasLanguages ? "Language file " + folder + "LIB_Deutsch.KLF or " + folder +
                                                      s.Program +
                                                      "_Deutsch.KLF not found. The run goes on in its built-in texts."
                                                : std::string();
        RunWithLanguage(s, exe, MissingLanguage, told);
    }
}

// Two complete languages beside the program and none chosen: a person would choose one in the
// language dialog; an unattended run shows it to nobody, says so and goes on in its built-in
// texts. The program runs from a program folder of the test's own, where its language files are.
TEST_F(UnattendedStarts, NoLanguageChoiceIsShown)
{
    for (const TStart &s : Starts()) {
        if (!s.HasLanguages)
            continue;
        SCOPED_TRACE(s.Program);
        const fs::path folder = root / ("bin-" + std::string(s.Program));
        fs::create_directories(folder);
        const fs::path exe = folder / s.Program;
        std::error_code ec;
        fs::create_hard_link(fs::canonical(BuiltProgram(s.Program)), exe, ec);
        if (ec)
            fs::copy_file(fs::canonical(BuiltProgram(s.Program)), exe);
        for (const char *language : {"English", "Deutsch"}) {
            WriteFile(folder / ("LIB_" + std::string(language) + ".KLF"), "[UnitKeloLanguageConst]\r\n");
            WriteFile(folder / (std::string(s.Program) + "_" + language + ".KLF"), "[FormMain]\r\n");
        }
        RunWithLanguage(s, exe, NoLanguageChosen,
            "No language is chosen, and an unattended run shows no language choice: it goes on in its built-in "
            "texts.");
    }
}

// A settings file that cannot be written (a folder at its name) is told on the console at the
// end of the run, also by a program whose window closed by itself after its automatic start
// could not begin (Q60_Update and KeloAssign without their parameter file): a box there would
// wait for nobody after the run. The run itself goes as it would. (The demo's settings of
// Q60_Update and Q60_Boot name the folder of their device files, which a folder at their name
// takes away: their runs here are the ones that cannot begin.)
TEST_F(UnattendedStarts, ASettingsFileThatCannotBeWrittenIsToldAndTheRunEnds)
{
    std::vector<TStart> starts;
    for (const TStart &s : Starts())
        if (std::string(s.Program) != "Q60_Update" && std::string(s.Program) != "Q60_Boot")
            starts.push_back(s);
    starts.push_back({"Q60_Update", "update.ini", {"-AUTO", "-AUTOEXEC", std::string("@FW/") + DemoFirmware}, true, "",
                      "", 1, "The automatic-mode file cannot be read: @DATA/AutoParams.ini does not exist.",
                      [](DemoInstallation &Demo, const fs::path &, const std::string &) {
                          EXPECT_EQ(Demo.Sim.Command("FRAMES"), "OK 0");
                      }});
    for (const TStart &s : starts) {
        SCOPED_TRACE(s.Program);
        Run(
            s, fs::canonical(BuiltProgram(s.Program)),
            [](const fs::path &Ini) {
                fs::remove(Ini);
                fs::create_directories(Ini);
            },
            [&](const std::string &Err, const fs::path &Ini) {
                // The programs with language files keep settings of their own; the assistant
                // and the CAN tool write none there.
                if (s.HasLanguages) {
                    EXPECT_TRUE(Has(Err, std::string(s.Program) + ": ")) << Err;
                    EXPECT_TRUE(Has(Err, "Unable to write to " + Ini.string() + ": it is not a regular file\n")) << Err;
                }
                EXPECT_TRUE(fs::is_directory(Ini));
            });
    }
}
