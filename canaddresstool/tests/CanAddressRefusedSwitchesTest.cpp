// KeloCanAddressTool started by a script with a line it refuses beside the unattended run
// ("-a <list>", "-systemspeed"), on the CAN adapter stand-in against the simulator's sensor: a
// switch or value it refuses, a switch it does not know, a parameter that is nobody's, a value
// after "=", a switch given twice with different values, two runs in one line. The console
// names each refusal once, the first as the reason the run is over before anything was sent;
// the window stays to a person as an ordinary desk, and the program ends with 1. The same
// value twice and switches that agree still run. The program runs without the test mode that
// answers boxes: a box that waited for somebody would hold it before it says so.
#include "CanToolProgram.h"
#include "Q60TestSupport.h"
#include "UnattendedProgram.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using TArgs = std::vector<std::string>;

TArgs Join(TArgs First, const TArgs &Then)
{
    First.insert(First.end(), Then.begin(), Then.end());
    return First;
}

// A start the program refuses: its parameters, the beginning of the first refusal it names
// and, where there is one, a further line the console must hold.
struct TRefusedStart {
    TArgs args;
    std::string said;
    std::string also;
};

size_t Count(const std::string &Text, const std::string &Part)
{
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// A correction-table file of four complete tables.
std::string TableFile()
{
    std::string text;
    for (int t = 0; t < 4; ++t) {
        text += " valid table\r\n";
        for (int r = 0; r < 256; ++r)
            text += std::to_string(r) + ";" + std::to_string(t) + ";" + std::to_string(255 - r) + ";7\r\n";
    }
    return text;
}

struct TFiles {
    std::string Tables, OtherTables, Cut, Missing;
};

const std::string Twice = ": which one is meant is unclear (give it once).";
const std::string Known = "KeloCanAddressTool: KeloCanAddressTool knows these switches: -a [type[,address[,...]]], ";

// Every switch or value of the program that is refused, each beside the run it would spoil:
// after "-a slave,2" (and the switches of the speed change before it too), and where the
// speed change reads the value as well, after "-systemspeed 500".
std::vector<TRefusedStart> RefusedStarts(const TFiles &F)
{
    const std::string speed = "Invalid speed value with -systemspeed <speed>. Only 500 and 1000 are allowed. !";
    const std::string together = "You must not use -systemspeed and -a at the same time ! Automatic mode disabled.";
    std::vector<TRefusedStart> starts;
    // The list of "-a" itself, in both families.
    const std::string address = "Invalid address for automatic mode ! Mode disabled.";
    const std::string count = "Wrong number of parameters for automatic mode ! Mode disabled.";
    const std::string mode = "Invalid sensor operation mode for automatic mode ! Mode disabled.";
    const std::string tables = "-t names a correction table file for the configuration of -a <list>: ";
    for (const TRefusedStart &l : std::vector<TRefusedStart>{
             {{"-a", "slave,-1"}, address, ""},
             {{"-a", "slave,+2"}, address, ""},
             {{"-a", "slave,0x2"}, address, ""},
             {{"-a", "master,17"}, address, ""},
             {{"-a", "boss,1"}, "Invalid type for automatic mode ! Mode disabled.", ""},
             {{"-a", "master,3,A"}, count, ""},
             {{"-a", ""}, count, ""},
             {{"-a", "master,1,C,2"}, "Invalid height range for automatic mode ! Mode disabled.", ""},
             {{"-a", "master,1,A,4"}, mode, ""},
             {{"-rxyo", "-a", "master,3"}, "Invalid type for automatic mode ! Mode disabled.", ""},
             {{"-rxyo", "-a", "slave,3,5,1"}, count, ""},
             {{"-rxyo", "-a", "slave,1,+5"}, mode, ""},
             {{"-rxyo", "-a", "slave,3,5,1,2,3,4,5,6,7,z"}, "Invalid parameter value for automatic mode ! Mode disabled.", ""},
             // "-a" makes the desk an advanced one, which reads "-off".
             {{"-a", "slave,2", "-off", "abc"}, "Invalid emulation offset with -off \"abc\".", ""},
             // One switch, two values: nothing says which counts. A list and none are two.
             {{"-a", "slave,2", "-a", "slave,3"}, "-a is given twice, as \"slave,2\" and as \"slave,3\"" + Twice, ""},
             {{"-a", "slave,2", "-a"}, "-a is given twice, as \"slave,2\" and without a value" + Twice, ""},
             {{"-a", "-a", "slave,2"}, "-a is given twice, without a value and as \"slave,2\"" + Twice, ""},
             {{"-a", "slave,2", "-t", F.Tables, "-t", F.Missing},
              "-t is given twice, as \"" + F.Tables + "\" and as \"" + F.Missing + "\"" + Twice, ""},
             {{"-a", "slave,2", "-t", F.Tables, "-t", F.OtherTables},
              "-t is given twice, as \"" + F.Tables + "\" and as \"" + F.OtherTables + "\"" + Twice, ""},
             {{"-a", "slave,2", "-t", F.Cut}, "Error reading given correction table file for automatic mode. Mode disabled. " +
                                                  F.Cut + " is not a complete correction table file", ""},
             {{"-a", "slave,2", "-t", F.Missing},
              "Error reading given correction table file for automatic mode. Mode disabled. " + F.Missing + " does not exist", ""},
             {{"-rxyo", "-a", "slave,2", "-t", F.Tables},
              tables + "the automatic run for Rxyo sensors (-rxyo) writes no correction tables !", ""},
             {{"-a", "-t", F.Tables}, tables + "-a without a list only reads the sensor out and writes no correction tables !", ""},
             // A value after "=" is no switch: its value is not taken.
             {{"-speed=250", "-a", "slave,2"},
              "\"-speed=250\" is no switch: the value of -speed is the parameter after it (-speed 250).", ""},
             {{"-a", "slave,2", "-off=5"}, "\"-off=5\" is no switch: the value of -off is the parameter after it (-off 5).", ""},
             {{"-a", "slave,2", "-serial=10_00009"},
              "\"-serial=10_00009\" is no switch: the value of -serial is the parameter after it (-serial 10_00009).", ""},
             {{"-a=slave,2"}, "\"-a=slave,2\" is no switch: the value of -a is the parameter after it (-a slave,2).", ""},
             // A switch the program does not know, and a parameter that is nobody's.
             {{"-a", "slave,2", "-AUTOEXE"}, "\"-AUTOEXE\" is no switch of KeloCanAddressTool.", Known},
             {{"-a", "slave,2", "-CANEMU"}, "\"-CANEMU\" is no switch of KeloCanAddressTool.", Known},
             {{"-a", "slave,2", "stray"}, "\"stray\" is no switch of KeloCanAddressTool and no switch's value.", ""},
             // Two refusals: the first is the reason, the second follows on a line of its own.
             {{"-a", "slave,x", "-speed=250"},
              "\"-speed=250\" is no switch: the value of -speed is the parameter after it (-speed 250).",
              "KeloCanAddressTool: " + address},
         })
        starts.push_back(l);
    // The speed change beside a list, on either side of it: two runs in one line, whatever
    // the speed.
    for (const TArgs &s : std::vector<TArgs>{{"-systemspeed", "250"},
                                             {"-systemspeed", "abc"},
                                             {"-systemspeed", "250", "-speed", "500"},
                                             {"-systemspeed", "500"},
                                             {"-systemspeed"}}) {
        starts.push_back({Join({"-a", "slave,2"}, s), together, ""});
        starts.push_back({Join(s, {"-a", "slave,2"}), together, ""});
    }
    starts.push_back({{"-systemspeed", "250"}, speed, ""});
    starts.push_back({{"-systemspeed", "abc"}, speed, ""});
    starts.push_back({{"-systemspeed", "500", "-systemspeed", "1000"},
                      "-systemspeed is given twice, as \"500\" and as \"1000\"" + Twice, ""});
    starts.push_back({{"-systemspeed", "500", "-speed", "1000"}, "-speed 1000 and -systemspeed 500 name different speeds !", ""});
    starts.push_back({{"-systemspeed", "500", "-t", F.Tables}, tables + "without -a nothing takes them !", ""});
    // The values for the sensor, beside a list and beside the speed change.
    const std::vector<TRefusedStart> values{
        {{"-serial", "XYZ"}, "Invalid serial number with -serial \"XYZ\".", ""},
        {{"-serial", "10_000012"}, "Invalid serial number with -serial \"10_000012\".", ""},
        {{"-serial", "10_0000\xC3"}, "Invalid serial number with -serial \"10_0000\xC3\x83\".", ""},   // cut in a character
        {{"-serial", ""}, "Invalid serial number with -serial \"\".", ""},
        {{"-serial"}, "-serial is given without a value: yy_nnnnn belongs after it.", ""},
        {{"-serial", "10_00001", "-serial", "10_00002"},
         "-serial is given twice, as \"10_00001\" and as \"10_00002\"" + Twice, ""},
        {{"-speed", "7"}, "Invalid speed value with -speed \"7\". Only 1000, 500, 250 and 125 are allowed.", ""},
        {{"-speed", "999999999"}, "Invalid speed value with -speed \"999999999\".", ""},
        {{"-speed", "fast"}, "Invalid speed value with -speed \"fast\".", ""},
        {{"-speed"}, "-speed is given without a value: kbit/s belongs after it.", ""},
        {{"-speed", "500", "-speed", "1000"}, "-speed is given twice, as \"500\" and as \"1000\"" + Twice, ""},
        {{"-type", "RNGE7.08-with-a-long-name"},
         "Invalid product type with -type \"RNGE7.08-with-a-long-name\": it has 25 characters, the sensor's product "
         "name holds at most 16 !",
         ""},
        {{"-type", "RNGE7.0\xC3"}, "Invalid product type with -type \"RNGE7.0\xC3\x83\": it is no valid UTF-8 text !", ""},
        {{"-type", "\xE6\x97\xA5"}, "Invalid product type with -type \"\xE6\x97\xA5\": the sensor's product name cannot", ""},
        {{"-type", ""}, "Invalid product type with -type \"\": it is empty !", ""},
        {{"-type", "RNGE7\t08"}, "Invalid product type with -type \"RNGE7\\x0908\": it holds a control character !", ""},
        {{"-type", "RNGE7.08\n"}, "Invalid product type with -type \"RNGE7.08\\x0A\": it holds a control character !", ""},
        {{"-type"}, "-type is given without a value: product type belongs after it.", ""},
        {{"-type", "A", "-type", "B"}, "-type is given twice, as \"A\" and as \"B\"" + Twice, ""},
        {{"-x", "-off", "abc"},
         "Invalid emulation offset with -off \"abc\". Only whole numbers from -32768 to 32767 are allowed ! Emulation "
         "offsets are not filled in.",
         ""},
        {{"-x", "-off", "-32769"}, "Invalid emulation offset with -off \"-32769\".", ""},
        {{"-x", "-off", "32768"}, "Invalid emulation offset with -off \"32768\".", ""},
        {{"-x", "-off", "5", "-off", "7"}, "-off is given twice, as \"5\" and as \"7\"" + Twice, ""},
        {{"-x", "-s", "1000", "-s", "500"}, "-s is given twice, as \"1000\" and as \"500\"" + Twice, ""},
        {{"-x", "-frobnicate"}, "\"-frobnicate\" is no switch of KeloCanAddressTool.", Known},
    };
    for (const TRefusedStart &v : values) {
        starts.push_back({Join({"-a", "slave,2"}, v.args), v.said, v.also});
        starts.push_back({Join({"-systemspeed", "500"}, v.args), v.said, v.also});
    }
    return starts;
}

// The program's parameters through the shell byte for byte (octal escapes), as a script gives
// them: a text cut in the middle of a character is no QString.
QStringList ThroughTheShell(const TArgs &Args)
{
    // The "." kept after each value keeps a line end at its end from being dropped.
    QStringList args{"-c", "for a do v=$(printf '%b.' \"$a\"); set -- \"$@\" \"${v%.}\"; shift; done; exec \"$0\" \"$@\"",
                     QString::fromStdString(q60test::BuiltProgram("KeloCanAddressTool").string()), "-CANDLLCANUSB.DLL"};
    for (const std::string &a : Args) {
        QString escaped;
        for (unsigned char c : a)
            escaped += c >= 0x20 && c < 0x80 && c != '\\' ? QString(QChar(c)) : QString("\\0%1").arg(c, 3, 8, QChar('0'));
        args << escaped;
    }
    return args;
}

// The files the lines name, in Dir: two complete table files, one cut short, one missing.
TFiles MakeFiles(const q60test::fs::path &Dir)
{
    TFiles f{(Dir / "t1.txt").string(), (Dir / "t2.txt").string(), (Dir / "cut.txt").string(),
             (Dir / "missing.txt").string()};
    const std::string text = TableFile();
    q60test::WriteFile(f.Tables, text);
    q60test::WriteFile(f.OtherTables, text);
    q60test::WriteFile(f.Cut, text.substr(0, text.size() / 2));
    return f;
}

// The simulator's bus with its one sensor, in a fresh folder Run below Dir.
struct TBusRun {
    q60test::fs::path Run;
    TCanToolSim Sim;
    std::string Image;
    bool Start(const q60test::fs::path &Dir)
    {
        Run = Dir / "run";
        q60test::fs::remove_all(Run);
        q60test::fs::create_directories(Run);
        q60test::WriteFile(Run / "bus.ini", OneSensor);
        std::string error;
        if (!Sim.Start((Run / "state").string(), (Run / "bus.ini").string(), error)) {
            ADD_FAILURE() << error;
            return false;
        }
        Image = Sim.Command("CANAPP 0x28001 IMAGE");
        return true;
    }
    // Starts the program with Args as a script does, its data home in Run.
    bool Launch(QProcess &Program, const TArgs &Args) const
    {
        Program.setProcessEnvironment(ProgramEnvironment(Run));
        Program.start("/bin/sh", ThroughTheShell(Args));
        return Program.waitForStarted(10000);
    }
};

} // namespace

