// KeloCanAddressTool started by a script with a switch or a value it refuses beside the
// unattended run ("-a <list>", "-systemspeed"), on the CAN adapter stand-in against the
// simulator's sensor. The refusal names why on the console and says that the run is over
// before anything was sent; the window stays to a person as an ordinary desk. The program
// runs without the test mode that answers boxes: a box that waited for somebody would hold
// it before it says so.
#include "CanToolProgram.h"
#include "Q60TestSupport.h"
#include "UnattendedProgram.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TArgs = std::vector<std::string>;

TArgs Join(TArgs First, const TArgs &Then)
{
    First.insert(First.end(), Then.begin(), Then.end());
    return First;
}

// A start the program refuses: its parameters and the beginning of the (last) refusal it names.
struct TRefusedStart {
    TArgs args;
    std::string said;
};

// Every switch or value of the program that is refused, each beside the run it would spoil:
// after "-a slave,2" (and the switches of the speed change before it too), and where the
// speed change reads the value as well, after "-systemspeed 500".
std::vector<TRefusedStart> RefusedStarts(const std::string &MissingFile)
{
    const std::string speed = "Invalid speed value with -systemspeed <speed>. Only 500 and 1000 are allowed. !";
    const std::string together = "You must not use -systemspeed and -a at the same time !";
    std::vector<TRefusedStart> starts;
    // The list of "-a" itself, in both families.
    const std::string address = "Invalid address for automatic mode ! Mode disabled.";
    const std::string count = "Wrong number of parameters for automatic mode ! Mode disabled.";
    const std::string mode = "Invalid sensor operation mode for automatic mode ! Mode disabled.";
    for (const TRefusedStart &l : std::vector<TRefusedStart>{
             {{"-a", "slave,-1"}, address},
             {{"-a", "slave,+2"}, address},
             {{"-a", "slave,0x2"}, address},
             {{"-a", "master,17"}, address},
             {{"-a", "boss,1"}, "Invalid type for automatic mode ! Mode disabled."},
             {{"-a", "master,3,A"}, count},
             {{"-a", ""}, count},
             {{"-a", "master,1,C,2"}, "Invalid height range for automatic mode ! Mode disabled."},
             {{"-a", "master,1,A,4"}, mode},
             {{"-rxyo", "-a", "master,3"}, "Invalid type for automatic mode ! Mode disabled."},
             {{"-rxyo", "-a", "slave,3,5,1"}, count},
             {{"-rxyo", "-a", "slave,1,+5"}, mode},
             {{"-rxyo", "-a", "slave,3,5,1,2,3,4,5,6,7,z"}, "Invalid parameter value for automatic mode ! Mode disabled."},
             {{"-a", "slave,2", "-a", "slave,3"}, "-a is given twice, as \"slave,2\" and \"slave,3\" !"},
             // "-a" makes the desk an advanced one, which reads "-off".
             {{"-a", "slave,2", "-off", "abc"}, "Invalid emulation offset with -off \"abc\"."},
         })
        starts.push_back(l);
    // The speed change beside a list, on either side of it: no speed is taken there, the one the
    // speed change alone takes neither.
    for (const TRefusedStart &s : std::vector<TRefusedStart>{{{"-systemspeed", "250"}, together},
                                                            {{"-systemspeed", "abc"}, together},
                                                            {{"-systemspeed", "250", "-speed", "500"}, together},
                                                            {{"-systemspeed", "500"}, together},
                                                            {{"-systemspeed"}, together}}) {
        starts.push_back({Join({"-a", "slave,2"}, s.args), s.said});
        starts.push_back({Join(s.args, {"-a", "slave,2"}), s.said});
    }
    starts.push_back({{"-systemspeed", "250"}, speed});
    starts.push_back({{"-systemspeed", "abc"}, speed});
    starts.push_back({{"-systemspeed", "500", "-systemspeed", "1000"}, "-systemspeed is given twice, as \"500\" and \"1000\" !"});
    starts.push_back({{"-systemspeed", "500", "-speed", "1000"}, "-speed 1000 and -systemspeed 500 name different speeds !"});
    // The values for the sensor, beside a list and beside the speed change.
    const std::vector<TRefusedStart> values{
        {{"-serial", "XYZ"}, "Invalid serial number with -serial \"XYZ\"."},
        {{"-serial", "10_000012"}, "Invalid serial number with -serial \"10_000012\"."},
        {{"-serial", "10_0000\xC3"}, "Invalid serial number with -serial \"10_0000\xC3\x83\"."},   // cut in a character
        {{"-serial", ""}, "Invalid serial number with -serial \"\"."},
        {{"-serial"}, "-serial is given without a value !"},
        {{"-serial", "10_00001", "-serial", "10_00002"}, "-serial is given twice, as \"10_00001\" and \"10_00002\" !"},
        {{"-speed", "7"}, "Invalid speed value with -speed 7. Only 1000, 500, 250 and 125 are allowed."},
        {{"-speed", "999999999"}, "Invalid speed value with -speed 999999999."},
        {{"-speed", "fast"}, "Invalid speed value with -speed fast."},
        {{"-speed"}, "-speed is given without a value !"},
        {{"-speed", "500", "-speed", "1000"}, "-speed is given twice, as \"500\" and \"1000\" !"},
        {{"-type", "RNGE7.08-with-a-long-name"},
         "Invalid product type with -type \"RNGE7.08-with-a-long-name\": it has 25 characters, the sensor's product "
         "name holds at most 16 !"},
        {{"-type", "RNGE7.0\xC3"}, "Invalid product type with -type \"RNGE7.0\xC3\x83\": it is no valid UTF-8 text !"},
        {{"-type", "\xE6\x97\xA5"}, "Invalid product type with -type \"\xE6\x97\xA5\": the sensor's product name cannot"},
        {{"-type", ""}, "Invalid product type with -type \"\": it is empty !"},
        {{"-type", "RNGE7\t08"}, "Invalid product type with -type \"RNGE7\\x0908\": it holds a control character !"},
        {{"-type", "RNGE7.08\n"}, "Invalid product type with -type \"RNGE7.08\\x0A\": it holds a control character !"},
        {{"-type"}, "-type is given without a value !"},
        {{"-type", "A", "-type", "B"}, "-type is given twice, as \"A\" and \"B\" !"},
        {{"-t", MissingFile}, "Error reading given correction table file for automatic mode. Mode disabled."},
        {{"-x", "-off", "abc"},
         "Invalid emulation offset with -off \"abc\". Only whole numbers from -32768 to 32767 are allowed !"},
        {{"-x", "-off", "-32769"}, "Invalid emulation offset with -off \"-32769\"."},
        {{"-x", "-off", "32768"}, "Invalid emulation offset with -off \"32768\"."},
        {{"-x", "-off", "5", "-off", "7"}, "-off is given twice, as \"5\" and \"7\" !"},
    };
    for (const TRefusedStart &v : values) {
        starts.push_back({Join({"-a", "slave,2"}, v.args), v.said});
        starts.push_back({Join({"-systemspeed", "500"}, v.args), v.said});
    }
    return starts;
}

