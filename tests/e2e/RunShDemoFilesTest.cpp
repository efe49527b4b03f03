// run.sh's copy of the demo files (sim/demo/data) into the demo's data folder, run as run.sh
// runs it: its own lines, taken out of the script, on a checkout of the test's own. Nothing is
// written through a link, and what was changed in the demo is kept when the checkout's file
// is newer.
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>

namespace {

namespace fs = std::filesystem;
using q60test::ReadFile;
using q60test::WriteFile;

class RunShDemoFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = q60test::FreshTestFolder("runsh-demo");
        checkout = root / "checkout";
        shipped = checkout / "sim" / "demo" / "data";
        fs::create_directories(shipped / "Firmware");
        fs::create_directories(checkout / "scripts");
        for (const auto &e : fs::directory_iterator(fs::path(Q60_SOURCE_DIR) / "scripts"))
            fs::copy(e.path(), checkout / "scripts" / e.path().filename());
        bin = root / "build" / "release" / "bin";
        fs::create_directories(bin);
        demo = root / "build" / "release" / "demo" / "data" / "norv-Haus";
        Ship("Q60Desk.kut", "[Header]\r\nVersion=1\r\n");
        Ship("Q60_Boot.ini", "[KeloQ60ComPort]\r\nPort=COM1\r\n");
        Ship("Firmware/fw.hex", ":00000001FF\r\n");
    }
    void TearDown() override { fs::remove_all(root); }

    // A file of the checkout, newer than everything copied before.
    void Ship(const std::string &Name, const std::string &Text)
    {
        WriteFile(shipped / Name, Text);
        fs::last_write_time(shipped / Name, fs::file_time_type::clock::now() + std::chrono::seconds(++age));
    }
    // The demo's data folder set up as run.sh sets it up; its exit code, what it said in Said.
    int Copy()
    {
        const std::string script = (fs::path(Q60_SOURCE_DIR) / "scripts" / "run.sh").string();
        const std::string command = "bash -c 'set -euo pipefail; ROOT=\"$1\"; BIN=\"$2\"; "
                                    "eval \"$(sed -n \"/^DEMO_HOME=/,/^}/p\" \"$3\")\"; use_demo_home' _ '" +
                                    checkout.string() + "' '" + bin.string() + "' '" + script + "' 2>&1";
        Said.clear();
        FILE *p = ::popen(command.c_str(), "r");
        if (!p)
            return -1;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            Said.append(buf, n);
        const int status = ::pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The line of Said that begins with Start, '' when there is none.
    std::string LineOf(const std::string &Start) const
    {
        for (size_t at = 0; at < Said.size();) {
            const size_t end = std::min(Said.find('\n', at), Said.size());
            if (Said.compare(at, Start.size(), Start) == 0)
                return Said.substr(at, end - at);
            at = end + 1;
        }
        return std::string();
    }

    fs::path root, checkout, shipped, bin, demo;
    std::string Said;
    int age = 0;
};

} // namespace

TEST_F(RunShDemoFiles, NewFilesComeChangedOnesStayAndNothingIsWrittenThroughALink)
{
    ASSERT_EQ(Copy(), 0) << Said;
    EXPECT_EQ(ReadFile(demo / "Q60Desk.kut"), "[Header]\r\nVersion=1\r\n");
    EXPECT_EQ(ReadFile(demo / "Firmware" / "fw.hex"), ":00000001FF\r\n");

    // The user edits the demo's definitions; the checkout brings newer ones and a newer firmware.
    WriteFile(demo / "Q60Desk.kut", "[Header]\r\nVersion=mine\r\n");
    Ship("Q60Desk.kut", "[Header]\r\nVersion=2\r\n");
    Ship("Firmware/fw.hex", ":0000000000\r\n:00000001FF\r\n");
    ASSERT_EQ(Copy(), 0) << Said;
    EXPECT_EQ(ReadFile(demo / "Q60Desk.kut"), "[Header]\r\nVersion=mine\r\n");
    EXPECT_NE(LineOf("run.sh: kept as changed").find("Q60Desk.kut"), std::string::npos) << Said;
    EXPECT_EQ(ReadFile(demo / "Firmware" / "fw.hex"), ":0000000000\r\n:00000001FF\r\n");

    // A link at a demo file's name, to the user's real file: neither followed nor replaced.
    const fs::path real = root / "real-Q60_Boot.ini";
    WriteFile(real, "[KeloQ60ComPort]\r\nPort=COM4\r\n");
    fs::remove(demo / "Q60_Boot.ini");
    fs::create_symlink(real, demo / "Q60_Boot.ini");
    Ship("Q60_Boot.ini", "[KeloQ60ComPort]\r\nPort=COM2\r\n");
    ASSERT_EQ(Copy(), 0) << Said;
    EXPECT_TRUE(fs::is_symlink(demo / "Q60_Boot.ini"));
    EXPECT_EQ(ReadFile(real), "[KeloQ60ComPort]\r\nPort=COM4\r\n");
    // Said as a link left alone, not as a file the user changed.
    EXPECT_NE(LineOf("run.sh: left as they are").find("Q60_Boot.ini"), std::string::npos) << Said;
    EXPECT_EQ(LineOf("run.sh: kept as changed").find("Q60_Boot.ini"), std::string::npos) << Said;

    // No temporary file is left in the demo.
    for (const auto &e : fs::recursive_directory_iterator(demo))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// A demo data folder that is a link (to the user's own data folder, say) gets nothing of the
// demo: the copy stops, the program is not started on it.
TEST_F(RunShDemoFiles, ADemoDataFolderThatIsALinkStopsTheCopy)
{
    // The user's own data home, with the maker's definition file.
    const fs::path userData = root / "user-data";
    const fs::path real = userData / "norv-Haus";
    fs::create_directories(real);
    WriteFile(real / "Q60Desk.kut", "[Header]\r\nVersion=real\r\n");
    struct Case {
        const char *what;
        fs::path link, target;
    };
    const Case cases[] = {
        {"the demo's norv-Haus", demo, real},
        {"the demo's data home", demo.parent_path(), userData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "build" / "release" / "demo");
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.target, c.link);
        EXPECT_NE(Copy(), 0) << Said;
        EXPECT_NE(Said.find("is a link"), std::string::npos) << Said;
        EXPECT_EQ(ReadFile(real / "Q60Desk.kut"), "[Header]\r\nVersion=real\r\n");
        EXPECT_FALSE(fs::exists(real / "Q60_Boot.ini"));
        EXPECT_FALSE(fs::exists(real / "Firmware"));
    }
}