// Each refused start names each refusal once on the console, the first as the reason the run
// is over before anything was sent, and keeps its window as an ordinary desk, which ends with
// 1 when a signal stops it as its close does. Nothing has gone onto the bus: the sensor's
// image is as it was, no frame was sent, and no result file claims a configuration.
TEST(CanAddressRefusedSwitches, ARefusedSwitchOrValueEndsTheRunBeforeAnythingIsSent)
{
    q60test::EnsureCoreApplication("CanAddressRefusedSwitchesTest");
    const auto dir = q60test::FreshTestFolder("canaddrrefused");
    const TFiles files = MakeFiles(dir);
    for (const TRefusedStart &r : RefusedStarts(files)) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        TBusRun bus;
        ASSERT_TRUE(bus.Start(dir));
        QProcess program;
        ASSERT_TRUE(bus.Launch(program, r.args));
        std::string said = q60test::WaitForConsole(
            program, "KeloCanAddressTool: automatic mode was refused before anything was sent: " + r.said, 60000);
        EXPECT_EQ(program.state(), QProcess::Running) << "the window was not kept";
        EXPECT_EQ(q60test::StopWithSignal(program, SIGTERM), 1);
        said += program.readAllStandardError().toStdString();
        EXPECT_EQ(Count(said, r.said), 1u) << said;
        EXPECT_EQ(said.find("KeloCanAddressTool: Error: "), std::string::npos) << said;
        if (!r.also.empty()) {
            EXPECT_NE(said.find(r.also), std::string::npos) << said;
        }
        EXPECT_EQ(bus.Sim.Command("CANFRAMES").substr(0, 5), "OK 0 ");
        EXPECT_EQ(SensorCount(bus.Sim, "writes"), 0);
        EXPECT_TRUE(bus.Sim.Command("CANAPP 0x28001 IMAGE") == bus.Image) << "the sensor's image was changed";
        EXPECT_EQ(FindFile(bus.Run / "data", "KeloCanAddressToolAutomaticMode.ini"), "");
    }
    q60test::fs::remove_all(dir);
}

