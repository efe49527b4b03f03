// KeloCanAddressTool as the technician's script starts it: unattended with "-a" on the CAN
// adapter stand-in, against the simulator's sensor, until the program ends by itself. The
// end of the run frees the window, closes the adapter and saves the settings: the process
// must end normally, with its result and settings files, and (in a sanitizer build) without
// memory errors or leaks; a run that cannot write its result ends with a non-zero code.
// The program runs without the test mode that answers boxes: a box that waited for a
// person would hold the run until its time is up.
#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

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

// The program with Args (by default "-a slave") against the simulator's sensors, its data
// home in Dir; Command (when given) goes to the simulator first.
TUnattendedRun RunUnattended(const q60test::fs::path &Dir, const char *Scenario = OneSensor,
                             const char *Command = nullptr, const QStringList &Args = {"-a", "slave"})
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
    env.remove("Q60_TESTING");
    env.insert("XDG_DATA_HOME", QString::fromStdString((Dir / "data").string()));
    env.insert("XDG_DOCUMENTS_DIR", QString::fromStdString((Dir / "docs").string()));
    // Outside the test runner the sanitizers also look for leaks at the end. A leak report
    // walks the whole allocation path: the quick frame-pointer walk stops at the first
    // library built without frame pointers (Qt), which leaves a report that names nothing.
    env.insert("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=40");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/KeloCanAddressTool";
    // The adapter's library first: "-a" as the last parameter has no list (a read-out).
    program.start(exe, QStringList{"-CANDLLCANUSB.DLL"} << Args);
    // A run ends within seconds; a box left waiting for somebody never ends it.
    if (!program.waitForStarted(10000) || !program.waitForFinished(60000 * q60test::SlowdownFactor())) {
        program.kill();
        program.waitForFinished(5000);
        ADD_FAILURE() << "the unattended run did not end by itself: "
                      << program.readAllStandardError().toStdString();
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

// A run whose sensor is not on the bus, or does not answer, has read out or configured
// nothing: it ends by itself as every unattended run does, its result saying nothing was
// configured, and the exit code and the console say that no sensor answered. The same for
// each form of the run: configuring, reading out ("-a" alone) and the system-wide speed.
TEST(CanAddressProgram, UnattendedRunWithoutItsSensorEndsAsFailed)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *what, *scenario, *command;
    } buses[] = {
        {"no sensor on the bus", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n", nullptr},
        {"a sensor that does not answer", OneSensor, "CANAPP 0x28001 SILENT 1"},
    };
    const struct {
        const char *what;
        QStringList args;
        bool result;   // a result file is written (not in the speed change)
    } forms[] = {
        {"configuring", {"-a", "slave"}, true},
        {"reading out", {"-a"}, true},
        {"changing the speed", {"-systemspeed", "500"}, false},
    };
    for (const auto &b : buses) {
        for (const auto &f : forms) {
            SCOPED_TRACE(std::string(b.what) + ", " + f.what);
            const auto dir = q60test::FreshTestFolder("canaddrprogram");
            const TUnattendedRun run = RunUnattended(dir, b.scenario, b.command, f.args);
            EXPECT_NE(run.ExitCode, 0) << run.Errors;
            EXPECT_NE(run.Errors.find("KeloCanAddressTool: no sensor answered on the CAN bus"), std::string::npos)
                << run.Errors;
            const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
            if (!result.empty()) {
                EXPECT_NE(q60test::ReadFile(result).find("ConfigutationDone=no"), std::string::npos);
            }
            q60test::fs::remove_all(dir);
        }
    }
}

// The files of Folder whose names begin with Prefix.
std::vector<std::string> FilesBeginningWith(const q60test::fs::path &Folder, const std::string &Prefix)
{
    std::vector<std::string> names;
    if (q60test::fs::is_directory(Folder))
        for (const auto &e : std::filesystem::recursive_directory_iterator(Folder))
            if (e.path().filename().string().rfind(Prefix, 0) == 0)
                names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "-a" without a list reads the sensor out and checks it, wherever it stands among the
// switches: its image is saved in the export folder with its correction tables beside it,
// the run ends by itself with 0 and its result says that nothing was configured.
TEST(CanAddressProgram, UnattendedReadOutSavesTheSensorsImage)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const QStringList orders[] = {{"-a"}, {"-a", "-x"}, {"-x", "-a"}};
    for (const QStringList &args : orders) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const TUnattendedRun run = RunUnattended(dir, OneSensor, nullptr, args);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        const auto saved = FilesBeginningWith(dir / "docs", "10_00001 ");
        ASSERT_EQ(saved.size(), 2u) << run.Errors;
        // "10_00001 yyyymmddhhnnss CorrTables.txt" beside "10_00001 yyyymmddhhnnss.bin".
        ASSERT_EQ(saved[1].size(), 27u) << saved[1];
        EXPECT_EQ(saved[1].substr(23), ".bin");
        EXPECT_EQ(saved[0], saved[1].substr(0, 23) + " CorrTables.txt");
        const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty());
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationDone=no"), std::string::npos);
        q60test::fs::remove_all(dir);
    }
}

