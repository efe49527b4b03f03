// The VkxTest program itself, started as a process in its unattended mode against
// the device simulator, with its own data and documents folders.
#include "ComPortTable.h"
#include "DeviceNodeSupport.h"
#include "SimClient.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <fcntl.h>
#include <iostream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using q60test::ReadFile;

} // namespace

TEST(VkxTestProgram, UnattendedRunAgainstTheSimulator)
{
    static int argc = 1;
    static char arg0[] = "VkxTestProgramTest";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);

    const fs::path root = q60test::FreshTestFolder("vkxprog");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "docs");
    fs::create_directories(root / "state");
    // The simulator and the program share these folders (the simulator's port is
    // registered in the ports table of the data folder).
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start((root / "state").string(), "", error)) << error;
    const fs::path data = root / "xdg" / "norv-Haus";
    ASSERT_TRUE(fs::exists(data / "ComPorts.ini"));
    std::ofstream(data / "VKXAutoComm.ini", std::ios::binary)
        << "[Port]\r\nName=" << sim.ComName << "\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=run.log\r\n"
        << "[Iterations]\r\nCount=2\r\n";

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // No test mode answering boxes: a box of the unattended run that were shown would wait.
    env.remove("Q60_TESTING");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/VkxTest";
    program.start(exe, {"-L"});
    ASSERT_TRUE(program.waitForStarted(10000)) << exe.toStdString();
    ASSERT_TRUE(program.waitForFinished(60000)) << "VkxTest did not end its unattended run";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // Two sweeps of device 1; a bare log name goes into the documents folder.
    const std::string line = "1\t07 1234: KELO-Q60C\tD1: closed|D2: open + result\tD1:  OK|D2:  OK\t"
                             "S1:  OK, S2:  OK, S3:  OK, S4:  OK|S5:  OK\tD2: 3\tD2: 4\r\n";
    EXPECT_EQ(ReadFile(root / "docs" / "norv-Haus" / "run.log"), line + line);
    // The settings written at the end name the port of the run.
    const std::string ini = ReadFile(data / "VkxTest.ini");
    EXPECT_NE(ini.find("ComPortCommuTestKELO=" + sim.ComName), std::string::npos) << ini;
    sim.Stop();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    fs::remove_all(root);
}