// Started by hand (no automatic run) with a switch it does not know, the program names it on
// the console with the switches it knows, and in a box; it sends nothing and ends with 1.
TEST(CanAddressRefusedSwitches, AnUnknownSwitchByHandIsNamedAndEndsWithOne)
{
    q60test::EnsureCoreApplication("CanAddressRefusedSwitchesTest");
    const auto dir = q60test::FreshTestFolder("canaddrrefused");
    const struct {
        TArgs args;
        std::string unknown;
    } lines[] = {{{"-x", "-AUTOEXE"}, "-AUTOEXE"}, {{"-x", "-tables", "-DETECTIONLIMIT", "100,2000"}, "-DETECTIONLIMIT"}};
    for (const auto &[args, unknown] : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TBusRun bus;
        ASSERT_TRUE(bus.Start(dir));
        QProcess program;
        ASSERT_TRUE(bus.Launch(program, args));
        std::string said = q60test::WaitForConsole(program, Known, 60000);
        EXPECT_NE(said.find("KeloCanAddressTool: \"" + unknown + "\" is no switch of KeloCanAddressTool."), std::string::npos)
            << said;
        EXPECT_EQ(program.state(), QProcess::Running);
        EXPECT_EQ(q60test::StopWithSignal(program, SIGTERM), 1);
        said += program.readAllStandardError().toStdString();
        EXPECT_NE(said.find("KeloCanAddressTool: stopped by SIGTERM."), std::string::npos) << said;
        EXPECT_EQ(bus.Sim.Command("CANFRAMES").substr(0, 5), "OK 0 ");
        EXPECT_EQ(FindFile(bus.Run / "data", "KeloCanAddressToolAutomaticMode.ini"), "");
    }
    q60test::fs::remove_all(dir);
}

