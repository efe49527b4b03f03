// KeloCanAddressTool as the technician's script starts it: unattended with "-a" on the CAN
// adapter stand-in, against the simulator's sensor, until the program ends by itself. The
// end of the run frees the window, closes the adapter and saves the settings: the process
// must end normally, with its result and settings files, and (in a sanitizer build) without
// memory errors or leaks; a run that cannot write its result ends with a non-zero code.
// The program runs without the test mode that answers boxes: a box that waited for a
// person would hold the run until its time is up.
#include "CanToolProgram.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

struct TUnattendedRun {
    int ExitCode = -1;
    std::string Errors;
};

// The same sensor of the older kind, whose image is read byte by byte: it has no correction
// tables to be saved beside its image.
const char *const OneOlderSensor = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                   "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=M950\nIdText=10_00001\n";

// The program with Args (by default "-a slave") against the simulator's sensors, its data
// home in Dir; Commands go to the simulator first, and After (when given) is called with the
// simulator once the program has ended.
TUnattendedRun RunUnattended(const q60test::fs::path &Dir, const char *Scenario = OneSensor,
                             const std::vector<std::string> &Commands = {}, const QStringList &Args = {"-a", "slave"},
                             const std::function<void(TCanToolSim &)> &After = {})
{
    TUnattendedRun out;
    q60test::WriteFile(Dir / "bus.ini", Scenario);
    TCanToolSim sim;
    std::string error;
    if (!sim.Start((Dir / "state").string(), (Dir / "bus.ini").string(), error)) {
        ADD_FAILURE() << error;
        return out;
    }
    for (const std::string &c : Commands)
        EXPECT_EQ(sim.Command(c), "OK") << c;
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(Dir);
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
    if (After)
        After(sim);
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
// learns so from the exit code, and the console names the file and the reason. What stands
// at the result's name and is no file is someone else's and is left as it is: a folder (it
// also stands for a data folder the program may not write, which this suite, running as
// root, cannot make), a link (to a file, which is not written through, or to nowhere), a
// named pipe (never opened, so nothing waits on it).
TEST(CanAddressProgram, UnattendedRunThatCannotWriteItsResultFailsAndNamesTheFile)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    namespace fs = q60test::fs;
    const struct {
        const char *what;
        std::function<void(const fs::path &Result, const fs::path &Dir)> make;
        std::string why;
    } inTheWay[] = {
        {"a folder", [](const fs::path &r, const fs::path &) { fs::create_directories(r / "kept"); },
         "it is a folder, not a file, and is left as it is"},
        {"a link to a file",
         [](const fs::path &r, const fs::path &d) {
             q60test::WriteFile(d / "victim", "precious");
             fs::create_symlink(d / "victim", r);
         },
         "it is a link, not a file, and is left as it is"},
        {"a link to nowhere", [](const fs::path &r, const fs::path &d) { fs::create_symlink(d / "nowhere", r); },
         "it is a link, not a file, and is left as it is"},
        {"a named pipe", [](const fs::path &r, const fs::path &) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); },
         "it is a named pipe, not a file, and is left as it is"},
    };
    for (const auto &w : inTheWay) {
        SCOPED_TRACE(w.what);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const fs::path result = dir / "data" / "norv-Haus" / "KeloCanAddressToolAutomaticMode.ini";
        fs::create_directories(result.parent_path());
        w.make(result, dir);
        const fs::file_type kind = fs::symlink_status(result).type();
        const TUnattendedRun run = RunUnattended(dir);
        EXPECT_NE(run.ExitCode, 0) << run.Errors;
        EXPECT_NE(run.Errors.find("Cannot write the result file " + result.string() + ": " + w.why), std::string::npos)
            << run.Errors;
        EXPECT_EQ(fs::symlink_status(result).type(), kind);
        if (fs::exists(dir / "victim")) {
            EXPECT_EQ(q60test::ReadFile(dir / "victim"), "precious");
        }
        if (kind == fs::file_type::directory) {
            EXPECT_TRUE(fs::is_directory(result / "kept"));
        }
        q60test::fs::remove_all(dir);
    }
}