namespace {

// The program and the libraries beside it, linked (or copied) into Folder: a checkout may
// lie below a folder that other users may not enter, and the program started as another
// user must still be reached.
bool PlaceProgramFor(const fs::path &Folder, const std::string &Program, std::string &Error)
{
    const fs::path bin = fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "bin";
    std::error_code ec;
    fs::create_directories(Folder, ec);
    for (const auto &e : fs::directory_iterator(bin, ec)) {
        const std::string name = e.path().filename().string();
        if (name != Program && !(name.rfind("lib", 0) == 0 && e.path().extension() == ".so"))
            continue;
        fs::create_hard_link(e.path(), Folder / name, ec);
        if (ec)
            fs::copy_file(e.path(), Folder / name, ec);
        if (ec) {
            Error = "cannot place " + e.path().string() + " in " + Folder.string() + ": " + ec.message();
            return false;
        }
    }
    if (!fs::exists(Folder / Program)) {
        Error = Program + " is not in " + bin.string();
        return false;
    }
    return true;
}

// Whether the user may execute File (in a child that becomes that user).
bool UserMayRun(uid_t Uid, gid_t Gid, const fs::path &File)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Gid) != 0 || ::setuid(Uid) != 0)
            ::_exit(2);
        ::_exit(::access(File.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Runs as user 'nobody' (the suite runs as root, whom no file mode keeps out): a port whose
// device only its owner may open ends the program with a message that names the port, the
// device, the system's reason and the group to join.
TEST(VkxTestProgram, PortWithoutPermissionNamesPortReasonAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as 'nobody'";
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user 'nobody'";
    static int argc = 1;
    static char arg0[] = "VkxTestProgramTest";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);

    const fs::path root = q60test::FreshTestFolder("vkxlocked");
    const fs::path data = root / "xdg" / "norv-Haus";
    fs::create_directories(data);
    fs::create_directories(root / "docs");
    // A serial device of root's group that only root may open.
    const fs::path device = root / "ttyQ60locked";
    std::ofstream(device.string()) << "";
    fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write);
    SetComPortTableFileName((data / "ComPorts.ini").string());
    std::string assigned, error;
    ASSERT_TRUE(RegisterSimulatorPort(device.string(), std::string(), assigned, error, "COM9")) << error;
    SetComPortTableFileName(std::string());
    std::ofstream(data / "VKXAutoComm.ini", std::ios::binary)
        << "[Port]\r\nName=COM9\r\n[Logfile]\r\nName=run.log\r\n[Iterations]\r\nCount=1\r\n";
    std::string placed;
    ASSERT_TRUE(PlaceProgramFor(root / "bin", "VkxTest", placed)) << placed;
    // The program may read and write its folders, not the device.
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path() != device && e.path().parent_path() != root / "bin")
            fs::permissions(e.path(), fs::perms::all);
    fs::permissions(root, fs::perms::all);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    if (!UserMayRun(uid, gid, root / "bin" / "VkxTest")) {
        fs::remove_all(root);
        GTEST_SKIP() << "user 'nobody' cannot enter the temporary folder " << root.parent_path()
                     << " (a folder on its way is closed to other users)";
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("Q60_TESTING", "1");
    env.insert("HOME", QString::fromStdString(root.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((root / "xdg").string()));
    env.insert("XDG_DOCUMENTS_DIR", QString::fromStdString((root / "docs").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root.string()));
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(97);
    });
    const QString exe = QString::fromStdString((root / "bin" / "VkxTest").string());
    program.start(exe, {"-L"});
    ASSERT_TRUE(program.waitForStarted(10000)) << exe.toStdString();
    ASSERT_TRUE(program.waitForFinished(60000)) << "VkxTest did not end after the failed start";
    EXPECT_NE(program.exitCode(), 97) << "could not become 'nobody'";
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Severe error 10401 occured!"), std::string::npos) << err;
    EXPECT_NE(err.find("Unable to open com port COM9 (" + device.string() + "): Permission denied"), std::string::npos)
        << err;
    EXPECT_NE(err.find("member of the group that owns " + device.string() + " (\"root\")"), std::string::npos) << err;
    EXPECT_NE(err.find("Application will be terminated."), std::string::npos) << err;
    fs::remove_all(root);
}

namespace {

struct UnattendedOutcome {
    int exitCode = -1;
    std::string err;     // the console
    std::string log;     // the log file, when it is a plain file
    int frames = -1;     // requests the simulator received
};

// VkxTest in its unattended mode against the simulator, with the auto-communication file
// autoFile (written into the data folder, "@COM" standing for the simulator's COM name) and the
// log logName, a name in the run's own folder (a folder made for the run, removed after it).
// Before, when given, runs once the simulator is up and before the program starts (given
// the data folder). No test mode answers its boxes: a box that were shown would hold the
// program until its time is up.
// Shell, when given, holds shell words run before the program in the shell that starts it
// (limits of the run).
// After, when given, sees the run's folder once the program has ended, before it is removed.
UnattendedOutcome RunUnattended(const std::string &tag, std::string autoFile, const std::string &logName,
                                const std::function<void(sim::SimProcess &, const fs::path &)> &Before = {},
                                const QStringList &Args = {"-L"}, const std::string &Shell = {},
                                const std::function<void(const fs::path &)> &After = {})
{
    static int argc = 1;
    static char arg0[] = "VkxTestProgramTest";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    UnattendedOutcome out;
    const fs::path root = q60test::FreshTestFolder("vkxauto-" + tag);
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "docs");
    fs::create_directories(root / "state");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    const fs::path logFile = root / logName;
    sim::SimProcess sim;
    std::string error;
    if (!sim.Start((root / "state").string(), "", error)) {
        ADD_FAILURE() << error;
        return out;
    }
    for (size_t p = autoFile.find("@COM"); p != std::string::npos; p = autoFile.find("@COM"))
        autoFile.replace(p, 4, sim.ComName);
    std::ofstream(root / "xdg" / "norv-Haus" / "VKXAutoComm.ini", std::ios::binary)
        << autoFile << "[Logfile]\r\nName=" << logFile.string() << "\r\n";
    if (Before)
        Before(sim, root / "xdg" / "norv-Haus");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("Q60_TESTING");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/VkxTest";
    QStringList args = Args;
    args.replaceInStrings("@COM", QString::fromStdString(sim.ComName));
    if (Shell.empty())
        program.start(exe, args);
    else
        program.start("/bin/bash", QStringList{"-c", QString::fromStdString(Shell) + "; exec \"$@\"", "VkxTest", exe} + args);
    if (!program.waitForStarted(10000) || !program.waitForFinished(60000)) {
        ADD_FAILURE() << "VkxTest did not end";
        program.kill();
        program.waitForFinished(5000);
    }
    out.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    out.err = program.readAllStandardError().toStdString();
    if (fs::is_regular_file(logFile))
        out.log = ReadFile(logFile);
    out.frames = std::stoi(sim.Command("FRAMES").substr(3));
    if (After)
        After(root);
    sim.Stop();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    fs::remove_all(root);
    return out;
}

} // namespace

