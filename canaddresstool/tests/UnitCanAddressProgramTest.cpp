// KeloCanAddressTool as the technician's script starts it: unattended with "-a" on the CAN
// adapter stand-in, against the simulator's sensor, until the program ends by itself. The
// end of the run frees the window, closes the adapter and saves the settings: the process
// must end normally, with its result and settings files, and (in a sanitizer build) without
// memory errors or leaks.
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

} // namespace

TEST(CanAddressProgram, UnattendedRunEndsCleanly)
{
    q60test::EnsureCoreApplication("UnitCanAddressProgramTest");
    const auto dir = q60test::FreshTestFolder("canaddrprogram");
    q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                        "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n");
    TCanToolSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("Q60_TESTING", "1");
    env.insert("XDG_DATA_HOME", QString::fromStdString((dir / "data").string()));
    // Outside the test runner the sanitizers also look for leaks at the end.
    env.insert("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0");
    program.setProcessEnvironment(env);
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/KeloCanAddressTool";
    program.start(exe, {"-a", "slave", "-CANDLLCANUSB.DLL"});
    ASSERT_TRUE(program.waitForStarted(10000)) << exe.toStdString();
    ASSERT_TRUE(program.waitForFinished(180000)) << "the unattended run did not end";
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;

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