// A run whose sensor is not on the bus, or does not answer, has read out or configured
// nothing: it ends by itself as every unattended run does, its result saying nothing was
// configured, and the exit code and the console say that no sensor answered. The same for
// each form of the run: configuring, reading out ("-a" alone) and the system-wide speed.
TEST(CanAddressProgram, UnattendedRunWithoutItsSensorEndsAsFailed)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *what, *scenario;
        std::vector<std::string> commands;
    } buses[] = {
        {"no sensor on the bus", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n", {}},
        {"a sensor that does not answer", OneSensor, {"CANAPP 0x28001 SILENT 1"}},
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
            const TUnattendedRun run = RunUnattended(dir, b.scenario, b.commands, f.args);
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
// switches: its image is saved in the export folder with its correction tables beside it
// (a sensor of the older kind has none), the run ends by itself with 0 and its result says
// that nothing was configured.
TEST(CanAddressProgram, UnattendedReadOutSavesTheSensorsImage)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *scenario;
        QStringList args;
        bool tables;
    } runs[] = {{OneSensor, {"-a"}, true},
                {OneSensor, {"-a", "-x"}, true},
                {OneSensor, {"-x", "-a"}, true},
                {OneOlderSensor, {"-a"}, false}};
    for (const auto &r : runs) {
        SCOPED_TRACE(r.args.join(' ').toStdString() + (r.tables ? "" : ", the older sensor"));
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const TUnattendedRun run = RunUnattended(dir, r.scenario, {}, r.args);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        const auto saved = FilesBeginningWith(dir / "docs", "10_00001 ");
        ASSERT_EQ(saved.size(), r.tables ? 2u : 1u) << run.Errors;
        // "10_00001 yyyymmddhhnnss CorrTables.txt" beside "10_00001 yyyymmddhhnnss.bin".
        const std::string image = saved.back();
        ASSERT_EQ(image.size(), 27u) << image;
        EXPECT_EQ(image.substr(23), ".bin");
        if (r.tables) {
            EXPECT_EQ(saved[0], image.substr(0, 23) + " CorrTables.txt");
        }
        const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty());
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationDone=no"), std::string::npos);
        q60test::fs::remove_all(dir);
    }
}

// The ways an export folder cannot be had: a file where the documents folder should be, or
// where the settings' export folder should be. Makes it so in Dir and gives the folder.
struct TBlockedFolder {
    const char *what;
    bool setting;   // the export folder named in the settings, else the documents folder
};
const TBlockedFolder BlockedFolders[] = {{"a file where the documents folder should be", false},
                                         {"a file where the settings' export folder should be", true}};

// Whether Errors name the image file "<Folder>/10_00001 yyyymmddhhnnss.bin" as not written,
// because its folder is none.
bool NamesTheImage(const std::string &Errors, const q60test::fs::path &Folder)
{
    const std::string named = "Cannot write " + Folder.string() + "/10_00001 ";
    for (size_t at = Errors.find(named); at != std::string::npos; at = Errors.find(named, at + 1))
        if (Errors.compare(at + named.size() + 14, 21, ".bin: Not a directory") == 0)
            return true;
    return false;
}

q60test::fs::path BlockExportFolder(const q60test::fs::path &Dir, const TBlockedFolder &B)
{
    const q60test::fs::path folder = B.setting ? Dir / "export" : Dir / "docs" / "norv-Haus";
    q60test::fs::create_directories(Dir / "docs");
    q60test::fs::create_directories(Dir / "data" / "norv-Haus");
    q60test::WriteFile(folder, "not a folder");
    if (B.setting)
        q60test::WriteFile(Dir / "data" / "norv-Haus" / "KeloCanAddressTool.ini",
                           "[Export]\r\nPath=" + folder.string() + "\r\n");
    return folder;
}