TEST(VkxTestProgram, UnattendedRunOnAMissingPortFailsAndSaysWhichPort)
{
    const std::string log = "run.log";
    const UnattendedOutcome o =
        RunUnattended("missing", "[Port]\r\nName=COM77\r\n[Iterations]\r\nCount=1\r\n", log);
    EXPECT_NE(o.exitCode, 0);
    // The console says it; the log holds result rows only, and there are none.
    EXPECT_NE(o.err.find("Port COM77 is not present: the automatic test did not run."), std::string::npos) << o.err;
    EXPECT_EQ(o.log, "");
    // Nothing went to another port (the simulator's is the only one present).
    EXPECT_EQ(o.frames, 0);
}

TEST(VkxTestProgram, UnattendedRunOnAPortAnotherProgramHoldsFailsAndSaysWhichPort)
{
    const std::string log = "run.log";
    int holder = -1;
    std::string com;
    const UnattendedOutcome o = RunUnattended("held", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log,
                                              [&](sim::SimProcess &sim, const fs::path &) {
                                                  // Held as every program of the suite holds a port.
                                                  com = sim.ComName;
                                                  holder = ::open(sim.Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                                                  ASSERT_GE(holder, 0);
                                                  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
                                              });
    if (holder >= 0)
        ::close(holder);
    EXPECT_NE(o.exitCode, 0);
    const std::string said = ": the port is occupied by another program: the automatic test did not run.";
    EXPECT_NE(o.err.find("Unable to open com port " + com + " ("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.frames, 0);
}

TEST(VkxTestProgram, UnattendedRunWhoseLogCannotBeWrittenFails)
{
    // A disk that is full: the log is made, its first line cannot be written (the signal that
    // would end the program at the limit is ignored, as the write then fails).
    const std::string fullDisk = "ulimit -f 0; trap '' XFSZ";
    // What stands at the log's name, made in the run's own folder before the program starts.
    const std::function<void(const fs::path &)> nothing, folder = [](const fs::path &P) { fs::create_directory(P); },
                                                          pipe = [](const fs::path &P) {
                                                              ASSERT_EQ(::mkfifo(P.c_str(), 0600), 0);
                                                          };
    struct {
        std::string log;
        std::function<void(const fs::path &)> plant;
        std::string shell;
        fs::file_type after;   // what the name is afterwards
        std::string says;      // "@LOG" the log's full name
    } cases[] = {
        {"full.log", nothing, fullDisk, fs::file_type::regular, "Writing to the log file @LOG failed: File too large."},
        {"folder", folder, "", fs::file_type::directory,
         "Cannot write the log file @LOG: it is a folder, not a file, and is left as it is: the automatic test did not "
         "run."},
        {"pipe.log", pipe, "", fs::file_type::fifo,
         "Cannot write the log file @LOG: it is a named pipe, not a file, and is left as it is: the automatic test did "
         "not run."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        std::string logFile;
        fs::file_type after = fs::file_type::none;
        const UnattendedOutcome o = RunUnattended(
            "log", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", c.log,
            [&](sim::SimProcess &, const fs::path &data) {
                const fs::path at = data.parent_path().parent_path() / c.log;
                logFile = at.string();
                if (c.plant)
                    c.plant(at);
            },
            {"-L"}, c.shell,
            [&](const fs::path &Root) { after = fs::symlink_status(Root / c.log).type(); });
        EXPECT_NE(o.exitCode, 0);
        std::string says = c.says;
        says.replace(says.find("@LOG"), 4, logFile);
        EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
        EXPECT_EQ(after, c.after);
    }
}

// A sweep over an address where nobody answers: the log keeps that address's row with empty
// cells, the console names the address, and the run ends with a non-zero code; a sweep
// where every address answered ends with 0.
TEST(VkxTestProgram, UnattendedRunNamesTheAddressesThatDidNotAnswer)
{
    const std::string log = "run.log";
    const UnattendedOutcome o = RunUnattended(
        "silent", "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=2\r\n[Iterations]\r\nCount=1\r\n", log);
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.err.find("VkxTest: address 2 on COM"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" answered in 0 of 1 sweep.\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.log.rfind("1\t07 1234: KELO-Q60C\t", 0), 0u) << o.log;
    EXPECT_NE(o.log.find("\r\n2\t\t\t\t\r\n"), std::string::npos) << o.log;
    const UnattendedOutcome answered =
        RunUnattended("answered", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log);
    EXPECT_EQ(answered.exitCode, 0) << answered.err;
    EXPECT_EQ(answered.err.find(" answered in "), std::string::npos) << answered.err;
}

// The sweep of an unattended run is the file's ([Address] Min and Max); where the file names no
// addresses, the address of -A is swept (the console says so), not the default 1 that nobody
// named; an -A address the file's sweep leaves out leaves the analyzer meant untested: nothing
// is sent and the run fails, naming both. The simulator's one analyzer answers at address 1.
TEST(VkxTestProgram, UnattendedRunSweepsTheAddressesTheFileOrTheOptionNames)
{
    const std::string log = "run.log";
    const std::string file = "/xdg/norv-Haus/VKXAutoComm.ini";
    const UnattendedOutcome option = RunUnattended("option", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log,
                                                   {}, {"-L", "-A", "@COM,2"});
    EXPECT_EQ(option.exitCode, 1) << option.err;
    EXPECT_NE(option.err.find(file + " names no addresses ([Address] Min, Max): 2, the address of -A, is tested.\n"),
              std::string::npos)
        << option.err;
    EXPECT_NE(option.err.find("VkxTest: address 2 on COM"), std::string::npos) << option.err;
    EXPECT_EQ(option.log.rfind("2\t", 0), 0u) << option.log;

    const UnattendedOutcome inside = RunUnattended(
        "inside", "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Iterations]\r\nCount=1\r\n", log, {},
        {"-L", "-A", "@COM,1"});
    EXPECT_EQ(inside.exitCode, 0) << inside.err;
    EXPECT_EQ(inside.log.rfind("1\t07 1234: KELO-Q60C\t", 0), 0u) << inside.log;

    const struct {
        std::string address, says;
    } refused[] = {
        {"2", ",2 names the address 2, which the sweep of @ROOT" + file +
                  " (1 to 1, [Address] Min and Max) leaves out: which analyzers to test is unclear (name them once, or "
                  "an address of the sweep): the automatic test did not run.\n"},
        {"abc", ",abc names the address abc, which is no VKX address (a decimal number in 1..239): the automatic test "
                "did not run.\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.address);
        fs::path root;
        const UnattendedOutcome outside = RunUnattended(
            "outside", "[Port]\r\nName=@COM\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Iterations]\r\nCount=1\r\n", log, {},
            {"-L", "-A", QString::fromStdString("@COM," + c.address)}, {},
            [&](const fs::path &Root) { root = Root; });
        EXPECT_EQ(outside.exitCode, 1) << outside.err;
        std::string says = c.says;
        if (says.find("@ROOT") != std::string::npos)
            says.replace(says.find("@ROOT"), 5, root.string());
        EXPECT_NE(outside.err.find(says), std::string::npos) << outside.err;
        EXPECT_EQ(outside.frames, 0);
        EXPECT_EQ(outside.log, "");
    }
}

// A box that an unattended run answers by itself fails the run, also where nothing else says it
// failed: the analyzer that reports three function areas in its door answer after two in its
// identification stops the run with an error box, its one sweep answered in full. (A notice,
// such as the missing language below, is only told, and the run ends with 0.)
TEST(VkxTestProgram, UnattendedRunStoppedByAnErrorBoxFails)
{
    const std::string log = "run.log";
    // 'D' 2.0 from address 1 to the PC with three function areas, each closed.
    std::string frame = std::string("KELO") + '\xFE' + '\x01' + '\x0E' + 'D' + '\x20';
    for (char fa : {'\x01', '\x02', '\x03'})
        frame += std::string(1, fa) + std::string(3, '\0');
    unsigned char check = 0xFF;
    for (char c : frame)
        check ^= static_cast<unsigned char>(c);
    frame += static_cast<char>(check);
    std::string hex;
    for (unsigned char c : frame) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        hex += b;
    }
    const UnattendedOutcome o = RunUnattended("facount", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=2\r\n", log,
                                              [&](sim::SimProcess &sim, const fs::path &) {
                                                  ASSERT_TRUE(sim.Ok("ANSWER D " + hex));
                                              });
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.err.find("VkxTest: Error: KELO-D v2.0: Invalid function area count 3\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(" answered in "), std::string::npos) << o.err;
    EXPECT_EQ(o.log, "1\t07 1234: KELO-Q60C\tD1: closed|D2: closed|D3: closed\r\n");
}

// The line gone in the middle of an unattended run (the simulator ends, its terminal closes):
// the run cannot go on, says why and ends by itself with 1, its count not reached.
TEST(VkxTestProgram, UnattendedRunWhoseLineGoesEndsFailed)
{
    q60test::EnsureCoreApplication("VkxTestProgramTest");
    const fs::path root = q60test::FreshTestFolder("vkxauto-gone");
    fs::create_directories(root / "docs");
    const q60test::ScopedEnv env({{"XDG_DATA_HOME", (root / "xdg").c_str()}, {"XDG_DOCUMENTS_DIR", (root / "docs").c_str()}});
    auto sim = std::make_unique<sim::SimProcess>();
    std::string error;
    ASSERT_TRUE(sim->Start((root / "state").string(), "", error)) << error;
    std::ofstream(root / "xdg" / "norv-Haus" / "VKXAutoComm.ini", std::ios::binary)
        << "[Port]\r\nName=" << sim->ComName << "\r\n[Logfile]\r\nName=run.log\r\n[Iterations]\r\nCount=100000\r\n";
    QProcess program;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.remove("Q60_TESTING");
    program.setProcessEnvironment(penv);
    program.start(QCoreApplication::applicationDirPath() + "/../bin/VkxTest", {"-L"});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Once a sweep has been answered, the line goes.
    const fs::path log = root / "docs" / "norv-Haus" / "run.log";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(log).find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
        program.waitForFinished(50);
    ASSERT_NE(ReadFile(log).find("\r\n"), std::string::npos) << program.readAllStandardError().toStdString();
    sim.reset();
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const std::string err = program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "VkxTest did not end after its line went: " << err;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("VkxTest: Warning: "), std::string::npos) << err;
    fs::remove_all(root);
}

// Another program of the user stopped while it held the ports table's lock: VkxTest does not
// wait for it for ever. After a few seconds it says which lock and whose it is, and runs on
// the ports of the table as it is.
TEST(VkxTestProgram, APortsTableLockHeldByAStoppedProgramIsNamedAndTheRunGoesOn)
{
    const std::string log = "run.log";
    std::unique_ptr<q60test::StoppedLockHolder> holder;
    std::string lock;
    const UnattendedOutcome o = RunUnattended("lock", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log,
                                              [&](sim::SimProcess &, const fs::path &data) {
                                                  lock = (data / "ComPorts.ini.lock").string();
                                                  holder = std::make_unique<q60test::StoppedLockHolder>(lock);
                                                  ASSERT_TRUE(holder->Held());
                                              });
    ASSERT_TRUE(holder);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("VkxTest: The ports table "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" was not updated: its lock " + lock + " has been held by process " +
                         std::to_string(holder->Pid())),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.log.rfind("1\t07 1234: KELO-Q60C\t", 0), 0u) << o.log;
}

// Started once with a bare "-L" (as Q60Desk did without a language of its own), VkxTest keeps an
// empty language in its settings; every later start then has no language to offer. An
// unattended run says so on the console, and that it goes on in its built-in texts, and does its
// job without waiting on a warning box.
TEST(VkxTestProgram, UnattendedRunWithAnEmptyLanguageInItsSettingsDoesItsJob)
{
    const std::string log = "run.log";
    const UnattendedOutcome o = RunUnattended(
        "language", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log,
        [](sim::SimProcess &, const fs::path &data) {
            std::ofstream(data / "VkxTest.ini", std::ios::binary) << "[Language]\r\nLanguageFileName=\r\n";
        },
        {});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("VkxTest: No valid language files found. The run goes on in its built-in texts.\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.log.rfind("1\t07 1234: KELO-Q60C\t", 0), 0u) << o.log;
}

// Whatever is at the ports table's name or at the auto-communication file's that is no file to
// read (a pipe would block the program in its open, a device feed it without end) ends the
// unattended run at once, failed, with the reason on the console: it tested nothing.
TEST(VkxTestProgram, UnattendedRunOnATableOrFileThatIsNoFileEndsFailedAndSaysWhy)
{
    const std::string log = "run.log";
    const struct {
        const char *what, *name;
        std::function<void(const fs::path &)> plant;
        const char *says;
    } cases[] = {
        {"table: pipe", "ComPorts.ini", [](const fs::path &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "ComPorts.ini is a named pipe, not a file"},
        {"table: folder", "ComPorts.ini", [](const fs::path &f) { fs::create_directory(f); },
         "ComPorts.ini is a folder, not a file"},
        // A device of the run's own, never the system's: a broken refusal would replace it.
        {"table: link to a device that reads without end", "ComPorts.ini",
         [](const fs::path &f) {
             std::string why;
             if (q60test::MakeDeviceNode(f.parent_path() / "zero", "/dev/zero", why))
                 fs::create_symlink(f.parent_path() / "zero", f);
             else
                 std::cout << why << "\n";
         },
         "ComPorts.ini is a device, not a file"},
        {"auto-communication file: pipe", "VKXAutoComm.ini",
         [](const fs::path &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "VKXAutoComm.ini is a named pipe, not a file: the automatic test did not run."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool planted = false;
        const UnattendedOutcome o =
            RunUnattended("nofile", "[Port]\r\nName=@COM\r\n[Iterations]\r\nCount=1\r\n", log,
                          [&](sim::SimProcess &, const fs::path &data) {
                              fs::remove(data / c.name);
                              c.plant(data / c.name);
                              planted = fs::symlink_status(data / c.name).type() != fs::file_type::not_found;
                          });
        if (!planted) {
            std::cout << "[ LEFT OUT ] " << c.what << ": it cannot be made in the run's folder\n";
            continue;
        }
        EXPECT_NE(o.exitCode, 0) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.frames, 0);
    }
}