// The same value twice is one value, letter case and "/" are ignored, and switches that agree
// still run: the sensor is configured, the result says so, and the program ends with 0.
TEST(CanAddressRefusedSwitches, TheSameValueTwiceAndAgreeingSwitchesStillRun)
{
    q60test::EnsureCoreApplication("CanAddressRefusedSwitchesTest");
    const auto dir = q60test::FreshTestFolder("canaddrrefused");
    const TFiles files = MakeFiles(dir);
    for (const TArgs &args : std::vector<TArgs>{{"-a", "slave,2", "-a", "slave,2"},
                                               {"-A", "slave,2", "/x", "-X"},
                                               {"-a", "slave,2", "-speed", "500", "-SPEED", "500"},
                                               {"-a", "slave,2", "-serial", "10_00009", "-serial", "10_00009"},
                                               {"-a", "slave,2", "-t", files.Tables, "-t", files.Tables}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TBusRun bus;
        ASSERT_TRUE(bus.Start(dir));
        QProcess program;
        ASSERT_TRUE(bus.Launch(program, args));
        if (!program.waitForFinished(int(60000 * q60test::SlowdownFactor())))
            q60test::StopProgram(program);
        const std::string said = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said;
        EXPECT_EQ(program.exitCode(), 0) << said;
        EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        EXPECT_GT(SensorCount(bus.Sim, "writes"), 0);
        const std::string result = FindFile(bus.Run / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty()) << said;
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationSuccessful=yes"), std::string::npos) << q60test::ReadFile(result);
    }
    q60test::fs::remove_all(dir);
}