// A read-out whose image cannot be saved has not done its job: the exit code says so and
// the console names the file and why. Nothing goes to another folder in its place (the
// program's own folder stands in for a documents folder that cannot be made).
TEST(CanAddressProgram, AReadOutWhoseImageCannotBeSavedFailsAndSaysWhy)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const q60test::fs::path programFolder = QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    const struct {
        const char *what;
        bool setting;   // the export folder named in the settings, else the documents folder
    } blocked[] = {{"a file where the documents folder should be", false},
                   {"a file where the settings' export folder should be", true}};
    for (const auto &b : blocked) {
        SCOPED_TRACE(b.what);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const q60test::fs::path folder = b.setting ? dir / "export" : dir / "docs" / "norv-Haus";
        q60test::fs::create_directories(dir / "docs");
        q60test::fs::create_directories(dir / "data" / "norv-Haus");
        q60test::WriteFile(folder, "not a folder");
        if (b.setting)
            q60test::WriteFile(dir / "data" / "norv-Haus" / "KeloCanAddressTool.ini",
                               "[Export]\r\nPath=" + folder.string() + "\r\n");
        const auto before = FilesBeginningWith(programFolder, "10_00001 ");
        const TUnattendedRun run = RunUnattended(dir, OneSensor, nullptr, {"-a"});
        EXPECT_NE(run.ExitCode, 0) << run.Errors;
        EXPECT_NE(run.Errors.find("Cannot write " + folder.string() + "/10_00001 "), std::string::npos) << run.Errors;
        EXPECT_NE(run.Errors.find(": Not a directory"), std::string::npos) << run.Errors;
        EXPECT_EQ(q60test::ReadFile(folder), "not a folder");
        EXPECT_EQ(FilesBeginningWith(programFolder, "10_00001 "), before);
        q60test::fs::remove_all(dir);
    }
}

// A list that is refused names why on the console and leaves the window to a person as an
// ordinary desk; closed, the program ends with a non-zero code. The refusal itself does not
// wait for anybody. A number in the list is decimal digits, as in the analyzer option "-A".
TEST(CanAddressProgram, UnattendedRunWithARefusedListSaysWhy)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const char *const lists[] = {"slave,-1", "slave,+2", "slave,0x2"};
    for (const char *list : lists) {
        SCOPED_TRACE(list);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        q60test::WriteFile(dir / "bus.ini", OneSensor);
        TCanToolSim sim;
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("Q60_TESTING");
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir / "data").string()));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationDirPath() + "/../bin/KeloCanAddressTool",
                      {"-CANDLLCANUSB.DLL", "-a", list});
        ASSERT_TRUE(program.waitForStarted(10000));
        std::string errors;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60 * q60test::SlowdownFactor());
        while (errors.find("Invalid address for automatic mode") == std::string::npos &&
               std::chrono::steady_clock::now() < until && program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            errors += program.readAllStandardError().toStdString();
        }
        EXPECT_NE(errors.find("KeloCanAddressTool: Error: Invalid address for automatic mode ! Mode disabled."),
                  std::string::npos)
            << errors;
        // Nobody closes it here: the window stays as the ordinary desk it has become.
        EXPECT_EQ(program.state(), QProcess::Running);
        program.terminate();
        program.waitForFinished(10000);
        q60test::fs::remove_all(dir);
    }
}

// A sensor whose E²PROM writes are never confirmed as sent (every confirmation names
// another value, repeats only part of the pairs written, or more than them): the run that
// configures it asks whether to try again. Nobody is there: the question is written on the
// console and answered with giving up at once, and the run ends by itself as failed.
TEST(CanAddressProgram, AQuestionInAnUnattendedRunIsAnsweredByGivingUp)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *what, *command, *list;
    } sensors[] = {
        {"another value", "CANAPP 0x28001 ECHO 1000", "slave"},
        {"part of the pairs", "CANAPP 0x28001 ECHO 1000 FEWER", "slave,5,B,2"},
        {"more than the pairs", "CANAPP 0x28001 ECHO 1000 MORE", "slave,5,B,2"},
    };
    for (const auto &c : sensors) {
        SCOPED_TRACE(c.what);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const TUnattendedRun run = RunUnattended(dir, OneSensor, c.command, {"-a", c.list});
        EXPECT_NE(run.ExitCode, 0) << run.Errors;
        const std::string question = "KeloCanAddressTool: Confirm: Error while writing data to E\xC2\xB2PROM.";
        const size_t first = run.Errors.find(question);
        EXPECT_NE(first, std::string::npos) << run.Errors;
        EXPECT_EQ(run.Errors.find(question, first + 1), std::string::npos) << "asked again:\n" << run.Errors;
        EXPECT_NE(run.Errors.find("Error while writing data to E\xC2\xB2PROM. (not tried again)"), std::string::npos)
            << run.Errors;
        const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty());
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationSuccessful=no"), std::string::npos);
        q60test::fs::remove_all(dir);
    }
}
