// The Q60Desk program itself, started as a process: with INST it ends at once
// without a window; otherwise its window stays up, offers the file types and,
// answered yes, writes the associations and the freedesktop entries. A line with what it
// does not take is named and ends the program with 1.
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using q60test::ReadFile;

namespace {

const auto *const qtEnv = q60test::AddQtCoreApplication("Q60DeskProgramTest");

class Q60DeskProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = q60test::FreshTestFolder("q60deskprog");
        fs::create_directories(root / "xdg");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("Q60_TESTING", "1");
        env.insert("XDG_DATA_HOME", QString::fromStdString((root / "xdg").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        program.setProcessEnvironment(env);
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        fs::remove_all(root);
    }
    void Start(const QStringList &Args)
    {
        program.start(QCoreApplication::applicationDirPath() + "/../bin/Q60Desk", Args);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    fs::path root;
    QProcess program;
};

} // namespace

TEST_F(Q60DeskProgram, InstEndsWithoutAWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start({"-INST"}));
    ASSERT_TRUE(program.waitForFinished(20000)) << "Q60Desk kept running with INST";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // No window: nothing offered the file types.
    EXPECT_FALSE(fs::exists(root / "xdg" / "norv-Haus" / "Registry.ini"));
}

TEST_F(Q60DeskProgram, WindowStaysUpAndRegistersTheFileTypes)
{
    // No search at start (the machine's ports are not the test's), no splash.
    ASSERT_NO_FATAL_FAILURE(Start({"-TEST", "-M-", "-CAN-"}));
    // The offer comes with the first activation; answered yes, the entries follow.
    const fs::path registryFile = root / "xdg" / "norv-Haus" / "Registry.ini";
    const fs::path mime = root / "xdg" / "mime" / "packages" / "norv-kfa.xml";
    for (int i = 0; i < 300 && !(fs::exists(mime) && ReadFile(registryFile).find("Q60Desk") != std::string::npos); ++i)
        program.waitForFinished(100);
    EXPECT_EQ(program.state(), QProcess::Running) << "Q60Desk ended on its own: "
                                                  << program.readAllStandardError().toStdString();
    EXPECT_FALSE(program.waitForFinished(2000)) << "Q60Desk ended on its own";
    const std::string registry = ReadFile(registryFile);
    EXPECT_NE(registry.find("Q60Desk"), std::string::npos) << registry;
    EXPECT_NE(registry.find("/M-"), std::string::npos) << registry;
    EXPECT_TRUE(fs::exists(mime));
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

// What Q60Desk does not take of its line is named on the console (by hand in a box, which the
// test mode answers), beside a switch it does not know the switches it knows; the window works on
// without it, and the program, closed, ends with 1. A line it takes whole, with the file to open
// as the desktop passes it and the file association's /M-, ends with 0.
TEST_F(Q60DeskProgram, ALineWithWhatItDoesNotTakeIsNamedAndEndsWithOne)
{
    const std::string file = (root / "missing.dxr").string();
    const struct {
        QStringList args;
        int code;
        std::vector<std::string> said;   // console lines, each whole
    } cases[] = {
        {{"-TEST", "-M-", "-CAN-", "-COM-", "-AUTOEXECUTE", "-DMINabc", "-II", "-II-"},
         1,
         {"Q60Desk: \"-AUTOEXECUTE\" is no switch of Q60Desk.\n",
          "Q60Desk: -DMINabc: the value must be a decimal number from 1 to 239.\n",
          "Q60Desk: -II is given twice, without a value and as \"-\": which one is meant is unclear (give it once).\n"}},
        {{"-TEST", "-CAN-", "-COM-", "a.dxr", "b.dxr"},
         1,
         {"Q60Desk: \"b.dxr\" is no switch of Q60Desk and no switch's value (Q60Desk takes file once).\n"}},
        {{"-TEST", "/M-", "-CAN-", "-COM-", QString::fromStdString(file)}, 0, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A data folder of its own: its first activation offers the file types afresh, and the
        // answer in the registry file says that the window works.
        const fs::path data = root / ("xdg" + std::to_string(++n));
        QProcessEnvironment env = program.processEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
        program.setProcessEnvironment(env);
        ASSERT_NO_FATAL_FAILURE(Start(c.args));
        const fs::path registryFile = data / "norv-Haus" / "Registry.ini";
        for (int i = 0; i < 300 && ReadFile(registryFile).find("Q60Desk") == std::string::npos &&
                        program.state() == QProcess::Running;
             ++i)
            program.waitForFinished(100);
        ASSERT_NE(ReadFile(registryFile).find("Q60Desk"), std::string::npos)
            << "the window did not come up: " << program.readAllStandardError().toStdString();
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(20000));
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), c.code) << err;
        for (const std::string &line : c.said)
            EXPECT_NE(err.find(line), std::string::npos) << err;
        const bool listed = err.find("Q60Desk: Q60Desk knows these switches: -Llanguage, -CTFfactor, ") != std::string::npos;
        EXPECT_EQ(listed, c.args.contains("-AUTOEXECUTE")) << err;
        if (c.said.empty()) {
            EXPECT_EQ(err.find("switch"), std::string::npos) << err;
        }
    }
}
