// The ports table belongs to the user: every program finds the same COM names whatever
// its data folder, and a table the user edited keeps its comments, commented-out
// entries and other sections when an entry is added or removed.
#include "ComPortTable.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <QLocalServer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Built during static initialisation, so the Qt application exists before gtest starts the first
// test and its QLocalServer.
const auto *const qtEnv = q60test::AddQtApplication("ports-per-user");

// Points the process-wide settings (the environment variable, the data folder, the scan roots and
// the table name) at a fresh folder for each test. All of them outlive the fixture object, so
// whatever SetUp changes has to be put back in TearDown, or later tests would run on a deleted
// folder.
class ComPortsPerUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = q60test::FreshTestFolder("portsuser");
        // A std::string must not be built from a null pointer, so an unset variable is kept as an
        // empty text. TearDown then sets it to empty, which the XDG rules treat like unset.
        savedXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        savedData = DataFolder;
        SetComPortTableFileName(std::string());
        // Neither folder is ever created, so a scan finds no real serial port of the machine. The
        // count of exactly one port further down depends on this.
        TComPortScanRoots none;
        none.DevFolder = (root / "nodev").string();
        none.SysTtyFolder = (root / "nosys").string();
        SetComPortScanRoots(none);
        // Only the expected path is noted here. Neither the file nor its folders are made, so a
        // test can prove that registering creates them.
        userTable = root / "xdg" / "norv-Haus" / "ComPorts.ini";
    }
    void TearDown() override
    {
        DataFolder = savedData;
        SetComPortScanRoots(TComPortScanRoots());
        SetComPortTableFileName(std::string());
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        fs::remove_all(root);
    }
    fs::path root, userTable;
    std::string savedXdg, savedData;
};

} // namespace

TEST_F(ComPortsPerUserTest, ProgramsWithOtherDataFoldersSeeTheSimulatedPort)
{
    // The simulator registers as it does, in the user's table, while it listens.
    QLocalServer control;
    // The server object lives to the end of the test, so its socket stays open during both passes
    // of the loop.
    ASSERT_TRUE(control.listen(QString::fromStdString(q60test::FreshSocketPath("q60sim-peruser"))));
    std::string name, error;
    // Asking for COM40 by name gives the checks below a fixed name to look for.
    ASSERT_TRUE(RegisterSimulatorPort("/dev/null", control.fullServerName().toStdString(), name, error, "COM40"))
        << error;
    ASSERT_TRUE(fs::exists(userTable));
    // A program below norv-Haus/Tools/, and one started with -APPDATAINEXEDIR.
    for (const fs::path &data : {root / "xdg" / "norv-Haus" / "Tools", root / "opt" / "bin"}) {
        SCOPED_TRACE(data.string());
        fs::create_directories(data);
        // DataFolder carries its closing slash, because file names are appended to it directly.
        DataFolder = data.string() + "/";
        // A new list in each pass, so that nothing found under the previous data folder can
        // satisfy the checks.
        TNorvComPortNames names;
        EXPECT_TRUE(names.Refresh()) << names.ErrorText;
        ASSERT_EQ(names.Count(), 1);
        EXPECT_EQ(names[0], "COM40");
        TComPortMapping m;
        EXPECT_TRUE(ResolveComPort("COM40", m, error)) << error;
        EXPECT_EQ(m.Device, "/dev/null");
        // No table of its own appears in the program's folder.
        EXPECT_FALSE(fs::exists(data / "ComPorts.ini"));
    }
}

TEST_F(ComPortsPerUserTest, EditedTableKeepsCommentsAndSections)
{
    // SetUp leaves the folder out, so it has to be made before the table is written.
    fs::create_directories(userTable.parent_path());
    q60test::WriteFile(userTable, "; my adapters\r\n"
                                  "[Ports]\r\n"
                                  "; COM7=/dev/ttyS7   (the old one)\r\n"
                                  "COM1=/dev/null\r\n"
                                  "\r\n"
                                  "[Notes]\r\n"
                                  "bus=front door\r\n");
    std::string name, error;
    ASSERT_TRUE(RegisterSimulatorPort("/dev/zero", "q60sim-x", name, error, "COM2")) << error;
    // The whole file is compared, line ends included. COM2 goes directly behind the last entry of
    // [Ports], ahead of the blank line that separates [Notes], and the [Control] section, absent
    // so far, is added at the end with its own comment.
    EXPECT_EQ(q60test::ReadFile(userTable), "; my adapters\r\n"
                                            "[Ports]\r\n"
                                            "; COM7=/dev/ttyS7   (the old one)\r\n"
                                            "COM1=/dev/null\r\n"
                                            "COM2=/dev/zero\r\n"
                                            "\r\n"
                                            "[Notes]\r\n"
                                            "bus=front door\r\n"
                                            "\r\n"
                                            "; control sockets of simulated devices\r\n"
                                            "[Control]\r\n"
                                            "COM2=q60sim-x\r\n");
    ASSERT_TRUE(UnregisterSimulatorPort("COM2", error)) << error;
    // Removal takes out just the two COM2 lines. The [Control] heading and its comment stay, so
    // the file does not return to its first form.
    EXPECT_EQ(q60test::ReadFile(userTable), "; my adapters\r\n"
                                            "[Ports]\r\n"
                                            "; COM7=/dev/ttyS7   (the old one)\r\n"
                                            "COM1=/dev/null\r\n"
                                            "\r\n"
                                            "[Notes]\r\n"
                                            "bus=front door\r\n"
                                            "\r\n"
                                            "; control sockets of simulated devices\r\n"
                                            "[Control]\r\n");
}