// A read-out whose image cannot be saved has not done its job: the exit code says so and
// the console names the file and why. Nothing goes to another folder in its place (the
// program's own folder stands in for a documents folder that cannot be made). The older
// sensor has no correction tables whose file would fail beside the image: its run fails
// for the image alone.
TEST(CanAddressProgram, AReadOutWhoseImageCannotBeSavedFailsAndSaysWhy)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const q60test::fs::path programFolder = QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    const struct {
        const char *what, *scenario;
    } sensors[] = {{"a sensor with correction tables", OneSensor}, {"a sensor without them", OneOlderSensor}};
    for (const auto &sensor : sensors) {
        for (const auto &b : BlockedFolders) {
            SCOPED_TRACE(std::string(sensor.what) + ", " + b.what);
            const auto dir = q60test::FreshTestFolder("canaddrprogram");
            const q60test::fs::path folder = BlockExportFolder(dir, b);
            const auto before = FilesBeginningWith(programFolder, "10_00001 ");
            const TUnattendedRun run = RunUnattended(dir, sensor.scenario, {}, {"-a"});
            EXPECT_NE(run.ExitCode, 0) << run.Errors;
            EXPECT_TRUE(NamesTheImage(run.Errors, folder)) << run.Errors;
            EXPECT_EQ(q60test::ReadFile(folder), "not a folder");
            EXPECT_EQ(FilesBeginningWith(programFolder, "10_00001 "), before);
            q60test::fs::remove_all(dir);
        }
    }
}

// "-logwrite" asks for a copy of every image written: a run that configured its sensor but
// could not save that copy has not done what it was started for. The sensor holds its new
// configuration (the result says so), and the exit code and the console say what is missing.
TEST(CanAddressProgram, AConfigurationWhoseLoggedImageCannotBeSavedFailsAndSaysWhy)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    for (const auto &b : BlockedFolders) {
        SCOPED_TRACE(b.what);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const q60test::fs::path folder = BlockExportFolder(dir, b);
        int writes = -1;
        const TUnattendedRun run = RunUnattended(dir, OneSensor, {}, {"-a", "slave,2", "-logwrite"},
                                                 [&](TCanToolSim &sim) { writes = SensorCount(sim, "writes"); });
        EXPECT_NE(run.ExitCode, 0) << run.Errors;
        EXPECT_TRUE(NamesTheImage(run.Errors, folder)) << run.Errors;
        EXPECT_GT(writes, 0);
        const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
        ASSERT_FALSE(result.empty());
        EXPECT_NE(q60test::ReadFile(result).find("ConfigutationSuccessful=yes"), std::string::npos);
        EXPECT_EQ(q60test::ReadFile(folder), "not a folder");
        q60test::fs::remove_all(dir);
    }
}

// A read-out checks the sensor: one that reports its own memory damaged (an E²PROM read
// error, a checksum error, its serial number lost) fails the check, whatever its image looks
// like. What was read is kept for whoever looks into it: the image and the tables are saved.
// Another problem it reports (a default value in use) is told and the read-out stands.
TEST(CanAddressProgram, AReadOutOfASensorThatReportsADamagedMemoryFails)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const struct {
        const char *bits, *problem;
    } reports[] = {{"0x0002", "EEPROM read error"},
                   {"0x0004", "Checksum error"},
                   {"0x0200", "Invalid serial number"},
                   {"0x0206", "EEPROM read error, Checksum error, Invalid serial number"},
                   {"0x0001", nullptr}};
    for (const auto &r : reports) {
        SCOPED_TRACE(r.bits);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        const TUnattendedRun run =
            RunUnattended(dir, OneSensor, {std::string("CANAPP 0x28001 PROBLEMS ") + r.bits}, {"-a"});
        EXPECT_NE(run.Errors.find("reports the following problems:"), std::string::npos) << run.Errors;
        if (r.problem) {
            EXPECT_NE(run.ExitCode, 0) << run.Errors;
            EXPECT_NE(run.Errors.find(std::string("- sensor reports a damaged memory: ") + r.problem + "\r\n"),
                      std::string::npos)
                << run.Errors;
            EXPECT_NE(run.Errors.find("Check of configuration data of sensor failed !"), std::string::npos)
                << run.Errors;
        } else {
            EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        }
        EXPECT_EQ(FilesBeginningWith(dir / "docs", "10_00001 ").size(), 2u) << run.Errors;
        q60test::fs::remove_all(dir);
    }
}

