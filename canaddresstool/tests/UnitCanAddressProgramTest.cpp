// KeloCanAddressTool as the technician's script starts it: unattended with "-a" on the CAN
// adapter stand-in, against the simulator's sensor, until the program ends by itself. The
// end of the run frees the window, closes the adapter and saves the settings: the process
// must end normally, with its result and settings files, and (in a sanitizer build) without
// memory errors or leaks; a run that cannot write its result ends with a non-zero code.
#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string FindFile(const q60test::fs::path &Root, const std::string &Name)
{
    for (const auto &e : std::filesystem::recursive_directory_iterator(Root))
        if (e.path().filename() == Name)
            return e.path().string();
    return {};
}

struct TUnattendedRun {
    int ExitCode = -1;
    std::string Errors;
};

const char *const OneSensor = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                              "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n";

// The program with "-a slave" against the simulator's sensors, its data home in Dir; Command
// (when given) goes to the simulator first.
TUnattendedRun RunUnattended(const q60test::fs::path &Dir, const char *Scenario = OneSensor,
                             const char *Command = nullptr)
{
    TUnattendedRun out;
    q60test::WriteFile(Dir / "bus.ini", Scenario);
    TCanToolSim sim;
    std::string error;
    if (!sim.Start((Dir / "state").string(), (Dir / "bus.ini").string(), error)) {
        ADD_FAILURE() << error;
        return out;
    }
    if (Command) {
        EXPECT_EQ(sim.Command(Command), "OK");
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("Q60_TESTING", "1");
    env.insert("XDG_DATA_HOME", QString::fromStdString((Dir / "data").string()));
    // Outside the test runner the sanitizers also look for leaks at the end. A leak report
    // walks the whole allocation path: the quick frame-pointer walk stops at the first
    // library built without frame pointers (Qt), which leaves a report that names nothing.
    env.insert("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=40");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/KeloCanAddressTool";
    program.start(exe, {"-a", "slave", "-CANDLLCANUSB.DLL"});
    if (!program.waitForStarted(10000) || !program.waitForFinished(180000)) {
        ADD_FAILURE() << "the unattended run did not end";
        program.kill();
        program.waitForFinished(5000);
    }
    out.Errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.Errors;
    EXPECT_EQ(out.Errors.find("AddressSanitizer"), std::string::npos) << out.Errors;
    EXPECT_EQ(out.Errors.find("terminate called"), std::string::npos) << out.Errors;
    out.ExitCode = program.exitCode();
    return out;
}

} // namespace

TEST(CanAddressProgram, UnattendedRunEndsCleanly)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const auto dir = q60test::FreshTestFolder("canaddrprogram");
    const TUnattendedRun run = RunUnattended(dir);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;

    const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
    ASSERT_FALSE(result.empty());
    EXPECT_NE(q60test::ReadFile(result).find("DeviceNumber=10_00001"), std::string::npos);
    const std::string settings = FindFile(dir / "data", "KeloCanAddressTool.ini");
    ASSERT_FALSE(settings.empty());
    const std::string text = q60test::ReadFile(settings);
    EXPECT_NE(text.find("CANBaudRate=500"), std::string::npos) << text;
    EXPECT_NE(text.find("Error=0"), std::string::npos) << text;
    q60test::fs::remove_all(dir);
}

// A run whose result cannot be written has not done its job: the program that started it
// learns so from the exit code, and the console names the file and the reason. (A folder
// in the result file's place stands for a data folder the program may not write, which
// this suite, running as root, cannot make.)
TEST(CanAddressProgram, UnattendedRunThatCannotWriteItsResultFailsAndNamesTheFile)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const auto dir = q60test::FreshTestFolder("canaddrprogram");
    const q60test::fs::path result = dir / "data" / "norv-Haus" / "KeloCanAddressToolAutomaticMode.ini";
    q60test::fs::create_directories(result / "kept");
    const TUnattendedRun run = RunUnattended(dir);
    EXPECT_NE(run.ExitCode, 0) << run.Errors;
    EXPECT_NE(run.Errors.find("Cannot write the result file " + result.string() + ": "), std::string::npos)
        << run.Errors;
    EXPECT_TRUE(q60test::fs::is_directory(result / "kept"));
    q60test::fs::remove_all(dir);
}

// A run whose sensor is not on the bus, or does not answer, has read out nothing: it ends by
// itself as every unattended run does, its result saying nothing was configured, and the exit
// code and the console say that no sensor answered.
TEST(CanAddressProgram, UnattendedRunWithoutItsSensorEndsAsFailed)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *what, *scenario, *command;
    } cases[] = {
        {"no sensor on the bus", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n", nullptr},
        {"a sensor that does not answer", OneSensor, "CANAPP 0x28001 SILENT 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const TUnattendedRun run = RunUnattended(dir, c.scenario, c.command);
        EXPECT_NE(run.ExitCode, 0) << run.Errors;
        EXPECT_NE(run.Errors.find("KeloCanAddressTool: no sensor answered on the CAN bus"), std::string::npos)
            << run.Errors;
        const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty());
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationDone=no"), std::string::npos);
        q60test::fs::remove_all(dir);
    }
}
