// KeloCanAddressTool as a script starts it, stopped by SIGTERM, SIGINT or SIGHUP: it ends as
// its window's close ends it, with the exit code of its run. The program runs without the test
// mode that answers boxes: a box that waited for somebody would hold it.
#include "CanToolProgram.h"
#include "Q60TestSupport.h"
#include "UnattendedProgram.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>

// An unattended run that stopped (two sensors on the bus) keeps its window as a desk for a
// person. A caller that nobody watches stops it by a signal: the program ends as that window's
// close ends it, with the exit code of the failed run, where the signal ended it where it stood.
TEST(CanAddressSignal, ASignalEndsTheKeptWindowOfAStoppedRunAsItsCloseDoes)
{
    q60test::EnsureCoreApplication("CanAddressSignalTest");
    const char *const twoSensors = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                   "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n"
                                   "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\n";
    const std::pair<int, const char *> stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto &[signal, name] : stops) {
        SCOPED_TRACE(name);
        const auto dir = q60test::FreshTestFolder("canaddrprogram");
        q60test::WriteFile(dir / "bus.ini", twoSensors);
        auto sim = std::make_unique<TCanToolSim>();
        std::string error;
        ASSERT_TRUE(sim->Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(dir));
        program.start(QString::fromStdString(q60test::BuiltProgram("KeloCanAddressTool").string()),
                      {"-CANDLLCANUSB.DLL", "-a", "slave,2"});
        ASSERT_TRUE(program.waitForStarted(10000));
        std::string said = q60test::WaitForConsole(
            program, "Only one sensor may be connected at the same time when automatic mode is active ! Mode disabled.");
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(q60test::StopWithSignal(program, signal), 1);
        said += program.readAllStandardError().toStdString();
        EXPECT_NE(said.find(std::string("KeloCanAddressTool: stopped by ") + name + "."), std::string::npos) << said;
        EXPECT_EQ(SensorCount(*sim, "writes"), 0);
        EXPECT_EQ(FindFile(dir / "data", "KeloCanAddressToolAutomaticMode.ini"), "");
        sim.reset();
        q60test::fs::remove_all(dir);
    }
}