// How often What stands in Text.
size_t Count(const std::string &Text, const std::string &What)
{
    size_t n = 0;
    for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + What.size()))
        ++n;
    return n;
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

} // namespace

// Each refused start names why on the console, each reason once, then that the run is over
// before anything was sent, and keeps its window as an ordinary desk (nobody closes it here).
// Nothing has gone onto the bus: the sensor's image is as it was, no frame was sent, and no
// result file claims a configuration.
TEST(CanAddressRefusedSwitches, ARefusedSwitchOrValueEndsTheRunBeforeAnythingIsSent)
{
    q60test::EnsureCoreApplication("CanAddressRefusedSwitchesTest");
    const auto dir = q60test::FreshTestFolder("canaddrrefused");
    for (const TRefusedStart &r : RefusedStarts((dir / "missing.txt").string())) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const auto run = dir / "run";
        q60test::fs::remove_all(run);
        q60test::fs::create_directories(run);
        q60test::WriteFile(run / "bus.ini", OneSensor);
        TCanToolSim sim;
        std::string error;
        ASSERT_TRUE(sim.Start((run / "state").string(), (run / "bus.ini").string(), error)) << error;
        const std::string image = sim.Command("CANAPP 0x28001 IMAGE");
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(run));
        program.start("/bin/sh", ThroughTheShell(r.args));
        ASSERT_TRUE(program.waitForStarted(10000));
        const std::string said = q60test::WaitForConsole(program, " named above.\n", 60000);
        EXPECT_NE(said.find("KeloCanAddressTool: Error: " + r.said), std::string::npos) << said;
        EXPECT_EQ(Count(said, r.said), 1u) << said;
        // The last line counts the refusals named, each a box of its own, and repeats none.
        const size_t boxes = Count(said, "KeloCanAddressTool: Error: ");
        const std::string end = "KeloCanAddressTool: automatic mode was refused before anything was sent";
        const size_t last = said.rfind(end);
        const size_t from = last == std::string::npos ? 0 : last;
        EXPECT_EQ(said.substr(from, said.find('\n', from) + 1 - from),
                  end + ", for " +
                      (boxes == 1 ? std::string("the reason") : "the " + std::to_string(boxes) + " reasons") +
                      " named above.\n")
            << said;
        EXPECT_EQ(program.state(), QProcess::Running) << "the window was not kept";
        q60test::StopProgram(program);
        EXPECT_EQ(sim.Command("CANFRAMES").substr(0, 5), "OK 0 ");
        EXPECT_EQ(SensorCount(sim, "writes"), 0);
        EXPECT_TRUE(sim.Command("CANAPP 0x28001 IMAGE") == image) << "the sensor's image was changed";
        EXPECT_EQ(FindFile(run / "data", "KeloCanAddressToolAutomaticMode.ini"), "");
    }
    q60test::fs::remove_all(dir);
}