// A sensor whose configuration data are of a version this tool does not know (its checksum
// right): the warning says the tool is to be updated, and a run nobody watches takes it as
// meant: the sensor is not written. The console says why, the run ends as failed and its
// result says that nothing was configured.
TEST(CanAddressProgram, AnUnattendedRunDoesNotWriteASensorWhoseLayoutItDoesNotKnow)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const auto dir = q60test::FreshTestFolder("canaddrprogram");
    int writes = -1, resets = -1;
    std::string image;
    const TUnattendedRun run =
        RunUnattended(dir, OneSensor, {"CANAPP 0x28001 POKE 2 322E3939", "CANAPP 0x28001 SUM"}, {"-a", "slave,2"},
                      [&](TCanToolSim &sim) {
                          writes = SensorCount(sim, "writes");
                          resets = SensorCount(sim, "resets");
                          image = sim.Command("CANAPP 0x28001 IMAGE");
                      });
    EXPECT_NE(run.ExitCode, 0) << run.Errors;
    EXPECT_NE(run.Errors.find("Unknown configuration data version detected in sensor 10_00001; please update KELO "
                              "CAN Address Tool !"),
              std::string::npos)
        << run.Errors;
    EXPECT_NE(run.Errors.find("KeloCanAddressTool: sensor 10_00001 holds configuration data of version 2.99, which "
                              "this tool does not know: it is not written"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(resets, 0);
    // "OK " and the image: version "2.99" at bytes 2..5, the logical address (byte 41) as it was.
    ASSERT_GT(image.size(), 3 + 2 * 42u);
    EXPECT_EQ(image.substr(3 + 4, 8), "322E3939");
    EXPECT_EQ(image.substr(3 + 82, 2), "00");
    const std::string result = FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini");
    ASSERT_FALSE(result.empty());
    EXPECT_NE(q60test::ReadFile(result).find("ConfigutationDone=no"), std::string::npos);
    q60test::fs::remove_all(dir);
}

// The values of the switches go into the sensor as they were given: the serial number, the
// type in the Windows-1252 bytes of the sensor's text fields, the speed.
TEST(CanAddressProgram, AnUnattendedRunWritesTheValuesItIsGiven)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const auto dir = q60test::FreshTestFolder("canaddrprogram");
    std::string image;
    const TUnattendedRun run = RunUnattended(
        dir, OneSensor, {},
        {"-a", "slave,2", "-serial", "10_00042", "-type", QString::fromUtf8("T\xC3\xBCrsensor"), "-speed", "250"},
        [&](TCanToolSim &sim) { image = sim.Command("CANAPP 0x28001 IMAGE"); });
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    ASSERT_GT(image.size(), 3 + 2 * 42u) << image;
    auto bytes = [&](int At, int Count) { return image.substr(static_cast<size_t>(3 + 2 * At), static_cast<size_t>(2 * Count)); };
    EXPECT_EQ(bytes(14, 16), "54FC7273656E736F7200000000000000");   // "Türsensor"
    EXPECT_EQ(bytes(31, 1), "02");                                   // slave
    EXPECT_EQ(bytes(32, 8), "31305F3030303432");                     // "10_00042"
    EXPECT_EQ(bytes(40, 2), "0202");                                 // 250 kbit/s, address 2
    q60test::fs::remove_all(dir);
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
        const TUnattendedRun run = RunUnattended(dir, OneSensor, {c.command}, {"-a", c.list});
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
